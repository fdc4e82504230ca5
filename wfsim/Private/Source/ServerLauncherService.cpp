/*
 * Records by name the servers that should no longer be relaunched, in answer to the single command
 * IgnoreServer. IgnoredServers returns a copy of the set under the same mutex.
 */
#include <wfsim/ServerLauncherService.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_TScalar.h>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/ServerLauncherService";
}  // namespace

void ServerLauncherService::Handle(const NQ_TDict& request, NQ_TAny& answer,
                                   ConnectionId connection) {
    const std::string method = Method(request);
    if (method != "IgnoreServer") ThrowNoSuchMethod(method);
    const std::string server = TextArgument(request, 1).Utf8();
    if (server.empty()) Throw("no server name");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Once kMaxIgnored names are held, new names are refused, but repeating a known name still
        // succeeds.
        if (mIgnored.size() >= kMaxIgnored && !mIgnored.count(server))
            Throw("too many ignored servers");
        mIgnored.insert(server);
    }
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Not relaunching %s", server.c_str());
    answer = NQ_TAny(NQ_TBool(true));
}

std::set<std::string> ServerLauncherService::IgnoredServers() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIgnored;
}

}  // namespace WorkflowSim
