// The FTP hot folder over an in-memory server: settling, merging, the item modes with the
// removals they send, the policy's answers, unique local names, pending removals, failure
// reports, hostile listing names and the number of logins and listings.
#include "FakeFTPTree.h"
#include "HotFolderTestSupport.h"

#include "FTPTestSupport.h"

#include <KelNet/FTPException.h>
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <memory>

using namespace hftest;
using KelNet::FTPFileInfo;
using KelNet::FTPHotFolderItem;
using KelNet::FTPHotFolderProcessor;
namespace fs = std::filesystem;

namespace {

// A distinctive password that ThePasswordIsNeverLoggedOrReported searches for in every log entry
// and report.
const char* const kPassword = "pw-9f3k-secret";
// The failure text RunChecks puts in CheckResult::newFiles when the listing check fails.
const char* const kNewFilesFailed = "Check for new files failed";
// The failure text put in CheckResult::monitored when the monitored-files check fails. An empty
// string means it succeeded.
const char* const kMonitoredFailed = "Check monitored files failed";

// Arguments come in a different order from ListingTime's fields: minute first, so tests can move
// the minute alone. Month is 0-11 as in ListingTime.
ListingTime At(int minute, int hour = 10, int day = 14, int month = 11, int second = 0,
               int year = 0) {
    return ListingTime{month, day, hour, minute, second, year};
}

// The local folder and a sibling share one temporary parent. The sibling's keep.txt and the
// parent's contents show whether anything escaped the local folder.
class HotFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mLocal);
        fs::create_directories(mSibling);
        ftptest::WriteFile(mSibling / "keep.txt", "sibling");
        mManager.SetItemPolicy(mPolicy);
    }

    // Takes mFactory as it is when called. Tests that replace mTree and mFactory must call Make
    // afterwards. Port 2121 and timeout 30000 are what ConnectionsCarryTheProcessorsSettings
    // expects the factory to see.
    FTPHotFolderProcessor& Make(int mode, const std::string& remoteFolder = "in") {
        mProcessor = std::make_unique<FTPHotFolderProcessor>(mManager, mFactory, "127.0.0.1", "hot",
                                                             kPassword, remoteFolder, 2121, 30000);
        mProcessor->SetLocalFolder(KelSys::FileSpec(mLocal, true));
        mProcessor->SetItemMode(mode);
        mProcessor->SetErrorReporter(mReporter);
        return *mProcessor;
    }

    // Runs both checks at time t through the support helper and returns their failure texts.
    CheckResult Check(unsigned t) { return RunChecks(*mProcessor, t); }

    // The sibling folder of the local folder and the folder above them hold what they held.
    void ExpectNothingOutside() {
        EXPECT_EQ(TreeOf(mSibling), (std::map<std::string, std::string>{{"keep.txt", "sibling"}}));
        std::vector<std::string> top;
        for (const auto& entry : fs::directory_iterator(mTemp.Path()))
            top.push_back(entry.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"local", "sibling"}));
    }

    testsupport::TempDir mTemp;
    fs::path mLocal = mTemp / "local";
    fs::path mSibling = mTemp / "sibling";
    std::shared_ptr<FakeFTPTree> mTree = std::make_shared<FakeFTPTree>();
    std::shared_ptr<FakeConnectionFactory> mFactory =
        std::make_shared<FakeConnectionFactory>(mTree);
    std::shared_ptr<RecordingPolicy> mPolicy = std::make_shared<RecordingPolicy>();
    std::shared_ptr<RecordingReporter> mReporter = std::make_shared<RecordingReporter>();
    HotFolder::Manager mManager;
    std::unique_ptr<FTPHotFolderProcessor> mProcessor;
};

// Settling.

TEST_F(HotFolderTest, AnEntryIsOfferedOnlyAfterItsSettlingTime) {
    struct Case {
        unsigned settle;
        unsigned firstOffer;
    };
    // Shown first at 100: settling times under 60 count as 60.
    const std::vector<Case> cases = {{60, 161}, {30, 161}, {0, 161}, {90, 191}};
    // Each case gets a fresh tree and factory before Make, so a processor from an earlier case
    // cannot affect this one.
    for (const auto& c : cases) {
        mTree = std::make_shared<FakeFTPTree>();
        mFactory = std::make_shared<FakeConnectionFactory>(mTree);
        mTree->AddFile("in/a.pdf", "A", At(5));
        Make(0).SetSettlingTime(c.settle);
        mPolicy->Clear();
        // With kLeave the entry stays on the server, so only the time of the first offer matters.
        mPolicy->itemAction = HotFolder::Manager::kLeave;
        unsigned first = 0;
        for (unsigned t : {100u, 130u, 160u, 161u, 190u, 191u, 200u}) {
            Check(t);
            if (first == 0 && mPolicy->Offers() > 0) first = t;
        }
        EXPECT_EQ(first, c.firstOffer) << "settle " << c.settle;
    }
}

