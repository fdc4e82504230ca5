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

namespace Vessa {

namespace {

// A SOAP exception leaves no "Answer" (the operation table says so for this row).
void GetJobRelations(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                     KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.onRefused = AnswerNoJobs;
    steps.work = [](SOAPOperationCall& call) {
        AnswerWorstOfFilteredJobs(call, "Begin Interating Relations", "End Iterating Relations",
                                  [](Job& job, KelSOAP::SOAPArray& lists) {
                                      JobRelationsPtr relations;
                                      const int code = job.GetJobRelations(relations);
                                      if (relations) {
                                          lists.insertStruct(JobRelationsStruct(job, *relations));
                                      }
                                      return code;
                                  });
    };
    RunSOAPOperation("GetJobRelations", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobRelations(MakeSOAPOperationKey("GetJobRelations"),
                                                      GetJobRelations);

}  // namespace

}  // namespace Vessa
