// Ticket files: the value notation, malformed input, the site's ticket folder
// and every demo ticket.
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/TK_TTicketFolder.h>
#include <Varrow/Varrow.h>

#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TTree.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path SourceDir() {
    const char* dir = std::getenv("DOVEL_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(DOVEL_TEST_SOURCE_DIR);
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varrow-test-XXXXXX").string();
        mPath = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(mPath, ec);
    }
    const fs::path& Path() const { return mPath; }
    void Write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((mPath / rel).parent_path());
        std::ofstream(mPath / rel) << text;
    }

private:
    fs::path mPath;
};

std::string ErrorOf(const std::string& text) {
    try {
        TK_TTicketFile::Parse(text, {}, "t.json");
    } catch (const TK_ENotATicket& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(VarrowFile, MalformedInputNamesTheProblem) {
    struct Case {
        const char* text;
        const char* expected;  // part of the message
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"Ticket\": {}", "not valid JSON"},
        {"[1]", "no JSON object"},
        {"{\"Public\": true}", "has no \"Ticket\""},
        {"{\"Ticket\": {}, \"Extra\": 1}", "/Extra: unknown key"},
        {"{\"Public\": \"yes\", \"Ticket\": {}}", "/Public: expected true or false"},
        {"{\"Ticket\": []}", "/Ticket: expected a ticket object"},
        {"{\"Ticket\": {\"Nmae\": \"x\"}}", "/Ticket/Nmae: unknown field of TK_TTicket 'Nmae'"},
        {"{\"Ticket\": {\"$class\": \"TK_TSimpleType\"}}",
         "/Ticket/$class: expected a TK_TTicket here"},
        {"{\"Ticket\": {\"Name\": 5}}", "/Ticket/Name: expected a text"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": 5000000000}}}",
         "/Ticket/Parameters/a: the integer 5000000000 does not fit 32 bits"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$int8\": 300}}}}",
         "/Ticket/Parameters/a/$int8: expected an integer from -128 to 127"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$uint16\": -1}}}}",
         "expected an integer from 0 to 65535"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$uint32\": 1.5}}}}", "expected an integer"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$float\": 1e40}}}}", "does not fit a float"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$double\": \"NaN!\"}}}}", "expected a number"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$bogus\": 1}}}}", "unknown typed form '$bogus'"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$int8\": 1, \"b\": 2}}}}",
         "must have that key alone"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": null}}}", "null stands only in"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": 1, \"a\": 2}}}", "duplicate key 'a'"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$time\": \"2024-02-30T00:00:00Z\"}}}}",
         "expected a UTC time"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$time\": \"2024-02-03 00:00:00\"}}}}",
         "expected a UTC time"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$interval\": \"90\"}}}}", "expected seconds"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$userinfo\": [\"x\"]}}}}",
         "expected [\"name\", \"domain\"]"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$packed\": \"!!!!\"}}}}", "expected Base64"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$packed\": \"AAAA\"}}}}",
         "malformed packed value"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$illegal\": 0}}}}", "expected null"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$class\": \"TK_TNothing\"}}}}",
         "unknown class 'TK_TNothing'"},
        {"{\"Ticket\": {\"Parameters\": {\"a\": {\"$class\": 5}}}}",
         "the class name must be a text"},
        {"{\"Ticket\": {\"UserName\": \"olaf\"}}",
         "/Ticket/UserName: expected [\"name\", \"domain\"]"},
        {"{\"Ticket\": {\"JobFolderURL\": 5}}", "expected a URL text"},
        {"{\"Ticket\": {\"Inputs\": {}}}", "/Ticket/Inputs: expected an array"},
        {"{\"Ticket\": {\"TicketChain\": []}}", "/Ticket/TicketChain: expected an object"},
        {"{\"Ticket\": {\"TicketChain\": {\"x\": {\"Nmae\": 1}}}}",
         "/Ticket/TicketChain/x/Nmae: unknown field of TK_TTicket"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"Name\": \"g\", \"Caption\": \"c\"}]}}",
         "unknown field of TK_TPublicParameterGroup 'Caption'"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": [{\"Paths\": \"a\"}]}]}}",
         "/Ticket/PublicParameters/0/PublicParameters/0/Paths: expected an array"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": "
         "[{\"DefaultRestrictedIndex\": \"1\"}]}]}}",
         "expected an integer or {\"$illegal\": null}"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": [{\"Types\": [{\"$class\": "
         "\"TK_TSimpleType\", \"Kind\": \"text\"}]}]}]}}",
         "/Types/0/Kind: expected an integer"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": [{\"Types\": [{\"$class\": "
         "\"TK_TUnitType\", \"UnitKind\": -2}]}]}]}}",
         "expected an integer of 0 or more"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": [{\"Types\": [{\"$class\": "
         "\"TK_TPopupType\", \"Values\": \"a\"}]}]}]}}",
         "expected an array or {\"$list\": [...]}"},
        {"{\"Ticket\": {\"PublicParameters\": [{\"PublicParameters\": [{\"Types\": [{\"$class\": "
         "\"TK_TInkSelectionType\", \"$x\": 1}]}]}]}}",
         "cannot start with \"$\""},
        {"{\"Ticket\": {\"Name\": \"\\ud800\"}}", "not valid JSON"},
        {"{\"Ticket\": {\"Name\": \"\xff\"}}", "not valid JSON"},
    };
    for (const Case& c : cases) {
        const std::string message = ErrorOf(c.text);
        EXPECT_NE(message.find(c.expected), std::string::npos)
            << "input: " << c.text << "\nmessage: " << message;
        EXPECT_EQ(message.rfind("t.json: ", 0), 0u) << message;
    }
}

TEST(VarrowFile, NestingIsLimited) {
    std::string deep = "{\"Ticket\": {\"Parameters\": {\"a\": ";
    const uint32_t levels = TK_kMaxTicketNesting + 10;
    for (uint32_t i = 0; i < levels; ++i) deep += "[";
    for (uint32_t i = 0; i < levels; ++i) deep += "]";
    deep += "}}}";
    EXPECT_NE(ErrorOf(deep).find("nested deeper than"), std::string::npos);
    // Within the JSON limit, but deeper than the middleware carries.
    std::string travel = "{\"Ticket\": {\"Parameters\": {\"a\": ";
    for (uint32_t i = 0; i < 100; ++i) travel += "[";
    for (uint32_t i = 0; i < 100; ++i) travel += "]";
    travel += "}}}";
    EXPECT_NE(ErrorOf(travel).find("cannot travel through the middleware"), std::string::npos)
        << ErrorOf(travel);
    EXPECT_NE(ErrorOf(std::string(TK_kMaxTicketFileSize + 1, ' ')).find("larger than"),
              std::string::npos);
}

TEST(VarrowFile, EveryValueKindRoundTrips) {
    NQ_TTree tree;
    tree.SetAt(NQ_TString("a/b"), NQ_TAny(NQ_TInt32(1)));
    NQ_TDict tagged;
    tagged.Add(NQ_TString("$looks-like-a-tag"), NQ_TAny(1));
    const NQ_TAny values[] = {
        NQ_TAny(NQ_TString("text with \"quotes\" and ü")),
        NQ_TAny(NQ_TBool(true)),
        NQ_TAny(NQ_TInt8(-128)),
        NQ_TAny(NQ_TInt16(32767)),
        NQ_TAny(NQ_TInt32(std::numeric_limits<int32_t>::min())),
        NQ_TAny(NQ_TInt64(std::numeric_limits<int64_t>::min())),
        NQ_TAny(NQ_TInt64(std::numeric_limits<int64_t>::max())),
        NQ_TAny(NQ_TUInt8(255)),
        NQ_TAny(NQ_TUInt16(65535)),
        NQ_TAny(NQ_TUInt32(4294967295u)),
        NQ_TAny(NQ_TUInt64(std::numeric_limits<uint64_t>::max())),
        NQ_TAny(NQ_TFloat(0.1f)),
        NQ_TAny(NQ_TFloat(-std::numeric_limits<float>::infinity())),
        NQ_TAny(NQ_TDouble(0.1)),
        NQ_TAny(NQ_TDouble(300.0)),
        NQ_TAny(NQ_TDouble(-0.0)),
        NQ_TAny(NQ_TDouble(1e300)),
        NQ_TAny(NQ_TDouble(std::numeric_limits<double>::infinity())),
        NQ_TAny(NQ_TArray{NQ_TInt32(1), NQ_TString("x")}),
        NQ_TAny(NQ_TList{NQ_TInt32(1), NQ_TList{}}),
        NQ_TAny(tagged),
        NQ_TAny(NQ_TDict()),
        NQ_TAny(NQ_TURL(NQ_TString("file:///data/a%20b/c.pdf"))),
        NQ_TAny(NQ_TURL(NQ_TString("ftp://user@host:2121/x/y"))),
        NQ_TAny(NQ_TUserInfo(NQ_TString("anna"), NQ_TString("lindenhof"))),
        NQ_TAny(NQ_TTime(1715090589, 0)),
        NQ_TAny(NQ_TTime(1715090589, 123456)),
        NQ_TAny(NQ_TTime(-62167219201, 0)),  // before year 0: numeric form
        NQ_TAny(NQ_TInterval(5400, 0)),
        NQ_TAny(NQ_TInterval(-3, 250000)),
        NQ_TAny(),
        NQ_TAny::MakeIllegal(),
        NQ_TAny(tree),
        NQ_TAny(TK_TSimpleType(TK_TSimpleType::kTime, true)),
    };
    for (const NQ_TAny& v : values) {
        const std::string json = TK_ValueToJson(v);
        SCOPED_TRACE(json);
        const NQ_TAny back = TK_ValueFromJson(json);
        EXPECT_STREQ(back.ClassName(), v.ClassName());
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(TK_ValueToJson(NQ_TAny(NQ_TInt32(5))), "5");
    EXPECT_EQ(TK_ValueToJson(NQ_TAny(NQ_TUInt32(5))), "{\"$uint32\":5}");
    EXPECT_EQ(TK_ValueToJson(NQ_TAny(NQ_TTime(1715090589, 0))),
              "{\"$time\":\"2024-05-07T14:03:09Z\"}");
    EXPECT_EQ(TK_ValueToJson(NQ_TAny(NQ_TDouble(2.0))), "2.0");
    EXPECT_THROW(TK_ValueFromJson("1 2"), TK_ENotATicket);
}

TEST(VarrowFile, UrlPasswordsAreNeverWritten) {
    NQ_TURL url(NQ_TString("ftp://user:secret@host/x"));
    ASSERT_EQ(url.Password(), NQ_TString("secret"));
    EXPECT_EQ(TK_ValueToJson(NQ_TAny(url)).find("secret"), std::string::npos);
}

TEST(VarrowFile, VariablesInUrlsAreReplacedAndEscaped) {
    TK_TTicketFileOptions options;
    options.variables["DATA"] = "/srv/data dir/100%";
    const NQ_TAny v = TK_ValueFromJson(
        "[{\"$url\": \"file://${DATA}/jobs\"}, {\"$url\": \"file://${OTHER}/x\"}, \"${DATA}\"]",
        options);
    const auto& a = NQ_DYNAMIC_CAST(NQ_TArray, v);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, a[0]).Path(), NQ_TString("/srv/data dir/100%/jobs"));
    // An unknown variable stays as written (here it is read as the host).
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, a[1]).Host(), NQ_TString("${OTHER}"));
    // Only URLs are substituted.
    EXPECT_EQ(a[2], NQ_TAny("${DATA}"));
}

