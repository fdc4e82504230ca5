// Submission: job records at the ElemServer, the launch at the TaskManager, the job it
// records, task messages, the place holder's tag and folder, and the failure results.
#include "DatabaseTestSupport.h"

#include "../../tickets/tests/InkFixture.h"

#include <database/DV_TJob.h>
#include <database/DV_TQueue.h>
#include <database/DV_TSubmit.h>
#include <dbfilter/DB_TFilter.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>
#include <KelSys/TextFunctions.h>
#include <NQLocalization/Loc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace DatabaseTest {
namespace {

namespace fs = std::filesystem;

// Wraps a UTF-8 std::string as an NQ_TString inside an NQ_TAny; the fakes' answers, the job
// records and the expectations all build their text values this way, so comparisons through TextOf
// see the same UTF-8 bytes.
NQ_TAny Text(const std::string& text) {
    return NQ_TAny(NQ_TString(text));
}

// Reads back a text value that Text or the code under test stored, as UTF-8, so it can be compared
// with plain std::string literals.
std::string TextOf(const NQ_TAny& value) {
    return NQ_DYNAMIC_CAST(NQ_TString, value).Utf8();
}

NQ_TDict JobRecord(const std::string& jid, const std::string& name, const std::string& order) {
    NQ_TDict record;
    record["JID"] = Text(jid);
    record["Name"] = Text(name);
    if (!order.empty()) record["OrderId"] = Text(order);
    record["Url"] = NQ_TAny(NQ_TURL(NQ_TString("file:///jobs/" + jid)));
    return record;
}

// What the ElemServer answers.
struct ElemScript {
    // Records per query field ("OrderId" or "Name"); a field not listed answers none.
    std::map<std::string, NQ_TArray> records;
    // Throws only for a query whose first filter is on OrderId, so a test can check that the Name
    // query is still sent afterwards.
    bool orderQueryFails = false;
    // "ij" accepts files whose name ends so.
    std::string accept = ".pdf";
    // Makes every "ij" request throw; FailuresBeforeTheTaskRuns expects this to abort the
    // submission before any launch.
    bool ijFails = false;
    // Returned unchanged for every "jpdefs_cpp" request; a key per task name decides which tasks
    // count as having job parameters.
    NQ_TDict definitions;
};

// What the TaskManager does.
struct TaskManagerBehaviour {
    // Makes "CTPP" throw before a task ID is made, so the counter does not advance.
    bool launchFails = false;
    // Makes every "AddMessage" throw; the launch itself still succeeds.
    bool messageFails = false;
    // Makes every "RegisterTempFile" throw.
    bool registerFails = false;
    // Runs inside "CTPP" before it answers.
    std::function<void(const std::string& taskID)> onLaunch;
};

// Each test gets its own temporary folder, a fresh set of fakes and a database with one queue.
// Tests that change a fake's behaviour call the Serve helpers again; each call installs a new
// handler in place of the previous one.
class SubmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets the fakes before anything is served, so no handler or state from an earlier test
        // reaches this one.
        Fakes::Reset();
        mFolder = fs::temp_directory_path() /
                  ("dv-submit-" + std::to_string(::getpid()) + "-" + std::to_string(sCount++));
        fs::create_directories(mFolder);
        // The same "%PDF-1.4" content goes into every file, so only the name ending decides what
        // the "ij" fake accepts: notes.txt is refused and a.pdf is accepted.
        Write("a.pdf");
        Write("b.pdf");
        Write("notes.txt");
        // The place holder's tag. The tests expect it to be gone after every successful launch,
        // whether or not the folder itself is deleted.
        Write(".notask");
        ServeTicket("Preflight");
        ServeElemServer(ElemScript{});
        ServeTaskManager(TaskManagerBehaviour{});
        mDatabase = MakeDatabase();
        // The fixture keeps a raw pointer to the queue and uses it only while mDatabase is alive.
        mQueue = new DV_TQueue(mDatabase.get(), NQ_TString("/Preflight/Standard PDF"));
        mDatabase->AddQueue(mQueue);
    }
    void TearDown() override {
        // The database is destroyed before the folder is removed. The error_code overload of
        // remove_all does not throw when a submission has already deleted the folder.
        mDatabase.reset();
        std::error_code ignored;
        fs::remove_all(mFolder, ignored);
    }

    void Write(const std::string& name) { std::ofstream(mFolder / name) << "%PDF-1.4\n"; }
    KelSys::FileSpec File(const std::string& name) const {
        return KelSys::FileSpec(mFolder / name);
    }
    KelSys::FileSpec Folder() const { return KelSys::FileSpec(mFolder, true); }

    // Answers only "Load", with a ticket that has the given task name and an empty parameters
    // dictionary; any other method throws. The task name becomes the job's workflow step name, as
    // the "Preflight" and "Imposition" checks show.
    static void ServeTicket(const std::string& taskName) {
        Fakes::Tickets().SetHandler(
            [taskName](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
                if (method != "Load") NQ_THROW(NQ_EException(NQ_TString("No such method")));
                TK_TTicket ticket;
                ticket.SetName(NQ_TString("Standard PDF"));
                ticket.SetTaskName(NQ_TString(taskName));
                ticket.Parameters() = NQ_TAny(NQ_TDict());
                return NQ_TAny(ticket);
            });
    }

    // The script is captured by value, so changing the caller's ElemScript after this call has no
    // effect on what the fake answers.
    static void ServeElemServer(ElemScript script) {
        Fakes::Todo().SetHandler(
            [script](const NQ_TString& method, const NQ_TDict& request) -> NQ_TAny {
                if (method == "jqacpp") {
                    // The answer depends only on the first filter's field. Any further tokens,
                    // such as the part filter and " AND ", are ignored here and are checked by
                    // MISJobIDsMatchJobRecords instead.
                    const auto& filters = NQ_DYNAMIC_CAST(DB_TFilterSet, request["P1"]);
                    const auto& first = NQ_DYNAMIC_CAST(DB_TFilter, filters.Tokens()[0]);
                    const std::string field = first.Field().Utf8();
                    if (field == "OrderId" && script.orderQueryFails)
                        NQ_THROW(NQ_EException(NQ_TString("order index rebuilding")));
                    const auto it = script.records.find(field);
                    // A field with no entry in records answers an empty array, which the code
                    // under test treats as no match.
                    return NQ_AnyOf(it == script.records.end() ? NQ_TArray() : it->second);
                }
                if (method == "ij") {
                    if (script.ijFails) NQ_THROW(NQ_EException(NQ_TString("job table locked")));
                    // Accepts a path whose end equals script.accept; the size check comes first,
                    // so a path shorter than the suffix is refused without calling compare.
                    const std::string path = NQ_DYNAMIC_CAST(NQ_TURL, request["P1"]).Path().Utf8();
                    const bool accepted = path.size() >= script.accept.size() &&
                                          path.compare(path.size() - script.accept.size(),
                                                       script.accept.size(), script.accept) == 0;
                    // The answer is [accepted, stem, "J-"+stem, "O-"+stem, folder URL]. For
                    // /tmp/.../a.pdf the stem is "a", giving J-a, O-a and /jobs/a, which the first
                    // test expects as JID, OrderId and JobFolderURL, with "a" as the job name.
                    const std::string stem = fs::path(path).stem().string();
                    return NQ_TAny(NQ_TArray{NQ_TAny(NQ_TBool(accepted)), Text(stem),
                                             Text("J-" + stem), Text("O-" + stem),
                                             NQ_TAny(NQ_TURL(NQ_TString("file:///jobs/" + stem)))});
                }
                if (method == "jpdefs_cpp") return NQ_TAny(script.definitions);
                // Hands back the ticket it was sent, with a ProductPartID marker set.
                // JobParametersReplaceTheTicket checks that this returned ticket, not the one that
                // was sent, is the one launched.
                if (method == "apjp_cpp") {
                    TK_TTicket ticket = NQ_DYNAMIC_CAST(TK_TTicket, request["P1"]);
                    ticket.SetProductPartID(NQ_TString("from job parameters"));
                    return NQ_TAny(NQ_TArray{NQ_TAny(ticket)});
                }
                // Always reports success, so the actor update never fails in these tests.
                if (method == "jupd") return NQ_TAny(NQ_TBool(true));
                NQ_THROW(NQ_EException(NQ_TString("No such method")));
            });
    }

    static NQ_TAny NQ_AnyOf(const NQ_TArray& array) { return NQ_TAny(array); }

    // The counter sits behind a shared_ptr so every copy of the handler shares it; it is atomic
    // because ConcurrentSubmissionsRecordOneJobEach launches from six threads. Each
    // ServeTaskManager call starts a new counter, so the first launch after it gets the ID "T-1".
    static void ServeTaskManager(TaskManagerBehaviour behaviour) {
        auto counter = std::make_shared<std::atomic<int>>(0);
        Fakes::TaskManager().SetHandler(
            [behaviour, counter](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
                if (method == "CTPP") {
                    if (behaviour.launchFails)
                        NQ_THROW(NQ_EException(NQ_TString("TaskManager busy")));
                    const std::string id = "T-" + std::to_string(++*counter);
                    // onLaunch runs while "CTPP" is still unanswered, that is, while the
                    // submission is still inside the launch.
                    // TheCreationEventWaitsForTheRecordedJob relies on this timing.
                    if (behaviour.onLaunch) behaviour.onLaunch(id);
                    return Text(id);
                }
                if (method == "AddMessage") {
                    if (behaviour.messageFails) NQ_THROW(NQ_EException(NQ_TString("no messages")));
                    return NQ_TAny(NQ_TBool(true));
                }
                if (method == "RegisterTempFile") {
                    if (behaviour.registerFails) NQ_THROW(NQ_EException(NQ_TString("not allowed")));
                    return NQ_TAny(NQ_TBool(true));
                }
                NQ_THROW(NQ_EException(NQ_TString("No such method")));
            });
    }

    // The defaults give one input, a.pdf, no MIS IDs and a base folder that is deleted after a
    // failure or registered with the task.
    struct Submission {
        std::vector<std::string> files = {"a.pdf"};
        std::string mis;
        std::string part;
        bool deleteFolder = true;
        bool withParameters = false;
        std::optional<KelSys::FileSpec> outputs;
        std::string productPart;
    };

    // Builds one submission with the fields of s and runs Execute. The submission is kept in
    // mSubmission, so the DV_TSubmit pointer in made stays valid for checks after the call. *job
    // is cleared first, so a failed Execute can be seen as a null job.
    VessaError Submit(const Submission& s, Vessa::Job** job, DV_TSubmit** made = nullptr) {
        mSubmission = mQueue->CreateSubmitJob();
        auto* submit = dynamic_cast<DV_TSubmit*>(mSubmission.get());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_NE(submit, nullptr);
        if (made != nullptr) *made = submit;
        mSubmission->SetJobOwner(u"anna");
        for (const auto& name : s.files) mSubmission->AddMainFile(File(name));
        mSubmission->SetMISJobID(KelSys::FromUTF8(s.mis));
        mSubmission->SetMISJobPartID(KelSys::FromUTF8(s.part));
        mSubmission->SetBaseFolder(Folder(), s.deleteFolder);
        if (s.outputs) mSubmission->SetOutputsFolder(*s.outputs);
        // An empty productPart sets no property at all, so the launched ticket's ProductPartID
        // stays whatever the ticket or the job parameters provide.
        if (!s.productPart.empty())
            mSubmission->SetProperty(u"ProductPartID", KelSys::FromUTF8(s.productPart));
        // Takes the queue's own parameter set, changes its ticket's CanvasId and hands it back.
        // TheClientsParameterSetIsLaunched checks that the change is launched and that the queue's
        // cached ticket is left unchanged.
        if (s.withParameters) {
            Vessa::ParametersPtr parameters;
            EXPECT_EQ(mQueue->GetParameters({}, parameters), kNoError);
            auto* set = dynamic_cast<DV_TParameters*>(parameters.get());
            set->GetTicket().SetCanvasId(NQ_TString("client's change"));
            mSubmission->SetParameters(parameters);
        }
        *job = nullptr;
        return mSubmission->Execute(job);
    }

    // Returns the ticket sent as P1 in the n-th "CTPP" request. The EXPECT_GT reports a missing
    // launch before .at throws std::out_of_range.
    static TK_TTicket Launched(size_t n = 0) {
        const auto launches = Fakes::TaskManager().Requests("CTPP");
        EXPECT_GT(launches.size(), n);
        return NQ_DYNAMIC_CAST(TK_TTicket, launches.at(n)["P1"]);
    }

    static std::vector<NQ_TDict> ElemRequests(const char* method) {
        return Fakes::Todo().Requests(method);
    }

    // Shared by every test in the process, so folder names do not repeat between tests.
    static inline int sCount = 0;
    fs::path mFolder;
    std::unique_ptr<DV_TDatabase> mDatabase;
    DV_TQueue* mQueue = nullptr;
    Vessa::SubmitJobPtr mSubmission;
};

