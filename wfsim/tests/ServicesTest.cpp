/*
 * Drives the simulated services directly through their Handle method, with no network. Request
 * builds a call dictionary holding the method under "M" and the arguments under "P1", "P2" and so
 * on, and Call runs it on a chosen connection id and returns the answer. Failures come back as
 * thrown NQ_EException subclasses. The DemoSite fixture loads the demo site with its own temporary
 * data folder, so writes stay within one test. The tests cover turning site JSON into typed
 * values, reads and writes of the configuration tree, logon checks and user lists, per-connection
 * session counts and the server launcher.
 */
#include <wfsim/CfsService.h>
#include <wfsim/LogonService.h>
#include <wfsim/ServerLauncherService.h>
#include <wfsim/SiteValue.h>

#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include "TestFiles.h"

#include <filesystem>
#include <vector>

using testsupport::TempDir;

namespace fs = std::filesystem;
using namespace WorkflowSim;

namespace {

// The domain each LogonService here is built with. Bare user names are looked up in it, and
// returned users carry it.
const char* kDomain = "127.0.0.1";

// For example, Request("SetAt", {a, b}) gives {"M": "SetAt", "P1": a, "P2": b}; arguments are
// numbered from 1 in their order.
NQ_TDict Request(const char* method, std::vector<NQ_TAny> args = {}) {
    NQ_TDict request;
    request.Add(NQ_TString("M"), NQ_TAny(NQ_TString(method)));
    for (size_t i = 0; i < args.size(); ++i)
        request.Add(NQ_TString("P" + std::to_string(i + 1)), args[i]);
    return request;
}

// Connection defaults to 1. The session test passes other ids because state is kept per
// connection.
NQ_TAny Call(SimService& service, const char* method, std::vector<NQ_TAny> args = {},
             ConnectionId connection = 1) {
    NQ_TAny answer;
    service.Handle(Request(method, std::move(args)), answer, connection);
    return answer;
}

NQ_TAny Text(const char* text) {
    return NQ_TAny(NQ_TString(text));
}

class DemoSite : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so data, declared first, exists when
    // Site::Load reads data.Path(). Declaring site first would pass the path of an unconstructed
    // TempDir.
    DemoSite() : site(Site::Load(fs::path(DOVEL_SOURCE_DIR_FALLBACK) / "site/demo", data.Path())) {}
    TempDir data{"wfsim-svc"};
    Site site;
};

// Turns a list of users into "name@domain" strings in list order. A non-list answer or a non-user
// element makes the cast throw.
std::vector<std::string> Names(const NQ_TAny& answer) {
    std::vector<std::string> out;
    for (const auto& element : NQ_DYNAMIC_CAST(NQ_TList, answer)) {
        const auto& user = NQ_DYNAMIC_CAST(NQ_TUserInfo, element);
        out.push_back(user.Name().Utf8() + "@" + user.Domain().Utf8());
    }
    return out;
}

}  // namespace

