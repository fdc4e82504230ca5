// The frame every operation handler runs in: entry and exit lines, the access counter, the
// answer with its "MessageType", the database's operation scope, the ClientID check, the access
// mutex, and the turning of SOAP-library failures into "Error" 1.
//
// A handler unit defines one handler per operation and registers it:
//
//   void GetJobList(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
//                   KelSOAP::SOAPBody& response) {
//       SOAPOperationSteps steps;
//       steps.catchLog = {2, "ERROR: %s"};
//       steps.work = [](SOAPOperationCall& call) { ... call.answer.setArray("Jobs", ...); };
//       RunSOAPOperation("GetJobList", peer, request, response, steps);
//   }
//   const KelSOAP::RegisterClass gRegisterGetJobList(MakeSOAPOperationKey("GetJobList"),
//                                                    GetJobList);
#pragma once

#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSOAP/SOAPBody.h>
#include <KelSOAP/SOAPStruct.h>

#include <functional>
#include <string>

class KelTrackParametersAccessor;

namespace KelNet {
class InternetAddress;
}

namespace Vessa {

class Database;
class Job;
class Queue;
class SOAPServer;

// What one call of an operation works with.
struct SOAPOperationCall {
    const SOAPOperation& operation;
    const KelNet::InternetAddress& peer;
    const KelSOAP::SOAPBody& request;
    KelSOAP::SOAPBody& response;
    // What the server program installed, taken once as the call begins (it installs and
    // uninstalls only while no request is served); null where nothing is installed.
    Database* database = nullptr;
    SOAPServer* server = nullptr;
    KelTrackParametersAccessor* accessor = nullptr;
    KelSOAP::SOAPStruct answer;
    // Set by the ClientID check (0 when it passed or did not run).
    int authorizationCode = 0;

    void SetError(int code) { answer.setInt("Error", code); }
    // The job or queue of that ID; null when it is missing or no database is installed.
    // Callers hold the access mutex.
    Job* FindJob(const std::string& jobID) const;
    Queue* FindQueue(const std::string& queueID) const;
    // A line under the operation's unit and the service's category (pass __LINE__).
    void Log(int level, int line, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    // The peer's IP address as text.
    std::string PeerText() const;
};

// The log line of the frame's catch: level and a format with one "%s".
struct SOAPCatchLog {
    int level = 2;
    const char* format = "WARNING: %s";
};

struct SOAPOperationSteps {
    SOAPCatchLog catchLog;
    // Runs before the ClientID check (reads what the operation needs first).
    std::function<void(SOAPOperationCall&)> beforeCheck;
    // Runs after a refused check, after "Error" was set (for the members still answered).
    std::function<void(SOAPOperationCall&)> onRefused;
    // The operation's work; with SOAPAccessMutexUse::kWhole it runs under the access mutex.
    std::function<void(SOAPOperationCall&)> work;
    // Replaces the frame's ClientID check when the operation checks by itself.
    bool ownCheck = false;
};

// Runs one call of the named operation (a row of the operation table). A SOAP exception
// becomes "Error" 1 (or no answer at all for the rows that say so); any other exception
// leaves the handler for the front to answer 500.
void RunSOAPOperation(const char* operationName, const KelNet::InternetAddress& peer,
                      const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response,
                      const SOAPOperationSteps& steps);

}  // namespace Vessa
