// List parameters: rows of arrays and lists, adding, appending and removing rows, default rows
// per column type, and the job service's apply of received rows to a demo ticket.
#include "ParameterFixture.h"

#include <tickets/DV_TDefaultsFactory.h>
#include <tickets/DV_TParameterList.h>
#include <tickets/DV_TParameters.h>

#include <VessaSOAPServer/ParameterWireFormat.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPStruct.h>

#include <boost/make_shared.hpp>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TInkSelectionType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/TK_TURLType.h>
#include <Varrow/TK_TUnitType.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TURL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace ParameterTest;
using P = Vessa::VessaParametersParameter;

namespace {

// Wraps a C string as an NQ_TString inside an NQ_TAny.
NQ_TAny Text(const char* text) {
    return NQ_TAny(NQ_TString(text));
}

NQ_TAny Simple(int32_t kind) {
    return NQ_TAny(TK_TSimpleType(kind));
}

// Builds a TK_TListType from column types, optional column names and optional captions. Names
// beyond the given captions get empty captions. Without names, each element is a plain value. With
// names, as in ColumnsGiveRowIDsAndCaptions, each element is a dictionary keyed by them.
NQ_TAny TextList(std::vector<NQ_TAny> types, std::vector<const char*> names = {},
                 std::vector<const char*> captions = {}) {
    NQ_TArray n, t, c;
    for (const char* name : names) n.Append(Text(name));
    for (const NQ_TAny& type : types) t.Append(type);
    for (const char* caption : captions) c.Append(Text(caption));
    return NQ_TAny(TK_TListType(n, t, c));
}

// One list parameter "P" at path "V".
struct ListSet {
    // Holds a set made by OneParameter, so the tests below can reach the parameter, its rows and
    // the live value.
    ListSet(const NQ_TAny& value, const NQ_TAny& type) : set(OneParameter(value, type)) {}

    // The list parameter is the first parameter of the first group.
    P& Parameter() { return *set.GetGroupList().at(0)->GetParameterList().at(0); }
    Vessa::VessaParametersArray& Rows() {
        auto rows = Parameter().GetMultiItemArray();
        EXPECT_TRUE(rows);
        return *rows;
    }
    // Reads the ticket's current value at "V", so writes made through the rows are seen directly.
    NQ_TAny& Value() { return set.GetTicket().GetParameterValue(NQ_TString("V")); }
    // Collects the text of each row's first column, in row order.
    std::vector<std::u16string> RowTexts() {
        std::vector<std::u16string> texts;
        auto& rows = Rows();
        for (unsigned int i = 0; i < rows.GetNrOfParameterLists(); ++i) {
            texts.push_back(rows.GetParameterList(i).at(0)->GetStringValue());
        }
        return texts;
    }

    DV_TParameters set;
};

// The same two texts as an NQ_TArray or as an NQ_TList, so each test covers both containers.
NQ_TAny XY(bool list) {
    if (list) return NQ_TAny(NQ_TList{Text("x"), Text("y")});
    return NQ_TAny(NQ_TArray{Text("x"), Text("y")});
}

// Builds the expected value in whichever container the case uses.
NQ_TAny Expected(bool list, std::vector<const char*> texts) {
    NQ_TArray array;
    NQ_TList items;
    for (const char* t : texts) {
        array.Append(Text(t));
        items.Append(Text(t));
    }
    return list ? NQ_TAny(items) : NQ_TAny(array);
}

}  // namespace

