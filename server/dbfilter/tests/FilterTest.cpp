/*
 * Tests of filters and filter sets. Most pack a value and unpack it again, then check what
 * survives: the fields and flags of a filter, the token order of a set, and that an empty set
 * survives too. They also check that operands are stored by value, that both classes can be
 * created by name, and that cut or altered packed bytes throw NQ_EException.
 */
#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every filter made here is on table "WIPTasks", with exactly one equal operator and one value.
DB_TFilter Equal(const char* field, const NQ_TAny& value) {
    return DB_TFilter(NQ_TString("WIPTasks"), NQ_TString(field),
                      NQ_TArray{NQ_TAny(NQ_TString(DB_kOperatorEqual))}, NQ_TArray{value});
}

NQ_TAny RoundTrip(const NQ_TAny& value) {
    return NQ_UnpackValue(NQ_PackValue(value));
}

// Replaces only the first occurrence. When `from` is absent, the EXPECT fails the test and the
// bytes come back unchanged.
std::string Replace(std::string bytes, const std::string& from, const std::string& to) {
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

}  // namespace

TEST(DBFilter, NewFilterHasKindTwoAndClearFlags) {
    DB_TFilter filter = Equal("TaskType", NQ_TAny(NQ_TString("sub")));
    const NQ_TAny back = RoundTrip(NQ_TAny(filter));
    const DB_TFilter& got = NQ_DYNAMIC_CAST(DB_TFilter, back);
    EXPECT_EQ(got.Kind(), 2);
    EXPECT_EQ(got.Table(), NQ_TString("WIPTasks"));
    EXPECT_EQ(got.Field(), NQ_TString("TaskType"));
    EXPECT_EQ(got.Operators(), NQ_TArray{NQ_TAny(NQ_TString(" = "))});
    EXPECT_EQ(got.Values(), NQ_TArray{NQ_TAny(NQ_TString("sub"))});
    EXPECT_TRUE(got.Value().IsEmpty());
    EXPECT_FALSE(got.Negate());
    EXPECT_FALSE(got.SecondFlag());
    filter.SetNegate(true);
    EXPECT_TRUE(NQ_DYNAMIC_CAST(DB_TFilter, RoundTrip(NQ_TAny(filter))).Negate());
}

// Tokens FileName, TicketName, AND, nested, OR read as (FileName AND TicketName) OR nested. The
// nested set counts as one token, so the size is 5.
TEST(DBFilter, SetKeepsPostfixOrderAndCountsTokens) {
    DB_TFilterSet set;
    set.Add(Equal("FileName", NQ_TAny(NQ_TString("a.pdf"))));
    set.Add(Equal("TicketName", NQ_TAny(NQ_TString("Standard"))));
    set.And();
    DB_TFilterSet nested;
    nested.Add(Equal("OrderId", NQ_TAny(NQ_TString("1"))));
    set.Add(nested);
    set.Or();
    EXPECT_EQ(set.Size(), 5u);
    const NQ_TAny back = RoundTrip(NQ_TAny(set));
    const DB_TFilterSet& got = NQ_DYNAMIC_CAST(DB_TFilterSet, back);
    ASSERT_EQ(got.Size(), 5u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(DB_TFilter, got.Tokens()[0]).Field(), NQ_TString("FileName"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(DB_TFilter, got.Tokens()[1]).Field(), NQ_TString("TicketName"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, got.Tokens()[2]), NQ_TString(" AND "));
    EXPECT_EQ(NQ_DYNAMIC_CAST(DB_TFilterSet, got.Tokens()[3]).Size(), 1u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, got.Tokens()[4]), NQ_TString(" OR "));
}

TEST(DBFilter, EmptySetRoundTrips) {
    const NQ_TAny back = RoundTrip(NQ_TAny(DB_TFilterSet()));
    EXPECT_EQ(NQ_DYNAMIC_CAST(DB_TFilterSet, back).Size(), 0u);
}

// Add copies the filter, so the later SetNegate leaves the stored token unnegated. The copied set
// gets its own token list, so it grows to 3 while the original stays at 1.
TEST(DBFilter, OperandsAreCapturedByValueAndCopiesAreIndependent) {
    DB_TFilter filter = Equal("Name", NQ_TAny(NQ_TString("x")));
    DB_TFilterSet set;
    set.Add(filter);
    filter.SetNegate(true);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(DB_TFilter, set.Tokens()[0]).Negate());
    DB_TFilterSet copy(set);
    copy.Add(filter);
    copy.And();
    EXPECT_EQ(set.Size(), 1u);
    EXPECT_EQ(copy.Size(), 3u);
}

TEST(DBFilter, ClassesAreRegisteredByName) {
    // Calls the registration function first and expects it to answer true, then creates each class
    // from its name.
    EXPECT_TRUE(__NQ_INITIALIZATION_FUNCTION_DBFilter__());
    for (const char* name : {"DB_TFilter", "DB_TFilterSet"}) {
        std::unique_ptr<NQ_TObject> made(NQ_TClass::Create(name));
        ASSERT_NE(made, nullptr) << name;
        EXPECT_STREQ(made->ClassName(), name);
        EXPECT_TRUE(made->Implements("NQ_IPackable"));
    }
}

TEST(DBFilter, MalformedPackedInputIsRefused) {
    DB_TFilterSet set;
    set.Add(Equal("Name", NQ_TAny(NQ_TString("x"))));
    set.Add(Equal("Name", NQ_TAny(NQ_TString("y"))));
    set.Or();
    const std::string packed = NQ_PackValue(NQ_TAny(set));
    // Tries every strict prefix of the packed bytes, from empty up to one byte short, and each
    // must throw rather than yield a partial set.
    for (size_t cut = 0; cut < packed.size(); ++cut)
        EXPECT_THROW(NQ_UnpackValue(packed.substr(0, cut)), NQ_EException) << cut;
    // An operator token that is not " AND " or " OR ".
    EXPECT_THROW(NQ_UnpackValue(Replace(packed, " OR ", " OX ")), NQ_EException);
}
