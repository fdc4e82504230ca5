// A reload while a sibling service is down or does not answer, against scripted services and a
// scripted broker: what the reload could not read stays as it was, the log says so, the event
// thread reads it again once the service answers, and each service is waited for once.
#include "DatabaseTestSupport.h"
#include "EventTestSupport.h"
#include "FakeEventBroker.h"

#include <core/DV_TProxy.h>

#include <Vessa/JobLog.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/DebugLog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace DatabaseTest {
namespace {

using CardoTest::FakeEventBroker;

FakeService::Handler NoTodos() {
    return [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TArray()); };
}

// Every sibling-service call of this program gives up after this long.
constexpr uint32_t kCallLimitMs = 1000;
// Long enough that no second attempt comes while a test runs.
constexpr uint32_t kTenMinutes = 10 * 60 * 1000;
// Short enough that a test waits for it.
constexpr uint32_t kLogPauseMs = 100;
const std::vector<std::string> kTaskTypes = {"Plate", "Print", "Proof"};

// One call to the service from the test: once it is answered, the service has dealt with every
// call that reached it before (it runs them one at a time).
void Flush(const char* service) {
    NQM_TClient client{NQ_TString(), NQ_TString(service)};
    try {
        client.RPC(NQ_TString("Flush"));
    } catch (const NQ_EException&) {
        // An unknown method is answered too.
    }
}

class OutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fakes::Reset();
        NQ_TTree taskTypes;
        for (const std::string& type : kTaskTypes)
            taskTypes.SetAt(NQ_TString(type + "/Visible"), NQ_TAny(NQ_TBool(true)));
        Fakes::Cfs().SetHandler([taskTypes](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method == "Retrieve") return NQ_TAny(taskTypes);
            if (method == "[]") return NQ_TAny(NQ_TTree());
            return NQ_TAny(NQ_TBool(true));
        });
        Fakes::Tickets().SetHandler(TicketHandler());
    }
    void TearDown() override {
        if (database) database->UninstallEventListener();
        Fakes::Reset();
    }

    // One public ticket of the current name in each task type.
    FakeService::Handler TicketHandler() {
        return [this](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method != "TicketAttributes") return NQ_TAny(NQ_TBool(true));
            NQ_TDict ticket;
            ticket["Name"] = Str(TicketName());
            ticket["Public"] = NQ_TAny(NQ_TBool(true));
            return NQ_TAny(NQ_TList{NQ_TAny(ticket)});
        };
    }
    std::string TicketName() {
        std::lock_guard<std::mutex> lock(mTicketMutex);
        return mTicketName;
    }
    void SetTicketName(const std::string& name) {
        std::lock_guard<std::mutex> lock(mTicketMutex);
        mTicketName = name;
    }
    static std::set<std::string> QueuesNamed(const std::string& name) {
        std::set<std::string> paths;
        for (const std::string& type : kTaskTypes) paths.insert("/" + type + "/" + name);
        return paths;
    }

    void Install(std::vector<NQ_TArray> rows, uint32_t pauseMs) {
        TaskManagerScript script;
        script.rows = std::move(rows);
        Fakes::SetTaskManager(script);
        database = MakeDatabase();
        database->SetResubscribePauses(pauseMs, pauseMs);
        database->InstallEventListener();
        ASSERT_TRUE(broker.WaitForStreams(++installs));
    }
    static void SetRows(std::vector<NQ_TArray> rows) {
        TaskManagerScript script;
        script.rows = std::move(rows);
        Fakes::SetTaskManager(script);
    }

    // What "Reset" and a client's RefreshDatabase of level 2 run.
    void Reload() {
        Vessa::DatabaseAccessGuard access(database.get());
        database->Refresh(Vessa::Database::kRefreshReload, nullptr);
    }

    std::set<std::string> Queues() {
        Vessa::DatabaseAccessGuard access(database.get());
        std::set<std::string> paths;
        for (auto it = database->GetQueueIteratorBegin(); it != database->GetQueueIteratorEnd();
             ++it)
            paths.insert(it->first);
        return paths;
    }
    std::set<std::string> Jobs() {
        Vessa::DatabaseAccessGuard access(database.get());
        std::set<std::string> ids;
        for (Vessa::Job* job : database->GetArrivalList()) ids.insert(job->GetJobID());
        EXPECT_EQ(ids.size(), database->GetNumberOfJobs());
        return ids;
    }

    std::u16string Attention(const std::string& taskID) {
        Vessa::DatabaseAccessGuard access(database.get());
        Vessa::Job* job = database->FindJob(NQ_TString(taskID));
        return job == nullptr ? u"(none)" : job->GetAttentionString();
    }
    // The job's answer to a question for its log, and the texts of the log it gives.
    std::pair<int, std::vector<std::u16string>> JobLog(const std::string& taskID) {
        Vessa::DatabaseAccessGuard access(database.get());
        Vessa::Job* job = database->FindJob(NQ_TString(taskID));
        if (job == nullptr) return {-1, {}};
        Vessa::JobLogPtr log;
        const int code = job->GetJobLog(log);
        std::vector<std::u16string> texts;
        if (log) {
            for (const Vessa::JobLogItemPtr& item : log->GetItemList())
                texts.push_back(item->GetText());
        }
        return {code, texts};
    }
    // Every job's answer to a question for its log, asked under one hold as GetJobLog asks.
    std::map<std::string, int> JobLogCodes() {
        Vessa::DatabaseAccessGuard access(database.get());
        std::map<std::string, int> codes;
        for (Vessa::Job* job : database->GetArrivalList()) {
            Vessa::JobLogPtr log;
            codes[job->GetJobID()] = job->GetJobLog(log);
        }
        return codes;
    }
    std::u16string Owner(const std::string& taskID) {
        Vessa::DatabaseAccessGuard access(database.get());
        Vessa::Job* job = database->FindJob(NQ_TString(taskID));
        return job == nullptr ? u"(none)" : job->GetOwner();
    }

    FakeEventBroker broker;
    size_t installs = 0;
    std::unique_ptr<DV_TDatabase> database;
    std::mutex mTicketMutex;
    std::string mTicketName = "A";
};

// The configuration service or the TicketServer cannot be reached while a reload reads the
// tickets: the queues stay, the line names the service, and once it runs again the event thread
// reads them without another command.
TEST_F(OutageTest, QueuesStayWhileTheirServiceIsDownAndAreReadOnceItRunsAgain) {
    struct Case {
        const char* service;
        FakeService& (*fake)();
    };
    for (const Case& c : {Case{"TicketServer", &Fakes::Tickets}, Case{"CFS", &Fakes::Cfs}}) {
        SCOPED_TRACE(c.service);
        SetTicketName("A");
        ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "seen", .created = 10})}, 10));
        ASSERT_EQ(Queues(), QueuesNamed("A"));
        KelSys::DebugLogCapture capture(0);
        SetTicketName("B");
        c.fake().Stop();

        Reload();
        EXPECT_EQ(Queues(), QueuesNamed("A"));
        EXPECT_EQ(Jobs(), (std::set<std::string>{"seen"}));
        EXPECT_TRUE(capture.Contains(std::string("Cannot read the public tickets, the current "
                                                 "queues are kept: ") +
                                     c.service + " is not available"));
        EXPECT_FALSE(capture.Contains("Found 0 public tickets"));
        EXPECT_FALSE(capture.Contains("Error processing task type"));
        EXPECT_FALSE(capture.Contains("Loading done"));
        ASSERT_TRUE(WaitUntil([&] {
            return capture.Count(
                       "The queues could not be read from the installation; next "
                       "attempt in 10 ms") >= 2;
        }));
        EXPECT_EQ(Queues(), QueuesNamed("A"));

        c.fake().Start();
        ASSERT_TRUE(WaitUntil([&] { return Queues() == QueuesNamed("B"); }));
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
        EXPECT_EQ(database->GetUnreadParts(), 0);
        EXPECT_EQ(Jobs(), (std::set<std::string>{"seen"}));
        // Only the queues were read again.
        EXPECT_EQ(capture.Count("Booting..."), 1u);
        database->UninstallEventListener();
        database.reset();
    }
}

