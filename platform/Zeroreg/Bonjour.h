// One service announced by DNS-SD (type and port, default name and domain when left empty) for
// as long as the object lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Bonjour {

class Service {
public:
    // The library's file name; KELNET_DNSSD_LIBRARY names another (read once, at first use).
    static constexpr const char* kLibraryName = "libdns_sd.so.1";
    static constexpr const char* kLibraryVariable = "KELNET_DNSSD_LIBRARY";

    Service(const std::string& type, uint16_t port, const std::string& name,
            const std::string& domain);
    // Withdraws the announcement.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Announces the service; false when the library is missing or refuses. A second call while
    // announced does nothing and answers true.
    bool Register();
    bool IsRegistered() const;

private:
    struct Registration;
    std::string mType;
    uint16_t mPort;
    std::string mName;
    std::string mDomain;
    std::unique_ptr<Registration> mRegistration;
};

}  // namespace Bonjour
