/*
 * Converts text between UTF-16, UTF-8 and ISO Latin-1, compares UTF-16 text with optional case
 * folding, and matches text against '*' and '?' wildcards. It also converts between 32-bit
 * integers and UTF-16 digits. Decoding turns ill-formed input into U+FFFD instead of failing. The
 * buffer-based converters take a capacity that includes the terminating zero and stop before a
 * character that does not fit. They terminate the output and return its length, or -1 for a null
 * buffer or zero capacity. ToUTF8 and FromUTF8 return whole strings instead. Case folding uses one
 * "C.UTF-8" locale shared by all calls.
 */
#include <KelSys/TextFunctions.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace KelSys {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length of the UTF-8 form of `cp`.
size_t UTF8Length(char32_t cp) {
    // For example, U+00E9 takes 2 bytes, U+20AC takes 3 and U+1F600 takes 4.
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

size_t EncodeUTF8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        // U+00E9 (233) becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, giving C3 A9.
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reads one character of UTF-16; lone surrogates give U+FFFD.
char32_t DecodeUTF16Character(const char16_t* text, size_t length, size_t& consumed) {
    // The caller must pass length of at least 1, since the first unit is read unconditionally.
    char16_t unit = text[0];
    consumed = 1;
    if (IsHighSurrogate(unit)) {
        if (length > 1 && IsLowSurrogate(text[1])) {
            consumed = 2;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(text[1]) - 0xDC00);
        }
        return kReplacementCharacter;
    }
    if (IsLowSurrogate(unit)) return kReplacementCharacter;
    return unit;
}

size_t CStringLength(const char* text) {
    return text ? std::char_traits<char>::length(text) : 0;
}

// Simple case folding of one BMP unit through the built-in UTF-8 locale;
// surrogates and units the locale does not know stay as they are.
class CaseFolder {
public:
    // The locale stays null if "C.UTF-8" is not available, and then only ASCII is folded.
    CaseFolder() { locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)); }
    ~CaseFolder() {
        if (locale_) freelocale(locale_);
    }
    char16_t Fold(char16_t unit) const {
        if (unit < 0x80) {
            // ASCII letters are lowered directly, without the locale.
            return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
        }
        if (!locale_ || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
        // Going through upper and then lower lets several lowercase forms meet; for example, final
        // sigma and sigma both come out as σ.
        wint_t upper = towupper_l(static_cast<wint_t>(unit), locale_);
        wint_t lower = towlower_l(upper, locale_);
        // Keep the fold inside the BMP so that it stays one unit.
        return lower <= 0xFFFF && !(lower >= 0xD800 && lower <= 0xDFFF)
                   ? static_cast<char16_t>(lower)
                   : unit;
    }

private:
    locale_t locale_ = static_cast<locale_t>(0);
};

const CaseFolder& GetCaseFolder() {
    // Built once on first use; C++ makes this initialisation thread-safe.
    static const CaseFolder folder;
    return folder;
}

template <typename Char>
bool MatchLiteralAt(const Char* text, const Char* piece, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A '?' in the piece matches any one unit; the pattern has no escape for a literal '?'.
        if (piece[i] != static_cast<Char>('?') && piece[i] != text[i]) return false;
    }
    return true;
}