// At the first boot there is no list to keep: the queues come once the TicketServer runs.
TEST_F(OutageTest, QueuesMissingAtBootAreReadOnceTheTicketServerRuns) {
    KelSys::DebugLogCapture capture(0);
    Fakes::Tickets().Stop();
    ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "seen", .created = 10})}, 10));
    EXPECT_TRUE(Queues().empty());
    EXPECT_EQ(Jobs(), (std::set<std::string>{"seen"}));
    EXPECT_TRUE(capture.Contains("the current queues are kept: TicketServer is not available"));
    Fakes::Tickets().Start();
    ASSERT_TRUE(WaitUntil([&] { return Queues() == QueuesNamed("A"); }));
}

// A ticket event that comes while the queues are read again is applied after that read, not
// replaced by it.
TEST_F(OutageTest, ATicketEventDuringTheReadAgainIsNotUndone) {
    ASSERT_NO_FATAL_FAILURE(Install({}, 10));
    Fakes::Tickets().Stop();
    Reload();
    ASSERT_EQ(database->GetUnreadParts(), DV_TDatabase::kQueuesPart);
    // The next read answers the ticket as it was, and only once its removal waits in the
    // database's event queue.
    auto announced = std::make_shared<std::promise<bool>>();
    auto sent = std::make_shared<std::atomic<bool>>(false);
    DV_TDatabase* target = database.get();
    Fakes::Tickets().SetHandler([this, sent, announced, target, inner = TicketHandler()](
                                    const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
        if (method == "TicketAttributes" && !sent->exchange(true)) {
            broker.SendEvent(TicketEvent("TicketDeleted", "Print/A", true));
            announced->set_value(
                WaitUntil([target] { return target->GetEventStatistics().queueLength > 0; }));
        }
        return inner(method, request);
    });
    const uint64_t applied = database->GetEventStatistics().applied;
    Fakes::Tickets().Start();
    auto queued = announced->get_future();
    ASSERT_EQ(queued.wait_for(kHangGuard), std::future_status::ready);
    ASSERT_TRUE(queued.get());
    ASSERT_TRUE(WaitApplied(*database, applied + 1));
    EXPECT_EQ(database->GetUnreadParts(), 0);
    EXPECT_EQ(Queues(), (std::set<std::string>{"/Plate/A", "/Proof/A"}));
}

// The TaskManager cannot be reached while a reload reads the tasks: the jobs held stay, and they
// are read again once it answers.
TEST_F(OutageTest, JobsStayWhileTheTaskManagerIsDownAndAreReadOnceItAnswers) {
    struct Case {
        const char* name;
        std::function<void()> down;
        std::function<void()> up;
    };
    const std::vector<Case> cases = {
        {"stopped", [] { Fakes::TaskManager().Stop(); }, [] { Fakes::TaskManager().Start(); }},
        {"refusing",
         [] {
             Fakes::TaskManager().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
                 NQ_THROW(NQ_EException(NQ_TString("TaskManager is not running")));
             });
         },
         [] {
             SetRows(
                 {TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "seen", .created = 10})}, 10));
        KelSys::DebugLogCapture capture(0);
        SetRows({TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
        c.down();

        Reload();
        EXPECT_EQ(Jobs(), (std::set<std::string>{"seen"}));
        EXPECT_EQ(Queues(), QueuesNamed("A"));
        EXPECT_TRUE(capture.Contains(
            "Loading incomplete: the TaskManager cannot be reached; the jobs held are kept until "
            "it can be"));
        EXPECT_TRUE(capture.Contains("Syncing with Task Manager failed"));
        EXPECT_FALSE(capture.Contains("Syncing with Task Manager done"));
        ASSERT_TRUE(WaitUntil([&] {
            return capture.Count(
                       "The jobs could not be read from the TaskManager; next "
                       "attempt in 10 ms") >= 2;
        }));
        EXPECT_EQ(Jobs(), (std::set<std::string>{"seen"}));

        c.up();
        ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 2; }));
        EXPECT_EQ(Jobs(), (std::set<std::string>{"later", "seen"}));
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
        EXPECT_TRUE(capture.Contains("Syncing with Task Manager done"));
        EXPECT_EQ(database->GetUnreadParts(), 0);
        database->UninstallEventListener();
        database.reset();
    }
}

// An attempt made while the TaskManager does not answer yet leaves the access mutex free: the
// TaskManager's own answer waits until another thread has taken it.
TEST_F(OutageTest, AnAttemptToReadTheJobsAgainHoldsNoOtherClient) {
    ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "seen", .created = 10})}, 10));
    KelSys::DebugLogCapture capture(0);
    Fakes::TaskManager().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_THROW(NQ_EException(NQ_TString("TaskManager is not running")));
    });
    Reload();
    ASSERT_TRUE(WaitUntil(
        [&] { return capture.Contains("The jobs could not be read from the TaskManager"); }));

    auto taken = std::make_shared<std::promise<bool>>();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    DV_TDatabase* target = database.get();
    TaskManagerScript script;
    script.rows = {TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})};
    FakeService::Handler answer = Fakes::TaskManagerHandler(script);
    Fakes::TaskManager().SetHandler([&capture, taken, asked, target, answer](
                                        const NQ_TString& method,
                                        const NQ_TDict& request) -> NQ_TAny {
        if (method == "QTO" && !asked->exchange(true)) {
            const size_t failures = capture.Count("Exception while syncing with Task Manager");
            auto other = std::async(std::launch::async,
                                    [target] { Vessa::DatabaseAccessGuard access(target); });
            const bool free = other.wait_for(kHangGuard) == std::future_status::ready;
            // Taken while the attempt still waited for this answer.
            taken->set_value(free && capture.Count("Exception while syncing with Task Manager") ==
                                         failures);
        }
        return answer(method, request);
    });
    auto result = taken->get_future();
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(result.get());
    ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 2; }));
    // The handler reads the capture: nothing may call it once the capture is gone.
    database->UninstallEventListener();
    Fakes::TaskManager().SetHandler(answer);
}

// A service whose call blocks: the reload waits for it once, ends that service's part there, and
// makes no further call to it. What the reload could not read stays as it was, pages of tasks
// read before the block included.
TEST_F(OutageTest, AServiceThatDoesNotAnswerIsWaitedForOnceAReload) {
    struct Case {
        const char* service;
        const char* blocked;  // the method whose call blocks
        size_t answered;      // calls of it answered before the one that blocks
        const char* line;     // what the reload logs of it
        DV_TDatabase::LoadPart part;
        std::vector<std::pair<const char*, size_t>> calls;
    };
    const std::vector<Case> cases = {
        {"TicketServer",
         "TicketAttributes",
         0,
         "Cannot read the public tickets, the current queues are kept: Call TicketAttributes",
         DV_TDatabase::kQueuesPart,
         {{"TicketAttributes", 1}}},
        {"TaskManager",
         "QTG",
         0,
         "Exception while syncing with Task Manager: Call QTG",
         DV_TDatabase::kJobsPart,
         {{"QTO", 1}, {"QTG", 1}, {"QTC", 0}}},
        {"TaskManager",
         "QTG",
         1,
         "Exception while syncing with Task Manager: Call QTG",
         DV_TDatabase::kJobsPart,
         {{"QTO", 1}, {"QTG", 2}, {"QTC", 0}}},
        {"ElemServer",
         "qa_cpp",
         0,
         "Cannot read the to-dos, the jobs held are kept until they can be: Call qa_cpp",
         DV_TDatabase::kTodosPart,
         {{"qa_cpp", 1}}},
    };
    std::vector<NQ_TArray> rows;
    for (int n = 0; n < 250; ++n)
        rows.push_back(TaskRow({.id = "t" + std::to_string(n),
                                .created = 1000 - n,
                                .taskName = n == 0 ? "checkpoint" : "Preflight"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " after " + std::to_string(c.answered));
        ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
        ASSERT_EQ(Jobs().size(), 250u);
        const std::string name = c.service;
        FakeService& service = name == "TicketServer"  ? Fakes::Tickets()
                               : name == "TaskManager" ? Fakes::TaskManager()
                                                       : Fakes::Todo();
        TaskManagerScript script;
        script.rows = rows;
        FakeService::Handler inner = name == "TicketServer"  ? TicketHandler()
                                     : name == "TaskManager" ? Fakes::TaskManagerHandler(script)
                                                             : NoTodos();
        auto gate = std::make_shared<Gate>();
        auto seen = std::make_shared<std::atomic<size_t>>(0);
        service.SetHandler(
            [gate, seen, inner, blocked = std::string(c.blocked), answered = c.answered](
                const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                if (method == blocked.c_str() && seen->fetch_add(1) == answered) gate->Wait();
                return inner(method, request);
            });
        KelSys::DebugLogCapture capture(0);

        Reload();
        gate->Open();
        Flush(c.service);
        for (const auto& [method, count] : c.calls)
            EXPECT_EQ(service.Requests(method).size(), count) << method;
        EXPECT_EQ(capture.Count(c.line), 1u);
        EXPECT_FALSE(capture.Contains("Error processing task type"));
        EXPECT_FALSE(capture.Contains("Loading done"));
        EXPECT_EQ(Queues(), QueuesNamed("A"));
        EXPECT_EQ(Jobs().size(), 250u);
        EXPECT_EQ(database->GetUnreadParts(), c.part);
        database->UninstallEventListener();
        database.reset();
        Fakes::Tickets().SetHandler(TicketHandler());
        Fakes::Todo().SetHandler(NoTodos());
    }
}

// A checkpoint's to-do, as the To-Do Server answers it.
FakeService::Handler TodoAnswer(const std::string& taskID, const std::string& subject) {
    return [taskID, subject](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_TDict item;
        item["ID"] = Str("todo-" + taskID);
        item["TypeID"] = Str(taskID);
        item["Subject"] = Str(subject);
        item["OpTo"] = NQ_TAny(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("127.0.0.1")));
        return NQ_TAny(NQ_TArray{NQ_TAny(item)});
    };
}

