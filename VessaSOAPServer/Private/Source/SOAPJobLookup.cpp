#include "SOAPJobLookup.h"

#include <VessaSOAPServer/SOAPService.h>

#include <Vessa/Database.h>

namespace Vessa {

Job* FindRequestedJob(SOAPOperationCall& call, const std::string& jobID) {
    Job* job = call.FindJob(jobID);
    if (job == nullptr) {
        call.Log(2, __LINE__, "WARNING: Did not find requested job %s", jobID.c_str());
        call.SetError(kJobNotFound);
    }
    return job;
}

void AnswerNoJobs(SOAPOperationCall& call) {
    call.answer.setArray("Jobs", KelSOAP::SOAPArray());
}

void AnswerWorstOfFilteredJobs(SOAPOperationCall& call, const char* beginLine, const char* endLine,
                               const std::function<int(Job&, KelSOAP::SOAPArray&)>& fetch) {
    const SOAPJobFilter filter(call.request);
    call.Log(4, __LINE__, "%s", beginLine);
    KelSOAP::SOAPArray jobs;
    int worst = kNoError;
    {
        DatabaseAccessGuard access(call.database);
        if (call.database != nullptr) {
            ForEachFilteredJob(*call.database, filter, [&](const std::string&, Job& job) {
                const int code = fetch(job, jobs);
                if (code > worst) worst = code;
            });
        }
    }
    call.Log(4, __LINE__, "%s", endLine);
    call.answer.setArray("Jobs", jobs);
    call.SetError(worst);
}

}  // namespace Vessa
