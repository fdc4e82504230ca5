// A job's operations against scripted TaskManager, ElemServer and LogonServer: the exact
// requests, the result codes of every failure, and files of the task's ticket on disk.
#include "DatabaseTestSupport.h"

#include <Vessa/JobReference.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace DatabaseTest {
namespace {

using Vessa::Job;

// The locale that main writes translates the finished and aborted answers to these texts, and the
// tests compare options and answers with them, so both places must agree.
constexpr const char* kFinished = "Finished here";
constexpr const char* kAborted = "Stopped here";

// Builds one output-context entry as the ticket stores it: a dictionary with a Name and a
// Description string.
NQ_TDict Context(const char* name, const char* description) {
    NQ_TDict info;
    info["Name"] = NQ_TAny(NQ_TString(name));
    info["Description"] = NQ_TAny(NQ_TString(description));
    return info;
}

// A ticket with a resource ID and the output contexts Approved, Error, Warning and
// Zrejected, in key order; the last one offered by its name entry.
TK_TTicket ProofTicket() {
    TK_TTicket ticket;
    // With a resource ID set, attention options come from the output contexts instead of the two
    // default answers (compare the first attention-options test).
    ticket.SetQMRTID(NQ_TString("proof-printer"));
    NQ_TDict& contexts = ticket.OutputContextDefinitions();
    contexts["Approved"] = NQ_TAny(Context("Approved", "Approve it"));
    contexts["Error"] = NQ_TAny(Context("Error", "Failed"));
    contexts["Warning"] = NQ_TAny(Context("Warning", "With warnings"));
    // The empty description makes this context be offered by its Name, "Rejected", while the key
    // "Zrejected" keeps it last in key order.
    contexts["Zrejected"] = NQ_TAny(Context("Rejected", ""));
    return ticket;
}

// Reads the whole file into one string; the resubmit tests use it to see which source's content
// landed in which ticket file.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns a local path into a file URL. The ticket's file arrays and the keyword names are built
// from these URLs, so a space in a name comes out percent-escaped.
NQ_TURL UrlOf(const std::filesystem::path& path) {
    return NQ_TURL::LocalToURL(NQ_TString(path.string()));
}

std::string TextOf(const NQ_TURL& url) {
    return url.ToString().Utf8();
}

class JobOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fakes::Reset();
        mDatabase = MakeDatabase();
        // The job under test is task T1 with no parent; every control request is expected to carry
        // this ID in P1.
        mJob = std::make_unique<DV_TJob>(*mDatabase, NQ_TString("T1"), NQ_TString());
        // An empty ticket is installed first, so the TaskManager handler exists before any
        // operation; tests that need files or contexts call SetTicket again.
        SetTicket(TK_TTicket());
        Fakes::Todo().SetHandler([this](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method == "upd_cpp" && !mRefused.count(method.Utf8()))
                return NQ_TAny(NQ_TBool(true));
            NQ_THROW(NQ_EException(NQ_TString("refused")));
        });
        // The LogonServer knows a single user and answers only GetUsers, giving that user with the
        // server's own host; the answering-user tests use this to tell known names from unknown
        // ones.
        Fakes::Logon().SetHandler([](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
            if (method != "GetUsers") NQ_THROW(NQ_EException(NQ_TString("No such method")));
            return NQ_TAny(
                NQ_TList{NQ_TAny(NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("127.0.0.1")))});
        });
        // Counts the job's messages from here on; tests clear the counter before the step they
        // measure.
        mCounter = Listen(*mJob);
    }

    // The TaskManager answers the ticket and accepts control requests except the refused.
    void SetTicket(const TK_TTicket& ticket, bool ticketFails = false) {
        // The handler captures the ticket by value, so later edits to the caller's ticket do not
        // reach it; each change needs another SetTicket.
        Fakes::TaskManager().SetHandler(
            [this, ticket, ticketFails](const NQ_TString& method, const NQ_TDict&) -> NQ_TAny {
                if (method == "GetTaskTicket") {
                    if (ticketFails) NQ_THROW(NQ_EException(NQ_TString("no ticket")));
                    return NQ_TAny(ticket);
                }
                // Any other method is refused if the test listed it in mRefused, and otherwise
                // succeeds with true.
                if (mRefused.count(method.Utf8())) NQ_THROW(NQ_EException(NQ_TString("refused")));
                return NQ_TAny(NQ_TBool(true));
            });
        // Drops the job's cached ticket, so the next operation asks the fake again instead of
        // answering from the previous ticket.
        mJob->InvalidateTicket();
    }
    // Task-control requests the TaskManager received (all but ticket look-ups).
    static std::vector<NQ_TDict> ControlRequests() {
        std::vector<NQ_TDict> found;
        for (const NQ_TDict& request : Fakes::TaskManager().Requests()) {
            // The "M" entry of each recorded request holds its method name.
            if (NQ_DYNAMIC_CAST(NQ_TString, request["M"]) != "GetTaskTicket")
                found.push_back(request);
        }
        return found;
    }
    // Only job-changed messages are counted, so other messages the job may send do not affect the
    // expectations.
    uint32_t Changes() const { return mCounter->Count(Vessa::kJobChangedMessage); }

    std::set<std::string> mRefused;
    std::unique_ptr<DV_TDatabase> mDatabase;
    std::unique_ptr<DV_TJob> mJob;
    std::shared_ptr<MessageCounter> mCounter;
};

