// The job queries GetJobList and GetJobInfo.
#include "SOAPHandlerFrame.h"
#include "SOAPJobLookup.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace Vessa {

namespace {

// A missing parameter gives an empty set, and duplicate IDs collapse into one entry.
std::set<std::string> ReadIDSet(const KelSOAP::SOAPBody& request, const char* name) {
    std::set<std::string> ids;
    if (!request.isParameterPresent(name)) return ids;
    for (std::string& id : request.getArray(name).getStrings()) ids.insert(std::move(id));
    return ids;
}

// Both walks hold the access mutex only while they read the jobs into records; the SOAP
// values are built from the records once it is released.
void GetJobList(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                KelSOAP::SOAPBody& response) {
    // Shared by both lambdas: beforeCheck parses the filter into it and work reads it.
    auto filter = std::make_shared<SOAPJobFilter>();
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // The filter is read before the ClientID check: a malformed one answers 1 for anybody.
    steps.beforeCheck = [filter](SOAPOperationCall& call) {
        AnswerNoJobs(call);
        *filter = SOAPJobFilter(call.request);
    };
    steps.work = [filter](SOAPOperationCall& call) {
        // Only the IDs are copied under the guard; the SOAP array is built after the guard's scope
        // closes.
        std::deque<std::string> ids;
        {
            DatabaseAccessGuard access(call.database);
            ForEachFilteredInstalledJob(
                call, *filter, [&](const std::string& jobID, Job&) { ids.push_back(jobID); });
        }
        KelSOAP::SOAPArray jobs;
        for (std::string& id : ids) jobs.insertString(std::move(id));
        call.answer.setArray("Jobs", std::move(jobs));
    };
    RunSOAPOperation("GetJobList", peer, request, response, steps);
}

void GetJobInfo(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    // Unlike the other operations in these files, caught exceptions are logged at level 1 with an
    // "ERROR:" prefix.
    steps.catchLog = {1, "ERROR: %s"};
    steps.beforeCheck = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        const SOAPJobFilter filter(call.request);
        const std::set<std::string> logIDs = ReadIDSet(call.request, "JobLogIDList");
        const std::set<std::string> relationIDs = ReadIDSet(call.request, "JobRelationsIDList");
        std::deque<JobRecord> jobRecords;
        std::deque<JobLogRecord> logRecords;
        std::deque<JobRelationsRecord> relationRecords;
        // Logs are prepared only when the client asked for some, and before the mutex is taken.
        if (!logIDs.empty() && call.database != nullptr) call.database->PrepareJobLogs();
        {
            DatabaseAccessGuard access(call.database);
            // Each job that passes the filter gives one record. A log or relation record is added
            // only when the client listed that job's ID and the read succeeds. For example, if
            // jobs A and B pass and JobLogIDList is [B, C], "Jobs" holds A and B and
            // "UpdatedLogInfo" holds only B.
            ForEachFilteredInstalledJob(call, filter, [&](const std::string& jobID, Job& job) {
                call.Log(4, __LINE__, "JobID = %s", jobID.c_str());
                jobRecords.push_back(ReadJob(job));
                if (relationIDs.count(jobID) != 0) {
                    if (auto record = ReadJobInfoRelations(job))
                        relationRecords.push_back(std::move(*record));
                }
                if (logIDs.count(jobID) != 0) {
                    if (auto record = ReadJobInfoLog(job)) logRecords.push_back(std::move(*record));
                }
            });
        }
        KelSOAP::SOAPArray jobs;
        for (JobRecord& record : jobRecords) JobToSOAP(std::move(record), jobs);
        call.answer.setArray("Jobs", std::move(jobs));
        // "Jobs" is always set, even when empty, but the log and relation arrays are left out
        // entirely when empty.
        if (!logRecords.empty()) {
            KelSOAP::SOAPArray logs;
            for (JobLogRecord& record : logRecords)
                logs.insertStruct(JobLogStruct(std::move(record), LogStatusForm::kJobInfo));
            call.answer.setArray("UpdatedLogInfo", std::move(logs));
        }
        if (!relationRecords.empty()) {
            KelSOAP::SOAPArray relations;
            for (JobRelationsRecord& record : relationRecords)
                relations.insertStruct(JobRelationsStruct(std::move(record)));
            call.answer.setArray("UpdatedRelationsInfo", std::move(relations));
        }
    };
    RunSOAPOperation("GetJobInfo", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobList(MakeSOAPOperationKey("GetJobList"), GetJobList);
const KelSOAP::RegisterClass gRegisterGetJobInfo(MakeSOAPOperationKey("GetJobInfo"), GetJobInfo);

}  // namespace

}  // namespace Vessa