std::string UrlPath(const NQ_TAny& value) {
    return NQ_DYNAMIC_CAST(NQ_TURL, value).Path().Utf8();
}

TEST_F(SubmitTest, LaunchesRecordsAndHandsTheFolderToTheTask) {
    Vessa::Job* job = nullptr;
    DV_TSubmit* submit = nullptr;
    Submission s;
    // notes.txt comes first and is refused by the "ij" fake, so the record comes from the second
    // file while the job name still comes from the first.
    s.files = {"notes.txt", "a.pdf"};
    s.outputs = KelSys::FileSpec(mFolder, true);
    s.productPart = "cover";
    ASSERT_EQ(Submit(s, &job, &submit), kNoError);
    ASSERT_NE(job, nullptr);

    // "ij" for each file in order until one is accepted: the record of the PDF.
    const auto inserted = ElemRequests("ij");
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(fs::path(UrlPath(inserted[0]["P1"])).filename(), "notes.txt");
    EXPECT_EQ(fs::path(UrlPath(inserted[1]["P1"])).filename(), "a.pdf");
    EXPECT_EQ(TextOf(inserted[0]["ElemType"]), "job");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, inserted[0]["P2"]).Value(), 1);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, inserted[0]["P3"]).Value(), 1);
    // No MIS job ID was given, so no "jqacpp" query is expected; the record comes from "ij" alone.
    EXPECT_TRUE(ElemRequests("jqacpp").empty());

    const TK_TTicket ticket = Launched();
    EXPECT_EQ(ticket.JID(), NQ_TString("J-a"));
    EXPECT_EQ(ticket.JobName(), NQ_TString("a"));
    EXPECT_EQ(ticket.OrderId(), NQ_TString("O-a"));
    EXPECT_EQ(ticket.JobFolderURL().Path(), NQ_TString("/jobs/a"));
    EXPECT_EQ(ticket.UserName().Name(), NQ_TString("anna"));
    // The user is "anna" in the server host's domain; the same pair appears as "anna@<host>" in
    // the actor record below.
    EXPECT_EQ(ticket.UserName().Domain(), NQ_TString(kServerHost));
    EXPECT_EQ(ticket.SourceType(), NQ_TString("Dovel"));
    EXPECT_EQ(ticket.ProductPartID(), NQ_TString("cover"));
    EXPECT_EQ(ticket.OutputDir().Path().Utf8(), mFolder.string());
    ASSERT_EQ(ticket.Inputs().Size(), 2u);
    EXPECT_EQ(UrlPath(ticket.Inputs()[0]), (mFolder / "notes.txt").string());
    EXPECT_EQ(UrlPath(ticket.Inputs()[1]), (mFolder / "a.pdf").string());
    const NQ_TDict launch = Fakes::TaskManager().Requests("CTPP")[0];
    // P3 is true exactly when a warning message follows the launch, as MISJobIDsMatchJobRecords
    // shows; no message is expected here.
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TBool, launch["P3"]).Value());
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TList, launch["P2"]).Empty());
    EXPECT_TRUE(launch["P4"].TryCast<NQ_TDict>() != nullptr);

    // No job parameters for the task: no "apjp_cpp"; the actor is still recorded.
    EXPECT_TRUE(ElemRequests("apjp_cpp").empty());
    // One "jupd" request per launch that has a JID. It carries the JID and an actor dictionary
    // with the owner, the JID and a time.
    const auto updates = ElemRequests("jupd");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(TextOf(updates[0]["P1"]), "J-a");
    const auto& actor = NQ_DYNAMIC_CAST(NQ_TDict, updates[0]["P2"]);
    EXPECT_EQ(TextOf(actor["Actor"]), std::string("anna@") + kServerHost);
    EXPECT_EQ(TextOf(actor["JID"]), "J-a");
    EXPECT_NE(actor["ActorDate"].TryCast<NQ_TTime>(), nullptr);

    // The job: the task's ID, the first input's name, the owner's name, the step, the order.
    EXPECT_EQ(job->GetJobID(), "T-1");
    EXPECT_EQ(submit->GetTaskID(), NQ_TString("T-1"));
    EXPECT_EQ(mDatabase->FindJob(NQ_TString("T-1")), job);
    EXPECT_EQ(mDatabase->GetNumberOfJobs(), 1u);
    auto* dvJob = dynamic_cast<DV_TJob*>(job);
    ASSERT_NE(dvJob, nullptr);
    // The name comes from the first main file, notes.txt, even though the record was made from
    // a.pdf.
    EXPECT_EQ(job->GetName(), u"notes.txt");
    EXPECT_EQ(job->GetOwner(), u"anna");
    EXPECT_EQ(job->GetWorkflowStepName(), u"Preflight");
    // With no MIS ID given, the job's MIS ID is the OrderId from the "ij" answer, O-a.
    EXPECT_EQ(job->GetMISJobID(), u"O-a");

    // The folder went to the task, without its tag.
    const auto registered = Fakes::TaskManager().Requests("RegisterTempFile");
    // deleteFolder was left true, so after the launch the folder is registered once with the task,
    // keyed by the task ID "T-1", with P3 true. Its inputs stay on disk and only the tag is
    // removed.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(TextOf(registered[0]["P1"]), "T-1");
    EXPECT_EQ(UrlPath(registered[0]["P2"]), mFolder.string());
    EXPECT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, registered[0]["P3"]).Value());
    EXPECT_TRUE(fs::exists(mFolder / "a.pdf"));
    EXPECT_FALSE(fs::exists(mFolder / ".notask"));
    EXPECT_TRUE(Fakes::TaskManager().Requests("AddMessage").empty());
}

