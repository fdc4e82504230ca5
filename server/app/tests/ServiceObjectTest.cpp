/*
 * Tests of the service object DV_TSOAPServer. The tests cover URL lookup for files inside job
 * containers and the cache behind it, the upload and spool folders, and the making and recognising
 * of tagged submit place holders. They also cover the sweeps that delete orphaned place holders,
 * the conversion of folder URLs, and container changes relayed from the database. Each test runs
 * on a fresh TempTree. The upload folder "spool" does not exist until SetUploadFolder is called,
 * and the service creates it then.
 */
#include "ServiceObjectFixture.h"

#include <KelSys/DebugLog.h>
#include <Vessa/VessaMessaging.h>

#include <gmock/gmock.h>

#include <unistd.h>

#include <memory>
#include <regex>
#include <set>

namespace AppTest {
namespace {

using ::testing::ElementsAre;

class ServiceObjectTest : public ::testing::Test {
protected:
    // By default there is no database, the second argument is 0, and the modes and maintenance
    // times are the defaults.
    std::shared_ptr<DV_TSOAPServer> MakeService(
        DV_TDatabase* database = nullptr,
        const DV_TSOAPServer::MaintenanceTimes& times = DV_TSOAPServer::MaintenanceTimes()) {
        return std::make_shared<DV_TSOAPServer>(database, 0, DV_TSOAPServer::Modes(), times);
    }
    std::shared_ptr<DV_TSOAPServer> MakeServiceWithUpload() {
        auto service = MakeService();
        service->SetUploadFolder(FolderURL(upload));
        return service;
    }