TEST_F(JobOperationsTest, ControlRequestsCarryTheTaskAndChangeNothing) {
    struct Case {
        const char* name;
        // A pointer to a Job member taking no arguments, called through the DV_TJob object so that
        // one table drives all four requests.
        VessaError (Job::*operation)();
        const char* method;
    };
    const Case cases[] = {
        {"hold", &Job::PutJobOnHold, "HoldTask"},
        {"release", &Job::ReleaseJob, "ReleaseTask"},
        {"abort", &Job::AbortServerJob, "CancelTask"},
        {"delete", &Job::DeleteServerJob, "MoveToTrash"},
    };
    // Hold is set first because a processing job refuses deletion without sending anything (see
    // DeleteWhileProcessingSendsNothing); on hold, all four requests go out.
    mJob->SetRunStatus(Job::kHold);
    mCounter->Clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one control request, so the handler is installed fresh per
        // case.
        SetTicket(TK_TTicket());
        EXPECT_EQ(((*mJob).*c.operation)(), kNoError);
        const auto requests = ControlRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, requests[0]["M"]), c.method);
        // P1 is a list holding the task ID alone, and no P2 is sent: these requests carry no
        // argument except the task.
        EXPECT_EQ(requests[0]["P1"], NQ_TAny(NQ_TList{NQ_TAny(NQ_TString("T1"))}));
        EXPECT_FALSE(requests[0].Contains(NQ_TString("P2")));
    }
    // Neither the run status nor the change count moves, because the job's state is expected to
    // follow only the TaskManager's later events, not a request's success.
    EXPECT_EQ(mJob->GetRunStatus(), Job::kHold);
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(JobOperationsTest, RefusedRequestsAnswerTheirCodesAndLogLines) {
    struct Case {
        VessaError (Job::*operation)();
        const char* method;
        VessaError code;
        const char* line;
    };
    // Each refused request has its own code. Hold, release and abort read as an unreachable
    // workflow system, a refused move to trash reads as a job still processing, and refused
    // priority steps get their own codes. The log line names the operation followed by the
    // exception text.
    const Case cases[] = {
        {&Job::PutJobOnHold, "HoldTask", kWorkflowSystemUnreachable,
         "Exception holding task: refused"},
        {&Job::ReleaseJob, "ReleaseTask", kWorkflowSystemUnreachable,
         "Exception releasing task: refused"},
        {&Job::AbortServerJob, "CancelTask", kWorkflowSystemUnreachable,
         "Exception aborting task: refused"},
        {&Job::DeleteServerJob, "MoveToTrash", kJobIsProcessing,
         "Exception moving task to trash: refused"},
        {&Job::IncreasePriority, "SetPriority", kPriorityIncreaseFailed,
         "Exception increasing task priority: refused"},
        {&Job::DecreasePriority, "SetPriority", kPriorityDecreaseFailed,
         "Exception decreasing task priority: refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Only this case's method is refused; SetPriority serves both priority cases.
        mRefused = {c.method};
        SetTicket(TK_TTicket());
        mCounter->Clear();
        // Captures debug log lines while in scope, so each case checks only its own.
        KelSys::DebugLogCapture capture(0);
        EXPECT_EQ(((*mJob).*c.operation)(), c.code);
        EXPECT_TRUE(capture.Contains(c.line));
        // The refused request was still sent exactly once: the failure comes from the answer, not
        // from a check made before sending.
        EXPECT_EQ(ControlRequests().size(), 1u);
        EXPECT_EQ(Changes(), 0u);
    }
}

TEST_F(JobOperationsTest, DeleteWhileProcessingSendsNothing) {
    mJob->SetRunStatus(Job::kProcessing);
    // A processing job is refused inside the job itself, so the code comes back without any
    // control request reaching the TaskManager.
    EXPECT_EQ(mJob->DeleteServerJob(), kJobIsProcessing);
    EXPECT_TRUE(ControlRequests().empty());
}

TEST_F(JobOperationsTest, PriorityStepsSendTheNeighbourLevelAndAnnounceAtOnce) {
    struct Case {
        int8_t current;
        bool increase;
        VessaError code;
        std::optional<int8_t> sent;
    };
    // The levels are the priorities 127, 126, 50, 0, -50 and -128. Going up from 0 sends 50 and
    // from 126 sends 127; going down from -50 sends -128 and from 0 sends -50. At 127 or -128
    // nothing is sent. 49 falls in the level of 0, so going up sends 50, the priority of the next
    // level, not 49 + 1.
    const Case cases[] = {
        {0, true, kNoError, 50},
        {126, true, kNoError, 127},
        {127, true, kPriorityAtMaximum, {}},
        {-50, false, kNoError, -128},
        {-128, false, kPriorityAtMinimum, {}},
        {0, false, kNoError, -50},
        {49, true, kNoError, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.current) << (c.increase ? " up" : " down"));
        SetTicket(TK_TTicket());
        mJob->SetPriority(c.current);
        // The level as reported before the step: a multiple of 20, from 0 for priority 127 to 100
        // for -128.
        const uint32_t level = mJob->GetPriority();
        mCounter->Clear();
        EXPECT_EQ(c.increase ? mJob->IncreasePriority() : mJob->DecreasePriority(), c.code);
        const auto requests = ControlRequests();
        // The level follows only with the TaskManager's event.
        EXPECT_EQ(mJob->GetPriority(), level);
        // At a limit no request is made and no change is announced.
        if (!c.sent) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(Changes(), 0u);
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, requests[0]["M"]), "SetPriority");
        EXPECT_EQ(requests[0]["P1"], NQ_TAny(NQ_TList{NQ_TAny(NQ_TString("T1"))}));
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt8, requests[0]["P2"]).Value(), *c.sent);
        // A step that was sent announces one change at once, even though the level itself waits
        // for the TaskManager's event.
        EXPECT_EQ(Changes(), 1u);
    }
}