// The entry is first seen at 100. The minute changes at 130, so it needs more than 60 seconds from
// 130. It is not offered at 161 or 190 (exactly 60), and is offered at 191.
TEST_F(HotFolderTest, AChangedListingTimeStartsTheSettlingAgain) {
    mTree->AddFile("in/a.pdf", "A", At(5));
    Make(0);
    mPolicy->itemAction = HotFolder::Manager::kLeave;
    Check(100);
    mTree->SetTime("in/a.pdf", At(6));  // the minute moves: settling starts at 130
    Check(130);
    Check(161);
    Check(190);
    EXPECT_EQ(mPolicy->Offers(), 0);
    // Seconds and year alone are no change.
    mTree->SetTime("in/a.pdf", At(6, 10, 14, 11, 42, 2026));
    Check(191);
    EXPECT_EQ(mPolicy->Offers(), 1);
}

// The interval matches the smaller of the settling time (raised to 60) and the limit. Example:
// settle 30 with limit 120 gives 60, and settle 60 with limit 15 gives 15. SetCheckInterval(1)
// beforehand shows that one check sets it again.
TEST_F(HotFolderTest, TheCheckIntervalFollowsTheSettlingTimeAndTheLimit) {
    struct Case {
        unsigned settle;
        unsigned limit;
        bool empty;
        unsigned interval;
    };
    const std::vector<Case> cases = {
        {60, 15, false, 15}, {90, 120, false, 90}, {30, 120, false, 60}, {90, 40, true, 40}};
    for (const auto& c : cases) {
        mTree = std::make_shared<FakeFTPTree>();
        mFactory = std::make_shared<FakeConnectionFactory>(mTree);
        mTree->AddFolder("in");
        if (!c.empty) mTree->AddFile("in/a.pdf", "A", At(5));
        auto& processor = Make(0);
        processor.SetSettlingTime(c.settle);
        processor.SetCheckIntervalLimit(c.limit);
        processor.SetCheckInterval(1);
        Check(100);
        EXPECT_EQ(processor.GetCheckInterval(), c.interval) << c.settle << " " << c.limit;
    }
}

// Merging.

FTPHotFolderItem Item(const std::string& name, bool folder, ListingTime time, unsigned since,
                      bool settled, std::vector<FTPHotFolderItem> children = {}) {
    // Builds a listed item with its settling state set directly, so MergeListing can be tested
    // without a server.
    FTPHotFolderItem item(FTPFileInfo(name, folder ? "drwxr-xr-x" : "-rw-r--r--", ToTm(time)));
    item.stableSince = since;
    item.settled = settled;
    item.children = std::move(children);
    return item;
}

// The old item was stable since 100 and settled. A kept item keeps 100 and settled, while a
// replaced one takes the listing's 200 and unsettled. Minute, hour, day, month or kind reset it;
// seconds and year do not.
TEST(HotFolderMerge, KeepsUnchangedEntriesAndTakesNewOnes) {
    struct Case {
        const char* what;
        FTPHotFolderItem listed;
        bool kept;  // the old item's state survives
    };
    const std::vector<Case> cases = {
        {"unchanged", Item("a", false, At(5), 200, false), true},
        {"minute changed", Item("a", false, At(6), 200, false), false},
        {"hour changed", Item("a", false, At(5, 11), 200, false), false},
        {"day changed", Item("a", false, At(5, 10, 15), 200, false), false},
        {"month changed", Item("a", false, At(5, 10, 14, 10), 200, false), false},
        {"seconds changed", Item("a", false, At(5, 10, 14, 11, 59), 200, false), true},
        {"year changed", Item("a", false, At(5, 10, 14, 11, 0, 2031), 200, false), true},
        {"file became folder", Item("a", true, At(5), 200, false), false},
    };
    for (const auto& c : cases) {
        const auto merged =
            FTPHotFolderProcessor::MergeListing({Item("a", false, At(5), 100, true)}, {c.listed});
        ASSERT_EQ(merged.size(), 1u) << c.what;
        EXPECT_EQ(merged[0].stableSince, c.kept ? 100u : 200u) << c.what;
        EXPECT_EQ(merged[0].settled, c.kept) << c.what;
        EXPECT_EQ(merged[0].IsFolder(), c.listed.IsFolder()) << c.what;
    }
}