    TempTree tree;
    // Declared after tree, so tree's root exists when this path is built.
    fs::path upload = tree.Root() / "spool";
};

std::vector<std::string> Texts(const std::vector<KelSys::FileSpecURL>& urls) {
    std::vector<std::string> texts;
    for (const auto& url : urls) texts.push_back(url.ToString());
    return texts;
}

// "Wide" covers the parent "containers" folder, so the file lies in both Wide and Production,
// while Reprints does not hold it: two URLs.
TEST_F(ServiceObjectTest, AFileInTwoContainersHasTwoURLsInContainerOrder) {
    auto service = MakeService();
    const fs::path file = tree.File("containers/production/jobs/a b.pdf");
    service->SetDataFolders({Container("Wide", tree.Folder("containers")),
                             Container("Production", tree.Folder("containers/production")),
                             Container("Reprints", tree.Folder("containers/reprints"))});

    const auto urls = Texts(service->GetURLs(Spec(file)));
    ASSERT_EQ(urls.size(), 2u);
    // The space in "a b.pdf" is percent-encoded as %20.
    EXPECT_NE(urls[0].find("/containers/production/jobs/a%20b.pdf"), std::string::npos) << urls[0];
    // Containers on this machine keep their file URLs.
    EXPECT_EQ(urls[0].rfind("file:///", 0), 0u) << urls[0];
    EXPECT_EQ(urls[0].find("//", 8), std::string::npos) << urls[0];
    EXPECT_NE(urls[1].find("/containers/production/jobs/a%20b.pdf"), std::string::npos) << urls[1];

    // The data folders are the containers' locations, in order.
    const auto folders = service->GetDataFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_NE(folders[2].ToString().find("containers/reprints"), std::string::npos);
}

TEST_F(ServiceObjectTest, FilesOutsideEveryContainerOrInvalidHaveNoURLs) {
    auto service = MakeService();
    service->SetDataFolders({Container("Production", tree.Folder("containers/production"))});
    // A sibling whose name only starts like the container's is outside it.
    EXPECT_TRUE(service->GetURLs(Spec(tree.File("containers/production2/x.pdf"))).empty());
    EXPECT_TRUE(service->GetURLs(Spec(tree.File("elsewhere/x.pdf"))).empty());
    EXPECT_TRUE(service->GetURLs(KelSys::FileSpec()).empty());
    // Three lookups give three cache entries: the empty answers, including the one for the invalid
    // spec, are cached as well.
    EXPECT_EQ(service->GetURLCacheSize(), 3u);
}

TEST_F(ServiceObjectTest, TheCacheAnswersUntilTheContainersChange) {
    auto service = MakeService();
    const fs::path file = tree.File("containers/production/x.pdf");
    service->SetDataFolders({Container("Production", tree.Folder("containers/production"))});
    ASSERT_EQ(service->GetURLs(Spec(file)).size(), 1u);
    EXPECT_EQ(service->GetURLCacheSize(), 1u);

    // Setting the containers empties the cache, so the next lookup sees the new, empty list.
    service->SetDataFolders({});
    EXPECT_EQ(service->GetURLCacheSize(), 0u);
    EXPECT_TRUE(service->GetURLs(Spec(file)).empty());
}

TEST_F(ServiceObjectTest, The257thFileEmptiesTheCacheAndIsAnsweredAllTheSame) {
    auto service = MakeService();
    service->SetDataFolders({Container("Production", tree.Folder("containers/production"))});
    const fs::path folder = tree.Root() / "containers/production";
    // kURLCacheLimit distinct files (f0 to f255) fill the cache to 256. The new file f256 then
    // empties it and is answered without being cached, so the size is 0. f257 starts a new cache
    // of one.
    for (std::size_t i = 0; i < DV_TSOAPServer::kURLCacheLimit; ++i) {
        service->GetURLs(Spec(folder / ("f" + std::to_string(i))));
    }
    EXPECT_EQ(service->GetURLCacheSize(), 256u);
    // A cached file does not count twice.
    service->GetURLs(Spec(folder / "f0"));
    EXPECT_EQ(service->GetURLCacheSize(), 256u);

    const auto urls = Texts(service->GetURLs(Spec(folder / "f256")));
    EXPECT_EQ(service->GetURLCacheSize(), 0u);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find("/containers/production/f256"), std::string::npos);
    service->GetURLs(Spec(folder / "f257"));
    EXPECT_EQ(service->GetURLCacheSize(), 1u);
}

TEST_F(ServiceObjectTest, WithoutUploadFolderNothingIsSpooledOrMade) {
    auto service = MakeService();
    EXPECT_TRUE(service->GetSpoolFolders(nullptr).empty());
    const KelSys::FileSpec given = Spec(tree.Folder("somewhere"), true);
    // Without an upload folder, the given folder comes back unchanged and nothing is created in
    // it.
    EXPECT_EQ(service->CreateSubmitJobPlaceHolder(given), given);
    EXPECT_TRUE(fs::is_empty(given.GetPath()));
    EXPECT_FALSE(service->IsSubmitPlaceHolder(given));
}

TEST_F(ServiceObjectTest, TheUploadFolderIsMadeWithTheFolderModeAndSpooled) {
    auto service = MakeServiceWithUpload();
    ASSERT_TRUE(fs::is_directory(upload));
    // 02770 is setgid plus read, write and search for owner and group, with nothing for others.
    EXPECT_EQ(ModeOf(upload), 02770u);
    const auto spool = service->GetSpoolFolders(nullptr);
    ASSERT_EQ(spool.size(), 1u);
    EXPECT_EQ(spool[0].GetPath(), upload);
    // A folder below the upload folder, rather than the upload folder itself, comes back as it was
    // given, and no place holder is made.
    EXPECT_EQ(service->CreateSubmitJobPlaceHolder(Spec(tree.Folder("spool/inner"), true)),
              Spec(upload / "inner", true));

    // A vanished upload folder is reported and answered all the same.
    fs::remove_all(upload);
    KelSys::DebugLogCapture capture(2);
    EXPECT_EQ(service->GetSpoolFolders(nullptr).size(), 1u);
    EXPECT_TRUE(capture.Contains("Upload folder does not exist: " + upload.string()));
}

TEST_F(ServiceObjectTest, APlaceHolderIsANewTaggedFolderWithARandomName) {
    auto service = MakeServiceWithUpload();
    const KelSys::FileSpec first = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    const KelSys::FileSpec second = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.GetParent(), Spec(upload, true));
    // The name is a lowercase UUID with version digit 4.
    EXPECT_TRUE(std::regex_match(first.GetNameUTF8(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-"
                                            "[0-9a-f]{12}")))
        << first.GetNameUTF8();
    EXPECT_EQ(ModeOf(first.GetPath()), 02770u);
    const fs::path tag = first.GetPath() / ".notask";
    ASSERT_TRUE(fs::is_regular_file(tag));
    EXPECT_EQ(ModeOf(tag), 0660u);
    EXPECT_TRUE(service->IsSubmitPlaceHolder(first));
}

