// The session operations: CreateClientContext, CheckClientContext, ReleaseClientContext.
#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPRegistry.h>

#include <memory>

namespace Vessa {

namespace {

// Requires "Application" and reads the job filter before logging in. A rejected login still
// answers with the unauthorized client ID. On success it stores the application name and filter on
// the client and answers its ClientID.
void CreateClientContext(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                         KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    steps.work = [](SOAPOperationCall& call) {
        if (!call.request.isParameterPresent("Application")) {
            call.Log(2, __LINE__, "Login failed: client information missing: \"%s\"",
                     "Application");
            call.SetError(kSOAPClientInformationMissing);
            return;
        }
        // Every request value is read before Login, so a throwing read leaves no session behind.
        const uni16string application = UTF8ToUni16String(call.request.getString("Application"));
        // Read before the login, so that a malformed filter leaves no context and no session.
        auto filter = std::make_unique<SOAPJobFilter>(call.request);
        const uni16string userName = UTF8ToUni16String(call.request.getUserName());
        const uni16string password = UTF8ToUni16String(call.request.getPassword());
        const std::string peerText = call.PeerText();

        SOAPClientRegistry& registry = SOAPClientRegistry::Instance();
        SOAPClientPtr client;
        const int code = registry.Login(call.peer, userName, password, client);
        if (code == kSOAPInvalidLogin) {
            call.Log(0, __LINE__,
                     "Login failed: invalid user name or password (%s connecting from %s)",
                     Uni16ToPlatformString(application).c_str(), peerText.c_str());
            call.SetError(kSOAPInvalidLogin);
            // Even a rejected login gets a ClientContext, carrying the registry's unauthorized
            // client ID along with the error.
            KelSOAP::SOAPStruct context;
            context.setString("ClientID", registry.GetUnauthorizedClientID());
            call.answer.setStruct("ClientContext", context);
            return;
        }
        // A zero code without a client still fails, and is reported as kSOAPRequestUnreadable.
        if (code != 0 || !client) {
            call.Log(0, __LINE__, "Login failed: error code %d (%s)", code, peerText.c_str());
            call.SetError(code != 0 ? code : kSOAPRequestUnreadable);
            return;
        }
        // The database access guard is held for the rest of the work. The client's own mutex is
        // taken only around the application name.
        DatabaseAccessGuard access(call.database);
        {
            KelSys::MutexGuard guard(client->GetMutex());
            client->SetApplicationName(application);
        }
        // Without a database the filter is not handed over and is destroyed when the work returns.
        if (call.database != nullptr) client->SetJobFilter(std::move(filter));
        KelSOAP::SOAPStruct context;
        context.setString("ClientID", client->GetClientID());
        call.answer.setStruct("ClientContext", context);
        call.Log(2, __LINE__, "Assigned ClientID %s to %s connecting from %s",
                 ClientIDForLog(client->GetClientID()).c_str(),
                 Uni16ToPlatformString(application).c_str(), peerText.c_str());
    };
    RunSOAPOperation("CreateClientContext", peer, request, response, steps);
}

KelSOAP::SOAPStruct MakeChanges(const std::string& clientID, bool queuesHaveChanged) {
    KelSOAP::SOAPStruct changes;
    changes.setString("ClientID", clientID);
    changes.setBoolean("QueuesHaveChanged", queuesHaveChanged);
    return changes;
}

void CheckClientContext(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                        KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    // The work authorizes the request itself with AuthorizeRequest.
    steps.ownCheck = true;
    steps.work = [](SOAPOperationCall& call) {
        const std::string clientID = call.request.getString("ClientID");
        call.Log(4, __LINE__, "ClientID = %s", ClientIDForLog(clientID).c_str());
        const int code = AuthorizeRequest(call.request);
        if (code != 0) {
            call.Log(2, __LINE__, "WARNING: Failed authentication: %s (connecting from %s): %s",
                     ClientIDForLog(clientID).c_str(), call.PeerText().c_str(),
                     AuthorizationCodeText(code));
            call.SetError(code);
            // A failed authorization still answers a Changes struct, with QueuesHaveChanged false.
            call.answer.setStruct("Changes", MakeChanges(clientID, false));
            return;
        }
        const SOAPClientPtr client = SOAPClientRegistry::Instance().Find(clientID);
        if (!client) {
            call.Log(3, __LINE__, "WARNING: ClientID = %s does not map to an existing client",
                     ClientIDForLog(clientID).c_str());
            // An unknown client sets no error and answers no Changes struct; only the warning is
            // logged.
            return;
        }
        const SOAPClient::Changes taken = client->TakeChanges(SOAPClient::Now());
        call.Log(4, __LINE__, "QueuesHaveChanged = %d", taken.queuesHaveChanged ? 1 : 0);
        KelSOAP::SOAPStruct changes = MakeChanges(clientID, taken.queuesHaveChanged);
        // "JobIDList" appears only when at least one job changed.
        if (!taken.changedJobIDs.empty()) {
            KelSOAP::SOAPArray jobIDs;
            for (const std::string& jobID : taken.changedJobIDs) {
                call.Log(4, __LINE__, "ChangedJob = %s", jobID.c_str());
                jobIDs.insertString(jobID);
            }
            changes.setArray("JobIDList", jobIDs);
        }
        call.answer.setStruct("Changes", changes);
    };
    RunSOAPOperation("CheckClientContext", peer, request, response, steps);
}

void ReleaseClientContext(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                          KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.work = [](SOAPOperationCall& call) {
        const std::string clientID = call.request.getString("ClientID");
        call.Log(4, __LINE__, "ClientID = %s", ClientIDForLog(clientID).c_str());
        // Unauthorized client IDs are never removed from the registry.
        if (!IsUnauthorizedUser(clientID)) SOAPClientRegistry::Instance().Remove(clientID);
    };
    RunSOAPOperation("ReleaseClientContext", peer, request, response, steps);
}

// These static objects register each operation key with its handler during static initialization.
const KelSOAP::RegisterClass gRegisterCreateClientContext(
    MakeSOAPOperationKey("CreateClientContext"), CreateClientContext);
const KelSOAP::RegisterClass gRegisterCheckClientContext(MakeSOAPOperationKey("CheckClientContext"),
                                                         CheckClientContext);
const KelSOAP::RegisterClass gRegisterReleaseClientContext(
    MakeSOAPOperationKey("ReleaseClientContext"), ReleaseClientContext);

}  // namespace

// Does nothing but return true. A call to it from elsewhere pulls this object file into a static
// link, so the registrations above run.
bool LinkClientFunctions() {
    return true;
}

}  // namespace Vessa
