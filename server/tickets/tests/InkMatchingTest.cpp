// Ink matching against file inks, "OriginalInks", sorting and the write-back. NQCMS is the demo
// installation's: a book ink shows as "name (book)" and maps back.
#include "InkFixture.h"
#include "TagwellSim.h"

#include <KelSys/DebugLog.h>

namespace {

using namespace InkTest;
using TicketTest::U;

std::shared_ptr<DV_TInkRow> AddRow(DV_TInkParameterArray& rows, const char* name,
                                   const char* mergeTarget = "") {
    // A single row with an empty name is cleared before the first append, so the array holds
    // exactly the rows added.
    if (rows.RowList().size() == 1 && rows.RowList()[0]->GUIInkName().Empty())
        rows.RowList().clear();
    rows.AppendParameterList();
    auto row = rows.RowList().back();
    row->Ink()["Color"] = NQ_TAny(name);
    row->Ink()["GUIInkName"] = NQ_TAny(name);
    // The returned shared row stays valid after matching, so a test can read its ink later.
    row->MergeTarget() = U(mergeTarget);
    return row;
}

int32_t Int(const NQ_TDict& ink, const char* key) {
    // Reads `key` as NQ_TInt32; used for InkNr, R and Selected.
    return NQ_DYNAMIC_CAST(NQ_TInt32, ink[key]).Value();
}

TEST(InkHelpers, SplitInkNumber) {
    struct Case {
        const char* name;
        int number;
        const char* rest;
    };
    // Only a decimal suffix after the last slash that fits in int32 is removed, leading zeros
    // allowed: "Spot/007" gives 7. An empty, signed, mixed or overflowing suffix keeps the whole
    // name and gives 0. 2147483647 is the int32 maximum, and one more is rejected. "Spot/0"
    // removes the suffix and also gives 0.
    const Case cases[] = {
        {"Spot", 0, "Spot"},
        {"Spot/1", 1, "Spot"},
        {"Spot/0", 0, "Spot"},
        {"a/b/12", 12, "a/b"},
        {"/7", 7, ""},
        {"Spot/", 0, "Spot/"},
        {"Spot/1a", 0, "Spot/1a"},
        {"Spot/-1", 0, "Spot/-1"},
        {"Spot/007", 7, "Spot"},
        {"Spot/2147483647", 2147483647, "Spot"},
        {"Spot/2147483648", 0, "Spot/2147483648"},
        {"Spot/99999999999999999999", 0, "Spot/99999999999999999999"},
    };
    for (const Case& c : cases) {
        NQ_TString name(c.name);
        EXPECT_EQ(SplitInkNumber(name), c.number) << c.name;
        EXPECT_EQ(name, c.rest) << c.name;
    }
}

TEST(InkHelpers, NamesAttributesAndBooklessTypes) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Cyan", "Cyan", true},    {"cyan", "CYAN", true},  {"C", "Cyan", true},
        {"Magenta", "M", true},    {"y", "Yellow", true},   {"K", "Black", true},
        {"C", "Black", false},     {"K", "Cyan", false},    {"Spot", "Spots", false},
        {"X", "Xylophone", false}, {"C", "M", false},       {"", "", true},
        {"Grün", "grün", true},    {"GRÜN", "grün", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InkNamesEqual(NQ_TString(c.a), NQ_TString(c.b)), c.equal) << c.a << "/" << c.b;
        // Each pair is checked both ways, so the comparison must be symmetric.
        EXPECT_EQ(InkNamesEqual(NQ_TString(c.b), NQ_TString(c.a)), c.equal) << c.b << "/" << c.a;
    }
    // Transparent, Background and Knife map to Normal, Varnish and Technical. Any other attribute,
    // the empty one included, passes unchanged.
    for (const auto& [in, out] :
         std::vector<std::pair<const char*, const char*>>{{"Transparent", "Normal"},
                                                          {"Background", "Varnish"},
                                                          {"Knife", "Technical"},
                                                          {"Opaque", "Opaque"},
                                                          {"", ""}})
        EXPECT_EQ(MapInkAttribute(NQ_TString(in)), out);
    // An empty book or exactly "None" is bookless. The comparison is exact, so "none " is not.
    EXPECT_TRUE(IsBooklessInkType(NQ_TString("x"), NQ_TString("")));
    EXPECT_TRUE(IsBooklessInkType(NQ_TString("x"), NQ_TString("None")));
    EXPECT_FALSE(IsBooklessInkType(NQ_TString("x"), NQ_TString("none ")));
}