TEST_F(JobOperationsTest, AttentionOptionsWithoutResourceIDAreFinishedAndAborted) {
    // The stale entry must be gone: the call replaces the vector's contents rather than appending
    // to them.
    std::vector<Vessa::uni16string> options{u"stale"};
    EXPECT_EQ(mJob->GetAttentionOptions(options), kNoError);
    // Without a resource ID, the options are the finished and the aborted answer in that order,
    // read through the translations that main installs.
    EXPECT_EQ(options, (std::vector<Vessa::uni16string>{NQ_TString(kFinished).U16(),
                                                        NQ_TString(kAborted).U16()}));
}

TEST_F(JobOperationsTest, AttentionOptionsAreTheOutputContextsButWarningAndError) {
    SetTicket(ProofTicket());
    std::vector<Vessa::uni16string> options;
    EXPECT_EQ(mJob->GetAttentionOptions(options), kNoError);
    // Contexts are offered in key order with Error and Warning left out, each by its description,
    // or by its name when the description is empty.
    EXPECT_EQ(options, (std::vector<Vessa::uni16string>{u"Approve it", u"Rejected"}));

    TK_TTicket none = ProofTicket();
    none.OutputContextDefinitions() = NQ_TDict();
    SetTicket(none);
    // A ticket with no output contexts gives its own code and an empty list, not the two default
    // answers.
    EXPECT_EQ(mJob->GetAttentionOptions(options), kNoAttentionOptions);
    EXPECT_TRUE(options.empty());

    TK_TTicket broken = ProofTicket();
    // An entry that is not a dictionary fails the whole call, yet the option read before it stays
    // in the vector.
    broken.OutputContextDefinitions()["Zrejected"] = NQ_TAny(NQ_TString("no dictionary"));
    SetTicket(broken);
    EXPECT_EQ(mJob->GetAttentionOptions(options), kWorkflowSystemUnreachable);
    EXPECT_EQ(options, std::vector<Vessa::uni16string>{u"Approve it"});

    // A failing ticket look-up answers unreachable.
    SetTicket(ProofTicket(), true);
    EXPECT_EQ(mJob->GetAttentionOptions(options), kWorkflowSystemUnreachable);
}