// MIS job IDs: the order-ID query, then the name query; messages for none and for several.
TEST_F(SubmitTest, MISJobIDsMatchJobRecords) {
    // Each row gives the ElemServer's records, the part ID and the expected queries, JID, order,
    // warning key and message parameters. A null jid marks a row where the submission is expected
    // to fail before the launch.
    struct Case {
        const char* title;
        std::map<std::string, NQ_TArray> records;
        bool orderQueryFails;
        const char* part;
        // Expected: queries sent (fields in order), JID, order ID, message key, parameters.
        std::vector<std::string> queried;
        const char* jid;
        const char* order;
        const char* message;
        std::vector<std::string> parameters;
    };
    const NQ_TArray one{NQ_TAny(JobRecord("J-1", "Spring brochure", "LH-7"))};
    const NQ_TArray two{NQ_TAny(JobRecord("J-2", "Cover", "LH-7")),
                        NQ_TAny(JobRecord("J-3", "Inside", "LH-7"))};
    // The first record of twoUnnamed has an Int32 where the Name text should be, so the
    // several-match path meets a name it cannot read as text.
    NQ_TDict unnamed = JobRecord("J-4", "x", "");
    unnamed.Remove(NQ_TString("Name"));
    unnamed["Name"] = NQ_TAny(NQ_TInt32(4));
    const NQ_TArray twoUnnamed{NQ_TAny(unnamed), NQ_TAny(JobRecord("J-5", "y", "LH-7"))};
    // Tracing "one by name": the OrderId query has no entry and answers none, so the Name query
    // follows and returns J-1, whose OrderId is LH-7. In "none" the JID stays empty and the
    // warning's parameters are the MIS ID and the part, {"LH-7", "2"}. In "several" the first
    // record, J-2, is used.
    const std::vector<Case> cases = {
        {"one by order ID", {{"OrderId", one}}, false, "", {"OrderId"}, "J-1", "LH-7", nullptr, {}},
        {"one by name",
         {{"Name", one}},
         false,
         "2",
         {"OrderId", "Name"},
         "J-1",
         "LH-7",
         nullptr,
         {}},
        {"order query fails",
         {{"Name", one}},
         true,
         "",
         {"OrderId", "Name"},
         "J-1",
         "LH-7",
         nullptr,
         {}},
        {"none",
         {},
         false,
         "2",
         {"OrderId", "Name"},
         "",
         "LH-7",
         "dovel.message.NoJobMatched",
         {"LH-7", "2"}},
        {"several",
         {{"OrderId", two}},
         false,
         "",
         {"OrderId"},
         "J-2",
         "LH-7",
         "dovel.message.MoreThanOneJobMatched",
         {"LH-7", "", "Cover"}},
        {"several, first unnamed",
         {{"OrderId", twoUnnamed}},
         false,
         "1",
         {"OrderId"},
         nullptr,
         nullptr,
         "dovel.message.MoreThanOneJobMatched",
         {"LH-7", "1", "null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new TaskManager handler per case restarts the task IDs, so each case's job is "T-1".
        ServeTaskManager(TaskManagerBehaviour{});
        ElemScript script;
        script.records = c.records;
        script.orderQueryFails = c.orderQueryFails;
        ServeElemServer(script);
        // The previous case's launch removed the tag, so it is written again before each
        // submission.
        Write(".notask");
        Vessa::Job* job = nullptr;
        Submission s;
        s.mis = "LH-7";
        s.part = c.part;
        // With deleteFolder false, the folder is neither registered nor deleted. The tag is still
        // expected to go, and a.pdf to stay.
        s.deleteFolder = false;
        const VessaError result = Submit(s, &job);
        if (c.jid == nullptr) {
            // The first record has no name text: it cannot be applied.
            EXPECT_EQ(result, kWorkflowSystemUnreachable);
            EXPECT_EQ(job, nullptr);
            EXPECT_TRUE(Fakes::TaskManager().Requests("CTPP").empty());
            continue;
        }
        ASSERT_EQ(result, kNoError);
        const auto queries = ElemRequests("jqacpp");
        ASSERT_EQ(queries.size(), c.queried.size());
        for (size_t i = 0; i < queries.size(); ++i) {
            const auto& filters = NQ_DYNAMIC_CAST(DB_TFilterSet, queries[i]["P1"]);
            const auto& first = NQ_DYNAMIC_CAST(DB_TFilter, filters.Tokens()[0]);
            EXPECT_EQ(first.Table(), NQ_TString("Jobs"));
            EXPECT_EQ(first.Field().Utf8(), c.queried[i]);
            EXPECT_EQ(TextOf(first.Operators()[0]), " = ");
            EXPECT_EQ(TextOf(first.Values()[0]), "LH-7");
            // With a part ID the filter set holds three tokens: the MIS filter, the SubOrderId
            // filter, and " AND " after both of them.
            if (std::string(c.part).empty()) {
                EXPECT_EQ(filters.Size(), 1u);
            } else {
                ASSERT_EQ(filters.Size(), 3u);
                const auto& part = NQ_DYNAMIC_CAST(DB_TFilter, filters.Tokens()[1]);
                EXPECT_EQ(part.Field(), NQ_TString("SubOrderId"));
                EXPECT_EQ(TextOf(part.Values()[0]), c.part);
                EXPECT_EQ(TextOf(filters.Tokens()[2]), " AND ");
            }
            const auto& sort = NQ_DYNAMIC_CAST(NQ_TArray, queries[i]["P2"]);
            ASSERT_EQ(sort.Size(), 1u);
            // The single sort entry is -5 for the OrderId query and 5 for the Name query.
            EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, sort[0]).Value(),
                      c.queried[i] == "OrderId" ? -5 : 5);
        }
        // With an MIS ID the record comes from the queries; no "ij" request is expected.
        EXPECT_TRUE(ElemRequests("ij").empty());
        const TK_TTicket ticket = Launched();
        EXPECT_EQ(ticket.JID().Utf8(), c.jid);
        EXPECT_EQ(ticket.OrderId().Utf8(), c.order);
        // "jupd" is sent only when a JID was found; the "none" row expects none.
        EXPECT_EQ(ElemRequests("jupd").size(), std::string(c.jid).empty() ? 0u : 1u);
        const NQ_TDict launch = Fakes::TaskManager().Requests("CTPP")[0];
        const auto messages = Fakes::TaskManager().Requests("AddMessage");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TBool, launch["P3"]).Value(), c.message != nullptr);
        if (c.message == nullptr) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            // The warning goes to the job's own task ID, with severity WARNING and the translated
            // text of the key, so the check depends on Loc's catalogue for that key.
            EXPECT_EQ(TextOf(messages[0]["P1"]), job->GetJobID());
            const auto& message = NQ_DYNAMIC_CAST(NQ_TDict, messages[0]["P2"]);
            EXPECT_EQ(TextOf(message["Severity"]), "WARNING");
            EXPECT_EQ(TextOf(message["Message"]),
                      Loc::Instance().Translate(NQ_TString(c.message)).Utf8());
            const auto& parameters = NQ_DYNAMIC_CAST(NQ_TArray, message["Parameters"]);
            ASSERT_EQ(parameters.Size(), c.parameters.size());
            for (uint32_t i = 0; i < parameters.Size(); ++i)
                EXPECT_EQ(TextOf(parameters[i]), c.parameters[i]);
        }
        // The job's MIS ID is the order even when no record matched: "LH-7" in the "none" row.
        EXPECT_EQ(job->GetMISJobID(), KelSys::FromUTF8(c.order));
        // Not deleted afterwards: the tag still goes once the task runs.
        EXPECT_FALSE(fs::exists(mFolder / ".notask"));
        EXPECT_TRUE(Fakes::TaskManager().Requests("RegisterTempFile").empty());
        EXPECT_TRUE(fs::exists(mFolder / "a.pdf"));
    }
}

