#pragma once

#include <string>
#include <string_view>

namespace transferkit {

// Base64 (RFC 4648 alphabet, "=" padding) as one unbroken line, and the quoted-printable
// forms of mail bodies and header words.
class NetCode {
public:
    static std::string EncodeBase64(std::string_view bytes);
    // Decodes the Base64 characters of text. Blanks and line breaks are skipped; decoding
    // stops at the first padding or other character, and ok (when given) tells whether the
    // text was well formed (only alphabet characters, at most two "=" at the end, and a
    // length that leaves no stray character).
    static std::string DecodeBase64(std::string_view text, bool* ok = nullptr);

    // Quoted-printable body text: every line end (CR LF or LF) becomes a CR LF hard break,
    // a lone CR stays data; lines longer than 76 characters are cut by soft breaks ("=").
    // Text without a final line end gives output without one.
    static std::string EncodeQuotedPrintable(std::string_view bytes);
    // The "Q" form of an encoded header word: a blank becomes "_"; letters, digits and
    // "!*+-/" stay; every other byte becomes "=XX". Safe in a subject and in a display name.
    static std::string EncodeHeaderQ(std::string_view bytes);
};

}  // namespace transferkit
