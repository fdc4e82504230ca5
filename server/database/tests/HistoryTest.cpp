// DV_THistory against the demo installation in-process, with generated history records.
#include "HistorySim.h"

#include <core/DV_TProxies.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using HistoryTest::GeneratedName;
using HistoryTest::kGenerated;
using HistoryTest::NamesBeginningWith;
using HistoryTest::OpenHistoryQueries;
using KelTrackParameters::JobEntryFetchResult;

// Passed as the configured maximum, which is DV_THistory's second constructor argument.
constexpr uint32_t kDefaultMaximum = 5000;

// The pages asked for, from the level-3 lines.
std::vector<std::string> Pages(const KelSys::DebugLogCapture& capture) {
    // rfind(..., 0) == 0 is a starts-with test. Only dv_thistory lines that announce a page are
    // kept, in log order.
    std::vector<std::string> pages;
    for (const auto& entry : capture.GetEntries()) {
        if (entry.unit == "dv_thistory" && entry.text.rfind("Querying records ", 0) == 0)
            pages.push_back(entry.text);
    }
    return pages;
}

// Page(1, 201) is the first page. Per the cases, each page asks for 200 records starting at a
// 1-based position.
std::string Page(int first, int end) {
    return "Querying records " + std::to_string(first) + " to " + std::to_string(end) +
           " from history server";
}

std::vector<std::string> FileNames(const std::vector<JobEntryFetchResult>& results) {
    std::vector<std::string> names;
    for (const auto& result : results) names.push_back(NQ_TString(result.fileName).Utf8());
    return names;
}

// jobID "untouched" shows whether GetPreviousJobs cleared the list or left it as it was.
JobEntryFetchResult Marker() {
    JobEntryFetchResult marker;
    marker.jobID = "untouched";
    return marker;
}

// The generated records are added once for the whole suite. After each test, TearDown requires
// that no HistoryServer query is left open.
class History : public ::testing::Test {
protected:
    static void SetUpTestSuite() { HistoryTest::AddGeneratedHistory(CoreTest::Sim()); }
    void TearDown() override { EXPECT_EQ(OpenHistoryQueries(), 0u); }
};

TEST_F(History, PagesOf200NewestFirst) {
    DV_THistory history(true, kDefaultMaximum);
    std::vector<JobEntryFetchResult> results{Marker()};
    KelSys::DebugLogCapture capture(3);
    ASSERT_TRUE(history.GetPreviousJobs(NamesBeginningWith(u"gen-"), results, 0, 5000));
    EXPECT_EQ(Pages(capture),
              (std::vector<std::string>{Page(1, 201), Page(201, 401), Page(401, 601)}));
    EXPECT_TRUE(
        capture.Contains("History server reports 450 records, 5000 of them will be fetched"));
    ASSERT_EQ(results.size(), size_t(kGenerated));
    for (int i = 0; i < kGenerated; ++i)
        ASSERT_EQ(FileNames(results)[i], GeneratedName(kGenerated - 1 - i)) << i;
    const JobEntryFetchResult& newest = results.front();
    EXPECT_EQ(newest.jobID, "gen449");
    EXPECT_EQ(newest.userName, u"anna");
    EXPECT_EQ(newest.queueName, u"Preflight@Standard PDF");
    EXPECT_EQ(newest.workflowName, u"Standard PDF");
    EXPECT_EQ(newest.misJobID, u"LH-gen449");
    EXPECT_EQ(newest.serverName, u"127.0.0.1");
    EXPECT_EQ(newest.queueKind, "VessaQueue");
    EXPECT_EQ(newest.kindNumber, 1);
    EXPECT_EQ(newest.dateTime.GetEpochTime(), HistoryTest::kFirstStarted + 449);
    EXPECT_FALSE(capture.Contains("Done querying history server"));
}

