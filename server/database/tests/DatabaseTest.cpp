// The database object: containers, spool folder, statistics, refresh; loading of queues and
// jobs; the job cache.
#include "DatabaseTestSupport.h"

#include <database/DV_TSubmit.h>

#include <Vessa/JobRelations.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <nqtypes/TK_ETicketException.h>

#include <thread>

namespace DatabaseTest {
namespace {

// Builds the description a container service reports: a URL value plus a local path string. Equal
// URLs give equal dicts, so a test can compare a gathered description with a freshly built one.
NQ_TDict ContainerDescription(const char* url) {
    NQ_TDict description;
    description["URL"] = NQ_TAny(NQ_TURL(NQ_TString(url)));
    description["URLtoLocalString"] = NQ_TAny(NQ_TString("/data/x"));
    return description;
}

// Every call to the fake container service answers with this dict, whatever its method or request.
// The lambda holds its own copy, so the caller's dict may go out of scope.
void ServeContainers(const NQ_TDict& containers) {
    Fakes::Containers().SetHandler(
        [containers](const NQ_TString&, const NQ_TDict&) { return NQ_TAny(containers); });
}

class DatabaseObjectTest : public ::testing::Test {
protected:
    // The fakes are cleared because later assertions count requests such as GetJobContainers.
    // Handlers or logs left by an earlier test would change those counts.
    void SetUp() override { Fakes::Reset(); }
};

TEST_F(DatabaseObjectTest, GathersContainersAsSmbFolders) {
    NQ_TDict containers;
    containers["a"] = NQ_TAny(ContainerDescription("file://host/srv/a"));
    containers["b"] = NQ_TAny(NQ_TString("not a description"));
    NQ_TDict noURL;
    noURL["Name"] = NQ_TAny(NQ_TString("c"));
    containers["c"] = NQ_TAny(noURL);
    ServeContainers(containers);
    KelSys::DebugLogCapture capture(1);
    auto database = MakeDatabase();
    const auto gathered = database->GetJobContainers();
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(gathered[0].location.ToString(), "smb://host/srv/a/");
    EXPECT_EQ(gathered[0].description, ContainerDescription("file://host/srv/a"));
    EXPECT_TRUE(capture.Contains("Unable to use job container b"));
    EXPECT_TRUE(capture.Contains("Unable to use job container c"));
    // Only one request is made across building the database and reading its containers, and it
    // carries P1 true.
    const auto requests = Fakes::Containers().Requests("GetJobContainers");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, requests[0]["P1"]).Value());
}

// A file URL with a host becomes smb with the same host and path, an smb URL stays as it is, and a
// file URL without a host stays file. In each case the location ends in exactly one slash, whether
// or not the input had one.
TEST_F(DatabaseObjectTest, ContainerLocationsEndInOneSlashAndNeedAHostForSmb) {
    const struct {
        const char* url;
        const char* location;
    } cases[] = {
        {"file://host/srv/a", "smb://host/srv/a/"}, {"file://host/srv/a/", "smb://host/srv/a/"},
        {"smb://host/share/", "smb://host/share/"}, {"file:///srv/a", "file:///srv/a/"},
        {"file:///srv/a/", "file:///srv/a/"},
    };
    for (const auto& c : cases) {
        // A JobContainer is built straight from a description, without the database, so the URL
        // conversion is checked on its own. Streaming c.url names the failing case.
        const DV_TDatabase::JobContainer container(ContainerDescription(c.url));
        EXPECT_EQ(container.location.ToString(), c.location) << c.url;
    }
}

// When the service answers with something that is not a dict, the database logs an exception line
// at level 0 and ends with no containers instead of failing the read.
TEST_F(DatabaseObjectTest, ContainerServerFailureLeavesNoContainers) {
    Fakes::Containers().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        return NQ_TAny(NQ_TString("no dict"));
    });
    KelSys::DebugLogCapture capture(0);
    auto database = MakeDatabase();
    EXPECT_TRUE(database->GetJobContainers().empty());
    EXPECT_TRUE(capture.Contains("Exception while gathering job containers: "));
}

