/*
 * Table-driven checks of the KelSys text functions: UTF-8 and UTF-16 conversion in both
 * directions, with U+FFFD for malformed input; output cut at whole characters for a given buffer
 * size; round trips through the platform C-string functions; ordered, prefix and wildcard
 * comparison; int32 parsing and formatting; and QuoteText escaping. Each table row runs under
 * SCOPED_TRACE or a streamed message, so a failure names its row. Each buffer-based call is
 * checked twice: for the count it returns (-1 for a zero size or a null buffer) and for the
 * terminated text it leaves in the buffer.
 */
#include <KelSys/TextFunctions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace KelSys;

namespace {

// One pair of equivalent texts. The name labels failures, utf8 holds raw bytes and utf16 the
// expected code units.
struct UTF8Case {
    const char* name;
    std::string utf8;
    uni16string utf16;
};

// Builds a byte string from ints. This lets a byte such as 0x80 sit right before a letter, where a
// "\x80b" escape would swallow the following hex digit. Each int is narrowed to char.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

}  // namespace

// A malformed sequence gives one U+FFFD per byte when its lead byte, or the byte after it, already
// rules it out (overlong forms, encoded surrogates, values above U+10FFFF, lead byte F5). A
// truncated sequence whose bytes so far were valid gives a single U+FFFD: E2 82 gives one U+FFFD,
// and E2 82 'z' gives U+FFFD then 'z'.
TEST(TextFunctions, UTF8ToUTF16Table) {
    const std::vector<UTF8Case> cases = {
        {"ascii", "abc", u"abc"},
        {"empty", "", u""},
        {"two-byte", "\xC3\xA4", u"\u00E4"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"non-BMP", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone continuation", Bytes({'a', 0x80, 'b'}), u"a\uFFFDb"},
        {"overlong slash", Bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
        {"overlong three-byte", Bytes({0xE0, 0x80, 0xAF}), u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", Bytes({0xF0, 0x80, 0x80, 0xAF}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead F5", Bytes({0xF5, 'x'}), u"\uFFFDx"},
        {"truncated three-byte", Bytes({0xE2, 0x82}), u"\uFFFD"},
        {"truncated then ascii", Bytes({0xE2, 0x82, 'z'}), u"\uFFFDz"},
        {"truncated four-byte", Bytes({0xF0, 0x9F, 0x98}), u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each UTF-8 byte yields at most one UTF-16 unit (four bytes yield a surrogate pair), so
        // the byte count plus one for the terminator always suffices. The '#' fill shows a missing
        // terminator as extra text.
        std::vector<uni16char> buffer(c.utf8.size() + 1, u'#');
        // The return value counts the units written without the terminator, which is why it is
        // compared with utf16.size().
        int64_t n = UTF8ToUni16Char(c.utf8.c_str(), buffer.data(), buffer.size());
        // ASSERT ends the whole test at the first wrong count, so no later check reads the buffer
        // on a bad count.
        ASSERT_EQ(n, static_cast<int64_t>(c.utf16.size()));
        EXPECT_EQ(uni16string(buffer.data()), c.utf16);
        EXPECT_EQ(FromUTF8(c.utf8), c.utf16);
    }
}

// Each unpaired surrogate becomes U+FFFD, written as three UTF-8 bytes. This covers a high
// surrogate in the middle or at the end, a lone low surrogate, and a low surrogate placed before a
// high one.
TEST(TextFunctions, UTF16ToUTF8Table) {
    const std::vector<UTF8Case> cases = {
        {"ascii", "abc", u"abc"},
        {"bmp", "\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
        {"pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone high",
         "a\xEF\xBF\xBD"
         "b",
         uni16string{u'a', 0xD83D, u'b'}},
        {"lone low", "\xEF\xBF\xBD", uni16string{0xDE00}},
        {"high at end", "x\xEF\xBF\xBD", uni16string{u'x', 0xD83D}},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", uni16string{0xDE00, 0xD83D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes per UTF-16 unit cover the worst case: a BMP character needs at most three,
        // and a surrogate pair needs four bytes for two units. The extra byte is for the
        // terminator.
        std::vector<char> buffer(3 * c.utf16.size() + 1, '#');
        int64_t n = Uni16CharToUTF8(c.utf16.c_str(), buffer.data(), buffer.size());
        ASSERT_EQ(n, static_cast<int64_t>(c.utf8.size()));
        EXPECT_EQ(std::string(buffer.data()), c.utf8);
        EXPECT_EQ(ToUTF8(c.utf16), c.utf8);
    }
}

// The size includes the terminator. Size 3 fits "ab" plus the terminator; size 1 fits only the
// terminator. 'a' plus the three-byte euro needs 1+3+1 = 5. The four-byte emoji needs 5, so size 4
// yields "".
TEST(TextFunctions, OutputIsCutAtWholeCharacters) {
    struct Case {
        const char* name;
        uni16string text;
        size_t size;
        std::string expected;
    } cases[] = {
        {"room for two", u"abc", 3, "ab"},       {"room for nothing", u"abc", 1, ""},
        {"no half euro", u"a\u20AC", 3, "a"},    {"euro fits", u"a\u20AC", 5, "a\xE2\x82\xAC"},
        {"no half emoji", u"\U0001F600", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four spare '#' bytes lie beyond the allowed size, so a write at index c.size stays
        // inside the vector and is caught by the next check.
        std::vector<char> buffer(c.size + 4, '#');
        int64_t n = Uni16CharToUTF8(c.text.c_str(), buffer.data(), c.size);
        EXPECT_EQ(n, static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
    // A surrogate pair is never split in UTF-16 output either.
    uni16char small[3] = {u'#', u'#', u'#'};
    // Size 2 holds one unit plus the terminator. The emoji needs two units, so only "a" is written
    // and the pair is not split.
    EXPECT_EQ(UTF8ToUni16Char("a\xF0\x9F\x98\x80", small, 2), 1);
    EXPECT_EQ(uni16string(small), u"a");
    // When nothing but the terminator fits, the result is 0 (empty output), not an error.
    EXPECT_EQ(UTF8ToUni16Char("\xF0\x9F\x98\x80", small, 2), 0);
    // A size of 0 leaves no room even for the terminator and returns -1. A null buffer on the next
    // line does the same.
    EXPECT_EQ(UTF8ToUni16Char("abc", small, 0), -1);
    EXPECT_EQ(Uni16CharToUTF8(u"abc", nullptr, 10), -1);
}

// Uses the lowest and highest supplementary code points plus an emoji. Each takes four UTF-8
// bytes, so the two ASCII letters bring the total to 2 + 12 = 14 bytes.
TEST(TextFunctions, NonBMPRoundTrips) {
    uni16string text = u"x\U0001F600\U00010000\U0010FFFFy";
    std::string utf8 = ToUTF8(text);
    EXPECT_EQ(utf8.size(), 2u + 3 * 4u);
    EXPECT_EQ(FromUTF8(utf8), text);
    // Sized like the UTF-16-to-UTF-8 buffers: three bytes per unit plus the terminator.
    std::vector<char> narrow(3 * text.size() + 1);
    ASSERT_GT(Uni16CharToPlatformCString(text.c_str(), narrow.data(), narrow.size()), 0);
    std::vector<uni16char> wide(utf8.size() + 1);
    ASSERT_EQ(PlatformCStringToUni16Char(narrow.data(), wide.data(), wide.size()),
              static_cast<int64_t>(text.size()));
    EXPECT_EQ(uni16string(wide.data()), text);
}

// The string helpers work from the string's length, not from a terminator, so the NUL at index 1
// and the 'b' after it come through in both directions.
TEST(TextFunctions, EmbeddedNulSurvivesStringHelpers) {
    uni16string text(u"a\0b", 3);
    EXPECT_EQ(ToUTF8(text), std::string("a\0b", 3));
    EXPECT_EQ(FromUTF8(std::string("a\0b", 3)), text);
}

// The result is 1 when the first argument sorts first and -1 when the second does, which is the
// opposite sign from strcmp. A prefix sorts first, and null behaves as the empty string.
// Case-insensitive mode folds Latin-1 and Greek letters too, and compares folded letters, so 'B'
// comes after 'a'.
TEST(TextFunctions, CompareWithOptions) {
    EXPECT_EQ(Uni16CharCompareWithOptions(u"abc", u"abc", 0), 0);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"abc", u"abd", 0), 1);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"abd", u"abc", 0), -1);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"ab", u"abc", 0), 1);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"ABC", u"abc", 0), 1);  // 'A' < 'a'
    EXPECT_EQ(Uni16CharCompareWithOptions(u"ABC", u"abc", kCompareCaseInsensitive), 0);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"\u00C4rger", u"\u00E4rger", kCompareCaseInsensitive),
              0);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"\u0391", u"\u03B1", kCompareCaseInsensitive), 0);
    EXPECT_EQ(Uni16CharCompareWithOptions(u"B", u"a", kCompareCaseInsensitive), -1);
    EXPECT_EQ(Uni16CharCompareWithOptions(nullptr, u"", 0), 0);
    EXPECT_EQ(Uni16CharCompareWithOptions(nullptr, u"a", 0), 1);
}