// The To-Do Server cannot be reached while the jobs are read: a reload keeps what each held job
// had from it, the boot serves the jobs without it; either way the to-dos are read again, and
// once the server answers each checkpoint asks what the installation holds.
TEST_F(OutageTest, ToDosMissedWhileTheirServiceIsDownAreReadOnceItAnswers) {
    struct Case {
        const char* name;
        bool atBoot;
        const char* line;
        std::u16string attention;  // while the server is down
    };
    const std::vector<Case> cases = {
        {"reload", false, "Cannot read the to-dos, the jobs held are kept until they can be: ",
         u"Release the run to the press?"},
        {"boot", true,
         "Cannot read the to-dos, the jobs are served without them until they can be: ", u""},
    };
    const std::vector<NQ_TArray> rows = {
        TaskRow({.id = "waiting", .created = 20, .taskName = "checkpoint", .user = "anna"}),
        TaskRow({.id = "plain", .created = 10})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fakes::Todo().SetHandler(TodoAnswer("waiting", "Release the run to the press?"));
        KelSys::DebugLogCapture capture(0);
        if (c.atBoot) Fakes::Todo().Stop();
        ASSERT_NO_FATAL_FAILURE(Install(rows, 10));
        if (!c.atBoot) {
            ASSERT_EQ(Attention("waiting"), u"Release the run to the press?");
            capture.Clear();
            Fakes::Todo().Stop();
            Reload();
        }
        EXPECT_EQ(Attention("waiting"), c.attention);
        EXPECT_EQ(Owner("waiting"), c.atBoot ? u"anna" : u"olaf");
        EXPECT_EQ(Jobs(), (std::set<std::string>{"plain", "waiting"}));
        EXPECT_TRUE(capture.Contains(std::string(c.line) + "ElemServer is not available"));
        EXPECT_FALSE(capture.Contains("Loading done"));
        ASSERT_TRUE(WaitUntil([&] {
            return capture.Count(
                       "The to-dos could not be read from the To-Do Server; next attempt in 10 "
                       "ms") >= 2;
        }));
        EXPECT_EQ(Attention("waiting"), c.attention);
        EXPECT_FALSE(capture.Contains("Loading done"));

        Fakes::Todo().SetHandler(TodoAnswer("waiting", "Approve the proof?"));
        Fakes::Todo().Start();
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
        EXPECT_EQ(Attention("waiting"), u"Approve the proof?");
        EXPECT_EQ(Owner("waiting"), u"olaf");
        EXPECT_EQ(database->GetUnreadParts(), 0);
        database->UninstallEventListener();
        database.reset();
    }
}

// The To-Do Server's call waits at a gate: in every load another client lists the jobs meanwhile,
// and the to-dos the call then answers are applied.
TEST_F(OutageTest, AToDoServerThatDoesNotAnswerHoldsNoOtherClient) {
    enum class Load { kBoot, kReload, kReadAgain };
    struct Case {
        const char* name;
        Load load;
    };
    const std::vector<NQ_TArray> rows = {
        TaskRow({.id = "waiting", .created = 20, .taskName = "checkpoint"}),
        TaskRow({.id = "plain", .created = 10})};
    for (const Case& c : {Case{"boot", Load::kBoot}, Case{"reload", Load::kReload},
                          Case{"read again", Load::kReadAgain}}) {
        SCOPED_TRACE(c.name);
        KelSys::DebugLogCapture capture(0);
        auto gate = std::make_shared<Gate>();
        const FakeService::Handler answer = TodoAnswer("waiting", "Approve the proof?");
        const FakeService::Handler gated = [gate, answer](const NQ_TString& method,
                                                          const NQ_TDict& request) -> NQ_TAny {
            gate->Wait();
            return answer(method, request);
        };
        std::future<void> load;
        if (c.load == Load::kBoot) {
            Fakes::Todo().SetHandler(gated);
            SetRows(rows);
            database = MakeDatabase();
            database->SetResubscribePauses(10, 10);
            load = std::async(std::launch::async, [this] { database->InstallEventListener(); });
        } else {
            Fakes::Todo().SetHandler(TodoAnswer("waiting", "Release the run to the press?"));
            ASSERT_NO_FATAL_FAILURE(Install(rows, 10));
            if (c.load == Load::kReload) {
                Fakes::Todo().SetHandler(gated);
                load = std::async(std::launch::async, [this] { Reload(); });
            } else {
                Fakes::Todo().Stop();
                Reload();
                ASSERT_EQ(database->GetUnreadParts(), DV_TDatabase::kTodosPart);
                Fakes::Todo().SetHandler(gated);
                Fakes::Todo().Start();
            }
        }
        ASSERT_TRUE(gate->WaitReached());
        const size_t missed = capture.Count("Cannot read the to-dos");
        auto listing = std::async(std::launch::async, [this] { return Jobs(); });
        const bool listed = listing.wait_for(kHangGuard) == std::future_status::ready;
        // Listed while the call still waited: it gave up on nothing.
        EXPECT_TRUE(listed);
        EXPECT_EQ(capture.Count("Cannot read the to-dos"), missed);
        gate->Open();
        if (listed) {
            EXPECT_EQ(listing.get(), (std::set<std::string>{"plain", "waiting"}));
        }
        if (load.valid()) load.get();
        if (c.load == Load::kBoot) {
            ASSERT_TRUE(broker.WaitForStreams(++installs));
        }
        ASSERT_TRUE(WaitUntil([&] { return Attention("waiting") == u"Approve the proof?"; }));
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
        EXPECT_EQ(database->GetUnreadParts(), 0);
        database->UninstallEventListener();
        database.reset();
    }
}

