// GetJobRelations: the relations of every job that passes the client's filter.
#include "SOAPHandlerFrame.h"
#include "SOAPJobLookup.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Job.h>
#include <Vessa/JobRelations.h>

#include <deque>
#include <utility>

namespace Vessa {

namespace {

// A SOAP exception leaves no "Answer" (the operation table says so for this row).
void GetJobRelations(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                     KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // A refused call still gets the same answer as when no job matches.
    steps.onRefused = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        AnswerWorstOfFilteredJobs<JobRelationsRecord>(
            call, "Begin Interating Relations", "End Iterating Relations",
            [](Job& job, std::deque<JobRelationsRecord>& lists) {
                JobRelationsPtr relations;
                const int code = job.GetJobRelations(relations);
                // Relations are kept whenever the pointer is non-null, even when the code reports
                // an error. The code is returned so AnswerWorstOfFilteredJobs can keep the worst
                // one.
                if (relations) lists.push_back(ReadJobRelations(job, *relations));
                return code;
            },
            [](JobRelationsRecord&& list) { return JobRelationsStruct(std::move(list)); });
    };
    RunSOAPOperation("GetJobRelations", peer, request, response, steps);
}

// The key is made from the same name the handler passes to RunSOAPOperation.
const KelSOAP::RegisterClass gRegisterGetJobRelations(MakeSOAPOperationKey("GetJobRelations"),
                                                      GetJobRelations);

}  // namespace

}  // namespace Vessa
