/*
 * Calls on the TaskManager. QTO, QTG and QTC form a query cycle on the handle in mQueryHandle,
 * with at most one query open per proxy, and kEmptyQueryHandle marks a query with nothing to
 * fetch, which is answered locally. The remaining methods are single requests that either cast the
 * answer to the expected type or ignore it: listing and reading tasks and messages, launching a
 * task with CTPP, and controlling tasks by lists of IDs.
 */
#include <core/TM_TProxy.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

// The answer is [handle, count], read through ReadQueryNumber so that either signed width or
// unsigned works. The handle is stored last, so a bad answer opens nothing.
int32_t TM_TProxy::QTO(const DB_TFilterSet& filters, const NQ_TArray& sortOrder) {
    if (mQueryHandle != kNoQueryHandle)
        NQ_THROW(NQ_EException(NQ_TString("Close previous query first.")));
    const NQ_TAny answer = RPC(NQ_TString("QTO"), NQ_TAny(filters), NQ_TAny(sortOrder));
    const NQ_TArray& result = NQ_DYNAMIC_CAST(NQ_TArray, answer);
    const int32_t handle = ReadQueryNumber(result[0]);
    const int32_t count = ReadQueryNumber(result[1]);
    mQueryHandle = handle;
    return count;
}

NQ_TArray TM_TProxy::QTG(int32_t first, int32_t last) {
    if (mQueryHandle == kNoQueryHandle) NQ_THROW(NQ_EException(NQ_TString("No query active.")));
    // A query with nothing to fetch answers the one-element array [0] without asking the server.
    if (mQueryHandle == kEmptyQueryHandle) return NQ_TArray{NQ_TAny(NQ_TInt32(0))};
    const NQ_TAny answer = RPC(NQ_TString("QTG"), NQ_TAny(NQ_TInt32(mQueryHandle)),
                               NQ_TAny(NQ_TInt32(first)), NQ_TAny(NQ_TInt32(last)));
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

void TM_TProxy::QTC() {
    if (mQueryHandle == kNoQueryHandle) NQ_THROW(NQ_EException(NQ_TString("No query active.")));
    // The handle is cleared before any call, so QTC leaves no query open even when the RPC throws.
    const int32_t handle = mQueryHandle;
    mQueryHandle = kNoQueryHandle;
    // A query lives on its connection: once that is gone (a timed-out call drops it) there is
    // nothing to close, and making a new connection only to be told so could wait long.
    if (handle != kEmptyQueryHandle && IsConnected())
        RPC(NQ_TString("QTC"), NQ_TAny(NQ_TInt32(handle)));
}

NQ_TArray TM_TProxy::GetMessages(const NQ_TString& taskID, int32_t first, int32_t count) {
    const NQ_TAny answer = RPC(NQ_TString("GetMessages"), NQ_TAny(taskID),
                               NQ_TAny(NQ_TInt32(first)), NQ_TAny(NQ_TInt32(count)));
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

NQ_TArray TM_TProxy::QTA(const DB_TFilterSet& filters, const NQ_TArray& sortOrder) {
    const NQ_TAny answer = RPC(NQ_TString("QTA"), NQ_TAny(filters), NQ_TAny(sortOrder));
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

TK_TTicket TM_TProxy::GetTaskTicket(const NQ_TString& taskID) {
    const NQ_TAny answer =
        RPC(NQ_TString("GetTaskTicket"), NQ_TAny(taskID), NQ_TAny(NQ_TBool(true)));
    return NQ_DYNAMIC_CAST(TK_TTicket, answer);
}

NQ_TString TM_TProxy::CTPP(const TK_TTicket& ticket, const NQ_TList& list, bool warning,
                           const NQ_TDict& resourceValues) {
    // Built in place: a ticket with many parameter rows is copied once, not twice.
    NQ_TDict request;
    request["M"] = NQ_TString("CTPP");
    request["P1"] = NQ_TAny(ticket);
    request["P2"] = NQ_TAny(list);
    request["P3"] = NQ_TAny(NQ_TBool(warning));
    request["P4"] = NQ_TAny(resourceValues);
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TString, answer);
}

void TM_TProxy::AddMessage(const NQ_TString& taskID, const NQ_TDict& message) {
    RPC(NQ_TString("AddMessage"), NQ_TAny(taskID), NQ_TAny(message));
}

void TM_TProxy::RegisterTempFile(const NQ_TString& taskID, const NQ_TURL& folder, bool flag) {
    RPC(NQ_TString("RegisterTempFile"), NQ_TAny(taskID), NQ_TAny(folder), NQ_TAny(NQ_TBool(flag)));
}

// Each task-control call sends its ID list as a single argument and drops the answer.
void TM_TProxy::HoldTask(const NQ_TList& taskIDs) {
    RPC(NQ_TString("HoldTask"), NQ_TAny(taskIDs));
}

void TM_TProxy::ReleaseTask(const NQ_TList& taskIDs) {
    RPC(NQ_TString("ReleaseTask"), NQ_TAny(taskIDs));
}

void TM_TProxy::CancelTask(const NQ_TList& taskIDs) {
    RPC(NQ_TString("CancelTask"), NQ_TAny(taskIDs));
}

void TM_TProxy::MoveToTrash(const NQ_TList& taskIDs) {
    RPC(NQ_TString("MoveToTrash"), NQ_TAny(taskIDs));
}

// The priority travels as a signed 8-bit value, so only -128..127 can be sent.
void TM_TProxy::SetPriority(const NQ_TList& taskIDs, int8_t priority) {
    RPC(NQ_TString("SetPriority"), NQ_TAny(taskIDs), NQ_TAny(NQ_TInt8(priority)));
}
