// Parameter paths on the fixture ticket (PathFixture.h): reads, writes, the class of the
// ticket and what path evaluation logs. No workflow manager is involved.
#include "PathFixture.h"

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using TicketTest::MakePathFixture;

// What a read answers: a value, a failure message, a failed checked cast or the illegal value.
struct Expected {
    // Kind decides how CheckRead judges a read. Value compares the result, Illegal checks
    // IsIllegal, Cast expects NQ_EIllegalCast, and Message expects NQ_EException carrying exactly
    // message.
    enum Kind { Value, Message, Cast, Illegal } kind;
    NQ_TAny value;
    std::string message;
};

Expected V(const NQ_TAny& value) {
    return {Expected::Value, value, ""};
}
Expected M(const std::string& message) {
    return {Expected::Message, NQ_TAny(), message};
}
// For example, Invalid("Arr[2]") expects the text "Invalid parameter path: Arr[2]".
Expected Invalid(const std::string& path) {
    return M("Invalid parameter path: " + path);
}
// These two carry neither value nor message, because only their kind is checked.
const Expected kCast{Expected::Cast, NQ_TAny(), ""};
const Expected kIllegal{Expected::Illegal, NQ_TAny(), ""};

struct ReadCase {
    std::string path;
    Expected expected;
};

// A read that throws passes only when the case expects that kind of throw. A read that returns
// passes only for Value or Illegal. SCOPED_TRACE names the path in every failure.
void CheckRead(DV_TTicket& ticket, const ReadCase& c) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    try {
        // The result is bound by reference, so no copy of the ticket's value is made before it is
        // compared.
        const NQ_TAny& value = ticket.GetParameterValue(NQ_TString(c.path));
        switch (c.expected.kind) {
            case Expected::Value:
                EXPECT_EQ(value, c.expected.value) << value.ToString();
                break;
            case Expected::Illegal:
                EXPECT_TRUE(value.IsIllegal()) << value.ToString();
                break;
            // The case expects a Message or a Cast, but the read returned a value instead.
            default:
                ADD_FAILURE() << "read answered " << value.ToString();
        }
    } catch (const NQ_EIllegalCast& e) {
        EXPECT_EQ(c.expected.kind, Expected::Cast) << e.ToString();
    } catch (const NQ_EException& e) {
        EXPECT_EQ(c.expected.kind, Expected::Message) << e.ToString();
        EXPECT_EQ(e.NQ_Message().Utf8(), c.expected.message);
    }
}

