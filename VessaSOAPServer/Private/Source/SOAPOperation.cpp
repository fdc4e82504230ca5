/*
 * Holds the fixed table of operations and the access counter, plus helpers the handlers share. The
 * helpers build an operation's registration key, run the ClientID check and give texts for its
 * refusal codes, and convert between 16-bit Unicode and platform or UTF-8 text. They also shorten
 * a ClientID for log lines. Lookups scan the table by exact name, so the table is the single place
 * where an operation's log unit, level and access-mutex use are set.
 */
#include <VessaSOAPServer/SOAPOperation.h>

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPBody.h>
#include <KelSOAP_Server/SOAPLogText.h>
#include <KelSys/TextFunctions.h>

#include <array>
#include <vector>

namespace Vessa {

// Atomic, so concurrent handlers can update it without holding the access mutex; it starts at
// zero.
std::atomic<std::uint32_t> gSOAPAccessCounter{0};

namespace {

// The units under which each operation's log lines are filed, one per group of operations.
constexpr char kClientUnit[] = "VessaSOAPServer/Private/Source/ClientFunctions";
constexpr char kDatabaseUnit[] = "VessaSOAPServer/Private/Source/DatabaseFunctions";
constexpr char kJobUnit[] = "VessaSOAPServer/Private/Source/JobFunctions";
constexpr char kJobLogUnit[] = "VessaSOAPServer/Private/Source/JobLogFunctions";
constexpr char kJobRelationUnit[] = "VessaSOAPServer/Private/Source/JobRelationFunctions";
constexpr char kQueueUnit[] = "VessaSOAPServer/Private/Source/QueueFunctions";

using M = SOAPAccessMutexUse;
constexpr int kNone = kNoOperationLog;

// The size matches the 36 rows below, and a 37th initializer would not compile, so adding a row
// means raising the size. The sixth column picks the SOAPAccessMutexUse; with kWhole the
// operation's whole work runs under the access mutex. Names must stay unique, because the lookup
// returns the first row that matches.
constexpr std::array<SOAPOperation, 36> kOperations{{
    {"CreateClientContext", "CreateClientContextAnswer", kClientUnit, 3, false, M::kWhileBuilding,
     false},
    {"CheckClientContext", "CheckClientContextAnswer", kClientUnit, 4, true, M::kNone, false},
    {"ReleaseClientContext", "ReleaseClientContextAnswer", kClientUnit, 3, false, M::kNone, false},
    {"RefreshDatabase", "RefreshDatabaseAnswer", kDatabaseUnit, 3, true, M::kWhole, true},
    {"GetPreviousJobsKelTrackParameters", "GetPreviousJobsKelTrackParametersAnswer", kDatabaseUnit,
     kNone, true, M::kNone, true},
    {"GetJobKelTrackParameters", "GetJobKelTrackParametersAnswer", kDatabaseUnit, kNone, true,
     M::kWhileBuilding, true},
    {"GetPreviousSubmitParameters", "GetPreviousSubmitParametersAnswer", kDatabaseUnit, kNone, true,
     M::kNone, true},
    {"GetJobList", "JobListAnswer", kJobUnit, 3, true, M::kPerJob, false},
    {"GetJobInfo", "JobInfoAnswer", kJobUnit, 3, true, M::kPerJob, false},
    {"GetJobLog", "JobLogAnswer", kJobLogUnit, 3, true, M::kPerJob, false},
    {"GetJobRelations", "JobRelationsAnswer", kJobRelationUnit, 3, true, M::kPerJob, true},
    {"PutJobOnHold", "PutJobOnHoldAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"ReleaseJob", "ReleaseJobAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"IncreasePriority", "IncreasePriorityAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"DecreasePriority", "DecreasePriorityAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"DeleteServerJob", "DeleteServerJobAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"AbortServerJob", "AbortServerJobAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"GetJobAttentionOptions", "GetJobAttentionOptionsAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"ExecuteJobAttentionOption", "ExecuteJobAttentionOptionAnswer", kJobUnit, 3, true, M::kWhole,
     false},
    {"GetJobFileKeywords", "GetJobFileKeywordsAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"DoesFileKeywordExist", "DoesFileKeywordExistAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"GetJobFileReferences", "GetJobFileReferencesAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"GetJobFileAccessPoint", "JobFileAccessPointAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"ReleaseJobFileAccess", "ReleaseJobFileAccessAnswer", kJobUnit, 3, true, M::kWhole, false},
    {"GetJobParameters", "JobParametersAnswer", kJobUnit, 3, true, M::kNone, false},
    {"GetJobParametersFromPreviousSubmit", "JobParametersFromPreviousSubmitAnswer", kJobUnit, 3,
     false, M::kNone, false},
    {"GetJobSeparations", "JobSeparationsAnswer", kJobUnit, 3, true, M::kNone, false},
    {"GetJobLayers", "JobLayersAnswer", kJobUnit, 3, true, M::kNone, false},
    {"SetJobParameters", "SetJobParametersAnswer", kJobUnit, 3, true, M::kNone, false},
    {"GetResubmitFilesPlaceHolder", "ResubmitFilesPlaceHolderAnswer", kJobUnit, 3, true, M::kNone,
     false},
    {"ResubmitFiles", "ResubmitFilesAnswer", kJobUnit, 3, true, M::kNone, false},
    {"GetQueueList", "QueueListAnswer", kQueueUnit, 4, true, M::kNone, false},
    {"GetQueueParameters", "QueueParametersAnswer", kQueueUnit, 3, true, M::kNone, false},
    {"SortSeparationList", "SortSeparationListAnswer", kQueueUnit, 3, false, M::kNone, true},
    {"GetSubmitJobPlaceHolder", "GetSubmitJobPlaceHolderAnswer", kQueueUnit, 3, true, M::kNone,
     false},
    {"SubmitJob", "SubmitJobAnswer", kQueueUnit, 3, true, M::kNone, false},
}};

}  // namespace

std::span<const SOAPOperation> GetSOAPOperationTable() {
    return kOperations;
}

// A linear, case-sensitive scan over the rows; an unknown name yields null.
const SOAPOperation* FindSOAPOperation(std::string_view name) {
    for (const SOAPOperation& operation : kOperations) {
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

// For example, GetJobList gives kSOAPServiceNamespace followed by "#GetJobList", the key under
// which its handler is registered.
std::string MakeSOAPOperationKey(std::string_view name) {
    std::string key(kSOAPServiceNamespace);
    key += '#';
    key += name;
    return key;
}

// The order of the tests decides the result. A missing or empty ClientID and an unauthorized user
// are refused with kSOAPNoRights first, so an unauthorized user is refused even when registered.
// The super-user then passes without being registered. Any other ID passes only when the registry
// knows it, and otherwise gets kSOAPInvalidClientID. A result of 0 means authorized.
int AuthorizeRequest(const KelSOAP::SOAPBody& request) {
    if (!request.isParameterPresent("ClientID")) return kSOAPNoRights;
    const std::string clientID = request.getString("ClientID");
    if (clientID.empty()) return kSOAPNoRights;
    if (IsUnauthorizedUser(clientID)) return kSOAPNoRights;
    if (IsSuperUser(clientID)) return 0;
    if (SOAPClientRegistry::Instance().Find(clientID)) return 0;
    return kSOAPInvalidClientID;
}

// Gives texts for the two refusal codes; 0 and any other code read "unknown error".
const char* AuthorizationCodeText(int code) {
    switch (code) {
        case kSOAPInvalidClientID:
            return "invalid user";
        case kSOAPNoRights:
            return "no rights for operation";
        default:
            return "unknown error";
    }
}

std::string Uni16ToPlatformString(const uni16string& text) {
    // Allows three bytes per 16-bit unit plus one for the terminator, so 10 units get a 31-byte
    // buffer. The zero-filled buffer is read as a C string, so the result ends at the first NUL,
    // and a conversion that writes nothing gives an empty string.
    std::vector<char> buffer(3 * text.size() + 1, '\0');
    KelSys::Uni16CharToPlatformCString(text.c_str(), buffer.data(), buffer.size());
    return std::string(buffer.data());
}

uni16string UTF8ToUni16String(const std::string& text) {
    // Each UTF-8 byte yields at most one 16-bit unit, so one unit per byte plus a spare suffices.
    // For example, "héllo" is 6 bytes, gets a 7-unit buffer and converts to 5 units.
    std::vector<KelSys::uni16char> buffer(text.size() + 1, 0);
    const std::int64_t count =
        KelSys::UTF8ToUni16Char(text.data(), text.size(), buffer.data(), buffer.size());
    // A count of zero or below, as on a failed conversion, yields an empty string.
    if (count <= 0) return uni16string();
    return uni16string(buffer.data(), static_cast<std::size_t>(count));
}

std::string ClientIDForLog(std::string_view clientID) {
    // Keeps at most kClientIDLogLength leading characters; a shorter ID is kept whole.
    return std::string(clientID.substr(0, KelSOAP::kClientIDLogLength));
}

}  // namespace Vessa
