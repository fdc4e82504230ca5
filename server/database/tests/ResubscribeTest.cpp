// Following the broker again after its connection ended, against a broker and a TaskManager
// scripted by the test: the new subscription, the reload, the retry pauses and the stop; and
// loading that gives up when the server stops.
#include "DatabaseTestSupport.h"
#include "EventTestSupport.h"
#include "FakeEventBroker.h"
#include "SilentLocator.h"

#include <Cardo/EB_TListener.h>
#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>

#include <future>
#include <regex>

namespace DatabaseTest {
namespace {

using CardoTest::FakeEventBroker;

// Job ID -> run status of every job, with the arrival list checked against the job map.
std::map<std::string, Vessa::Job::RunStatus> Jobs(DV_TDatabase& database) {
    std::map<std::string, Vessa::Job::RunStatus> jobs;
    // The mutex is held across both reads so that the arrival list and the job count come from the
    // same moment; the map itself would hide a job listed twice, so the size check compares the
    // list with the count rather than with the map.
    database.AcquireAccessObjectMutex();
    for (Vessa::Job* job : database.GetArrivalList()) jobs[job->GetJobID()] = job->GetRunStatus();
    EXPECT_EQ(database.GetArrivalList().size(), database.GetNumberOfJobs());
    database.ReleaseAccessObjectMutex();
    return jobs;
}

// The pauses announced by the failed attempts, in order.
std::vector<uint32_t> AnnouncedPauses(const KelSys::DebugLogCapture& capture) {
    // Static, so the pattern is compiled once. The one group captures the digits after "next
    // attempt in", which is the announced pause in milliseconds, e.g. "... again; next attempt in
    // 40 ms" yields 40.
    static const std::regex pause("again.*; next attempt in ([0-9]+) ms");
    std::vector<uint32_t> pauses;
    for (const auto& entry : capture.GetEntries()) {
        std::smatch match;
        // Only level-1 entries count, so the same wording logged at another level is not taken as
        // a pause.
        if (entry.level == 1 && std::regex_search(entry.text, match, pause))
            pauses.push_back(static_cast<uint32_t>(std::stoul(match[1])));
    }
    return pauses;
}

// A free function rather than a fixture member, so that the capture-less lambdas given to
// INSTANTIATE_TEST_SUITE_P can call it. It installs a fresh TaskManager script that serves these
// rows.
void SetRowsForAll(std::vector<NQ_TArray> rows) {
    TaskManagerScript script;
    script.rows = std::move(rows);
    Fakes::SetTaskManager(script);
}

// Long enough that no second attempt comes while a test runs.
constexpr uint32_t kTenMinutes = 10 * 60 * 1000;

class ResubscribeTest : public ::testing::Test {
protected:
    // Every test starts from reset fakes, so scripts, handlers and counts from an earlier test do
    // not leak in.
    void SetUp() override { Fakes::Reset(); }
    void TearDown() override {
        // Tests that never build a database skip the uninstall, and so do tests that reset the
        // pointer themselves.
        if (database) database->UninstallEventListener();
    }

    void Install(std::vector<NQ_TArray> rows) {
        // Rows are set before the database is made and the listener installed, so the first load
        // already reads them.
        SetRows(std::move(rows));
        database = MakeDatabase();
        database->InstallEventListener();
        // Tests start only once the first stream is open; the broker counts streams over the whole
        // test, so the next resubscription is waited for as stream 2.
        ASSERT_TRUE(broker.WaitForStreams(1));
    }
    static void SetRows(std::vector<NQ_TArray> rows) { SetRowsForAll(std::move(rows)); }
    bool Holds(const std::string& id) {
        // FindJob is called under the access mutex, like every other read of the job set here.
        database->AcquireAccessObjectMutex();
        const bool held = database->FindJob(NQ_TString(id)) != nullptr;
        database->ReleaseAccessObjectMutex();
        return held;
    }
    // The TaskManager refuses every call, the broker drops the stream, and the server's reload
    // after subscribing again fails.
    void ReloadFailsAfterResubscribing(KelSys::DebugLogCapture& capture) {
        // Every TaskManager method now throws, so any reload fails before it reads a row.
        Fakes::TaskManager().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
            NQ_THROW(NQ_EException(NQ_TString("TaskManager is not running")));
        });
        // Closing the stream makes the server subscribe again; the subscription itself succeeds,
        // and only the reload that follows it fails.
        broker.CloseStream();
        ASSERT_TRUE(broker.WaitForStreams(2));
        ASSERT_TRUE(
            WaitUntil([&] { return capture.Contains("Failed to reload after subscribing"); }));
    }

