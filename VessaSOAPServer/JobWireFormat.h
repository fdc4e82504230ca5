// Jobs, job logs, job relations and file keywords as SOAP values, and the resolution of
// job file URLs. Stateless. Jobs are read into records while the database's access mutex is
// held; the records become SOAP values after it is released (the *ToSOAP forms that take a
// job do both, for callers that hold the mutex anyway).
#pragma once

#include <Vessa/JobFileKeyword.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/FileSpec.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KelSOAP {
class SOAPArray;
class SOAPStruct;
}  // namespace KelSOAP

namespace Vessa {

// Which table of log status texts: GetJobInfo's knows no milestones, GetJobLog's does.
enum class LogStatusForm { kJobInfo, kJobLog };

const char* JobStatusName(int status);
const char* RunStatusName(int status);
const char* LogStatusName(int status, LogStatusForm form);
const char* RelationTypeName(int type);
const char* MatchStatusName(int status);

// What a job's struct shows, as the job gave it.
struct JobRecord {
    std::string jobID;
    std::string parentJobID;
    int jobStatus = 0;
    int runStatus = 0;
    uni16string name;
    uni16string workflowName;
    uni16string workflowStepName;
    uni16string owner;
    double progress = 0.0;
    uni16string attentionString;
    std::string creationDate;
    int priority = 0;
    std::int32_t sequenceNumber = 0;
    uni16string misJobID;
    uni16string misJobPartID;
};

// A job's log, item by item.
struct JobLogRecord {
    struct Item {
        int status = 0;
        int originalStatus = 0;
        uni16string text;
        std::string timeStamp;
        uni16string workflowStepName;
    };
    std::string jobID;
    std::vector<Item> items;
};

// A job's relations.
struct JobRelationsRecord {
    struct Item {
        int type = 0;
        int matchStatus = 0;
        std::string relatedJobID;
        uni16string descriptiveName;
    };
    std::string jobID;
    std::vector<Item> items;
};

// Reading: under the access mutex.
JobRecord ReadJob(Job& job);
JobLogRecord ReadJobLog(Job& job, JobLog& log);
JobRelationsRecord ReadJobRelations(Job& job, JobRelations& relations);
// GetJobInfo's forms: a record only when the job answers 0 and gives a log / relations.
std::optional<JobLogRecord> ReadJobInfoLog(Job& job);
std::optional<JobRelationsRecord> ReadJobInfoRelations(Job& job);

// Converting: the records' texts move into the values.
// Appends the job's struct ("ParentJobID" only when there is a parent).
void JobToSOAP(JobRecord&& record, KelSOAP::SOAPArray& jobs);
KelSOAP::SOAPStruct JobLogStruct(JobLogRecord&& record, LogStatusForm form);
KelSOAP::SOAPStruct JobRelationsStruct(JobRelationsRecord&& record);

// Both at once.
void JobToSOAP(Job& job, KelSOAP::SOAPArray& jobs);
// The struct of a log or relations that the job gave.
KelSOAP::SOAPStruct JobLogStruct(Job& job, JobLog& log, LogStatusForm form);
KelSOAP::SOAPStruct JobRelationsStruct(Job& job, JobRelations& relations);
// GetJobInfo's forms: appended only when the job answers 0 and gives a log / relations.
void JobLogToSOAP(Job& job, KelSOAP::SOAPArray& logs);
void JobRelationsToSOAP(Job& job, KelSOAP::SOAPArray& relations);

void FileKeywordToSOAP(const JobFileKeyword& keyword, KelSOAP::SOAPStruct& entry);
void FileKeywordsToSOAP(const std::vector<JobFileKeyword>& keywords, KelSOAP::SOAPArray& array);
// Throws the SOAP library's exception for a missing or mistyped member.
void FileKeywordsFromSOAP(const KelSOAP::SOAPArray& array, std::vector<JobFileKeyword>& keywords);

// Resolves file URLs (relative ones against the base folder) to existing files, in order;
// stops at the first that does not resolve, keeping those found before. True when all did.
bool JobFileURLsToFileSpecs(const KelSOAP::SOAPArray& urls, const KelSys::FileSpec& baseFolder,
                            std::vector<KelSys::FileSpec>& files);

}  // namespace Vessa