TEST(VarrowFile, DefaultClassesAndTheirEscapes) {
    const char* text = R"({"Ticket": {
        "TicketChain": {"next": {"Name": "N"}, "odd": {"$dict": {"k": 1}}},
        "SequenceTickets": [{"Name": "S"}],
        "PublicParameters": [{"Name": "G", "PublicParameters": [{"Name": "P", "Paths": ["a"],
            "RestrictedValues": [{"Name": "R", "Values": [1]}]}]}]}})";
    const TK_TTicketFile f = TK_TTicketFile::Parse(text);
    EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TTicket, f.ticket.TicketChain()[NQ_TString("next")]).Name(),
              NQ_TString("N"));
    EXPECT_TRUE(f.ticket.TicketChain()[NQ_TString("odd")].Is<NQ_TDict>());
    EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TTicket, f.ticket.SequenceTickets()[0]).Name(), NQ_TString("S"));
    const auto& g = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, f.ticket.PublicParameters()[0]);
    const auto& p = NQ_DYNAMIC_CAST(TK_TPublicParameter, g.PublicParameters()[0]);
    EXPECT_EQ(NQ_DYNAMIC_CAST(TK_TRestrictedValue, p.RestrictedValues()[0]).Name(),
              NQ_TString("R"));
    EXPECT_FALSE(f.isPublic);
    // Written and read again: the plain dictionary keeps its escape.
    const TK_TTicketFile again = TK_TTicketFile::Parse(f.ToText());
    EXPECT_EQ(again.ticket, f.ticket);
    EXPECT_NE(f.ToText().find("\"$dict\""), std::string::npos);
}