TEST_F(JobOperationsTest, AnAnswerSendsItsStateNumberToTheTodo) {
    mJob->SetTodoID(NQ_TString("todo-7"));
    struct Case {
        bool proof;
        const char16_t* option;
        VessaError code;
        int32_t state;
    };
    // The two default answers send states 2 and 3; with the proof ticket, its two offered options
    // send 4 and 7. An option the current ticket does not offer, such as a default answer under a
    // resource ID or the dropped Warning context, is refused and nothing is sent.
    const Case cases[] = {
        {false, u"Finished here", kNoError, 2},
        {false, u"Stopped here", kNoError, 3},
        {false, u"Approve it", kUnknownAttentionOption, 0},
        {true, u"Approve it", kNoError, 4},
        {true, u"Rejected", kNoError, 7},
        {true, u"With warnings", kUnknownAttentionOption, 0},
        {true, u"Finished here", kUnknownAttentionOption, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NQ_TString(std::u16string(c.option)).Utf8());
        SetTicket(c.proof ? ProofTicket() : TK_TTicket());
        // Replaces the SetUp handler with one that accepts every method, so mRefused plays no part
        // here.
        Fakes::Todo().SetHandler(
            [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TBool(true)); });
        mCounter->Clear();
        EXPECT_EQ(mJob->ExecuteAttentionOption(c.option, u"olaf"), c.code);
        const auto requests = Fakes::Todo().Requests();
        EXPECT_EQ(Changes(), 0u);
        if (c.code != kNoError) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        const NQ_TDict& request = requests[0];
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, request["M"]), "upd_cpp");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, request["ElemType"]), "todo");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, request["P1"]), "todo-7");
        const NQ_TDict& update = NQ_DYNAMIC_CAST(NQ_TDict, request["P2"]);
        EXPECT_EQ(update.Entries(), 3u);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, update["ID"]), "todo-7");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, update["TypeID"]), "T1");
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, update["State"]).Value(), c.state);
        // P3 names the answering user together with the host the LogonServer reported for that
        // user.
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, request["P3"]), "olaf@127.0.0.1");
    }
    // Answers change neither the run status nor the change count: the job is still expected to
    // need attention after every case.
    EXPECT_EQ(mJob->GetRunStatus(), Job::kNeedsAttention);
}

