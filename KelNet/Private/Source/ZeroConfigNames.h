// Texts passed to and read from the DNS-SD library: the UTF-8 form of wide texts, the split of
// an escaped full service name, the text of a TXT record and the host name to look up.
#pragma once

#include <KelSys/Uni16.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace KelNet {

// UTF-8 up to the first zero character, as the DNS-SD library reads C strings.
std::string ZeroConfigText(const KelSys::uni16string& text);

struct ServiceFullName {
    std::string instance;  // first label, unescaped
    std::string type;      // next two labels, unescaped, with their final dot
    std::string domain;    // the rest, unescaped, with its final dot
};

// Splits "instance.type.domain." escape-aware: "\DDD" (decimal byte), "\\" and "\X" are read as
// one byte and never end a label. False when the name has fewer than four labels, an empty
// label, no final dot, a dangling backslash or a "\DDD" above 255.
bool SplitServiceFullName(std::string_view fullname, ServiceFullName& out);

// The text of a TXT record: the bytes after its first length byte (later length bytes stay);
// empty for a null record or one of at most one byte.
std::string TXTRecordText(const unsigned char* record, uint16_t length);

// The host target without one final dot, as the host name resolver wants it.
std::string HostLookupName(std::string_view hostTarget);

}  // namespace KelNet