// A reload whose page of tasks is answered with an error, such as a query the TaskManager no
// longer knows: the jobs held stay and are read again, as for a TaskManager that cannot be
// reached.
TEST_F(OutageTest, APageAnsweredWithAnErrorKeepsTheJobsHeldUntilTheTasksAreReadWhole) {
    std::vector<NQ_TArray> held;
    std::vector<NQ_TArray> later;
    for (int n = 0; n < 250; ++n) {
        held.push_back(TaskRow({.id = "t" + std::to_string(n), .created = 1000 - n}));
        later.push_back(TaskRow({.id = "u" + std::to_string(n), .created = 2000 - n}));
    }
    const auto ids = [](const std::vector<NQ_TArray>& rows) {
        std::set<std::string> result;
        for (const NQ_TArray& row : rows) result.insert(NQ_DYNAMIC_CAST(NQ_TString, row[0]).Utf8());
        return result;
    };
    for (const int32_t failing : {1, 101}) {
        SCOPED_TRACE("the page from row " + std::to_string(failing));
        ASSERT_NO_FATAL_FAILURE(Install(held, 10));
        ASSERT_EQ(Jobs(), ids(held));
        TaskManagerScript script;
        script.rows = later;
        const FakeService::Handler inner = Fakes::TaskManagerHandler(script);
        auto failed = std::make_shared<std::atomic<bool>>(false);
        Fakes::TaskManager().SetHandler(
            [inner, failed, failing](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                if (method == "QTG" && IntArgument(request, "P2") == failing &&
                    !failed->exchange(true))
                    NQ_THROW(NQ_EException(NQ_TString("No such query")));
                return inner(method, request);
            });
        KelSys::DebugLogCapture capture(0);

        // The read-again follows at once: only the log tells what the reload itself did.
        Reload();
        EXPECT_TRUE(capture.Contains("Exception while syncing with Task Manager: No such query"));
        EXPECT_TRUE(capture.Contains(
            "Loading incomplete: a page of tasks could not be read; the jobs held are kept and the "
            "tasks are read again"));
        EXPECT_EQ(capture.Count("Loading incomplete"), 1u);
        EXPECT_FALSE(capture.Contains("Syncing with Task Manager done"));
        ASSERT_TRUE(WaitUntil([&] { return Jobs() == ids(later); }));
        ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
        EXPECT_EQ(database->GetUnreadParts(), 0);
        // The jobs held were served until the whole read replaced them.
        EXPECT_TRUE(capture.Contains("The jobs could not be read from the TaskManager"));
        database->UninstallEventListener();
        database.reset();
    }
}

// The same, with the read-again held at a gate: until the whole read, every job held is served.
TEST_F(OutageTest, AfterAnErrorPageTheJobsHeldAreServedUntilTheReadAgain) {
    std::vector<NQ_TArray> held;
    for (int n = 0; n < 250; ++n)
        held.push_back(TaskRow({.id = "t" + std::to_string(n), .created = 1000 - n}));
    ASSERT_NO_FATAL_FAILURE(Install(held, 10));
    TaskManagerScript script;
    script.rows = {TaskRow({.id = "new", .created = 2000})};
    script.rows.insert(script.rows.end(), held.begin(), held.end());
    const FakeService::Handler inner = Fakes::TaskManagerHandler(script);
    auto gate = std::make_shared<Gate>();
    auto queries = std::make_shared<std::atomic<int>>(0);
    Fakes::TaskManager().SetHandler(
        [inner, gate, queries](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            if (method == "QTO" && queries->fetch_add(1) == 1) gate->Wait();
            if (method == "QTG" && IntArgument(request, "P2") == 101 && queries->load() == 1)
                NQ_THROW(NQ_EException(NQ_TString("No such query")));
            return inner(method, request);
        });
    Reload();
    ASSERT_TRUE(gate->WaitReached());
    EXPECT_EQ(Jobs().size(), 250u);
    EXPECT_EQ(database->GetUnreadParts(), DV_TDatabase::kJobsPart);
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 251; }));
}

// A task row whose cells cannot be read is passed over with one line naming it; every other task
// of the read is served, in the boot as in a reload.
TEST_F(OutageTest, ATaskRowThatCannotBeReadIsPassedOver) {
    struct Case {
        const char* name;
        bool atBoot;
        size_t badRow;  // zero-based, among 250
        bool badID;     // the task ID itself cannot be read
        const char* line;
    };
    const std::vector<Case> cases = {
        {"boot, second page", true, 150, false, "Passing over task t150: its row cannot be read"},
        {"reload, second page", false, 150, false,
         "Passing over task t150: its row cannot be read"},
        {"reload, first row", false, 0, false, "Passing over task t0: its row cannot be read"},
        {"reload, no task ID", false, 150, true,
         "Passing over the task in row 151: its row cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NQ_TArray> rows;
        for (int n = 0; n < 250; ++n)
            rows.push_back(TaskRow({.id = "t" + std::to_string(n), .created = 1000 - n}));
        std::vector<NQ_TArray> bad = rows;
        if (c.badID) {
            bad[c.badRow][0] = NQ_TAny(NQ_TInt32(150));
        } else {
            bad[c.badRow][17] = NQ_TAny(NQ_TString("running"));
        }
        std::set<std::string> expected;
        for (int n = 0; n < 250; ++n)
            if (static_cast<size_t>(n) != c.badRow) expected.insert("t" + std::to_string(n));
        KelSys::DebugLogCapture capture(0);
        if (c.atBoot) {
            ASSERT_NO_FATAL_FAILURE(Install(bad, kTenMinutes));
        } else {
            ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "old", .created = 1})}, kTenMinutes));
            SetRows(bad);
            capture.Clear();
            Reload();
        }
        EXPECT_EQ(Jobs(), expected);
        EXPECT_EQ(capture.Count("its row cannot be read"), 1u);
        EXPECT_TRUE(capture.Contains(c.line));
        EXPECT_TRUE(capture.Contains("Loading done"));
        EXPECT_EQ(database->GetUnreadParts(), 0);
        database->UninstallEventListener();
        database.reset();
    }
}

// A message as the TaskManager stores it and a task's "AddMessage" event carries it.
NQ_TDict LogMessage(const std::string& text, int64_t created) {
    NQ_TDict message;
    message["Message"] = Str(text);
    message["Severity"] = Str("INFO");
    message["Created"] = NQ_TAny(NQ_TTime(created));
    return message;
}

NQ_TDict AddMessageEvent(const std::string& taskID, const NQ_TDict& message) {
    NQ_TDict event = TaskEvent("AddMessage", taskID);
    event["Message"] = NQ_TAny(message);
    return event;
}

// The ContainerServer's word that a container moved: the event thread asks it for the containers.
NQ_TDict ContainerRelocatedEvent() {
    NQ_TDict relocated;
    relocated["Type"] = Str("ContainerServer");
    relocated["Operation"] = Str("ContainerRelocated");
    relocated["OldURL"] = NQ_TAny(NQ_TURL(NQ_TString("file:///old/")));
    relocated["NewURL"] = NQ_TAny(NQ_TURL(NQ_TString("file:///new/")));
    return relocated;
}

// A TaskManager that takes every "GetMessages" and holds it at `gate`, answering as `script`.
void HoldMessagesAt(const std::shared_ptr<Gate>& gate, const TaskManagerScript& script) {
    Fakes::TaskManager().SetHandler([gate, inner = Fakes::TaskManagerHandler(script)](
                                        const NQ_TString& method, const NQ_TDict& request) {
        if (method == "GetMessages") gate->Wait();
        return inner(method, request);
    });
}