// Job parameters: asked for when the task (or its chain's first ticket) has them, never for
// a resource task; definitions answered empty are asked for again. A fresh proxy per case.
TEST_F(SubmitTest, JobParameterDefinitionsByTaskNameAndChain) {
    // defsAsked counts "jpdefs_cpp" requests over two calls to apjp_cpp on one proxy: 1 means the
    // first answer was kept and reused, 2 means it was asked again, and 0 means it was never
    // asked.
    struct Case {
        const char* title;
        const char* taskName;
        bool chained;
        bool definitions;
        size_t defsAsked;  // after two apjp_cpp calls
        bool applied;
    };
    const std::vector<Case> cases = {
        {"own task name", "Preflight", false, true, 1, true},
        {"chain's first ticket", "Other", true, true, 1, true},
        {"no match", "Other", false, true, 1, false},
        {"resource task", "qmrt", false, true, 0, false},
        {"empty definitions", "Preflight", false, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ElemScript script;
        // Definitions exist only under "Preflight". "Other" matches only when the first ticket of
        // its chain, entry "a", is a Preflight ticket.
        if (c.definitions) script.definitions["Preflight"] = NQ_TAny(NQ_TDict());
        ServeElemServer(script);
        TK_TTicket ticket;
        ticket.SetTaskName(NQ_TString(c.taskName));
        if (c.chained) {
            TK_TTicket first;
            first.SetTaskName(NQ_TString("Preflight"));
            TK_TTicket second;
            second.SetTaskName(NQ_TString("Other"));
            ticket.TicketChain()["a"] = NQ_TAny(first);
            ticket.TicketChain()["b"] = NQ_TAny(second);
        }
        // A new proxy per case, so definitions it kept from an earlier case cannot change this
        // case's count.
        J_TProxy proxy;
        const NQ_TArray once = proxy.apjp_cpp(ticket, NQ_TString("J-1"));
        const NQ_TArray twice = proxy.apjp_cpp(ticket, NQ_TString("J-1"));
        EXPECT_EQ(ElemRequests("jpdefs_cpp").size(), c.defsAsked);
        const auto sent = ElemRequests("apjp_cpp");
        EXPECT_EQ(sent.size(), c.applied ? 2u : 0u);
        EXPECT_EQ(once.Empty(), !c.applied);
        EXPECT_EQ(twice.Empty(), !c.applied);
        if (!sent.empty()) {
            EXPECT_EQ(TextOf(sent[0]["P2"]), "J-1");
            EXPECT_EQ(TextOf(sent[0]["ElemType"]), "job");
            EXPECT_EQ(std::string(sent[0]["P1"].ClassName()), "TK_TTicket");
        }
    }
}

// A submission whose task has job parameters launches the ticket the ElemServer answered,
// which keeps what the submission put in.
TEST_F(SubmitTest, JobParametersReplaceTheTicket) {
    // The queue is told to drop its cached ticket, so the next submission loads the "Imposition"
    // ticket just served.
    ServeTicket("Imposition");
    mQueue->InvalidateTicket();
    ElemScript script;
    // Definitions under "Imposition" make the submission send "apjp_cpp" once, with a ticket that
    // already has the JID and the one input.
    script.definitions["Imposition"] = NQ_TAny(NQ_TDict());
    ServeElemServer(script);
    Vessa::Job* job = nullptr;
    ASSERT_EQ(Submit(Submission{}, &job), kNoError);
    ASSERT_EQ(ElemRequests("apjp_cpp").size(), 1u);
    const TK_TTicket sent = NQ_DYNAMIC_CAST(TK_TTicket, ElemRequests("apjp_cpp")[0]["P1"]);
    EXPECT_EQ(sent.JID(), NQ_TString("J-a"));
    EXPECT_EQ(sent.Inputs().Size(), 1u);
    const TK_TTicket ticket = Launched();
    // The marker set by the fake proves that the answered ticket was launched. The JID, input and
    // SourceType checks show that what the submission put in survived the replacement.
    EXPECT_EQ(ticket.ProductPartID(), NQ_TString("from job parameters"));
    EXPECT_EQ(ticket.JID(), NQ_TString("J-a"));
    EXPECT_EQ(ticket.Inputs().Size(), 1u);
    EXPECT_EQ(ticket.SourceType(), NQ_TString("Dovel"));
    EXPECT_EQ(ElemRequests("jupd").size(), 1u);
    EXPECT_EQ(job->GetWorkflowStepName(), u"Imposition");
}

// A client's parameter set is what is launched, with its changes.
TEST_F(SubmitTest, TheClientsParameterSetIsLaunched) {
    Vessa::Job* job = nullptr;
    Submission s;
    s.withParameters = true;
    ASSERT_EQ(Submit(s, &job), kNoError);
    EXPECT_EQ(Launched().CanvasId(), NQ_TString("client's change"));
    // The queue's cached ticket is untouched.
    EXPECT_TRUE(mQueue->GetTicket()->Inputs().Empty());
    EXPECT_TRUE(mQueue->GetTicket()->JID().Empty());
}

// Failures before and at the launch: result, no job, the place holder deleted.
TEST_F(SubmitTest, FailuresBeforeTheTaskRuns) {
    // Each row has an arrange step that breaks one server, the expected result, and a log line the
    // capture must contain.
    struct Case {
        const char* title;
        std::function<void()> arrange;
        VessaError result;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"TaskManager fails",
         [] {
             TaskManagerBehaviour b;
             b.launchFails = true;
             ServeTaskManager(b);
         },
         kWorkflowSystemUnreachable, "Submit failed, exception launching task: TaskManager busy"},
        {"ElemServer refuses the record",
         [] {
             ElemScript script;
             script.ijFails = true;
             ServeElemServer(script);
         },
         kWorkflowSystemUnreachable, "Submit failed, exception handling inputs: job table locked"},
        {"no ticket",
         [this] {
             Fakes::Tickets().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
                 NQ_THROW(NQ_EException(NQ_TString("TicketServer down")));
             });
             mQueue->InvalidateTicket();
         },
         kWorkflowSystemUnreachable, "Could not get ticket from TicketServer, aborting submit..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // An earlier case deleted the folder, so it is rebuilt. The default servers are installed
        // again and the cached ticket is dropped before arrange overrides one piece.
        fs::create_directories(mFolder);
        Write("a.pdf");
        Write(".notask");
        ServeTicket("Preflight");
        mQueue->InvalidateTicket();
        ServeElemServer(ElemScript{});
        ServeTaskManager(TaskManagerBehaviour{});
        c.arrange();
        KelSys::DebugLogCapture capture(0);
        Vessa::Job* job = nullptr;
        DV_TSubmit* submit = nullptr;
        EXPECT_EQ(Submit(Submission{}, &job, &submit), c.result);
        EXPECT_EQ(job, nullptr);
        // Every failure here must leave the submission with no task ID, the database with no job,
        // and no "RegisterTempFile" request.
        EXPECT_TRUE(submit->GetTaskID().Empty());
        EXPECT_EQ(mDatabase->GetNumberOfJobs(), 0u);
        EXPECT_TRUE(capture.Contains(c.line));
        EXPECT_TRUE(Fakes::TaskManager().Requests("RegisterTempFile").empty());
        // deleteFolder defaults to true, so after a failure the whole place holder folder, inputs
        // included, is expected to be gone.
        EXPECT_FALSE(fs::exists(mFolder));
    }
}

