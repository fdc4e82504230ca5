#include <core/CFS_TProxy.h>

NQ_TAny CFS_TProxy::At(const NQ_TString& path, bool flag) {
    return RPC(NQ_TString("[]"), NQ_TAny(path), NQ_TAny(flag));
}

NQ_TAny CFS_TProxy::Retrieve(const NQ_TString& path) {
    return RPC(NQ_TString("Retrieve"), NQ_TAny(path));
}

void CFS_TProxy::SetAt(const NQ_TString& path, const NQ_TAny& value) {
    RPC(NQ_TString("SetAt"), NQ_TAny(path), value);
}