TEST(InkHelpers, FindFileInkOccurrencesAndBookRetry) {
    // Spot appears at indexes 0, 2 and 3: under book A, under book B, and bookless.
    const NQ_TArray inks = FileInks({FileInk("Spot", "Book A"), FileInk("Cyan"),
                                     FileInk("Spot", "Book B"), FileInk("Spot", "None")});
    struct Case {
        const char* book;
        const char* name;
        int occurrence;
        int index;  // -1: none
    };
    // Without a book, occurrence n picks the n-th ink of that name in file order, and a negative
    // occurrence acts like 0. With a book, that book's inks are counted first and then the
    // bookless one ("Book B", 1 gives 3). An unknown book takes the bookless ink first (3) and
    // then index 2. The letter C finds Cyan.
    const Case cases[] = {
        {"", "Spot", 0, 0},       {"", "Spot", 1, 2},       {"", "Spot", 2, 3},
        {"", "Spot", 3, -1},      {"", "Spot", -1, 0},      {"Book B", "Spot", 0, 2},
        {"Book B", "Spot", 1, 3}, {"Book C", "Spot", 0, 3},  // bookless accepted first
        {"Book C", "Spot", 1, 2}, {"", "C", 0, 1},          {"Book A", "Gold", 0, -1},
    };
    for (const Case& c : cases) {
        // The index is checked only when an ink is found.
        unsigned index = 99;
        const NQ_TDict* found =
            FindFileInk(inks, NQ_TString(c.book), NQ_TString(c.name), c.occurrence, index);
        SCOPED_TRACE(std::string(c.book) + "/" + c.name + "/" + std::to_string(c.occurrence));
        if (c.index < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(index, unsigned(c.index));
            // The result must point into `inks` itself, not at a copy.
            EXPECT_EQ(found, &NQ_DYNAMIC_CAST(NQ_TDict, inks[c.index]));
        }
    }
}