// Plain JSON maps by kind: text to NQ_TString, true to NQ_TBool, an integer to NQ_TInt32, a
// fraction to NQ_TDouble and an array to NQ_TList. An object with a single "$" key forces that
// class, so {"$double": 2} is a double and "$string" keeps literal text starting with "$". With
// AsTree, any other object becomes NQ_TTree.
TEST_F(DemoSite, SiteValuesHaveTheirTypedClasses) {
    using nlohmann::json;
    struct Case {
        const char* json;
        const char* className;
    } cases[] = {
        {R"("text")", "NQ_TString"},
        {"true", "NQ_TBool"},
        {"42", "NQ_TInt32"},
        {"1.5", "NQ_TDouble"},
        {R"(["a", 1])", "NQ_TList"},
        {R"({"$int8": -128})", "NQ_TInt8"},
        {R"({"$uint8": 255})", "NQ_TUInt8"},
        {R"({"$int16": -3})", "NQ_TInt16"},
        {R"({"$uint16": 5182})", "NQ_TUInt16"},
        {R"({"$uint32": 4294967295})", "NQ_TUInt32"},
        {R"({"$int64": -9000000000})", "NQ_TInt64"},
        {R"({"$uint64": 18446744073709551615})", "NQ_TUInt64"},
        {R"({"$double": 2})", "NQ_TDouble"},
        {R"({"$string": "$x"})", "NQ_TString"},
        {R"({"$url": "file://${DATA}/spool"})", "NQ_TURL"},
        {R"({"$userinfo": ["anna", "127.0.0.1"]})", "NQ_TUserInfo"},
        {R"({"$time": "2026-03-01T08:30:00Z"})", "NQ_TTime"},
        {R"({"$array": [1, 2]})", "NQ_TArray"},
        {R"({"$dict": {"a": 1}})", "NQ_TDict"},
        {R"({"$tree": {"a": 1}})", "NQ_TTree"},
        {R"({"a": {"b": 1}})", "NQ_TTree"},
    };
    for (const auto& c : cases) {
        const NQ_TAny value =
            SiteValue::FromJson(json::parse(c.json), site, SiteValue::Objects::AsTree, "test");
        EXPECT_STREQ(value.ClassName(), c.className) << c.json;
    }
    // ${DATA} inside a URL is replaced by the site's data folder, so the local name is
    // DataFolder()/spool.
    const NQ_TAny url = SiteValue::FromJson(json::parse(R"({"$url": "file://${DATA}/spool"})"),
                                            site, SiteValue::Objects::AsTree, "test");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, url).LocalName().Utf8(),
              (site.DataFolder() / "spool").string());
    // With AsDict, plain objects become NQ_TDict instead, while tagged values inside them keep
    // their forced class.
    const NQ_TAny dict = SiteValue::FromJson(json::parse(R"({"a": {"$uint16": 7}})"), site,
                                             SiteValue::Objects::AsDict, "test");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt16, NQ_DYNAMIC_CAST(NQ_TDict, dict)["a"]).Value(), 7);
}

// Each input must throw SiteError. The cases are null; a value outside the tagged width (70000
// above 65535, -1 below 0, 128 above 127); a fraction for an integer tag; a plain integer of 2^32;
// two tags or a tag plus another key; an unknown tag; an unparsable time; an unknown variable in a
// URL; and a slash inside a key.
TEST_F(DemoSite, BadSiteValuesAreRefused) {
    using nlohmann::json;
    const char* bad[] = {
        "null",
        R"({"$uint16": 70000})",
        R"({"$uint8": -1})",
        R"({"$int8": 128})",
        R"({"$int32": 1.5})",
        "4294967296",
        R"({"$uint16": 1, "$int8": 1})",
        R"({"$uint16": 1, "other": 1})",
        R"({"$float128": 1})",
        R"({"$time": "yesterday"})",
        R"({"$url": "file://${HOME}/x"})",
        R"({"a/b": 1})",
    };
    for (const char* text : bad)
        EXPECT_THROW(
            SiteValue::FromJson(json::parse(text), site, SiteValue::Objects::AsTree, "test"),
            SiteError)
            << text;
    // A number wrapped in 100 nested arrays must also be refused, so conversion has a depth limit
    // below that nesting.
    json deep = 1;
    for (int i = 0; i < 100; ++i) deep = json::array({deep});
    EXPECT_THROW(SiteValue::FromJson(deep, site, SiteValue::Objects::AsTree, "test"), SiteError);
}

