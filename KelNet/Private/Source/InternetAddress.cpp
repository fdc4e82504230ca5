/*
 * Holds an IPv4 address and port, optionally with a host name, and fills whichever form is missing
 * when it is first asked for. A number of 0 means "not known yet", and an empty name means the
 * same for the name. Constructors that take a name first split off a ":port" suffix. Getters call
 * the lookup routines, which write back into the object from const methods, so a later call reuses
 * the result. Setting one form clears the other, so it is worked out again on the next request.
 */
#include <KelNet/InternetAddress.h>

#include <KelNet/Exception.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace KelNet {

namespace {

// gethostname is given one byte less than the buffer, so the zero-filled last byte always ends the
// string even when the name is cut short.
constexpr std::size_t kHostNameBufferSize = 256;

// Reads an int the way "%d" does (blanks, sign, digits); clamps instead of overflowing.
bool ReadDecimal(const char*& p, long long& value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // At least one digit must follow the optional sign; on failure p has already moved past any
    // blanks and sign.
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once v reaches 2^40, later digits are still passed over but no longer added, so a long
        // digit run cannot overflow; "99999999999999999" keeps the value of its first 13 digits.
        if (v < (1LL << 40)) v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Four dotted integers at the start of text, with no check of their range.
bool ParseDotted(const std::string& text, std::uint32_t& address) {
    const char* p = text.c_str();
    std::uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        // Every part after the first must be preceded by a dot.
        if (i > 0 && *p++ != '.') return false;
        long long part = 0;
        if (!ReadDecimal(p, part)) return false;
        result = result * 256u + static_cast<std::uint32_t>(part);
    }
    address = result;
    return true;
}

std::string Dotted(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

void AppendPort(std::string& out, std::uint16_t port, bool withPort) {
    // A port of 0 is never printed, even when withPort is true.
    if (withPort && port != 0) {
        out += ':';
        out += std::to_string(port);
    }
}

}  // namespace

InternetAddress::InternetAddress(std::uint32_t address, std::uint16_t port)
    : mAddress(address), mPort(port) {}

InternetAddress::InternetAddress(const std::string& name, std::uint16_t port)
    : mName(name), mPort(port) {
    ApplyColonRule();
}

InternetAddress::InternetAddress(std::uint32_t address, const std::string& name, std::uint16_t port)
    : mAddress(address), mName(name), mPort(port) {
    ApplyColonRule();
}

// Only the first colon splits: "host:8080" becomes name "host" and port 8080, replacing the port
// argument. Text after the colon that does not start with a number gives port 0. The value wraps
// modulo 65536, so ":70000" gives 4464 and ":-1" gives 65535.
void InternetAddress::ApplyColonRule() {
    const std::size_t colon = mName.find(':');
    if (colon == std::string::npos) return;
    const std::string rest = mName.substr(colon + 1);
    const char* p = rest.c_str();
    long long port = 0;
    if (!ReadDecimal(p, port)) port = 0;
    mPort = static_cast<std::uint16_t>(static_cast<std::uint64_t>(port) & 0xFFFF);
    mName.resize(colon);
}

InternetAddress InternetAddress::AnyAddress(std::uint16_t port) {
    return InternetAddress(0, port);
}

InternetAddress InternetAddress::LocalAddress(std::uint16_t port) {
    return InternetAddress(0x7F000001u, port);
}

InternetAddress InternetAddress::HostAddress(std::uint16_t port) {
    char name[kHostNameBufferSize] = {};
    // If the host name cannot be read, the loopback address is used instead; otherwise the name is
    // resolved only when a number is first requested.
    if (gethostname(name, sizeof(name) - 1) != 0) return LocalAddress(port);
    return InternetAddress(std::string(name), port);
}

void InternetAddress::SetIPAddress(std::uint32_t address) {
    mAddress = address;
    mName.clear();
}

void InternetAddress::SetDNSAddress(const std::string& name) {
    mName = name;
    mAddress = 0;
}

// A number of 0 is treated as unknown, so an object built with address 0 and a name is also
// resolved. Dotted text is parsed without the resolver; any other name goes through getaddrinfo,
// limited to IPv4, and the first result is taken.
void InternetAddress::LookupIPAddress() const {
    if (mAddress != 0 || mName.empty()) return;
    std::uint32_t dotted = 0;
    if (ParseDotted(mName, dotted)) {
        mAddress = dotted;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(mName.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        if (result != nullptr) freeaddrinfo(result);
        // The exception carries errno for EAI_SYSTEM and the getaddrinfo code otherwise.
        throw AddressException(rc == EAI_SYSTEM ? errno : rc, "Lookup failed");
    }
    sockaddr_in in{};
    std::memcpy(&in, result->ai_addr, sizeof(in));
    freeaddrinfo(result);
    mAddress = ntohl(in.sin_addr.s_addr);
}

void InternetAddress::LookupDNSAddress() const {
    // NI_NAMEREQD makes getnameinfo fail rather than return numeric text. The fallback then stores
    // the dotted form, so the name is non-empty after this call either way.
    if (mAddress == 0 || !mName.empty()) return;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(mAddress);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof(in), host, sizeof(host), nullptr,
                    0, NI_NAMEREQD) == 0) {
        mName = host;
    } else {
        mName = Dotted(mAddress);
    }
}

std::uint32_t InternetAddress::GetIPAddress() const {
    LookupIPAddress();
    return mAddress;
}

std::string& InternetAddress::GetIPAddress(std::string& out, bool withPort) const {
    LookupIPAddress();
    out = Dotted(mAddress);
    AppendPort(out, mPort, withPort);
    return out;
}

// With lookup false and only a number known, the result is an empty string.
std::string& InternetAddress::GetDNSAddress(std::string& out, bool withPort, bool lookup) const {
    if (mName.empty() && lookup) LookupDNSAddress();
    out.clear();
    if (!mName.empty()) {
        out = mName;
        AppendPort(out, mPort, withPort);
    }
    return out;
}

std::string& InternetAddress::ToString(std::string& out, bool withPort) const {
    // Performs no lookup: it prefers the stored name, otherwise the dotted form of the stored
    // number.
    out = mName.empty() ? Dotted(mAddress) : mName;
    AppendPort(out, mPort, withPort);
    return out;
}

// When both objects hold the same non-empty name, only the ports are compared. Otherwise both
// numbers are resolved, which may throw AddressException.
bool InternetAddress::operator==(const InternetAddress& other) const {
    if (!mName.empty() && mName == other.mName) return mPort == other.mPort;
    return GetIPAddress() == other.GetIPAddress() && mPort == other.mPort;
}

}  // namespace KelNet
