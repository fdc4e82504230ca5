/*
 * Checks the NumberText helpers: double formatting, the lenient Read and strict Parse functions,
 * integer clamping, and that none of them follow the process locale. Produce gathers a fixed set
 * of outputs so the locale test can compare them under the C locale and a German one. ScopedLocale
 * puts the previous locale back afterwards.
 */
#include <KelSys/NumberText.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace KelSys;

namespace {

// Everything the number helpers produce for a fixed set of inputs.
std::vector<std::string> Produce() {
    std::vector<std::string> out;
    for (double v :
         {0.5, -1234.5678, 1e300, 3.0, 0.1, -0.0, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        out.push_back(NumberText::FormatDouble(v));
        out.push_back(NumberText::FormatDouble(v, 6));
    }
    for (const char* text : {"3.25", "  -1.5e3xyz", "1,5", "inf", "nan", "", "0x10"}) {
        // ReadDouble always yields a number for any text, while ParseDouble returns nothing unless
        // the whole text is a number, and both results are recorded.
        out.push_back(NumberText::FormatDouble(NumberText::ReadDouble(text)));
        auto strict = NumberText::ParseDouble(text);
        out.push_back(strict ? NumberText::FormatDouble(*strict) : "none");
    }
    out.push_back(NumberText::FormatDouble(NumberText::ReadDouble(std::u16string_view(u"2.5"))));
    out.push_back(NumberText::FormatInt(-9223372036854775807LL - 1));
    return out;
}

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        // The name is copied into a string because the pointer setlocale returns may be
        // overwritten by the next call.
        previous_ = std::setlocale(LC_ALL, nullptr);
        // ok_ records whether the locale exists on this machine.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_ = false;
};

}  // namespace

TEST(NumberText, FormsAndReads) {
    EXPECT_EQ(NumberText::FormatDouble(0.5), "0.5");
    EXPECT_EQ(NumberText::FormatDouble(0.1), "0.1");
    EXPECT_EQ(NumberText::FormatDouble(-1234.5678), "-1234.5678");
    EXPECT_EQ(NumberText::FormatDouble(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(NumberText::FormatDouble(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(NumberText::FormatDouble(std::numeric_limits<double>::quiet_NaN()), "nan");
    // The sign of a NaN is kept.
    EXPECT_EQ(NumberText::FormatDouble(-std::numeric_limits<double>::quiet_NaN()), "-nan");
    EXPECT_EQ(NumberText::FormatDouble(3.14159265358979, 6), "3.14159");
    double third = 1.0 / 3.0;
    // One third survives a format-and-read round trip exactly.
    EXPECT_EQ(NumberText::ReadDouble(NumberText::FormatDouble(third)), third);
    EXPECT_EQ(NumberText::ReadDouble("  -1.5e3xyz"), -1500.0);
    // Reading stops at the comma, so the result is 1 whatever the locale.
    EXPECT_EQ(NumberText::ReadDouble("1,5"), 1.0);
    EXPECT_EQ(NumberText::ReadDouble("abc"), 0.0);
    EXPECT_TRUE(std::isinf(NumberText::ReadDouble("inf")));
    EXPECT_FALSE(NumberText::ParseDouble("1.5x").has_value());
    // Strict parsing refuses leading space as well as trailing text.
    EXPECT_FALSE(NumberText::ParseDouble(" 1.5").has_value());
    EXPECT_EQ(NumberText::ParseDouble("1.5").value(), 1.5);
    // Long texts are read whole, exponent included.
    std::string longText = "1." + std::string(600, '0') + "e5";
    EXPECT_EQ(NumberText::ReadDouble(longText), 100000.0);
    EXPECT_EQ(NumberText::ParseDouble(longText).value(), 100000.0);
}

TEST(NumberText, IntegersClampAndParseStrictly) {
    // The lenient integer readers clamp to the type's limits instead of wrapping.
    EXPECT_EQ(NumberText::ReadInt32("2147483648"), INT32_MAX);
    EXPECT_EQ(NumberText::ReadInt32("-2147483649"), INT32_MIN);
    EXPECT_EQ(NumberText::ReadInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(NumberText::ReadInt32(" 12ab"), 12);
    EXPECT_EQ(NumberText::ReadInt64("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(NumberText::ReadInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(NumberText::ParseInt64("+42").value(), 42);
    EXPECT_EQ(NumberText::ParseInt64("-42").value(), -42);
    EXPECT_FALSE(NumberText::ParseInt64("+-42").has_value());
    EXPECT_FALSE(NumberText::ParseInt64("42 ").has_value());
    EXPECT_FALSE(NumberText::ParseInt64("").has_value());
    // Strict parsing refuses one past INT64_MAX rather than clamping.
    EXPECT_FALSE(NumberText::ParseInt64("9223372036854775808").has_value());
    EXPECT_FALSE(NumberText::ParseUInt64("-1").has_value());
    EXPECT_EQ(NumberText::FormatUInt(18446744073709551615ULL), "18446744073709551615");
}

TEST(NumberText, SameTextsUnderAGermanLocale) {
    std::vector<std::string> underC;
    {
        ScopedLocale locale("C");
        ASSERT_TRUE(locale.ok());
        underC = Produce();
    }
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok()) << "de_DE.UTF-8 is missing: run scripts/install-deps";
    // The locale really uses a decimal comma, so the check below means something.
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_EQ(std::string(probe), "1,5");
    // Identical texts under a decimal-comma locale show the helpers do not follow the process
    // locale.
    EXPECT_EQ(Produce(), underC);
}