// All cases read one fixture ticket in table order, so a read that changed the ticket would affect
// the cases after it.
TEST(ParameterPath, ReadsTheTable) {
    const NQ_TAny five(int32_t{5});
    const ReadCase cases[] = {
        // Leading "/" and blanks; keys keep their own blanks.
        {"A/B", V(five)},
        {"/A/B", V(five)},
        {"  / A/B", V(five)},
        {"A/ B", V(five)},
        {"\t\n/\v\fA/\rB", V(five)},
        {"A /B", M("Illegal parameter key 'A '")},
        {"Foo ", V("k1")},
        {"Foo", M("Illegal parameter key 'Foo'")},
        {"D/E/F/G", V("deep")},
        // Indexes.
        {"Arr[1]/x", V("2")},
        {"Arr[ 1 ]/x", V("2")},
        {"Arr[1] /x", V("2")},
        {"Arr [1]/x", M("Illegal parameter key 'Arr '")},
        {"Arr[2]/x", M("Illegal parameter node")},
        {"Arr[2]", Invalid("Arr[2]")},
        {"Arr[4294967295]", Invalid("Arr[4294967295]")},
        // Incomplete paths, after walking what was recognised.
        {"Arr[1] ", Invalid("Arr[1] ")},
        {"TaskInfo ", Invalid("TaskInfo ")},
        {"Arr[0][0]", Invalid("Arr[0][0]")},
        {"Arr/[0]", Invalid("Arr/[0]")},
        {"A/B/", Invalid("A/B/")},
        {"A//B", Invalid("A//B")},
        {"//A", Invalid("//A")},
        {"/", Invalid("/")},
        {" ", Invalid(" ")},
        {"Missing/[0]", M("Illegal parameter key 'Missing'")},
        // Numbers: digits only, 32 bits; a bracket part that does not close is left over.
        {"Arr[4294967296]", Invalid("Arr[4294967296]")},
        {"Arr[-1]", Invalid("Arr[-1]")},
        {"Arr[+1]", Invalid("Arr[+1]")},
        {"Arr[1.0]", Invalid("Arr[1.0]")},
        {"Arr[1", Invalid("Arr[1")},
        {"Arr[", Invalid("Arr[")},
        {"Arr[]", Invalid("Arr[]")},
        // Task information of the current ticket, wherever the step stands.
        {"TaskInfo/Owner", V("bob")},
        {"A/TaskInfo/Owner", V("bob")},
        {"TaskInfoX", Invalid("TaskInfoX")},
        {"TaskInfo[0]", Invalid("TaskInfo[0]")},
        // Tickets held as values.
        {"Sub[TK_TTicket]/P", V(NQ_TAny(int32_t{7}))},
        {"Sub[ TK_TTicket ]/P", V(NQ_TAny(int32_t{7}))},
        {"Sub[TK_TTicket]/TaskInfo/Owner", V("sue")},
        {"Sub[TK_TTicket", Invalid("Sub[TK_TTicket")},
        // Chains and sequences.
        {"TicketChain", V("k2")},
        {"TicketChain[0]/Q", V(NQ_TAny(int32_t{1}))},
        {"TicketChain [ 0 ] / Q", V(NQ_TAny(int32_t{1}))},
        {"TicketChain[1]/Q", V(NQ_TAny(int32_t{2}))},
        {"TicketChain[2]/Q", M("Invalid ChainTicket parameter path")},
        {"TicketChain[0]/TicketChain[0]/Q", V(NQ_TAny(int32_t{2}))},
        {"TicketChain[x]", Invalid("TicketChain[x]")},
        {"TicketChain[99999999999]", Invalid("TicketChain[99999999999]")},
        {"SequenceTickets[0]/R", V(NQ_TAny(int32_t{0}))},
        {"SequenceTickets[1]/R", M("Invalid SequenceTickets parameter path")},
        {"SequenceTickets[4294967295]/R", M("Invalid SequenceTickets parameter path")},
        {"SequenceTickets", M("Illegal parameter key 'SequenceTickets'")},
        // Values of the wrong kind for a step.
        {"A[TK_TTicket]", kCast},
        {"A[0]", kCast},
        {"Arr/x", kCast},
        {"A/B/C", kCast},
        {"Ill", kIllegal},
        {"Ill/x", kCast},
        {"", M("Empty option name is illegal")},
        // Resource paths are looked up whole.
        {"QMRTResource[r]/v", V("rv")},
        {"X/QMRTResource[zz", M("Invalid workflow parameter")},
        {"QMRTResource[r]/v ", M("Invalid workflow parameter")},
    };
    // A single ticket is built for the whole table rather than one per case.
    DV_TTicket ticket = MakePathFixture();
    for (const ReadCase& c : cases) CheckRead(ticket, c);
}

// These compare addresses, which shows that keyword steps return references into the live
// dictionaries rather than copies.
TEST(ParameterPath, KeywordStepsReachDictionariesByReference) {
    DV_TTicket ticket = MakePathFixture();
    EXPECT_EQ(&ticket.GetParameterValue("TaskInfo"), &ticket.TaskInfo());
    EXPECT_EQ(&ticket.GetParameterValue("Sub[TK_TTicket]/TaskInfo"),
              &NQ_DYNAMIC_CAST(TK_TTicket, ticket.GetParameterValue("Sub")).TaskInfo());
    // "TicketChain[0]" reaches the chained ticket stored under key "c", so the result is the very
    // entry Find returns in that ticket's parameters.
    const NQ_TAny& chained = ticket.GetParameterValue("TicketChain[0]/Q");
    EXPECT_EQ(&chained,
              NQ_DYNAMIC_CAST(NQ_TDict,
                              NQ_DYNAMIC_CAST(TK_TTicket, ticket.TicketChain()["c"]).Parameters())
                  .Find("Q"));
}

