/*
 * Tests for Site::Load, which reads cfs.json, users.json and an optional containers.json from a
 * site folder and places its data below a separate data folder. The demo site must give its users,
 * administrators, rights, roots and containers, and PrepareDataFolder must create the container
 * and spool folders. A user name with '@domain' keeps that domain apart from the name. Broken
 * input must throw SiteError with a message that names the problem but never repeats the password
 * text.
 */
#include <wfsim/Site.h>

#include <wfsim/PasswordHash.h>

#include <gtest/gtest.h>

#include "TestFiles.h"

#include <fstream>

using testsupport::TempDir;

namespace fs = std::filesystem;
using WorkflowSim::Site;
using WorkflowSim::SiteError;

namespace {

// Source tree root, taken from the build-time macro.
fs::path SourceDir() {
    return fs::path(DOVEL_SOURCE_DIR_FALLBACK);
}

// The smallest configuration that loads. Its roots and spool URL use the ${SITE} and ${DATA}
// placeholders, which load, whereas ${HOME} in the refused cases does not.
const std::string kCfs = R"({"ServerTreeName": "T", "Roots": {"R": "${SITE}/r"},
  "Tree": {"Resources": {"Dovel": {"Server": {"SpoolFolder": {"$url": "file://${DATA}/spool"}}}}}})";

// Two users share one password value. The extra text is spliced in before the closing brace to add
// top-level keys such as Administrators or Rights.
std::string UsersJson(const std::string& password, const std::string& extra = "") {
    return R"({"Users": [{"Name": "anna", "Password": ")" + password +
           R"("}, {"Name": "bob@other.host", "Password": ")" + password + R"("}])" + extra + "}";
}

}  // namespace

TEST(Site, LoadsTheDemoSite) {
    TempDir data("wfsim-site");
    const Site site = Site::Load(SourceDir() / "site" / "demo", data.Path() / "d");
    EXPECT_EQ(site.ServerTreeName(), "Lindenhof");
    ASSERT_EQ(site.Users().size(), 4u);
    EXPECT_EQ(site.Users()[0].name, "anna");
    // A name without '@' leaves the domain empty.
    EXPECT_TRUE(site.Users()[0].domain.empty());
    EXPECT_TRUE(WorkflowSim::PasswordHash::Verify("anna-demo", site.Users()[0].passwordHash));
    EXPECT_EQ(site.Administrators(), std::vector<std::string>{"anna"});
    EXPECT_EQ(site.Rights().at("tm.tasks.trashhist"), std::vector<std::string>{"olaf"});
    EXPECT_EQ(site.Roots().at("Presets"), site.SiteFolder() / "presets");
    // Three containers, the last being the spool folder taken from the configuration tree.
    ASSERT_EQ(site.Containers().size(), 3u);
    // The spool folder is a container of its own.
    EXPECT_EQ(site.Containers()[2].name, "Spool");
    EXPECT_EQ(site.Containers()[2].folder, data.Path() / "d" / "spool");

    // PrepareDataFolder is called on the const site and creates the container and spool folders
    // below the data folder.
    site.PrepareDataFolder();
    EXPECT_TRUE(fs::is_directory(data.Path() / "d" / "containers" / "production"));
    EXPECT_TRUE(fs::is_directory(data.Path() / "d" / "spool"));
}

TEST(Site, ForeignDomainUsersKeepTheirDomain) {
    TempDir dir("wfsim-site");
    dir.Write("cfs.json", kCfs);
    dir.Write("users.json", UsersJson(WorkflowSim::PasswordHash::Make("pw")));
    const Site site = Site::Load(dir.Path(), dir.Path() / "data");
    ASSERT_EQ(site.Users().size(), 2u);
    EXPECT_EQ(site.Users()[1].name, "bob");
    EXPECT_EQ(site.Users()[1].domain, "other.host");
    // Without containers.json the site has no containers at all, even though the tree names a
    // spool folder.
    EXPECT_TRUE(site.Containers().empty());
}

TEST(Site, RefusesBrokenSites) {
    const std::string hash = WorkflowSim::PasswordHash::Make("pw");
    struct Case {
        const char* what;
        std::string cfs;
        std::string users;
        std::string containers;
        const char* expected;  // part of the message
    } cases[] = {
        {"clear-text password", kCfs, UsersJson("secret"), "", "not a crypt(3) password hash"},
        {"unknown administrator", kCfs, UsersJson(hash, R"(, "Administrators": ["zoe"])"), "",
         "unknown user \"zoe\""},
        {"unknown right holder", kCfs,
         UsersJson(hash, R"(, "Rights": {"pqw.priority.high": ["bob"]})"), "", "unknown user"},
        {"twice the same user", kCfs,
         R"({"Users": [{"Name": "a", "Password": ")" + hash + R"("}, {"Name": "a", "Password": ")" +
             hash + R"("}]})",
         "", "listed twice"},
        {"empty domain", kCfs, R"({"Users": [{"Name": "a@", "Password": ")" + hash + R"("}]})", "",
         "bad user name"},
        {"not JSON", "{", UsersJson(hash), "", "not valid JSON"},
        {"no tree", R"({"ServerTreeName": "T"})", UsersJson(hash), "", "missing \"Tree\""},
        {"unknown placeholder", R"({"ServerTreeName": "T", "Roots": {"R": "${HOME}"}, "Tree": {}})",
         UsersJson(hash), "", "unknown placeholder"},
        {"container outside data", kCfs, UsersJson(hash),
         R"({"Containers": [{"Name": "C", "Folder": "../escape"}]})", "inside the data folder"},
        {"absolute container", kCfs, UsersJson(hash),
         R"({"Containers": [{"Name": "C", "Folder": "/tmp"}]})", "inside the data folder"},
        {"missing users", kCfs, "", "", "users.json: missing"},
    };
    // Each case gets a fresh folder. An empty users or containers text means that file is not
    // written, which is how the missing-users case comes about.
    for (const auto& c : cases) {
        TempDir dir("wfsim-site");
        dir.Write("cfs.json", c.cfs);
        if (!c.users.empty()) dir.Write("users.json", c.users);
        if (!c.containers.empty()) dir.Write("containers.json", c.containers);
        try {
            Site::Load(dir.Path(), dir.Path() / "data");
            // Reaching this line means Load accepted a broken site.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.what << ": " << e.what();
            // Checked for every case: no message may contain the clear-text password used in the
            // first case.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << c.what;
        }
    }
}
