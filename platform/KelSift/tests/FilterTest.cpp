/*
 * Tests how filters are saved and restored through formatted preferences text, how unreadable
 * criteria are handled, the criteria limit, and the rule factory's registration rules. SavedText
 * and RestoreText pass each filter through KelSys::PreferencesStream, so the text format is
 * exercised along with the groups. The factory test registers FlagRule in the process-wide
 * factory, and it stays registered for any later test in the same process.
 */
#include <KelSift/DateTimeRule.h>
#include <KelSift/Filter.h>
#include <KelSys/PreferencesStream.h>
#include <KelSift/RuleFactoryManager.h>
#include <KelSift/StringRule.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace KelSift;
using KelSys::MakeFourCharCode;

// A kind the factory does not know until a test adds it.
class FlagRule : public Rule {
public:
    static constexpr std::uint32_t kType = MakeFourCharCode("flgt");
    FlagRule() : Rule(kType) {}
    void Write(KelSys::PreferencesGroup&) const override {}
    // Read accepts any group. A criterion of this kind restores as soon as its type is registered,
    // even with an empty Rule group.
    bool Read(const KelSys::PreferencesGroup&) override { return true; }
    std::unique_ptr<Rule> Copy() const override { return std::make_unique<FlagRule>(); }
};

// Each call saves into a fresh base group, so two filters with equal criteria give equal text,
// which the round-trip check relies on.
std::string SavedText(const Filter& filter) {
    KelSys::PreferencesGroup base;
    filter.Save(base);
    return KelSys::PreferencesStream::Format(base);
}

bool RestoreText(const std::string& text, Filter& filter) {
    std::stringstream stream(text);
    KelSys::PreferencesStream preferences(stream);
    // The stream's own result is not looked at. Only Filter::Restore's answer is returned.
    preferences.Restore();
    return filter.Restore(preferences.GetBaseGroup());
}

TEST(FilterTest, SavedFilterRoundTrips) {
    Filter filter;
    // The text holds a non-ASCII letter, a newline and a percent sign, which must survive the
    // UTF-8 conversion and the text format unchanged.
    filter.AddCriterion(Criterion(1, StringRule(StringRule::kBeginsWith, u"Ann\u00e9e\n%")));
    filter.AddCriterion(
        Criterion(5, DateTimeRule(MakeFourCharCode("wthn"), -42, MakeFourCharCode("days"))));
    // The largest 32-bit attribute, an operator outside the enum and an empty text test the edges
    // of each value.
    filter.AddCriterion(Criterion(4294967295ul, StringRule(-7, u"")));

    Filter restored;
    ASSERT_TRUE(RestoreText(SavedText(filter), restored));
    const auto& criteria = restored.GetCriteria();
    ASSERT_EQ(criteria.size(), 3u);
    EXPECT_EQ(criteria[0].GetAttribute(), 1u);
    ASSERT_EQ(criteria[0].GetRule().GetType(), StringRule::kType);
    const auto& text = static_cast<const StringRule&>(criteria[0].GetRule());
    EXPECT_EQ(text.GetOperator(), StringRule::kBeginsWith);
    EXPECT_EQ(text.GetString(), u"Ann\u00e9e\n%");
    ASSERT_EQ(criteria[1].GetRule().GetType(), DateTimeRule::kType);
    const auto& date = static_cast<const DateTimeRule&>(criteria[1].GetRule());
    EXPECT_EQ(date.GetOperator(), MakeFourCharCode("wthn"));
    EXPECT_EQ(date.GetInterval(), -42);
    EXPECT_EQ(date.GetUnit(), MakeFourCharCode("days"));
    EXPECT_EQ(criteria[2].GetAttribute(), 4294967295ul);
    EXPECT_EQ(static_cast<const StringRule&>(criteria[2].GetRule()).GetOperator(), -7);
    // Saving the restored filter must give the same text as the original, so nothing was lost,
    // changed or reordered.
    EXPECT_EQ(SavedText(restored), SavedText(filter));
}