// A new row is a copy of an existing one. AddParameterList(0) copies the first row, turning x,y
// into x,x,y. An index past the end, such as 5, appends a copy of the last row, as
// AppendParameterList does: x,y,y. This works even though IsExpandable reports false.
TEST(ListParameter, AddingAndAppendingRows) {
    enum Op { kAdd0, kAdd5, kAppend };
    struct Case {
        bool list;
        Op op;
        std::vector<const char*> expected;
    };
    const std::vector<Case> cases = {
        {false, kAdd0, {"x", "x", "y"}},   {false, kAdd5, {"x", "y", "y"}},
        {false, kAppend, {"x", "y", "y"}}, {true, kAdd0, {"x", "x", "y"}},
        {true, kAdd5, {"x", "y", "y"}},    {true, kAppend, {"x", "y", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list ? "list " : "array ") + std::to_string(c.op));
        ListSet s(XY(c.list), TextList({Simple(TK_TSimpleType::kText)}));
        EXPECT_EQ(s.Parameter().GetType(), P::MultipleItems);
        auto& rows = s.Rows();
        EXPECT_FALSE(rows.IsExpandable());
        ASSERT_EQ(rows.GetNrOfParameterLists(), 2u);
        // c.op selects AppendParameterList, or AddParameterList at index 0 or 5.
        const bool added = c.op == kAppend ? rows.AppendParameterList()
                                           : rows.AddParameterList(c.op == kAdd0 ? 0 : 5);
        EXPECT_TRUE(added);
        EXPECT_EQ(s.Value(), Expected(c.list, c.expected));
        ASSERT_EQ(rows.GetNrOfParameterLists(), 3u);
        std::vector<std::u16string> texts;
        for (const char* t : c.expected) texts.push_back(NQ_TString(t).U16());
        EXPECT_EQ(s.RowTexts(), texts);
        // Rows reach their element after the list grew: a write lands in the new element.
        ASSERT_TRUE(rows.GetParameterList(2).at(0)->SetStringValue(u"z"));
        const NQ_TAny& last = c.list ? NQ_DYNAMIC_CAST(NQ_TList, s.Value()).At(2)
                                     : NQ_DYNAMIC_CAST(NQ_TArray, s.Value())[2];
        EXPECT_EQ(last, Text("z"));
    }
}

// Forty appends take two rows to 42. Writing i through row i must land in element i of the grown
// list, so each row still reaches its own element after many insertions.
TEST(ListParameter, RowsKeepTheirElementsWhileTheListGrows) {
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "array");
        ListSet s(XY(list), TextList({Simple(TK_TSimpleType::kText)}));
        auto& rows = s.Rows();
        // Each append copies the last row, so all new rows start as "y" until they are overwritten
        // below.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(rows.AppendParameterList());
        ASSERT_EQ(rows.GetNrOfParameterLists(), 42u);
        for (unsigned int i = 0; i < 42; ++i) {
            ASSERT_TRUE(rows.GetParameterList(i).at(0)->SetStringValue(
                NQ_TString(std::to_string(i)).U16()));
        }
        for (uint32_t i = 0; i < 42; ++i) {
            const NQ_TAny& element = list ? NQ_DYNAMIC_CAST(NQ_TList, s.Value()).At(i)
                                          : NQ_DYNAMIC_CAST(NQ_TArray, s.Value())[i];
            EXPECT_EQ(element, Text(std::to_string(i).c_str()));
        }
    }
}

// A row is matched by identity: a copy of row 1 is refused and the count stays 3. Removing the
// real row 1 drops "b", and the former row 2 then writes element 1, turning "c" into "C". Once
// empty, there is no row to copy, so both add and append fail and GetParameterList(0) throws.
TEST(ListParameter, RemovingARowRemovesItsElement) {
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "array");
        ListSet s(list ? NQ_TAny(NQ_TList{Text("a"), Text("b"), Text("c")})
                       : NQ_TAny(NQ_TArray{Text("a"), Text("b"), Text("c")}),
                  TextList({Simple(TK_TSimpleType::kText)}));
        auto& rows = s.Rows();
        // A copy of a row (equal parameters, another row object) is not a row of the list.
        Vessa::ParameterList copy = rows.GetParameterList(1);
        // Refused because the copy is a different row object, even though its parameters are
        // equal.
        EXPECT_FALSE(rows.RemoveParameterList(copy));
        EXPECT_EQ(rows.GetNrOfParameterLists(), 3u);
        EXPECT_TRUE(rows.RemoveParameterList(rows.GetParameterList(1)));
        EXPECT_EQ(s.Value(), Expected(list, {"a", "c"}));
        EXPECT_EQ(s.RowTexts(), (std::vector<std::u16string>{u"a", u"c"}));
        // The rows still write the right elements.
        ASSERT_TRUE(rows.GetParameterList(1).at(0)->SetStringValue(u"C"));
        EXPECT_EQ(s.Value(), Expected(list, {"a", "C"}));
        EXPECT_TRUE(rows.RemoveParameterList(rows.GetParameterList(0)));
        EXPECT_TRUE(rows.RemoveParameterList(rows.GetParameterList(0)));
        EXPECT_EQ(rows.GetNrOfParameterLists(), 0u);
        EXPECT_EQ(s.Value(), Expected(list, {}));
        // Nothing to copy from: adding answers false.
        EXPECT_FALSE(rows.AppendParameterList());
        // AddParameterList fails here for the same reason as AppendParameterList: no row to copy.
        EXPECT_FALSE(rows.AddParameterList(0));
        EXPECT_THROW(rows.GetParameterList(0), std::out_of_range);
    }
}