// A job log asked for while the TaskManager is down or does not answer is not made: the
// question answers "job log unavailable", and the first one after the pause, once the
// TaskManager answers, fills the log whole, with the message that a task event brought meanwhile
// once. An error that the
// TaskManager answers leaves the log as far as it was filled, and events append to it.
TEST_F(OutageTest, AJobLogAskedForDuringAnOutageIsFilledWholeOnceTheTaskManagerAnswers) {
    using Texts = std::vector<std::u16string>;
    struct Case {
        const char* name;
        // Makes "GetMessages" fail; a call held at `gate` is never answered in time.
        std::function<void(const TaskManagerScript&, const std::shared_ptr<Gate>& gate)> down;
        int during;
        Texts after;
    };
    const std::vector<Case> cases = {
        {"stopped",
         [](const TaskManagerScript&, const auto&) { Fakes::TaskManager().Stop(); },
         kJobLogUnavailable,
         {u"m1", u"m2", u"m3"}},
        {"not answering",
         [](const TaskManagerScript& script, const auto& gate) { HoldMessagesAt(gate, script); },
         kJobLogUnavailable,
         {u"m1", u"m2", u"m3"}},
        {"answering with an error",
         [](const TaskManagerScript& script, const auto&) {
             Fakes::TaskManager().SetHandler(
                 [inner = Fakes::TaskManagerHandler(script)](const NQ_TString& method,
                                                             const NQ_TDict& request) {
                     if (method == "GetMessages")
                         NQ_THROW(NQ_EException(NQ_TString("No messages kept")));
                     return inner(method, request);
                 });
         },
         kNoError,
         {u"m3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NQ_TArray> rows = {TaskRow({.id = "T1", .created = 10})};
        ASSERT_NO_FATAL_FAILURE(Install(rows, kLogPauseMs));
        TaskManagerScript script;
        script.rows = rows;
        script.messages["T1"] = {LogMessage("m1", 20), LogMessage("m2", 30)};
        auto gate = std::make_shared<Gate>();
        c.down(script, gate);
        EXPECT_EQ(JobLog("T1"), std::make_pair(c.during, Texts{}));

        // The TaskManager stores a message before its event announces it.
        script.messages["T1"].push_back(LogMessage("m3", 40));
        uint64_t applied = database->GetEventStatistics().applied;
        broker.SendEvent(AddMessageEvent("T1", script.messages["T1"].back()));
        ASSERT_TRUE(WaitApplied(*database, ++applied));

        Fakes::SetTaskManager(script);
        Fakes::TaskManager().Start();
        gate->Open();
        ASSERT_TRUE(WaitUntil([&] { return JobLog("T1").first == kNoError; }));
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, c.after));
        broker.SendEvent(AddMessageEvent("T1", LogMessage("m4", 50)));
        ASSERT_TRUE(WaitApplied(*database, ++applied));
        Texts appended = c.after;
        appended.push_back(u"m4");
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, appended));
        database->UninstallEventListener();
        database.reset();
    }
}

// A log filled with `a` and `note` at one time stamp, and the event of that `note` after the
// filling: the question that settles it finds the TaskManager down, or taking the call and never
// answering. The log is served as it stands meanwhile, the call holds neither another client's
// listing nor the events, and once the TaskManager answers after the pause the log is right.
TEST_F(OutageTest, AnUnsettledJobLogIsServedAsItStandsUntilTheTaskManagerAnswers) {
    using Texts = std::vector<std::u16string>;
    struct Case {
        const char* name;
        bool answers;  // takes the call and never replies, or refuses it
    };
    for (const Case& c : {Case{"stopped", false}, Case{"not answering", true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<NQ_TArray> rows = {TaskRow({.id = "T1", .created = 10})};
        ASSERT_NO_FATAL_FAILURE(Install(rows, kLogPauseMs));
        TaskManagerScript script;
        script.rows = rows;
        const NQ_TDict note = LogMessage("note", 20);
        script.messages["T1"] = {LogMessage("a", 20), note};
        Fakes::SetTaskManager(script);
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, Texts{u"a", u"note"}));
        uint64_t applied = database->GetEventStatistics().applied;
        broker.SendEvent(AddMessageEvent("T1", note));
        ASSERT_TRUE(WaitApplied(*database, ++applied));
        const Texts asItStands = {u"a", u"note", u"note"};
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, asItStands));

        KelSys::DebugLogCapture capture(1);
        auto gate = std::make_shared<Gate>();
        if (c.answers) {
            HoldMessagesAt(gate, script);
        } else {
            Fakes::TaskManager().Stop();
        }
        // What GetJobLog runs: the logs are prepared without the database, then served.
        const auto question = [this] {
            database->PrepareJobLogs();
            return JobLog("T1");
        };
        auto first = std::async(std::launch::async, question);
        if (c.answers) {
            ASSERT_TRUE(gate->WaitReached());
            auto listing = std::async(std::launch::async, [this] { return Jobs(); });
            ASSERT_EQ(listing.wait_for(kHangGuard), std::future_status::ready);
            EXPECT_EQ(listing.get(), (std::set<std::string>{"T1"}));
            broker.SendEvent(PriorityEvent("T1", 5));
            EXPECT_TRUE(WaitApplied(*database, ++applied));
            EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }
        ASSERT_EQ(first.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_EQ(first.get(), std::make_pair(int{kNoError}, asItStands));
        EXPECT_EQ(capture.Count("Exception while settling job log of T1"), 1u);

        Fakes::SetTaskManager(script);
        Fakes::TaskManager().Start();
        gate->Open();
        ASSERT_TRUE(WaitUntil([&] { return question().second.size() == 2; }));
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, Texts{u"a", u"note"}));
        database->UninstallEventListener();
        database.reset();
    }
}

// The question that settles a log waits for the TaskManager's answer, made before the window,
// with the access mutex let go. Meanwhile the TaskManager stores `note` again and `later`, and
// their events are applied; or the task is removed and its job deleted. The answer is served with
// what came in the window placed against it, and the log equals the TaskManager's messages; a
// deleted job's log is settled for no one.
TEST_F(OutageTest, WhatComesWhileALogIsSettledIsPlacedAgainstTheAnswer) {
    using Texts = std::vector<std::u16string>;
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the job deleted in the window" : "events in the window");
        const std::vector<NQ_TArray> rows = {TaskRow({.id = "T1", .created = 10})};
        ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
        const NQ_TDict note = LogMessage("note", 20);
        auto store = std::make_shared<TaskManagerScript>();
        store->rows = rows;
        store->messages["T1"] = {LogMessage("a", 20), note};
        std::mutex mutex;
        auto gate = std::make_shared<Gate>();
        bool holdNext = false;
        Fakes::TaskManager().SetHandler(
            [&, gate](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                NQ_TAny answer;
                bool hold = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    answer = Fakes::TaskManagerHandler(*store)(method, request);
                    hold = method == "GetMessages" && holdNext;
                    if (hold) holdNext = false;
                }
                if (hold) gate->Wait();
                return answer;
            });
        EXPECT_EQ(JobLog("T1"), std::make_pair(int{kNoError}, Texts{u"a", u"note"}));
        uint64_t applied = database->GetEventStatistics().applied;
        broker.SendEvent(AddMessageEvent("T1", note));
        ASSERT_TRUE(WaitApplied(*database, ++applied));

        {
            std::lock_guard<std::mutex> lock(mutex);
            holdNext = true;
        }
        auto question = std::async(std::launch::async, [this] {
            database->PrepareJobLogs();
            return JobLog("T1");
        });
        ASSERT_TRUE(gate->WaitReached());
        const Texts expected = {u"a", u"note", u"note", u"later"};
        for (const NQ_TDict& message : {note, LogMessage("later", 30)}) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                store->messages["T1"].push_back(message);
            }
            broker.SendEvent(AddMessageEvent("T1", message));
            ASSERT_TRUE(WaitApplied(*database, ++applied));
        }
        if (removed) {
            broker.SendEvent(TaskEvent("Remove", "T1"));
            ASSERT_TRUE(WaitApplied(*database, ++applied));
        }
        gate->Open();
        ASSERT_EQ(question.wait_for(kHangGuard), std::future_status::ready);
        const std::pair<int, Texts> served =
            removed ? std::make_pair(-1, Texts{}) : std::make_pair(int{kNoError}, expected);
        EXPECT_EQ(question.get(), served);
        const size_t asked = Fakes::TaskManager().Requests("GetMessages").size();
        database->PrepareJobLogs();
        EXPECT_EQ(JobLog("T1"), served);
        EXPECT_EQ(Fakes::TaskManager().Requests("GetMessages").size(), asked);
        database->UninstallEventListener();
        database.reset();
    }
}