TEST(FilterTest, UnreadableCriteriaAreLeftOutAndReported) {
    const std::string head = "KelSift-Preferences 1\nFilter {\n";
    const std::string good =
        "Criterion {\nAttribute=3\nRuleType=strr\nRule {\nOperator=3\nString=bob\n}\n}\n";
    struct Case {
        const char* name;
        std::string criterion;
    };
    // The cases fail at different checks: the factory lookup, the missing Rule group, the
    // attribute parse, the 32-bit range, the operator parse, a missing key, the unit length, the
    // empty interval and the UTF-8 round trip.
    const Case cases[] = {
        {"unknown type", "Criterion {\nAttribute=1\nRuleType=zzzz\nRule {\n}\n}\n"},
        {"no rule group", "Criterion {\nAttribute=1\nRuleType=strr\n}\n"},
        {"bad attribute",
         "Criterion {\nAttribute=-1\nRuleType=strr\nRule {\nOperator=0\nString=x\n}\n}\n"},
        {"huge attribute",
         "Criterion {\nAttribute=99999999999\nRuleType=strr\nRule {\nOperator=0\nString=x\n}\n}\n"},
        {"bad operator",
         "Criterion {\nAttribute=1\nRuleType=strr\nRule {\nOperator=1x\nString=x\n}\n}\n"},
        {"missing string", "Criterion {\nAttribute=1\nRuleType=strr\nRule {\nOperator=0\n}\n}\n"},
        {"short unit",
         "Criterion {\nAttribute=5\nRuleType=dtir\nRule "
         "{\nOperator=wthn\nInterval=1\nUnit=day\n}\n}\n"},
        {"bad interval",
         "Criterion {\nAttribute=5\nRuleType=dtir\nRule "
         "{\nOperator=wthn\nInterval=\nUnit=days\n}\n}\n"},
        {"not utf-8",
         "Criterion {\nAttribute=1\nRuleType=strr\nRule {\nOperator=0\nString=\xff\xfe\n}\n}\n"},
    };
    // In each case one bad criterion comes before a good one with attribute 3. One criterion with
    // that attribute, and a false answer, show that the bad one was skipped and reading went on.
    for (const Case& c : cases) {
        Filter filter;
        EXPECT_FALSE(RestoreText(head + c.criterion + good + "}\n", filter)) << c.name;
        ASSERT_EQ(filter.GetCriteria().size(), 1u) << c.name;
        EXPECT_EQ(filter.GetCriteria()[0].GetAttribute(), 3u) << c.name;
    }
    // A filter that already holds a criterion restores from text with no Filter group. Restore
    // clears it, finds nothing and answers false.
    Filter none;
    none.AddCriterion(Criterion(1, StringRule()));
    EXPECT_FALSE(RestoreText("KelSift-Preferences 1\n", none));
    EXPECT_TRUE(none.GetCriteria().empty());
}

TEST(FilterTest, CriteriaBeyondTheLimitAreNotRestored) {
    Filter filter;
    // The <= adds kMaxCriteria + 1 criteria, which is one more than Restore reads.
    for (std::size_t i = 0; i <= Filter::kMaxCriteria; ++i) {
        filter.AddCriterion(Criterion(i, StringRule(0, u"x")));
    }
    Filter restored;
    EXPECT_FALSE(RestoreText(SavedText(filter), restored));
    // The first 256 criteria are kept even though the answer is false.
    EXPECT_EQ(restored.GetCriteria().size(), Filter::kMaxCriteria);
}

TEST(FilterTest, FactoryKnowsBuiltInKindsAndKeepsFirstPrototype) {
    RuleFactoryManager& factory = RuleFactoryManager::Instance();
    EXPECT_TRUE(factory.IsKnownType(StringRule::kType));
    EXPECT_TRUE(factory.IsKnownType(DateTimeRule::kType));
    // An unregistered code gives null rather than throwing.
    EXPECT_EQ(factory.Create(MakeFourCharCode("none")), nullptr);
    EXPECT_FALSE(factory.AddPrototype(nullptr));

    const std::string saved =
        "KelSift-Preferences 1\nFilter {\nCriterion {\nAttribute=7\nRuleType=flgt\nRule "
        "{\n}\n}\n}\n";
    Filter before;
    // Before FlagRule is registered, its criterion is left out and the filter stays empty.
    EXPECT_FALSE(RestoreText(saved, before));
    EXPECT_TRUE(before.GetCriteria().empty());

    // The count is taken relative to the current size because the factory is shared with every
    // other test in the process.
    const std::size_t count = factory.GetNumberOfPrototypes();
    const bool added = factory.AddPrototype(std::make_unique<FlagRule>());
    EXPECT_TRUE(added);
    // A second prototype of the same code is refused, so the count grows by exactly one.
    EXPECT_FALSE(factory.AddPrototype(std::make_unique<FlagRule>()));
    EXPECT_EQ(factory.GetNumberOfPrototypes(), count + 1);

    Filter after;
    EXPECT_TRUE(RestoreText(saved, after));
    ASSERT_EQ(after.GetCriteria().size(), 1u);
    EXPECT_EQ(after.GetCriteria()[0].GetRule().GetType(), FlagRule::kType);
}

TEST(FilterTest, CriterionRefusesNullRule) {
    // The constructor that takes a unique_ptr throws, so no criterion with a null rule can exist.
    EXPECT_THROW(Criterion(1, std::unique_ptr<Rule>()), std::invalid_argument);
}

}  // namespace