    FakeEventBroker broker;
    std::unique_ptr<DV_TDatabase> database;
};

TEST_F(ResubscribeTest, AnEndedConnectionSubscribesAgainAndReloadsWhatChangedMeanwhile) {
    KelSys::DebugLogCapture capture(3);
    // "runs" is newer (created 30) than "goes" (created 20).
    Install({TaskRow({.id = "runs", .created = 30}), TaskRow({.id = "goes", .created = 20})});
    ASSERT_EQ(Jobs(*database).size(), 2u);

    // While no event comes: "runs" ends, "goes" is removed, "new" is created.
    SetRows({TaskRow({.id = "new", .created = 40}),
             TaskRow({.id = "runs", .created = 30, .execState = 0})});
    // The rows changed without any event, so only the reload after resubscribing can show the
    // difference.
    broker.CloseStream();
    ASSERT_TRUE(broker.WaitForStreams(2));
    // Waits for both effects of the reload: the new job added and the vanished one dropped.
    ASSERT_TRUE(WaitUntil([&] { return Holds("new") && !Holds("goes"); }));
    const auto jobs = Jobs(*database);
    // "runs" came back with execState 0 and is held as kDone; "new" uses the row defaults and is
    // held as kProcessing.
    EXPECT_EQ(jobs, (std::map<std::string, Vessa::Job::RunStatus>{{"new", Vessa::Job::kProcessing},
                                                                  {"runs", Vessa::Job::kDone}}));

    // The same seven filters again.
    const auto filters = broker.Filters();
    // One filter list is recorded per subscription, so two lists mean exactly one resubscription.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].size(), 7u);
    EXPECT_EQ(filters[1], filters[0]);
    EXPECT_TRUE(capture.Contains("Event listener DovelServer lost its event broker connection"));
    EXPECT_TRUE(capture.Contains("Event listener DovelServer subscribed again"));
    // The first attempt to subscribe again succeeded, so no pause was ever announced.
    EXPECT_TRUE(AnnouncedPauses(capture).empty());

    // Events flow on the new stream, past a frame that holds none; the connection stays.
    broker.Send(FakeEventBroker::Frame("no event"));
    broker.SendEvent(CreateEvent({.id = "fresh"}));
    ASSERT_TRUE(WaitUntil([&] { return Holds("fresh"); }));
    EXPECT_EQ(Jobs(*database).size(), 3u);
    EXPECT_EQ(broker.Subscriptions(), 2u);
}