TEST(InkMatching, EdgeCaseTable) {
    struct Case {
        const char* what;
        const char* row;
        NQ_TArray file;
        int inkNr;  // -1: mismatch
        const char* color;
        const char* book;
        const char* type;
        const char* attribute;
    };
    // The file's Type carries its book. A bookless ink comes out with type Designer and an empty
    // book, while a book ink takes the file's book and an empty type. A "name (book)" row splits
    // into colour and book, and GUIInkName always keeps the row's shown name.
    const Case cases[] = {
        {"process letter against the full name", "C", FileInks({FileInk("Cyan")}), 0, "Cyan", "",
         "Designer", ""},
        {"bookless file type None accepted whatever the book", "LH Forest Green (Lindenhof Spot)",
         FileInks({FileInk("Cyan"), FileInk("LH Forest Green", "None", "Knife")}), 1,
         "LH Forest Green", "None", "", "Technical"},
        {"named book against another book: retried without it", "LH Forest Green (Lindenhof Spot)",
         FileInks({FileInk("LH Forest Green", "Other Book", "Background")}), 0, "LH Forest Green",
         "Other Book", "", "Varnish"},
        {"same book", "LH Bakery Gold (Lindenhof Spot)",
         FileInks({FileInk("LH Bakery Gold", "Lindenhof Spot", "Transparent")}), 0,
         "LH Bakery Gold", "Lindenhof Spot", "", "Normal"},
        {"no file inks, book ink", "LH Forest Green (Lindenhof Spot)", NQ_TArray(), -1,
         "LH Forest Green", "Lindenhof Spot", "", ""},
        {"no file inks, bookless ink", "Orange", NQ_TArray(), -1, "Orange", "", "Designer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DV_TInkParameterArray rows("Inks", AllOffered());
        auto row = AddRow(rows, c.row);
        KelSys::DebugLogCapture log(3);
        // Every case here expects MatchFileInks to return false.
        EXPECT_FALSE(rows.MatchFileInks(c.file));
        const NQ_TDict& ink = row->Ink();
        EXPECT_EQ(TextOf(ink["Color"]), c.color);
        EXPECT_EQ(TextOf(ink["InkBook"]), c.book);
        EXPECT_EQ(TextOf(ink["Type"]), c.type);
        EXPECT_EQ(TextOf(ink["Attribute"]), c.attribute);
        EXPECT_EQ(TextOf(ink["GUIInkName"]), c.row);
        // A mismatch leaves no InkNr, logs "Ink mismatch:" and sets LPI to 0. A match takes the
        // file's R, LPI and Dotshape, and flags that file ink as matched.
        if (c.inkNr < 0) {
            EXPECT_FALSE(ink.Contains(NQ_TString("InkNr")));
            EXPECT_TRUE(log.Contains("Ink mismatch:"));
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, ink["LPI"]).Value(), 0.0);
        } else {
            EXPECT_EQ(Int(ink, "InkNr"), c.inkNr);
            EXPECT_TRUE(rows.MatchedFlags()[c.inkNr]);
            EXPECT_EQ(Int(ink, "R"), 10);
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, ink["LPI"]).Value(), 150.0);
            EXPECT_EQ(TextOf(ink["Dotshape"]), "Ellipse");
            EXPECT_TRUE(log.Contains("Ink match: \""));
            EXPECT_TRUE(log.Contains("Ink info: "));
        }
    }
}

TEST(InkMatching, SuffixedRowsTakeSuccessiveInksOfOneName) {
    // Suffixed rows take the first, second and third file inks named Spot. The file has only two,
    // so the third row stays unmatched. The suffix stays in GUIInkName but is dropped from Color.
    DV_TInkParameterArray rows("Inks", AllOffered());
    auto first = AddRow(rows, "Spot/0");
    auto second = AddRow(rows, "Spot/1");
    auto third = AddRow(rows, "Spot/2");
    rows.MatchFileInks(FileInks({FileInk("Spot"), FileInk("Cyan"), FileInk("Spot")}));
    EXPECT_EQ(Int(first->Ink(), "InkNr"), 0);
    EXPECT_EQ(Int(second->Ink(), "InkNr"), 2);
    EXPECT_FALSE(third->Ink().Contains(NQ_TString("InkNr")));
    EXPECT_EQ(TextOf(second->Ink()["GUIInkName"]), "Spot/1");
    EXPECT_EQ(TextOf(second->Ink()["Color"]), "Spot");
    EXPECT_EQ(rows.MatchedFlags(), (std::vector<bool>{true, false, true}));
}