// On an empty ticket, "TicketChain" is looked up as an ordinary key and fails as one, before the
// bracket part is ever checked.
TEST(ParameterPath, AChainKeyOnATicketWithoutItIsAnIllegalKey) {
    DV_TTicket ticket;
    try {
        ticket.GetParameterValue("TicketChain[x]");
        ADD_FAILURE() << "read succeeded";
    } catch (const NQ_EException& e) {
        EXPECT_EQ(e.NQ_Message().Utf8(), "Illegal parameter key 'TicketChain'");
    }
}

// GetParameterValue returns a writable reference. Assigning through it changes a held sub-ticket,
// a chained ticket, or the resource value stored under the whole path in GetResourceValues.
TEST(ParameterPath, AssigningThroughTheReadChangesTheTicket) {
    DV_TTicket ticket = MakePathFixture();
    ticket.GetParameterValue("Sub[TK_TTicket]/P") = NQ_TAny("changed");
    ticket.GetParameterValue("TicketChain[1]/Q") = NQ_TAny(int32_t{20});
    ticket.GetParameterValue("QMRTResource[r]/v") = NQ_TAny("rv2");
    EXPECT_EQ(ticket.GetParameterValue("Sub[TK_TTicket]/P"), NQ_TAny("changed"));
    EXPECT_EQ(ticket.GetParameterValue("TicketChain[1]/Q"), NQ_TAny(int32_t{20}));
    EXPECT_EQ(ticket.GetResourceValues()["QMRTResource[r]/v"], NQ_TAny("rv2"));
}

struct WriteCase {
    std::string path;
    NQ_TAny value;
    // Where the read is made differs from path for the leading-slash cases.
    std::string readBack;  // where a read finds the written value
};

// Each case gets a fresh fixture, so no write can affect another case.
TEST(ParameterPath, WritesTheTable) {
    const WriteCase cases[] = {
        {"X", NQ_TAny(int32_t{1}), "X"},
        {"A/C", NQ_TAny("c"), "A/C"},
        {"A/B", NQ_TAny("replaced"), "A/B"},
        {"Arr[0]/y", NQ_TAny("y"), "Arr[0]/y"},
        {"Sub[TK_TTicket]/N", NQ_TAny("n"), "Sub[TK_TTicket]/N"},
        {"TaskInfo/Step", NQ_TAny("s"), "TaskInfo/Step"},
        {"TicketChain[0]/Q", NQ_TAny("q"), "TicketChain[0]/Q"},
        // The only "/" first: the key a read of the same path reads.
        {"/Lead", NQ_TAny("l"), "Lead"},
        {"  /Lead2", NQ_TAny("l2"), "/Lead2"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.path);
        DV_TTicket ticket = MakePathFixture();
        ticket.SetParameterValue(NQ_TString(c.path), c.value);
        EXPECT_EQ(ticket.GetParameterValue(NQ_TString(c.readBack)), c.value);
    }

    // One more ticket checks that the last path part is used as a literal dictionary key.
    DV_TTicket ticket = MakePathFixture();
    // The last part is a literal key, brackets and all.
    ticket.SetParameterValue("A/B[0]", NQ_TAny("literal"));
    ticket.SetParameterValue("Arr[1]", NQ_TAny("literal too"));
    // "A/" writes under the empty key inside A.
    ticket.SetParameterValue("A/", NQ_TAny("empty key"));
    const NQ_TDict& a = NQ_DYNAMIC_CAST(NQ_TDict, ticket.GetParameterValue("A"));
    EXPECT_EQ(a["B[0]"], NQ_TAny("literal"));
    EXPECT_EQ(a[""], NQ_TAny("empty key"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDict, ticket.Parameters())["Arr[1]"], NQ_TAny("literal too"));
    // Writing "A/B[0]" created a new key and left A/B at 5.
    EXPECT_EQ(ticket.GetParameterValue("A/B"), NQ_TAny(int32_t{5}));
}

