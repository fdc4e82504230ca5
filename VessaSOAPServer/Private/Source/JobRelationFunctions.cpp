// GetJobRelations: the relations of every job that passes the client's filter.
#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobRelations.h>

namespace Vessa {

namespace {

int JobRelationListsToSOAP(const SOAPJobFilter& filter, KelSOAP::SOAPArray& lists) {
    int worst = kNoError;
    DatabaseAccessGuard access;
    Database* database = access.GetDatabase();
    if (database == nullptr) return worst;
    for (auto it = database->GetJobIteratorBegin(); it != database->GetJobIteratorEnd(); ++it) {
        Job* job = it->second;
        if (job == nullptr || !filter.Matches(job)) continue;
        JobRelationsPtr relations;
        const int code = job->GetJobRelations(relations);
        if (code > worst) worst = code;
        if (relations) lists.insertStruct(JobRelationsStruct(*job, *relations));
    }
    return worst;
}

// A SOAP exception leaves no "Answer" (the operation table says so for this row).
void GetJobRelations(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                     KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.onRefused = [](SOAPOperationCall& call) {
        call.answer.setArray("Jobs", KelSOAP::SOAPArray());
    };
    steps.work = [](SOAPOperationCall& call) {
        const SOAPJobFilter filter(call.request);
        call.Log(4, __LINE__, "Begin Interating Relations");
        KelSOAP::SOAPArray lists;
        const int worst = JobRelationListsToSOAP(filter, lists);
        call.Log(4, __LINE__, "End Iterating Relations");
        call.answer.setArray("Jobs", lists);
        call.SetError(worst);
    };
    RunSOAPOperation("GetJobRelations", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetJobRelations(MakeSOAPOperationKey("GetJobRelations"),
                                                      GetJobRelations);

}  // namespace

}  // namespace Vessa
