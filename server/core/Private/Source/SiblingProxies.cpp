// The calls of the per-use and pooled proxies that need no state of their own.
#include <core/CMS_TProxy.h>
#include <core/CW_TProxy.h>
#include <core/FS_TProxy.h>
#include <core/TD_TProxy.h>
#include <core/TK_TProxy.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

NQ_TDict CW_TProxy::GetJobContainers(bool flag) {
    const NQ_TAny answer = RPC(NQ_TString("GetJobContainers"), NQ_TAny(NQ_TBool(flag)));
    return NQ_DYNAMIC_CAST(NQ_TDict, answer);
}

NQ_TList TK_TProxy::TicketAttributes(const NQ_TString& taskType, const NQ_TString& a2,
                                     const NQ_TString& a3) {
    const NQ_TAny answer =
        RPC(NQ_TString("TicketAttributes"), NQ_TAny(taskType), NQ_TAny(a2), NQ_TAny(a3));
    return NQ_DYNAMIC_CAST(NQ_TList, answer);
}

TK_TTicket TK_TProxy::Load(const NQ_TString& path) {
    const NQ_TAny answer = RPC(NQ_TString("Load"), NQ_TAny(path));
    return NQ_DYNAMIC_CAST(TK_TTicket, answer);
}

// Built by hand so the request can carry "ElemType" beside "M" and the positional arguments.
NQ_TArray TD_TProxy::qa_cpp(const DB_TFilterSet& filters, const NQ_TArray& columns) {
    NQ_TDict request;
    request["M"] = NQ_TAny(NQ_TString("qa_cpp"));
    request["ElemType"] = NQ_TAny(NQ_TString("todo"));
    request["P1"] = NQ_TAny(filters);
    request["P2"] = NQ_TAny(columns);
    const NQ_TAny answer = RPC(request);
    return NQ_DYNAMIC_CAST(NQ_TArray, answer);
}

NQ_TString CMS_TProxy::TIDB_NQNameToGUINameOfInk(const NQ_TString& book, const NQ_TString& name) {
    const NQ_TAny answer =
        RPC(NQ_TString("TIDB_NQNameToGUINameOfInk"), NQ_TAny(book), NQ_TAny(name));
    return NQ_DYNAMIC_CAST(NQ_TString, answer);
}

// Besides the array cast, checks that the answer has at least two entries and that the first two
// are strings, throwing NQ_EException otherwise. Callers can then read names[0] and names[1] as
// NQ_TString. Entries beyond the second pass through unchecked.
NQ_TArray CMS_TProxy::TIDB_PSNameToZRNameOfInk(const NQ_TString& name, const NQ_TString& second) {
    const NQ_TAny answer =
        RPC(NQ_TString("TIDB_PSNameToZRNameOfInk"), NQ_TAny(name), NQ_TAny(second));
    const NQ_TArray& names = NQ_DYNAMIC_CAST(NQ_TArray, answer);
    if (names.Size() < 2)
        NQ_THROW(
            NQ_EException(NQ_TString("TIDB_PSNameToZRNameOfInk: the answer holds no ink name")));
    (void)NQ_DYNAMIC_CAST(NQ_TString, names[0]);
    (void)NQ_DYNAMIC_CAST(NQ_TString, names[1]);
    return names;
}

// query is both input and output: it is sent, then replaced by the answer. If the call or the cast
// throws, query keeps its old contents.
void FS_TProxy::Query(const NQ_TURL& file, NQ_TDict& query, bool flag) {
    const NQ_TAny answer =
        RPC(NQ_TString("Query"), NQ_TAny(file), NQ_TAny(query), NQ_TAny(NQ_TBool(flag)));
    query = NQ_DYNAMIC_CAST(NQ_TDict, answer);
}

// The answer is not read, so only a failing call reports an error.
void TD_TProxy::upd_cpp(const NQ_TString& todoID, const NQ_TDict& update, const NQ_TString& user) {
    NQ_TDict request;
    request["M"] = NQ_TAny(NQ_TString("upd_cpp"));
    request["ElemType"] = NQ_TAny(NQ_TString("todo"));
    request["P1"] = NQ_TAny(todoID);
    request["P2"] = NQ_TAny(update);
    request["P3"] = NQ_TAny(user);
    RPC(request);
}