TEST(InkMatching, OverridesAndOriginalInks) {
    struct Case {
        const char* what;
        TK_TInkSelectionType type;
        double fileLpi;  // < 0: the file ink has none
        double rowLpi;   // after matching
        bool original;
    };
    // With the ruling overridden the row keeps its own 150, and a different file ruling goes to
    // "OriginalInks". When the ruling is not offered, the file's 175 replaces the row's ruling. A
    // file ink without LPI leaves 150 and writes no originals.
    const Case cases[] = {
        {"override differs", AllOffered(), 175.0, 150.0, true},
        {"override equal", AllOffered(), 150.0, 150.0, false},
        {"override but ruling not offered", TK_TInkSelectionType(false, true, true, false), 175.0,
         175.0, false},
        {"file without a ruling", AllOffered(), -1, 150.0, false},
    };
    // A top-level path and a nested one are both run, because "OriginalInks" is written beside the
    // selection, in its parent dictionary.
    for (const std::string path : {"Inks", "A/B/Sel"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path + ": " + c.what);
            DV_TTicket ticket =
                InkTicket(NQ_TAny(Groups({{TicketInk("Orange", "", 1, 150.0)}})), c.type, path);
            const std::string parent = path == "Inks" ? "" : "A/B/";
            const NQ_TString originalPath(parent + "OriginalInks");
            // A stale text is stored first, so each case also shows it being removed when no
            // originals are due and replaced when they are.
            ticket.SetParameterValue(originalPath, NQ_TAny("stale"));
            DV_TParameters set(ticket);
            DV_TInkSelectionParameter& ink = InkParameter(set);
            ink.Rows()->RowList()[0]->SetOverridden(DV_TInkRow::Ruling, true);
            const NQ_TArray file = FileInks({FileInk("Orange", "", "Knife", c.fileLpi)});
            UpdateInkSelection(set, file, {});
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, ink.Rows()->RowList()[0]->Ink()["LPI"]).Value(),
                      c.rowLpi);
            const NQ_TDict& holder =
                path == "Inks"
                    ? NQ_DYNAMIC_CAST(NQ_TDict, set.GetTicket().Parameters())
                    : NQ_DYNAMIC_CAST(NQ_TDict,
                                      set.GetTicket().GetParameterValue(NQ_TString("A/B")));
            ASSERT_EQ(holder.Contains(NQ_TString("OriginalInks")), c.original);
            if (c.original) {
                const NQ_TArray& original = NQ_DYNAMIC_CAST(NQ_TArray, holder["OriginalInks"]);
                ASSERT_EQ(original.Size(), 1u);
                const NQ_TDict& o = NQ_DYNAMIC_CAST(NQ_TDict, original[0]);
                EXPECT_EQ(TextOf(o["Color"]), "Orange");
                // Each original has Selected 0, InkNr at the file position, the mapped attribute
                // and the file's LPI, but no Type or GUIInkName.
                EXPECT_EQ(Int(o, "Selected"), 0);
                EXPECT_EQ(Int(o, "InkNr"), 0);
                EXPECT_EQ(TextOf(o["Attribute"]), "Technical");
                EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, o["LPI"]).Value(), c.fileLpi);
                EXPECT_FALSE(o.Contains(NQ_TString("Type")));
                EXPECT_FALSE(o.Contains(NQ_TString("GUIInkName")));
            }
            // In every case the selection itself stays one group with Orange selected.
            EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString(path))), "Orange");
        }
    }
}

TEST(InkMatching, MissingFileKeysKeepTheRowAndStayOutOfTheOriginals) {
    DV_TParameters set(InkTicket(NQ_TAny(Groups({{TicketInk("Orange")}})), AllOffered()));
    DV_TInkSelectionParameter& ink = InkParameter(set);
    // The override alone would differ, 45 against 15, but the bare file ink has no angle.
    ink.Rows()->RowList()[0]->SetOverridden(DV_TInkRow::Angle, true);  // 45 against 15
    // The bare file ink has only Color, Type and Attribute.
    NQ_TDict bare;
    bare["Color"] = NQ_TAny("Orange");
    bare["Type"] = NQ_TAny("");
    bare["Attribute"] = NQ_TAny("");
    UpdateInkSelection(set, FileInks({bare}), {});
    const NQ_TDict& row = ink.Rows()->RowList()[0]->Ink();
    // Missing file keys leave the row's LPI at 150, yet R is 0 rather than the ticket's 1.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, row["LPI"]).Value(), 150.0);
    EXPECT_EQ(Int(row, "R"), 0);
    // No difference can be seen without the file's angle: no originals.
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TDict, set.GetTicket().Parameters())
                     .Contains(NQ_TString("OriginalInks")));
    NQ_TDict originalBare;
    // Only keys the file ink has are copied, plus InkNr taken from the second argument.
    FileInkToTicketInk(bare, 4, originalBare);
    for (const char* key : {"R", "G", "B", "LPI", "Angle", "Dotshape"})
        EXPECT_FALSE(originalBare.Contains(NQ_TString(key))) << key;
    EXPECT_EQ(Int(originalBare, "InkNr"), 4);
    const NQ_TArray stored =
        NQ_DYNAMIC_CAST(NQ_TArray, set.GetTicket().GetParameterValue(NQ_TString("Inks")));
    // No key of any stored ink may hold an illegal value.
    for (const NQ_TAny& group : stored)
        for (const NQ_TAny& i : NQ_DYNAMIC_CAST(NQ_TArray, group))
            for (const auto& [key, value] : NQ_DYNAMIC_CAST(NQ_TDict, i))
                EXPECT_FALSE(value.IsIllegal()) << key;
}