// A reload waits in its to-do call while the broker connection is lost and the tasks change,
// with no event to tell of it: the event thread's reload after subscribing again, and a client's
// next reload, start only once the first has ended, so the newer tasks stay served rather than
// the older read; the client's reload holds no other client while it waits.
TEST_F(OutageTest, AReloadNeverPutsBackAReadOlderThanOneServedAfterIt) {
    const NQ_TArray checkpoint = TaskRow({.id = "cp", .created = 30, .taskName = "checkpoint"});
    const FakeService::Handler answer = TodoAnswer("cp", "Approve the proof?");
    Fakes::Todo().SetHandler(answer);
    ASSERT_NO_FATAL_FAILURE(Install({checkpoint, TaskRow({.id = "gone", .created = 10})}, 10));
    ASSERT_EQ(Jobs(), (std::set<std::string>{"cp", "gone"}));
    KelSys::DebugLogCapture capture(3);
    auto gate = std::make_shared<Gate>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    // Only the reload's call waits.
    Fakes::Todo().SetHandler(
        [gate, first, answer](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            if (first->exchange(false)) gate->Wait();
            return answer(method, request);
        });
    auto reload = std::async(std::launch::async, [this] { Reload(); });
    ASSERT_TRUE(gate->WaitReached());

    SetRows({checkpoint, TaskRow({.id = "new", .created = 20})});
    broker.CloseStream();
    ASSERT_TRUE(broker.WaitForStreams(++installs));
    // The event thread's reload has begun: it waits, or (were loads to overlap) reads already.
    ASSERT_TRUE(WaitUntil([&] {
        return capture.Contains("Another load is under way; this one starts after it") ||
               !Fakes::TaskManager().Requests("QTO").empty();
    }));
    EXPECT_TRUE(Fakes::TaskManager().Requests("QTO").empty());
    // A client's reload waits as well, joining the event thread's, and lets go of the database
    // meanwhile.
    auto another = std::async(std::launch::async, [this] { Reload(); });
    ASSERT_TRUE(WaitUntil([&] {
        return capture.Count("Another load is under way") >= 2 ||
               !Fakes::TaskManager().Requests("QTO").empty();
    }));
    auto listing = std::async(std::launch::async, [this] { return Jobs(); });
    ASSERT_EQ(listing.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(listing.get(), (std::set<std::string>{"cp", "gone"}));
    gate->Open();
    reload.get();
    another.get();
    ASSERT_TRUE(WaitUntil([&] { return capture.Count("Loading done") >= 3; }));
    EXPECT_EQ(Jobs(), (std::set<std::string>{"cp", "new"}));
    EXPECT_EQ(Attention("cp"), u"Approve the proof?");
    // Still so once everything queued has run.
    Flush("ElemServer");
    EXPECT_EQ(Jobs(), (std::set<std::string>{"cp", "new"}));
}

// Two clients reload back to back, each reload waiting a little for the To-Do Server, so that the
// second starts while the first waits: events that come meanwhile are applied while the reloads
// go on, each after at most the load under way, not only once the clients stop reloading.
TEST_F(OutageTest, EventsGoOnWhileClientsReloadBackToBack) {
    const NQ_TArray checkpoint = TaskRow({.id = "cp", .created = 30, .taskName = "checkpoint"});
    ASSERT_NO_FATAL_FAILURE(
        Install({checkpoint, TaskRow({.id = "job", .created = 10})}, kTenMinutes));
    const FakeService::Handler answer = TodoAnswer("cp", "Approve the proof?");
    Fakes::Todo().SetHandler([answer](const NQ_TString& method, const NQ_TDict& request) {
        // A To-Do Server that takes a while to answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return answer(method, request);
    });
    constexpr int kReloadsEach = 60;
    constexpr int kEvents = 20;
    std::atomic<int> reloads{0};
    std::atomic<bool> enough{false};
    const auto reloader = [&] {
        for (int n = 0; n < kReloadsEach && !enough; ++n) {
            Reload();
            ++reloads;
        }
    };
    auto first = std::async(std::launch::async, reloader);
    auto second = std::async(std::launch::async, reloader);
    ASSERT_TRUE(WaitUntil([&] { return reloads >= 2; }));

    const uint64_t before = database->GetEventStatistics().applied;
    for (int n = 0; n < kEvents; ++n)
        broker.SendEvent(PriorityEvent("job", static_cast<int8_t>(n + 1)));
    const auto done = [](std::future<void>& reloading) {
        return reloading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(WaitUntil([&] {
        return database->GetEventStatistics().applied >= before + kEvents ||
               (done(first) && done(second));
    }));
    const bool stillReloading = !done(first) && !done(second);
    const uint64_t applied = database->GetEventStatistics().applied - before;
    enough = true;
    first.get();
    second.get();
    EXPECT_EQ(applied, static_cast<uint64_t>(kEvents));
    EXPECT_TRUE(stillReloading) << "after " << reloads << " reloads";
}

// A TaskManager whose task query holds the tasks of its opening, as the installation's does; a
// hook of the test runs once a query is open, before it answers.
class QueryingTaskManager : public std::enable_shared_from_this<QueryingTaskManager> {
public:
    explicit QueryingTaskManager(std::vector<NQ_TArray> rows) : mRows(std::move(rows)) {}

    FakeService::Handler Handler() {
        return [self = shared_from_this()](const NQ_TString& method, const NQ_TDict& request) {
            return self->Answer(method, request);
        };
    }
    int Queries() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mQueries;
    }
    void AddRow(NQ_TArray row) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRows.insert(mRows.begin(), std::move(row));
    }
    // Runs with the number of each query opened from now on (the first is 1).
    void SetAfterOpen(std::function<void(int)> hook) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAfterOpen = std::move(hook);
    }

private:
    NQ_TAny Answer(const NQ_TString& method, const NQ_TDict& request) {
        if (method != "QTO") {
            std::lock_guard<std::mutex> lock(mMutex);
            TaskManagerScript script;
            script.rows = mOpened;
            return Fakes::TaskManagerHandler(script)(method, request);
        }
        std::function<void(int)> hook;
        int query = 0;
        NQ_TAny answer;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpened = mRows;
            query = ++mQueries;
            hook = mAfterOpen;
            TaskManagerScript script;
            script.rows = mOpened;
            answer = Fakes::TaskManagerHandler(script)(method, request);
        }
        if (hook) hook(query);
        return answer;
    }

    std::mutex mMutex;
    std::vector<NQ_TArray> mRows;
    std::vector<NQ_TArray> mOpened;
    int mQueries = 0;
    std::function<void(int)> mAfterOpen;
};

// A reload waits for its turn while a reload waits for the To-Do Server and an event waits for
// that reload: the event, and those queued behind it, are applied before the second reload's task
// query opens, and a task created right after that query stays held once every event is applied.
// Whether the second reload or the waiting event takes the database first is left to the machine,
// so the rounds meet both.
TEST_F(OutageTest, AReloadUndoesNoTaskCreatedAfterItsQuery) {
    const NQ_TArray checkpoint = TaskRow({.id = "cp", .created = 30, .taskName = "checkpoint"});
    const std::vector<NQ_TArray> rows = {checkpoint, TaskRow({.id = "job", .created = 10})};
    ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
    auto taskManager = std::make_shared<QueryingTaskManager>(rows);
    Fakes::TaskManager().SetHandler(taskManager->Handler());
    KelSys::DebugLogCapture capture(3);
    const FakeService::Handler answer = TodoAnswer("cp", "Approve the proof?");
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const std::string created = "new-" + std::to_string(round);
        auto gate = std::make_shared<Gate>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        Fakes::Todo().SetHandler(
            [gate, calls, answer](const NQ_TString& method, const NQ_TDict& request) {
                if ((*calls)++ == 0) gate->Wait();
                return answer(method, request);
            });
        const int secondQuery = taskManager->Queries() + 2;
        taskManager->SetAfterOpen([this, taskManager, created, round, secondQuery](int query) {
            if (query != secondQuery) return;
            taskManager->AddRow(TaskRow({.id = created, .created = 100 + round}));
            const DV_TDatabase::EventStatistics before = database->GetEventStatistics();
            broker.SendEvent(CreateEvent({.id = created}));
            // The query answers once the event is queued behind another or waits for the
            // database.
            WaitUntil([&] {
                const DV_TDatabase::EventStatistics now = database->GetEventStatistics();
                return now.queueLength > 0 || now.accessWaits > before.accessWaits ||
                       now.applied > before.applied;
            });
        });

        auto first = std::async(std::launch::async, [this] { Reload(); });
        ASSERT_TRUE(gate->WaitReached());
        const DV_TDatabase::EventStatistics before = database->GetEventStatistics();
        broker.SendEvent(PriorityEvent("job", static_cast<int8_t>(round + 1)));
        ASSERT_TRUE(WaitUntil(
            [&] { return database->GetEventStatistics().accessWaits > before.accessWaits; }));
        const size_t waiting = capture.Count("Another load is under way");
        auto second = std::async(std::launch::async, [this] { Reload(); });
        ASSERT_TRUE(
            WaitUntil([&] { return capture.Count("Another load is under way") > waiting; }));
        gate->Open();
        first.get();
        second.get();
        ASSERT_TRUE(WaitApplied(*database, before.applied + 2));
        EXPECT_EQ(Jobs().count(created), 1u);
        taskManager->SetAfterOpen(nullptr);
    }
}

