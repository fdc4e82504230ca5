#pragma once

#include <string>
#include <string_view>

namespace transferkit {

// Base64 (RFC 4648 alphabet, "=" padding) as one unbroken line.
class NetCode {
public:
    static std::string EncodeBase64(std::string_view bytes);
    // Decodes the Base64 characters of text. Blanks and line breaks are skipped; decoding
    // stops at the first padding or other character, and ok (when given) tells whether the
    // text was well formed (only alphabet characters, at most two "=" at the end, and a
    // length that leaves no stray character).
    static std::string DecodeBase64(std::string_view text, bool* ok = nullptr);
};

}  // namespace transferkit
