// One service seen by the zero-config browser: its name, TXT text, IPv4 addresses (host byte
// order), port (host byte order), type and domain.
#pragma once

#include <KelSys/Uni16.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace KelNet {

class ZeroConfigServiceInfo {
public:
    // An address of 0 is not stored.
    ZeroConfigServiceInfo(const KelSys::uni16string& name,
                          const KelSys::uni16string& protocolSpecific, uint32_t address,
                          uint32_t port, const KelSys::uni16string& type,
                          const KelSys::uni16string& domain);

    KelSys::uni16string getName() const { return mName; }
    KelSys::uni16string getProtocolSpecific() const { return mProtocolSpecific; }
    KelSys::uni16string getType() const { return mType; }
    KelSys::uni16string getDomain() const { return mDomain; }
    uint32_t getPort() const { return mPort; }
    const std::set<uint32_t>& getIPs() const { return mIPs; }

    void AddIP(uint32_t address);
    void AddIPs(const std::set<uint32_t>& addresses);
    void RemoveIP(uint32_t address);
    // Keeps only the addresses that are not in `addresses`.
    void RemoveIPs(const std::set<uint32_t>& addresses);

    // No address and port 0.
    bool isUnresolved() const;

    bool operator==(const ZeroConfigServiceInfo& other) const;
    bool operator!=(const ZeroConfigServiceInfo& other) const { return !(*this == other); }

    // Dotted text of the address at `index` of the ascending set; "" past the end.
    std::string getIpAsString(size_t index) const;
    KelSys::uni16string getIpAsUni16String(size_t index) const;

    // The record that stands for "no server": every text is the localised "Rndz/eror/NO_SERVER".
    static ZeroConfigServiceInfo getUnresolvedService();

private:
    KelSys::uni16string mName;
    KelSys::uni16string mProtocolSpecific;
    std::set<uint32_t> mIPs;
    uint32_t mPort;
    KelSys::uni16string mType;
    KelSys::uni16string mDomain;
};

}  // namespace KelNet
