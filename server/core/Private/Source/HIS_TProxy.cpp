/*
 * Client calls to the history service. QS opens a query and leaves its handle in mQueryHandle, Q
 * fetches ranges from it, and QC or the destructor closes it, so a proxy holds at most one query
 * at a time. Requests are dictionaries with the method under "M" and arguments under "P1", "P2"
 * and so on. The handle kEmptyQueryHandle marks an open query with nothing to fetch, which Q and
 * CloseQuery serve without a call.
 */
#include <core/HIS_TProxy.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TScalar.h>

namespace {
constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tproxies";

// Starts a request dictionary with the method name under "M". Callers then add the "P1"..
// arguments.
NQ_TDict Request(const char* method) {
    NQ_TDict request;
    request["M"] = NQ_TString(method);
    return request;
}
}  // namespace

// A destructor must not throw, so a failing close is logged as a warning and swallowed. CloseQuery
// has already cleared the handle before making its call.
HIS_TProxy::~HIS_TProxy() {
    try {
        CloseQuery();
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                              "WARNING: Failed to close history query: %s", e.NQ_Message().c_str());
    } catch (...) {
        KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                              "WARNING: Failed to close history query");
    }
}

// Refuses a second query while one is open. With topLevelOnly, a filter requiring an empty
// "Parents" field is added, and set.And() is applied only when the set holds more than that one
// filter. For example, two caller filters plus this one are joined, while a lone added filter is
// left as it is.
int32_t HIS_TProxy::QS(bool topLevelOnly, const DB_TFilterSet& filters,
                       const NQ_TArray& sortOrder) {
    if (mQueryHandle != kNoQueryHandle)
        NQ_THROW(NQ_EException(NQ_TString("Close previous query first.")));
    DB_TFilterSet set = filters;
    if (topLevelOnly) {
        set.Add(DB_TFilter(NQ_TString(""), NQ_TString("Parents"),
                           NQ_TArray{NQ_TAny(NQ_TString(DB_kOperatorEqual))},
                           NQ_TArray{NQ_TAny(NQ_TString(""))}));
        if (set.Size() > 1) set.And();
    }
    NQ_TDict request = Request("QS");
    request["P1"] = NQ_TAny(set);
    request["P2"] = NQ_TAny(sortOrder);
    // The answer must be an array holding the handle at index 0 and the match count at index 1.
    const NQ_TAny answer = RPC(request);
    const NQ_TArray& result = NQ_DYNAMIC_CAST(NQ_TArray, answer);
    const int32_t handle = ReadQueryNumber(result[0]);
    const int32_t count = ReadQueryNumber(result[1]);
    // Stored only after both numbers were read, so a malformed answer leaves no query open.
    mQueryHandle = handle;
    return count;
}

NQ_TArray HIS_TProxy::Q(int32_t first, int32_t end) {
    if (mQueryHandle == kNoQueryHandle) NQ_THROW(NQ_EException(NQ_TString("No query active.")));
    // An empty query returns an empty array without a call. first and end are sent unchanged.
    if (mQueryHandle == kEmptyQueryHandle) return NQ_TArray();
    NQ_TDict request = Request("Q");
    request["P1"] = NQ_TInt32(mQueryHandle);
    request["P2"] = NQ_TInt32(first);
    request["P3"] = NQ_TInt32(end);
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

void HIS_TProxy::QC() {
    if (mQueryHandle == kNoQueryHandle) NQ_THROW(NQ_EException(NQ_TString("No query active.")));
    CloseQuery();
}

NQ_TArray HIS_TProxy::QA(const DB_TFilterSet& filters, const NQ_TArray& sortOrder) {
    const NQ_TAny answer = RPC(NQ_TString("QA"), NQ_TAny(filters), NQ_TAny(sortOrder));
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

TK_TTicket HIS_TProxy::GetTicket(const NQ_TString& recordID) {
    NQ_TDict request = Request("GetTicket");
    request["P1"] = recordID;
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(TK_TTicket, answer);
}

// Clears the handle before the RPC, so even when the "QC" call throws, the query counts as closed
// and a new QS may follow.
void HIS_TProxy::CloseQuery() {
    if (mQueryHandle == kNoQueryHandle) return;
    const int32_t handle = mQueryHandle;
    mQueryHandle = kNoQueryHandle;
    if (handle == kEmptyQueryHandle) return;
    NQ_TDict request = Request("QC");
    request["P1"] = NQ_TInt32(handle);
    RPC(request);
}