TEST_F(DatabaseObjectTest, ContainerEventsSendOneChangeEach) {
    auto database = MakeDatabase();
    auto counter = Listen(*database);
    // Builds a container event; a null URL leaves out the Container key.
    const auto event = [](const char* operation, const char* url) {
        NQ_TDict e;
        e["Operation"] = NQ_TAny(NQ_TString(operation));
        if (url != nullptr) e["Container"] = NQ_TAny(ContainerDescription(url));
        return e;
    };
    // Adding x twice keeps two entries, so three adds give three containers. Removing x then takes
    // both and leaves only y.
    database->HandleContainerEvent(event("AddJobContainer", "file://h/x"));
    database->HandleContainerEvent(event("AddJobContainer", "file://h/y"));
    database->HandleContainerEvent(event("AddJobContainer", "file://h/x"));
    EXPECT_EQ(database->GetJobContainers().size(), 3u);
    database->HandleContainerEvent(event("RemoveJobContainer", "file://h/x"));
    ASSERT_EQ(database->GetJobContainers().size(), 1u);
    EXPECT_EQ(database->GetJobContainers()[0].location.ToString(), "smb://h/y/");
    // Seven events are handled but only five change messages are counted. Removing an unknown URL,
    // an unknown operation and a dict without Operation all leave the single y entry.
    database->HandleContainerEvent(event("RemoveJobContainer", "file://h/none"));
    database->HandleContainerEvent(event("Other", "file://h/z"));
    NQ_TDict bare;
    database->HandleContainerEvent(bare);
    EXPECT_EQ(counter->Count(kDV_ContainersChanged), 5u);
    EXPECT_EQ(database->GetJobContainers().size(), 1u);
}

TEST_F(DatabaseObjectTest, RelocationMovesTheSpoolFolderAndStoresIt) {
    NQ_TDict containers;
    containers["a"] = NQ_TAny(ContainerDescription("file://h/new"));
    ServeContainers(containers);
    auto database = MakeDatabase(0, NQ_TURL(NQ_TString("file://h/old/spool")));
    auto counter = Listen(*database);
    NQ_TDict relocated;
    relocated["Operation"] = NQ_TAny(NQ_TString("ContainerRelocated"));
    relocated["OldURL"] = NQ_TAny(NQ_TURL(NQ_TString("file://h/old")));
    relocated["NewURL"] = NQ_TAny(NQ_TURL(NQ_TString("file://h/new")));
    database->HandleContainerEvent(relocated);
    EXPECT_EQ(database->GetSpoolFolder()->ToString(false), NQ_TString("file://h/new/spool"));
    auto stores = Fakes::Cfs().Requests("SetAt");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, stores[0]["P1"]),
              NQ_TString("Resources/Dovel/Server/SpoolFolder"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, stores[0]["P2"]).ToString(false),
              NQ_TString("file://h/new/spool"));
    // A spool folder outside the old place stays, and is written all the same.
    database->HandleContainerEvent(relocated);
    EXPECT_EQ(database->GetSpoolFolder()->ToString(false), NQ_TString("file://h/new/spool"));
    // A second identical event leaves the folder as it is but still writes it, making two SetAt
    // calls in all.
    EXPECT_EQ(Fakes::Cfs().Requests("SetAt").size(), 2u);
    EXPECT_EQ(counter->Count(kDV_ContainersChanged), 2u);
    // Three container requests have been made once both events are handled, though the test never
    // reads the containers itself.
    EXPECT_EQ(Fakes::Containers().Requests("GetJobContainers").size(), 3u);

    // A database with no spool folder writes nothing on relocation and still has no spool folder
    // afterwards.
    auto noSpool = MakeDatabase();
    noSpool->HandleContainerEvent(relocated);
    EXPECT_EQ(Fakes::Cfs().Requests("SetAt").size(), 2u);
    EXPECT_FALSE(noSpool->GetSpoolFolder());
}