// For both options, checks every pair and triple of a mixed list for the rules std::sort needs:
// irreflexivity, asymmetry, transitivity, and transitivity of equivalence. The list has 12
// entries, giving 1728 triples per option, and includes case variants, accented letters, the empty
// string, prefixes and a lone surrogate.
TEST(TextFunctions, CompareWithOptionsIsAStrictWeakOrder) {
    std::vector<uni16string> names = {
        u"queue B", u"Queue a", u"queue A", u"QUEUE b", u"\u00E9t\u00E9",    u"\u00C9T\u00C9",
        u"",        u"q",       u"queue",   u"Queue",   uni16string{0xD800}, u"z"};
    for (uint32_t option : {0u, kCompareCaseInsensitive}) {
        auto less = [option](const uni16string& a, const uni16string& b) {
            // Only a result of 1 counts as "a before b". Both 0 and -1 mean not less.
            return Uni16CharCompareWithOptions(a.c_str(), b.c_str(), option) == 1;
        };
        for (const auto& a : names) {
            EXPECT_FALSE(less(a, a));
            for (const auto& b : names) {
                EXPECT_FALSE(less(a, b) && less(b, a));
                for (const auto& c : names) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c));
                    }
                    bool equivAB = !less(a, b) && !less(b, a);
                    bool equivBC = !less(b, c) && !less(c, b);
                    if (equivAB && equivBC) {
                        EXPECT_TRUE(!less(a, c) && !less(c, a));
                    }
                }
            }
        }
        std::vector<uni16string> sorted = names;
        // Sorting with a comparator that broke the rules above would be undefined behaviour, so
        // is_sorted serves as a final consistency check.
        std::sort(sorted.begin(), sorted.end(), less);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
    }
}