// Three named columns with two captions, over an array holding one dictionary that lacks "c". Row
// parameter IDs are "L[]/" plus the column name, and the third caption is empty. Text written to
// "b" is stored as the column's uint32, so "9" becomes 9.
TEST(ListParameter, ColumnsGiveRowIDsAndCaptions) {
    const NQ_TAny type = TextList({Simple(TK_TSimpleType::kText), Simple(TK_TSimpleType::kUInt32),
                                   Simple(TK_TSimpleType::kBool)},
                                  {"a", "b", "c"}, {"Alpha", "Beta"});
    // The row omits column "c" on purpose, to show the load adds it.
    NQ_TDict row;
    row["a"] = Text("one");
    row["b"] = NQ_TAny(uint32_t{7});
    DV_TTicket ticket;
    Params(ticket)["L"] = NQ_TAny(NQ_TArray{NQ_TAny(row)});
    AddPublic(ticket, AddGroup(ticket, "G"), {"List", {"L"}, type});
    DV_TParameters set(ticket);
    P& parameter = *set.GetGroupList().at(0)->GetParameterList().at(0);
    EXPECT_EQ(parameter.GetParameterID(), "L");
    auto rows = parameter.GetMultiItemArray();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->GetArrayID(), "L");
    ASSERT_EQ(rows->GetNrOfParameterLists(), 1u);
    const Vessa::ParameterList& columns = rows->GetParameterList(0);
    ASSERT_EQ(columns.size(), 3u);
    const std::vector<std::pair<std::string, std::u16string>> expected = {
        {"L[]/a", u"Alpha"}, {"L[]/b", u"Beta"}, {"L[]/c", u""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(columns[i]->GetParameterID(), expected[i].first);
        EXPECT_EQ(columns[i]->GetName(), expected[i].second);
    }
    EXPECT_EQ(columns[0]->GetStringValue(), u"one");
    EXPECT_EQ(columns[1]->GetStringValue(), u"7");
    // The missing column "c" now exists in the row; a write reaches the dictionary.
    ASSERT_TRUE(columns[1]->SetStringValue(u"9"));
    // Reads the first dictionary straight from the ticket to confirm the conversion and the added
    // key.
    const NQ_TDict& stored = NQ_DYNAMIC_CAST(
        NQ_TDict,
        NQ_DYNAMIC_CAST(NQ_TArray, set.GetTicket().GetParameterValue(NQ_TString("L")))[0]);
    EXPECT_EQ(stored["b"], NQ_TAny(uint32_t{9}));
    EXPECT_TRUE(stored.Contains(NQ_TString("c")));

    // The same value held as a list: one parameter per row, typed by the first column.
    DV_TTicket listTicket;
    // Held as an NQ_TList, the same type gives one SimpleEdit per row, with ID "L[]" and no
    // caption.
    Params(listTicket)["L"] = NQ_TAny(NQ_TList{Text("p"), Text("q")});
    AddPublic(listTicket, AddGroup(listTicket, "G"), {"List", {"L"}, type});
    DV_TParameters listSet(listTicket);
    auto listRows = listSet.GetGroupList().at(0)->GetParameterList().at(0)->GetMultiItemArray();
    ASSERT_TRUE(listRows);
    ASSERT_EQ(listRows->GetNrOfParameterLists(), 2u);
    for (unsigned int i = 0; i < 2; ++i) {
        ASSERT_EQ(listRows->GetParameterList(i).size(), 1u);
        EXPECT_EQ(listRows->GetParameterList(i)[0]->GetParameterID(), "L[]");
        EXPECT_EQ(listRows->GetParameterList(i)[0]->GetName(), u"");
        EXPECT_EQ(listRows->GetParameterList(i)[0]->GetType(), P::SimpleEdit);
    }
}