// "[]" with a path returns the subtree there, and each value keeps the class the site gave it: the
// port as a 16-bit unsigned value, the job limit as a 32-bit unsigned one and the spool folder as
// a URL under the data folder.
TEST_F(DemoSite, CfsAnswersTheServerTreeWithItsValueClasses) {
    CfsService cfs(site);
    const NQ_TAny answer =
        Call(cfs, "[]", {Text("Resources/Dovel/Server"), NQ_TAny(NQ_TBool(false))});
    const NQ_TTree& tree = NQ_DYNAMIC_CAST(NQ_TTree, answer);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt16, tree[NQ_TString("Port")]).Value(), 5182);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, tree[NQ_TString("MaxNumberOfJobs")]).Value(), 500u);
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, tree[NQ_TString("RequireAuthentication")]).Value());
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TBool, tree[NQ_TString("BonjourBroadcasting")]).Value());
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, tree[NQ_TString("dv.max.pool.tm")]).Value(), 3u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, tree[NQ_TString("SpoolFolder")]).LocalName().Utf8(),
              (site.DataFolder() / "spool").string());
    // The server reads strictly: the port is no 32-bit number.
    EXPECT_THROW(NQ_DYNAMIC_CAST(NQ_TInt32, tree[NQ_TString("Port")]), NQ_EException);
}

// Retrieve returns the subtree at the path. The checks cover list order (PDF first of three
// formats), the Visible flags, and a key that only one task type has.
TEST_F(DemoSite, CfsRetrievesTheTaskTypes) {
    CfsService cfs(site);
    const NQ_TAny answer = Call(cfs, "Retrieve", {Text("Tasks/Instances")});
    const NQ_TTree& types = NQ_DYNAMIC_CAST(NQ_TTree, answer);
    const NQ_TTree& preflight = NQ_DYNAMIC_CAST(NQ_TTree, types[NQ_TString("Preflight")]);
    const NQ_TList& formats = NQ_DYNAMIC_CAST(NQ_TList, preflight[NQ_TString("InputFormats")]);
    ASSERT_EQ(formats.Entries(), 3u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, formats.At(0)), NQ_TString("PDF"));
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, preflight[NQ_TString("Visible")]).Value());
    const NQ_TTree& archive = NQ_DYNAMIC_CAST(NQ_TTree, types[NQ_TString("Archive")]);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TBool, archive[NQ_TString("Visible")]).Value());
    const NQ_TTree& legacy = NQ_DYNAMIC_CAST(NQ_TTree, types[NQ_TString("LegacyRIP")]);
    EXPECT_TRUE(legacy.Contains(NQ_TString("Deprecated")));
}

// SetAt changes the loaded tree, so the next "[]" or Retrieve sees the new value. A path whose
// parent nodes do not exist yet creates them, as Resources/Other/Key shows.
TEST_F(DemoSite, CfsSetAtIsSeenByTheNextRead) {
    CfsService cfs(site);
    const NQ_TURL moved = NQ_TURL::LocalToURL(NQ_TString((site.DataFolder() / "moved").string()));
    Call(cfs, "SetAt", {Text("Resources/Dovel/Server/SpoolFolder"), NQ_TAny(moved)});
    const NQ_TAny answer =
        Call(cfs, "[]", {Text("Resources/Dovel/Server"), NQ_TAny(NQ_TBool(false))});
    EXPECT_TRUE(
        NQ_DYNAMIC_CAST(NQ_TURL, NQ_DYNAMIC_CAST(NQ_TTree, answer)[NQ_TString("SpoolFolder")]) ==
        moved);
    // A new key under a new subtree.
    Call(cfs, "SetAt", {Text("Resources/Other/Key"), NQ_TAny(NQ_TInt32(3))});
    EXPECT_EQ(
        NQ_DYNAMIC_CAST(NQ_TInt32, Call(cfs, "Retrieve", {Text("Resources/Other/Key")})).Value(),
        3);
}

// GetRootDirectory maps a root name to a folder URL below the site folder (Presets to presets). An
// unknown root throws.
TEST_F(DemoSite, CfsNamesAndRoots) {
    CfsService cfs(site);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, Call(cfs, "ServerTreeName")), NQ_TString("Lindenhof"));
    const NQ_TAny root = Call(cfs, "GetRootDirectory", {Text("Presets")});
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, root).LocalName().Utf8(),
              (site.SiteFolder() / "presets").string());
    EXPECT_THROW(Call(cfs, "GetRootDirectory", {Text("Nowhere")}), NQ_EException);
}