TEST(HotFolderMerge, GoneEntriesLeaveNewOnesJoinFoldersMergeTheirContent) {
    // Listing at 100: b and g are files, d holds x and z, f is a folder.
    const std::vector<FTPHotFolderItem> old = {
        Item("b", false, At(1), 100, true),
        Item("d", true, At(1), 100, true,
             {Item("x", false, At(1), 100, true), Item("z", false, At(1), 100, true)}),
        Item("f", true, At(1), 100, true, {Item("inner", false, At(1), 100, true)}),
        Item("g", false, At(1), 100, true),
    };
    const std::vector<FTPHotFolderItem> listed = {
        Item("a", false, At(1), 200, false),
        Item("d", true, At(1), 200, false,
             {Item("x", false, At(1), 200, false), Item("y", false, At(1), 200, false)}),
        // A folder that became a file, then a file that became a folder with content.
        Item("f", false, At(1), 200, false),
        Item("g", true, At(1), 200, false, {Item("new", false, At(1), 200, false)}),
        Item("h", false, At(1), 200, false),
    };
    // b is gone and d's z is dropped. a, h and d's y join with 200. d and its x keep 100. f and g
    // changed kind, so both take 200, and g takes its new child with it.
    const auto merged = FTPHotFolderProcessor::MergeListing(old, listed);
    std::vector<std::string> names;
    for (const auto& item : merged) names.push_back(item.GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "f", "g", "h"}));
    EXPECT_EQ(merged[1].stableSince, 100u);
    ASSERT_EQ(merged[1].children.size(), 2u);
    EXPECT_EQ(merged[1].children[0].GetName(), "x");
    EXPECT_EQ(merged[1].children[0].stableSince, 100u);
    EXPECT_EQ(merged[1].children[1].GetName(), "y");
    EXPECT_EQ(merged[1].children[1].stableSince, 200u);
    EXPECT_FALSE(merged[2].IsFolder());
    EXPECT_EQ(merged[2].stableSince, 200u);
    ASSERT_EQ(merged[3].children.size(), 1u);
    EXPECT_EQ(merged[3].children[0].GetName(), "new");
    EXPECT_EQ(merged[3].stableSince, 200u);
}

// Item modes.

class HotFolderModeTest : public HotFolderTest {
protected:
    // Files at three depths, one empty folder, and one folder holding only an empty folder.
    void SetUp() override {
        HotFolderTest::SetUp();
        mTree->AddFile("in/a.pdf", "A", At(1));
        mTree->AddFile("in/sub/b.pdf", "B", At(1));
        mTree->AddFile("in/sub/deep/c.pdf", "C", At(1));
        mTree->AddFolder("in/empty", At(1));
        mTree->AddFolder("in/holder/emptychild", At(1));
    }
};

// Mode 0 deletes only files. Mode 1 also removes the folders that its deletions emptied, deepest
// first, but leaves folders that were empty before. Mode 2 fetches every top-level entry whole,
// empty folders included, and clears the remote folder.
TEST_F(HotFolderModeTest, ModesFetchAndRemoveTheirItems) {
    struct Case {
        int mode;
        std::vector<std::string> removals;
        std::map<std::string, std::string> local;
        std::vector<std::string> left;  // in the remote folder afterwards
    };
    const std::vector<Case> cases = {
        {0,
         {"DELE a.pdf", "DELE sub/b.pdf", "DELE sub/deep/c.pdf"},
         {{"a.pdf", "A"}, {"b.pdf", "B"}, {"c.pdf", "C"}},
         {"empty", "holder", "sub"}},
        {1,
         {"DELE a.pdf", "DELE sub/b.pdf", "DELE sub/deep/c.pdf", "RMD sub/deep", "RMD sub"},
         {{"a.pdf", "A"}, {"b.pdf", "B"}, {"c.pdf", "C"}},
         {"empty", "holder"}},
        {2,
         {"DELE a.pdf", "RMD empty", "RMD holder/emptychild", "RMD holder", "DELE sub/b.pdf",
          "DELE sub/deep/c.pdf", "RMD sub/deep", "RMD sub"},
         {{"a.pdf", "A"},
          {"empty", "<folder>"},
          {"holder", "<folder>"},
          {"holder/emptychild", "<folder>"},
          {"sub", "<folder>"},
          {"sub/b.pdf", "B"},
          {"sub/deep", "<folder>"},
          {"sub/deep/c.pdf", "C"}},
         {}},
    };
    for (const auto& c : cases) {
        // SetUp runs again for each case. AddFile and AddFolder replace existing entries, so
        // repeating them on the same tree adds nothing new.
        SetUp();
        Make(c.mode);
        Check(100);
        // Only the commands of the check at 161, when everything has settled, are compared.
        mTree->ClearCommands();
        const CheckResult result = Check(161);
        EXPECT_EQ(result.monitored, "") << "mode " << c.mode;
        std::vector<std::string> removals = mTree->Commands("DELE");
        for (const auto& rmd : mTree->Commands("RMD")) removals.push_back(rmd);
        // DELE and RMD in the order sent.
        std::vector<std::string> sent;
        for (const auto& line : mTree->Commands())
            if (line.rfind("DELE ", 0) == 0 || line.rfind("RMD ", 0) == 0) sent.push_back(line);
        EXPECT_EQ(sent, c.removals) << "mode " << c.mode;
        EXPECT_EQ(TreeOf(mLocal), c.local) << "mode " << c.mode;
        EXPECT_EQ(mTree->Names("in"), c.left) << "mode " << c.mode;
        // Nothing further happens at the next check.
        mTree->ClearCommands();
        // A check after everything is gone must neither fetch nor delete again.
        Check(200);
        EXPECT_TRUE(mTree->Commands("RETR").empty()) << "mode " << c.mode;
        EXPECT_TRUE(mTree->Commands("DELE").empty()) << "mode " << c.mode;
        fs::remove_all(mLocal);
        fs::create_directories(mLocal);
        mTree = std::make_shared<FakeFTPTree>();
        mFactory = std::make_shared<FakeConnectionFactory>(mTree);
        mTree->AddFile("in/a.pdf", "A", At(1));
        mTree->AddFile("in/sub/b.pdf", "B", At(1));
        mTree->AddFile("in/sub/deep/c.pdf", "C", At(1));
        mTree->AddFolder("in/empty", At(1));
        mTree->AddFolder("in/holder/emptychild", At(1));
    }
}

