// Comparison and conversion of wide text.
//
// Buffers: every conversion writes a zero-terminated text into the caller's
// buffer and never more than `size` elements including the terminator; a
// character that does not fit whole is left out (no half UTF-8 sequence, no
// half surrogate pair). Invalid UTF-8 (including overlong forms and encoded
// surrogates) and lone surrogates become U+FFFD; the rest of the text is kept.
// The platform code page is UTF-8.
#pragma once

#include <KelSys/Uni16.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KelSys {

// Option of Uni16CharCompareWithOptions: compare after simple case folding.
inline constexpr uint32_t kCompareCaseInsensitive = 1;

// Length of a zero-terminated text (0 for null).
size_t Uni16CharGetLength(const uni16char* text) noexcept;

// Compares at most `count` units, stopping at a terminator, like the uni16
// traits: negative when a sorts first, 0 when the first `count` units are
// equal, positive otherwise (always -1, 0 or 1). Null counts as empty.
int Uni16CharPartialCompare(const uni16char* a, const uni16char* b, size_t count) noexcept;

// Three-way comparison of two zero-terminated texts: 1 when a comes first, 0
// when equal, -1 when b comes first. Code-unit order; with
// kCompareCaseInsensitive each unit is simply case folded first. A strict weak
// order for every option value, so it can feed std::sort. Null counts as empty.
int Uni16CharCompareWithOptions(const uni16char* a, const uni16char* b, uint32_t options) noexcept;
int Uni16CharCompareWithOptions(uni16string_view a, uni16string_view b, uint32_t options) noexcept;

// True when the whole text matches the pattern: "*" matches any run of
// characters (also none), "?" exactly one code unit, everything else itself,
// case-sensitive. Time linear in text length times the longest literal piece;
// never backtracks exponentially. `options` is accepted for callers and has no
// effect.
bool CompareWithWildcards(const uni16char* text, const uni16char* pattern,
                          uint32_t options = 0) noexcept;
bool CompareWithWildcards(uni16string_view text, uni16string_view pattern,
                          uint32_t options = 0) noexcept;
bool CompareWithWildcards(std::string_view text, std::string_view pattern,
                          uint32_t options = 0) noexcept;

// atoi-like: skips leading white space, takes an optional sign and the digits
// up to the first non-digit; 0 when there are none; clamps on overflow.
int32_t Uni16CharToSInt32(const uni16char* text) noexcept;

// Decimal text of `value`; returns the units written without the terminator,
// -1 when buf is null or size is 0.
int32_t SInt32ToUni16Char(int32_t value, uni16char* buf, size_t size) noexcept;

// UTF-16 -> UTF-8. Returns the bytes written without the terminator (so an
// empty text gives 0); -1 when buf is null or size is 0. A buffer of
// 3 * length + 1 bytes always holds the whole text.
int64_t Uni16CharToUTF8(const uni16char* src, char* buf, size_t size) noexcept;
// UTF-8 -> UTF-16. Returns the units written without the terminator; -1 when
// buf is null or size is 0. A buffer of byte length + 1 units always suffices.
int64_t UTF8ToUni16Char(const char* src, uni16char* buf, size_t size) noexcept;
// Same with an explicit source length (the source need not be terminated).
int64_t Uni16CharToUTF8(const uni16char* src, size_t srcLength, char* buf, size_t size) noexcept;
int64_t UTF8ToUni16Char(const char* src, size_t srcLength, uni16char* buf, size_t size) noexcept;

// Platform code page = UTF-8: the same conversions, never locale-dependent.
int64_t Uni16CharToPlatformCString(const uni16char* src, char* buf, size_t size) noexcept;
int64_t PlatformCStringToUni16Char(const char* src, uni16char* buf, size_t size) noexcept;

// UTF-16 -> ISO 8859-1, one byte per character; characters beyond U+00FF
// (and lone surrogates) become "?", a surrogate pair one "?". Returns the
// bytes written without the terminator; -1 when buf is null or size is 0.
int64_t Uni16CharToISOLatin1CString(const uni16char* src, char* buf, size_t size) noexcept;

// Whole-string helpers with the same replacement rules (no buffer limit).
std::string ToUTF8(uni16string_view text);
uni16string FromUTF8(std::string_view text);

// Decodes one UTF-8 character at `text` (which has `length` bytes left,
// length > 0). Returns the code point (U+FFFD for an invalid sequence) and sets
// `consumed` to the bytes used (the maximal invalid subpart for bad input).
char32_t DecodeUTF8Character(const char* text, size_t length, size_t& consumed) noexcept;

// The text in double quotes with \" \\ \n \r \t escaped and \u00XX for the other
// control characters (DEL included): a JSON string, and the form values are shown in.
// Other bytes are copied as they are.
std::string QuoteText(std::string_view utf8);

}  // namespace KelSys