// Every malformed request must throw NQ_EException. The cases are an unknown path, an empty path
// segment, a non-text path, a missing path, a path one character over kMaxPathLength, SetAt
// without a value, SetAt with an empty path, and an unknown method.
TEST_F(DemoSite, CfsRefusesBadRequests) {
    CfsService cfs(site);
    struct Case {
        const char* method;
        std::vector<NQ_TAny> args;
    } cases[] = {
        {"[]", {Text("No/Such/Path"), NQ_TAny(NQ_TBool(false))}},
        {"[]", {Text("Resources//Dovel")}},
        {"[]", {NQ_TAny(NQ_TInt32(1))}},
        {"[]", {}},
        {"Retrieve", {Text(std::string(CfsService::kMaxPathLength + 1, 'a').c_str())}},
        {"SetAt", {Text("Resources/X")}},
        {"SetAt", {Text(""), NQ_TAny(NQ_TInt32(1))}},
        {"Frobnicate", {}},
    };
    for (auto& c : cases) EXPECT_THROW(Call(cfs, c.method, c.args), NQ_EException) << c.method;
    // The unknown method also has its exact message checked.
    try {
        Call(cfs, "Frobnicate");
    } catch (const NQ_EException& e) {
        EXPECT_EQ(e.NQ_Message(), NQ_TString("No such method"));
    }
}

// The name may carry "@domain" or be bare, in which case the service domain is used. Matching is
// case-sensitive, so a capitalised name, another domain, an unknown user or an empty name give
// NQ_ENoSuchUser. A wrong or empty password gives NQ_EThreadIllegalUserOrPassword.
TEST_F(DemoSite, LogonAcceptsOnlyKnownUsersWithTheirPassword) {
    LogonService logon(site, kDomain);
    enum Expect { kOk, kNoSuchUser, kIllegal };
    struct Case {
        const char* name;
        const char* password;
        Expect expect;
    } cases[] = {
        {"anna@127.0.0.1", "anna-demo", kOk},
        {"anna", "anna-demo", kOk},
        {"carla@127.0.0.1", "carla-demo", kOk},
        {"anna@127.0.0.1", "olaf-demo", kIllegal},
        {"anna@127.0.0.1", "", kIllegal},
        {"Anna@127.0.0.1", "anna-demo", kNoSuchUser},
        {"anna@localhost", "anna-demo", kNoSuchUser},
        {"zoe@127.0.0.1", "anna-demo", kNoSuchUser},
        {"@127.0.0.1", "x", kNoSuchUser},
    };
    for (const auto& c : cases) {
        NQ_TDict request = Request("Logon", {Text(c.name), Text(c.password)});
        // Five more text arguments, P3 to P7, go with every logon here, and the outcomes listed
        // above must hold with them present.
        for (int i = 3; i <= 7; ++i) request.Add(NQ_TString("P" + std::to_string(i)), Text("*"));
        NQ_TAny answer;
        try {
            logon.Handle(request, answer, 7);
            EXPECT_EQ(c.expect, kOk) << c.name;
            const auto& user = NQ_DYNAMIC_CAST(NQ_TUserInfo, answer);
            EXPECT_EQ(user.Domain(), NQ_TString(kDomain));
        } catch (const NQ_ENoSuchUser&) {
            EXPECT_EQ(c.expect, kNoSuchUser) << c.name;
        } catch (const NQ_EThreadIllegalUserOrPassword& e) {
            EXPECT_EQ(c.expect, kIllegal) << c.name;
            // The refusal message must not contain the tried password. For an empty password,
            // "\x01" is searched instead, because find("") would always match at 0.
            EXPECT_EQ(e.NQ_Message().Utf8().find(c.password[0] ? c.password : "\x01"),
                      std::string::npos);
        }
    }
    // A password of another class is a bad request, not a refused logon.
    NQ_TAny answer;
    // A non-text password must be refused with a plain NQ_EException, not one of the two logon
    // subclasses. The subclass handlers come first so that the base handler does not catch them.
    try {
        logon.Handle(Request("Logon", {Text("anna"), NQ_TAny(NQ_TInt32(1))}), answer, 7);
        ADD_FAILURE() << "accepted";
    } catch (const NQ_ENoSuchUser&) {
        ADD_FAILURE() << "wrong class";
    } catch (const NQ_EThreadIllegalUserOrPassword&) {
        ADD_FAILURE() << "wrong class";
    } catch (const NQ_EException&) {
    }
}