TEST(VarrowFile, CheckReportsUnusableParts) {
    const char* text = R"({"Ticket": {
        "Inputs": ["not a url"],
        "TicketChain": {"x": {"$dict": {}}},
        "PublicParameters": [
          {"$class": "TK_TTicket"},
          {"Name": "G", "PublicParameters": [
            {"Name": "NoPath"},
            {"Name": "R", "Paths": ["a", "b"], "RestrictedValues": [{"Name": "one", "Values": [1]}],
             "DefaultRestrictedIndex": 3},
            {"Name": "T", "Paths": ["c"], "Types": [
              "text",
              {"$class": "TK_TPopupType", "Captions": ["A", "B"], "Values": [1]},
              {"$class": "TK_TRPCType"},
              {"$class": "TK_TListType", "Names": ["a"], "Types": [{"$class": "TK_TSimpleType"}, {"$class": "TK_TSimpleType"}]},
              {"$class": "TK_TSimpleType", "Kind": 40}]}]}]}})";
    const std::vector<TK_TTicketFile::Problem> problems = TK_TTicketFile::Parse(text).Check();
    auto has = [&](const std::string& where, const std::string& part, bool error) {
        for (const auto& p : problems)
            if (p.where == where && p.text.find(part) != std::string::npos && p.error == error)
                return true;
        return false;
    };
    EXPECT_TRUE(has("/Ticket/Inputs/0", "expected a URL", true));
    EXPECT_TRUE(has("/Ticket/TicketChain/x", "expected a ticket", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/0", "expected a group", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/0/Paths", "needs a path", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/1/RestrictedValues/0/Values",
                    "one value per path", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/1/DefaultRestrictedIndex",
                    "names no restricted value", false));
    EXPECT_TRUE(
        has("/Ticket/PublicParameters/1/PublicParameters/2/Types/0", "expected a type", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/2/Types/1",
                    "as many captions as values", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/2/Types/2",
                    "a service and a method", true));
    EXPECT_TRUE(
        has("/Ticket/PublicParameters/1/PublicParameters/2/Types/3", "a name per column", true));
    EXPECT_TRUE(has("/Ticket/PublicParameters/1/PublicParameters/2/Types/4/Kind", "unknown kind 40",
                    false));
    EXPECT_EQ(problems.size(), 11u);
}

