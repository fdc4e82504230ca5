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

namespace Vessa {

namespace {

constexpr char kUnit[] = "VessaSOAPServer/Private/Source/JobFunctions";
// Keyword structs nest; a peer's nesting is bounded by the XML reader, ours by this.
constexpr int kMaxKeywordDepth = 64;

void ReadKeyword(const KelSOAP::SOAPStruct& entry, JobFileKeyword& keyword, int depth);

void ReadKeywords(const KelSOAP::SOAPArray& array, std::vector<JobFileKeyword>& keywords,
                  int depth) {
    for (unsigned int i = 0; i < array.getNumberOfElements(); ++i) {
        JobFileKeyword keyword;
        ReadKeyword(array.getStruct(i), keyword, depth);
        keywords.push_back(std::move(keyword));
    }
}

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

void JobToSOAP(Job& job, KelSOAP::SOAPArray& jobs) {
    KelSOAP::SOAPStruct entry;
    entry.setString("JobID", job.GetJobID());
    const std::string parent = job.GetParentJobID();
    if (!parent.empty()) entry.setString("ParentJobID", parent);
    entry.setString("JobJobStatus", JobStatusName(job.GetJobStatus()));
    entry.setString("JobRunStatus", RunStatusName(job.GetRunStatus()));
    entry.setUni16String("JobName", job.GetName());
    entry.setUni16String("JobWorkflowName", job.GetWorkflowName());
    entry.setUni16String("JobWorkflowStepName", job.GetWorkflowStepName());
    entry.setUni16String("JobOwner", job.GetOwner());
    entry.setDouble("JobProgress", job.GetProgress());
    entry.setUni16String("JobAttentionString", job.GetAttentionString());
    entry.setString("JobCreationDate", job.GetJobCreationDate());
    entry.setInt("JobPriority", static_cast<int>(job.GetPriority()));
    entry.setInt("JobSequenceNumber", job.GetSequenceNumber());
    entry.setUni16String("MISJobID", job.GetMISJobID());
    entry.setUni16String("MISJobPartID", job.GetMISJobPartID());
    jobs.insertStruct(entry);
}

KelSOAP::SOAPStruct JobLogStruct(Job& job, JobLog& log, LogStatusForm form) {
    KelSOAP::SOAPArray items;
    for (const JobLogItemPtr& item : log.GetItemList()) {
        if (!item) continue;
        KelSOAP::SOAPStruct entry;
        entry.setString("JobLogStatus", LogStatusName(item->GetStatus(), form));
        entry.setString("JobLogOriginalStatus", LogStatusName(item->GetOriginalStatus(), form));
        entry.setUni16String("JobLogText", item->GetText());
        entry.setString("JobLogTimeStamp", item->GetTimeStamp());
        entry.setUni16String("JobWorkflowStepName", item->GetWorkflowStepName());
        items.insertStruct(entry);
    }
    KelSOAP::SOAPStruct result;
    result.setString("JobID", job.GetJobID());
    result.setArray("JobLog", items);
    return result;
}

KelSOAP::SOAPStruct JobRelationsStruct(Job& job, JobRelations& relations) {
    KelSOAP::SOAPArray list;
    for (const JobRelationPtr& relation : relations.GetRelationList()) {
        if (!relation) continue;
        KelSOAP::SOAPStruct entry;
        entry.setString("JobRelationType", RelationTypeName(relation->GetRelationType()));
        entry.setString("JobRelationMatchStatus", MatchStatusName(relation->GetMatchStatus()));
        entry.setString("JobRelationJobID", relation->GetRelatedJobID());
        entry.setUni16String("JobRelationJobName", relation->GetDescriptiveName());
        list.insertStruct(entry);
    }
    KelSOAP::SOAPStruct result;
    result.setString("JobID", job.GetJobID());
    result.setArray("JobRelations", list);
    return result;
}

void JobLogToSOAP(Job& job, KelSOAP::SOAPArray& logs) {
    JobLogPtr log;
    if (job.GetJobLog(log) != kNoError || !log) return;
    logs.insertStruct(JobLogStruct(job, *log, LogStatusForm::kJobInfo));
}

void JobRelationsToSOAP(Job& job, KelSOAP::SOAPArray& relations) {
    JobRelationsPtr list;
    if (job.GetJobRelations(list) != kNoError || !list) return;
    relations.insertStruct(JobRelationsStruct(job, *list));
}

void FileKeywordToSOAP(const JobFileKeyword& keyword, KelSOAP::SOAPStruct& entry) {
    entry.setString("KeyName", keyword.GetKeyName());
    entry.setBoolean("MainFile", keyword.IsPrimary());
    entry.setBoolean("Compound", keyword.IsCompound());
    if (keyword.IsCompound()) {
        KelSOAP::SOAPArray members;
        FileKeywordsToSOAP(keyword.memberKeywords, members);
        entry.setArray("MemberKeys", members);
    }
    entry.setBoolean("Parameter", keyword.IsParameter());
}

void FileKeywordsToSOAP(const std::vector<JobFileKeyword>& keywords, KelSOAP::SOAPArray& array) {
    for (const JobFileKeyword& keyword : keywords) {
        KelSOAP::SOAPStruct entry;
        FileKeywordToSOAP(keyword, entry);
        array.insertStruct(entry);
    }
}

void FileKeywordsFromSOAP(const KelSOAP::SOAPArray& array, std::vector<JobFileKeyword>& keywords) {
    ReadKeywords(array, keywords, 0);
}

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