// GetUsers keeps the site's order. GetGrantedUsers returns the holders of one right name, and an
// unknown right gives an empty list.
TEST_F(DemoSite, LogonListsUsersAdministratorsAndRightHolders) {
    LogonService logon(site, kDomain);
    EXPECT_EQ(Names(Call(logon, "GetUsers")),
              (std::vector<std::string>{"anna@127.0.0.1", "olaf@127.0.0.1", "petra@127.0.0.1",
                                        "carla@127.0.0.1"}));
    EXPECT_EQ(Names(Call(logon, "GetNQAdmins")), std::vector<std::string>{"anna@127.0.0.1"});
    EXPECT_EQ(Names(Call(logon, "GetGrantedUsers", {Text("tm.tasks.trashhist")})),
              std::vector<std::string>{"olaf@127.0.0.1"});
    EXPECT_EQ(Names(Call(logon, "GetGrantedUsers", {Text("pqw.priority.high")})),
              (std::vector<std::string>{"olaf@127.0.0.1", "petra@127.0.0.1"}));
    EXPECT_TRUE(Names(Call(logon, "GetGrantedUsers", {Text("no.such.right")})).empty());
    // The probe the server builds is found by the list's membership test.
    const NQ_TAny answer = Call(logon, "GetNQAdmins");
    const NQ_TList& admins = NQ_DYNAMIC_CAST(NQ_TList, answer);
    EXPECT_TRUE(admins.Contains(NQ_TAny(NQ_TUserInfo(NQ_TString("anna"), NQ_TString(kDomain)))));
    EXPECT_FALSE(admins.Contains(NQ_TAny(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString(kDomain)))));
}

// SessionCounts gives, for each application name, the number of distinct connections tagged with
// it. Tagging connection 1 again does not add to the count, closing connection 2 drops it, and
// closing the unknown connection 99 changes nothing.
TEST_F(DemoSite, SessionsFollowTheirConnections) {
    LogonService logon(site, kDomain);
    NQ_TDict address;
    address.Add(NQ_TString("Addr"), NQ_TAny(NQ_TUInt32(0x7F000001)));
    address.Add(NQ_TString("Port"), NQ_TAny(NQ_TInt32(0)));
    for (ConnectionId c : {1, 2, 3})
        Call(logon, "SetApplicationName", {Text("Dovel"), NQ_TAny(address)}, c);
    Call(logon, "SetApplicationName", {Text("Monitor"), NQ_TAny(address)}, 4);
    // Tagging a connection twice does not count it twice.
    Call(logon, "SetApplicationName", {Text("Dovel"), NQ_TAny(address)}, 1);
    EXPECT_EQ(logon.SessionCounts()["Dovel"], 3u);
    EXPECT_EQ(logon.SessionCounts()["Monitor"], 1u);
    logon.ConnectionClosed(2);
    logon.ConnectionClosed(99);
    EXPECT_EQ(logon.SessionCounts()["Dovel"], 2u);
    // A call with an empty application name and no address is refused.
    EXPECT_THROW(Call(logon, "SetApplicationName", {Text("")}, 5), NQ_EException);
}

// IgnoreServer records the name and answers true. A missing argument throws, and so does
// LaunchServer.
TEST(ServerLauncher, RecordsIgnoredServers) {
    ServerLauncherService launcher;
    const NQ_TAny answer = Call(launcher, "IgnoreServer", {Text("DovelServer")});
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, answer).Value());
    EXPECT_EQ(launcher.IgnoredServers(), std::set<std::string>{"DovelServer"});
    EXPECT_THROW(Call(launcher, "IgnoreServer", {}), NQ_EException);
    EXPECT_THROW(Call(launcher, "LaunchServer", {Text("X")}), NQ_EException);
}
