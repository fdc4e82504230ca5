/*
 * Holds one DNS-SD service record: a name, TXT text, port, type, domain and a set of IPv4
 * addresses in host byte order. Address 0 is never stored, so a record built with address 0 and
 * port 0 reads as unresolved. Equality compares every field, including the whole address set.
 */
#include <KelNet/ZeroConfigServiceInfo.h>

#include <KelSys/Localization.h>
#include <KelSys/TextFunctions.h>

#include <iterator>

namespace KelNet {

ZeroConfigServiceInfo::ZeroConfigServiceInfo(const KelSys::uni16string& name,
                                             const KelSys::uni16string& protocolSpecific,
                                             uint32_t address, uint32_t port,
                                             const KelSys::uni16string& type,
                                             const KelSys::uni16string& domain)
    : mName(name), mProtocolSpecific(protocolSpecific), mPort(port), mType(type), mDomain(domain) {
    AddIP(address);
}

void ZeroConfigServiceInfo::AddIP(uint32_t address) {
    // 0 is dropped, so the constructor and resolves can pass 0 for "no address".
    if (address != 0) mIPs.insert(address);
}

void ZeroConfigServiceInfo::AddIPs(const std::set<uint32_t>& addresses) {
    for (uint32_t address : addresses) AddIP(address);
}

void ZeroConfigServiceInfo::RemoveIP(uint32_t address) {
    mIPs.erase(address);
}

void ZeroConfigServiceInfo::RemoveIPs(const std::set<uint32_t>& addresses) {
    for (uint32_t address : addresses) mIPs.erase(address);
}

bool ZeroConfigServiceInfo::isUnresolved() const {
    // A record with a port but no address counts as resolved.
    return mIPs.empty() && mPort == 0;
}

bool ZeroConfigServiceInfo::operator==(const ZeroConfigServiceInfo& other) const {
    return mIPs == other.mIPs && mPort == other.mPort && mName == other.mName &&
           mProtocolSpecific == other.mProtocolSpecific && mType == other.mType &&
           mDomain == other.mDomain;
}

std::string ZeroConfigServiceInfo::getIpAsString(size_t index) const {
    if (index >= mIPs.size()) return std::string();
    // The index follows the set's ascending numeric order, not the order of arrival.
    const uint32_t address = *std::next(mIPs.begin(), static_cast<std::ptrdiff_t>(index));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

KelSys::uni16string ZeroConfigServiceInfo::getIpAsUni16String(size_t index) const {
    return KelSys::FromUTF8(getIpAsString(index));
}

ZeroConfigServiceInfo ZeroConfigServiceInfo::getUnresolvedService() {
    const KelSys::uni16string text =
        KelSys::Localization::GetString("Rndz/eror/NO_SERVER", "KelNet", KelSys::uni16string());
    // Every text field carries the same localized string, with no address and port 0, so the
    // record reports isUnresolved.
    return ZeroConfigServiceInfo(text, text, 0, 0, text, text);
}

}  // namespace KelNet