TEST_F(ResubscribeTest, FailedAttemptsLogOnceEachWhilePausesGrowToTheMaximum) {
    Install({TaskRow({.id = "seen", .created = 10})});
    // The first pause is 10 ms and each later one doubles up to 40 ms, giving 10, 20, 40, 40, 40.
    database->SetResubscribePauses(10, 40);
    // Made after Install, so log lines from the first subscription are not captured.
    KelSys::DebugLogCapture capture(3);
    broker.Refuse(true);
    broker.CloseStream();
    ASSERT_TRUE(WaitUntil([&] { return broker.Refusals() >= 5; }));
    // The rows change while every attempt is refused, so "later" can only arrive through the
    // reload after the eventual subscription.
    SetRows({TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
    broker.Refuse(false);
    ASSERT_TRUE(broker.WaitForStreams(2));
    ASSERT_TRUE(WaitUntil([&] { return Holds("later"); }));
    const std::vector<uint32_t> pauses = AnnouncedPauses(capture);
    // Each refused attempt announces exactly one pause.
    EXPECT_EQ(pauses.size(), broker.Refusals());
    ASSERT_GE(pauses.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 5),
              (std::vector<uint32_t>{10, 20, 40, 40, 40}));
    EXPECT_TRUE(capture.Contains("Event listener DovelServer subscribed again"));
    EXPECT_EQ(Jobs(*database).size(), 2u);
}

TEST_F(ResubscribeTest, AReloadThatCannotReachTheTaskManagerIsTriedAgain) {
    Install({TaskRow({.id = "seen", .created = 10})});
    // Equal first and maximum pauses keep the retries at a steady 10 ms.
    database->SetResubscribePauses(10, 10);
    KelSys::DebugLogCapture capture(3);
    // The broker answers again before the TaskManager does.
    ASSERT_NO_FATAL_FAILURE(ReloadFailsAfterResubscribing(capture));
    // A fresh script replaces the throwing handler, so the next retry of the reload succeeds.
    SetRows({TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
    ASSERT_TRUE(WaitUntil([&] { return Holds("later") && Holds("seen"); }));
    // The reload is retried on its own, without a new subscription.
    EXPECT_EQ(broker.Subscriptions(), 2u);
}

// At the default level: each failed attempt says that no job is served and when the next one
// comes, once.
TEST_F(ResubscribeTest, EachReloadThatCannotReachTheTaskManagerShowsAtTheDefaultLevel) {
    Install({TaskRow({.id = "seen", .created = 10})});
    database->SetResubscribePauses(10, 10);
    // Level 0 instead of 3, so only the lines shown at that level are counted.
    KelSys::DebugLogCapture capture(0);
    ASSERT_NO_FATAL_FAILURE(ReloadFailsAfterResubscribing(capture));
    const std::string retry = "Failed to reload after subscribing again; next attempt in 10 ms";
    // At least three failures, so the counts below cover repeated retries and not just one.
    ASSERT_TRUE(WaitUntil([&] { return capture.Count(retry) >= 3; }));
    SetRows({TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading done"); }));
    EXPECT_TRUE(Holds("later"));
    const size_t failed = capture.Count(retry);
    // Each failed reload logs exactly one "no job is served" line.
    EXPECT_EQ(capture.Count("no job is served until it can be"), failed);
    // One "Booting..." for each failed reload, plus one for the reload that succeeded.
    EXPECT_EQ(capture.Count("Booting..."), failed + 1);
    EXPECT_EQ(capture.Count("Loading done"), 1u);
    // The handler threw on every call, so no failed attempt had read anything to keep.
    EXPECT_FALSE(capture.Contains("read so far are kept"));
}

TEST_F(ResubscribeTest, EventsAreAppliedWhileTheReloadWaitsForTheTaskManager) {
    Install({TaskRow({.id = "seen", .created = 10})});
    // Ten-minute pauses mean the failed reload is not retried while this test runs.
    database->SetResubscribePauses(kTenMinutes, kTenMinutes);
    KelSys::DebugLogCapture capture(3);
    ASSERT_NO_FATAL_FAILURE(ReloadFailsAfterResubscribing(capture));
    EXPECT_TRUE(capture.Contains("Loading incomplete"));
    EXPECT_FALSE(capture.Contains("Loading done"));

    broker.SendEvent(CreateEvent({.id = "fresh"}));
    ASSERT_TRUE(WaitUntil([&] { return Holds("fresh"); }));
    // The uninstall runs on its own thread so that a hang shows up as a timeout instead of
    // blocking the test; it must not wait out the ten-minute pause.
    auto uninstalled = std::async(std::launch::async, [&] { database->UninstallEventListener(); });
    ASSERT_EQ(uninstalled.wait_for(kHangGuard), std::future_status::ready);
    // Still the single reload attempt: no retry came before the stop.
    EXPECT_EQ(capture.Count("Booting..."), 1u);
}

// What makes the reload after subscribing again read only part of the installation, and the
// jobs it holds afterwards.
struct PartialReload {
    // Used as the test name suffix.
    const char* name;
    // Runs after Install, so the first load was complete and only the reload after resubscribing
    // is partial.
    std::function<void()> breakInstallation;
    // The number of jobs the partial reload leaves in the database.
    size_t held;
};

class PartialReloadTest : public ResubscribeTest,
                          public ::testing::WithParamInterface<PartialReload> {};

TEST_P(PartialReloadTest, StandsAfterSubscribingAgainAndEventsKeepItCurrent) {
    Install({TaskRow({.id = "seen", .created = 10})});
    // A second reload would come only after this pause.
    database->SetResubscribePauses(kTenMinutes, kTenMinutes);
    GetParam().breakInstallation();
    KelSys::DebugLogCapture capture(3);
    broker.CloseStream();
    ASSERT_TRUE(broker.WaitForStreams(2));
    // "Loading incomplete" marks a partial read that stands.
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains("Loading incomplete"); }));
    EXPECT_EQ(Jobs(*database).size(), GetParam().held);

    broker.SendEvent(CreateEvent({.id = "fresh"}));
    ASSERT_TRUE(WaitUntil([&] { return Holds("fresh"); }));
    EXPECT_EQ(Jobs(*database).size(), GetParam().held + 1);
    EXPECT_EQ(capture.Count("Booting..."), 1u);
    EXPECT_FALSE(capture.Contains("Loading done"));
    // A partial read is not logged as a failed reload and is not retried.
    EXPECT_FALSE(capture.Contains("Failed to reload"));
    EXPECT_EQ(broker.Subscriptions(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Resubscribe, PartialReloadTest,
    ::testing::Values(
        PartialReload{"QueuesUnreadable",
                      [] {
                          // Both rows can be read; only the CFS calls throw, and both jobs are
                          // still held.
                          SetRowsForAll({TaskRow({.id = "later", .created = 20}),
                                         TaskRow({.id = "seen", .created = 10})});
                          Fakes::Cfs().SetHandler(
                              [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
                                  NQ_THROW(NQ_EException(NQ_TString("CFS is not running")));
                              });
                      },
                      2},
        PartialReload{
            "LaterTaskPagesUnreadable",
            [] {
                // The first page of 150 tasks comes, the second does not.
                Fakes::TaskManager().SetHandler([](const NQ_TString& method,
                                                   const NQ_TDict& request) -> NQ_TAny {
                    // QTO answers with two integers, the second being the task count, 150 here.
                    if (method == "QTO")
                        return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)), NQ_TAny(NQ_TInt32(150))});
                    // Any other method besides QTG succeeds without data.
                    if (method != "QTG") return NQ_TAny(NQ_TBool(true));
                    // P2 and P3 are the first and last row numbers of the requested page, counted
                    // from 1. Any page starting past row 1 throws, so only the first page is read.
                    const int32_t first = IntArgument(request, "P2");
                    if (first > 1) NQ_THROW(NQ_EException(NQ_TString("TaskManager went away")));
                    // The page's first element is a header, followed by the rows; "created" falls
                    // as n rises.
                    NQ_TArray page{NQ_TAny(NQ_TString("header"))};
                    for (int32_t n = first; n <= IntArgument(request, "P3"); ++n)
                        page.Append(
                            NQ_TAny(TaskRow({.id = std::string("t").append(std::to_string(n)),
                                             .created = 1000 - n})));
                    return NQ_TAny(page);
                });
            },
            static_cast<size_t>(DV_TDatabase::kTaskPageSize)}),
    [](const ::testing::TestParamInfo<PartialReload>& info) { return info.param.name; });

