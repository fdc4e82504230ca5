/*
 * Converts jobs and their logs, relations and file keywords to and from SOAP values. The Read*
 * functions copy a job's fields into plain records. The *Struct and *ToSOAP functions then turn
 * those records into SOAP structs, mapping numeric codes to names. Because of this split, a
 * handler can read jobs under the database mutex and build SOAP values after releasing it.
 * Keywords are converted in both directions and nest recursively; reading them stops at a fixed
 * depth. JobFileURLsToFileSpecs resolves a request's file URLs against a base folder and fails at
 * the first file it cannot use.
 */
#include <VessaSOAPServer/JobWireFormat.h>

#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPStruct.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileSpecURL.h>
#include <Vessa/Job.h>
#include <Vessa/JobLog.h>
#include <Vessa/JobRelations.h>

#include <utility>

namespace Vessa {

namespace {

// The log lines and the depth exception from this file all carry this unit name.
constexpr char kUnit[] = "VessaSOAPServer/Private/Source/JobFunctions";
// Keyword structs nest; a peer's nesting is bounded by the XML reader, ours by this.
constexpr int kMaxKeywordDepth = 64;

// Declared ahead because ReadKeyword and ReadKeywords call each other for compound keywords.
void ReadKeyword(const KelSOAP::SOAPStruct& entry, JobFileKeyword& keyword, int depth);

// Each element is read as a struct and appended in order; the vector is not cleared first, so
// existing keywords stay in front.
void ReadKeywords(const KelSOAP::SOAPArray& array, std::vector<JobFileKeyword>& keywords,
                  int depth) {
    for (unsigned int i = 0; i < array.getNumberOfElements(); ++i) {
        JobFileKeyword keyword;
        ReadKeyword(array.getStruct(i), keyword, depth);
        keywords.push_back(std::move(keyword));
    }
}

// Top-level keywords are read at depth 0, and each compound keyword reads its MemberKeys at depth
// + 1. A compound keyword at depth 64 throws, so compounds expand only at depths 0 to 63.
// Non-compound keywords never check the depth, and their MemberKeys are never read.
void ReadKeyword(const KelSOAP::SOAPStruct& entry, JobFileKeyword& keyword, int depth) {
    keyword.SetKeyName(entry.getString("KeyName"));
    keyword.SetPrimary(entry.getBoolean("MainFile"));
    const bool compound = entry.getBoolean("Compound");
    keyword.SetParameter(entry.getBoolean("Parameter"));
    if (compound) {
        if (depth >= kMaxKeywordDepth) {
            throw KelSOAP::Exceptions::SOAPGenericEx(kUnit, __LINE__, "keywords nested too deep");
        }
        ReadKeywords(entry.getArray("MemberKeys"), keyword.memberKeywords, depth + 1);
    }
}

}  // namespace

// Unknown codes, including 0 and negative values, map to a fallback name instead of throwing, so
// any job status can be answered.
const char* JobStatusName(int status) {
    switch (status) {
        case 1:
            return "kSuccess";
        case 2:
            return "kInfo";
        case 3:
            return "kWarning";
        case 4:
            return "kError";
        case 5:
            return "kFatalError";
        default:
            return "kUnknownJobStatus";
    }
}

const char* RunStatusName(int status) {
    switch (status) {
        case 1:
            return "kIdle";
        case 2:
            return "kHold";
        case 3:
            return "kProcessing";
        case 4:
            return "kDone";
        case 5:
            return "kNeedsAttention";
        case 6:
            return "kDeleting";
        case 7:
            return "kAborting";
        default:
            return "kUnknownRunStatus";
    }
}

// Code 5 depends on the form: GetJobLog uses kJobLog and gets "kMilestone", while GetJobInfo uses
// kJobInfo and gets "kStatusUndefined", the same as an unknown code.
const char* LogStatusName(int status, LogStatusForm form) {
    switch (status) {
        case 1:
            return "kInformation";
        case 2:
            return "kWarning";
        case 3:
            return "kError";
        case 4:
            return "kFatal";
        case 5:
            return form == LogStatusForm::kJobLog ? "kMilestone" : "kStatusUndefined";
        default:
            return "kStatusUndefined";
    }
}

// Relation types and match statuses count from 0, whereas job, run and log statuses count from 1.
const char* RelationTypeName(int type) {
    switch (type) {
        case 0:
            return "kSubJob";
        case 1:
            return "kDerivedSubJob";
        case 2:
            return "kEmbeddedSubJob";
        case 3:
            return "kSuperJob";
        case 4:
            return "kDerivedSuperJob";
        default:
            return "kUndefined";
    }
}

const char* MatchStatusName(int status) {
    switch (status) {
        case 0:
            return "kFound";
        case 1:
            return "kWrongLocation";
        case 2:
            return "kNotFound";
        default:
            return "kIrrelevant";
    }
}

// Copies every field the wire needs, so JobToSOAP can run later without the Job. The priority is
// narrowed to int here.
JobRecord ReadJob(Job& job) {
    JobRecord record;
    record.jobID = job.GetJobID();
    record.parentJobID = job.GetParentJobID();
    record.jobStatus = job.GetJobStatus();
    record.runStatus = job.GetRunStatus();
    record.name = job.GetName();
    record.workflowName = job.GetWorkflowName();
    record.workflowStepName = job.GetWorkflowStepName();
    record.owner = job.GetOwner();
    record.progress = job.GetProgress();
    record.attentionString = job.GetAttentionString();
    record.creationDate = job.GetJobCreationDate();
    record.priority = static_cast<int>(job.GetPriority());
    record.sequenceNumber = job.GetSequenceNumber();
    record.misJobID = job.GetMISJobID();
    record.misJobPartID = job.GetMISJobPartID();
    return record;
}

// Null log items are skipped, so the record can hold fewer items than the reserved size.
JobLogRecord ReadJobLog(Job& job, JobLog& log) {
    JobLogRecord record;
    record.jobID = job.GetJobID();
    record.items.reserve(log.GetItemList().size());
    for (const JobLogItemPtr& item : log.GetItemList()) {
        if (!item) continue;
        record.items.push_back({item->GetStatus(), item->GetOriginalStatus(), item->GetText(),
                                item->GetTimeStamp(), item->GetWorkflowStepName()});
    }
    return record;
}

JobRelationsRecord ReadJobRelations(Job& job, JobRelations& relations) {
    JobRelationsRecord record;
    record.jobID = job.GetJobID();
    record.items.reserve(relations.GetRelationList().size());
    for (const JobRelationPtr& relation : relations.GetRelationList()) {
        if (!relation) continue;
        record.items.push_back({relation->GetRelationType(), relation->GetMatchStatus(),
                                relation->GetRelatedJobID(), relation->GetDescriptiveName()});
    }
    return record;
}

// Any code other than kNoError discards the log, even when one was returned. GetJobLog's lambda,
// by contrast, keeps a returned log whatever the code.
std::optional<JobLogRecord> ReadJobInfoLog(Job& job) {
    JobLogPtr log;
    if (job.GetJobLog(log) != kNoError || !log) return std::nullopt;
    return ReadJobLog(job, *log);
}

std::optional<JobRelationsRecord> ReadJobInfoRelations(Job& job) {
    JobRelationsPtr list;
    if (job.GetJobRelations(list) != kNoError || !list) return std::nullopt;
    return ReadJobRelations(job, *list);
}

// ParentJobID is left out when empty; every other member is always set. Strings are moved out, so
// the record is spent afterwards.
void JobToSOAP(JobRecord&& record, KelSOAP::SOAPArray& jobs) {
    KelSOAP::SOAPStruct entry;
    entry.setString("JobID", std::move(record.jobID));
    if (!record.parentJobID.empty()) entry.setString("ParentJobID", std::move(record.parentJobID));
    entry.setString("JobJobStatus", JobStatusName(record.jobStatus));
    entry.setString("JobRunStatus", RunStatusName(record.runStatus));
    entry.setUni16String("JobName", record.name);
    entry.setUni16String("JobWorkflowName", record.workflowName);
    entry.setUni16String("JobWorkflowStepName", record.workflowStepName);
    entry.setUni16String("JobOwner", record.owner);
    entry.setDouble("JobProgress", record.progress);
    entry.setUni16String("JobAttentionString", record.attentionString);
    entry.setString("JobCreationDate", std::move(record.creationDate));
    entry.setInt("JobPriority", record.priority);
    entry.setInt("JobSequenceNumber", record.sequenceNumber);
    entry.setUni16String("MISJobID", record.misJobID);
    entry.setUni16String("MISJobPartID", record.misJobPartID);
    jobs.insertStruct(std::move(entry));
}

// Consumes the record. Both the current and the original status go through LogStatusName with the
// same form.
KelSOAP::SOAPStruct JobLogStruct(JobLogRecord&& record, LogStatusForm form) {
    KelSOAP::SOAPArray items;
    for (JobLogRecord::Item& item : record.items) {
        KelSOAP::SOAPStruct entry;
        entry.setString("JobLogStatus", LogStatusName(item.status, form));
        entry.setString("JobLogOriginalStatus", LogStatusName(item.originalStatus, form));
        entry.setUni16String("JobLogText", item.text);
        entry.setString("JobLogTimeStamp", std::move(item.timeStamp));
        entry.setUni16String("JobWorkflowStepName", item.workflowStepName);
        items.insertStruct(std::move(entry));
    }
    KelSOAP::SOAPStruct result;
    result.setString("JobID", std::move(record.jobID));
    result.setArray("JobLog", std::move(items));
    return result;
}

KelSOAP::SOAPStruct JobRelationsStruct(JobRelationsRecord&& record) {
    KelSOAP::SOAPArray list;
    for (JobRelationsRecord::Item& item : record.items) {
        KelSOAP::SOAPStruct entry;
        entry.setString("JobRelationType", RelationTypeName(item.type));
        entry.setString("JobRelationMatchStatus", MatchStatusName(item.matchStatus));
        entry.setString("JobRelationJobID", std::move(item.relatedJobID));
        entry.setUni16String("JobRelationJobName", item.descriptiveName);
        list.insertStruct(std::move(entry));
    }
    KelSOAP::SOAPStruct result;
    result.setString("JobID", std::move(record.jobID));
    result.setArray("JobRelations", std::move(list));
    return result;
}

// Reads and converts in one step, so the whole conversion runs while the caller still has the Job
// in hand.
void JobToSOAP(Job& job, KelSOAP::SOAPArray& jobs) {
    JobToSOAP(ReadJob(job), jobs);
}

KelSOAP::SOAPStruct JobLogStruct(Job& job, JobLog& log, LogStatusForm form) {
    return JobLogStruct(ReadJobLog(job, log), form);
}

KelSOAP::SOAPStruct JobRelationsStruct(Job& job, JobRelations& relations) {
    return JobRelationsStruct(ReadJobRelations(job, relations));
}

// Appends nothing when the log cannot be read or is null.
void JobLogToSOAP(Job& job, KelSOAP::SOAPArray& logs) {
    if (std::optional<JobLogRecord> record = ReadJobInfoLog(job)) {
        logs.insertStruct(JobLogStruct(std::move(*record), LogStatusForm::kJobInfo));
    }
}

void JobRelationsToSOAP(Job& job, KelSOAP::SOAPArray& relations) {
    if (std::optional<JobRelationsRecord> record = ReadJobInfoRelations(job)) {
        relations.insertStruct(JobRelationsStruct(std::move(*record)));
    }
}

// MemberKeys is written only for compound keywords. The recursion through FileKeywordsToSOAP has
// no depth limit in this direction.
void FileKeywordToSOAP(const JobFileKeyword& keyword, KelSOAP::SOAPStruct& entry) {
    entry.setString("KeyName", keyword.GetKeyName());
    entry.setBoolean("MainFile", keyword.IsPrimary());
    entry.setBoolean("Compound", keyword.IsCompound());
    if (keyword.IsCompound()) {
        KelSOAP::SOAPArray members;
        FileKeywordsToSOAP(keyword.memberKeywords, members);
        entry.setArray("MemberKeys", std::move(members));
    }
    entry.setBoolean("Parameter", keyword.IsParameter());
}

void FileKeywordsToSOAP(const std::vector<JobFileKeyword>& keywords, KelSOAP::SOAPArray& array) {
    for (const JobFileKeyword& keyword : keywords) {
        KelSOAP::SOAPStruct entry;
        FileKeywordToSOAP(keyword, entry);
        array.insertStruct(std::move(entry));
    }
}

// Starts the depth count at 0 and appends to the caller's vector.
void FileKeywordsFromSOAP(const KelSOAP::SOAPArray& array, std::vector<JobFileKeyword>& keywords) {
    ReadKeywords(array, keywords, 0);
}

// Each URL is made absolute from baseFolder, so relative names resolve under it. The loop stops at
// the first invalid or missing file, logs it, and returns false, leaving the earlier files already
// pushed. For example, with ["a.pdf", "b.pdf"] where b.pdf is missing, files holds a.pdf and the
// result is false. An empty array returns true and adds nothing.
bool JobFileURLsToFileSpecs(const KelSOAP::SOAPArray& urls, const KelSys::FileSpec& baseFolder,
                            std::vector<KelSys::FileSpec>& files) {
    for (unsigned int i = 0; i < urls.getNumberOfElements(); ++i) {
        const std::string text = urls.getString(i);
        KelSys::FileSpecURL url(text);
        url.MakeAbsoluteFrom(baseFolder);
        const KelSys::FileSpec file = url.ConvertToFileSpec(false);
        KelSys::DebugLog::Log(kSOAPLogCategory, 4, kUnit, __LINE__, "Job file URL = %s",
                              text.c_str());
        if (file.IsValid() && file.DoesExist()) {
            files.push_back(file);
            continue;
        }
        if (file.IsValid()) {
            KelSys::DebugLog::Log(kSOAPLogCategory, 2, kUnit, __LINE__,
                                  "WARNING: job file %s does not exist", text.c_str());
        } else {
            KelSys::DebugLog::Log(kSOAPLogCategory, 2, kUnit, __LINE__,
                                  "WARNING: Could not convert job file %s to an FileSpec",
                                  text.c_str());
        }
        return false;
    }
    return true;
}

}  // namespace Vessa
