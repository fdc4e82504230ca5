/*
 * Checks the NetCode Base64 encoder and decoder. Fixed vectors must round trip in both directions
 * with the success flag set. A 1000-byte input must encode to one line with no breaks, and all 256
 * byte values must survive a round trip. For malformed text, the decoder must return the bytes it
 * decoded before the fault and clear the flag, while line breaks are skipped without failing.
 */
#include <transferkit/NetCode.h>

#include <gtest/gtest.h>

#include <string>

using transferkit::NetCode;

namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648 section 10, plus bytes that use the last two alphabet characters and NUL.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("a\0b", 3), "YQBi"},
    {"user:pa:ss", "dXNlcjpwYTpzcw=="},
};

TEST(NetCodeTest, EncodesAndDecodesStandardVectors) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(NetCode::EncodeBase64(v.plain), v.encoded) << v.encoded;
        bool ok = false;
        EXPECT_EQ(NetCode::DecodeBase64(v.encoded, &ok), v.plain) << v.encoded;
        EXPECT_TRUE(ok) << v.encoded;
    }
}

TEST(NetCodeTest, LongInputIsOneUnbrokenLine) {
    const std::string plain(1000, 'x');
    const std::string encoded = NetCode::EncodeBase64(plain);
    // 1000 bytes are 333 full groups of three plus one byte left over. The 334 groups of four
    // characters give 1336, with no line breaks inserted.
    EXPECT_EQ(encoded.size(), 1336u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(NetCode::DecodeBase64(encoded), plain);
}

TEST(NetCodeTest, AllByteValuesRoundTrip) {
    std::string plain;
    for (int i = 0; i < 256; ++i) plain += static_cast<char>(i);
    EXPECT_EQ(NetCode::DecodeBase64(NetCode::EncodeBase64(plain)), plain);
}

TEST(NetCodeTest, MalformedInputIsReportedAndDecodedUpToTheFault) {
    struct Case {
        std::string text;
        std::string decoded;
        bool ok;
    };
    const Case cases[] = {
        {"Zm9v\r\nYmFy", "foobar", true},  // line breaks are skipped
        {"Zm9v!YmFy", "foo", false},       // stops at a foreign character
        {"Zm9vY", "foo", false},           // one stray character
        {"Zm8", "fo", false},              // missing padding
        {"Zg===", "f", false},             // too much padding
        {"Zg==Zg==", "f", false},          // data after padding
        {"%%%%", "", false},
    };
    for (const auto& c : cases) {
        // The flag starts at the opposite of the expected result, so the check below proves
        // DecodeBase64 wrote it rather than leaving it untouched.
        bool ok = !c.ok;
        EXPECT_EQ(NetCode::DecodeBase64(c.text, &ok), c.decoded) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

}  // namespace
