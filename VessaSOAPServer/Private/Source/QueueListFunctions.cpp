// The queue operations GetQueueList, GetQueueParameters and SortSeparationList. Queues are
// found and used only under the database's access mutex: the event thread deletes them
// under it.
#include "SOAPHandlerFrame.h"
#include "SOAPParameterGroups.h"
#include "SOAPQueueVisibility.h"

#include <VessaSOAPServer/ParameterWireFormat.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSys/DebugLog.h>
#include <Vessa/Database.h>
#include <Vessa/Queue.h>
#include <Vessa/VessaParameters.h>

#include <string>
#include <utility>
#include <vector>

namespace Vessa {

namespace {

constexpr char kQueueUnit[] = "VessaSOAPServer/Private/Source/QueueFunctions";

// ClientID is optional for these operations; when it is absent, an empty ID goes to
// QueueVisibility.
std::string OptionalClientID(const KelSOAP::SOAPBody& request) {
    return request.isParameterPresent("ClientID") ? request.getString("ClientID") : std::string();
}

// Any mode other than the two named ones, unknown values included, goes out as
// "AcceptMultipleFiles".
const char* SubmitModeName(int mode) {
    switch (mode) {
        case Queue::kSubmitSingleFile:
            return "NoSupportForMultipleFiles";
        case Queue::kSubmitRunList:
            return "RunListAndAuxiliaryFiles";
        default:
            return "AcceptMultipleFiles";
    }
}

// Appends one struct per queue. Auxiliary queue IDs go out as plain strings, with an empty array
// when there are none.
void QueueToSOAP(Queue& queue, KelSOAP::SOAPArray& queues) {
    KelSOAP::SOAPStruct entry;
    entry.setString("QueueID", queue.GetQueueID());
    entry.setUni16String("QueueName", queue.GetName());
    entry.setUni16String("QueueType", queue.GetType());
    KelSOAP::SOAPArray auxiliary;
    for (const std::string& id : queue.GetAuxQueues()) auxiliary.insertString(id);
    entry.setArray("AuxiliaryQueues", auxiliary);
    entry.setString("SubmitMode", SubmitModeName(queue.GetSubmitMode()));
    entry.setUni16String("MainFileFilter", queue.GetMainFileFilter());
    queues.insertStruct(entry);
}

void GetQueueList(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                  KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    // beforeCheck runs before the client check in RunSOAPOperation, so a refused or failed call
    // still answers with an empty "Queues" array.
    steps.beforeCheck = [](SOAPOperationCall& call) {
        call.answer.setArray("Queues", KelSOAP::SOAPArray());
    };
    steps.work = [](SOAPOperationCall& call) {
        const QueueVisibility visibility(OptionalClientID(call.request));
        KelSOAP::SOAPArray queues;
        {
            // Iteration and every QueueToSOAP read happen under the guard, and the answer is set
            // after it is released. A null database yields an empty list.
            DatabaseAccessGuard access(call.database);
            if (Database* database = call.database) {
                for (auto it = database->GetQueueIteratorBegin();
                     it != database->GetQueueIteratorEnd(); ++it) {
                    // Null entries and queues this client may not see are skipped.
                    if (it->second != nullptr && visibility.MaySee(*it->second)) {
                        QueueToSOAP(*it->second, queues);
                    }
                }
            }
        }
        call.answer.setArray("Queues", queues);
    };
    RunSOAPOperation("GetQueueList", peer, request, response, steps);
}

void GetQueueParameters(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                        KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const QueueVisibility visibility(OptionalClientID(call.request));
        const std::string queueID = call.request.getString("QueueID");
        DatabaseAccessGuard access(call.database);
        // The guard taken just above covers the lookup and every read of the queue until the
        // lambda returns.
        Queue* queue = call.FindQueue(queueID);
        // A queue the client may not see is as unknown as a missing one.
        if (queue == nullptr || !visibility.MaySee(*queue)) return;
        ParametersPtr parameters;
        const VessaError code = queue->GetParameters(parameters);
        // An error code is reported, but parameters that were still produced are sent as well.
        if (code != kNoError) call.SetError(code);
        if (!parameters) return;
        KelSOAP::SOAPArray groups;
        // Full form: conditions, predefined values and array details are included.
        ParameterGroupsToSOAP(*parameters, groups, GroupToSOAPParameters);
        KelSOAP::SOAPStruct result;
        result.setArray("Groups", std::move(groups));
        call.answer.setStruct("QueueParameters", std::move(result));
    };
    RunSOAPOperation("GetQueueParameters", peer, request, response, steps);
}

// Its own frame: no ClientID, and no "Answer" unless the list was sorted.
void SortSeparationList(const KelNet::InternetAddress& /*peer*/, const KelSOAP::SOAPBody& request,
                        KelSOAP::SOAPBody& response) {
    // Logs and counts the access itself, because it does not go through RunSOAPOperation.
    KelSys::DebugLog::Log(kSOAPLogCategory, 3, kQueueUnit, __LINE__, "SortSeparationList");
    gSOAPAccessCounter.fetch_add(1);
    try {
        KelSOAP::SOAPStruct answer;
        answer.setString("MessageType", "SortSeparationListAnswer");
        const std::string queueID = request.getString("QueueID");
        KelSys::DebugLog::Log(kSOAPLogCategory, 4, kQueueUnit, __LINE__, "QueueID = %s",
                              queueID.c_str());
        // The guard supplies the database itself; with no database the queue is treated as
        // unknown.
        DatabaseAccessGuard access;
        Database* database = access.GetDatabase();
        const Queue* queue = database != nullptr ? database->GetQueue(queueID) : nullptr;
        // An unknown queue is only logged, and the response gets no "Answer".
        if (queue == nullptr) {
            KelSys::DebugLog::Log(kSOAPLogCategory, 2, kQueueUnit, __LINE__,
                                  "WARNING: QueueID = %s does not map to an existing queue",
                                  queueID.c_str());
        } else {
            std::vector<uni16string> separations =
                request.getArray("JobSeparationList").getUni16Strings();
            // Sorts the received names in place; the resulting order is what goes back as
            // "SortedSeparationList".
            queue->SortSeparations(separations);
            KelSOAP::SOAPArray sorted;
            for (const uni16string& name : separations) sorted.insertUni16String(name);
            answer.setArray("SortedSeparationList", sorted);
            response.setStruct("Answer", answer);
        }
    } catch (const KelSOAP::Exceptions::SOAPException& e) {
        // The exception converts to its text for the log line; nothing is added to the response.
        const std::string text = e;
        KelSys::DebugLog::Log(kSOAPLogCategory, 0, kQueueUnit, __LINE__, "ERROR: %s", text.c_str());
    }
    KelSys::DebugLog::Log(kSOAPLogCategory, 3, kQueueUnit, __LINE__, "SortSeparationList Done");
}

// Registered during static initialization under the key built from the operation name, so requests
// reach these handlers without any other reference to them.
const KelSOAP::RegisterClass gRegisterGetQueueList(MakeSOAPOperationKey("GetQueueList"),
                                                   GetQueueList);
const KelSOAP::RegisterClass gRegisterGetQueueParameters(MakeSOAPOperationKey("GetQueueParameters"),
                                                         GetQueueParameters);
const KelSOAP::RegisterClass gRegisterSortSeparationList(MakeSOAPOperationKey("SortSeparationList"),
                                                         SortSeparationList);

}  // namespace

}  // namespace Vessa