TEST_F(HotFolderModeTest, AFolderOfModeTwoWaitsForAllItsContentToSettle) {
    Make(2);
    Check(100);
    // late.pdf is first seen at 130, so it settles only after 190. The folder cannot be fetched at
    // 161.
    mTree->AddFile("in/sub/late.pdf", "L", At(2));  // arrives at 130
    Check(130);
    mTree->ClearCommands();
    Check(161);
    EXPECT_TRUE(mTree->Exists("in/sub"));
    EXPECT_FALSE(fs::exists(mLocal / "sub"));
    // 191 is more than 60 seconds after 130, so the whole sub folder lands and is removed.
    Check(191);
    EXPECT_EQ(ftptest::ReadFile(mLocal / "sub" / "late.pdf"), "L");
    EXPECT_FALSE(mTree->Exists("in/sub"));
}

// With kStop set, each check fetches one item and ends, taking a.pdf, b.pdf and c.pdf at 161, 176
// and 191. The check at 206 has nothing left.
TEST_F(HotFolderModeTest, TheStopBitEndsThePassAfterTheCurrentItem) {
    Make(0);
    mPolicy->itemAction = HotFolder::Manager::kFetch | HotFolder::Manager::kStop;
    Check(100);
    const std::vector<std::vector<std::string>> expected = {
        {"RETR a.pdf"}, {"RETR sub/b.pdf"}, {"RETR sub/deep/c.pdf"}, {}};
    unsigned t = 161;
    for (const auto& retrieved : expected) {
        mTree->ClearCommands();
        mPolicy->Clear();
        Check(t);
        t += 15;
        EXPECT_EQ(mTree->Commands("RETR"), retrieved);
        EXPECT_EQ(mPolicy->Offers(), retrieved.empty() ? 0 : 1);
    }
}

// item is the first answer. kTake and kDiscard remove the entry without fetching, and kLeave does
// nothing. After kFetch, the file answer decides: kLeave deletes the copy and keeps the entry,
// kDiscard deletes the copy and removes the entry, and kTake or kFetch keep the copy and remove
// the entry.
TEST_F(HotFolderTest, ThePolicysAnswersDecideCopyAndRemoval) {
    using M = HotFolder::Manager;
    struct Case {
        M::ItemAction item;
        M::ItemAction file;
        bool fetched;
        bool copyKept;
        bool removed;
    };
    const std::vector<Case> cases = {
        {M::kLeave, M::kLeave, false, false, false},  {M::kTake, M::kLeave, false, false, true},
        {M::kDiscard, M::kLeave, false, false, true}, {M::kFetch, M::kLeave, true, false, false},
        {M::kFetch, M::kTake, true, true, true},      {M::kFetch, M::kDiscard, true, false, true},
        {M::kFetch, M::kFetch, true, true, true},
    };
    for (const auto& c : cases) {
        mTree = std::make_shared<FakeFTPTree>();
        mFactory = std::make_shared<FakeConnectionFactory>(mTree);
        mTree->AddFile("in/a.pdf", "A", At(1));
        Make(0);
        mPolicy->itemAction = c.item;
        mPolicy->fileAction = c.file;
        mPolicy->Clear();
        Check(100);
        Check(161);
        const std::string what = std::to_string(c.item) + "/" + std::to_string(c.file);
        EXPECT_EQ(mTree->Commands("RETR").size(), c.fetched ? 1u : 0u) << what;
        EXPECT_EQ(fs::exists(mLocal / "a.pdf"), c.copyKept) << what;
        EXPECT_EQ(mTree->Exists("in/a.pdf"), !c.removed) << what;
        EXPECT_EQ(mPolicy->Files().size(), c.fetched ? 1u : 0u) << what;
        // An entry left on the server is offered again.
        Check(176);
        EXPECT_EQ(mPolicy->Offers(), c.removed ? 1 : 2) << what;
        fs::remove_all(mLocal);
        fs::create_directories(mLocal);
    }
}

