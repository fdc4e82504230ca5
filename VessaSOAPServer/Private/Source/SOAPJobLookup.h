// How operation handlers find the job a request names. Callers hold the database's access
// mutex: the event thread deletes jobs under it.
#pragma once

#include "SOAPHandlerFrame.h"

#include <Vessa/Job.h>

#include <string>

namespace Vessa {

// The named job of the installed database; without it, logs the miss and answers
// kJobNotFound.
Job* FindRequestedJob(SOAPOperationCall& call, const std::string& jobID);

// Answers the code work(Job&) returns for the named job, or kJobNotFound without the job.
template <class Work>
void AnswerForRequestedJob(SOAPOperationCall& call, const std::string& jobID, Work work) {
    if (Job* job = FindRequestedJob(call, jobID)) call.SetError(work(*job));
}

}  // namespace Vessa