// Splits the pattern at its stars: the first piece must match at the start,
// the last at the end, and every piece in between at its leftmost place after
// the previous one. Leftmost placement is always safe, so nothing is retried.
template <typename Char>
bool MatchWildcards(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern) {
    const Char star = static_cast<Char>('*');
    size_t firstStar = pattern.find(star);
    if (firstStar == pattern.npos) {
        // With no star, the lengths must be equal and every unit must match.
        return text.size() == pattern.size() &&
               MatchLiteralAt(text.data(), pattern.data(), pattern.size());
    }
    // Leading piece.
    if (firstStar > text.size() || !MatchLiteralAt(text.data(), pattern.data(), firstStar)) {
        return false;
    }
    size_t lastStar = pattern.rfind(star);
    size_t tailLength = pattern.size() - lastStar - 1;
    // Head and tail must not overlap: "ab*ba" against "aba" needs 2 + 2 > 3 units and fails.
    if (firstStar + tailLength > text.size()) return false;
    size_t tailStart = text.size() - tailLength;
    if (!MatchLiteralAt(text.data() + tailStart, pattern.data() + lastStar + 1, tailLength)) {
        return false;
    }
    // Middle pieces within text[firstStar, tailStart).
    size_t position = firstStar;
    size_t pieceStart = firstStar + 1;
    // Trace of "a*b*c" against "axbyc": the head "a" and the tail "c" at tailStart 4 match, the
    // middle "b" is found at position 2, and the pattern matches.
    while (pieceStart <= lastStar) {
        size_t pieceEnd = pattern.find(star, pieceStart);
        // Adjacent stars give empty pieces, which are skipped.
        size_t pieceLength = pieceEnd - pieceStart;
        if (pieceLength > 0) {
            bool found = false;
            // The search ends before tailStart, so a middle piece cannot use text the tail already
            // matched.
            while (position + pieceLength <= tailStart) {
                if (MatchLiteralAt(text.data() + position, pattern.data() + pieceStart,
                                   pieceLength)) {
                    found = true;
                    break;
                }
                ++position;
            }
            if (!found) return false;
            position += pieceLength;
        }
        pieceStart = pieceEnd + 1;
    }
    return true;
}

// A null pointer becomes an empty view.
uni16string_view ViewOf(const uni16char* text) {
    return text ? uni16string_view(text) : uni16string_view();
}

}  // namespace

size_t Uni16CharGetLength(const uni16char* text) noexcept {
    return text ? Core::uni16char_traits::length(text) : 0;
}

