// GetJobLog: the logs of every job that passes the client's filter.
#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobLog.h>

namespace Vessa {

namespace {

// Every log a job gives is delivered, whatever its code; the answer's code is the worst.
int JobLogsToSOAP(const SOAPJobFilter& filter, KelSOAP::SOAPArray& logs) {
    int worst = kNoError;
    DatabaseAccessGuard access;
    Database* database = access.GetDatabase();
    if (database == nullptr) return worst;
    for (auto it = database->GetJobIteratorBegin(); it != database->GetJobIteratorEnd(); ++it) {
        Job* job = it->second;
        if (job == nullptr || !filter.Matches(job)) continue;
        JobLogPtr log;
        const int code = job->GetJobLog(log);
        if (code > worst) worst = code;
        if (log) logs.insertStruct(JobLogStruct(*job, *log, LogStatusForm::kJobLog));
    }
    return worst;
}

void GetJobLog(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
               KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.beforeCheck = [](SOAPOperationCall& call) {
        call.answer.setArray("Jobs", KelSOAP::SOAPArray());
    };
    steps.work = [](SOAPOperationCall& call) {
        const SOAPJobFilter filter(call.request);
        call.Log(4, __LINE__, "Begin Iterating Jobs");
        KelSOAP::SOAPArray logs;
        const int worst = JobLogsToSOAP(filter, logs);
        call.Log(4, __LINE__, "End Iterating Jobs");
        call.answer.setArray("Jobs", logs);
        call.SetError(worst);
    };
    RunSOAPOperation("GetJobLog", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobLog(MakeSOAPOperationKey("GetJobLog"), GetJobLog);

}  // namespace

bool LinkJobLogFunctions() {
    return true;
}

}  // namespace Vessa