// Unique names put " N" before the extension. "report.pdf" and "report 1.pdf" exist, so the copy
// becomes "report 2.pdf". "notes" has no extension and becomes "notes 1". The folder "job" becomes
// "job 1".
TEST_F(HotFolderTest, FetchedEntriesGetUniqueLocalNames) {
    ftptest::WriteFile(mLocal / "report.pdf", "old");
    ftptest::WriteFile(mLocal / "report 1.pdf", "older");
    ftptest::WriteFile(mLocal / "notes", "n");
    fs::create_directories(mLocal / "job");
    mTree->AddFile("in/report.pdf", "new report", At(1));
    mTree->AddFile("in/notes", "new notes", At(1));
    mTree->AddFile("in/job/page.pdf", "page", At(1));
    Make(2);
    Check(100);
    Check(161);
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{
                                  {"report.pdf", "old"},
                                  {"report 1.pdf", "older"},
                                  {"report 2.pdf", "new report"},
                                  {"notes", "n"},
                                  {"notes 1", "new notes"},
                                  {"job", "<folder>"},
                                  {"job 1", "<folder>"},
                                  {"job 1/page.pdf", "page"},
                              }));
    // The policy saw the copies under their local names.
    std::vector<std::string> seen;
    for (const auto& file : mPolicy->Files()) seen.push_back(file.filename().string());
    EXPECT_EQ(seen, (std::vector<std::string>{"job 1", "notes 1", "report 2.pdf"}));
}

// Pending removals.

TEST_F(HotFolderTest, AFailedRemovalIsRetriedAtTheNextCheck) {
    mTree->AddFile("in/a.pdf", "A", At(1));
    // The DELE fails only once. The check at 161 fetches the file, fails the removal and keeps it
    // pending.
    mTree->Fail("DELE", "a.pdf", Failure::kFTP, 1);
    auto& processor = Make(0);
    Check(100);
    const CheckResult result = Check(161);
    EXPECT_EQ(result.monitored, kMonitoredFailed);
    ASSERT_EQ(processor.GetPendingRemovals().size(), 1u);
    EXPECT_EQ(processor.GetPendingRemovals()[0].item.GetName(), "a.pdf");
    EXPECT_EQ(ftptest::ReadFile(mLocal / "a.pdf"), "A");
    mTree->ClearCommands();
    // At 176 the retried DELE succeeds, the listing check passes, and the file is not offered
    // again.
    EXPECT_EQ(Check(176).newFiles, "");
    EXPECT_EQ(mTree->Commands("DELE"), (std::vector<std::string>{"DELE a.pdf"}));
    EXPECT_TRUE(processor.GetPendingRemovals().empty());
    EXPECT_FALSE(mTree->Exists("in/a.pdf"));
    EXPECT_EQ(mPolicy->Offers(), 1);
}

TEST_F(HotFolderTest, APendingRemovalHidesItsEntryAndGoesWhenTheEntryDoes) {
    mTree->AddFile("in/a.pdf", "A", At(1));
    // Without a count the DELE always fails, so the removal stays pending on every check.
    mTree->Fail("DELE", "a.pdf", Failure::kFTP);
    auto& processor = Make(0);
    Check(100);
    Check(161);
    Check(176);
    Check(250);
    // Still on the server but never offered again while its removal is pending.
    EXPECT_EQ(mPolicy->Offers(), 1);
    EXPECT_EQ(processor.GetPendingRemovals().size(), 1u);
    // The check at 100 only lists and sends no DELE.
    EXPECT_EQ(mTree->Commands("DELE").size(), 3u);  // at 161, 176 and 250
    mTree->Remove("in/a.pdf");
    // Once the entry has left the server, the pending removal and the monitored item are dropped.
    Check(265);
    EXPECT_TRUE(processor.GetPendingRemovals().empty());
    EXPECT_TRUE(processor.GetMonitoredRoot().children.empty());
}

TEST_F(HotFolderTest, AFolderOfModeTwoWithNewContentIsOfferedAgain) {
    mTree->AddFile("in/job/x.pdf", "X", At(1));
    // The folder's removal fails once content arrived after its listing.
    mTree->Fail("RMD", "job", Failure::kFTP, 1);
    auto& processor = Make(2);
    Check(100);
    Check(161);
    ASSERT_EQ(processor.GetPendingRemovals().size(), 1u);
    EXPECT_TRUE(processor.GetPendingRemovals()[0].item.children.empty());
    mTree->AddFile("in/job/y.pdf", "Y", At(3));
    // The injection is used up. The fake now refuses RMD because y is in the folder, and y is
    // first listed at 176.
    Check(176);  // retry fails (not empty); the listing shows y: offered again from here
    EXPECT_TRUE(processor.GetPendingRemovals().empty());
    // 237 is more than 60 seconds after 176. The folder lands as "job 1" because "job" already
    // exists locally.
    Check(237);
    EXPECT_EQ(
        TreeOf(mLocal),
        (std::map<std::string, std::string>{
            {"job", "<folder>"}, {"job/x.pdf", "X"}, {"job 1", "<folder>"}, {"job 1/y.pdf", "Y"}}));
    EXPECT_FALSE(mTree->Exists("in/job"));
}