// Statistics report the configured maximum of 25 and zero jobs. SpoolFolder is present in both
// databases: it holds an illegal value when no spool was given, and the URL when one was.
TEST_F(DatabaseObjectTest, StatisticsRefreshAndTagFile) {
    auto database = MakeDatabase(25);
    NQ_TDict statistics;
    database->GetStatistics(statistics);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, statistics["ID"]).Value(), 0u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, statistics["Name"]), NQ_TString(""));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, statistics["MaxNumberOfJobs"]).Value(), 25u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUInt32, statistics["NumberOfJobs"]).Value(), 0u);
    EXPECT_TRUE(statistics.Contains(NQ_TString("SpoolFolder")));
    EXPECT_TRUE(statistics["SpoolFolder"].IsIllegal());
    auto spooled = MakeDatabase(0, NQ_TURL(NQ_TString("file://h/spool")));
    NQ_TDict withSpool;
    spooled->GetStatistics(withSpool);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, withSpool["SpoolFolder"]).ToString(false),
              NQ_TString("file://h/spool"));

    // Both kRefreshNothing and level 3 return true without sending any QTO query. Refresh is
    // called only while the access-object mutex is held.
    for (auto level :
         {Vessa::Database::kRefreshNothing, static_cast<Vessa::Database::RefreshLevel>(3)}) {
        database->AcquireAccessObjectMutex();
        EXPECT_TRUE(database->Refresh(level, nullptr));
        database->ReleaseAccessObjectMutex();
    }
    EXPECT_TRUE(Fakes::TaskManager().Requests("QTO").empty());
    // The tag file is .notask directly inside the given folder.
    const KelSys::FileSpec tag = GetNoTaskTagFile(KelSys::FileSpec("/tmp/folder", true));
    EXPECT_EQ(tag.GetPath(), std::filesystem::path("/tmp/folder/.notask"));
}

// --- loading ---

std::vector<NQ_TArray> Tasks(int count, const std::string& prefix = "t") {
    // Row i gets ID prefix+i and creation time 1000000-i. With 250 rows, t0 has 1000000 and t249
    // has 999751.
    std::vector<NQ_TArray> rows;
    for (int i = 0; i < count; ++i) {
        // Newest first.
        rows.push_back(TaskRow({.id = prefix + std::to_string(i), .created = 1000000 - i}));
    }
    return rows;
}

// Replaces the fake TaskManager with a script that serves these rows.
void ServeTasks(std::vector<NQ_TArray> rows) {
    TaskManagerScript script;
    script.rows = std::move(rows);
    Fakes::SetTaskManager(script);
}

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override { Fakes::Reset(); }
};

// With a maximum of 10, loading keeps 90 percent, which is nine jobs, and stops after the first
// page. That takes one QTG and one QTC request, though 250 rows exist.
TEST_F(LoadingTest, KeepsNinetyPercentOfTheMaximumAndStops) {
    ServeTasks(Tasks(250));
    auto database = MakeDatabase(10);
    database->Boot();
    EXPECT_EQ(database->GetNumberOfJobs(), 9u);
    EXPECT_EQ(Fakes::TaskManager().Requests("QTG").size(), 1u);
    EXPECT_EQ(Fakes::TaskManager().Requests("QTC").size(), 1u);
    // The nine newest, oldest first in the arrival list.
    EXPECT_EQ(ArrivalIDs(*database),
              (std::vector<std::string>{"t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1", "t0"}));
    // AddJob and FindJob run under the access-object mutex.
    database->AcquireAccessObjectMutex();
    database->AddJob(NQ_TString("n1"), NQ_TString());
    EXPECT_EQ(database->GetNumberOfJobs(), 10u);
    // At the maximum, adding n2 first drops the oldest tenth of 10, which is one job (t8), and
    // then adds n2. The count stays 10, with t7 now the oldest and n2 the newest.
    database->AddJob(NQ_TString("n2"), NQ_TString());
    EXPECT_EQ(database->GetNumberOfJobs(), 10u);
    EXPECT_EQ(database->FindJob(NQ_TString("t8")), nullptr);
    EXPECT_EQ(ArrivalIDs(*database).front(), "t7");
    EXPECT_EQ(ArrivalIDs(*database).back(), "n2");
    database->ReleaseAccessObjectMutex();
}

TEST_F(LoadingTest, PagesOfAHundredAndTheKeepLimit) {
    struct Case {
        uint32_t maximum;
        int tasks;
        uint32_t kept;
        size_t pages;
    };
    // A maximum of 0 keeps all 250 rows across three pages, and 150 keeps 135 in two pages.
    // Fractions of the keep limit go upward: 15 keeps 14 (from 13.5) and 1 keeps 1 (from 0.9).
    // Zero rows ask for no page.
    const Case cases[] = {
        {0, 250, 250, 3}, {1, 5, 1, 1}, {15, 30, 14, 1}, {150, 250, 135, 2}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        ServeTasks(Tasks(c.tasks));
        auto database = MakeDatabase(c.maximum);
        database->Boot();
        EXPECT_EQ(database->GetNumberOfJobs(), c.kept);
        EXPECT_EQ(database->GetArrivalList().size(), c.kept);
        const auto pages = Fakes::TaskManager().Requests("QTG");
        ASSERT_EQ(pages.size(), c.pages);
        // Page i asks for rows 1+100i to 100+100i, counted from one and inclusive: 1 to 100, then
        // 101 to 200.
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(IntArgument(pages[i], "P2"), static_cast<int32_t>(1 + 100 * i));
            EXPECT_EQ(IntArgument(pages[i], "P3"), static_cast<int32_t>(100 + 100 * i));
        }
        // QTC is sent once whenever rows exist, and not at all for an empty result.
        EXPECT_EQ(Fakes::TaskManager().Requests("QTC").size(), c.tasks == 0 ? 0u : 1u);
    }
}

