/*
 * Keeps a process-wide map from "namespace#method" keys to handler functions, guarded by one
 * mutex. exe dispatches an incoming request to the handler its method selects. Registration,
 * including through RegisterClass objects, may happen at any time. exe looks the handler up under
 * the lock but runs it after the lock is released.
 */
#include <KelSOAP/SOAPRegistry.h>

#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>
#include <KelSys/Mutex.h>

#include <map>

namespace KelSOAP {

namespace {

struct Table {
    KelSys::Mutex mutex;
    std::map<std::string, SOAPHandler> handlers;
};

// Made on first use, so that registrations from other libraries' static objects find it.
Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

void SOAPRegistry::reg(const std::string& key, SOAPHandler handler) {
    Table& t = table();
    KelSys::MutexGuard guard(t.mutex);
    // A second registration under the same key replaces the first.
    t.handlers[key] = handler;
}

bool SOAPRegistry::exe(const KelNet::InternetAddress& peer, const SOAPRequest& request,
                       SOAPResponse& response) {
    std::string name;
    std::string nameSpace;
    request.getSOAPBody().getMethod(name, nameSpace);
    // For example, namespace "urn:calc" and method "add" give the key "urn:calc#add" and the
    // answer method "addResponse".
    const std::string key = nameSpace + "#" + name;

    SOAPHandler handler = nullptr;
    {
        Table& t = table();
        KelSys::MutexGuard guard(t.mutex);
        auto it = t.handlers.find(key);
        if (it == t.handlers.end()) return false;
        // The handler is copied out so that the lock is already released when it runs.
        handler = it->second;
    }
    SOAPBody& answer = *response.getSOAPBody();
    answer.setMethod(name + "Response", nameSpace);
    // A registered null handler still counts as found: the answer gets its method name and true is
    // returned.
    if (handler != nullptr) handler(peer, request.getSOAPBody(), answer);
    return true;
}

std::vector<std::string> SOAPRegistry::keys() {
    Table& t = table();
    KelSys::MutexGuard guard(t.mutex);
    std::vector<std::string> result;
    result.reserve(t.handlers.size());
    // The keys come out in the map's sorted order.
    for (const auto& entry : t.handlers) result.push_back(entry.first);
    return result;
}

RegisterClass::RegisterClass(const std::string& key, SOAPHandler handler) {
    SOAPRegistry::reg(key, handler);
}

}  // namespace KelSOAP