// Once the task runs, a failing message, registration or setter is logged only.
TEST_F(SubmitTest, FailuresAfterTheLaunchKeepTheJob) {
    TaskManagerBehaviour b;
    b.messageFails = true;
    b.registerFails = true;
    ServeTaskManager(b);
    KelSys::DebugLogCapture capture(0);
    Vessa::Job* job = nullptr;
    Submission s;
    // No records are scripted, so "nothing" matches no job. That produces a warning whose
    // "AddMessage" request fails, while the job keeps its ID "T-1".
    s.mis = "nothing";
    ASSERT_EQ(Submit(s, &job), kNoError);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetJobID(), "T-1");
    EXPECT_EQ(Fakes::TaskManager().Requests("AddMessage").size(), 1u);
    EXPECT_TRUE(capture.Contains("Failed to add a message to task T-1: no messages"));
    EXPECT_TRUE(
        capture.Contains("Registering submit folder as temporary file failed: not allowed"));
    // The folder stays with its files, but untagged: no sweep takes a running task's inputs.
    EXPECT_TRUE(fs::exists(mFolder / "a.pdf"));
    EXPECT_FALSE(fs::exists(mFolder / ".notask"));
}

// A launched task whose folder held only its tag: the folder is deleted, not registered.
TEST_F(SubmitTest, EmptyFolderOfALaunchedTaskIsDeleted) {
    // A sub-folder holding only the tag serves as the base folder; the input a.pdf lies outside it
    // and must survive.
    const fs::path empty = mFolder / "empty";
    fs::create_directories(empty);
    std::ofstream(empty / ".notask") << "";
    mSubmission = mQueue->CreateSubmitJob();
    mSubmission->SetJobOwner(u"anna");
    mSubmission->AddMainFile(File("a.pdf"));
    mSubmission->SetBaseFolder(KelSys::FileSpec(empty, true), true);
    Vessa::Job* job = nullptr;
    ASSERT_EQ(mSubmission->Execute(&job), kNoError);
    EXPECT_NE(job, nullptr);
    EXPECT_TRUE(Fakes::TaskManager().Requests("RegisterTempFile").empty());
    // The empty folder is removed instead of being handed to the task.
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(mFolder / "a.pdf"));
}