TEST_F(LoadingTest, TrimmingRemovesTheOldestTenth) {
    ServeTasks(Tasks(100));
    auto database = MakeDatabase(100);
    database->Boot();
    // A maximum of 100 keeps 90 jobs at boot, t0 to t89.
    ASSERT_EQ(database->GetNumberOfJobs(), 90u);
    database->AcquireAccessObjectMutex();
    for (int i = 0; i < 10; ++i)
        database->AddJob(NQ_TString("n" + std::to_string(i)), NQ_TString());
    EXPECT_EQ(database->GetNumberOfJobs(), 100u);
    // The eleventh add finds 100 jobs, so the oldest tenth is removed before x is added. Those ten
    // are t89 down to t80, which leaves 91 jobs with t79 still present.
    database->AddJob(NQ_TString("x"), NQ_TString());
    EXPECT_EQ(database->GetNumberOfJobs(), 91u);
    EXPECT_EQ(database->FindJob(NQ_TString("t89")), nullptr);
    EXPECT_EQ(database->FindJob(NQ_TString("t80")), nullptr);
    EXPECT_NE(database->FindJob(NQ_TString("t79")), nullptr);
    // A task ID already held replaces its job; the arrival list holds it once.
    auto* again = database->AddJob(NQ_TString("t0"), NQ_TString());
    EXPECT_EQ(database->FindJob(NQ_TString("t0")), again);
    const auto ids = ArrivalIDs(*database);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "t0"), 1);
    // The replaced job moves to the newest end, and the arrival list size still equals the job
    // count.
    EXPECT_EQ(ids.back(), "t0");
    EXPECT_EQ(ids.size(), database->GetNumberOfJobs());
    database->ReleaseAccessObjectMutex();
}

// Four rows give three jobs. The second parent row overrides the first, so petra is the owner, and
// the priority reads 0 although the row gives 127.
TEST_F(LoadingTest, RowsMetTwiceCheckpointsAndParents) {
    std::vector<NQ_TArray> rows;
    rows.push_back(
        TaskRow({.id = "child", .created = 30, .taskName = "checkpoint", .parent = "parent"}));
    rows.push_back(TaskRow({.id = "parent", .created = 20, .user = "olaf@127.0.0.1"}));
    rows.push_back(TaskRow({.id = "parent", .created = 20, .user = "petra", .priority = 127}));
    rows.push_back(TaskRow({.id = "orphan", .created = 10, .parent = "gone"}));
    ServeTasks(rows);
    Fakes::Todo().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_TDict item;
        item["ID"] = NQ_TAny(NQ_TString("todo-1"));
        item["TypeID"] = NQ_TAny(NQ_TString("child"));
        item["Subject"] = NQ_TAny(NQ_TString("Approve the proof?"));
        item["OpTo"] = NQ_TAny(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("127.0.0.1")));
        return NQ_TAny(NQ_TArray{NQ_TAny(item)});
    });
    auto database = MakeDatabase();
    database->Boot();
    database->AcquireAccessObjectMutex();
    ASSERT_EQ(database->GetNumberOfJobs(), 3u);
    auto* parent = database->FindJob(NQ_TString("parent"));
    EXPECT_EQ(parent->GetOwner(), u"petra");
    EXPECT_EQ(parent->GetPriority(), 0u);
    auto* child = database->FindJob(NQ_TString("child"));
    EXPECT_EQ(child->GetRunStatus(), Vessa::Job::kNeedsAttention);
    EXPECT_EQ(child->GetAttentionString(), u"Approve the proof?");
    EXPECT_EQ(child->GetOwner(), u"olaf");
    EXPECT_EQ(child->GetParentJobID(), "parent");
    Vessa::JobRelationsPtr relations;
    child->GetJobRelations(relations);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelatedJobID(), "parent");
    // Orphan's parent, gone, was never loaded, yet the ID is still kept and its first relation has
    // type 5.
    auto* orphan = database->FindJob(NQ_TString("orphan"));
    EXPECT_EQ(orphan->GetParentJobID(), "gone");
    orphan->GetJobRelations(relations);
    EXPECT_EQ(relations->GetRelationList()[0]->GetRelationType(), 5);
    database->ReleaseAccessObjectMutex();
    const auto todo = Fakes::Todo().Requests("qa_cpp");
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, todo[0]["ElemType"]), NQ_TString("todo"));
    const auto& filters = NQ_DYNAMIC_CAST(DB_TFilterSet, todo[0]["P1"]);
    const auto& filter = NQ_DYNAMIC_CAST(DB_TFilter, filters.Tokens()[0]);
    EXPECT_EQ(filter.Field(), NQ_TString("TypeID"));
    EXPECT_EQ(filter.Values(), (NQ_TArray{NQ_TAny(NQ_TString("child"))}));
    // The task query's first filter is on the WIPTasks table and is negated, and P2 carries a
    // single int16 of -10.
    const auto query = Fakes::TaskManager().Requests("QTO");
    ASSERT_EQ(query.size(), 1u);
    const auto& taskFilter =
        NQ_DYNAMIC_CAST(DB_TFilter, NQ_DYNAMIC_CAST(DB_TFilterSet, query[0]["P1"]).Tokens()[0]);
    EXPECT_EQ(taskFilter.Table(), NQ_TString("WIPTasks"));
    EXPECT_TRUE(taskFilter.Negate());
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, query[0]["P2"]), (NQ_TArray{NQ_TAny(NQ_TInt16(-10))}));
}