// Four clients reload, and the event thread reloads after subscribing again, while a reload waits
// for the database: they are all served by the one load after it, whose read begins after they
// asked, so a client, the event thread and the events queued meanwhile wait for two loads,
// however many are asked for.
TEST_F(OutageTest, LoadsAskedForWhileOneWaitsForItsTurnAreServedByIt) {
    const NQ_TArray checkpoint = TaskRow({.id = "cp", .created = 30, .taskName = "checkpoint"});
    Fakes::Todo().SetHandler(TodoAnswer("cp", "Approve the proof?"));
    ASSERT_NO_FATAL_FAILURE(Install({checkpoint, TaskRow({.id = "old", .created = 10})}, 10));
    KelSys::DebugLogCapture capture(3);
    // The test holds the database, so the first reload waits for it once it has read the
    // tickets, with no call limit running.
    std::optional<Vessa::DatabaseAccessGuard> held(std::in_place, database.get());
    const auto reload = [this] { database->Refresh(Vessa::Database::kRefreshReload, nullptr); };
    auto first = std::async(std::launch::async, reload);
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Found 3 public tickets"); }));
    SetRows({checkpoint, TaskRow({.id = "new", .created = 20})});

    constexpr size_t kClients = 4;
    std::vector<std::future<void>> clients;
    for (size_t n = 0; n < kClients; ++n) {
        clients.push_back(std::async(std::launch::async, reload));
        ASSERT_TRUE(WaitUntil([&] { return capture.Count("Another load is under way") >= n + 1; }));
    }
    broker.CloseStream();
    ASSERT_TRUE(broker.WaitForStreams(++installs));
    ASSERT_TRUE(
        WaitUntil([&] { return capture.Count("Another load is under way") >= kClients + 1; }));
    EXPECT_EQ(capture.Count("this one starts after it"), 1u);
    const uint64_t applied = database->GetEventStatistics().applied;
    broker.SendEvent(PriorityEvent("old", 7));

    held.reset();
    first.get();
    for (std::future<void>& client : clients) client.get();
    ASSERT_TRUE(WaitUntil([&] { return capture.Count("Loading done") >= kClients + 2; }));
    ASSERT_TRUE(WaitApplied(*database, applied + 1));
    // The reload that held the turn, and one load for all that came after it.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTO").size(), 2u);
    EXPECT_EQ(capture.Count("Syncing with Task Manager done"), 2u);
    EXPECT_EQ(Jobs(), (std::set<std::string>{"cp", "new"}));
    EXPECT_EQ(Attention("cp"), u"Approve the proof?");
}

// The event thread reloads after subscribing again; events that come meanwhile queue behind its
// load, and another load asked for meanwhile waits for its turn. The queued events are applied
// before that load's task query opens, not held for it: they wait for the event thread's load
// only.
TEST_F(OutageTest, EventsQueuedBehindTheEventThreadsLoadGoBeforeTheNextLoad) {
    using LoadOutcome = DV_TDatabase::LoadOutcome;
    using JobsUnreachable = DV_TDatabase::JobsUnreachable;
    const std::vector<NQ_TArray> rows = {TaskRow({.id = "job", .created = 10})};
    ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
    auto taskManager = std::make_shared<QueryingTaskManager>(rows);
    Fakes::TaskManager().SetHandler(taskManager->Handler());
    KelSys::DebugLogCapture capture(3);
    constexpr int kEvents = 20;
    const uint64_t before = database->GetEventStatistics().applied;
    const int reloadQuery = taskManager->Queries() + 1;
    std::mutex mutex;
    std::future<LoadOutcome> next;
    std::optional<uint64_t> appliedAtNextQuery;
    taskManager->SetAfterOpen([&](int query) {
        if (query == reloadQuery) {
            for (int n = 0; n < kEvents; ++n)
                broker.SendEvent(PriorityEvent("job", static_cast<int8_t>(n + 1)));
            WaitUntil([&] {
                return database->GetEventStatistics().queueLength >= static_cast<size_t>(kEvents);
            });
            std::lock_guard<std::mutex> lock(mutex);
            next = std::async(std::launch::async,
                              [this] { return database->LoadJobs(JobsUnreachable::kKept); });
            WaitUntil([&] { return capture.Contains("this one starts after it"); });
        } else if (query == reloadQuery + 1) {
            std::lock_guard<std::mutex> lock(mutex);
            appliedAtNextQuery = database->GetEventStatistics().applied;
        }
    });
    broker.CloseStream();
    ASSERT_TRUE(broker.WaitForStreams(++installs));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return appliedAtNextQuery.has_value();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(next.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(next.get(), LoadOutcome::kComplete);
    EXPECT_EQ(*appliedAtNextQuery, before + kEvents);
    taskManager->SetAfterOpen(nullptr);
}

// Three clients reload back to back. While a reload holds events, a burst comes: a container
// event whose ContainerServer call waits at a gate, so that the event thread is busy rather than
// waiting for the database, and priority events behind it. The next load lets the whole burst go
// before it holds events; the gate opens once that load waits for it (or, where it does not
// wait, once its query opened). So every event is applied before the task query of the load
// after the one under way when it came.
TEST_F(OutageTest, EveryEventQueuedBeforeALoadGoesBeforeItsTaskQuery) {
    const NQ_TArray checkpoint = TaskRow({.id = "cp", .created = 30, .taskName = "checkpoint"});
    const std::vector<NQ_TArray> rows = {checkpoint, TaskRow({.id = "job", .created = 10})};
    Fakes::Todo().SetHandler(TodoAnswer("cp", "Approve the proof?"));
    ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
    auto taskManager = std::make_shared<QueryingTaskManager>(rows);
    Fakes::TaskManager().SetHandler(taskManager->Handler());
    KelSys::DebugLogCapture capture(3);
    constexpr char kWaits[] = "The events queued before this load are applied first";
    constexpr int kBursts = 5;
    constexpr int kPriorityEvents = 5;
    constexpr int kQueriesBetweenBursts = 3;

    struct Opening {
        uint64_t received;  // when the query opened
        uint64_t applied;
        std::optional<uint64_t> burstReceived;  // once the burst sent in its hook was queued
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Opening> openings;
    std::vector<std::shared_ptr<Gate>> gates;  // one per burst sent
    std::vector<int> burstQueries;
    const int firstQuery = taskManager->Queries() + 1;
    Fakes::Containers().SetHandler([&](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!gates.empty()) gate = gates.back();
        }
        if (gate) gate->Wait();
        return NQ_TAny(NQ_TDict());
    });
    const NQ_TDict relocated = ContainerRelocatedEvent();
    taskManager->SetAfterOpen([&](int query) {
        const DV_TDatabase::EventStatistics now = database->GetEventStatistics();
        bool burst = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            openings[query] = {now.received, now.applied, std::nullopt};
            const int sinceBurst =
                burstQueries.empty() ? query - firstQuery : query - burstQueries.back();
            burst = static_cast<int>(gates.size()) < kBursts && sinceBurst >= kQueriesBetweenBursts;
            if (burst) {
                gates.push_back(std::make_shared<Gate>());
                burstQueries.push_back(query);
            }
        }
        if (!burst) return;
        broker.SendEvent(relocated);
        for (int n = 0; n < kPriorityEvents; ++n)
            broker.SendEvent(PriorityEvent("job", static_cast<int8_t>(n + 1)));
        const uint64_t expected = now.received + 1 + kPriorityEvents;
        WaitUntil([&] { return database->GetEventStatistics().received >= expected; });
        std::lock_guard<std::mutex> lock(mutex);
        openings[query].burstReceived = database->GetEventStatistics().received;
        changed.notify_all();
    });

    std::atomic<bool> enough{false};
    const auto reloader = [&] {
        while (!enough) Reload();
    };
    std::vector<std::future<void>> clients;
    for (int n = 0; n < 3; ++n) clients.push_back(std::async(std::launch::async, reloader));
    for (int burst = 0; burst < kBursts && !HasFailure(); ++burst) {
        SCOPED_TRACE(burst);
        std::shared_ptr<Gate> gate;
        int query = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] {
                return static_cast<int>(burstQueries.size()) > burst &&
                       openings[burstQueries[burst]].burstReceived.has_value();
            }));
            gate = gates[burst];
            query = burstQueries[burst];
        }
        ASSERT_TRUE(gate->WaitReached());
        const size_t waited = capture.Count(kWaits);
        ASSERT_TRUE(WaitUntil(
            [&] { return capture.Count(kWaits) > waited || taskManager->Queries() > query; }));
        gate->Open();
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !burstQueries.empty() && taskManager->Queries() > burstQueries.back() + 1;
    }));
    enough = true;
    for (std::future<void>& client : clients) client.get();
    taskManager->SetAfterOpen(nullptr);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(static_cast<int>(burstQueries.size()), kBursts);
    // The most task queries that opened while one event waited: it is at most the query of the
    // load that held events when the event came.
    uint64_t mostQueries = 0;
    const uint64_t lastReceived = openings.rbegin()->second.received;
    for (uint64_t event = openings.begin()->second.received + 1; event <= lastReceived; ++event) {
        uint64_t queries = 0;
        for (const auto& [query, opening] : openings)
            queries += opening.applied < event && event <= opening.received ? 1 : 0;
        mostQueries = std::max(mostQueries, queries);
    }
    std::cout << "task queries opened while one event waited: at most " << mostQueries << "\n";
    for (auto it = openings.begin(); std::next(it) != openings.end(); ++it) {
        const auto& [query, opening] = *it;
        const Opening& next = std::next(it)->second;
        SCOPED_TRACE(query);
        EXPECT_GE(next.applied, opening.burstReceived.value_or(opening.received));
    }
    EXPECT_LE(mostQueries, 1u);
}

