// GetJobLog: the logs of every job that passes the client's filter.
#include "SOAPHandlerFrame.h"
#include "SOAPJobLookup.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Job.h>
#include <Vessa/JobLog.h>

namespace Vessa {

namespace {

void GetJobLog(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
               KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.beforeCheck = AnswerNoJobs;
    // Every log a job gives is delivered, whatever its code; the answer's code is the worst.
    steps.work = [](SOAPOperationCall& call) {
        AnswerWorstOfFilteredJobs(
            call, "Begin Iterating Jobs", "End Iterating Jobs",
            [](Job& job, KelSOAP::SOAPArray& logs) {
                JobLogPtr log;
                const int code = job.GetJobLog(log);
                if (log) {
                    logs.insertStruct(JobLogStruct(job, *log, LogStatusForm::kJobLog));
                }
                return code;
            });
    };
    RunSOAPOperation("GetJobLog", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobLog(MakeSOAPOperationKey("GetJobLog"), GetJobLog);

}  // namespace

bool LinkJobLogFunctions() {
    return true;
}

}  // namespace Vessa