TEST(InkMatching, SortOrder) {
    struct Case {
        std::vector<const char*> separations;
        std::vector<const char*> rows;
        std::vector<std::string> sorted;
    };
    // Rows named in the separation list come first, in that list's order and counted once even
    // when repeated. The rest follow in plain code-unit order, so upper case goes before lower:
    // "Ab", "B", "a", "b". The match is exact: "Go" and "cyan" are not placed by "Gold" or "Cyan".
    const Case cases[] = {
        {{"Black", "Cyan"},
         {"Cyan", "Orange", "Black", "Green"},
         {"Black>", "Cyan>", "Green>", "Orange>"}},
        {{}, {"b", "B", "a", "Ab"}, {"Ab>", "B>", "a>", "b>"}},
        {{"Gold", "Cyan", "Gold"}, {"Cyan", "Gold", "Go"}, {"Gold>", "Cyan>", "Go>"}},
        {{"Cyan"}, {"cyan", "Cyan"}, {"Cyan>", "cyan>"}},
    };
    for (const Case& c : cases) {
        DV_TInkParameterArray rows("Inks", AllOffered());
        for (const char* name : c.rows) AddRow(rows, name);
        std::vector<Vessa::uni16string> separations;
        for (const char* s : c.separations) separations.push_back(U(s));
        rows.Sort(separations);
        EXPECT_EQ(RowNames(rows), c.sorted);
    }
}