TEST_F(ResubscribeTest, AFailedFirstSubscriptionIsTriedAgainWithThePausesThenReloads) {
    SetRows({TaskRow({.id = "seen", .created = 10})});
    // The database is built without Install, so the first subscription happens below while the
    // broker refuses.
    database = MakeDatabase();
    database->SetResubscribePauses(10, 40);
    KelSys::DebugLogCapture capture(3);
    broker.Refuse(true);
    database->InstallEventListener();
    // The refused first subscription is logged as SEVERE, yet the load still completes.
    EXPECT_TRUE(capture.Contains("SEVERE: Problem installing event listener"));
    EXPECT_TRUE(capture.Contains("Loading done"));
    ASSERT_TRUE(WaitUntil([&] { return broker.Refusals() >= 5; }));
    // Created while the server heard nothing: the reload after subscribing shows it.
    SetRows({TaskRow({.id = "later", .created = 20}), TaskRow({.id = "seen", .created = 10})});
    broker.Refuse(false);
    ASSERT_TRUE(broker.WaitForStreams(1));
    ASSERT_TRUE(WaitUntil([&] { return Holds("later"); }));
    EXPECT_TRUE(capture.Contains("Event listener DovelServer subscribed again"));
    // Only the first failure is logged as SEVERE.
    EXPECT_EQ(capture.Count("SEVERE"), 1u);
    // The first failure has the SEVERE line; each later one its pause.
    const std::vector<uint32_t> pauses = AnnouncedPauses(capture);
    // The first refusal announces no pause, so there is one more refusal than announced pauses.
    EXPECT_EQ(pauses.size() + 1, broker.Refusals());
    ASSERT_GE(pauses.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 4),
              (std::vector<uint32_t>{10, 20, 40, 40}));

    broker.SendEvent(CreateEvent({.id = "fresh"}));
    ASSERT_TRUE(WaitUntil([&] { return Holds("fresh"); }));
    EXPECT_EQ(Jobs(*database).size(), 3u);
    // Only the late successful subscription counts; the refused ones do not.
    EXPECT_EQ(broker.Subscriptions(), 1u);
}