TEST_F(JobOperationsTest, TheAnsweringUserText) {
    mJob->SetTodoID(NQ_TString("todo-7"));
    mJob->SetAttentionUser(NQ_TUserInfo(NQ_TString("carla"), NQ_TString("press.example")));
    // Four forms of user text. An empty one takes the job's attention user with its host. A name
    // the LogonServer lists takes the host it reports. An unlisted name gets "@" and an empty
    // domain. Text that already holds "@" is sent as given.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"", "carla@press.example"},  // the attention user
        {u"olaf", "olaf@127.0.0.1"},   // known: the server's host
        {u"zed", "zed@"},              // unknown: no domain
        {u"anna@other", "anna@other"},
    };
    for (const auto& [user, text] : cases) {
        SCOPED_TRACE(text);
        Fakes::Todo().SetHandler(
            [](const NQ_TString&, const NQ_TDict&) -> NQ_TAny { return NQ_TAny(NQ_TBool(true)); });
        EXPECT_EQ(mJob->ExecuteAttentionOption(u"Finished here", user), kNoError);
        const auto requests = Fakes::Todo().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TString, requests[0]["P3"]), text);
    }
}

TEST_F(JobOperationsTest, AnswerFailures) {
    // No checkpoint waits: nothing is asked.
    EXPECT_EQ(mJob->ExecuteAttentionOption(u"Finished here", u"olaf"), kWorkflowSystemUnreachable);
    EXPECT_TRUE(Fakes::TaskManager().Requests().empty());
    EXPECT_TRUE(Fakes::Todo().Requests().empty());

    mJob->SetTodoID(NQ_TString("todo-7"));
    SetTicket(TK_TTicket(), true);
    EXPECT_EQ(mJob->ExecuteAttentionOption(u"Finished here", u"olaf"), kWorkflowSystemUnreachable);
    EXPECT_TRUE(Fakes::Todo().Requests().empty());

    // The ElemServer refuses (as for a user who is not the receiver).
    SetTicket(TK_TTicket());
    mRefused = {"upd_cpp"};
    KelSys::DebugLogCapture capture(0);
    // A refused update reads as an unknown error and logs the exception text.
    EXPECT_EQ(mJob->ExecuteAttentionOption(u"Finished here", u"olaf"), kUnknownError);
    EXPECT_TRUE(capture.Contains("Exception while updating TodoServer: refused"));

    // The LogonServer cannot say whether the user is known.
    mRefused.clear();
    Fakes::Logon().SetHandler([](const NQ_TString&, const NQ_TDict&) -> NQ_TAny {
        NQ_THROW(NQ_EException(NQ_TString("logon down")));
    });
    // A failing user look-up at the LogonServer also ends in an unknown error.
    EXPECT_EQ(mJob->ExecuteAttentionOption(u"Finished here", u"olaf"), kUnknownError);
}

// A task's files in a folder of the test's own.
class JobFilesTest : public JobOperationsTest {
protected:
    void SetUp() override {
        JobOperationsTest::SetUp();
        // mkdtemp replaces the trailing six X in place, so the pattern has to be a writable
        // buffer; the returned name becomes the folder of this test.
        std::string pattern = (std::filesystem::temp_directory_path() / "dv-files-XXXXXX").string();
        mFolder = ::mkdtemp(pattern.data());
        // Each of these files holds "content of <name>", which lets the resubmit tests see which
        // source landed where.
        for (const char* name : {"in 1.pdf", "in2.pdf", "out1.pdf", "up1.pdf", "up2.pdf"})
            std::ofstream(mFolder / name) << "content of " << name;
        // out2.pdf exists but is empty, which makes its keyword count as absent.
        std::ofstream(mFolder / "out2.pdf");  // empty
    }
    void TearDown() override {
        std::error_code error;
        // The error_code overload keeps cleanup from throwing if the folder is already gone.
        std::filesystem::remove_all(mFolder, error);
    }
    std::filesystem::path Path(const char* name) const { return mFolder / name; }
    NQ_TAny Url(const char* name) const { return NQ_TAny(UrlOf(Path(name))); }
    // A keyword name is the file's URL as text, the same form the job's keywords use.
    std::string Key(const char* name) const { return TextOf(UrlOf(Path(name))); }