// Expected log lines for the two incomplete outcomes, also used below to check that exactly one
// ending line appears.
constexpr const char* kKeptLine = "Loading incomplete: the queues and jobs read so far are kept";
constexpr const char* kUnreachableLine =
    "Loading incomplete: the TaskManager cannot be reached; no job is served until it can be";

// What a load answers, and which line ends it, for each way the installation can fail it.
TEST_F(LoadingTest, TheOutcomeTellsACompleteLoadFromAPartialOneAndAnUnreachableTaskManager) {
    using Outcome = DV_TDatabase::LoadOutcome;
    // Makes a handler that throws an NQ_EException with the given text for every method.
    const auto failing = [](const char* what) {
        return [what](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
            NQ_THROW(NQ_EException(NQ_TString(what)));
        };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Outcome outcome;
        const char* line;
        size_t jobs;
    };
    // Unreadable queues still load all 250 jobs, but the load is incomplete. A TaskManager that
    // throws on every call leaves 0 jobs and kNoTaskManager. Failing after the first page keeps
    // its 100 jobs and reports the load as incomplete.
    const std::vector<Case> cases = {
        {"everything read", [] {}, Outcome::kComplete, "Loading done", 250},
        {"queues unreadable", [&] { Fakes::Cfs().SetHandler(failing("CFS is not running")); },
         Outcome::kIncomplete, kKeptLine, 250},
        {"task query cannot be opened",
         [&] { Fakes::TaskManager().SetHandler(failing("TaskManager is not running")); },
         Outcome::kNoTaskManager, kUnreachableLine, 0},
        {"later pages unreadable",
         [] {
             Fakes::TaskManager().SetHandler(
                 [](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                     // QTO answers with two ints, the second being 250. Methods other than QTO and
                     // QTG succeed.
                     if (method == "QTO")
                         return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)), NQ_TAny(NQ_TInt32(250))});
                     if (method != "QTG") return NQ_TAny(NQ_TBool(true));
                     // Any page that does not start at row 1 throws, so only the first hundred
                     // rows arrive.
                     if (IntArgument(request, "P2") > 1)
                         NQ_THROW(NQ_EException(NQ_TString("TaskManager went away")));
                     NQ_TArray page{NQ_TAny(NQ_TString("header"))};
                     for (const NQ_TArray& row : Tasks(100)) page.Append(NQ_TAny(row));
                     return NQ_TAny(page);
                 });
         },
         Outcome::kIncomplete, kKeptLine, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: Reset clears the previous case, ServeTasks installs 250 rows, and
        // arrange then replaces whichever service this case breaks.
        Fakes::Reset();
        ServeTasks(Tasks(250));
        c.arrange();
        auto database = MakeDatabase();
        // At the default level each outcome has its own line.
        KelSys::DebugLogCapture capture(0);
        EXPECT_EQ(database->Load(), c.outcome);
        EXPECT_TRUE(capture.Contains(c.line));
        // Exactly one of the three ending lines appears for each outcome.
        EXPECT_EQ(capture.Contains("Loading done"), c.outcome == Outcome::kComplete);
        EXPECT_EQ(capture.Contains(kKeptLine), c.outcome == Outcome::kIncomplete);
        EXPECT_EQ(capture.Contains(kUnreachableLine), c.outcome == Outcome::kNoTaskManager);
        EXPECT_EQ(database->GetNumberOfJobs(), c.jobs);
    }
}