// Pages are never cut to the maximum: max 5 still fetches 200. When skip is at least max, nothing
// is asked. Skip 440 leaves 10 records, from gen-009.pdf down. A configured 100 caps max 5000 to
// one page. A configured 0, or max 0, reads all three pages.
TEST_F(History, SkipAndMaximum) {
    const struct {
        const char* name;
        uint32_t configured;
        int32_t skip, max;
        std::vector<std::string> pages;
        size_t count;
        // nullptr when count is 0, so there is no first record to compare.
        const char* first;  // file name of the first record, when any
    } cases[] = {
        {"max 5: the page is not cut", kDefaultMaximum, 0, 5, {Page(1, 201)}, 200, "gen-449.pdf"},
        {"skip 50, max 50: nothing asked", kDefaultMaximum, 50, 50, {}, 0, nullptr},
        {"skip 50, max 51", kDefaultMaximum, 50, 51, {Page(51, 251)}, 200, "gen-399.pdf"},
        {"skip 440", kDefaultMaximum, 440, 0, {Page(441, 641)}, 10, "gen-009.pdf"},
        {"a negative skip counts as 0", kDefaultMaximum, -7, 1, {Page(1, 201)}, 200, "gen-449.pdf"},
        {"max 0 reads all",
         100,
         0,
         0,
         {Page(1, 201), Page(201, 401), Page(401, 601)},
         450,
         "gen-449.pdf"},
        {"the configured maximum caps", 100, 0, 5000, {Page(1, 201)}, 200, "gen-449.pdf"},
        {"a configured 0 reads all",
         0,
         0,
         5,
         {Page(1, 201), Page(201, 401), Page(401, 601)},
         450,
         "gen-449.pdf"},
    };
    for (const auto& c : cases) {
        DV_THistory history(true, c.configured);
        std::vector<JobEntryFetchResult> results{Marker()};
        KelSys::DebugLogCapture capture(3);
        EXPECT_TRUE(history.GetPreviousJobs(NamesBeginningWith(u"gen-"), results, c.skip, c.max))
            << c.name;
        EXPECT_EQ(Pages(capture), c.pages) << c.name;
        ASSERT_EQ(results.size(), c.count) << c.name;
        if (c.first != nullptr) {
            EXPECT_EQ(FileNames(results).front(), c.first) << c.name;
        }
    }
}

// max -1 and a configured maximum of 0x80000000 (negative as int32) return false, while switched
// off returns true. In all three cases no query is sent and the marker stays in the list.
TEST_F(History, RefusedOrSwitchedOffLeavesTheList) {
    const struct {
        const char* name;
        bool on;
        uint32_t configured;
        int32_t max;
        bool answer;
    } cases[] = {
        {"max -1", true, kDefaultMaximum, -1, false},
        {"a configured maximum beyond 2^31 is negative", true, 0x80000000u, 10, false},
        {"switched off", false, kDefaultMaximum, 10, true},
    };
    for (const auto& c : cases) {
        DV_THistory history(c.on, c.configured);
        std::vector<JobEntryFetchResult> results{Marker()};
        KelSys::DebugLogCapture capture(3);
        EXPECT_EQ(history.GetPreviousJobs(NamesBeginningWith(u"gen-"), results, 0, c.max), c.answer)
            << c.name;
        ASSERT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0].jobID, "untouched") << c.name;
        EXPECT_FALSE(capture.Contains("Querying history server")) << c.name;
    }
}

// During the outage the call fails, logs the exception and the "Done" line, and still empties the
// list. Once the outage scope ends, the retry must find gen-000 to gen-009.
TEST_F(History, HistoryServerStopped) {
    DV_THistory history(true, kDefaultMaximum);
    std::vector<JobEntryFetchResult> results{Marker()};
    {
        CoreTest::ServiceOutage outage("HistoryServer");
        KelSys::DebugLogCapture capture(1);
        EXPECT_FALSE(history.GetPreviousJobs(NamesBeginningWith(u"gen-"), results, 0, 10));
        EXPECT_TRUE(capture.Contains("Exception while querying history server: "));
        EXPECT_TRUE(capture.Contains("Done querying history server"));
    }
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(CoreTest::Eventually([&] {
        return history.GetPreviousJobs(NamesBeginningWith(u"gen-00"), results, 0, 10) &&
               results.size() == 10;
    }));
}

// Newest first, odd-3 converts fine, odd-2's integer OrderId raises an exception that ends the
// paging, and odd-1 is never reached. The call still returns true. The "odd-" prefix keeps these
// records out of the "gen-" lists in other tests.
TEST_F(History, ARecordOfTheWrongShapeEndsThePaging) {
    auto& sim = CoreTest::Sim();
    sim.History().Add(HistoryTest::HistoryRecord("odd1", "odd-1.pdf", 100), TK_TTicket());
    NQ_TArray bad = HistoryTest::HistoryRecord("odd2", "odd-2.pdf", 200);
    bad[WorkflowSim::HistoryService::Column("OrderId")] = NQ_TAny(NQ_TInt32(7));
    sim.History().Add(bad, TK_TTicket());
    sim.History().Add(HistoryTest::HistoryRecord("odd3", "odd-3.pdf", 300), TK_TTicket());

    DV_THistory history(true, kDefaultMaximum);
    std::vector<JobEntryFetchResult> results;
    KelSys::DebugLogCapture capture(1);
    EXPECT_TRUE(history.GetPreviousJobs(NamesBeginningWith(u"odd-"), results, 0, 10));
    EXPECT_EQ(FileNames(results), std::vector<std::string>{"odd-3.pdf"});
    EXPECT_TRUE(capture.Contains("Exception while querying history server: "));
    EXPECT_FALSE(capture.Contains("Done querying history server"));
}

