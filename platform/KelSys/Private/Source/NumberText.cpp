/*
 * Formats and reads numbers without depending on the process locale. Formatting uses
 * std::to_chars. The Read functions are lenient: they skip leading white space, stop at the first
 * character that is not part of the number, and give 0 or a clamped value on bad input. The Parse
 * functions require the whole text to be the number and return an empty optional otherwise.
 * Floating-point reading goes through strtod_l with a cached "C" locale, so the decimal point is
 * '.' whatever locale the process uses.
 */
#include <KelSys/NumberText.h>
#include <KelSys/TextFunctions.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <locale.h>
#include <string>

namespace KelSys {
namespace NumberText {

namespace {

// Number texts up to this length are read without allocating.
constexpr size_t kMaxNumberTextLength = 512;

locale_t GetCLocale() {
    // Created on first use and kept for the process; a null result makes the double readers give 0
    // or nothing.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

bool IsSpace(char c) {
    // Matches space, tab, newline, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <typename T>
T ReadInteger(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    using U = std::make_unsigned_t<T>;
    // The negative limit is the magnitude of min, one above max: for int32 it is 2147483648.
    const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1)
                             : static_cast<U>(std::numeric_limits<T>::max());
    U value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        U digit = static_cast<U>(text[i] - '0');
        // Past the limit the value stays saturated, so "99999999999" as int32 gives 2147483647 and
        // "-99999999999" gives INT32_MIN.
        if (value > (limit - digit) / 10) {
            value = limit;
        } else {
            value = value * 10 + digit;
        }
    }
    if (negative) {
        // The magnitude of min has no positive T, so min is returned directly instead of negating.
        return value == limit ? std::numeric_limits<T>::min()
                              : static_cast<T>(-static_cast<T>(value));
    }
    return static_cast<T>(value);
}

template <typename T>
std::string FormatInteger(T value) {
    // 24 characters hold the 20 digits of UINT64_MAX or the sign and 19 digits of INT64_MIN.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// The whole text is the number: an optional '+' (from_chars takes none, and no sign after
// it), then what from_chars reads, up to the end.
template <typename T>
std::optional<T> ParseInteger(std::string_view text) noexcept {
    T value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        // "+-5" is refused, since from_chars would otherwise accept the minus after the plus.
        if (begin != end && *begin == '-') return std::nullopt;
    }
    auto result = std::from_chars(begin, end, value);
    // Out-of-range values, trailing text such as "12x" and a lone "+" all give no value.
    if (result.ec != std::errc() || result.ptr != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

std::string FormatDouble(double value) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string FormatDouble(double value, int significantDigits) {
    // Precision is clamped to 1..17; 17 significant digits are enough to round-trip any double.
    if (significantDigits < 1) significantDigits = 1;
    if (significantDigits > 17) significantDigits = 17;
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general,
                                significantDigits);
    return std::string(buffer, result.ptr);
}

std::string FormatInt(int64_t value) {
    return FormatInteger(value);
}

std::string FormatUInt(uint64_t value) {
    return FormatInteger(value);
}

double ReadDouble(std::string_view text) noexcept {
    locale_t locale = GetCLocale();
    if (!locale) return 0.0;
    char buffer[kMaxNumberTextLength + 1];
    // Short texts are copied into a stack buffer only to get the terminating zero strtod_l needs.
    // Longer ones go through a std::string, and a failed allocation gives 0.
    if (text.size() <= kMaxNumberTextLength) {
        text.copy(buffer, text.size());
        buffer[text.size()] = 0;
        return strtod_l(buffer, nullptr, locale);
    }
    try {
        std::string copy(text);
        return strtod_l(copy.c_str(), nullptr, locale);
    } catch (...) {
        return 0.0;
    }
}

// Narrows by truncating each unit, which is exact for ASCII. For example, u"12€" reads as 12.
double ReadDouble(uni16string_view text) noexcept {
    // Only ASCII can belong to a number; stop at the first other unit.
    size_t length = 0;
    while (length < text.size() && text[length] < 0x80 && text[length] != 0) ++length;
    try {
        std::string narrow(length, '\0');
        for (size_t i = 0; i < length; ++i) narrow[i] = static_cast<char>(text[i]);
        return ReadDouble(std::string_view(narrow));
    } catch (...) {
        return 0.0;
    }
}

int32_t ReadInt32(std::string_view text) noexcept {
    return ReadInteger<int32_t>(text);
}
int64_t ReadInt64(std::string_view text) noexcept {
    return ReadInteger<int64_t>(text);
}

std::optional<double> ParseDouble(std::string_view text) noexcept {
    // Leading white space is refused here because strtod_l would skip it. Trailing text, even a
    // space as in "1.5 ", fails the end check below.
    if (text.empty() || IsSpace(text[0])) return std::nullopt;
    locale_t locale = GetCLocale();
    if (!locale) return std::nullopt;
    try {
        std::string copy(text);
        char* end = nullptr;
        double value = strtod_l(copy.c_str(), &end, locale);
        if (end != copy.c_str() + copy.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int64_t> ParseInt64(std::string_view text) noexcept {
    return ParseInteger<int64_t>(text);
}

std::optional<uint64_t> ParseUInt64(std::string_view text) noexcept {
    return ParseInteger<uint64_t>(text);
}

}  // namespace NumberText
}  // namespace KelSys