// A value that is neither an NQ_TArray nor an NQ_TList makes the set skip the parameter. The group
// stays empty, and the reason is kept in GetSkippedParameters with the exact message below.
TEST(ListParameter, AValueThatIsNoListIsRefused) {
    DV_TTicket ticket = OneParameter(Text("flat"), TextList({Simple(TK_TSimpleType::kText)}));
    DV_TParameters set(ticket);
    EXPECT_TRUE(set.GetGroupList().at(0)->GetParameterList().empty());
    ASSERT_EQ(set.GetSkippedParameters().size(), 1u);
    EXPECT_EQ(std::string(set.GetSkippedParameters()[0].reason.what()),
              "ERROR: The type of the value of the parameter \"P\" is NQ_TString "
              "(\"str:\"flat\"\").  Allowed types are NQ_TArray and NQ_TList\n");
}

// Simple kinds 1 to 18 give an empty or zero value of their own kind, and kinds 0 and 19 have
// none. Smart unit and smart URL types give empty text, while a plain unit has no default. A plain
// URL gives the text of an empty NQ_TURL, and a popup gives its first value. An empty popup, a
// list type and an ink type cannot make a default. Each failure throws NQ_EException with the
// listed message, carrying the failing type as its data.
TEST(DefaultsFactory, DefaultPerTypeAndKind) {
    struct Case {
        std::string label;
        NQ_TAny type;
        std::optional<NQ_TAny> value;  // none: no default
        const char* message;
    };
    NQ_TArray popupCaptions{Text("A"), Text("B")};
    NQ_TArray popupValues{Text("a"), Text("b")};
    // Kind 16 is left out of the table and checked separately after the loop.
    std::vector<Case> cases = {
        {"kind 0", Simple(0), std::nullopt, "TK_TSimpleType is missing a default value"},
        {"kind 1", Simple(1), Text(""), nullptr},
        {"kind 2", Simple(2), NQ_TAny(int8_t{0}), nullptr},
        {"kind 3", Simple(3), NQ_TAny(int16_t{0}), nullptr},
        {"kind 4", Simple(4), NQ_TAny(int32_t{0}), nullptr},
        {"kind 5", Simple(5), NQ_TAny(int64_t{0}), nullptr},
        {"kind 6", Simple(6), NQ_TAny(uint8_t{0}), nullptr},
        {"kind 7", Simple(7), NQ_TAny(uint16_t{0}), nullptr},
        {"kind 8", Simple(8), NQ_TAny(uint32_t{0}), nullptr},
        {"kind 9", Simple(9), NQ_TAny(uint64_t{0}), nullptr},
        {"kind 10", Simple(10), Text(""), nullptr},
        {"kind 11", Simple(11), NQ_TAny(0.0f), nullptr},
        {"kind 12", Simple(12), NQ_TAny(0.0), nullptr},
        {"kind 13", Simple(13), NQ_TAny(false), nullptr},
        {"kind 14", Simple(14), Text(""), nullptr},
        {"kind 15", Simple(15), NQ_TAny(uint32_t{0}), nullptr},
        {"kind 17", Simple(17), Text(""), nullptr},
        {"kind 18", Simple(18), Text(""), nullptr},
        {"kind 19", Simple(19), std::nullopt, "TK_TSimpleType is missing a default value"},
        {"smart unit", NQ_TAny(TK_TUnitType(0, true)), Text(""), nullptr},
        {"unit", NQ_TAny(TK_TUnitType(0, false)), std::nullopt,
         "TK_TUnitType is missing a default value"},
        {"smart URL", NQ_TAny(TK_TURLType(false, true, NQ_TString())), Text(""), nullptr},
        {"URL", NQ_TAny(TK_TURLType()), NQ_TAny(NQ_TURL().ToString()), nullptr},
        {"popup", NQ_TAny(TK_TPopupType(popupCaptions, NQ_TAny(popupValues), false)), Text("a"),
         nullptr},
        {"empty popup", NQ_TAny(TK_TPopupType(NQ_TArray(), NQ_TAny(NQ_TArray()), false)),
         std::nullopt, "TK_TPopupType is missing a default value"},
        {"preset", NQ_TAny(TK_TCustomSettingsType()), Text(""), nullptr},
        {"list", TextList({Simple(1)}), std::nullopt, "TK_TListType needs a default value"},
        {"ink", NQ_TAny(TK_TInkSelectionType()), std::nullopt,
         "TK_TInkSelectionType has no default value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const NQ_TArray types{c.type};
        if (c.value) {
            // A single name with a single type makes a plain value rather than a dictionary.
            EXPECT_EQ(CreateDefaultValue(NQ_TArray{Text("N")}, types), *c.value);
            continue;
        }
        try {
            (void)CreateDefaultValue(NQ_TArray{Text("N")}, types);
            ADD_FAILURE() << "a default was made";
        } catch (const NQ_EException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            // The type that has no default travels with the failure.
            EXPECT_EQ(e.NQ_Data(), c.type);
        }
    }
    // For kind 16, only the class of the value is checked: NQ_TTime.
    EXPECT_EQ(CreateDefaultValue(NQ_TArray(), NQ_TArray{Simple(16)}).ClassName(),
              std::string("NQ_TTime"));
}

// With two or more columns, the default is a dictionary keyed by the names, each entry holding its
// type's default. Names beyond the types are ignored, so "Extra" adds nothing. One column without
// a default makes the whole call throw, so no partial dictionary is returned.
TEST(DefaultsFactory, SeveralColumnsMakeADictionary) {
    NQ_TDict expected;
    expected["Name"] = Text("");
    expected["Count"] = NQ_TAny(uint32_t{0});
    EXPECT_EQ(
        CreateDefaultValue(NQ_TArray{Text("Name"), Text("Count")}, NQ_TArray{Simple(1), Simple(8)}),
        NQ_TAny(expected));
    // Three names, two types: the first two names only.
    EXPECT_EQ(CreateDefaultValue(NQ_TArray{Text("Name"), Text("Count"), Text("Extra")},
                                 NQ_TArray{Simple(1), Simple(8)}),
              NQ_TAny(expected));
    // One column without a default: no partial row.
    EXPECT_THROW(CreateDefaultValue(NQ_TArray{Text("Name"), Text("Inks")},
                                    NQ_TArray{Simple(1), NQ_TAny(TK_TInkSelectionType())}),
                 NQ_EException);
}

// An empty array or list gets one default row when its columns can make a default. A nested list
// type, an ink type or kind 0 cannot, so the value stays empty and appending fails as well.
TEST(ListParameter, AnEmptyListGetsItsDefaultRow) {
    struct Case {
        std::string label;
        bool list;
        NQ_TAny type;
        std::optional<NQ_TAny> row;  // none: the list stays empty
    };
    NQ_TDict pair;
    pair["Name"] = Text("");
    pair["Count"] = NQ_TAny(uint32_t{0});
    const std::vector<Case> cases = {
        {"array of int32", false, TextList({Simple(4)}), NQ_TAny(int32_t{0})},
        {"list of int32", true, TextList({Simple(4)}), NQ_TAny(int32_t{0})},
        {"array of two columns", false, TextList({Simple(1), Simple(8)}, {"Name", "Count"}),
         NQ_TAny(pair)},
        {"array of lists", false, TextList({TextList({Simple(1)})}), std::nullopt},
        {"list of inks", true, TextList({NQ_TAny(TK_TInkSelectionType())}), std::nullopt},
        {"array of kind 0", false, TextList({Simple(0)}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ListSet s(c.list ? NQ_TAny(NQ_TList()) : NQ_TAny(NQ_TArray()), c.type);
        auto& rows = s.Rows();
        if (!c.row) {
            EXPECT_EQ(rows.GetNrOfParameterLists(), 0u);
            EXPECT_EQ(s.Value(), c.list ? NQ_TAny(NQ_TList()) : NQ_TAny(NQ_TArray()));
            EXPECT_FALSE(rows.AppendParameterList());
            continue;
        }
        EXPECT_EQ(rows.GetNrOfParameterLists(), 1u);
        const NQ_TAny expected = c.list ? NQ_TAny(NQ_TList{*c.row}) : NQ_TAny(NQ_TArray{*c.row});
        EXPECT_EQ(s.Value(), expected);
    }
}

// The row array outlives the set it was taken from. Its parameters then read empty text, and
// writes, appends and removes all answer false.
TEST(ListParameter, RowsOutlivingTheirParameterFailCleanly) {
    Vessa::ParametersArrayPtr rows;
    {
        ListSet s(XY(true), TextList({Simple(TK_TSimpleType::kText)}));
        rows = s.Parameter().GetMultiItemArray();
        ASSERT_TRUE(rows);
    }
    EXPECT_EQ(rows->GetParameterList(0).at(0)->GetStringValue(), u"");
    EXPECT_FALSE(rows->GetParameterList(0).at(0)->SetStringValue(u"q"));
    EXPECT_FALSE(rows->AppendParameterList());
    EXPECT_FALSE(rows->RemoveParameterList(rows->GetParameterList(0)));
}

namespace {

// Reads the demo "Short Run" ticket, relative to DOVEL_SOURCE_DIR if it is set and otherwise to
// the working directory.
DV_TTicket ShortRun() {
    const char* source = std::getenv("DOVEL_SOURCE_DIR");
    const auto file = std::filesystem::path(source ? source : ".") /
                      "site/demo/tickets/DigitalPrint/Short Run.json";
    DV_TTicket ticket;
    // The ticket read from the file is assigned into the TK_TTicket part of the DV_TTicket.
    static_cast<TK_TTicket&>(ticket) = TK_TTicketFile::Read(file).ticket;
    return ticket;
}

// Groups as a client sends them, with only the Finishing rows of the set's own group.
KelSOAP::SOAPArray FinishingSent(Vessa::VessaParameters& set,
                                 const std::vector<std::u16string>& steps) {
    // Mirrors every group of the set with its ID and name; groups without Finishing get an empty
    // parameter array. Finishing is sent as a MultipleItems entry. Each step becomes one row
    // holding a single SimpleEdit cell "Finishing[]" with the step as its value.
    KelSOAP::SOAPArray groups;
    for (auto& group : set.GetGroupList()) {
        KelSOAP::SOAPArray parameters;
        for (auto& parameter : group->GetParameterList()) {
            if (parameter->GetParameterID() != "Finishing") continue;
            KelSOAP::SOAPArray rows;
            for (const auto& step : steps) {
                KelSOAP::SOAPStruct cell;
                cell.setString("ParameterID", "Finishing[]");
                cell.setString("ParameterType", "SimpleEdit");
                cell.setUni16String("ParameterValue", step);
                KelSOAP::SOAPArray row;
                row.insertStruct(cell);
                rows.insertArray(row);
            }
            KelSOAP::SOAPStruct array;
            array.setArray("ArrayParameters", rows);
            KelSOAP::SOAPStruct entry;
            entry.setString("ParameterID", "Finishing");
            entry.setString("ParameterType", "MultipleItems");
            entry.setStruct("ParameterArray", array);
            parameters.insertStruct(entry);
        }
        KelSOAP::SOAPStruct g;
        g.setString("GroupID", group->GetGroupID());
        g.setUni16String("GroupName", group->GetName());
        g.setArray("GroupParameters", parameters);
        groups.insertStruct(g);
    }
    return groups;
}

}  // namespace

// The demo ticket starts with two Finishing entries. After an apply, the list holds exactly the
// rows received: four grows it, one shrinks it, two replaces both. The closing check applies four
// rows and then one to the same set, and only "E" remains, so a later apply also drops surplus
// rows.
TEST(ListParameter, JobServiceApplyLeavesExactlyTheReceivedRows) {
    const DV_TTicket ticket = ShortRun();
    struct Case {
        std::vector<std::u16string> sent;
        NQ_TList expected;
    };
    const std::vector<Case> cases = {
        {{u"Trim", u"Fold", u"Drill", u"Bind"},
         NQ_TList{Text("Trim"), Text("Fold"), Text("Drill"), Text("Bind")}},
        {{u"Bind"}, NQ_TList{Text("Bind")}},
        {{u"Trim", u"Fold"}, NQ_TList{Text("Trim"), Text("Fold")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.size());
        auto set = boost::make_shared<DV_TParameters>(ticket);
        auto before =
            NQ_DYNAMIC_CAST(NQ_TList, set->GetTicket().GetParameterValue(NQ_TString("Finishing")));
        EXPECT_EQ(before.Entries(), 2u);
        // SOAPGroupsToParameters writes the received rows into the set's ticket.
        Vessa::SOAPGroupsToParameters(set, FinishingSent(*set, c.sent));
        EXPECT_EQ(set->GetTicket().GetParameterValue(NQ_TString("Finishing")), NQ_TAny(c.expected));
    }
    // One set receiving 4 rows and then 1.
    auto set = boost::make_shared<DV_TParameters>(ticket);
    // The first apply grows the list to four; the second must bring it back down to one.
    Vessa::SOAPGroupsToParameters(set, FinishingSent(*set, {u"A", u"B", u"C", u"D"}));
    Vessa::SOAPGroupsToParameters(set, FinishingSent(*set, {u"E"}));
    EXPECT_EQ(set->GetTicket().GetParameterValue(NQ_TString("Finishing")),
              NQ_TAny(NQ_TList{Text("E")}));
}

namespace {

// A two-column element keyed "a" and "b".
NQ_TAny Dict(const char* a, const char* b) {
    NQ_TDict dict;
    dict[NQ_TString("a")] = Text(a);
    dict[NQ_TString("b")] = Text(b);
    return NQ_TAny(dict);
}

// Values of one column, of two columns, and as a list; each with distinct elements.
std::vector<std::pair<NQ_TAny, NQ_TAny>> RowKinds() {
    // Distinct element texts let the comparisons notice rows that were reordered or duplicated.
    const NQ_TAny text = Simple(TK_TSimpleType::kText);
    return {{NQ_TAny(NQ_TArray{Text("x"), Text("y"), Text("z")}), TextList({text})},
            {NQ_TAny(NQ_TArray{Dict("x", "1"), Dict("y", "2"), Dict("z", "3")}),
             TextList({text, text}, {"a", "b"}, {"A", "B"})},
            {NQ_TAny(NQ_TList{Text("x"), Text("y"), Text("z")}), TextList({text})}};
}

// Collects the text of every column of every row, row by row, so both the row count and the cell
// contents are compared.
std::vector<std::u16string> AllTexts(Vessa::VessaParametersArray& rows) {
    std::vector<std::u16string> texts;
    for (unsigned int i = 0; i < rows.GetNrOfParameterLists(); ++i) {
        for (const auto& parameter : rows.GetParameterList(i))
            texts.push_back(parameter->GetStringValue());
    }
    return texts;
}

}  // namespace

// The row count set in one step leaves the same list value and rows as appending or removing
// the first row one at a time (what the job service did before).
TEST(ListParameter, SettingTheRowCountEqualsChangingRowByRow) {
    // Both sets grow x,y,z to x,y,z,z: one through SetNrOfParameterLists(4), the other with one
    // append. Growing by a count copies the last row, as appending does: 5 gives x,y,z,z,z.
    // Shrinking drops rows from the front, as repeated removal of row 0 does: 1 leaves only z.
    for (const auto& [value, type] : RowKinds()) {
        for (const unsigned int count : {3u, 0u, 1u, 2u, 5u, 40u}) {
            SCOPED_TRACE(type.ToString() + " " + std::to_string(count));
            ListSet once(value, type);
            ListSet stepwise(value, type);
            // Start from a grown list, so that removing takes more than one row.
            ASSERT_TRUE(once.Rows().SetNrOfParameterLists(4));
            // One append copies the last row, matching SetNrOfParameterLists(4) on the other set.
            ASSERT_TRUE(stepwise.Rows().AppendParameterList());
            EXPECT_EQ(once.Value(), stepwise.Value());
            EXPECT_TRUE(once.Rows().SetNrOfParameterLists(count));
            auto& rows = stepwise.Rows();
            for (unsigned int i = rows.GetNrOfParameterLists(); i < count; ++i)
                rows.AppendParameterList();
            while (rows.GetNrOfParameterLists() > count)
                rows.RemoveParameterList(rows.GetParameterList(0));
            EXPECT_EQ(once.Rows().GetNrOfParameterLists(), count);
            EXPECT_EQ(once.Value(), stepwise.Value());
            EXPECT_EQ(AllTexts(once.Rows()), AllTexts(rows));
            // The rows write their own elements after the change.
            if (count > 0) {
                ASSERT_TRUE(once.Rows().GetParameterList(count - 1).at(0)->SetStringValue(u"w"));
                ASSERT_TRUE(rows.GetParameterList(count - 1).at(0)->SetStringValue(u"w"));
                EXPECT_EQ(once.Value(), stepwise.Value());
            }
        }
    }
}

// Rows that lost every element have nothing to copy: the count is not reached, the list
// stays empty and the reason is told once, not once per missing row.
TEST(ListParameter, NoRowToCopyIsToldOnce) {
    // The rows are first emptied. A request for 500 rows then fails because there is no row to
    // copy, the value stays empty, and the warning capture holds a single entry.
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "array");
        ListSet s(XY(list), TextList({Simple(TK_TSimpleType::kText)}));
        ASSERT_TRUE(s.Rows().SetNrOfParameterLists(0));
        KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelWarning);
        EXPECT_FALSE(s.Rows().SetNrOfParameterLists(500));
        EXPECT_EQ(s.Rows().GetNrOfParameterLists(), 0u);
        EXPECT_EQ(s.Value(), Expected(list, {}));
        EXPECT_EQ(capture.Count(), 1u);
    }
}

// Reading every row walks the list parameter's path once; a path written in between is
// walked again, so a value that moved is found where it is now.
TEST(ListParameter, RowsFindTheirListValueOnceWhileNothingElseWalksTheTicket) {
    // Three hundred rows are made. Reading all of them logs "searching value of public parameter
    // V" only once, so the rows share a single walk to their value.
    ListSet s(XY(false), TextList({Simple(TK_TSimpleType::kText)}));
    ASSERT_TRUE(s.Rows().SetNrOfParameterLists(300));
    (void)s.Value();  // another walk of the ticket: the rows must find their value anew
    // The capture starts after the extra Value() walk, so only the searches caused by reading the
    // rows are counted.
    KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelInfo);
    EXPECT_EQ(AllTexts(s.Rows()).size(), 300u);
    std::size_t searches = 0;
    for (const auto& entry : capture.GetEntries()) {
        if (entry.text == "searching value of public parameter V") ++searches;
    }
    EXPECT_EQ(searches, 1u);
    // The value leaves its place and comes back as another array of as many rows.
    DV_TTicket& ticket = s.set.GetTicket();
    // Copies the current array and marks its last element, to tell the new value from the old.
    NQ_TArray moved = NQ_DYNAMIC_CAST(NQ_TArray, s.Value());
    NQ_DYNAMIC_CAST(NQ_TArray, moved)[299] = Text("last");
    // Setting Illegal first removes the value from its place, then the marked copy is put back.
    // Row 299 reads "last", so it found the new array rather than a remembered one.
    ticket.SetParameterValue(NQ_TString("V"), NQ_TAny::Illegal);
    ticket.SetParameterValue(NQ_TString("V"), NQ_TAny(moved));
    EXPECT_EQ(s.Rows().GetParameterList(299).at(0)->GetStringValue(), u"last");
}