// Each failing write is compared with a copy taken before it, so a failure must leave the ticket
// exactly as it was.
TEST(ParameterPath, WritesThatFail) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Empty option name is illegal"},
        {"Missing/C", "Illegal parameter key 'Missing'"},
        {"Arr[5]/C", "Invalid parameter path: Arr[5]"},
        {"A B/C/D", "Illegal parameter key 'A B'"},
    };
    for (const auto& [path, message] : cases) {
        DV_TTicket ticket = MakePathFixture();
        const DV_TTicket before = ticket;
        try {
            ticket.SetParameterValue(NQ_TString(path), NQ_TAny("v"));
            ADD_FAILURE() << path << ": write succeeded";
        } catch (const NQ_EException& e) {
            EXPECT_EQ(e.NQ_Message().Utf8(), message) << path;
        }
        // The cast compares the two as TK_TTicket, using the base class equality.
        EXPECT_TRUE(static_cast<const TK_TTicket&>(ticket) == before) << path;
    }
    DV_TTicket ticket = MakePathFixture();
    // Arr holds an array, so walking into it as a dictionary raises a cast failure instead of a
    // message.
    EXPECT_THROW(ticket.SetParameterValue("Arr/C", NQ_TAny("v")), NQ_EIllegalCast);
}

// Writing the illegal value deletes an existing key, and does nothing without error for a key that
// was never there. At resource paths, however, the illegal value is stored.
TEST(ParameterPath, TheIllegalValueRemovesKeysButIsStoredAtResourcePaths) {
    DV_TTicket ticket = MakePathFixture();
    ticket.SetParameterValue("A/B", NQ_TAny::Illegal);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TDict, ticket.GetParameterValue("A")).Contains("B"));
    ticket.SetParameterValue("/Foo ", NQ_TAny::Illegal);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TDict, ticket.Parameters()).Contains("Foo "));
    ticket.SetParameterValue("NeverThere", NQ_TAny::Illegal);
    ticket.SetParameterValue("QMRTResource[r]/v", NQ_TAny::Illegal);
    ticket.SetParameterValue("QMRTResource[new]/k", NQ_TAny::Illegal);
    EXPECT_TRUE(ticket.GetParameterValue("QMRTResource[r]/v").IsIllegal());
    EXPECT_TRUE(ticket.GetParameterValue("QMRTResource[new]/k").IsIllegal());
    // There are two entries: the fixture's "r" entry, now illegal, and the newly stored "new"
    // entry.
    EXPECT_EQ(ticket.GetResourceValues().Entries(), 2u);
}

// A copy has its own parameters and resource values, so changing the copy leaves the original's 7
// and "rv" as they were. Assignment carries the resource values too.
TEST(ParameterPath, CopiesCarryTheResourceValuesAndStayApart) {
    DV_TTicket original = MakePathFixture();
    DV_TTicket copy(original);
    copy.GetParameterValue("Sub[TK_TTicket]/P") = NQ_TAny("mine");
    copy.SetParameterValue("QMRTResource[r]/v", NQ_TAny("mine"));
    EXPECT_EQ(original.GetParameterValue("Sub[TK_TTicket]/P"), NQ_TAny(int32_t{7}));
    EXPECT_EQ(original.GetParameterValue("QMRTResource[r]/v"), NQ_TAny("rv"));
    DV_TTicket assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetParameterValue("QMRTResource[r]/v"), NQ_TAny("mine"));
}

TEST(DVTicketClass, IsADVTicketAndTravelsAsATicket) {
    DV_TTicket ticket = MakePathFixture();
    EXPECT_STREQ(ticket.ClassName(), "DV_TTicket");
    EXPECT_TRUE(ticket.HasSuperclass("TK_TTicket"));
    EXPECT_EQ(ticket.NQ_DynamicInfo("DV_TTicket"), &ticket);
    EXPECT_EQ(ticket.NQ_DynamicInfo("TK_TTicket"), &ticket);
    EXPECT_EQ(ticket.NQ_DynamicInfo("dv_tticket"), nullptr);
    EXPECT_EQ(ticket.NQ_DynamicInfo(nullptr), DV_TTicket::StaticClassObject());
    std::unique_ptr<NQ_TObject> made(NQ_TClass::Create("DV_TTicket"));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<DV_TTicket*>(made.get()), nullptr);

    // A copy into a value is the ticket library's: a plain ticket.
    const NQ_TAny copied(ticket);
    EXPECT_STREQ(copied.ClassName(), "TK_TTicket");
    // Even a DV_TTicket moved into a value packs as a ticket, without resource values.
    const NQ_TAny moved{DV_TTicket(ticket)};
    EXPECT_STREQ(moved.ClassName(), "DV_TTicket");
    const NQ_TAny unpacked = NQ_UnpackValue(NQ_PackValue(moved));
    EXPECT_STREQ(unpacked.ClassName(), "TK_TTicket");
    EXPECT_TRUE(NQ_DYNAMIC_CAST(TK_TTicket, unpacked) == ticket);
    // Both wrappings pack to identical bytes, so resource values never reach the packed form.
    EXPECT_EQ(NQ_PackValue(moved), NQ_PackValue(copied));
    EXPECT_EQ(ticket.Pack(), TK_TTicket(ticket).Pack());
}

