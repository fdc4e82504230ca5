// Jobs, job logs, job relations and file keywords as SOAP values, and the resolution of
// job file URLs. Stateless; callers hold the database's access mutex while they convert jobs.
#pragma once

#include <Vessa/JobFileKeyword.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/FileSpec.h>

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

// Appends the job's struct ("ParentJobID" only when there is a parent).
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
