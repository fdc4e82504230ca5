// What the DNS-SD library hands a resolve reply: the escaped full name split and unescaped, the
// TXT record's text and the host name, over arbitrary bytes (invalid UTF-8 included).
#include <KelNet/Private/Source/ZeroConfigNames.h>
#include <KelSys/TextFunctions.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KelNet::ServiceFullName parts;
    if (KelNet::SplitServiceFullName(text, parts)) {
        // Every part is non-empty; type and domain keep their final dot; nothing grows.
        if (parts.instance.empty() || parts.type.size() < 4 || parts.type.back() != '.' ||
            parts.domain.size() < 2 || parts.domain.back() != '.' ||
            parts.instance.size() + parts.type.size() + parts.domain.size() > size) {
            std::abort();
        }
        KelSys::FromUTF8(parts.instance);
        KelSys::FromUTF8(parts.type);
        KelSys::FromUTF8(parts.domain);
    }
    const uint16_t length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    const std::string txt = KelNet::TXTRecordText(data, length);
    if (length > 1 && txt.size() != length - 1u) std::abort();
    KelSys::FromUTF8(txt);
    const std::string host = KelNet::HostLookupName(text);
    if (host.size() + 1 < size) std::abort();
    return 0;
}