// Reading a plain parameter logs its path and the class of its value. Reading the resource path
// adds no entry, and no logged text contains either stored value.
TEST(ParameterPath, LogsThePathAndTheClassNeverTheValue) {
    DV_TTicket ticket = MakePathFixture();
    ticket.SetParameterValue("Secret", NQ_TAny("hunter2"));
    ticket.SetParameterValue("QMRTResource[pw]/x", NQ_TAny("hunter3"));
    // The capture starts only after both writes, so only the two reads can log.
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelInfo);
    ticket.GetParameterValue("Secret");
    ticket.GetParameterValue("QMRTResource[pw]/x");
    const auto entries = capture.GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "searching value of public parameter Secret");
    EXPECT_EQ(entries[1].text, "Secret : the value of the public parameter is: NQ_TString");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.level, 2);
        EXPECT_EQ(entry.category, "DovelServer");
    }
    EXPECT_FALSE(capture.Contains("hunter"));
}

TEST(ResourceHelpers, FindResourcePathsAnywhere) {
    EXPECT_TRUE(IsResourcePath("QMRTResource[a]/b"));
    // The mark counts anywhere in the path, even with nothing after the bracket.
    EXPECT_TRUE(IsResourcePath("x/QMRTResource["));
    EXPECT_FALSE(IsResourcePath("QMRTResource"));
    // The match is case sensitive.
    EXPECT_FALSE(IsResourcePath("qmrtresource[a]/b"));
    EXPECT_EQ(ResourcePathMark().Utf8(), "QMRTResource[");

    NQ_TDict values;
    values["QMRTResource[a]/b"] = NQ_TAny(1);
    // A key with the mark in its middle counts as a resource value. Only "Plain" is dropped, which
    // leaves 2 entries.
    values["x QMRTResource[c"] = NQ_TAny("two");
    values["Plain"] = NQ_TAny(3);
    const NQ_TDict filtered = FilterResourceValues(values);
    EXPECT_EQ(filtered.Entries(), 2u);
    EXPECT_EQ(filtered["x QMRTResource[c"], NQ_TAny("two"));
    EXPECT_FALSE(filtered.Contains("Plain"));

    TK_TTicket ticket;
    EXPECT_FALSE(HasResourceParameters(ticket));
    TK_TPublicParameter parameter;
    parameter.Paths().Append(NQ_TAny("Plain"));
    TK_TPublicParameterGroup group(NQ_TString("G"));
    group.PublicParameters().Append(NQ_TAny(parameter));
    ticket.PublicParameters().Append(NQ_TAny(group));
    // A single plain path does not count.
    EXPECT_FALSE(HasResourceParameters(ticket));
    parameter.Paths().Append(NQ_TAny("QMRTResource[ProofPrinter]/Queue"));
    TK_TPublicParameterGroup second(NQ_TString("H"));
    second.PublicParameters().Append(NQ_TAny(parameter));
    ticket.PublicParameters().Append(NQ_TAny(second));
    // The second group's parameter carries a resource path among its paths, which is enough.
    EXPECT_TRUE(HasResourceParameters(ticket));
    // A ticket without resource paths is copied without asking any service.
    const DV_TTicket plain(TicketTest::TicketWith("K", NQ_TAny(1)));
    EXPECT_EQ(plain.GetResourceValues().Entries(), 0u);
}

}  // namespace
