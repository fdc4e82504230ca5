// The process-wide map from ClientID to client context.
#pragma once

#include <VessaSOAPServer/SOAPClient.h>

#include <KelNet/InternetAddress.h>
#include <KelSys/Mutex.h>

#include <cstdint>
#include <map>
#include <string>

namespace Vessa {

class SOAPClientRegistry {
public:
    // A context not touched by CheckClientContext for longer than this is purged.
    static constexpr std::uint32_t kStaleSeconds = 600;

    // The one registry of the process.
    static SOAPClientRegistry& Instance();

    SOAPClientRegistry();
    // Drops the remaining contexts (their logout needs the rights, which outlive this).
    ~SOAPClientRegistry();
    SOAPClientRegistry(const SOAPClientRegistry&) = delete;
    SOAPClientRegistry& operator=(const SOAPClientRegistry&) = delete;

    // Asks the rights; on 0 files a new logged-in context and hands it out. 1 when the
    // attempt itself failed.
    int Login(const KelNet::InternetAddress& peer, const uni16string& userName,
              const uni16string& password, SOAPClientPtr& client);
    SOAPClientPtr Find(const std::string& clientID) const;
    // Removed contexts are dropped after the registry mutex is released.
    void Remove(const std::string& clientID);
    void Clear();
    void PurgeStale();
    void MarkQueuesChanged();

    bool IsUnauthorized(const std::string& clientID) const;
    const std::string& GetUnauthorizedClientID() const;
    std::size_t GetNumberOfClients() const;

private:
    std::map<std::string, SOAPClientPtr> contexts_;
    mutable KelSys::Mutex mutex_;
    const SOAPClientPtr unauthorized_;
};

}  // namespace Vessa