TEST_F(LoadingTest, TaskManagerFailureKeepsTheFirstPages) {
    TaskManagerScript script;
    script.rows = Tasks(250);
    Fakes::SetTaskManager(script);
    // The handler keeps its own shared copy of the rows. A page starting at first serves rows
    // first to first+99, read from index first-1 onward because row numbers start at one.
    auto shared = std::make_shared<std::vector<NQ_TArray>>(Tasks(250));
    Fakes::TaskManager().SetHandler(
        [shared](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            if (method == "QTO")
                return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)), NQ_TAny(NQ_TInt32(250))});
            if (method == "QTG") {
                const int32_t first = IntArgument(request, "P2");
                // Pages after the first start at 101, so they throw.
                if (first > 100) NQ_THROW(NQ_EException(NQ_TString("TaskManager went away")));
                NQ_TArray page{NQ_TAny(NQ_TString("header"))};
                for (int32_t n = first; n < first + 100; ++n)
                    page.Append(NQ_TAny((*shared)[n - 1]));
                return NQ_TAny(page);
            }
            return NQ_TAny(NQ_TBool(true));
        });
    KelSys::DebugLogCapture capture(0);
    auto database = MakeDatabase();
    database->Boot();
    // The first page's 100 jobs stay, although the second page failed.
    EXPECT_EQ(database->GetNumberOfJobs(), 100u);
    EXPECT_TRUE(
        capture.Contains("Exception while syncing with Task Manager: TaskManager went away"));
    EXPECT_TRUE(capture.Contains("Syncing with Task Manager incomplete"));
    EXPECT_FALSE(capture.Contains("Syncing with Task Manager done"));
    // The TaskManager answered: nothing is read again.
    EXPECT_EQ(database->GetUnreadParts(), 0);
    // The rows read stay, but the load says it is incomplete.
    EXPECT_TRUE(capture.Contains("Loading incomplete"));
    EXPECT_FALSE(capture.Contains("Loading done"));
    // QTC is still sent once after the failure.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTC").size(), 1u);
}

// The query claims 500 rows, but a page holding only its header ends loading. The result is no
// jobs and no second QTG.
TEST_F(LoadingTest, HeaderOnlyPageEndsLoading) {
    Fakes::TaskManager().SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "QTO")
            return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)), NQ_TAny(NQ_TInt32(500))});
        if (method == "QTG") return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("header"))});
        return NQ_TAny(NQ_TBool(true));
    });
    auto database = MakeDatabase();
    database->Boot();
    EXPECT_EQ(database->GetNumberOfJobs(), 0u);
    EXPECT_EQ(Fakes::TaskManager().Requests("QTG").size(), 1u);
}

// --- queues ---

NQ_TTree TaskTypes() {
    // A and B list formats, C is hidden and D is deprecated. E has an empty format list, and F is
    // visible with no formats.
    NQ_TTree tree;
    tree.SetAt(NQ_TString("A/InputFormats"),
               NQ_TAny(NQ_TList{NQ_TAny(NQ_TString("PDF")), NQ_TAny(NQ_TString("PS"))}));
    tree.SetAt(NQ_TString("B/InputFormats"),
               NQ_TAny(NQ_TList{NQ_TAny(NQ_TString("PDF")), NQ_TAny(NQ_TString("*"))}));
    tree.SetAt(NQ_TString("C/Visible"), NQ_TAny(NQ_TBool(false)));
    tree.SetAt(NQ_TString("D/Deprecated"), NQ_TAny(NQ_TBool(true)));
    tree.SetAt(NQ_TString("E/InputFormats"), NQ_TAny(NQ_TList()));
    tree.SetAt(NQ_TString("F/Visible"), NQ_TAny(NQ_TBool(true)));
    return tree;
}