// "wthn" with 0 seconds means Started at or after the current time. The second filter matches
// gen-440 to gen-449 because the queue criterion also compares TaskNameLoc ("Preflight") and the
// operator begins with "anna@".
TEST_F(History, QueueAndDateCriteriaReachTheService) {
    DV_THistory history(true, kDefaultMaximum);
    KelSift::Filter filter = NamesBeginningWith(u"gen-");
    filter.AddCriterion(KelSift::Criterion(2, KelSift::StringRule(0, u"Standard")));
    filter.AddCriterion(
        KelSift::Criterion(5, KelSift::DateTimeRule(KelSys::MakeFourCharCode("wthn"), 0, 0)));
    std::vector<JobEntryFetchResult> results;
    // Started at or after now: none of the generated records.
    EXPECT_TRUE(history.GetPreviousJobs(filter, results, 0, 10));
    EXPECT_TRUE(results.empty());

    KelSift::Filter byStep = NamesBeginningWith(u"gen-44");
    byStep.AddCriterion(KelSift::Criterion(2, KelSift::StringRule(3, u"Preflight")));
    byStep.AddCriterion(KelSift::Criterion(3, KelSift::StringRule(1, u"anna@")));
    EXPECT_TRUE(history.GetPreviousJobs(byStep, results, 0, 10));
    EXPECT_EQ(results.size(), 10u);
}

class Lookup : public ::testing::Test {
protected:
    DV_THistory history_{true, kDefaultMaximum};
};

// The task manager finds the job, so task history #2 is never checked. For a live task the server
// name is GetServerHost, not the host part of the operator.
TEST_F(Lookup, LiveTaskByFileAndQueueName) {
    JobEntryFetchResult entry;
    entry.fileName = u"brochure-a4.pdf";
    entry.queueName = u"Preflight@Standard PDF";
    Vessa::ParametersPtr parameters;
    KelSys::DebugLogCapture capture(3);
    ASSERT_TRUE(history_.GetJobParameters(entry, parameters));
    ASSERT_TRUE(parameters);
    EXPECT_NE(dynamic_cast<DV_TParameters*>(parameters.get()), nullptr);
    EXPECT_TRUE(parameters->ContainsParameters());
    EXPECT_TRUE(capture.Contains("Task manager reported 1 relevant tasks"));
    EXPECT_FALSE(capture.Contains("Checking task history #2"));
    EXPECT_FALSE(entry.jobID.empty());
    EXPECT_EQ(entry.userName, u"anna");
    EXPECT_EQ(entry.misJobID, u"LH-2038");
    EXPECT_EQ(entry.queueName, u"Preflight@Standard PDF");
    EXPECT_EQ(entry.serverName, NQ_TString(GetServerHost()).U16());
}

// menu-card.pdf gets no task-manager report line and is found in task history #2. The returned
// jobID alone then fills the file and queue names, and each call gives a new parameters object.
TEST_F(Lookup, HistoryByNamesThenByJobID) {
    JobEntryFetchResult entry;
    entry.fileName = u"menu-card.pdf";
    entry.queueName = u"Imposition@4-up Sheetwise";
    Vessa::ParametersPtr parameters;
    KelSys::DebugLogCapture capture(3);
    ASSERT_TRUE(history_.GetJobParameters(entry, parameters));
    EXPECT_TRUE(capture.Contains("Task manager reported") == false);
    EXPECT_TRUE(capture.Contains("Task history #2 reported 1 relevant records"));
    EXPECT_TRUE(parameters);
    EXPECT_EQ(entry.userName, u"olaf");
    EXPECT_EQ(entry.misJobID, u"LH-2012");
    ASSERT_FALSE(entry.jobID.empty());

    JobEntryFetchResult byID;
    byID.jobID = entry.jobID;
    Vessa::ParametersPtr again;
    ASSERT_TRUE(history_.GetJobParameters(byID, again));
    EXPECT_EQ(byID.fileName, u"menu-card.pdf");
    EXPECT_EQ(byID.queueName, u"Imposition@4-up Sheetwise");
    EXPECT_NE(again.get(), parameters.get());
}

