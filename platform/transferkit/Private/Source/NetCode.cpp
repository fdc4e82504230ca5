/*
 * Converts bytes to and from base64, and encodes body text as quoted-printable and header words in
 * the Q form, all as std::string values. Base64 encoding and decoding share one alphabet, from
 * which a 256-entry table is built at compile time, so decoding looks each input byte up once.
 * Quoted-printable splits the input at LF, drops a CR just before it, and passes each line to a
 * helper that escapes bytes and inserts soft breaks. The Q form uses the same hex helper but never
 * breaks lines.
 */
#include <transferkit/NetCode.h>

#include <array>
#include <cstdint>

namespace transferkit {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Negative table values mark bytes that are not digits: a foreign byte ends the data, whitespace
// is passed over and '=' starts padding. Digits map to 0..63, so one test for a value below 0
// separates the two.
constexpr int kNotBase64 = -1;
constexpr int kSkipped = -2;
constexpr int kPadding = -3;

constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = kNotBase64;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table[' '] = kSkipped;
    table['\t'] = kSkipped;
    table['\r'] = kSkipped;
    table['\n'] = kSkipped;
    table['='] = kPadding;
    return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Longest quoted-printable line, soft-break "=" included.
constexpr std::size_t kQuotedPrintableLineLimit = 76;

void AppendEscaped(std::string& out, unsigned char byte) {
    out += '=';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
}

// One line of body text (no line end) in quoted-printable form.
void EncodeQuotedPrintableLine(std::string& out, std::string_view line) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // A blank at the end of a line would be dropped by transports: it is escaped there.
        const bool literal =
            (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
        const std::size_t width = literal ? 1 : 3;
        // The last character may use the column a soft break would need.
        const std::size_t room = last ? kQuotedPrintableLineLimit : kQuotedPrintableLineLimit - 1;
        // Worked: in a line of 80 plain bytes, each row has room for 75, so 75 bytes bring the
        // column to 75 and the 76th wraps after "=\r\n". Each output row holds at most 76
        // characters, its '=' included, and a 3-character escape is never split by a break.
        if (column + width > room) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(byte);
        } else {
            AppendEscaped(out, byte);
        }
        column += width;
    }
}

}  // namespace

// Each full 3-byte group becomes 4 characters. A tail of 1 byte gives 2 characters plus "==", and
// a tail of 2 gives 3 plus "=", so the length always equals the reserved (size + 2) / 3 * 4.
std::string NetCode::EncodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes up to the first byte that is neither a digit nor whitespace, then checks that only
// padding follows. The bytes decoded so far are returned even when *ok is set to false, and ok may
// be null.
std::string NetCode::DecodeBase64(std::string_view text, bool* ok) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool wellFormed = true;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kSkipped) continue;
        // A foreign byte and '=' both end the digit run here; the loop below tells them apart.
        if (value < 0) break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // A partial group of 2 or 3 characters still carries 1 or 2 bytes.
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    } else if (count == 1) {
        // A lone leftover digit holds only 6 bits, less than a byte, so nothing is emitted for it.
        wellFormed = false;
    }
    // What stops the loop must be correct padding up to the end.
    int padding = 0;
    for (; i < text.size(); ++i) {
        const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kSkipped) continue;
        if (value == kPadding && padding < 2) {
            ++padding;
            continue;
        }
        wellFormed = false;
        break;
    }
    // Padding must complete the last group. "QQ==" has count 2 plus 2 padding and passes, "QQ="
    // makes 3 and fails, and padding after a full group (count 0) always fails.
    if (padding > 0 && (count + padding) != 4) wellFormed = false;
    // An unpadded partial group is flagged, though its bytes were already appended above.
    if (padding == 0 && count != 0) wellFormed = false;
    if (ok != nullptr) *ok = wellFormed;
    return out;
}

// Input line ends may be LF or CR LF; output line ends are always CR LF. A CR that is not directly
// before an LF stays in the line and is escaped.
std::string NetCode::EncodeQuotedPrintable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8 + 8);
    std::size_t start = 0;
    // With <=, a text ending in LF makes one more pass with an empty last line, which adds
    // nothing.
    while (start <= bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            EncodeQuotedPrintableLine(out, bytes.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && bytes[end - 1] == '\r') --end;
        EncodeQuotedPrintableLine(out, bytes.substr(start, end - start));
        out += "\r\n";
        start = lf + 1;
    }
    return out;
}

// Only letters, digits and ! * + - / pass unchanged. A space becomes '_', and every other byte,
// '_', '=' and '?' included, becomes =XX, so "a b=c" gives "a_b=3Dc".
std::string NetCode::EncodeHeaderQ(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '!' || byte == '*' || byte == '+' ||
            byte == '-' || byte == '/') {
            out += c;
        } else if (byte == ' ') {
            out += '_';
        } else {
            AppendEscaped(out, byte);
        }
    }
    return out;
}

}  // namespace transferkit