    // The ticket lists two outputs unless outputs is false, then two inputs, then a report that is
    // never created on disk.
    TK_TTicket FileTicket(bool outputs = true) const {
        TK_TTicket ticket;
        if (outputs) {
            ticket.Outputs().Append(Url("out1.pdf"));
            ticket.Outputs().Append(Url("out2.pdf"));
        }
        ticket.Inputs().Append(Url("in 1.pdf"));
        ticket.Inputs().Append(Url("in2.pdf"));
        ticket.Reports().Append(Url("report.txt"));  // never written
        return ticket;
    }

    std::filesystem::path mFolder;
};

std::vector<std::string> KeyNames(const std::vector<Vessa::JobFileKeyword>& keywords) {
    // Collects the key names and checks along the way that every keyword the job made is primary
    // and not a parameter.
    std::vector<std::string> names;
    for (const auto& keyword : keywords) {
        EXPECT_TRUE(keyword.IsPrimary());
        EXPECT_FALSE(keyword.IsParameter());
        names.push_back(keyword.GetKeyName());
    }
    return names;
}

TEST_F(JobFilesTest, KeywordsAreOutputsElseInputsThenReports) {
    SetTicket(FileTicket());
    // The existing entry must stay at index 0: the call appends rather than replacing.
    std::vector<Vessa::JobFileKeyword> keywords{Vessa::JobFileKeyword("kept", false, false)};
    EXPECT_EQ(mJob->GetFileKeywords(keywords), kNoError);
    // While outputs exist, the inputs are left out: the list is the outputs followed by the
    // reports.
    EXPECT_EQ(KeyNames({keywords.begin() + 1, keywords.end()}),
              (std::vector<std::string>{Key("out1.pdf"), Key("out2.pdf"), Key("report.txt")}));
    EXPECT_EQ(keywords[0].GetKeyName(), "kept");
    // The space in "in 1.pdf" is escaped as %20 in its key.
    EXPECT_NE(Key("in 1.pdf").find("in%201.pdf"), std::string::npos);

    SetTicket(FileTicket(false));
    keywords.clear();
    EXPECT_EQ(mJob->GetFileKeywords(keywords), kNoError);
    // Without outputs, the inputs take their place, still followed by the report.
    EXPECT_EQ(KeyNames(keywords),
              (std::vector<std::string>{Key("in 1.pdf"), Key("in2.pdf"), Key("report.txt")}));

    TK_TTicket mistyped = FileTicket();
    // A report entry that is not a URL fails the call, and the three keywords read before it stay
    // appended.
    mistyped.Reports().Append(NQ_TAny(NQ_TString("not a URL")));
    SetTicket(mistyped);
    keywords.clear();
    KelSys::DebugLogCapture capture(0);
    EXPECT_EQ(mJob->GetFileKeywords(keywords), kWorkflowSystemUnreachable);
    EXPECT_EQ(keywords.size(), 3u);
    EXPECT_TRUE(capture.Contains("Exception getting list of files: "));
}

TEST_F(JobFilesTest, KeywordsExistForReadableNonEmptyFilesOfAnyArray) {
    SetTicket(FileTicket());
    // The keys asked for cover an input, a full and an empty output, the unwritten report, a path
    // outside the ticket, and a file on disk that the ticket does not list.
    const std::vector<std::string> asked{Key("in 1.pdf"),   Key("out1.pdf"),       Key("out2.pdf"),
                                         Key("report.txt"), "file:///nowhere.pdf", Key("up1.pdf")};
    std::vector<int> exists{9};
    EXPECT_EQ(mJob->DoFileKeywordsExist(asked, exists), kNoError);
    // Traced: in 1.pdf and out1.pdf are listed and non-empty, giving 1 and 1. out2.pdf is empty,
    // report.txt is missing, the outside path is unlisted, and up1.pdf is unlisted though present,
    // giving 0 each. The stale 9 is replaced by one flag per key asked, in order.
    EXPECT_EQ(exists, (std::vector<int>{1, 1, 0, 0, 0, 0}));

    SetTicket(FileTicket(), true);
    exists = {9};
    EXPECT_EQ(mJob->DoFileKeywordsExist(asked, exists), kWorkflowSystemUnreachable);
    // On failure the vector is left exactly as it was.
    EXPECT_EQ(exists, std::vector<int>{9});
}