// In each case the call returns false, the parameters stay null and the entry's file name is left
// as it was. A queue name without @ must equal the whole stored queue name.
TEST_F(Lookup, NothingFound) {
    const struct {
        const char* name;
        std::u16string file, queue;
        std::string id;
    } cases[] = {
        {"unknown names", u"nowhere.pdf", u"Preflight@Standard PDF", ""},
        {"a queue name without @ compares whole", u"brochure-a4.pdf", u"Standard PDF", ""},
        {"unknown job ID", u"", u"", "no-such-id"},
        {"an empty entry asks nobody", u"", u"", ""},
    };
    for (const auto& c : cases) {
        JobEntryFetchResult entry;
        entry.fileName = c.file;
        entry.queueName = c.queue;
        entry.jobID = c.id;
        Vessa::ParametersPtr parameters;
        EXPECT_FALSE(history_.GetJobParameters(entry, parameters)) << c.name;
        EXPECT_FALSE(parameters) << c.name;
        EXPECT_EQ(entry.fileName, c.file) << c.name;
    }
}

// When switched off, the look-up fails without filling the entry, and GetLastErrorMessage returns
// false without touching the string.
TEST_F(Lookup, SwitchedOffAndTheFixedAnswers) {
    DV_THistory off(false, kDefaultMaximum);
    JobEntryFetchResult entry;
    entry.fileName = u"brochure-a4.pdf";
    entry.queueName = u"Preflight@Standard PDF";
    Vessa::ParametersPtr parameters;
    EXPECT_FALSE(off.GetJobParameters(entry, parameters));
    EXPECT_TRUE(entry.jobID.empty());
    std::string text = "kept";
    EXPECT_FALSE(off.GetLastErrorMessage(text));
    EXPECT_EQ(text, "kept");
}

// With the task manager down, the exception is logged and the look-up still succeeds through the
// history.
TEST_F(Lookup, TaskManagerStoppedFallsBackToTheHistory) {
    JobEntryFetchResult entry;
    entry.fileName = u"menu-card.pdf";
    entry.queueName = u"Imposition@4-up Sheetwise";
    Vessa::ParametersPtr parameters;
    CoreTest::ServiceOutage outage("TaskManager");
    KelSys::DebugLogCapture capture(0);
    EXPECT_TRUE(history_.GetJobParameters(entry, parameters));
    EXPECT_TRUE(capture.Contains("Exception while talking to task manager: "));
}

// Q and QC throw without an open query, and a second QS throws while one is open. QC resets the
// handle, and the server's open count follows the proxy.
TEST(HistoryProxy, QueryProtocol) {
    HIS_TProxy proxy("");
    EXPECT_THROW(proxy.Q(1, 201), NQ_EException);
    EXPECT_THROW(proxy.QC(), NQ_EException);
    DB_TFilterSet filters;
    const NQ_TArray sort{NQ_TAny(NQ_TInt16(-8))};
    proxy.QS(false, filters, sort);
    EXPECT_NE(proxy.GetQueryHandle(), kNoQueryHandle);
    EXPECT_THROW(proxy.QS(false, filters, sort), NQ_EException);
    EXPECT_EQ(OpenHistoryQueries(), 1u);
    proxy.QC();
    EXPECT_EQ(proxy.GetQueryHandle(), kNoQueryHandle);
    EXPECT_EQ(OpenHistoryQueries(), 0u);
}

// The destructor closes an open query. A QC that throws still resets the handle, so the destructor
// afterwards has nothing to close.
TEST(HistoryProxy, DestructorClosesAndAFailedCloseResetsTheHandle) {
    {
        HIS_TProxy proxy("");
        proxy.QS(true, DB_TFilterSet(), NQ_TArray{NQ_TAny(NQ_TInt16(-8))});
        EXPECT_EQ(OpenHistoryQueries(), 1u);
    }
    EXPECT_EQ(OpenHistoryQueries(), 0u);
    auto proxy = std::make_unique<HIS_TProxy>("");
    proxy->QS(true, DB_TFilterSet(), NQ_TArray{NQ_TAny(NQ_TInt16(-8))});
    {
        CoreTest::ServiceOutage outage("HistoryServer");
        EXPECT_THROW(proxy->QC(), NQ_EException);
        EXPECT_EQ(proxy->GetQueryHandle(), kNoQueryHandle);
        // Nothing left to close: the destructor sends nothing and does not throw.
        proxy.reset();
    }
}

}  // namespace

// Google Test takes ownership of the environment, which sets up the in-process installation before
// any test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CoreTest::CoreSim());
    return RUN_ALL_TESTS();
}