TEST(VarrowFile, WriteAndReadBack) {
    TempDir dir;
    TK_TTicketFile f;
    f.isPublic = true;
    f.ticket.SetTaskName(NQ_TString("Preflight"));
    NQ_DYNAMIC_CAST(NQ_TDict, f.ticket.Parameters()).Add(NQ_TString("x"), NQ_TAny(NQ_TUInt16(3)));
    f.Write(dir.Path() / "Fresh.json");
    const TK_TTicketFile back = TK_TTicketFile::Read(dir.Path() / "Fresh.json");
    EXPECT_TRUE(back.isPublic);
    EXPECT_EQ(back.ticket.Name(), NQ_TString("Fresh"));  // from the file name
    back.ticket.Name();
    TK_TTicket expected = f.ticket;
    expected.SetName(NQ_TString("Fresh"));
    EXPECT_EQ(back.ticket, expected);
    EXPECT_THROW(TK_TTicketFile::Read(dir.Path() / "Missing.json"), TK_ENoSuchTicket);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(VarrowFolder, AnswersAsATicketServer) {
    TempDir dir;
    dir.Write("Preflight/B.json", R"({"Public": true, "Ticket": {"TaskName": "Preflight"}})");
    dir.Write("Preflight/A.json", R"({"Ticket": {"Name": "A"}})");
    dir.Write("Preflight/notes.txt", "not a ticket");
    dir.Write("Broken/X.json", R"({"Ticket": {"Bad": 1}})");
    dir.Write("Outside/Secret.json", R"({"Public": true, "Ticket": {}})");
    fs::create_directories(dir.Path() / "tickets");
    TK_TTicketFolder folder(dir.Path());

    const NQ_TList attrs = folder.TicketAttributes(NQ_TString("Preflight"));
    ASSERT_EQ(attrs.Entries(), 2u);
    const auto& first = NQ_DYNAMIC_CAST(NQ_TDict, attrs.At(0));
    EXPECT_EQ(first[NQ_TString("Name")], NQ_TAny("A"));
    EXPECT_EQ(first[NQ_TString("Public")], NQ_TAny(NQ_TBool(false)));
    const auto& second = NQ_DYNAMIC_CAST(NQ_TDict, attrs.At(1));
    EXPECT_EQ(second[NQ_TString("Name")], NQ_TAny("B"));
    EXPECT_EQ(second[NQ_TString("Public")], NQ_TAny(NQ_TBool(true)));

    EXPECT_EQ(folder.Load(NQ_TString("Preflight/B")).ticket.Name(), NQ_TString("B"));
    EXPECT_TRUE(folder.Load(NQ_TString("/Preflight/B")).isPublic);
    EXPECT_THROW(folder.Load(NQ_TString("Preflight/C")), TK_ENoSuchTicket);
    EXPECT_THROW(folder.Load(NQ_TString("Broken/X")), TK_ENotATicket);
    EXPECT_THROW(folder.TicketAttributes(NQ_TString("Broken")), TK_ENotATicket);
    for (const char* bad :
         {"Preflight", "Unknown/B", "../Preflight/B", "Preflight/../Outside/Secret",
          "Preflight/.hidden", "/", "", "Preflight/"}) {
        EXPECT_THROW(folder.Load(NQ_TString(bad)), TK_ETicketException) << bad;
    }
    EXPECT_THROW(folder.Load(NQ_TString("Unknown/B")), TK_EIllegalPath);
    EXPECT_THROW(folder.Load(NQ_TString("Preflight/../Outside/Secret")), TK_EIllegalPath);
    for (const char* bad : {"Unknown", "..", ".", "", "a/b", "Pre\nflight"}) {
        EXPECT_THROW(folder.TicketAttributes(NQ_TString(bad)), TK_EIllegalPath) << bad;
    }
    // A task type reached through a symbolic link is not served.
    fs::create_directory_symlink(dir.Path() / "Outside", dir.Path() / "Linked");
    EXPECT_THROW(folder.TicketAttributes(NQ_TString("Linked")), TK_EIllegalPath);
    const std::vector<NQ_TString> types = folder.TaskTypes();
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0], NQ_TString("Broken"));
}