// Ink selections: one that cannot be read fails the submission; a FileServer that cannot be
// reached leaves the rows stored unmatched.
TEST_F(SubmitTest, InkSelections) {
    struct Case {
        const char* title;
        NQ_TAny value;
        VessaError result;
        const char* line;
    };
    // The first row's selection holds a string where a group is read, and the submission fails
    // before any launch. The second row's groups are read, but the ink update logs a failure while
    // the submission still succeeds.
    const std::vector<Case> cases = {
        {"unreadable selection", NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString("not a group"))}),
         kWorkflowSystemUnreachable, "Submit failed, the ink selection Inks cannot be read"},
        {"no FileServer",
         NQ_TAny(InkTest::Groups({{InkTest::TicketInk("Cyan")}, {InkTest::TicketInk("Black")}})),
         kNoError, "Failed to update ink info: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const DV_TTicket served = InkTest::InkTicket(c.value, InkTest::AllOffered());
        Fakes::Tickets().SetHandler([served](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
            // Answered as its TK_TTicket base, the type the "Load" handler in ServeTicket also
            // returns.
            return NQ_TAny(static_cast<const TK_TTicket&>(served));
        });
        mQueue->InvalidateTicket();
        ServeTaskManager(TaskManagerBehaviour{});
        Write(".notask");
        KelSys::DebugLogCapture capture(0);
        Vessa::Job* job = nullptr;
        Submission s;
        // The folder is kept, so the next row can reuse a.pdf.
        s.deleteFolder = false;
        EXPECT_EQ(Submit(s, &job), c.result);
        EXPECT_TRUE(capture.Contains(c.line));
        if (c.result != kNoError) {
            EXPECT_TRUE(Fakes::TaskManager().Requests("CTPP").empty());
            continue;
        }
        const TK_TTicket launched = Launched();
        const auto& parameters = NQ_DYNAMIC_CAST(NQ_TDict, launched.Parameters());
        const auto& groups = NQ_DYNAMIC_CAST(NQ_TArray, parameters["Inks"]);
        std::vector<std::string> colours;
        // Colours from all groups are collected and sorted, so neither the order of the groups nor
        // the order of inks within them affects the check.
        for (const NQ_TAny& group : groups)
            for (const NQ_TAny& ink : NQ_DYNAMIC_CAST(NQ_TArray, group))
                colours.push_back(TextOf(NQ_DYNAMIC_CAST(NQ_TDict, ink)["Color"]));
        std::sort(colours.begin(), colours.end());
        EXPECT_EQ(colours, (std::vector<std::string>{"Black", "Cyan"}));
    }
}

