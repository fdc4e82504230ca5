/*
 * Tests PreferencesStream, which writes a tree of PreferencesGroup values to a text stream and
 * reads it back. Save and Restore work on the stream given to the constructor, while Parse and
 * Format work directly on text and a group. The tests cover a full round trip, malformed input,
 * the size and depth limits and the name rules.
 */
#include <KelSys/PreferencesStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using KelSys::PreferencesGroup;
using KelSys::PreferencesStream;

TEST(PreferencesStreamTest, SaveRestoreRoundTripKeepsValuesGroupsAndEscapes) {
    std::stringstream stream;
    PreferencesStream out(stream);
    PreferencesGroup& base = out.GetBaseGroup();
    base.SetValue("plain", "a b = c");
    // Line breaks, a tab, a backslash and a carriage return have to survive the line-based text.
    base.SetValue("escaped", "line1\nline2\t\\end\r");
    base.SetValue("empty", "");
    PreferencesGroup* child = base.AddGroup("Child");
    // Brace values check that they are not taken for group openings or closings.
    child->SetValue("k", "{");
    child->AddGroup("Child")->SetValue("deep", "}");
    // A second group with the same name is kept apart and read back in order.
    base.AddGroup("Child")->SetValue("k", "second");
    ASSERT_TRUE(out.Save());

    // Restore reads from a separate stream holding the saved text.
    std::stringstream copy(stream.str());
    PreferencesStream in(copy);
    ASSERT_TRUE(in.Restore());
    const PreferencesGroup& read = in.GetBaseGroup();
    std::string value;
    ASSERT_TRUE(read.GetValue("plain", value));
    EXPECT_EQ(value, "a b = c");
    ASSERT_TRUE(read.GetValue("escaped", value));
    EXPECT_EQ(value, "line1\nline2\t\\end\r");
    ASSERT_TRUE(read.GetValue("empty", value));
    EXPECT_EQ(value, "");
    const auto children = read.GetGroups("Child");
    ASSERT_EQ(children.size(), 2u);
    ASSERT_TRUE(children[0]->GetValue("k", value));
    EXPECT_EQ(value, "{");
    ASSERT_NE(children[0]->GetGroup("Child"), nullptr);
    ASSERT_TRUE(children[0]->GetGroup("Child")->GetValue("deep", value));
    EXPECT_EQ(value, "}");
    ASSERT_TRUE(children[1]->GetValue("k", value));
    EXPECT_EQ(value, "second");
    // Formatting the restored tree reproduces the saved text byte for byte.
    EXPECT_EQ(PreferencesStream::Format(read), stream.str());
}

TEST(PreferencesStreamTest, MalformedTextsAreRefusedKeepingWhatWasRead) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Only the exact header is accepted, and CRLF line ends are tolerated. Keys may not hold
    // spaces or be empty, only known escapes are allowed, and every group needs a name and a
    // matching close.
    const Case cases[] = {
        {"no header", "a=b\n", false},
        {"wrong header", "KelSift-Preferences 2\na=b\n", false},
        {"header only", "KelSift-Preferences 1\n", true},
        {"crlf lines", "KelSift-Preferences 1\r\na=b\r\nG {\r\n}\r\n", true},
        {"unclosed group", "KelSift-Preferences 1\nG {\na=b\n", false},
        {"stray close", "KelSift-Preferences 1\na=b\n}\n", false},
        {"bad key", "KelSift-Preferences 1\na b=c\n", false},
        {"empty key", "KelSift-Preferences 1\n=c\n", false},
        {"bad escape", "KelSift-Preferences 1\na=\\x41\n", false},
        {"trailing backslash", "KelSift-Preferences 1\na=x\\\n", false},
        {"bare word", "KelSift-Preferences 1\nword\n", false},
        {"nameless group", "KelSift-Preferences 1\n{\n}\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        // A fresh group per case, so one case's values do not affect the next.
        PreferencesGroup base;
        EXPECT_EQ(PreferencesStream::Parse(c.text, base), c.ok) << c.name;
    }
    PreferencesGroup partial;
    // Parsing stops at the bad line: values before it stay in the group, and later ones are never
    // added.
    EXPECT_FALSE(
        PreferencesStream::Parse("KelSift-Preferences 1\nkept=1\nbad line\nlost=2\n", partial));
    EXPECT_TRUE(partial.HasValue("kept"));
    EXPECT_FALSE(partial.HasValue("lost"));
}

TEST(PreferencesStreamTest, LimitsOnDepthItemsAndSize) {
    std::string deep = "KelSift-Preferences 1\n";
    // kMaxDepth + 1 nested groups are refused, while exactly kMaxDepth are accepted.
    for (std::size_t i = 0; i <= PreferencesStream::kMaxDepth; ++i) deep += "G {\n";
    for (std::size_t i = 0; i <= PreferencesStream::kMaxDepth; ++i) deep += "}\n";
    PreferencesGroup base;
    EXPECT_FALSE(PreferencesStream::Parse(deep, base));

    std::string atLimit = "KelSift-Preferences 1\n";
    for (std::size_t i = 0; i < PreferencesStream::kMaxDepth; ++i) atLimit += "G {\n";
    for (std::size_t i = 0; i < PreferencesStream::kMaxDepth; ++i) atLimit += "}\n";
    EXPECT_TRUE(PreferencesStream::Parse(atLimit, base));

    std::string many = "KelSift-Preferences 1\n";
    // Each empty group counts toward kMaxItems.
    for (std::size_t i = 0; i <= PreferencesStream::kMaxItems; ++i) many += "G {\n}\n";
    EXPECT_FALSE(PreferencesStream::Parse(many, base));

    std::string big = "KelSift-Preferences 1\na=";
    // The header plus kMaxTextSize characters exceeds the limit, and Restore then keeps nothing.
    big.append(PreferencesStream::kMaxTextSize, 'x');
    std::stringstream stream(big);
    PreferencesStream reader(stream);
    EXPECT_FALSE(reader.Restore());
    EXPECT_TRUE(reader.GetBaseGroup().IsEmpty());
}

TEST(PreferencesStreamTest, NamesAreChecked) {
    PreferencesGroup group;
    // Empty names and names with '=' or a space are refused, while a name of exactly
    // kMaxNameLength is allowed.
    EXPECT_FALSE(group.SetValue("", "x"));
    EXPECT_FALSE(group.SetValue("a=b", "x"));
    EXPECT_EQ(group.AddGroup("a b"), nullptr);
    EXPECT_FALSE(group.SetValue(std::string(PreferencesGroup::kMaxNameLength + 1, 'a'), "x"));
    EXPECT_TRUE(group.SetValue(std::string(PreferencesGroup::kMaxNameLength, 'a'), "x"));
    EXPECT_TRUE(group.SetValue("k", "1"));
    EXPECT_TRUE(group.SetValue("k", "2"));
    std::string value;
    ASSERT_TRUE(group.GetValue("k", value));
    EXPECT_EQ(value, "2");
    // Setting k twice replaced it, so only the long name and k remain.
    EXPECT_EQ(group.GetValues().size(), 2u);
}

}  // namespace