TEST_F(HotFolderTest, AFolderOfModeTwoWithoutNewContentStaysPending) {
    mTree->AddFile("in/job/x.pdf", "X", At(1));
    // x's removal always fails, so the folder stays pending with x still listed as its child and
    // is offered only once.
    mTree->Fail("DELE", "job/x.pdf", Failure::kFTP);
    auto& processor = Make(2);
    Check(100);
    Check(161);
    Check(176);
    Check(250);
    EXPECT_EQ(mPolicy->Offers(), 1);
    ASSERT_EQ(processor.GetPendingRemovals().size(), 1u);
    EXPECT_EQ(processor.GetPendingRemovals()[0].item.children.size(), 1u);
}

// Failures.

std::string OtherMessage() {
    // Builds the text the same way the kOther injection does, so the expected report follows the
    // exception's own formatting.
    std::string text;
    return KelNet::ErrorException(0, "Injected failure").message(text);
}

TEST_F(HotFolderTest, FailuresAreReportedByKind) {
    struct Case {
        Failure failure;
        std::vector<std::pair<std::string, bool>> reports;
    };
    // Socket and address failures are reported with the flag set and the server placeholder. FTP
    // replies produce no report. Other errors report their own message with the flag cleared.
    const std::vector<Case> cases = {
        {Failure::kSocket, {{"OPERATION TIMED OUT __SERVER__", true}}},
        {Failure::kAddress, {{"INVALID SERVER ADDRESS __SERVER__", true}}},
        {Failure::kFTP, {}},
        {Failure::kOther, {{OtherMessage(), false}}},
    };
    struct Step {
        const char* command;
        const char* argument;
    };
    const std::vector<Step> steps = {
        {"CONNECT", ""}, {"LIST", "in/sub"}, {"RETR", "a.pdf"}, {"DELE", "a.pdf"}};
    for (const auto& step : steps) {
        for (const auto& c : cases) {
            mTree = std::make_shared<FakeFTPTree>();
            mFactory = std::make_shared<FakeConnectionFactory>(mTree);
            mTree->AddFile("in/a.pdf", "A", At(1));
            mTree->AddFolder("in/sub", At(1));
            mReporter->Clear();
            mPolicy->Clear();
            Make(0);
            const bool listing =
                std::string(step.command) == "CONNECT" || std::string(step.command) == "LIST";
            // Fetch and removal failures need the entry listed at 100 first, so it has settled by
            // 161. The injection is added after that listing.
            if (!listing) Check(100);
            mTree->Fail(step.command, step.argument, c.failure);
            // CONNECT and LIST fail the very first check at 100.
            const CheckResult result = Check(listing ? 100 : 161);
            const std::string what =
                std::string(step.command) + " " + std::to_string(static_cast<int>(c.failure));
            EXPECT_EQ(mReporter->Reports(), c.reports) << what;
            if (listing) {
                EXPECT_EQ(result.newFiles, kNewFilesFailed) << what;
                // The monitored-files check after a failed listing does nothing.
                EXPECT_EQ(result.monitored, "") << what;
                EXPECT_EQ(mPolicy->Offers(), 0) << what;
                EXPECT_TRUE(mProcessor->GetMonitoredRoot().children.empty()) << what;
            } else {
                EXPECT_EQ(result.newFiles, "") << what;
                EXPECT_EQ(result.monitored, kMonitoredFailed) << what;
            }
        }
    }
}

TEST_F(HotFolderTest, AFailedFetchLeavesTheItemAndNothingLocal) {
    mTree->AddFile("in/job/a.pdf", "A", At(1));
    mTree->AddFile("in/job/b.pdf", "B", At(1));
    // b.pdf's fetch fails once, partway through fetching the mode-2 folder job.
    mTree->Fail("RETR", "job/b.pdf", Failure::kSocket, 1);
    auto& processor = Make(2);
    Check(100);
    EXPECT_EQ(Check(161).monitored, kMonitoredFailed);
    // The copy of a.pdf that was already fetched is deleted too, and the folder stays on the
    // server and in the monitored tree.
    EXPECT_TRUE(TreeOf(mLocal).empty());  // the half-fetched folder is gone
    EXPECT_TRUE(mTree->Exists("in/job/a.pdf"));
    EXPECT_EQ(processor.GetMonitoredRoot().children.size(), 1u);
    // At 176 the retry fetches the whole folder under its own name, since nothing was left
    // locally.
    EXPECT_EQ(Check(176).monitored, "");
    EXPECT_EQ(TreeOf(mLocal), (std::map<std::string, std::string>{
                                  {"job", "<folder>"}, {"job/a.pdf", "A"}, {"job/b.pdf", "B"}}));
}

