/*
 * Each CFS request is one RPC named after the request, with the path or other arguments after it.
 * Only ServerTreeName and GetRootDirectory check the answer, by a dynamic cast that throws for any
 * other class.
 */
#include <core/CFS_TProxy.h>

#include <nqtypes/NQ_TString.h>

NQ_TAny CFS_TProxy::At(const NQ_TString& path, bool flag) {
    return RPC(NQ_TString("[]"), NQ_TAny(path), NQ_TAny(flag));
}

NQ_TAny CFS_TProxy::Retrieve(const NQ_TString& path) {
    return RPC(NQ_TString("Retrieve"), NQ_TAny(path));
}

void CFS_TProxy::SetAt(const NQ_TString& path, const NQ_TAny& value) {
    RPC(NQ_TString("SetAt"), NQ_TAny(path), value);
}

NQ_TString CFS_TProxy::ServerTreeName() {
    const NQ_TAny answer = RPC(NQ_TString("ServerTreeName"));
    return NQ_DYNAMIC_CAST(NQ_TString, answer);
}

NQ_TURL CFS_TProxy::GetRootDirectory(const NQ_TString& root, const NQ_TString& second) {
    // An empty `second` is left off the call rather than sent as empty text.
    const NQ_TAny answer =
        second.Empty() ? RPC(NQ_TString("GetRootDirectory"), NQ_TAny(root))
                       : RPC(NQ_TString("GetRootDirectory"), NQ_TAny(root), NQ_TAny(second));
    return NQ_DYNAMIC_CAST(NQ_TURL, answer);
}
