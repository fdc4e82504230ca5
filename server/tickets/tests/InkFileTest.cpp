// The demo's "CTP Plates" ink selection, with edited rows, matched against the inks that the
// demo installation's FileServer finds in real files: a PDF written here with two separations,
// and the menu card with its ink sidecar.
#include "InkFixture.h"
#include "TagwellSim.h"

#include <core/DV_TProxies.h>
#include <core/FS_TProxy.h>

#include <KelSys/DebugLog.h>
#include "TestFiles.h"
#include <nqtypes/NQ_TURL.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace InkTest;
using TicketTest::U;

std::filesystem::path Source() {
    // Sample files and the PDF script are found relative to this root.
    const char* source = std::getenv("DOVEL_SOURCE_DIR");
    return source ? source : ".";
}

// The inks the FileServer finds in `file`.
NQ_TArray QueryInks(const std::filesystem::path& file) {
    // Asks the FileServer proxy's "Query" RPC for just the "Inks" key of the file, given as a
    // local URL. The answer is cast to a dictionary whose "Inks" entry must be an array.
    FS_TProxy files;
    NQ_TDict query;
    query["Inks"] = NQ_TAny();
    const NQ_TAny answer =
        files.RPC(NQ_TString("Query"), NQ_TAny(NQ_TURL::LocalToURL(NQ_TString(file.string()))),
                  NQ_TAny(query), NQ_TAny(NQ_TBool(false)));
    return NQ_DYNAMIC_CAST(NQ_TArray, NQ_DYNAMIC_CAST(NQ_TDict, answer)["Inks"]);
}

// A PDF with two spot separations in `folder`; empty when it could not be written.
std::filesystem::path SeparationPdf(const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "two spots.pdf";
    // Both paths are wrapped in single quotes for the shell, so the space in "two spots.pdf" and
    // in the temporary folder name stays part of one argument.
    const std::string command =
        "python3 '" + (Source() / "server/tickets/tests/data/write_separation_pdf.py").string() +
        "' '" + out.string() + "'";
    // Any nonzero exit status, including python3 not being found, gives an empty path.
    return std::system(command.c_str()) == 0 ? out : std::filesystem::path();
}

DV_TTicket CtpPlates() {
    // Each call loads the demo queue ticket again through the ticket proxy, so every test starts
    // from the stored ticket.
    return DV_TTicket(
        DV_TProxies::Instance().GetTicketProxy()->Load(NQ_TString("PlateOutput/CTP Plates")));
}

Vessa::VessaParametersParameter& Sub(DV_TInkParameterArray& rows, const char* name,
                                     const char* id) {
    // Returns sub-parameter `id` of the first row whose shown ink name is `name`. When there is
    // none it throws runtime_error naming both, which fails the calling test.
    for (const DV_TInkRowPtr& row : rows.RowList()) {
        if (row->GUIInkName() != name) continue;
        for (const auto& p : row->Parameters())
            if (p->GetParameterID() == id) return *p;
    }
    throw std::runtime_error(std::string(name) + ": " + id);
}

const NQ_TDict& Parameters(DV_TParameters& set) {
    return NQ_DYNAMIC_CAST(NQ_TDict, set.GetTicket().Parameters());
}

TEST(InkFiles, TheQueueShowsAllFiveInks) {
    DV_TParameters set(CtpPlates());
    DV_TInkSelectionParameter& ink = InkParameter(set);
    EXPECT_EQ(ink.GetParameterID(), "Inks");
    // The queue ticket holds the four process inks and one book ink, each merged onto itself.
    EXPECT_EQ(
        RowNames(*ink.Rows()),
        (std::vector<std::string>{"Cyan>Cyan", "Magenta>Magenta", "Yellow>Yellow", "Black>Black",
                                  "185 C (LH Solid Coated)>185 C (LH Solid Coated)"}));
    // Each row carries eight sub-parameters.
    EXPECT_EQ(ink.Rows()->GetParameterList(0).size(), 8u);
    EXPECT_TRUE(HasInkSelectionParameter(set.GetTicket()));
}