// An invalid outputs folder is logged and left out.
TEST_F(SubmitTest, InvalidOutputsFolderIsLeftOut) {
    KelSys::DebugLogCapture capture(0);
    Vessa::Job* job = nullptr;
    Submission s;
    // A default FileSpec as outputs folder: the test expects a log line and a launched ticket with
    // an empty OutputDir, not a failure.
    s.outputs = KelSys::FileSpec();
    ASSERT_EQ(Submit(s, &job), kNoError);
    EXPECT_TRUE(capture.Contains("Outputs folder inaccessible"));
    EXPECT_TRUE(Launched().OutputDir().IsEmpty());
}

// The access mutex spans the launch: what the TaskManager's creation event does while
// "CTPP" runs waits until the job is recorded, and then finds it.
TEST_F(SubmitTest, TheCreationEventWaitsForTheRecordedJob) {
    // jobsSeen starts at -1, so a thread that never read the database does not pass as having seen
    // one job.
    std::thread eventThread;
    std::atomic<bool> found{false};
    std::atomic<int> jobsSeen{-1};
    TaskManagerBehaviour b;
    // The handler starts the thread from inside "CTPP". The thread takes the database's access
    // mutex, and the test expects it to find the job and see exactly one, that is, to get the
    // mutex only after the submission recorded the job.
    b.onLaunch = [&](const std::string& id) {
        eventThread = std::thread([&, id] {
            mDatabase->AcquireAccessObjectMutex();
            found = mDatabase->FindJob(NQ_TString(id)) != nullptr;
            jobsSeen = static_cast<int>(mDatabase->GetNumberOfJobs());
            mDatabase->ReleaseAccessObjectMutex();
        });
    };
    ServeTaskManager(b);
    Vessa::Job* job = nullptr;
    ASSERT_EQ(Submit(Submission{}, &job), kNoError);
    // Joined only after Submit returns; by then the thread has its answer.
    eventThread.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(jobsSeen, 1);
}