int Uni16CharPartialCompare(const uni16char* a, const uni16char* b, size_t count) noexcept {
    // A null pointer compares as an empty string; comparison stops at the first difference, the
    // first zero or after count units.
    static const uni16char kEmpty[1] = {0};
    if (!a) a = kEmpty;
    if (!b) b = kEmpty;
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int Uni16CharCompareWithOptions(uni16string_view a, uni16string_view b, uint32_t options) noexcept {
    const bool fold = (options & kCompareCaseInsensitive) != 0;
    const CaseFolder& folder = GetCaseFolder();
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        char16_t x = fold ? folder.Fold(a[i]) : a[i];
        char16_t y = fold ? folder.Fold(b[i]) : b[i];
        // The sign is positive when a orders first: u"abc" against u"abd" gives 1, and a shorter
        // prefix also gives 1.
        if (x != y) return x < y ? 1 : -1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? 1 : -1;
}

int Uni16CharCompareWithOptions(const uni16char* a, const uni16char* b, uint32_t options) noexcept {
    return Uni16CharCompareWithOptions(ViewOf(a), ViewOf(b), options);
}

// '*' matches any run of units, including none, and '?' any single unit, so "*" matches every
// text, even an empty one.
bool CompareWithWildcards(uni16string_view text, uni16string_view pattern, uint32_t) noexcept {
    return MatchWildcards(text, pattern);
}

bool CompareWithWildcards(const uni16char* text, const uni16char* pattern,
                          uint32_t options) noexcept {
    return MatchWildcards(ViewOf(text), ViewOf(pattern));
}

bool CompareWithWildcards(std::string_view text, std::string_view pattern, uint32_t) noexcept {
    return MatchWildcards(text, pattern);
}

int32_t Uni16CharToSInt32(const uni16char* text) noexcept {
    if (!text) return 0;
    while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    int64_t value = 0;
    // The negative limit is 2147483648, so "-2147483648" gives INT32_MIN and larger magnitudes
    // clamp. Working in int64 keeps value * 10 from overflowing before the clamp.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        if (value < limit) {
            value = value * 10 + (*text - u'0');
            if (value > limit) value = limit;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

int32_t SInt32ToUni16Char(int32_t value, uni16char* buf, size_t size) noexcept {
    if (!buf || size == 0) return -1;
    // 16 characters easily hold "-2147483648", which is 11.
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    size_t length = static_cast<size_t>(result.ptr - digits);
    // The text is cut to fit: with size 4, -12345 yields "-12" and returns 3.
    if (length > size - 1) length = size - 1;
    for (size_t i = 0; i < length; ++i) buf[i] = static_cast<uni16char>(digits[i]);
    buf[length] = 0;
    return static_cast<int32_t>(length);
}

char32_t DecodeUTF8Character(const char* text, size_t length, size_t& consumed) noexcept {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char b0 = s[0];
    consumed = 1;
    if (b0 < 0x80) return b0;
    size_t needed;
    char32_t cp;
    // These second-byte ranges reject overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, become U+FFFD after
        // consuming one byte.
        return kReplacementCharacter;
    }
    for (size_t i = 1; i <= needed; ++i) {
        // consumed counts only the valid bytes so far, so for E2 82 41 decoding resumes at 41.
        if (i >= length) return kReplacementCharacter;
        unsigned char b = s[i];
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return kReplacementCharacter;
        cp = (cp << 6) | (b & 0x3F);
        consumed = i + 1;
    }
    return cp;
}

int64_t Uni16CharToUTF8(const uni16char* src, size_t srcLength, char* buf, size_t size) noexcept {
    if (!buf || size == 0) return -1;
    size_t out = 0;
    size_t i = 0;
    while (i < srcLength) {
        size_t consumed;
        char32_t cp = DecodeUTF16Character(src + i, srcLength - i, consumed);
        // Stops before a character that would not fit beside the terminator, so no half sequence
        // is written.
        if (out + UTF8Length(cp) > size - 1) break;
        out += EncodeUTF8(cp, buf + out);
        i += consumed;
    }
    buf[out] = 0;
    return static_cast<int64_t>(out);
}

int64_t UTF8ToUni16Char(const char* src, size_t srcLength, uni16char* buf, size_t size) noexcept {
    if (!buf || size == 0) return -1;
    size_t out = 0;
    size_t i = 0;
    while (i < srcLength) {
        size_t consumed;
        char32_t cp = DecodeUTF8Character(src + i, srcLength - i, consumed);
        if (cp >= 0x10000) {
            // A supplementary character needs both units of the pair: 0x1F600 becomes D83D DE00.
            if (out + 2 > size - 1) break;
            cp -= 0x10000;
            buf[out++] = static_cast<uni16char>(0xD800 + (cp >> 10));
            buf[out++] = static_cast<uni16char>(0xDC00 + (cp & 0x3FF));
        } else {
            if (out + 1 > size - 1) break;
            buf[out++] = static_cast<uni16char>(cp);
        }
        i += consumed;
    }
    buf[out] = 0;
    return static_cast<int64_t>(out);
}

int64_t Uni16CharToUTF8(const uni16char* src, char* buf, size_t size) noexcept {
    return Uni16CharToUTF8(src, Uni16CharGetLength(src), buf, size);
}

int64_t UTF8ToUni16Char(const char* src, uni16char* buf, size_t size) noexcept {
    return UTF8ToUni16Char(src, CStringLength(src), buf, size);
}

// Platform C strings are treated as UTF-8.
int64_t Uni16CharToPlatformCString(const uni16char* src, char* buf, size_t size) noexcept {
    return Uni16CharToUTF8(src, buf, size);
}

int64_t PlatformCStringToUni16Char(const char* src, uni16char* buf, size_t size) noexcept {
    return UTF8ToUni16Char(src, buf, size);
}

int64_t Uni16CharToISOLatin1CString(const uni16char* src, char* buf, size_t size) noexcept {
    if (!buf || size == 0) return -1;
    size_t length = Uni16CharGetLength(src);
    size_t out = 0;
    size_t i = 0;
    while (i < length && out < size - 1) {
        size_t consumed;
        char32_t cp = DecodeUTF16Character(src + i, length - i, consumed);
        // Characters above U+00FF each become one '?', so a surrogate pair gives a single '?'.
        buf[out++] = cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += consumed;
    }
    buf[out] = 0;
    return static_cast<int64_t>(out);
}

std::string QuoteText(std::string_view utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string ToUTF8(uni16string_view text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    char encoded[4];
    while (i < text.size()) {
        size_t consumed;
        char32_t cp = DecodeUTF16Character(text.data() + i, text.size() - i, consumed);
        // Every character is written, and a lone surrogate becomes EF BF BD.
        result.append(encoded, EncodeUTF8(cp, encoded));
        i += consumed;
    }
    return result;
}

uni16string FromUTF8(std::string_view text) {
    uni16string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t consumed;
        char32_t cp = DecodeUTF8Character(text.data() + i, text.size() - i, consumed);
        // As in UTF8ToUni16Char, code points from U+10000 up are split into a surrogate pair.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
        i += consumed;
    }
    return result;
}

}  // namespace KelSys