TEST_F(ResubscribeTest, StopEndsThePauseAfterAFailedFirstSubscriptionAtOnce) {
    // No rows, so the load at install has nothing to read.
    SetRows({});
    database = MakeDatabase();
    database->SetResubscribePauses(kTenMinutes, kTenMinutes);
    KelSys::DebugLogCapture capture(3);
    broker.Refuse(true);
    database->InstallEventListener();
    // A pause is announced only once an attempt after the first has been refused.
    ASSERT_TRUE(WaitUntil([&] { return !AnnouncedPauses(capture).empty(); }));
    // As the server's stop does before it waits for anything.
    database->RequestStop();
    // With a ten-minute pause pending, the uninstall must return within kHangGuard.
    auto uninstalled = std::async(std::launch::async, [&] { database->UninstallEventListener(); });
    ASSERT_EQ(uninstalled.wait_for(kHangGuard), std::future_status::ready);
    // The refusal at install and the one attempt whose pause the stop then cut short.
    EXPECT_EQ(broker.Refusals(), 2u);
    EXPECT_EQ(broker.Subscriptions(), 0u);
}

TEST_F(ResubscribeTest, StopDuringAPauseEndsItAtOnce) {
    // No rows are needed; the test only exercises the subscription side.
    Install({});
    database->SetResubscribePauses(kTenMinutes, kTenMinutes);
    KelSys::DebugLogCapture capture(3);
    broker.Refuse(true);
    broker.CloseStream();
    ASSERT_TRUE(WaitUntil([&] { return !AnnouncedPauses(capture).empty(); }));
    auto uninstalled = std::async(std::launch::async, [&] { database->UninstallEventListener(); });
    ASSERT_EQ(uninstalled.wait_for(kHangGuard), std::future_status::ready);
    // One refused attempt to subscribe again; the stop ended its pause before a second attempt.
    EXPECT_EQ(broker.Refusals(), 1u);
    // Only the subscription made during Install.
    EXPECT_EQ(broker.Subscriptions(), 1u);
}

