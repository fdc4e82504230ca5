/*
 * Tests the service's process-wide objects directly: the access-rights slot, installing and
 * uninstalling the SOAP server, logging out every context on uninstall, place-holder folders, and
 * mapping between files and URLs with and without share points. Most tests build a TestSOAPServer
 * on a loopback address with port 0. The uninstall test uses a TestService and logs in through
 * CallSOAP first. Share points are global state, so the tests that depend on them set them and
 * clear them again.
 */
#include "SOAPTestHelpers.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/FileSpecURL.h>
#include <KelSys/SharePoint.h>
#include <KelSys/TextFunctions.h>

#include <filesystem>
#include <regex>
#include <set>

namespace SOAPTest {
namespace {

// Access rights that count their own destruction through an int the caller owns, so the test sees
// when SetAccessRights deletes the object it was given.
class CountingRights : public Vessa::DefaultAccessRights {
public:
    explicit CountingRights(int* destroyed) : destroyed_(destroyed) {}
    ~CountingRights() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST(SOAPServiceObjectTest, SetAccessRightsKeepsTheCurrentAndReplacesNull) {
    int destroyed = 0;
    auto* rights = new CountingRights(&destroyed);
    Vessa::SetAccessRights(rights);
    // Setting the pointer already held must not delete it, so the count stays 0.
    Vessa::SetAccessRights(rights);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(&Vessa::GetAccessRights(), rights);
    // Passing null destroys the held rights (destroyed becomes 1), and a DefaultAccessRights takes
    // its place.
    Vessa::SetAccessRights(nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(dynamic_cast<Vessa::DefaultAccessRights*>(&Vessa::GetAccessRights()), nullptr);
    // The default rights answer 0 for any user and password.
    EXPECT_EQ(Vessa::GetAccessRights().Login(KelNet::InternetAddress(), u"anyone", u"any"), 0);
}

TEST(SOAPServiceObjectTest, InstallAndUninstall) {
    // Null arguments are refused, and uninstalling with nothing installed fails.
    EXPECT_FALSE(Vessa::InstallVessaDatabase(nullptr, nullptr));
    EXPECT_FALSE(Vessa::UninstallSOAPServer());
    TestSOAPServer first(KelNet::InternetAddress("127.0.0.1", 0), 1);
    TestSOAPServer second(KelNet::InternetAddress("127.0.0.1", 0), 1);
    EXPECT_FALSE(Vessa::InstallSOAPServer(nullptr));
    EXPECT_TRUE(Vessa::InstallSOAPServer(&first));
    // Only one server can be installed at a time. The second is refused until the first is
    // uninstalled, and then it succeeds.
    EXPECT_FALSE(Vessa::InstallSOAPServer(&second));
    EXPECT_EQ(Vessa::GetInstalledSOAPServer(), &first);
    EXPECT_TRUE(Vessa::UninstallSOAPServer());
    EXPECT_FALSE(Vessa::UninstallSOAPServer());
    EXPECT_TRUE(Vessa::InstallSOAPServer(&second));
    EXPECT_TRUE(Vessa::UninstallSOAPServer());
    // The test server's name and its submit folder name.
    EXPECT_EQ(first.GetServerName(), u"soap-testserver");
    EXPECT_EQ(first.GetSubmitFolderName(), u"SubmitJob");
}

TEST(SOAPServiceObjectTest, UninstallLogsEveryContextOutOnce) {
    std::vector<std::string> ids;
    int logouts = 0;
    {
        // The inner scope destroys the service before the final check at the end.
        TestService service;
        TestUser user;
        user.password = u"pw";
        service.Rights().AddUser(u"u", user);
        for (int i = 0; i < 3; ++i) {
            const SOAPAnswer answer = CallSOAP(service.Port(), "CreateClientContext",
                                               StringMember("Application", "t"), "u", "pw");
            // Three logins by the same user, each keeping the ClientID it was handed.
            ids.push_back(answer.Answer().getStruct("ClientContext").getString("ClientID"));
        }
        std::set<std::string> distinct(ids.begin(), ids.end());
        EXPECT_EQ(distinct.size(), 3u);
        // 32 hex digits plus 4 hyphens make the 36-character UUID text.
        for (const std::string& id : ids) EXPECT_EQ(id.size(), 36u);
        TestAccessRights& rights = service.Rights();
        // Stops accepting before uninstall, so no new connection is taken while the contexts are
        // logged out.
        service.Server().StopAccepting();
        EXPECT_TRUE(Vessa::UninstallSOAPServer());
        // Each ID is logged out exactly once, and the rights record no repeated logout.
        for (const std::string& id : ids) EXPECT_EQ(rights.GetLogoutCount(id), 1) << id;
        EXPECT_TRUE(rights.GetRepeatedLogouts().empty());
        // The total is copied out while the rights still exist, because they belong to the
        // service.
        logouts = rights.GetLogoutCount();
        // Uninstall also empties the client registry.
        EXPECT_EQ(Vessa::SOAPClientRegistry::Instance().GetNumberOfClients(), 0u);
    }
    EXPECT_EQ(logouts, 3);
}

TEST(SOAPServiceObjectTest, PlaceHoldersGetDistinctNamesAndTags) {
    TestSOAPServer server(KelNet::InternetAddress("127.0.0.1", 0), 1);
    const KelSys::FileSpec spool = server.GetSpoolFolder();
    // The TestSOAPServer override creates a distinct folder inside the spool and puts
    // kPlaceHolderTag into it.
    const KelSys::FileSpec a = server.CreateSubmitJobPlaceHolder(spool);
    const KelSys::FileSpec b = server.CreateSubmitJobPlaceHolder(spool);
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.IsInside(spool));
    EXPECT_TRUE(std::filesystem::exists(a.GetPath() / kPlaceHolderTag));
    EXPECT_TRUE(std::filesystem::exists(b.GetPath() / kPlaceHolderTag));
    // The base class only names the child; it creates nothing.
    server.SetSubmitFolderName(u"Other");
    // The qualified call skips the override and runs the base class.
    const KelSys::FileSpec named = server.Vessa::SOAPServer::CreateSubmitJobPlaceHolder(spool);
    const KelSys::FileSpec again = server.Vessa::SOAPServer::CreateSubmitJobPlaceHolder(spool);
    // The base name, then a random UUID: a place holder's name cannot be guessed.
    const std::regex form("Other [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(KelSys::ToUTF8(named.GetName()), form))
        << KelSys::ToUTF8(named.GetName());
    EXPECT_TRUE(std::regex_match(KelSys::ToUTF8(again.GetName()), form));
    EXPECT_NE(named.GetName(), again.GetName());
    // The named child does not exist on disk.
    EXPECT_FALSE(std::filesystem::exists(named.GetPath()));
}

TEST(SOAPServiceObjectTest, URLsWithoutSharePointsAreTheRemoteFileURL) {
    // With no share points, the only URL is the file URL of the path.
    KelSys::SetSharePoints({});
    TestSOAPServer server(KelNet::InternetAddress("127.0.0.1", 0), 1);
    const KelSys::FileSpec file = server.GetDataFolder().GetChild(std::string_view("a b.pdf"));
    const auto urls = server.GetURLs(file);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].GetProtocol(), "file");
    // The space in the file name is percent-encoded.
    EXPECT_NE(urls[0].ToString().find("a%20b.pdf"), std::string::npos);
    // An empty FileSpec gives no URLs.
    EXPECT_TRUE(server.GetURLs(KelSys::FileSpec()).empty());
}

TEST(SOAPServiceObjectTest, URLsThroughSharePoints) {
    TestSOAPServer server(KelNet::InternetAddress("127.0.0.1", 0), 1);
    // The data folder is shared under an smb template that contains a {host} field, and the file's
    // path inside the folder is appended to it.
    KelSys::SetSharePoints({{server.GetDataFolder(), {"smb://{host}/jobs/"}}});
    const KelSys::FileSpec file = server.GetDataFolder().GetChild(std::string_view("x.pdf"));
    const auto urls = server.GetURLs(file);
    // Cleared before the assertions, so a failing ASSERT cannot leave the share point set for
    // later tests.
    KelSys::SetSharePoints({});
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].GetProtocol(), "smb");
    EXPECT_NE(urls[0].ToString().find("/jobs/x.pdf"), std::string::npos);
}

