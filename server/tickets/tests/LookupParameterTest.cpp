// Folder lists, preset files and request-filled lists: temp-folder fixtures and the demo
// installation hosted in-process.
#include "ParameterFixture.h"
#include "TagwellSim.h"

#include <tickets/DV_TDefaultsFactory.h>
#include <tickets/DV_TLookupParameters.h>
#include <tickets/DV_TParameters.h>

#include <core/CFS_TProxy.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TURLType.h>
#include <nqtypes/NQ_TURL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ParameterTest;
using TicketTest::U;
using P = Vessa::VessaParametersParameter;
namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::u16string>;

NQ_TAny Text(const std::string& text) {
    return NQ_TAny(NQ_TString(text));
}

void Touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// A fresh folder below the system's temp folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "dovel-lists-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        mPath = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(mPath, error);
    }
    const fs::path& Path() const { return mPath; }
    NQ_TURL URL(const std::string& relative = "") const {
        return NQ_TURL::LocalToURL(
            NQ_TString((relative.empty() ? mPath : mPath / relative).string()));
    }

private:
    fs::path mPath;
};

// a.txt, B.TXT, dot names, links, and files one to five levels down.
void MakeTree(const fs::path& root) {
    Touch(root / "a.txt");
    Touch(root / "B.TXT");
    Touch(root / ".hidden.txt");
    Touch(root / "notes.md");
    Touch(root / "Sub/a.txt");
    Touch(root / "Sub/.dot/x.txt");
    Touch(root / "L1/f2.txt");
    Touch(root / "L1/L2/f3.txt");
    Touch(root / "L1/L2/L3/f4.txt");
    Touch(root / "L1/L2/L3/L4/f5.txt");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    fs::create_directory_symlink(root / "Sub", root / "linkdir");
    fs::create_directory_symlink("/etc", root / "etc.txt");
}

Texts List(const NQ_TURL& folder, int32_t kind, const char* pattern, int32_t depth,
           bool secondName = false) {
    Texts list;
    ListFolderEntries(folder, kind, MakeEntryExpression(NQ_TString(pattern)), list, secondName,
                      depth, {});
    return list;
}

P& OnlyParameter(DV_TParameters& set) {
    return *set.GetGroupList().at(0)->GetParameterList().at(0);
}

NQ_TAny& StoredV(DV_TParameters& set) {
    return set.GetTicket().GetParameterValue(NQ_TString("V"));
}

}  // namespace

TEST(ListFolderEntries, DepthThreeListsFourLevelsWithoutDotsOrLinks) {
    TempFolder temp;
    MakeTree(temp.Path());
    EXPECT_EQ(List(temp.URL(), 1, ".*", 3),
              (Texts{u"B.TXT", u"L1/L2/L3/f4.txt", u"L1/L2/f3.txt", u"L1/f2.txt", u"Sub/a.txt",
                     u"a.txt", u"notes.md"}));
    // Depth 0: the folder's own entries only; folders are their own kind.
    EXPECT_EQ(List(temp.URL(), 1, ".*", 0), (Texts{u"B.TXT", u"a.txt", u"notes.md"}));
    EXPECT_EQ(List(temp.URL(), 0, ".*", 3),
              (Texts{u"L1", u"L1/L2", u"L1/L2/L3", u"L1/L2/L3/L4", u"Sub"}));
    // A lower-case pattern takes upper-case names too.
    EXPECT_EQ(List(temp.URL(), 1, ".*\\.txt", 0), (Texts{u"B.TXT", u"a.txt"}));
    EXPECT_EQ(List(temp.URL(), 1, "A\\.TXT", 3), (Texts{u"Sub/a.txt", u"a.txt"}));
    // The second name form leaves the extension out.
    EXPECT_EQ(List(temp.URL(), 1, ".*\\.txt", 0, true), (Texts{u"B", u"a"}));
    // A start that is a link or no folder lists nothing.
    EXPECT_TRUE(List(temp.URL("linkdir"), 1, ".*", 3).empty());
    EXPECT_TRUE(List(temp.URL("a.txt"), 1, ".*", 3).empty());
    EXPECT_TRUE(List(temp.URL("missing"), 1, ".*", 3).empty());
}