TEST(InkWriteBack, GroupingTable) {
    struct Case {
        const char* what;
        TK_TInkSelectionType type;
        std::vector<std::pair<const char*, const char*>> rows;  // name, merge target
        NQ_TArray file;                                         // empty: matching never ran
        std::string shape;
    };
    // All flags false groups rows by name without their "/n" suffix and ignores merge targets.
    // Only the last flag true puts every ink in one group.
    const TK_TInkSelectionType byName(false, false, false, false);
    const TK_TInkSelectionType allInOne(false, false, false, true);
    // Rows keep their order inside a group, even when one merges into a target listed later. A
    // merge target that is not among the rows is looked up in the file only after matching ran.
    // When the file has it, it joins the group; otherwise it is left out, and unmatched file inks
    // are appended unselected. Rows with empty names write nothing, and no file inks are added.
    const Case cases[] = {
        {"merge targets",
         AllOffered(),
         {{"Cyan", "Cyan"}, {"Magenta", "Cyan"}, {"Spot", "Spot"}},
         NQ_TArray(),
         "Cyan,Magenta|Spot"},
        {"merging ink before its target",
         AllOffered(),
         {{"Magenta", "Cyan"}, {"Cyan", "Cyan"}},
         NQ_TArray(),
         "Magenta,Cyan"},
        {"a pending target taken from the file",
         AllOffered(),
         {{"Spot", "Gold"}},
         FileInks({FileInk("Spot"), FileInk("Gold")}),
         "Spot,Gold"},
        {"a pending target the file lacks",
         AllOffered(),
         {{"Spot", "Gold"}},
         FileInks({FileInk("Spot"), FileInk("Cyan")}),
         "Spot|Cyan-"},
        {"no matching, no pending look-up", AllOffered(), {{"Spot", "Gold"}}, NQ_TArray(), "Spot"},
        {"merge target ignored without merging",
         byName,
         {{"Spot", "Gold"}, {"Gold", ""}},
         NQ_TArray(),
         "Spot|Gold"},
        {"by name without suffix",
         byName,
         {{"Spot/1", ""}, {"Cyan", ""}, {"Spot/2", ""}},
         NQ_TArray(),
         "Spot/1,Spot/2|Cyan"},
        {"all in one",
         allInOne,
         {{"Spot", ""}, {"Cyan", ""}, {"Gold", ""}},
         NQ_TArray(),
         "Spot,Cyan,Gold"},
        {"unmatched file inks appended unselected",
         AllOffered(),
         {{"A", "A"}},
         FileInks({FileInk("A"), FileInk("B"), FileInk("C")}),
         "A|B-|C-"},
        {"empty names: nothing, no file ink added",
         AllOffered(),
         {{"", ""}, {"", "X"}},
         FileInks({FileInk("B")}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DV_TInkParameterArray rows("Inks", c.type);
        for (const auto& [name, target] : c.rows) AddRow(rows, name, target);
        // Matching runs only for cases with file inks, so an empty array tests the write-back with
        // no match at all.
        if (c.file.Size() > 0) rows.MatchFileInks(c.file);
        const NQ_TArray value = rows.BuildTicketValue();
        EXPECT_EQ(Shape(NQ_TAny(value)), c.shape);
    }
}

TEST(InkWriteBack, PendingTargetIsSelectedAndNotListedAgain) {
    // A merge target with a book, absent from the rows, is taken from the file. It is written
    // selected into the merging row's group, with its file position as InkNr, and that file ink is
    // flagged matched so it is not appended again.
    DV_TInkParameterArray rows("Inks", AllOffered());
    AddRow(rows, "Spot", "LH Bakery Gold (Lindenhof Spot)");
    rows.MatchFileInks(FileInks({FileInk("Spot"), FileInk("LH Bakery Gold", "Lindenhof Spot")}));
    const NQ_TArray value = rows.BuildTicketValue();
    ASSERT_EQ(value.Size(), 1u);
    const NQ_TArray& group = NQ_DYNAMIC_CAST(NQ_TArray, value[0]);
    ASSERT_EQ(group.Size(), 2u);
    const NQ_TDict& gold = NQ_DYNAMIC_CAST(NQ_TDict, group[1]);
    EXPECT_EQ(TextOf(gold["Color"]), "LH Bakery Gold");
    EXPECT_EQ(TextOf(gold["InkBook"]), "Lindenhof Spot");
    EXPECT_EQ(Int(gold, "Selected"), 1);
    EXPECT_EQ(Int(gold, "InkNr"), 1);
    EXPECT_EQ(rows.MatchedFlags(), (std::vector<bool>{true, true}));
}

TEST(InkWriteBack, EmptySelectionStoresTheText) {
    DV_TParameters set(InkTicket(NQ_TAny(Groups({{TicketInk("C")}})), AllOffered()));
    DV_TInkSelectionParameter& ink = InkParameter(set);
    ink.StoreInks();  // rows never built: nothing
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("Inks"))), "C");
    // Removing the only row leaves the selection empty, and StoreInks then writes the text "*"
    // instead of an array.
    ink.Rows()->RemoveParameterList(ink.Rows()->GetParameterList(0));
    ink.StoreInks();
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("Inks"))), "text:*");
    // "*" loads as the empty selection, and a new row is written again.
    DV_TParameters again(set.GetTicket());
    DV_TInkSelectionParameter& reloaded = InkParameter(again);
    // A set built from the "*" text reports its rows as loaded straight after construction.
    EXPECT_TRUE(reloaded.RowsLoaded());
    AddRow(*reloaded.Rows(), "Orange");
    reloaded.StoreInks();
    EXPECT_EQ(Shape(again.GetTicket().GetParameterValue(NQ_TString("Inks"))), "Orange");
}