// With no value for isPublic the ticket has no Public key at all.
NQ_TDict Ticket(const char* name, std::optional<bool> isPublic) {
    NQ_TDict ticket;
    ticket["Name"] = NQ_TAny(NQ_TString(name));
    if (isPublic) ticket["Public"] = NQ_TAny(NQ_TBool(*isPublic));
    return ticket;
}

// Retrieve answers with the task-type tree and the [] method with an empty tree; every other
// method succeeds.
void ServeTaskTypes() {
    const NQ_TTree tree = TaskTypes();
    Fakes::Cfs().SetHandler([tree](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "Retrieve") return NQ_TAny(tree);
        if (method == "[]") return NQ_TAny(NQ_TTree());
        return NQ_TAny(NQ_TBool(true));
    });
    // TicketAttributes throws an illegal-path error for D and F, and otherwise lists four tickets
    // of which only N is marked public. Load returns a ticket with inputs, results and ids filled
    // in and multiple input turned off.
    Fakes::Tickets().SetHandler([](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
        if (method == "TicketAttributes") {
            const NQ_TString& type = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
            if (type == "D" || type == "F") NQ_THROW(TK_EIllegalPath(NQ_TString("no folder")));
            NQ_TDict noName;
            noName["Public"] = NQ_TAny(NQ_TBool(true));
            return NQ_TAny(NQ_TList{NQ_TAny(Ticket("N", true)), NQ_TAny(Ticket("Hidden", false)),
                                    NQ_TAny(Ticket("Unsaid", std::nullopt)), NQ_TAny(noName)});
        }
        if (method == "Load") {
            TK_TTicket ticket;
            ticket.Inputs().Append(NQ_TAny(NQ_TString("in")));
            ticket.Results()["r"] = NQ_TAny(NQ_TString("x"));
            ticket.SetQMRTID(NQ_TString("q"));
            ticket.SetCanvasId(NQ_TString("c"));
            ticket.SetCanHandleMultipleInput(false);
            return NQ_TAny(ticket);
        }
        NQ_THROW(NQ_EException(NQ_TString("No such method")));
    });
}

// Collects the queue IDs in iterator order.
std::vector<std::string> QueueIDs(DV_TDatabase& database) {
    std::vector<std::string> ids;
    for (auto it = database.GetQueueIteratorBegin(); it != database.GetQueueIteratorEnd(); ++it)
        ids.push_back(it->first);
    return ids;
}

// Only the public N ticket of A, B and E becomes a queue. C is never asked about, and D's failure
// goes unlogged while F's is logged. The five TicketAttributes calls therefore cover A, B, D, E
// and F.
TEST_F(LoadingTest, PublicTicketsBecomeQueues) {
    ServeTaskTypes();
    KelSys::DebugLogCapture capture(0);
    auto database = MakeDatabase();
    database->Boot();
    EXPECT_EQ(QueueIDs(*database), (std::vector<std::string>{"/A/N", "/B/N", "/E/N"}));
    EXPECT_TRUE(capture.Contains("Error processing task type F"));
    EXPECT_FALSE(capture.Contains("Error processing task type D"));
    EXPECT_TRUE(capture.Contains("Found 3 public tickets"));
    const auto asked = Fakes::Tickets().Requests("TicketAttributes");
    for (const auto& request : asked)
        EXPECT_NE(NQ_DYNAMIC_CAST(NQ_TString, request["P1"]), NQ_TString("C"));
    EXPECT_EQ(asked.size(), 5u);
    auto* a = dynamic_cast<DV_TQueue*>(database->FindQueue(NQ_TString("/A/N")));
    ASSERT_NE(a, nullptr);
    // A's formats are joined with a comma. A list containing * and an empty list both give *.
    EXPECT_EQ(a->GetType(), u"PDF,PS");
    EXPECT_EQ(database->FindQueue(NQ_TString("/B/N"))->GetType(), u"*");
    EXPECT_EQ(database->FindQueue(NQ_TString("/E/N"))->GetType(), u"*");
    EXPECT_EQ(GetTaskInputFormats(NQ_TString("A"), nullptr), u"PDF,PS");
    // An unknown task type gives an empty format string, and NormalizeTicketPath adds a leading
    // slash only when one is missing.
    EXPECT_EQ(GetTaskInputFormats(NQ_TString("never"), nullptr), u"");
    EXPECT_EQ(NormalizeTicketPath(NQ_TString("A/N")), NQ_TString("/A/N"));
    EXPECT_EQ(NormalizeTicketPath(NQ_TString("/A/N")), NQ_TString("/A/N"));
    // The configuration service gone: the queues stay.
    Fakes::Cfs().SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
        if (method == "Retrieve") return NQ_TAny(NQ_TString("not a tree"));
        return NQ_TAny(NQ_TTree());
    });
    // Reloading when Retrieve answers with something that is not a tree logs an exception and
    // keeps the three queues already built.
    database->LoadQueues();
    EXPECT_EQ(QueueIDs(*database).size(), 3u);
    EXPECT_TRUE(capture.Contains("Exception while setting up list of queues"));
}