// Submissions on several threads: each gets a job of its own, recorded once.
TEST_F(SubmitTest, ConcurrentSubmissionsRecordOneJobEach) {
    constexpr int kThreads = 6;
    constexpr int kEach = 4;
    // One vector per thread, so no two threads append to the same vector. The access mutex is held
    // while the job's ID is read.
    std::vector<std::string> ids[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) {
                // Each submission has its own folder and tag, for example "t2-3", so deleting or
                // registering one folder cannot touch another.
                const fs::path folder =
                    mFolder / ("t" + std::to_string(t) + "-" + std::to_string(n));
                fs::create_directories(folder);
                std::ofstream(folder / "in.pdf") << "%PDF";
                std::ofstream(folder / ".notask") << "";
                Vessa::SubmitJobPtr submission = mQueue->CreateSubmitJob();
                submission->SetJobOwner(u"anna");
                submission->AddMainFile(KelSys::FileSpec(folder / "in.pdf"));
                submission->SetBaseFolder(KelSys::FileSpec(folder, true), true);
                Vessa::Job* job = nullptr;
                // A failed submission is skipped, which leaves the total below 24 and fails the
                // first expectation.
                if (submission->Execute(&job) != kNoError || job == nullptr) continue;
                mDatabase->AcquireAccessObjectMutex();
                ids[t].push_back(job->GetJobID());
                mDatabase->ReleaseAccessObjectMutex();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    size_t total = 0;
    for (const auto& list : ids) {
        total += list.size();
        distinct.insert(list.begin(), list.end());
    }
    // 6 × 4 = 24 submissions must give 24 distinct task IDs, 24 recorded jobs and 24 folder
    // registrations.
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(distinct.size(), total);
    EXPECT_EQ(mDatabase->GetNumberOfJobs(), total);
    EXPECT_EQ(Fakes::TaskManager().Requests("RegisterTempFile").size(), total);
}

// The job-record helpers on their own.
TEST(JobRecordTest, InitJobRecordAddsTheMissingFieldsOnly) {
    // Starts from a record that has only JID set.
    NQ_TDict record;
    record["JID"] = Text("J-9");
    J_TProxy::InitJobRecord(record);
    // Missing fields are added until the record has 25 entries; the existing JID keeps its value,
    // and added fields such as ProjectId and Category7 are empty text.
    EXPECT_EQ(record.Entries(), 25u);
    EXPECT_EQ(TextOf(record["JID"]), "J-9");
    EXPECT_EQ(TextOf(record["ProjectId"]), "");
    EXPECT_EQ(TextOf(record["Category7"]), "");
}

TEST(JobRecordTest, ApplyJobRecordKeepsTheOrderWithoutOne) {
    DV_TTicket ticket;
    ticket.SetOrderId(NQ_TString("kept"));
    // The record has no OrderId, so the ticket's earlier order "kept" stays, while JID, job name
    // and folder URL come from the record.
    ApplyJobRecord(ticket, JobRecord("J-1", "Brochure", ""));
    EXPECT_EQ(ticket.JID(), NQ_TString("J-1"));
    EXPECT_EQ(ticket.OrderId(), NQ_TString("kept"));
    EXPECT_EQ(ticket.JobName(), NQ_TString("Brochure"));
    EXPECT_EQ(ticket.JobFolderURL().Path(), NQ_TString("/jobs/J-1"));
    NQ_TDict noFolder = JobRecord("J-2", "x", "o");
    noFolder.Remove(NQ_TString("Url"));
    // A record without Url is expected to throw NQ_EException.
    EXPECT_THROW(ApplyJobRecord(ticket, noFolder), NQ_EException);
}

TEST(JobRecordTest, AddInputsAppendsURLsInOrder) {
    NQ_TArray inputs;
    inputs.Append(NQ_TAny(NQ_TURL(NQ_TString("file:///earlier.pdf"))));
    // Appended after the existing entry, in the given order; the path with a space comes back
    // unchanged through the URL's Path().
    AddInputs({KelSys::FileSpec("/data/one.pdf"), KelSys::FileSpec("/data/two words.pdf")}, inputs);
    ASSERT_EQ(inputs.Size(), 3u);
    EXPECT_EQ(UrlPath(inputs[1]), "/data/one.pdf");
    EXPECT_EQ(UrlPath(inputs[2]), "/data/two words.pdf");
}

}  // namespace
}  // namespace DatabaseTest

// Registers the fake installation as a global gtest environment, which gtest takes ownership of
// and sets up before the first test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    return RUN_ALL_TESTS();
}
