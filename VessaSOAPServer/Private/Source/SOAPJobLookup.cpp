/*
 * Finds the job a request names, recording a miss in the log and in the answer's Error, and
 * answers an empty job list.
 */
#include "SOAPJobLookup.h"

#include <VessaSOAPServer/SOAPService.h>

#include <Vessa/Database.h>

namespace Vessa {

Job* FindRequestedJob(SOAPOperationCall& call, const std::string& jobID) {
    Job* job = call.FindJob(jobID);
    if (job == nullptr) {
        call.Log(2, __LINE__, "WARNING: Did not find requested job %s", jobID.c_str());
        // Callers get null and need not set Error themselves.
        call.SetError(kJobNotFound);
    }
    return job;
}

void AnswerNoJobs(SOAPOperationCall& call) {
    call.answer.setArray("Jobs", KelSOAP::SOAPArray());
}

}  // namespace Vessa
