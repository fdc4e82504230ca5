#include <core/CFS_TProxy.h>

NQ_TAny CFS_TProxy::At(const NQ_TString& path, bool flag) {
    return RPC(NQ_TString("[]"), NQ_TAny(path), NQ_TAny(flag));
}
