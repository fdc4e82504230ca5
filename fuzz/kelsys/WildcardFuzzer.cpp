// The linear wildcard matcher against a plain dynamic-programming matcher.
#include <KelSys/TextFunctions.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Longest text and pattern checked against the quadratic reference.
constexpr size_t kMaxReferenceLength = 256;

// match[p][t] is true when the first p pattern characters match the first t text characters: '*'
// matches any run, '?' one character, anything else itself.
bool ReferenceMatch(std::string_view text, std::string_view pattern) {
    std::vector<std::vector<bool>> match(pattern.size() + 1,
                                         std::vector<bool>(text.size() + 1, false));
    match[0][0] = true;
    for (size_t p = 1; p <= pattern.size(); ++p) {
        char c = pattern[p - 1];
        // A star may match nothing, so a prefix made only of stars matches empty text; for "**"
        // match[2][0] is true.
        if (c == '*') match[p][0] = match[p - 1][0];
        for (size_t t = 1; t <= text.size(); ++t) {
            if (c == '*') {
                // Either the star matches nothing (row above) or it takes text[t-1] and stays
                // (column left); for "a*" against "ab", match[2][2] comes from match[2][1].
                match[p][t] = match[p - 1][t] || match[p][t - 1];
            } else if (c == '?' || c == text[t - 1]) {
                match[p][t] = match[p - 1][t - 1];
            }
        }
    }
    return match[pattern.size()][text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte is the pattern length, capped at what remains: 3 followed by "a*cabc" gives
    // pattern "a*c" and text "abc".
    size_t patternLength = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (patternLength > rest.size()) patternLength = rest.size();
    std::string_view pattern = rest.substr(0, patternLength);
    std::string_view text = rest.substr(patternLength);

    bool fast = KelSys::CompareWithWildcards(text, pattern);
    // Each byte becomes one unit, converted the same way for text and pattern, so both overloads
    // must agree.
    KelSys::uni16string text16(text.begin(), text.end());
    KelSys::uni16string pattern16(pattern.begin(), pattern.end());
    if (KelSys::CompareWithWildcards(text16, pattern16) != fast) std::abort();
    // The reference is quadratic, so its table is built only up to 257 by 257 entries.
    if (text.size() <= kMaxReferenceLength && pattern.size() <= kMaxReferenceLength &&
        ReferenceMatch(text, pattern) != fast) {
        std::abort();
    }
    return 0;
}