TEST(WildcardToRegex, EscapesEverythingButStarAndQuestionMark) {
    struct Case {
        const char* wildcard;
        const char* regex;
        std::vector<std::pair<const char*, bool>> names;
    };
    const std::vector<Case> cases = {
        {"*.icc", ".*.*\\.icc", {{"a.icc", true}, {"A.ICC", true}, {"aicc", false}}},
        {"", ".*", {{"anything", true}}},
        {"icc", ".*icc", {{"x.icc", true}, {"xicc", true}, {"icc.x", false}}},
        {"*.i(c", ".*.*\\.i\\(c", {{"a.i(c", true}, {"a.ic", false}}},
        {"?.imp", ".*.\\.imp", {{"4.imp", true}, {"4up.imp", true}, {".imp", false}}},
        {"[a]+{2}$^|\\", ".*\\[a\\]\\+\\{2\\}\\$\\^\\|\\\\", {{"x[a]+{2}$^|\\", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wildcard);
        const NQ_TString regex = WildcardToRegex(NQ_TString(c.wildcard));
        EXPECT_EQ(regex.Utf8(), c.regex);
        const boost::wregex expression = MakeEntryExpression(regex);
        for (const auto& [name, matches] : c.names) {
            EXPECT_EQ(boost::regex_match(NQ_TString(name).Wide(), expression), matches) << name;
        }
    }
}

TEST(URLToText, CredentialsAndPortWhereGiven) {
    NQ_TURL url(NQ_TString("ftp://host.example/in/a.pdf"));
    EXPECT_EQ(URLToText(url).Utf8(), "ftp://host.example/in/a.pdf");
    url.SetUser(NQ_TString("anna"));
    EXPECT_EQ(URLToText(url).Utf8(), "ftp://anna@host.example/in/a.pdf");
    url.SetPassword(NQ_TString("s3cret"));
    url.SetPort(2121);
    EXPECT_EQ(URLToText(url).Utf8(), "ftp://anna:s3cret@host.example:2121/in/a.pdf");
    EXPECT_EQ(HidePassword(URLToText(url).U16()), u"ftp://anna@host.example:2121/in/a.pdf");
    EXPECT_EQ(HidePassword(u"plain text: a@b"), u"plain text: a@b");
    EXPECT_EQ(URLToText(NQ_TURL::LocalToURL(NQ_TString("/srv/x"))).Utf8(), "file:///srv/x");
}

TEST(URLParameter, PickListOfTheEntriesBesideTheCurrentFile) {
    TempFolder temp;
    MakeTree(temp.Path());
    DV_TParameters set(OneParameter(NQ_TAny(temp.URL("a.txt")),
                                    NQ_TAny(TK_TURLType(true, false, NQ_TString(".*\\.txt")))));
    P& p = OnlyParameter(set);
    EXPECT_EQ(p.GetType(), P::PickList);
    EXPECT_EQ(p.GetStringValue(), u"a.txt");
    Texts values;
    ASSERT_TRUE(p.GetPossibleStringValues(values));
    EXPECT_EQ(values, (Texts{u"B.TXT", u"L1/L2/L3/f4.txt", u"L1/L2/f3.txt", u"L1/f2.txt",
                             u"Sub/a.txt", u"a.txt"}));
    // Unchanged text keeps the value; a listed entry is stored below the same folder.
    ASSERT_TRUE(p.SetStringValue(u"a.txt"));
    EXPECT_EQ(StoredV(set), NQ_TAny(temp.URL("a.txt")));
    ASSERT_TRUE(p.SetStringValue(u"Sub/a.txt"));
    EXPECT_EQ(StoredV(set), NQ_TAny(temp.URL("Sub/a.txt")));
    // The display stays the entry seen when the set was made.
    EXPECT_EQ(p.GetStringValue(), u"a.txt");
}

TEST(URLParameter, EntriesOutsideTheListAreRefused) {
    TempFolder temp;
    MakeTree(temp.Path());
    DV_TParameters set(
        OneParameter(NQ_TAny(temp.URL("a.txt")), NQ_TAny(TK_TURLType(true, false, NQ_TString()))));
    P& p = OnlyParameter(set);
    const NQ_TAny before = StoredV(set);
    using namespace std::string_literals;
    for (const std::u16string& text :
         {u"../x"s, u"/etc/passwd"s, u"Sub/../../x"s, u"Sub/../a.txt"s, u".hidden.txt"s,
          u"link.txt"s, u"linkdir/a.txt"s, u"etc.txt/passwd"s, u"L1/L2/L3/L4/f5.txt"s,
          u"missing.txt"s, u""s, u"Sub/a.txt\0x"s, u"Sub//a.txt"s, u"./a.txt"s}) {
        SCOPED_TRACE(NQ_TString(text).Utf8());
        KelSys::DebugLogCapture log(1);
        EXPECT_FALSE(p.SetStringValue(text));
        EXPECT_TRUE(log.Contains("Update URL parameter failure: "));
        EXPECT_EQ(StoredV(set), before);
    }
}

TEST(URLParameter, ABadPatternAnswersFalseWithALogLine) {
    TempFolder temp;
    MakeTree(temp.Path());
    DV_TParameters set(OneParameter(NQ_TAny(temp.URL("a.txt")),
                                    NQ_TAny(TK_TURLType(true, false, NQ_TString("(")))));
    P& p = OnlyParameter(set);
    KelSys::DebugLogCapture log(1);
    Texts values;
    EXPECT_FALSE(p.GetPossibleStringValues(values));
    EXPECT_TRUE(log.Contains("Failed to list folder contents for parameter P: \n"));
    log.Clear();
    EXPECT_FALSE(p.SetStringValue(u"Sub/a.txt"));
    EXPECT_TRUE(log.Contains("Update URL parameter failure: "));
}

TEST(URLParameter, AFolderListsFoldersAndPlainURLsAreText) {
    TempFolder temp;
    MakeTree(temp.Path());
    DV_TParameters folders(
        OneParameter(NQ_TAny(temp.URL("Sub")), NQ_TAny(TK_TURLType(true, false, NQ_TString()))));
    Texts values;
    ASSERT_TRUE(OnlyParameter(folders).GetPossibleStringValues(values));
    EXPECT_EQ(values, (Texts{u"L1", u"L1/L2", u"L1/L2/L3", u"L1/L2/L3/L4", u"Sub"}));

    // Without the folder-list flag: the URL as text, never with its password.
    NQ_TURL secret(NQ_TString("ftp://anna@host.example/in"));
    secret.SetPassword(NQ_TString("s3cret"));
    DV_TParameters plain(OneParameter(NQ_TAny(secret), NQ_TAny(TK_TURLType())));
    P& p = OnlyParameter(plain);
    EXPECT_EQ(p.GetType(), P::SimpleEdit);
    const std::u16string shown = p.GetStringValue();
    EXPECT_EQ(shown.find(u"s3cret"), std::u16string::npos);
    EXPECT_FALSE(p.GetPossibleStringValues(values));
    // Taking the shown text back keeps the stored URL with its password.
    ASSERT_TRUE(p.SetStringValue(shown));
    EXPECT_EQ(StoredV(plain), NQ_TAny(secret));
    ASSERT_TRUE(p.SetStringValue(u"ftp://other.example/out"));
    EXPECT_EQ(StoredV(plain), NQ_TAny(NQ_TURL(NQ_TString("ftp://other.example/out"))));
}

TEST(URLParameter, SmartValuesStoreTheURLText) {
    TempFolder temp;
    MakeTree(temp.Path());
    const NQ_TAny type(TK_TURLType(true, true, NQ_TString(".*\\.txt")));
    DV_TParameters set(OneParameter(Text(temp.URL("a.txt").ToString().Utf8()), type));
    P& p = OnlyParameter(set);
    EXPECT_EQ(p.GetType(), P::PickList);
    EXPECT_EQ(p.GetStringValue(), u"a.txt");
    ASSERT_TRUE(p.SetStringValue(u"Sub/a.txt"));
    EXPECT_EQ(StoredV(set), Text("file://" + (temp.Path() / "Sub/a.txt").string()));
    // A smart-name text keeps no URL: a text field.
    DV_TParameters smart(OneParameter(Text("<HouseProfiles/>"), type));
    EXPECT_EQ(OnlyParameter(smart).GetType(), P::SimpleEdit);
    // A stored URL text with a password shows without it.
    DV_TParameters secret(OneParameter(Text("ftp://anna:s3cret@host.example/in"),
                                       NQ_TAny(TK_TURLType(false, true, NQ_TString()))));
    EXPECT_EQ(OnlyParameter(secret).GetStringValue(), u"ftp://anna@host.example/in");
    ASSERT_TRUE(OnlyParameter(secret).SetStringValue(u"ftp://anna@host.example/in"));
    EXPECT_EQ(StoredV(secret), Text("ftp://anna:s3cret@host.example/in"));
}

namespace {

// The demo installation's "Data" root, asked from CFS as the server asks it.
fs::path DataRoot() {
    CFS_TProxy cfs("");
    return fs::path(cfs.GetRootDirectory(NQ_TString("Data"), NQ_TString()).LocalName().Utf8());
}

NQ_TAny PresetType(std::vector<const char*> presets, const char* root, const char* sub,
                   const char* wildcard) {
    TK_TCustomSettingsType type;
    for (const char* preset : presets) type.Presets().Append(Text(preset));
    type.SetRootName(NQ_TString(root));
    type.SetSubFolder(NQ_TString(sub));
    type.SetWildcard(NQ_TString(wildcard));
    return NQ_TAny(type);
}

}  // namespace

TEST(PresetParameter, FixedPresetsThenTheFolderFiles) {
    const fs::path folder = DataRoot() / "presets-test";
    Touch(folder / "one.pst");
    Touch(folder / "TWO.PST");
    Touch(folder / ".hidden.pst");
    Touch(folder / "other.txt");
    Touch(folder / "deeper/three.pst");
    fs::create_symlink(folder / "one.pst", folder / "link.pst");
    struct Case {
        std::string label;
        NQ_TAny type;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"presets and files",
         PresetType({"P", "Q"}, "Data", "presets-test", "*.pst"),
         {u"P", u"Q", u"", u"TWO", u"one"}},
        {"files only", PresetType({}, "Data", "presets-test", "*.pst"), {u"TWO", u"one"}},
        {"missing folder", PresetType({"P", "Q"}, "Data", "no-such-folder", "*.pst"), {u"P", u"Q"}},
        {"bare extension", PresetType({}, "Data", "presets-test", "txt"), {u"other"}},
        {"literal wildcard", PresetType({}, "Data", "presets-test", "*.i(c"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DV_TParameters set(OneParameter(Text("P"), c.type));
        P& p = OnlyParameter(set);
        EXPECT_EQ(p.GetType(), P::PickList);
        Texts values;
        KelSys::DebugLogCapture log(1);
        ASSERT_TRUE(p.GetPossibleStringValues(values));
        EXPECT_EQ(values, c.expected);
        EXPECT_EQ(log.Contains("No such folder: "), c.label == "missing folder");
    }
    // Only listed names are stored.
    DV_TParameters set(OneParameter(Text("P"), cases[0].type));
    P& p = OnlyParameter(set);
    ASSERT_TRUE(p.SetStringValue(u"one"));
    EXPECT_EQ(StoredV(set), Text("one"));
    ASSERT_TRUE(p.SetStringValue(u"Q"));
    EXPECT_EQ(StoredV(set), Text("Q"));
    for (const char16_t* text :
         {u"../x", u"/etc/passwd", u"Sub/../../x", u"", u"link", u"deeper/three", u"three"}) {
        SCOPED_TRACE(NQ_TString(std::u16string(text)).Utf8());
        KelSys::DebugLogCapture log(1);
        EXPECT_FALSE(p.SetStringValue(text));
        EXPECT_TRUE(log.Contains("Update preset parameter failure: "));
        EXPECT_EQ(StoredV(set), Text("Q"));
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

TEST(PresetParameter, AnUnknownRootFailsWithALogLine) {
    DV_TParameters set(OneParameter(Text("P"), PresetType({"P"}, "Nowhere", "x", "*.pst")));
    KelSys::DebugLogCapture log(0);
    Texts values;
    EXPECT_FALSE(OnlyParameter(set).GetPossibleStringValues(values));
    EXPECT_TRUE(log.Contains("Failed to interact with CFS: "));
    EXPECT_FALSE(OnlyParameter(set).SetStringValue(u"Q"));
}

namespace {

NQ_TAny DeviceType(const char* deviceClass, int32_t form, bool none = true, bool smart = false) {
    TK_TRPCType type;
    type.SetService(NQ_TString("WFMgr"));
    type.SetMethod(NQ_TString("GetOutputDevices"));
    type.Request()["Class"] = Text(deviceClass);
    type.SetNoneOption(none);
    type.SetAnswerForm(form);
    type.SetSmart(smart);
    return NQ_TAny(type);
}

}  // namespace

TEST(RPCParameter, PairsShowTheirCaptionsAndStoreTheirValues) {
    DV_TParameters set(OneParameter(Text("ctp-2"), DeviceType("CTP", 1)));
    P& p = OnlyParameter(set);
    EXPECT_EQ(p.GetType(), P::PickList);
    Texts values;
    ASSERT_TRUE(p.GetPossibleStringValues(values));
    EXPECT_EQ(values, (Texts{u"None", u"Platesetter 1 (thermal)", u"Platesetter 2 (violet)"}));
    EXPECT_EQ(p.GetStringValue(), u"Platesetter 2 (violet)");
    ASSERT_TRUE(p.SetStringValue(u"Platesetter 1 (thermal)"));
    EXPECT_EQ(StoredV(set), Text("ctp-1"));
    EXPECT_FALSE(p.SetStringValue(u"Platesetter 3"));
    EXPECT_EQ(StoredV(set), Text("ctp-1"));
    ASSERT_TRUE(p.SetStringValue(u"None"));
    EXPECT_EQ(StoredV(set), Text(""));
    EXPECT_EQ(p.GetStringValue(), u"None");
    // An illegal value shows the None text.
    DV_TParameters illegal(OneParameter(NQ_TAny::MakeIllegal(), DeviceType("CTP", 1)));
    EXPECT_EQ(OnlyParameter(illegal).GetStringValue(), u"None");
}

TEST(RPCParameter, TextsAreBothCaptionAndValue) {
    const uint64_t before = CoreTest::Calls("WFMgr", "GetOutputDevices");
    DV_TParameters set(OneParameter(Text("Proofer 2"), DeviceType("Proof", 0, false)));
    P& p = OnlyParameter(set);
    // The stored text shows without asking the service.
    EXPECT_EQ(p.GetStringValue(), u"Proofer 2");
    EXPECT_EQ(CoreTest::Calls("WFMgr", "GetOutputDevices"), before);
    Texts values;
    ASSERT_TRUE(p.GetPossibleStringValues(values));
    EXPECT_EQ(values, (Texts{u"Proofer 1", u"Proofer 2"}));
    ASSERT_TRUE(p.SetStringValue(u"Proofer 1"));
    EXPECT_EQ(StoredV(set), Text("Proofer 1"));
    // One request for the parameter's life.
    ASSERT_TRUE(p.GetPossibleStringValues(values));
    EXPECT_EQ(CoreTest::Calls("WFMgr", "GetOutputDevices"), before + 1);
    // The first answer is the default of a new row.
    EXPECT_EQ(CreateDefaultValue(NQ_TArray(), NQ_TArray{DeviceType("Proof", 0)}),
              Text("Proofer 1"));
}

TEST(RPCParameter, AFailingServiceLeavesTheNoneText) {
    {
        CoreTest::ServiceOutage outage("WFMgr");
        DV_TParameters set(OneParameter(Text("ctp-1"), DeviceType("CTP", 1)));
        P& p = OnlyParameter(set);
        KelSys::DebugLogCapture log(1);
        Texts values;
        EXPECT_FALSE(p.GetPossibleStringValues(values));
        EXPECT_EQ(values, Texts{u"None"});
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_TRUE(log.Contains("RPC failure: "));
        // Taking the shown text back does not wipe the stored device.
        EXPECT_TRUE(p.SetStringValue(p.GetStringValue()));
        EXPECT_EQ(StoredV(set), Text("ctp-1"));
        EXPECT_FALSE(p.SetStringValue(u"Platesetter 1 (thermal)"));
    }
    // A class the service does not know: an error answer.
    DV_TParameters set(OneParameter(Text("x"), DeviceType("Nope", 1)));
    KelSys::DebugLogCapture log(1);
    Texts values;
    EXPECT_FALSE(OnlyParameter(set).GetPossibleStringValues(values));
    EXPECT_TRUE(log.Contains("RPC failure: "));
}

TEST(RPCParameter, SmartTextsMakeATextField) {
    DV_TParameters smart(OneParameter(Text("<PlatesCTP/>"), DeviceType("CTP", 1, true, true)));
    EXPECT_EQ(OnlyParameter(smart).GetType(), P::SimpleEdit);
    DV_TParameters plain(OneParameter(NQ_TAny(int32_t{3}), DeviceType("CTP", 1, true, true)));
    EXPECT_EQ(OnlyParameter(plain).GetType(), P::PickList);
}

int main(int argc, char** argv) {
    // The None text is made once: its database must be readable before the first use.
    if (const char* source = std::getenv("DOVEL_SOURCE_DIR"))
        ::setenv("NQ_DAT_LOCALE", (std::string(source) + "/site/demo/locale").c_str(), 1);
    Loc::Instance().AddDatabase(NQ_TString("dovel"));
    return TicketTest::RunWithDemoInstallation(argc, argv);
}
