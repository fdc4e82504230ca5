/*
 * Checks getenv_utf8 on one variable that each test sets and TearDown removes: an unset variable,
 * a null name and an empty name give nothing, an empty value gives empty text, valid UTF-8 comes
 * back unchanged, and each invalid byte becomes U+FFFD.
 */
#include <Fsmend/Fsmend.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char* const kName = "FSMEND_TEST_VARIABLE";

class FsmendTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv(kName); }
};

TEST_F(FsmendTest, UnsetIsNothingAndEmptyIsEmpty) {
    ::unsetenv(kName);
    EXPECT_FALSE(getenv_utf8(kName).has_value());
    ::setenv(kName, "", 1);
    ASSERT_TRUE(getenv_utf8(kName).has_value());
    EXPECT_EQ(*getenv_utf8(kName), "");
}

TEST_F(FsmendTest, ValidTextComesBackUnchanged) {
    ::setenv(kName, "h\xC3\xB6st.example", 1);
    EXPECT_EQ(getenv_utf8(kName).value_or("?"), "h\xC3\xB6st.example");
}

// "\xFF" is never valid UTF-8, and a trailing "\xC3" lacks its continuation byte; each becomes EF
// BF BD, the UTF-8 encoding of U+FFFD.
TEST_F(FsmendTest, InvalidBytesBecomeReplacementCharacters) {
    ::setenv(kName,
             "a\xFF"
             "b\xC3",
             1);
    EXPECT_EQ(getenv_utf8(kName).value_or("?"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST_F(FsmendTest, NoNameIsNothing) {
    EXPECT_FALSE(getenv_utf8(nullptr).has_value());
    EXPECT_FALSE(getenv_utf8("").has_value());
}

}  // namespace
