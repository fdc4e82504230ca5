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

#include <deque>
#include <utility>

namespace Vessa {

namespace {

void GetJobLog(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
               KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.beforeCheck = AnswerNoJobs;
    // Every log a job gives is delivered, whatever its code; the answer's code is the worst.
    steps.work = [](SOAPOperationCall& call) {
        if (call.database != nullptr) call.database->PrepareJobLogs();
        AnswerWorstOfFilteredJobs<JobLogRecord>(
            call, "Begin Iterating Jobs", "End Iterating Jobs",
            [](Job& job, std::deque<JobLogRecord>& logs) {
                JobLogPtr log;
                const int code = job.GetJobLog(log);
                if (log) logs.push_back(ReadJobLog(job, *log));
                return code;
            },
            [](JobLogRecord&& log) {
                return JobLogStruct(std::move(log), LogStatusForm::kJobLog);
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