TEST_F(HotFolderTest, NoFactoryFailsTheCheckWithoutAReport) {
    auto& processor = Make(0);
    // A null factory leaves the processor unable to connect.
    processor.SetServer(nullptr, "127.0.0.1", "hot", kPassword, "in", 21, 1000);
    const CheckResult result = Check(100);
    EXPECT_EQ(result.newFiles, kNewFilesFailed);
    EXPECT_EQ(result.monitored, "");
    EXPECT_TRUE(mReporter->Reports().empty());
}

TEST_F(HotFolderTest, WithoutAReporterFailuresAreOnlyThrown) {
    mTree->AddFolder("in");
    // With no reporter, the failed check is still reported in newFiles.
    Make(0).SetErrorReporter(nullptr);
    mTree->Fail("CONNECT", "", Failure::kOther);
    EXPECT_EQ(Check(100).newFiles, kNewFilesFailed);
}

TEST_F(HotFolderTest, ThePasswordIsNeverLoggedOrReported) {
    // Trace level captures every log entry, so no level can hide the password.
    KelSys::DebugLogCapture log(KelSys::DebugLog::kLevelTrace);
    mTree->AddFile("in/a.pdf", "A", At(1));
    Make(0);
    Check(100);
    EXPECT_EQ(mTree->LastPassword(), kPassword);
    mTree->Fail("CONNECT", "", Failure::kOther);
    mTree->Fail("CONNECT", "", Failure::kSocket);
    Check(161);
    for (const auto& entry : log.GetEntries())
        EXPECT_EQ(entry.text.find(kPassword), std::string::npos) << entry.text;
    for (const auto& report : mReporter->Reports())
        EXPECT_EQ(report.first.find(kPassword), std::string::npos);
}

// Hostile listings.

TEST_F(HotFolderTest, HostileNamesNeverReachOutsideTheLocalFolder) {
    // Listing-only entries try to escape through "..", absolute paths, CR and empty names.
    // "../sibling" is also listed as a folder, and the fake answers its listing with an empty
    // list.
    for (int mode : {0, 2}) {
        mTree = std::make_shared<FakeFTPTree>();
        mFactory = std::make_shared<FakeConnectionFactory>(mTree);
        mTree->AddFile("in/good.pdf", "G", At(1));
        mTree->AddFolder("in/sub", At(1));
        for (const char* name : {"..", ".", "a/../../x", "../sibling/keep.txt", "b\r", "", "/abs"})
            mTree->AddListingEntry("in", name, false);
        mTree->AddListingEntry("in", "../sibling", true);
        mTree->AddListingEntry("in/sub", "../../sibling/keep.txt", false);
        Make(mode);
        Check(100);
        Check(161);
        Check(176);
        ExpectNothingOutside();
        const auto local = TreeOf(mLocal);
        EXPECT_EQ(local.at("good.pdf"), "G") << "mode " << mode;
        for (const auto& [name, content] : local)
            EXPECT_TRUE(name == "good.pdf" || name == "sub") << "mode " << mode << ": " << name;
        // "." and ".." are never listed further nor offered.
        for (const auto& line : mTree->Commands("LIST"))
            EXPECT_TRUE(line == "LIST in" || line == "LIST in/sub" || line == "LIST in/../sibling")
                << line;
        fs::remove_all(mLocal);
        fs::create_directories(mLocal);
    }
}

// Cost.

TEST_F(HotFolderTest, OneLoginAndOneListingPerFolderPerCheckOneLoginPerFetchAndRemoval) {
    mTree->AddFile("in/a.pdf", "A", At(1));
    mTree->AddFile("in/sub/b.pdf", "B", At(1));
    mTree->AddFile("in/sub/deep/c.pdf", "C", At(1));
    auto& processor = Make(0);
    mTree->ClearCommands();
    // The listing check logs in once and lists each folder by its path, never changing folder with
    // CWD.
    processor.CheckForNewFiles(100);
    EXPECT_EQ(mTree->Logins(), 1);
    EXPECT_EQ(mTree->Commands("LIST"),
              (std::vector<std::string>{"LIST in", "LIST in/sub", "LIST in/sub/deep"}));
    EXPECT_TRUE(mTree->Commands("CWD").empty());
    processor.ProcessMonitoredFiles(100);
    mTree->ClearCommands();
    // Each fetch and each removal at 161 opens its own session: login, CWD into "in", command,
    // QUIT.
    processor.ProcessMonitoredFiles(161);
    // Three fetches and three removals, each with its own login and change into "in".
    EXPECT_EQ(mTree->Logins(), 6);
    EXPECT_EQ(mTree->Commands("CWD").size(), 6u);
    EXPECT_EQ(mTree->Commands("QUIT").size(), 6u);
}