TEST_F(ServiceObjectTest, ANamedSubmitFolderPrefixesTheID) {
    auto service = MakeServiceWithUpload();
    service->SetSubmitFolderName(u"SubmitJob");
    const KelSys::FileSpec holder = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(holder.GetNameUTF8().rfind("SubmitJob ", 0), 0u);
    // "SubmitJob " is 10 characters, followed by the 36-character UUID.
    EXPECT_EQ(holder.GetNameUTF8().size(), 10u + 36u);
}

TEST_F(ServiceObjectTest, AFailedPlaceHolderIsLoggedAndAnsweredInvalid) {
    auto service = MakeServiceWithUpload();
    fs::remove_all(upload);
    KelSys::DebugLogCapture capture(2);
    EXPECT_FALSE(service->CreateSubmitJobPlaceHolder(Spec(upload, true)).IsValid());
    // The upload folder was removed, so creation fails with code 2, ENOENT on POSIX.
    EXPECT_TRUE(capture.Contains("Failed to create submit folder in " + upload.string() +
                                 " (error code = 2)"));
}

// A place holder is an existing, real (not linked) direct child of the upload folder that holds a
// regular file named .notask that is not a link. Each case below breaks one of these conditions;
// only the folder the service made passes.
TEST_F(ServiceObjectTest, OnlyTaggedRealDirectChildrenOfTheUploadFolderArePlaceHolders) {
    auto service = MakeServiceWithUpload();
    const KelSys::FileSpec made = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    tree.File("spool/nested/deeper/.notask");
    tree.Folder("spool/untagged");
    tree.File("spool/tagfolder/.notask/x");  // the tag is a folder, not a file
    tree.File("outside/tagged/.notask");
    // A link inside the upload folder that points to a tagged folder outside it.
    fs::create_directory_symlink(tree.Root() / "outside/tagged", upload / "linked");
    // A folder whose .notask is a link to a tag file elsewhere.
    fs::create_symlink(tree.Root() / "outside/tagged/.notask",
                       tree.Folder("spool/linktag") / ".notask");

    struct Case {
        KelSys::FileSpec folder;
        bool expected;
    };
    const Case cases[] = {
        {made, true},
        {Spec(upload / "nested", true), false},
        {Spec(upload / "nested/deeper", true), false},
        {Spec(upload / "untagged", true), false},
        {Spec(upload / "tagfolder", true), false},
        {Spec(upload / "linked", true), false},
        {Spec(upload / "linktag", true), false},
        {Spec(tree.Root() / "outside/tagged", true), false},
        {Spec(upload, true), false},
        {Spec(upload / "missing", true), false},
        {KelSys::FileSpec(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service->IsSubmitPlaceHolder(c.folder), c.expected) << c.folder.GetFullPathUTF8();
    }
}

TEST_F(ServiceObjectTest, TheStartUpSweepDeletesEveryTaggedFolderAndNothingElse) {
    auto service = MakeServiceWithUpload();
    const KelSys::FileSpec made = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    tree.File("spool/old/.notask");
    tree.File("spool/old/job.pdf");
    const fs::path precious = tree.File("outside/precious.pdf", "keep");
    fs::create_symlink(precious, upload / "old/link.pdf");
    tree.File("spool/untagged/file.pdf");
    tree.File("spool/plain.pdf");
    tree.File("outside/tagged/.notask");
    fs::create_directory_symlink(tree.Root() / "outside/tagged", upload / "linked");

    // With false, every tagged direct child goes, the place holder just made included. Links are
    // removed but not followed: old/link.pdf goes with old while precious.pdf stays, and the
    // linked folder and its outside tag remain.
    service->RemoveOrphanFolders(Spec(upload, true), false);

    EXPECT_FALSE(fs::exists(made.GetPath()));
    EXPECT_FALSE(fs::exists(upload / "old"));
    EXPECT_TRUE(fs::exists(upload / "untagged/file.pdf"));
    EXPECT_TRUE(fs::exists(upload / "plain.pdf"));
    EXPECT_TRUE(fs::is_symlink(upload / "linked"));
    EXPECT_TRUE(fs::exists(tree.Root() / "outside/tagged/.notask"));
    EXPECT_TRUE(fs::exists(precious));
}

TEST_F(ServiceObjectTest, ThePeriodicSweepSparesRecentPlaceHolders) {
    auto service = MakeServiceWithUpload();
    const KelSys::FileSpec made = service->CreateSubmitJobPlaceHolder(Spec(upload, true));
    // With true, the place holder just made counts as recent and is spared.
    service->RemoveOrphanFolders(Spec(upload, true), true);
    EXPECT_TRUE(fs::exists(made.GetPath()));
    // A missing folder is no error.
    service->RemoveOrphanFolders(Spec(tree.Root() / "missing", true), true);
}

// The maintenance thread, with a 5 ms purge interval, finds the tagged folder and deletes it, and
// it leaves the untagged one alone.
TEST_F(ServiceObjectTest, TheMaintenanceThreadSweepsOldPlaceHoldersWithTheAgeTest) {
    DV_TSOAPServer::MaintenanceTimes times;
    times.purgeInterval = std::chrono::milliseconds(5);
    times.sweepInterval = std::chrono::seconds(0);
    // Every place holder counts as old.
    times.spareAge = -std::chrono::hours(1);
    auto service = MakeService(nullptr, times);
    service->SetUploadFolder(FolderURL(upload));
    tree.File("spool/old/.notask");
    tree.File("spool/untagged/file.pdf");
    EXPECT_TRUE(Eventually([&] { return !fs::exists(upload / "old"); }));
    EXPECT_TRUE(fs::exists(upload / "untagged/file.pdf"));
}

TEST_F(ServiceObjectTest, AFolderURLBecomesItsLocalFolder) {
    const fs::path folder = tree.Root() / "made/here";
    // With false, the folder is named but not created; with true, it is created.
    EXPECT_FALSE(MakeFolderSpec(FolderURL(folder), false).GetPath().empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(MakeFolderSpec(FolderURL(tree.Root() / "made"), true).GetPath(),
              tree.Root() / "made");
    EXPECT_TRUE(fs::is_directory(tree.Root() / "made"));
    // A shared folder of an unknown share names nothing here.
    EXPECT_FALSE(MakeFolderSpec(NQ_TURL(NQ_TString("smb://far.example/share/x")), false).IsValid());
}

// Relays another sender's message, as any sender other than the database would.
TEST_F(ServiceObjectTest, ContainerChangesComeOnlyFromItsOwnDatabase) {
    const fs::path spool = tree.Folder("containers/production/spool");
    // The database is built with the spool folder's URL.
    DV_TDatabase database(0, FolderURL(spool));
    auto service = MakeService(&database);
    database.AddReceiver(service);
    EXPECT_TRUE(service->GetDataFolders().empty());
    EXPECT_FALSE(service->GetUploadFolder().has_value());

    Vessa::Sender stranger;
    stranger.AddReceiver(service);
    // A message of the same kind from a sender other than the database leaves the upload folder
    // unset.
    stranger.DoSendMessage(kDV_ContainersChanged, nullptr);
    EXPECT_FALSE(service->GetUploadFolder().has_value());

    NQ_TDict description;
    // Unlike the Container helper, this URL ends in "/".
    description.Add(NQ_TString("URL"),
                    NQ_TAny(FolderURL(tree.Root().string() + "/containers/production/")));
    description.Add(NQ_TString("URLtoLocalString"),
                    NQ_TAny(NQ_TString((tree.Root() / "containers/production").string())));
    NQ_TDict event;
    event.Add(NQ_TString("Operation"), NQ_TAny(NQ_TString("AddJobContainer")));
    event.Add(NQ_TString("Container"), NQ_TAny(description));
    // Adding the container through the database's event sets one data folder. It also sets the
    // upload folder to the spool folder, which lies inside that container.
    database.HandleContainerEvent(event);

    EXPECT_EQ(service->GetDataFolders().size(), 1u);
    ASSERT_TRUE(service->GetUploadFolder().has_value());
    EXPECT_EQ(service->GetUploadFolder()->GetPath(), spool);
    // The place holder now has a URL inside the container.
    const KelSys::FileSpec holder = service->CreateSubmitJobPlaceHolder(Spec(spool, true));
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(service->GetURLs(holder).size(), 1u);
}

}  // namespace
}  // namespace AppTest