TEST_F(JobFilesTest, PrimaryFileAndReferences) {
    SetTicket(FileTicket());
    Vessa::JobReferencePtr reference;
    // The primary file is the first output, referenced under the keyword "Main" as a job-file
    // reference of task T1.
    EXPECT_EQ(mJob->GetPrimaryFile(reference), kNoError);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->GetFileSpec().GetPath(), Path("out1.pdf"));
    EXPECT_EQ(reference->GetKeyword(), "Main");
    EXPECT_EQ(reference->GetJobID(), "T1");
    EXPECT_EQ(reference->GetType(), Vessa::JobReference::kJobFileReference);

    SetTicket(FileTicket(false));
    EXPECT_EQ(mJob->GetPrimaryFile(reference), kNoError);
    // Without outputs, the first input becomes the primary file.
    EXPECT_EQ(reference->GetFileSpec().GetPath(), Path("in 1.pdf"));

    SetTicket(TK_TTicket());
    Vessa::JobReferencePtr untouched;
    // A ticket with no files gives its own code and leaves the pointer empty.
    EXPECT_EQ(mJob->GetPrimaryFile(untouched), kNoPrimaryFile);
    EXPECT_FALSE(untouched);

    SetTicket(FileTicket());
    // Any listed file, even a report not on disk, is found by its key and referenced with that key
    // as its keyword.
    EXPECT_EQ(mJob->GetJobReference(Key("report.txt"), reference), kNoError);
    EXPECT_EQ(reference->GetFileSpec().GetPath(), Path("report.txt"));
    EXPECT_EQ(reference->GetKeyword(), Key("report.txt"));
    EXPECT_EQ(mJob->GetJobReference(Key("in2.pdf"), reference), kNoError);
    EXPECT_EQ(reference->GetFileSpec().GetPath(), Path("in2.pdf"));
    // A key the ticket does not list is not found.
    EXPECT_EQ(mJob->GetJobReference("file:///nowhere.pdf", reference), kFileNotFound);

    SetTicket(FileTicket(), true);
    KelSys::DebugLogCapture capture(0);
    // Ticket failures in both calls are logged, each with its own line.
    EXPECT_EQ(mJob->GetPrimaryFile(reference), kWorkflowSystemUnreachable);
    EXPECT_EQ(mJob->GetJobReference(Key("in2.pdf"), reference), kWorkflowSystemUnreachable);
    EXPECT_TRUE(capture.Contains("Exception getting primary file: "));
    EXPECT_TRUE(capture.Contains("Exception opening file: "));
}