// A stop while the jobs are read again from a TaskManager that takes the call and does not
// answer: the call is abandoned, so the stop ends while the TaskManager still holds it, long
// before the call's time limit (the default, a minute).
TEST_F(ResubscribeTest, AStopAbandonsAReadAgainThatWaitsForAnAnswer) {
    // Far below the minute-long call limit, so finishing within it shows the call was abandoned
    // rather than timed out.
    constexpr auto kStopBound = std::chrono::seconds(20);
    Install({TaskRow({.id = "seen", .created = 10})});
    database->SetResubscribePauses(10, 10);
    KelSys::DebugLogCapture capture(0);
    Fakes::TaskManager().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_THROW(NQ_EException(NQ_TString("TaskManager is not running")));
    });
    // Refresh is called under the access mutex. The reload fails because every call throws, and
    // this starts the 10 ms retries while "seen" stays held.
    database->AcquireAccessObjectMutex();
    database->Refresh(Vessa::Database::kRefreshReload, nullptr);
    database->ReleaseAccessObjectMutex();
    ASSERT_TRUE(Holds("seen"));
    // The gate is shared with the handler, so it outlives the test body if a blocked call is still
    // running.
    auto gate = std::make_shared<Gate>();
    Fakes::TaskManager().SetHandler([gate](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        gate->Wait();
        NQ_THROW(NQ_EException(NQ_TString("TaskManager is not running")));
    });
    // Waits until a retried reload is blocked inside the TaskManager.
    ASSERT_TRUE(gate->WaitReached());

    // As the server's stop does.
    auto stopped = std::async(std::launch::async, [&] {
        database->RequestStop();
        database->UninstallEventListener();
    });
    const std::future_status status = stopped.wait_for(kStopBound);
    // Opened only after the wait, so the blocked call is still held during the stop; opening it
    // before the assertion keeps a failure from leaving the fake's thread stuck.
    gate->Open();
    ASSERT_EQ(status, std::future_status::ready);
    // The blocked call ends as abandoned and not as a TaskManager error.
    EXPECT_TRUE(capture.Contains("Call QTO to TaskManager failed: abandoned"));
    EXPECT_EQ(Fakes::TaskManager().Requests("QTO").size(), 1u);
}

// A stop while the boot or the event thread subscribes at a broker that takes the step and
// never answers: the locate, the "Subscribe" call or the stream's greeting is given up at once,
// not at its own limit, and the subscription is left.
TEST_F(ResubscribeTest, AStopAbandonsASubscriptionThatWaitsForTheBroker) {
    struct Step {
        const char* name;
        // kNothing: the locator is silent instead.
        FakeEventBroker::Hold hold;
        // Text that the abandoned step's log line must contain.
        const char* failure;
        // The step's own timeout, which the stop has to beat.
        std::chrono::milliseconds limit;
    };
    const Step steps[] = {
        {"locate", FakeEventBroker::Hold::kNothing, "Call Locate to ",
         std::chrono::milliseconds(NQM_kConnectTimeoutMs)},
        {"Subscribe", FakeEventBroker::Hold::kSubscribe, "Call Subscribe to EventBroker",
         std::chrono::milliseconds(EB_kCallTimeoutMs)},
        {"stream", FakeEventBroker::Hold::kStream, "Setting up the event broker stream",
         std::chrono::milliseconds(EB_kConnectTimeoutMs)},
    };
    // The fixture's broker lives through every iteration, so the stream count keeps growing across
    // them.
    size_t streams = 0;
    // Each step is tried both while the listener installs and while it subscribes again after the
    // stream ends.
    for (const bool atBoot : {true, false}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(atBoot ? "boot, " : "subscribing again, ") + step.name);
            // Level 1 instead of 3.
            KelSys::DebugLogCapture capture(1);
            SetRows({TaskRow({.id = "seen", .created = 10})});
            // A fresh database for each iteration; the previous one is reset at the end of it.
            database = MakeDatabase();
            if (!atBoot) {
                database->InstallEventListener();
                ASSERT_TRUE(broker.WaitForStreams(++streams));
            }
            std::optional<testsupport::SilentLocator> silent;
            if (step.hold == FakeEventBroker::Hold::kNothing) {
                // The locator port is occupied by a silent locator, so the locate connects and
                // then never gets an answer.
                silent.emplace(NQM_LocatorPort());
            } else {
                broker.SetHold(step.hold);
            }
            std::future<void> boot;
            if (atBoot) {
                // At boot the install blocks on the held step, so it runs on its own thread.
                boot = std::async(std::launch::async, [&] { database->InstallEventListener(); });
            } else {
                broker.CloseStream();
            }
            // Confirms the hang was really reached before the stop is requested.
            const bool held = silent ? silent->WaitConnected(FakeEventBroker::kHangGuard)
                                     : broker.WaitHolding();

            // As the server's stop does.
            const auto stopped = std::chrono::steady_clock::now();
            database->RequestStop();
            // With no boot thread there is nothing to wait for.
            const bool booted =
                !boot.valid() || boot.wait_for(kHangGuard) == std::future_status::ready;
            database->UninstallEventListener();
            const auto took = std::chrono::steady_clock::now() - stopped;
            // The broker and the locator are released before any assertion can return early, so
            // nothing is left hanging for the next iteration or for TearDown.
            broker.Release();
            silent.reset();
            ASSERT_TRUE(booted);
            database.reset();
            EXPECT_TRUE(held);
            // Finishing below the step's own limit shows the step was abandoned, not timed out.
            EXPECT_LT(took, step.limit);
            const std::string line = atBoot ? "Problem installing event listener: "
                                            : "Failed to subscribe to the event broker again: ";
            bool abandoned = false;
            for (const auto& entry : capture.GetEntries()) {
                // A single entry must hold the context line, the step's failure text and the word
                // "abandoned" together.
                abandoned = abandoned || (entry.text.find(line) != std::string::npos &&
                                          entry.text.find(step.failure) != std::string::npos &&
                                          entry.text.find("failed: abandoned") != std::string::npos);
            }
            EXPECT_TRUE(abandoned);
            // No subscription completes after the stop.
            EXPECT_FALSE(capture.Contains("subscribed again"));
        }
    }
}