TEST_F(HotFolderTest, ConnectionsCarryTheProcessorsSettings) {
    mTree->AddFile("in/a.pdf", "A", At(1));
    auto& processor = Make(0);
    auto notifier = std::make_shared<ftptest::RecordingNotifier>();
    processor.SetNotifier(notifier);
    processor.SetPassiveMode(true);
    Check(100);
    Check(161);
    EXPECT_EQ(mFactory->LastTimeout(), 30000u);
    EXPECT_EQ(mFactory->LastNotifier(), notifier.get());
    const auto connections = mFactory->Connections();
    // The listings at 100 and 161, the fetch of a.pdf and its removal, made in that order. The
    // fourth connection's transfer type is not checked.
    ASSERT_EQ(connections.size(), 4u);  // two listings, a fetch and a removal
    for (const auto& connection : connections) EXPECT_TRUE(connection->Passive());
    EXPECT_EQ(connections[0]->Type(), KelNet::kFTPTransferASCII);
    EXPECT_EQ(connections[1]->Type(), KelNet::kFTPTransferASCII);
    // Listings use ASCII, and the fetch uses binary image mode.
    EXPECT_EQ(connections[2]->Type(), KelNet::kFTPTransferImage);
    EXPECT_EQ(mTree->Commands("USER"), (std::vector<std::string>(4, "USER hot")));
}

TEST_F(HotFolderTest, AnEmptyRemoteFolderIsTheLoginFolder) {
    mTree->AddFile("a.pdf", "A", At(1));
    mTree->AddFile("sub/b.pdf", "B", At(1));
    // With no remote folder the processor stays in the login folder. It sends no CWD, and the root
    // is listed with an empty argument, recorded as "LIST ".
    Make(1, "");
    Check(100);
    mTree->ClearCommands();
    Check(161);
    EXPECT_TRUE(mTree->Commands("CWD").empty());
    EXPECT_EQ(mTree->Commands("LIST"), (std::vector<std::string>{"LIST ", "LIST sub"}));
    EXPECT_EQ(mTree->Commands("RETR"), (std::vector<std::string>{"RETR a.pdf", "RETR sub/b.pdf"}));
    // Mode 1 removes "sub" once b.pdf is gone, which leaves the root empty.
    EXPECT_EQ(mTree->Commands("RMD"), (std::vector<std::string>{"RMD sub"}));
    EXPECT_TRUE(mTree->Names("").empty());
}

TEST_F(HotFolderTest, ADeepTreeFailsTheCheck) {
    std::string path = "in";
    // Builds a tree five levels deeper than the processor will list.
    for (int level = 0; level < FTPHotFolderProcessor::kMaxListingDepth + 5; ++level) path += "/d";
    mTree->AddFile(path + "/deep.pdf", "D", At(1));
    Make(0);
    EXPECT_EQ(Check(100).newFiles, kNewFilesFailed);
    // Listing stops at the depth limit, one LIST per level, and the check fails with a report
    // whose flag is cleared.
    EXPECT_EQ(mTree->Commands("LIST").size(),
              static_cast<std::size_t>(FTPHotFolderProcessor::kMaxListingDepth));
    ASSERT_EQ(mReporter->Reports().size(), 1u);
    EXPECT_FALSE(mReporter->Reports()[0].second);
}

TEST_F(HotFolderTest, ConstructorsStartWithTheDocumentedValues) {
    // The constructor without a server. The test checks the defaults: interval 15, settling 60,
    // not fetching and active mode.
    FTPHotFolderProcessor first(mManager, KelSys::FileSpec(mLocal, true));
    EXPECT_EQ(first.GetCheckInterval(), 15u);
    EXPECT_EQ(first.GetSettlingTime(), 60u);
    EXPECT_FALSE(first.IsFetching());
    // No server yet: the check fails without a report, the monitored check does nothing.
    EXPECT_EQ(RunChecks(first, 100).newFiles, kNewFilesFailed);
    // After SetServer the same processor connects through mFactory and fetches normally.
    first.SetServer(mFactory, "127.0.0.1", "hot", kPassword, "in", 21, 60000);
    mTree->AddFile("in/a.pdf", "A", At(1));
    first.SetErrorReporter(mReporter);
    RunChecks(first, 100);
    RunChecks(first, 161);
    EXPECT_EQ(ftptest::ReadFile(mLocal / "a.pdf"), "A");
    EXPECT_FALSE(mFactory->Connections().front()->Passive());
}

}  // namespace