// Every demo ticket loads, has no errors, and survives the file form and packing.
TEST(VarrowDemoTickets, LoadCheckPrintPackAndUnpack) {
    const fs::path root = SourceDir() / "site" / "demo" / "tickets";
    TK_TTicketFileOptions options;
    options.variables["SITE"] = (SourceDir() / "site" / "demo").string();
    options.variables["DATA"] = "/tmp/wfsim-data";
    TK_TTicketFolder folder(root, options);
    int tickets = 0, publicTickets = 0;
    std::set<std::string> typeClasses;
    for (const NQ_TString& type : folder.TaskTypes()) {
        const NQ_TList attrs = folder.TicketAttributes(type);
        for (const NQ_TAny& a : attrs) {
            const NQ_TString name =
                NQ_DYNAMIC_CAST(NQ_TString, NQ_DYNAMIC_CAST(NQ_TDict, a)[NQ_TString("Name")]);
            SCOPED_TRACE(type.Utf8() + "/" + name.Utf8());
            const TK_TTicketFile f = folder.Load(type + NQ_TString("/") + name);
            ++tickets;
            publicTickets += f.isPublic;
            EXPECT_EQ(f.ticket.Name(), name);
            for (const auto& p : f.Check()) {
                EXPECT_FALSE(p.error) << p.where << ": " << p.text;
            }
            const TK_TTicketFile again = TK_TTicketFile::Parse(f.ToText(), options);
            EXPECT_EQ(again.ticket, f.ticket);
            EXPECT_EQ(again.isPublic, f.isPublic);
            EXPECT_EQ(again.ToText(), f.ToText());
            EXPECT_EQ(TK_TTicket::Unpack(f.ticket.Pack()), f.ticket);
            for (const NQ_TAny& g : f.ticket.PublicParameters()) {
                for (const NQ_TAny& p :
                     NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, g).PublicParameters()) {
                    for (const NQ_TAny& t : NQ_DYNAMIC_CAST(TK_TPublicParameter, p).Types()) {
                        typeClasses.insert(t.ClassName());
                    }
                }
            }
        }
    }
    EXPECT_GE(tickets, 6);
    EXPECT_GE(publicTickets, 5);
    EXPECT_EQ(typeClasses.size(), 8u);
    EXPECT_THROW(folder.TicketAttributes(NQ_TString("LegacyRIP")), TK_EIllegalPath);
}

}  // namespace