TEST(SOAPServiceObjectTest, MapURLToFileSpecNeedsAMatchingFolderURL) {
    TestSOAPServer server(KelNet::InternetAddress("127.0.0.1", 0), 1);
    const KelSys::FileSpec folder = server.GetSpoolFolder();
    // The spool folder's file URL for host "host".
    const KelSys::FileSpecURL folderURL = KelSys::FileSpecURL::FromFileSpec(folder, "host");
    const KelSys::FileSpecURL inside(folderURL.ToString() + "SubmitJob/");
    // A URL inside a listed folder URL maps back to the child folder.
    const KelSys::FileSpec mapped = Vessa::MapURLToFileSpec(inside, folder, {folderURL});
    ASSERT_TRUE(mapped.IsValid());
    EXPECT_EQ(mapped.GetName(), u"SubmitJob");
    EXPECT_TRUE(mapped.IsInside(folder));
    // An empty list of folder URLs maps nothing.
    EXPECT_FALSE(Vessa::MapURLToFileSpec(inside, folder, {}).IsValid());
    const KelSys::FileSpecURL escape(folderURL.ToString() + "../../etc/");
    // A relative path that climbs out of the folder is refused.
    EXPECT_FALSE(Vessa::MapURLToFileSpec(escape, folder, {folderURL}).IsValid());
    const KelSys::FileSpecURL other("smb://host/SubmitJob/");
    // A URL with another scheme and no matching folder URL is refused.
    EXPECT_FALSE(Vessa::MapURLToFileSpec(other, folder, {folderURL}).IsValid());
}

}  // namespace
}  // namespace SOAPTest
