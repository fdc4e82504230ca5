/*
 * Checks the Base64 codec and the UTF-16 conversions against fixed texts. Small helpers turn
 * strings into byte vectors and back and run one codec per call, so each test compares plain
 * strings. The codec's encode and decode return true on failure, which is why encode's result must
 * be false.
 */
#include <KelSOAP/Base64Codec.h>
#include <KelSOAP/UTF16Conversion.h>

#include <gtest/gtest.h>

#include <string>

using KelSOAP::Base64Codec;

namespace {

std::vector<unsigned char> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}
std::string text(const std::vector<unsigned char>& data) {
    return {data.begin(), data.end()};
}

std::string encode(const std::string& input) {
    const auto in = bytes(input);
    std::vector<unsigned char> out;
    EXPECT_FALSE(Base64Codec(in, out).encode());
    return text(out);
}

struct Decoded {
    bool failed;
    std::string data;
};

// Keeps whatever the codec wrote even when it failed, so a case can check the bytes decoded before
// the bad input.
Decoded decode(const std::string& input) {
    const auto in = bytes(input);
    std::vector<unsigned char> out;
    const bool failed = Base64Codec(in, out).decode();
    return {failed, text(out)};
}

}  // namespace

TEST(Base64Codec, EncodesGroupsWithPaddingAndLineEnd) {
    // Empty input still gets the closing CRLF; each group of three bytes becomes four characters,
    // with '=' padding a short last group.
    EXPECT_EQ(encode(""), "\r\n");
    EXPECT_EQ(encode("M"), "TQ==\r\n");
    EXPECT_EQ(encode("Ma"), "TWE=\r\n");
    EXPECT_EQ(encode("Man"), "TWFu\r\n");
    // Covers the two alphabet characters that are not letters or digits.
    EXPECT_EQ(encode(std::string("\xFB\xFF\xBF", 3)), "+/+/\r\n");
    // Long input: no line breaks inside, across the 256-byte chunk boundary.
    std::string long_input(1000, '\0');
    for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<char>(i * 7);
    const std::string encoded = encode(long_input);
    // 1000 bytes make 334 groups (the last one padded), and 334 × 4 = 1336 characters, plus the
    // CRLF; the only '\n' is the final one.
    EXPECT_EQ(encoded.size(), 1336u + 2u);
    EXPECT_EQ(encoded.find('\n'), encoded.size() - 1);
    EXPECT_EQ(decode(encoded).data, long_input);
}

TEST(Base64Codec, DecodesByTheRules) {
    struct Case {
        const char* input;
        bool failed;
        std::string data;
    };
    const Case cases[] = {
        {"TWFu", false, "Man"},
        {"TWE=", false, "Ma"},
        {"TQ==", false, "M"},
        {" T W\tF\r\nu \x01", false, "Man"},    // bytes up to 0x20 are skipped
        {"TQ==TWFu", false, "M"},               // ends after the first group with "="
        {"====", false, std::string(1, '\0')},  // one zero byte
        {"", false, ""},
        {"TWFu*TWFu", true, "Man"},  // a byte outside the alphabet
        {"TWFu\xC3\xA9", true, "Man"},
        {"TWFuTW", true, "Man"},  // cut inside a group
    };
    // Failing cases keep the groups read before the error: "TWFu*TWFu" yields "Man" together with
    // a failure.
    for (const Case& c : cases) {
        const Decoded d = decode(c.input);
        EXPECT_EQ(d.failed, c.failed) << c.input;
        EXPECT_EQ(d.data, c.data) << c.input;
    }
}

TEST(Base64Codec, ChunkedInputAndOutputHelpers) {
    const auto in = bytes(std::string(300, 'x'));
    std::vector<unsigned char> out;
    Base64Codec codec(in, out);
    EXPECT_EQ(codec.getInputSize(), 300u);
    // getByte yields each of the 300 bytes and then -1, which ends the loop; it stays -1 after the
    // end, and fillBuffer then reports 0 bytes.
    int read = 0;
    while (codec.getByte() == 'x') ++read;
    EXPECT_EQ(read, 300);
    EXPECT_EQ(codec.getByte(), -1);
    EXPECT_EQ(codec.fillBuffer(), 0);
    const unsigned char data[] = {'a', 'b'};
    // putBytes appends to the output vector and returns the count written, 0 for an empty write.
    EXPECT_EQ(codec.putBytes(data, 2), 2);
    EXPECT_EQ(codec.putBytes(data, 0), 0);
    EXPECT_EQ(text(out), "ab");
}

TEST(UTF16Conversion, ConvertsBothWays) {
    // Holds one unit of each UTF-8 length (1, 2 and 3 bytes) and a surrogate pair for U+1F600,
    // which becomes 4 bytes.
    const KelSys::uni16string wide = u"A\u00E9\u20AC\U0001F600";
    const std::string utf8 = KelSOAP::Uni16ToUTF8String(wide);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(KelSOAP::UTF8ToUni16String(utf8), wide);
    // Three bytes per unit are enough for text made only of U+0800 and above.
    const KelSys::uni16string threes(50, u'\u20AC');
    EXPECT_EQ(KelSOAP::Uni16ToUTF8String(threes).size(), 150u);
    EXPECT_TRUE(KelSOAP::UTF8ToUni16String("").empty());
    EXPECT_TRUE(KelSOAP::Uni16ToUTF8String(u"").empty());
    char* buffer = nullptr;
    // The buffer comes back NUL-terminated, as EXPECT_STREQ needs, and is freed with delete[] as
    // the header requires.
    EXPECT_EQ(KelSOAP::Uni16ToUTF8Buffer(u"ab", buffer), 2);
    EXPECT_STREQ(buffer, "ab");
    delete[] buffer;
}