// Compares at most n units with a strcmp-style sign; n = 0 always gives 0. A shorter string ends
// the comparison at its terminator, so "ab" against "abc" with n = 3 is negative, because the
// terminator sorts below 'c'.
TEST(TextFunctions, PartialCompare) {
    EXPECT_EQ(Uni16CharPartialCompare(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(Uni16CharPartialCompare(u"abcX", u"abcY", 4), 0);
    EXPECT_GT(Uni16CharPartialCompare(u"b", u"a", 1), 0);
    EXPECT_EQ(Uni16CharPartialCompare(u"ab", u"ab", 10), 0);  // stops at the terminator
    EXPECT_LT(Uni16CharPartialCompare(u"ab", u"abc", 3), 0);
    EXPECT_EQ(Uni16CharPartialCompare(u"x", u"y", 0), 0);
    EXPECT_EQ(Uni16CharGetLength(u"hello"), 5u);
    EXPECT_EQ(Uni16CharGetLength(nullptr), 0u);
}

// '*' matches any run of units, including an empty one, and '?' matches exactly one unit. Matching
// is case-sensitive and must cover the whole text, so "a" fails "a*a", since each literal 'a'
// needs its own character. "m*iss*ss*ss*ppi" fails because it needs three "ss" after the 'm' and
// mississippi has only two.
TEST(TextFunctions, WildcardTable) {
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        bool match;
    } cases[] = {
        {u"", u"", true},
        {u"", u"*", true},
        {u"a", u"", false},
        {u"abc", u"abc", true},
        {u"abc", u"abd", false},
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"abc", u"*", true},
        {u"abc", u"a*", true},
        {u"abc", u"*c", true},
        {u"abc", u"*b*", true},
        {u"abc", u"*d*", false},
        {u"abc", u"ABC", false},
        {u"aXbXc", u"a*b*c", true},
        {u"abcabc", u"*abc", true},
        {u"ab", u"a*b*", true},
        {u"ab", u"a**b", true},
        {u"a", u"a*a", false},
        {u"aaa", u"a*a", true},
        {u"mississippi", u"m*iss*ppi", true},
        {u"mississippi", u"m*iss*ss*ppi", true},
        {u"mississippi", u"m*iss*ss*ss*ppi", false},
        {u"abc", u"???", true},
        {u"abc", u"????", false},
        {u"xay", u"*a?", true},
        {u"queue@host", u"*@host", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KelSys::ToUTF8(c.text) + " ~ " + KelSys::ToUTF8(c.pattern));
        // The third argument is passed as 1 here. Every row must give the same answer through the
        // string_view overload on the UTF-8 forms.
        EXPECT_EQ(CompareWithWildcards(c.text, c.pattern, 1), c.match);
        EXPECT_EQ(CompareWithWildcards(std::string_view(ToUTF8(c.text)),
                                       std::string_view(ToUTF8(c.pattern))),
                  c.match);
    }
}

