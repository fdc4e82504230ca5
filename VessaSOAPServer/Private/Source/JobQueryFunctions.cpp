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

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace Vessa {

namespace {

std::set<std::string> ReadIDSet(const KelSOAP::SOAPBody& request, const char* name) {
    std::set<std::string> ids;
    if (!request.isParameterPresent(name)) return ids;
    for (std::string& id : request.getArray(name).getStrings()) ids.insert(std::move(id));
    return ids;
}

void GetJobList(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                KelSOAP::SOAPBody& response) {
    auto filter = std::make_shared<SOAPJobFilter>();
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // The filter is read before the ClientID check: a malformed one answers 1 for anybody.
    steps.beforeCheck = [filter](SOAPOperationCall& call) {
        AnswerNoJobs(call);
        *filter = SOAPJobFilter(call.request);
    };
    steps.work = [filter](SOAPOperationCall& call) {
        KelSOAP::SOAPArray jobs;
        ForEachFilteredInstalledJob(
            call, *filter, [&](const std::string& jobID, Job&) { jobs.insertString(jobID); });
        call.answer.setArray("Jobs", jobs);
    };
    RunSOAPOperation("GetJobList", peer, request, response, steps);
}

void GetJobInfo(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {1, "ERROR: %s"};
    steps.beforeCheck = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        const SOAPJobFilter filter(call.request);
        const std::set<std::string> logIDs = ReadIDSet(call.request, "JobLogIDList");
        const std::set<std::string> relationIDs = ReadIDSet(call.request, "JobRelationsIDList");
        KelSOAP::SOAPArray jobs;
        KelSOAP::SOAPArray logs;
        KelSOAP::SOAPArray relations;
        ForEachFilteredInstalledJob(call, filter, [&](const std::string& jobID, Job& job) {
            call.Log(4, __LINE__, "JobID = %s", jobID.c_str());
            JobToSOAP(job, jobs);
            if (relationIDs.count(jobID) != 0) JobRelationsToSOAP(job, relations);
            if (logIDs.count(jobID) != 0) JobLogToSOAP(job, logs);
        });
        call.answer.setArray("Jobs", jobs);
        if (logs.getNumberOfElements() > 0) call.answer.setArray("UpdatedLogInfo", logs);
        if (relations.getNumberOfElements() > 0) {
            call.answer.setArray("UpdatedRelationsInfo", relations);
        }
    };
    RunSOAPOperation("GetJobInfo", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobList(MakeSOAPOperationKey("GetJobList"), GetJobList);
const KelSOAP::RegisterClass gRegisterGetJobInfo(MakeSOAPOperationKey("GetJobInfo"), GetJobInfo);

}  // namespace

}  // namespace Vessa