TEST_F(ResubscribeTest, LoadingGivesUpAtTheNextRowOnceStopIsRequestedAndKeepsNothing) {
    constexpr int kTasks = 450;
    std::vector<NQ_TArray> rows;
    for (int n = 0; n < kTasks; ++n)
        rows.push_back(
            TaskRow({.id = std::string("t").append(std::to_string(n)), .created = kTasks - n}));
    SetRows(rows);
    // The handler's own copy of the rows, kept alive by the shared pointer however long the
    // handler lives.
    auto shared = std::make_shared<std::vector<NQ_TArray>>(rows);
    database = MakeDatabase();
    // A raw pointer, so the handler can request the stop without owning the database.
    DV_TDatabase* target = database.get();
    // The stop comes while the second page is on its way.
    Fakes::TaskManager().SetHandler(
        [shared, target](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
            if (method == "QTO")
                return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(7)),
                                         NQ_TAny(NQ_TInt32(static_cast<int32_t>(shared->size())))});
            if (method == "QTG") {
                const int32_t first = IntArgument(request, "P2");
                // The stop is requested while page 2 is being answered, before the page is even
                // built.
                if (first > 1) target->RequestStop();
                NQ_TArray page;
                page.Append(NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("header"))}));
                // Rows are read from the handler's copy; the clamp at kTasks stops a request past
                // the last row.
                for (int32_t n = first; n <= IntArgument(request, "P3") && n <= kTasks; ++n)
                    page.Append(NQ_TAny((*shared)[static_cast<size_t>(n - 1)]));
                return NQ_TAny(page);
            }
            return NQ_TAny(NQ_TBool(true));
        });
    // Counts the messages the database sends while loading.
    auto counter = Listen(*database);
    KelSys::DebugLogCapture capture(0);
    // Boot returns false because the load was stopped.
    EXPECT_FALSE(database->Boot());
    // Page 1 and the page that carried the stop; no third page was asked for.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTG").size(), 2u);
    // The stop abandons the load's calls: not even the query is closed any more.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTC").size(), 0u);
    // Nothing the stopped load read is kept.
    EXPECT_EQ(database->GetNumberOfJobs(), 0u);
    EXPECT_TRUE(database->GetArrivalList().empty());
    // The first page came and went again.
    EXPECT_EQ(counter->Count(Vessa::kJobAddedMessage), 100u);
    EXPECT_TRUE(capture.Contains("Loading stopped"));
    EXPECT_FALSE(capture.Contains("Loading done"));
    // Stopped for good: the next load gives up before it reads anything.
    EXPECT_FALSE(database->Boot());
    // The second Boot makes no QTO call, since the stop still stands.
    EXPECT_EQ(Fakes::TaskManager().Requests("QTO").size(), 1u);
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
