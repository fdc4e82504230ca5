#pragma once

#include <cstdint>
#include <string>

namespace KelNet {

// One IPv4 end point: a number (host order), a DNS name and a TCP port. The missing one of
// number and name is looked up on first use. Not for use from two threads at once.
class InternetAddress {
public:
    InternetAddress() = default;
    InternetAddress(std::uint32_t address, std::uint16_t port);
    // A ':' in the name splits off a port that replaces the port argument.
    InternetAddress(const std::string& name, std::uint16_t port);
    InternetAddress(std::uint32_t address, const std::string& name, std::uint16_t port);
    InternetAddress(const InternetAddress&) = default;
    InternetAddress& operator=(const InternetAddress&) = default;
    virtual ~InternetAddress() = default;

    static InternetAddress AnyAddress(std::uint16_t port);
    static InternetAddress LocalAddress(std::uint16_t port);
    static InternetAddress HostAddress(std::uint16_t port);

    void SetIPAddress(std::uint32_t address);
    void SetDNSAddress(const std::string& name);
    void SetHostPort(std::uint16_t port) { mPort = port; }
    std::uint16_t GetHostPort() const { return mPort; }

    // Looks the number up when it is 0; throws AddressException when that fails.
    std::uint32_t GetIPAddress() const;
    std::string& GetIPAddress(std::string& out, bool withPort) const;
    // Reverse look-up (when asked and no name is known) never throws.
    std::string& GetDNSAddress(std::string& out, bool withPort, bool lookup) const;
    // Never looks anything up.
    std::string& ToString(std::string& out, bool withPort) const;

    bool operator==(const InternetAddress& other) const;
    bool operator!=(const InternetAddress& other) const { return !(*this == other); }

private:
    void ApplyColonRule();
    void LookupIPAddress() const;
    void LookupDNSAddress() const;

    mutable std::uint32_t mAddress = 0;
    mutable std::string mName;
    std::uint16_t mPort = 0;
};

}  // namespace KelNet
