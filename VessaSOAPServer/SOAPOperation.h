// The job service's operation table and the helpers every operation handler shares.
#pragma once

#include <KelSys/Uni16.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace KelSOAP {
class SOAPBody;
}

namespace Vessa {

using KelSys::uni16string;

// The namespace of every operation; clients must send it byte for byte.
inline constexpr char kSOAPServiceNamespace[] = "http://vessa.invalid/soap/VessaServer";
// Log category of every line of the job service.
inline constexpr char kSOAPLogCategory[] = "SOAPServer";
// Entry and exit lines of operations that write none.
inline constexpr int kNoOperationLog = -1;

// Result codes that the frame and the session operations write into "Error".
enum SOAPResultCode : int {
    kSOAPRequestUnreadable = 1,
    kSOAPInvalidClientID = 100,
    kSOAPNoRights = 600,
    kSOAPInvalidLogin = 601,
    kSOAPClientInformationMissing = 602
};

enum class SOAPAccessMutexUse {
    kNone,          // the operation does not take the database's access mutex
    kWhole,         // the frame holds it around the whole work
    kPerJob,        // the work takes it inside its walk over the jobs
    kWhileBuilding  // the work takes it for one step (login, job look-up)
};

// One row of the operation table.
struct SOAPOperation {
    const char* name;         // "GetJobList"
    const char* messageType;  // "JobListAnswer"
    const char* unit;         // source unit written with the log lines
    int logLevel;             // level of the entry and exit lines, or kNoOperationLog
    bool checksClientID;      // the frame runs AuthorizeRequest before the work
    SOAPAccessMutexUse accessMutex;
    // After a SOAP exception the answer is dropped instead of carrying "Error" 1.
    bool noAnswerAfterException;
};

// All 36 operations, in groups: sessions, the database and parameter assistant, jobs, queues.
std::span<const SOAPOperation> GetSOAPOperationTable();
// The row of an operation name (exact bytes), or null.
const SOAPOperation* FindSOAPOperation(std::string_view name);
// The registry key of an operation: the service namespace, "#" and the name.
std::string MakeSOAPOperationKey(std::string_view name);

// Handled operations since the library loaded; wraps at 2^32.
extern std::atomic<std::uint32_t> gSOAPAccessCounter;

// 0 when the request may proceed, else the code to answer (600 or 100).
int AuthorizeRequest(const KelSOAP::SOAPBody& request);
// Text of a frame code in log lines: "invalid user", "no rights for operation", "unknown error".
const char* AuthorizationCodeText(int code);

// Names for log lines, in the platform's 8-bit encoding (UTF-8 here).
std::string Uni16ToPlatformString(const uni16string& text);
// Request texts held as uni16; empty when the conversion fails.
uni16string UTF8ToUni16String(const std::string& text);

// The first characters of a ClientID, as the front shows them in logged texts.
std::string ClientIDForLog(std::string_view clientID);

// Keep the handler units (and with them their registrations) in a static link.
bool LinkClientFunctions();
bool LinkDatabaseFunctions();
bool LinkJobFunctions();
bool LinkJobLogFunctions();
bool LinkQueueFunctions();

}  // namespace Vessa
