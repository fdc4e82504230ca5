// Broker events of any shape through the job database's dispatch, as the listener unpacks
// them: a malformed event is logged and dropped, never a crash. Container events are left
// out (they ask the ContainerServer, which is not there).
#include <database/DV_TDatabase.h>

#include <KelSys/DebugLog.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Small enough that creations trim the cache often.
constexpr uint32_t kMaxJobs = 20;

DV_TDatabase& Database() {
    static DV_TDatabase* database = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        // No locator answers on this port: the database starts without containers.
        ::setenv("NQ_SERVER", "127.0.0.1", 1);
        ::setenv("NQ_LOCATOR_PORT", "1", 1);
        __NQ_INITIALIZATION_FUNCTION_Slatewrap__();
        return new DV_TDatabase(kMaxJobs, std::nullopt);
    }();
    return *database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DV_TDatabase& database = Database();
    NQ_TAny value;
    try {
        value = NQ_UnpackValue(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const NQ_EException&) {
        return 0;
    }
    const auto* event = value.TryCast<NQ_TDict>();
    if (event == nullptr) return 0;
    if (const auto* type = (*event)["Type"].TryCast<NQ_TString>()) {
        if (*type == "Containerserver" || *type == "ContainerServer") return 0;
    }
    database.DispatchEvent(*event);
    database.AcquireAccessObjectMutex();
    if (database.GetArrivalList().size() != database.GetNumberOfJobs() ||
        database.GetNumberOfJobs() > kMaxJobs)
        std::abort();
    database.ReleaseAccessObjectMutex();
    return 0;
}