// A client's operation whose call the TaskManager takes and never answers: a stop gives the call
// up at once, the operation answers as for a TaskManager that cannot be reached, and an operation
// that comes after the stop sends no call.
TEST_F(OutageTest, AStopGivesUpTheCallsOfClientOperations) {
    TaskManagerScript script;
    script.rows = {TaskRow({.id = "job", .created = 10})};
    ASSERT_NO_FATAL_FAILURE(Install(script.rows, kTenMinutes));
    KelSys::DebugLogCapture capture(0);
    auto gate = std::make_shared<Gate>();
    const FakeService::Handler answer = Fakes::TaskManagerHandler(script);
    Fakes::TaskManager().SetHandler(
        [gate, answer](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            if (method == "HoldTask") gate->Wait();
            return answer(method, request);
        });
    const auto hold = [this] {
        const auto operation = database->BeginOperation();
        Vessa::DatabaseAccessGuard access(database.get());
        return database->FindJob(NQ_TString("job"))->PutJobOnHold();
    };
    auto inFlight = std::async(std::launch::async, hold);
    ASSERT_TRUE(gate->WaitReached());
    database->RequestStop();
    ASSERT_EQ(inFlight.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(inFlight.get(), kWorkflowSystemUnreachable);
    EXPECT_EQ(hold(), kWorkflowSystemUnreachable);
    gate->Open();
    Flush("TaskManager");
    EXPECT_EQ(Fakes::TaskManager().Requests("HoldTask").size(), 1u);
    EXPECT_EQ(capture.Count("Exception holding task: "), 2u);
    EXPECT_EQ(capture.Count("abandoned"), 2u);
    EXPECT_EQ(Jobs(), (std::set<std::string>{"job"}));
}

// The event thread waits for a ContainerServer that takes its call and never answers: the stop
// gives the call up, so uninstalling does not wait for it.
TEST_F(OutageTest, AStopGivesUpTheCallOfAnEventThatWaitsForTheInstallation) {
    ASSERT_NO_FATAL_FAILURE(Install({TaskRow({.id = "job", .created = 10})}, kTenMinutes));
    KelSys::DebugLogCapture capture(0);
    auto gate = std::make_shared<Gate>();
    Fakes::Containers().SetHandler([gate](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        gate->Wait();
        return NQ_TAny(NQ_TDict());
    });
    const NQ_TDict relocated = ContainerRelocatedEvent();
    broker.SendEvent(relocated);
    ASSERT_TRUE(gate->WaitReached());
    database->RequestStop();
    auto uninstall = std::async(std::launch::async, [this] { database->UninstallEventListener(); });
    const bool ended = uninstall.wait_for(kHangGuard) == std::future_status::ready;
    // Before the call's own limit, which would log that no answer came in time.
    EXPECT_TRUE(ended);
    gate->Open();
    uninstall.get();
    EXPECT_TRUE(capture.Contains("abandoned"));
    EXPECT_FALSE(capture.Contains("no answer in time"));
}

// A log filling that finds the TaskManager down or not answering: for the pause after it, the
// other logs that are not made answer "job log unavailable" without a call, so the same question
// asked again does too, and message events for them drop their messages without one. Another
// client's listing waits for that one call, not for one per log.
TEST_F(OutageTest, AnUnreachableTaskManagerIsWaitedForOnceByTheLogFillings) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(kCallLimitMs);
    struct Case {
        const char* name;
        bool answers;  // takes the call and never replies, or refuses it
    };
    const std::vector<NQ_TArray> rows = {TaskRow({.id = "T1", .created = 30}),
                                         TaskRow({.id = "T2", .created = 20}),
                                         TaskRow({.id = "T3", .created = 10})};
    const std::map<std::string, int> unavailable = {
        {"T1", kJobLogUnavailable}, {"T2", kJobLogUnavailable}, {"T3", kJobLogUnavailable}};
    for (const Case& c : {Case{"not answering", true}, Case{"stopped", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Install(rows, kTenMinutes));
        KelSys::DebugLogCapture capture(1);
        auto gate = std::make_shared<Gate>();
        if (c.answers) {
            TaskManagerScript script;
            script.rows = rows;
            HoldMessagesAt(gate, script);
        } else {
            Fakes::TaskManager().Stop();
        }

        auto first = std::async(std::launch::async, [this] { return JobLogCodes(); });
        if (c.answers) {
            ASSERT_TRUE(gate->WaitReached());
            auto listing = std::async(std::launch::async, [this] {
                const auto start = Clock::now();
                Jobs();
                return Clock::now() - start;
            });
            ASSERT_EQ(listing.wait_for(kHangGuard), std::future_status::ready);
            EXPECT_LT(listing.get(), limit + limit / 2);
        }
        EXPECT_EQ(first.get(), unavailable);
        EXPECT_EQ(capture.Count("Exception while building job log"), 1u);

        const auto start = Clock::now();
        EXPECT_EQ(JobLogCodes(), unavailable);
        EXPECT_LT(Clock::now() - start, limit);
        uint64_t applied = database->GetEventStatistics().applied;
        for (const char* id : {"T1", "T2", "T3"})
            broker.SendEvent(AddMessageEvent(id, LogMessage(std::string("m-") + id, 40)));
        applied += 3;
        ASSERT_TRUE(WaitApplied(*database, applied));
        EXPECT_EQ(JobLogCodes(), unavailable);
        EXPECT_EQ(capture.Count("Exception while building job log"), 1u);

        gate->Open();
        database->UninstallEventListener();
        database.reset();
        Fakes::TaskManager().Start();
    }
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    SetRPCTimeOut(DatabaseTest::kCallLimitMs);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