TEST_F(JobFilesTest, ResubmitReplacesInputsUntilAKeywordNamesNone) {
    SetTicket(FileTicket());
    const std::vector<Vessa::JobFileKeyword> keywords{
        Vessa::JobFileKeyword(Key("in 1.pdf"), true, false),
        Vessa::JobFileKeyword(Key("out1.pdf"), true, false),  // an output: not replaced
    };
    const std::vector<KelSys::FileSpec> files{KelSys::FileSpec(Path("up1.pdf")),
                                              KelSys::FileSpec(Path("up2.pdf"))};
    // Keywords are handled in order. The first input is overwritten with up1.pdf, whose source is
    // then deleted. The second keyword names an output, so the call stops there with not found and
    // leaves out1.pdf and up2.pdf as they were.
    EXPECT_EQ(mJob->ResubmitFiles(keywords, files, true), kFileNotFound);
    EXPECT_EQ(Read(Path("in 1.pdf")), "content of up1.pdf");
    EXPECT_FALSE(std::filesystem::exists(Path("up1.pdf")));
    EXPECT_EQ(Read(Path("out1.pdf")), "content of out1.pdf");
    EXPECT_TRUE(std::filesystem::exists(Path("up2.pdf")));
    // Resubmitting only replaces files; no control request goes to the task.
    EXPECT_TRUE(ControlRequests().empty());  // the task is not asked to restart

    // Kept sources without deleting.
    const std::vector<Vessa::JobFileKeyword> second{
        Vessa::JobFileKeyword(Key("in2.pdf"), true, false)};
    // With deletion off, the source stays after its content is copied over in2.pdf.
    EXPECT_EQ(mJob->ResubmitFiles(second, {KelSys::FileSpec(Path("up2.pdf"))}, false), kNoError);
    EXPECT_EQ(Read(Path("in2.pdf")), "content of up2.pdf");
    EXPECT_TRUE(std::filesystem::exists(Path("up2.pdf")));
}

TEST_F(JobFilesTest, ResubmitFailures) {
    SetTicket(FileTicket());
    const std::vector<Vessa::JobFileKeyword> keywords{
        Vessa::JobFileKeyword(Key("in 1.pdf"), true, false)};
    KelSys::DebugLogCapture capture(0);
    // A missing source fails the replacement, and the log names the keyword's key.
    EXPECT_EQ(mJob->ResubmitFiles(keywords, {KelSys::FileSpec(Path("missing.pdf"))}, true),
              kResubmitFailed);
    EXPECT_TRUE(capture.Contains("Failed to replace the file: " + Key("in 1.pdf")));
    // Fewer files than keywords.
    EXPECT_EQ(mJob->ResubmitFiles(keywords, {}, true), kResubmitFailed);

    // Empty lists succeed, but they still need the ticket: once its look-up fails they answer
    // unreachable and log the exception.
    EXPECT_EQ(mJob->ResubmitFiles({}, {}, true), kNoError);
    SetTicket(FileTicket(), true);
    EXPECT_EQ(mJob->ResubmitFiles({}, {}, true), kWorkflowSystemUnreachable);
    // The failing ticket is expected to be looked up only once.
    EXPECT_EQ(Fakes::TaskManager().Requests("GetTaskTicket").size(), 1u);
    EXPECT_TRUE(capture.Contains("Exception resubmitting files: no ticket"));
}

TEST(FileSpecToURL, IsTheLocalFileURL) {
    // A path with a space makes the round trip: the URL is local and gives back the same path.
    const NQ_TURL url = FileSpecToURL(KelSys::FileSpec(std::filesystem::path("/data/a b.pdf")));
    EXPECT_TRUE(url.IsLocal());
    EXPECT_EQ(url.LocalName().Utf8(), "/data/a b.pdf");
}

}  // namespace
}  // namespace DatabaseTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The translations of the two checkpoint answers, read once per process.
    std::string pattern = (std::filesystem::temp_directory_path() / "dv-locale-XXXXXX").string();
    const std::filesystem::path locale = ::mkdtemp(pattern.data());
    std::ofstream(locale / "todolist.json")
        << R"({"todo.state.finished": ")" << DatabaseTest::kFinished
        << R"(", "todo.state.aborted": ")" << DatabaseTest::kAborted << "\"}";
    NQ_TDict properties;
    properties.Add(NQ_TString("dev.dat.locale"), NQ_TAny(NQ_TString(locale.string())));
    Loc::Instance().SetContextProperties(properties);
    Loc::Instance().AddDatabase(NQ_TString("todolist"));
    ::testing::AddGlobalTestEnvironment(new DatabaseTest::FakeInstallation());
    // Tests run once the translations are in place; the folder is removed only afterwards, with
    // errors ignored.
    const int result = RUN_ALL_TESTS();
    std::error_code error;
    std::filesystem::remove_all(locale, error);
    return result;
}
