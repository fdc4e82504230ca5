#include <core/HIS_TProxy.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>

namespace {
constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tproxies";
}  // namespace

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

void HIS_TProxy::CloseQuery() {
    if (mQueryHandle == kNoQueryHandle) return;
    const int32_t handle = mQueryHandle;
    mQueryHandle = kNoQueryHandle;
    NQ_TDict request;
    request["M"] = NQ_TString("QC");
    request["P1"] = handle;
    RPC(request);
}