TEST(InkFiles, PdfWithTwoSeparations) {
    const testsupport::TempDir folder("dovel-inks");
    const auto pdf = SeparationPdf(folder.Path());
    ASSERT_FALSE(pdf.empty()) << "python3 could not write the PDF";
    const NQ_TArray fileInks = QueryInks(pdf);
    // The script writes exactly two separations.
    ASSERT_EQ(fileInks.Size(), 2u);
    DV_TParameters set(CtpPlates());
    DV_TInkParameterArray& rows = *InkParameter(set).Rows();
    // Cyan becomes the red spot with its own ruling; Yellow is merged onto Magenta.
    Sub(rows, "Cyan", "InkMerge").SetStringValue(U(""));
    Sub(rows, "Cyan", "OverrideInkRuling").SetStringValue(U("True"));
    // The ruling is stored rounded: 133.4 comes back as 133.0 in "LPI".
    Sub(rows, "Cyan", "InkRuling").SetFloatValue(133.4);
    Sub(rows, "Cyan", "InkName").SetStringValue(U("LH Theatre Red (Lindenhof Spot)"));
    Sub(rows, "Yellow", "InkMerge").SetStringValue(U("Magenta"));
    // The separation list passed here puts Black, then Magenta, at the front of the stored value.
    UpdateInkSelection(set, fileInks, {U("Black"), U("Magenta")});

    const NQ_TAny& stored = set.GetTicket().GetParameterValue(NQ_TString("Inks"));
    // Black, then Magenta with Yellow merged, the book spot, the red from the renamed Cyan row,
    // and the file's green appended unselected.
    EXPECT_EQ(Shape(stored), "Black|Magenta,Yellow|185 C|LH Theatre Red|LH Forest Green-");
    const NQ_TArray& groups = NQ_DYNAMIC_CAST(NQ_TArray, stored);
    const NQ_TDict& red = NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, groups[3])[0]);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, red["LPI"]).Value(), 133.0);
    // The red is matched to file ink 1, the second of the PDF's two separations.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, red["InkNr"]).Value(), 1);
    EXPECT_EQ(TextOf(red["Type"]), "Designer");
    EXPECT_EQ(TextOf(red["GUIInkName"]), "LH Theatre Red (Lindenhof Spot)");
    const NQ_TDict& spot = NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, groups[2])[0]);
    EXPECT_EQ(TextOf(spot["InkBook"]), "LH Solid Coated");
    // The file gives no ruling: nothing to differ from.
    EXPECT_FALSE(Parameters(set).Contains(NQ_TString("OriginalInks")));
}

TEST(InkFiles, MenuCardWithItsSidecar) {
    const NQ_TArray fileInks = QueryInks(Source() / "site/demo/samples/menu-card.pdf");
    ASSERT_EQ(fileInks.Size(), 3u);
    // A new set for each ruling. 150 equals the file's ruling for Black, so no originals are
    // written; 175 differs, so "OriginalInks" must appear holding the file's 150.
    for (const double ruling : {175.0, 150.0}) {
        SCOPED_TRACE(ruling);
        DV_TParameters set(CtpPlates());
        DV_TInkParameterArray& rows = *InkParameter(set).Rows();
        Sub(rows, "Black", "OverrideInkRuling").SetBooleanValue(true);
        Sub(rows, "Black", "InkRuling").SetFloatValue(ruling);
        // The queue ticket has no gold. It comes from the file as a pending merge target and lands
        // after Cyan in Cyan's group, selected, with the file's book.
        Sub(rows, "Cyan", "InkMerge").SetStringValue(U("LH Bakery Gold (Lindenhof Spot)"));
        UpdateInkSelection(set, fileInks, {});

        const NQ_TAny& stored = set.GetTicket().GetParameterValue(NQ_TString("Inks"));
        EXPECT_EQ(Shape(stored), "185 C|Black|Cyan,LH Bakery Gold|Magenta|Yellow|Die line-");
        const NQ_TArray& groups = NQ_DYNAMIC_CAST(NQ_TArray, stored);
        const NQ_TDict& black = NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, groups[1])[0]);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, black["LPI"]).Value(), ruling);
        EXPECT_EQ(TextOf(black["Dotshape"]), "Round");
        const NQ_TDict& gold = NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, groups[2])[1]);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, gold["Selected"]).Value(), 1);
        EXPECT_EQ(TextOf(gold["InkBook"]), "Lindenhof Spot");
        // The file's bookless die line comes back with attribute Technical and book "None".
        const NQ_TDict& knife = NQ_DYNAMIC_CAST(NQ_TDict, NQ_DYNAMIC_CAST(NQ_TArray, groups[5])[0]);
        EXPECT_EQ(TextOf(knife["Attribute"]), "Technical");
        EXPECT_EQ(TextOf(knife["InkBook"]), "None");

        const bool differs = ruling != 150.0;
        ASSERT_EQ(Parameters(set).Contains(NQ_TString("OriginalInks")), differs);
        if (differs) {
            const NQ_TArray& original = NQ_DYNAMIC_CAST(NQ_TArray, Parameters(set)["OriginalInks"]);
            // The originals hold all three file inks, Black first.
            ASSERT_EQ(original.Size(), 3u);
            const NQ_TDict& first = NQ_DYNAMIC_CAST(NQ_TDict, original[0]);
            EXPECT_EQ(TextOf(first["Color"]), "Black");
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDouble, first["LPI"]).Value(), 150.0);
        }
    }
}

TEST(InkFiles, ColourServiceStoppedLosesNoInk) {
    const NQ_TArray fileInks = QueryInks(Source() / "site/demo/samples/menu-card.pdf");
    DV_TParameters set(CtpPlates());
    DV_TInkSelectionParameter& ink = InkParameter(set);
    ink.Rows();  // shown to the client before the outage
    KelSys::DebugLogCapture log(0);
    {
        // The outage lasts only for the update inside this block.
        CoreTest::ServiceOutage outage("NQCMS");
        UpdateInkSelection(set, fileInks, {});
    }
    // The failure is logged, yet every ink is kept: the book ink under its full shown name, the
    // file's inks appended unselected.
    EXPECT_TRUE(log.Contains("CMS failure: "));
    EXPECT_EQ(Shape(set.GetTicket().GetParameterValue(NQ_TString("Inks"))),
              "185 C (LH Solid Coated)|Black|Cyan|Magenta|Yellow|Black-|LH Bakery Gold-|Die "
              "line-");
}

}  // namespace