TEST_F(LoadingTest, QueueTicketCacheAndParameters) {
    ServeTaskTypes();
    auto database = MakeDatabase();
    // /A/N splits into task type A and ticket N. Below, plain, which has no slash, gives an empty
    // type and ticket.
    DV_TQueue queue(database.get(), NQ_TString("/A/N"));
    EXPECT_EQ(queue.GetTaskType(), NQ_TString("A"));
    EXPECT_EQ(queue.GetTicketName(), NQ_TString("N"));
    EXPECT_EQ(queue.GetTicketPath(), NQ_TString("A/N"));
    EXPECT_EQ(queue.GetName(), u"tasks.A@N");
    EXPECT_EQ(queue.GetMainFileFilter(), u"*");
    EXPECT_TRUE(queue.GetEnabledUsers().empty());
    EXPECT_TRUE(queue.GetAuxQueues().empty());
    DV_TQueue odd(database.get(), NQ_TString("plain"));
    EXPECT_EQ(odd.GetTaskType(), NQ_TString(""));
    EXPECT_EQ(odd.GetTicketName(), NQ_TString(""));

    // Two threads ask at the same time and get the same ticket from a single Load of A/N.
    boost::shared_ptr<DV_TTicket> first, second;
    std::thread a([&] { first = queue.GetTicket(); });
    std::thread b([&] { second = queue.GetTicket(); });
    a.join();
    b.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Fakes::Tickets().Requests("Load").size(), 1u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, Fakes::Tickets().Requests("Load")[0]["P1"]),
              NQ_TString("A/N"));
    // The queue's ticket shows no inputs, results, QMRTID or canvas id, although the loaded ticket
    // had them.
    EXPECT_TRUE(first->Inputs().Empty());
    EXPECT_TRUE(first->Results().Empty());
    EXPECT_TRUE(first->QMRTID().Empty());
    EXPECT_TRUE(first->CanvasId().Empty());
    // With the ticket loaded the mode is single file. Further down, with no ticket available, it
    // becomes multiple files.
    EXPECT_EQ(queue.GetSubmitMode(), Vessa::Queue::kSubmitSingleFile);
    Vessa::ParametersPtr parameters;
    EXPECT_EQ(queue.GetParameters({}, parameters), kNoError);
    EXPECT_TRUE(parameters);
    // After InvalidateTicket, the next GetTicket loads again.
    queue.InvalidateTicket();
    EXPECT_TRUE(queue.GetTicket());
    EXPECT_EQ(Fakes::Tickets().Requests("Load").size(), 2u);

    Fakes::Tickets().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_THROW(TK_ENoSuchTicket(NQ_TString("no such ticket")));
    });
    // Every ticket call now throws and the cache is dropped. GetParameters then returns
    // kParametersUnavailable, leaves the pointer empty, and logs both the load failure and the
    // queue-level exception.
    queue.InvalidateTicket();
    KelSys::DebugLogCapture capture(0);
    Vessa::ParametersPtr none;
    EXPECT_EQ(queue.GetParameters({}, none), kParametersUnavailable);
    EXPECT_FALSE(none);
    EXPECT_TRUE(capture.Contains("Failed to load ticket \"A/N\": no such ticket"));
    EXPECT_TRUE(
        capture.Contains("Exception while getting public parameters for queue tasks.A@N: "
                         "ticket unavailable"));
    EXPECT_EQ(queue.GetSubmitMode(), Vessa::Queue::kSubmitMultipleFiles);
    EXPECT_EQ(Fakes::Tickets().Requests("Load").size(), 2u);
    // A submission of this queue, subscribed to it.
    const Vessa::SubmitJobPtr submission = queue.CreateSubmitJob();
    EXPECT_NE(dynamic_cast<DV_TSubmit*>(submission.get()), nullptr);
}

}  // namespace
}  // namespace DatabaseTest

// Registers the fake installation for all tests. googletest takes ownership of the environment and
// runs its setup before the first test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