TEST(InkWriteBack, RoundTripKeepsTheSelectedInks) {
    // Y is stored unselected and produces no row. K has no Selected key, counts as selected and is
    // matched to Black.
    const NQ_TArray value =
        Groups({{TicketInk("C"), TicketInk("LH Theatre Red", "Lindenhof Spot")},
                {TicketInk("Y", "", 0)},
                {TicketInk("LH Forest Green", "Lindenhof Spot"), TicketInk("K", "", -1)}});
    DV_TParameters set(InkTicket(NQ_TAny(value), AllOffered()));
    DV_TInkSelectionParameter& ink = InkParameter(set);
    const std::vector<std::string> before = RowNames(*ink.Rows());
    UpdateInkSelection(set,
                       FileInks({FileInk("Cyan"), FileInk("LH Theatre Red", "Lindenhof Spot"),
                                 FileInk("LH Forest Green", "Lindenhof Spot"), FileInk("Black"),
                                 FileInk("Die line", "None", "Knife")}),
                       {U("Cyan"), U("LH Theatre Red (Lindenhof Spot)"),
                        U("LH Forest Green (Lindenhof Spot)"), U("Black")});
    const NQ_TAny& stored = set.GetTicket().GetParameterValue(NQ_TString("Inks"));
    // Letters show their full names, and each group keeps its first ink as the others' merge
    // target. The file's die line is appended unselected.
    EXPECT_EQ(Shape(stored), "Cyan,LH Theatre Red|LH Forest Green,Black|Die line-");
    DV_TInkParameterArray reloaded("Inks", AllOffered());
    reloaded.LoadRows(NQ_DYNAMIC_CAST(NQ_TArray, stored));
    // Reloading the stored value gives the same rows as loading the original.
    EXPECT_EQ(RowNames(reloaded), before);
    EXPECT_EQ(before, (std::vector<std::string>{
                          "Cyan>Cyan", "LH Theatre Red (Lindenhof Spot)>Cyan",
                          "LH Forest Green (Lindenhof Spot)>LH Forest Green (Lindenhof Spot)",
                          "Black>LH Forest Green (Lindenhof Spot)"}));
}

TEST(InkMatching, ColourServiceDownLosesNoInk) {
    // During the outage C and M still expand to Cyan and Magenta. The book ink is kept under its
    // shown name, and every file ink, Cyan included, is appended unselected.
    const NQ_TArray value = Groups(
        {{TicketInk("C"), TicketInk("M")}, {TicketInk("LH Forest Green", "Lindenhof Spot")}});
    DV_TParameters set(InkTicket(NQ_TAny(value), AllOffered()));
    DV_TInkSelectionParameter& ink = InkParameter(set);
    ink.Rows();  // shown before the outage
    KelSys::DebugLogCapture log(0);
    {
        CoreTest::ServiceOutage outage("NQCMS");
        UpdateInkSelection(set, FileInks({FileInk("Cyan"), FileInk("Gold")}), {});
    }
    EXPECT_TRUE(log.Contains("CMS failure: "));
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("Inks"))),
              "Cyan,Magenta|LH Forest Green (Lindenhof Spot)|Cyan-|Gold-");
}

TEST(InkMatching, EverySelectionOfTheSetAndOthersLeftAlone) {
    // Each selection is matched on its own against the same file inks: each ends with its own ink
    // selected and the other appended unselected. The plain "Name" parameter stays as it was.
    DV_TTicket ticket = InkTicket(NQ_TAny(Groups({{TicketInk("C")}})), AllOffered(), "First");
    ParameterTest::Params(ticket)["Second"] = NQ_TAny(Groups({{TicketInk("K")}}));
    ParameterTest::Params(ticket)["Name"] = NQ_TAny("job");
    // Both go into group 0, the "Separations" group made by InkTicket. "Second" gets the same
    // selection type as "First"; "Name" gets an empty value.
    ParameterTest::AddPublic(ticket, 0, {"Second", {"Second"}, NQ_TAny(AllOffered())});
    ParameterTest::AddPublic(ticket, 0, {"Name", {"Name"}, NQ_TAny()});
    DV_TParameters set(ticket);
    UpdateInkSelection(set, FileInks({FileInk("Cyan"), FileInk("Black")}), {});
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("First"))), "Cyan|Black-");
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("Second"))), "Black|Cyan-");
    EXPECT_EQ(TextOf(set.GetTicket().GetParameterValue(NQ_TString("Name"))), "job");
}

}  // namespace