TEST(TextFunctions, WildcardsRunInLinearTime) {
    uni16string pattern;
    // Builds thirty "*a" segments followed by "*b". The text below has no 'b' until its last unit
    // is changed.
    for (int i = 0; i < 30; ++i) pattern += u"*a";
    pattern += u"*b";
    uni16string text(10000, u'a');
    // A backtracking matcher would run for ages here and hit the test's time
    // limit; a linear one answers at once.
    EXPECT_FALSE(CompareWithWildcards(text, pattern));
    // With only the last unit changed to 'b', the same pattern matches. This shows the false
    // result above comes from the text, not from a matcher that rejects everything.
    text.back() = u'b';
    EXPECT_TRUE(CompareWithWildcards(text, pattern));
}

// Parsing skips leading spaces, tabs and newlines and accepts a sign only directly before the
// digits, so "- 5" gives 0. It stops at the first non-digit and returns 0 when no digit is read.
// Overflow clamps to INT32_MAX or INT32_MIN instead of wrapping.
TEST(TextFunctions, SInt32Conversions) {
    struct Case {
        const char16_t* text;
        int32_t value;
    } cases[] = {
        {u"42", 42},
        {u"  -17xyz", -17},
        {u"+5", 5},
        {u"", 0},
        {u"abc", 0},
        {u"\t\n 9", 9},
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},
        {u"99999999999999999999", INT32_MAX},
        {u"-2147483648", INT32_MIN},
        {u"-99999999999", INT32_MIN},
        {u"- 5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uni16CharToSInt32(c.text), c.value) << ToUTF8(c.text);
    }
    EXPECT_EQ(Uni16CharToSInt32(nullptr), 0);

    uni16char buffer[16];
    // INT32_MIN is written as -2147483647 - 1, so the expression is built from values that fit in
    // int. The result is 11 characters: the sign and ten digits.
    EXPECT_EQ(SInt32ToUni16Char(-2147483647 - 1, buffer, 16), 11);
    EXPECT_EQ(uni16string(buffer), u"-2147483648");
    // Size 4 leaves room for three digits and the terminator. 12345 is cut to "123" with a count
    // of 3 instead of failing; size 0 on the last line gives -1.
    EXPECT_EQ(SInt32ToUni16Char(12345, buffer, 4), 3);
    EXPECT_EQ(uni16string(buffer), u"123");
    EXPECT_EQ(SInt32ToUni16Char(0, buffer, 16), 1);
    EXPECT_EQ(uni16string(buffer), u"0");
    EXPECT_EQ(SInt32ToUni16Char(1, buffer, 0), -1);
}

TEST(QuoteText, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // UTF-8 stays as it is
        {"\xff", "\"\xff\""},
    };
    for (const Case& c : cases) EXPECT_EQ(KelSys::QuoteText(c.text), c.quoted) << c.quoted;
}
