/*
 * End-to-end workflow tests against the in-process simulator. WorkflowFixture freezes the
 * simulated clock and opens clients for the task manager and control services. A test loads a
 * ticket, launches it through CTPP, and moves time forward with StepClock, so tasks advance only
 * when stepped. Events gathers broadcast events of chosen types under a mutex and lets a test
 * wait, for up to ten seconds, until enough events with one operation have arrived. The tests
 * cover task-table paging and filters, checkpoints answered through the element service, history
 * queries, job records, ink and resource look-ups, and control calls that stop services or change
 * tickets and containers.
 */
#include "SimFixture.h"

#include <Cardo/EB_TListener.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TTicket.h>
#include <dbfilter/DB_TFilterSet.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Builds a dictionary from literal key/value pairs in the given order, with each key turned into
// an NQ_TString.
NQ_TDict Dict(std::initializer_list<std::pair<const char*, NQ_TAny>> entries) {
    NQ_TDict dict;
    for (const auto& [key, value] : entries) dict.Add(NQ_TString(key), value);
    return dict;
}

// Casts to NQ_TString and returns UTF-8. The cast throws for a value of another class, so this
// also serves as a type check.
std::string TextOf(const NQ_TAny& value) {
    return NQ_DYNAMIC_CAST(NQ_TString, value).Utf8();
}

// Records the broadcast events whose Type matches any of the given names. Handler may be called
// from the listener's side while the test thread reads, so the list is guarded by mMutex, and
// waiters are woken through mChanged.
class Events {
public:
    // One filter per type; each extra filter widens the set of accepted events, as the tests that
    // listen to two types rely on.
    explicit Events(std::initializer_list<const char*> types) : mListener(NQ_TString("")) {
        for (const char* type : types) mListener.AddFilter(Dict({{"Type", Text(type)}}));
        // this is passed as the context pointer that Handler casts back.
        mListener.SetHandler(&Events::Handler, this);
    }
    static void Handler(const NQ_TDict& event, void* context) {
        auto* self = static_cast<Events*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            // The event is appended under the lock, and notify runs after the lock is released, so
            // a woken waiter can take it at once.
            self->mEvents.push_back(event);
        }
        self->mChanged.notify_all();
    }
    // Events whose key equals the text, in arrival order.
    std::vector<NQ_TDict> With(const char* key, const std::string& value) const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<NQ_TDict> found;
        for (const auto& e : mEvents) {
            // TryCast gives null when the key is missing or not text, so such events are skipped
            // rather than throwing.
            const auto* text = e[key].TryCast<NQ_TString>();
            if (text != nullptr && text->Utf8() == value) found.push_back(e);
        }
        return found;
    }
    // Operation names of the matching events, in arrival order. With takes the lock itself, so
    // this method does not.
    std::vector<std::string> Operations(const char* key, const std::string& value) const {
        std::vector<std::string> ops;
        for (const auto& e : With(key, value)) ops.push_back(TextOf(e["Operation"]));
        return ops;
    }
    // Waits until at least count events match both the key value and the operation; it returns
    // false after ten seconds.
    bool WaitFor(const char* key, const std::string& value, const std::string& operation,
                 size_t count = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate rescans every event on each wakeup, so events that arrived before the call
        // count too.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const auto& e : mEvents) {
                const auto* text = e[key].TryCast<NQ_TString>();
                const auto* op = e["Operation"].TryCast<NQ_TString>();
                if (text && op && text->Utf8() == value && op->Utf8() == operation) ++n;
            }
            return n >= count;
        });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<NQ_TDict> mEvents;
    // Last, so that it stops delivering before the members above go.
    EB_TListener mListener;
};

// Builds one condition: the operator, such as " = ", " like " or " in ", goes into a one-element
// array, the values into another, and negate inverts the condition.
DB_TFilter Filter(const char* table, const char* field, const char* op,
                  std::initializer_list<NQ_TAny> values, bool negate = false) {
    DB_TFilter filter(NQ_TString(table), NQ_TString(field), NQ_TArray{Text(op)}, NQ_TArray(values));
    filter.SetNegate(negate);
    return filter;
}

class WorkflowFixture : public SimFixture {
protected:
    // The clock is frozen before any client is made, so tasks move only through Step.
    void SetUp() override {
        SimFixture::SetUp();
        sim->Clock().SetRate(0);
        tm = Client("TaskManager");
        control = Client("SimControl");
    }

    // Loads a ticket by its type/name path, adds one input file URL under /tmp/in and sets the
    // fixed owner that the tests later expect in UserName.
    TK_TTicket Ticket(const char* path, const char* file) {
        auto tickets = Client("TicketServer");
        TK_TTicket ticket =
            NQ_DYNAMIC_CAST(TK_TTicket, tickets->RPC(NQ_TString("Load"), Text(path)));
        ticket.Inputs().Append(NQ_TAny(NQ_TURL(NQ_TString(std::string("file:///tmp/in/") + file))));
        ticket.SetUserName(NQ_TUserInfo(NQ_TString("anna"), NQ_TString("127.0.0.1")));
        return ticket;
    }
    // Launches a task with CTPP and returns its task ID. The arguments after the ticket are an
    // empty list, a false flag and an empty dictionary; WarningFlagEndsWithAWarning passes true
    // for that flag.
    std::string Launch(const char* path, const char* file) {
        return TextOf(tm->RPC(NQ_TString("CTPP"), NQ_TAny(Ticket(path, file)), NQ_TAny(NQ_TList()),
                              NQ_TAny(NQ_TBool(false)), NQ_TAny(NQ_TDict())));
    }
    // Moves the simulated clock forward by ms through the control service, which is the only way
    // time moves while the rate is zero.
    void Step(int ms) { control->RPC(NQ_TString("StepClock"), NQ_TAny(NQ_TInt32(ms))); }
    // Task-manager calls such as HoldTask, CancelTask and SetPriority take a list of IDs; this
    // wraps a single one.
    static NQ_TList Ids(const std::string& id) {
        NQ_TList list;
        list.Append(Text(id.c_str()));
        return list;
    }

    std::unique_ptr<NQM_TClient> tm;
    std::unique_ptr<NQM_TClient> control;
};

}  // namespace

TEST_F(WorkflowFixture, LaunchedTaskRunsThroughItsLifeWithEvents) {
    Events events({"TaskManager"});
    const std::string id = Launch("Preflight/Standard PDF", "brochure.pdf");
    // This adds one message; the simulated run adds the other two of the three AddMessage events
    // counted below.
    tm->RPC(NQ_TString("AddMessage"), Text(id.c_str()),
            NQ_TAny(Dict({{"Severity", Text("WARNING")},
                          {"Message", Text("dovel.message.NoJobMatched")},
                          {"Parameters", NQ_TAny(NQ_TArray{Text("LH-1"), Text("2")})}})));
    // Three simulated seconds take the task from Started to Finished.
    Step(3000);
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Finished"));
    const auto ops = events.Operations("TaskID", id);
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(ops[0], "Create");
    EXPECT_EQ(ops[1], "Started");
    EXPECT_EQ(ops.back(), "Finished");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "SetProgress"), ops.end());
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "AddMessage"), 3);
    const NQ_TDict create = events.With("TaskID", id)[0];
    const auto& info = NQ_DYNAMIC_CAST(NQ_TDict, create["TaskMonitorInfo"]);
    EXPECT_EQ(TextOf(info["WFID"]), std::string("wfsim-workflow-id") + id);
    EXPECT_EQ(TextOf(info["Name"]), "brochure.pdf");
    EXPECT_EQ(TextOf(info["UserName"]), "anna@127.0.0.1");
    EXPECT_EQ(TextOf(info["TaskType"]), "Preflight");
    // 127 is the state that the seeded-task test counts as running.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, info["ExecState"]).Value(), 127);
    const NQ_TDict finished = events.With("TaskID", id).back();
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, finished["Status"]).Value(), 0);
    EXPECT_NO_THROW(NQ_DYNAMIC_CAST(NQ_TTime, finished["Ended"]));

    const auto all =
        NQ_DYNAMIC_CAST(NQ_TArray, tm->RPC(NQ_TString("GetMessages"), Text(id.c_str()),
                                           NQ_TAny(NQ_TInt32(1)), NQ_TAny(NQ_TInt32(500))));
    // Element 0 is the total message count, 3, followed by the messages from index 1 up to the
    // limit, so four elements in all.
    ASSERT_EQ(all.Size(), 4u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, all[0]).Value(), 3);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TDict, all[1])["Message"]), "dovel.message.NoJobMatched");
    // Starting at message 3 gives the count plus the one remaining message, two elements.
    const auto page =
        NQ_DYNAMIC_CAST(NQ_TArray, tm->RPC(NQ_TString("GetMessages"), Text(id.c_str()),
                                           NQ_TAny(NQ_TInt32(3)), NQ_TAny(NQ_TInt32(500))));
    ASSERT_EQ(page.Size(), 2u);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TDict, page[1])["Message"]), "Preflight report written");

    // GetTaskTicket returns the ticket together with the output the run produced; an unknown ID
    // throws.
    const auto ticket = NQ_DYNAMIC_CAST(
        TK_TTicket,
        tm->RPC(NQ_TString("GetTaskTicket"), Text(id.c_str()), NQ_TAny(NQ_TBool(true))));
    ASSERT_EQ(ticket.Outputs().Size(), 1u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TURL, ticket.Outputs()[0]).Name(), NQ_TString("brochure.pdf"));
    EXPECT_THROW(tm->RPC(NQ_TString("GetTaskTicket"), Text("task-none"), NQ_TAny(NQ_TBool(true))),
                 NQ_EException);
}

TEST_F(WorkflowFixture, TaskTablePagesNewestFirst) {
    constexpr int kLaunched = 150;
    // Each launch is followed by a one-millisecond step, so the tasks are created at different
    // simulated times for the order check below.
    for (int i = 0; i < kLaunched; ++i) {
        Launch("Preflight/Standard PDF", ("f" + std::to_string(i) + ".pdf").c_str());
        Step(1);
    }
    DB_TFilterSet notSub;
    // A negated equality on TaskType selects every task that is not a sub task; the seeded tasks
    // match too, so count is at least kLaunched.
    notSub.Add(Filter("WIPTasks", "TaskType", " = ", {Text("sub")}, true));
    // Sort key -10 is expected to give newest first, which the loop checks on record[10].
    const NQ_TAny sort(NQ_TArray{NQ_TAny(NQ_TInt16(-10))});
    const auto opened =
        NQ_DYNAMIC_CAST(NQ_TArray, tm->RPC(NQ_TString("QTO"), NQ_TAny(notSub), sort));
    // QTO opens a query: element 0 is a handle for paging with QTG, and element 1 is the total row
    // count.
    const int32_t handle = NQ_DYNAMIC_CAST(NQ_TInt32, opened[0]).Value();
    const int32_t count = NQ_DYNAMIC_CAST(NQ_TInt32, opened[1]).Value();
    EXPECT_EQ(static_cast<size_t>(count), sim->Tasks().TaskCount());
    EXPECT_GE(count, kLaunched);
    std::vector<NQ_TTime> created;
    // Pages of 100 with 1-based, inclusive bounds (1–100, 101–200, …) until a page holds only the
    // header row.
    for (int32_t first = 1;; first += 100) {
        const auto rows = NQ_DYNAMIC_CAST(
            NQ_TArray, tm->RPC(NQ_TString("QTG"), NQ_TAny(NQ_TInt32(handle)),
                               NQ_TAny(NQ_TInt32(first)), NQ_TAny(NQ_TInt32(first + 99))));
        // Every page starts with a header row whose first cell is ID, so a page has at most 101
        // rows.
        EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TArray, rows[0])[0]), "ID");
        if (rows.Size() < 2) break;
        EXPECT_LE(rows.Size(), 101u);
        for (uint32_t i = 1; i < rows.Size(); ++i) {
            const auto& record = NQ_DYNAMIC_CAST(NQ_TArray, rows[i]);
            EXPECT_EQ(record.Size(), 31u);
            created.push_back(NQ_DYNAMIC_CAST(NQ_TTime, record[10]));
            // These casts only check column types; each one throws if its column holds another
            // class.
            NQ_DYNAMIC_CAST(NQ_TUInt8, record[14]);
            NQ_DYNAMIC_CAST(NQ_TInt16, record[17]);
            NQ_DYNAMIC_CAST(NQ_TInt8, record[21]);
            // The WFID names the parent task, or the task itself when it has none.
            const std::string parent = TextOf(record[2]);
            // record[30] is the WFID. Its first 17 characters match the fixed prefix checked in
            // the first test, and the rest is the parent's ID, or the task's own ID when it has no
            // parent.
            EXPECT_EQ(TextOf(record[30]).substr(17), parent.empty() ? TextOf(record[0]) : parent);
        }
    }
    EXPECT_EQ(created.size(), static_cast<size_t>(count));
    // Newest first: no row may be created strictly after the row before it, though equal times are
    // allowed.
    for (size_t i = 1; i < created.size(); ++i) EXPECT_FALSE(created[i - 1] < created[i]) << i;
    // QTC closes the handle, and QTG on it then throws.
    tm->RPC(NQ_TString("QTC"), NQ_TAny(NQ_TInt32(handle)));
    EXPECT_THROW(tm->RPC(NQ_TString("QTG"), NQ_TAny(NQ_TInt32(handle)), NQ_TAny(NQ_TInt32(1)),
                         NQ_TAny(NQ_TInt32(100))),
                 NQ_EException);

    // The previous-job look-up: newest task of one file, ticket and step.
    DB_TFilterSet lookup;
    // Filter sets combine in postfix order: each And() joins the two newest entries, so this reads
    // as not-sub AND file AND ticket AND step. The table name is left empty here.
    lookup.Add(Filter("", "TaskType", " != ", {Text("sub")}));
    lookup.Add(Filter("", "FileName", " = ", {Text("f7.pdf")}));
    lookup.And();
    lookup.Add(Filter("", "TicketName", " = ", {Text("Standard PDF")}));
    lookup.And();
    lookup.Add(Filter("", "TaskNameLoc", " = ", {Text("Preflight")}));
    lookup.And();
    const auto found =
        NQ_DYNAMIC_CAST(NQ_TArray, tm->RPC(NQ_TString("QTA"), NQ_TAny(lookup), sort));
    // QTA returns the header plus the matches, and exactly one task of f7.pdf matches, with the
    // file name in column 8.
    ASSERT_EQ(found.Size(), 2u);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TArray, found[1])[8]), "f7.pdf");
    DB_TFilterSet hostile;
    // A field that is not in the task table makes QTA throw instead of matching nothing.
    hostile.Add(Filter("", "Password", " = ", {Text("x")}));
    EXPECT_THROW(tm->RPC(NQ_TString("QTA"), NQ_TAny(hostile), sort), NQ_EException);
}

TEST_F(WorkflowFixture, CheckpointHoldReleaseAndAnswer) {
    Events events({"TaskManager", "ElemServer"});
    const std::string id = Launch("Proofing/Contract Proof", "poster.pdf");
    Step(1000);
    // The checkpoint's to-do is announced as an Added event whose TypeID is the task ID.
    ASSERT_TRUE(events.WaitFor("TypeID", id, "Added"));
    const NQ_TDict added = events.With("TypeID", id)[0];
    const auto& todo = NQ_DYNAMIC_CAST(TD_TTodoWrapper, added["ID"]);
    EXPECT_EQ(todo.getType(), NQ_TString("CheckPoint"));
    EXPECT_EQ(todo.getReceiver().Name(), NQ_TString("olaf"));
    const std::string todoId = TextOf(added["TodoID"]);

    auto elem = Client("ElemServer");
    DB_TFilterSet byTask;
    byTask.Add(Filter("TodoTable", "TypeID", " in ", {Text(id.c_str())}));
    const NQ_TDict query = Dict({{"M", Text("qa_cpp")},
                                 {"ElemType", Text("todo")},
                                 {"P1", NQ_TAny(byTask)},
                                 {"P2", NQ_TAny(NQ_TArray())}});
    const auto todos = NQ_DYNAMIC_CAST(NQ_TArray, elem->RPC(query));
    ASSERT_EQ(todos.Size(), 1u);
    const auto& item = NQ_DYNAMIC_CAST(NQ_TDict, todos[0]);  // todos is held above
    EXPECT_EQ(TextOf(item["ID"]), todoId);
    EXPECT_EQ(TextOf(item["Subject"]), "Approve the contract proof?");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TUserInfo, item["OpTo"]).Name(), NQ_TString("olaf"));

    // Holding publishes the task again as a second Create event, with ExecState -1 and the
    // original creation time.
    tm->RPC(NQ_TString("HoldTask"), NQ_TAny(Ids(id)));
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Create", 2));
    auto creates = [&] {
        std::vector<NQ_TDict> found;
        for (const auto& e : events.With("TaskID", id))
            if (TextOf(e["Operation"]) == "Create") found.push_back(e);
        return found;
    };
    const auto afterHold = creates();
    const auto& held = NQ_DYNAMIC_CAST(NQ_TDict, afterHold[1]["TaskMonitorInfo"]);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, held["ExecState"]).Value(), -1);
    EXPECT_EQ(held["Created"],
              NQ_DYNAMIC_CAST(NQ_TDict, afterHold[0]["TaskMonitorInfo"])["Created"]);
    tm->RPC(NQ_TString("ReleaseTask"), NQ_TAny(Ids(id)));
    // Releasing brings a third Create in the running state and adds the checkpoint to-do again, so
    // a second Added event is awaited.
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Create", 3));
    ASSERT_TRUE(events.WaitFor("TypeID", id, "Added", 2));
    const auto afterRelease = creates();
    const auto& released = NQ_DYNAMIC_CAST(NQ_TDict, afterRelease[2]["TaskMonitorInfo"]);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, released["ExecState"]).Value(), 127);
    // The task is released but not finished, since the checkpoint still waits for its answer.
    EXPECT_TRUE(events.Operations("TaskID", id).back() != "Finished");

    // upd_cpp answers the to-do: P1 and the ID in P2 name it, TypeID names the task, State the
    // chosen answer, and P3 the answering user.
    const NQ_TDict answer = Dict({{"M", Text("upd_cpp")},
                                  {"ElemType", Text("todo")},
                                  {"P1", Text(todoId.c_str())},
                                  {"P2", NQ_TAny(Dict({{"ID", Text(todoId.c_str())},
                                                       {"TypeID", Text(id.c_str())},
                                                       {"State", NQ_TAny(NQ_TInt32(2))}}))},
                                  {"P3", Text("olaf@127.0.0.1")}});
    elem->RPC(answer);
    EXPECT_THROW(elem->RPC(answer), NQ_EException);  // answered once only
    // Once answered, the to-do no longer matches the query.
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TArray, elem->RPC(query)).Size(), 0u);
    // The task finishes only after the answer and one more step.
    Step(1000);
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Finished"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, events.With("TaskID", id).back()["Status"]).Value(), 0);
}

// "upd_cpp" with a 32-bit state, as the job database sends it.
NQ_TDict TodoAnswer(const std::string& todoId, const std::string& taskId, NQ_TAny state,
                    const char* user) {
    // The state is taken as a plain NQ_TAny, so a test can send an integer of the wrong width on
    // purpose.
    return Dict({{"M", Text("upd_cpp")},
                 {"ElemType", Text("todo")},
                 {"P1", Text(todoId.c_str())},
                 {"P2", NQ_TAny(Dict({{"ID", Text(todoId.c_str())},
                                      {"TypeID", Text(taskId.c_str())},
                                      {"State", std::move(state)}}))},
                 {"P3", Text(user)}});
}

TEST_F(WorkflowFixture, CheckpointIsAnsweredOnlyByItsReceiver) {
    Events events({"TaskManager", "ElemServer"});
    const std::string id = Launch("Proofing/Contract Proof", "poster.pdf");
    Step(1000);
    ASSERT_TRUE(events.WaitFor("TypeID", id, "Added"));
    const std::string todoId = TextOf(events.With("TypeID", id)[0]["TodoID"]);
    auto elem = Client("ElemServer");
    // The output contexts come from a fresh copy of the same ticket; five are defined.
    const NQ_TArray contexts =
        Ticket("Proofing/Contract Proof", "x.pdf").GetOutputContextDefinitions();
    ASSERT_EQ(contexts.Size(), 5u);
    ASSERT_EQ(TextOf(contexts[1]), "Corrections");

    struct Refused {
        NQ_TAny state;
        const char* user;
    };
    // State 5 selects contexts[1], as the acceptance message below shows, while 4 + 5 points past
    // the five contexts.
    const Refused refused[] = {
        {NQ_TAny(NQ_TInt32(5)), "carla@127.0.0.1"},     // not the receiver
        {NQ_TAny(NQ_TInt32(5)), "anna@127.0.0.1"},      // the task's owner is not asked
        {NQ_TAny(NQ_TInt32(5)), "olaf@press.example"},  // another olaf
        {NQ_TAny(NQ_TInt32(5)), "@127.0.0.1"},
        {NQ_TAny(NQ_TInt16(5)), "olaf@127.0.0.1"},      // the state is a 32-bit integer
        {NQ_TAny(NQ_TInt32(4 + 5)), "olaf@127.0.0.1"},  // no such output context
    };
    for (const Refused& r : refused) {
        EXPECT_THROW(elem->RPC(TodoAnswer(todoId, id, r.state, r.user)), NQ_EException) << r.user;
    }
    // None of the refused answers removed the to-do, so it is still pending beside the seeded
    // ones.
    EXPECT_EQ(sim->Tasks().PendingTodos().size(), 3u);  // two seeded, this one

    // The host is compared without case and trailing dot.
    elem->RPC(TodoAnswer(todoId, id, NQ_TAny(NQ_TInt32(5)), "olaf@127.0.0.1."));
    // The accepted answer shows up as the task's second AddMessage event, naming the user exactly
    // as sent, trailing dot included, and the chosen context.
    ASSERT_TRUE(events.WaitFor("TaskID", id, "AddMessage", 2));
    const NQ_TDict last = events.With("TaskID", id).back();
    const NQ_TDict& message = NQ_DYNAMIC_CAST(NQ_TDict, last["Message"]);
    EXPECT_EQ(TextOf(message["Message"]),
              "Checkpoint answered by olaf@127.0.0.1.: " + TextOf(contexts[1]));
    Step(1000);
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Finished"));
}

// The demo site with the checkpoints of the proofing and approval scripts sent to the
// placeholders "Any user..." and "Task Owner...".
class PlaceholderFixture : public WorkflowFixture {
protected:
    // Copies the demo site into a fresh temporary folder. It then rewrites the first and second
    // occurrences of the fixed receiver in tasks.json to the two placeholders, in that order,
    // before the base SetUp loads siteFolder.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wfsim-site-XXXXXX").string();
        mSiteCopy = ::mkdtemp(pattern.data());
        std::filesystem::copy(DemoSite(), mSiteCopy, std::filesystem::copy_options::recursive);
        const auto tasks = mSiteCopy / "tasks.json";
        std::string text;
        {
            std::ifstream in(tasks);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (const char* receiver : {"Any user...", "Task Owner..."}) {
            const std::string olaf = "\"Receiver\": \"olaf\"";
            const auto at = text.find(olaf);
            // A fatal failure here ends SetUp before the simulator starts, and googletest then
            // skips the test body.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, olaf.size(), std::string("\"Receiver\": \"") + receiver + "\"");
        }
        std::ofstream(tasks) << text;
        // siteFolder must be set before SimFixture::SetUp reads it.
        siteFolder = mSiteCopy;
        WorkflowFixture::SetUp();
    }
    void TearDown() override {
        // The simulator is shut down before its site folder is removed.
        WorkflowFixture::TearDown();
        std::error_code error;
        std::filesystem::remove_all(mSiteCopy, error);
    }

private:
    std::filesystem::path mSiteCopy;
};

TEST_F(PlaceholderFixture, PlaceholderReceivers) {
    Events events({"TaskManager", "ElemServer"});
    auto elem = Client("ElemServer");
    // Any user may answer the proof; the launching user owns it.
    const std::string proof = Launch("Proofing/Contract Proof", "poster.pdf");
    // Only the owner (anna) answers the approval.
    const std::string approval = Launch("checkpoint/Approval", "run.pdf");
    Step(1000);
    ASSERT_TRUE(events.WaitFor("TypeID", proof, "Added"));
    ASSERT_TRUE(events.WaitFor("TypeID", approval, "Added"));
    const std::string proofTodo = TextOf(events.With("TypeID", proof)[0]["TodoID"]);
    const std::string approvalTodo = TextOf(events.With("TypeID", approval)[0]["TodoID"]);

    // An empty user name is refused even where any user may answer.
    EXPECT_THROW(elem->RPC(TodoAnswer(proofTodo, proof, NQ_TAny(NQ_TInt32(2)), "")), NQ_EException);
    elem->RPC(TodoAnswer(proofTodo, proof, NQ_TAny(NQ_TInt32(2)), "carla@127.0.0.1"));
    // The approval goes to the task owner only, so another user or the owner's name at another
    // host is refused.
    for (const char* other : {"olaf@127.0.0.1", "carla@127.0.0.1", "anna@press.example"}) {
        EXPECT_THROW(elem->RPC(TodoAnswer(approvalTodo, approval, NQ_TAny(NQ_TInt32(3)), other)),
                     NQ_EException)
            << other;
    }
    elem->RPC(TodoAnswer(approvalTodo, approval, NQ_TAny(NQ_TInt32(3)), "anna@127.0.0.1"));
    ASSERT_TRUE(events.WaitFor("TaskID", approval, "Finished"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, events.With("TaskID", approval).back()["Status"]).Value(),
              3);
}

TEST_F(WorkflowFixture, PriorityCancelTrashAndHistory) {
    Events events({"TaskManager", "QueueSystem"});
    const std::string id = Launch("Preflight/Standard PDF", "history-check.pdf");
    // SetPriority takes a list of IDs and an 8-bit priority; the queue system publishes the change
    // under Entry.
    tm->RPC(NQ_TString("SetPriority"), NQ_TAny(Ids(id)), NQ_TAny(NQ_TInt8(126)));
    ASSERT_TRUE(events.WaitFor("Entry", id, "ChangePriority"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt8, events.With("Entry", id)[0]["Priority"]).Value(), 126);
    EXPECT_THROW(
        tm->RPC(NQ_TString("SetPriority"), NQ_TAny(Ids("task-none")), NQ_TAny(NQ_TInt8(0))),
        NQ_EException);
    // Cancelling finishes the task at once, without a step, with Status 3, and a second cancel
    // throws.
    tm->RPC(NQ_TString("CancelTask"), NQ_TAny(Ids(id)));
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Finished"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, events.With("TaskID", id).back()["Status"]).Value(), 3);
    EXPECT_THROW(tm->RPC(NQ_TString("CancelTask"), NQ_TAny(Ids(id))), NQ_EException);

    // A registered upload folder goes with the task; folders outside the data folder never.
    const auto upload = sim->GetSite().DataFolder() / "spool" / "upload-1";
    std::filesystem::create_directories(upload);
    std::ofstream(upload / "a.pdf") << "x";
    tm->RPC(NQ_TString("RegisterTempFile"), Text(id.c_str()),
            NQ_TAny(NQ_TURL::LocalToURL(NQ_TString(upload.string()))), NQ_TAny(NQ_TBool(true)));
    for (const char* outside : {"/tmp", "/"}) {
        EXPECT_THROW(
            tm->RPC(NQ_TString("RegisterTempFile"), Text(id.c_str()),
                    NQ_TAny(NQ_TURL::LocalToURL(NQ_TString(outside))), NQ_TAny(NQ_TBool(true))),
            NQ_EException)
            << outside;
    }
    // A path that climbs out of the data folder through .. is refused like the absolute paths.
    EXPECT_THROW(
        tm->RPC(
            NQ_TString("RegisterTempFile"), Text(id.c_str()),
            NQ_TAny(NQ_TURL::LocalToURL(NQ_TString((sim->GetSite().DataFolder() / "..").string()))),
            NQ_TAny(NQ_TBool(true))),
        NQ_EException);
    const size_t before = sim->History().Size();
    // Moving to trash deletes the registered upload folder but keeps its parent spool folder,
    // removes the task and adds one history entry.
    tm->RPC(NQ_TString("MoveToTrash"), NQ_TAny(Ids(id)));
    EXPECT_FALSE(std::filesystem::exists(upload));
    EXPECT_TRUE(std::filesystem::is_directory(sim->GetSite().DataFolder() / "spool"));
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Remove"));
    EXPECT_EQ(sim->History().Size(), before + 1);

    // The previous-job shapes: not sub, file like, started since, nested OR, empty set.
    DB_TFilterSet set;
    set.Add(Filter("", "TaskType", " != ", {Text("sub")}));
    set.Add(Filter("", "FileName", " like ", {Text("%history-check%")}));
    set.And();
    // Simulated seconds, so the Started filter covers the last simulated hour.
    const int64_t now = sim->Clock().NowMicros() / 1000000;
    set.Add(Filter("", "Started", " >= ", {NQ_TAny(NQ_TTime(now - 3600))}));
    set.And();
    DB_TFilterSet either;
    either.Add(Filter("", "TaskNameLoc", " like ", {Text("Pre%")}));
    either.Add(Filter("", "TicketName", " like ", {Text("Pre%")}));
    either.Or();
    set.Add(either);
    set.And();
    set.Add(DB_TFilterSet());
    set.And();
    // Parents equal to empty text selects top-level tasks.
    set.Add(Filter("", "Parents", " = ", {Text("")}));
    set.And();
    auto history = Client("HistoryServer");
    const NQ_TAny sort(NQ_TArray{NQ_TAny(NQ_TInt16(-8))});
    // History calls are dictionaries: M names the method and P1, P2… hold the arguments. QS opens
    // a query from a filter and a sort and returns a handle and a count.
    const auto opened = NQ_DYNAMIC_CAST(
        NQ_TArray, history->RPC(Dict({{"M", Text("QS")}, {"P1", NQ_TAny(set)}, {"P2", sort}})));
    ASSERT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, opened[1]).Value(), 1);
    const NQ_TAny handle = opened[0];
    // Q pages rows 1 to 201 inclusive and returns no header row, so one row is the one match.
    const auto rows =
        NQ_DYNAMIC_CAST(NQ_TArray, history->RPC(Dict({{"M", Text("Q")},
                                                      {"P1", handle},
                                                      {"P2", NQ_TAny(NQ_TInt32(1))},
                                                      {"P3", NQ_TAny(NQ_TInt32(201))}})));
    ASSERT_EQ(rows.Size(), 1u);
    const auto& record = NQ_DYNAMIC_CAST(NQ_TArray, rows[0]);
    EXPECT_EQ(TextOf(record[0]), id);
    EXPECT_EQ(TextOf(record[3]), "Preflight");
    EXPECT_EQ(TextOf(record[4]), "Standard PDF");
    EXPECT_EQ(TextOf(record[7]), "history-check.pdf");
    NQ_DYNAMIC_CAST(NQ_TTime, record[8]);
    EXPECT_EQ(TextOf(record[10]), "anna@127.0.0.1");
    // QC closes the handle, and paging it afterwards throws.
    history->RPC(Dict({{"M", Text("QC")}, {"P1", handle}}));
    EXPECT_THROW(history->RPC(Dict({{"M", Text("Q")},
                                    {"P1", handle},
                                    {"P2", NQ_TAny(NQ_TInt32(1))},
                                    {"P3", NQ_TAny(NQ_TInt32(201))}})),
                 NQ_EException);
    const auto ticket = NQ_DYNAMIC_CAST(
        TK_TTicket, history->RPC(Dict({{"M", Text("GetTicket")}, {"P1", Text(id.c_str())}})));
    EXPECT_EQ(ticket.TaskName(), NQ_TString("Preflight"));
    // The seeded history task is there too.
    DB_TFilterSet all;
    // QA with an empty filter set returns every entry and no header, its size equal to the history
    // size; with sort -8 the task just trashed comes first.
    const auto everything =
        NQ_DYNAMIC_CAST(NQ_TArray, history->RPC(NQ_TString("QA"), NQ_TAny(all), sort));
    EXPECT_EQ(everything.Size(), before + 1);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TArray, everything[0])[0]), id);
}

TEST_F(WorkflowFixture, HistoryQueriesBelongToTheirConnection) {
    // A record needs one cell per history column, and empty text fills the ones not set below.
    NQ_TArray record(static_cast<uint32_t>(WorkflowSim::HistoryService::Columns().size()));
    for (uint32_t i = 0; i < record.Size(); ++i) record[i] = Text("");
    record[0] = Text("h-again");
    record[7] = Text("first.pdf");
    // Both records share one ID, so the query below matches two rows.
    sim->History().Add(record, TK_TTicket());
    record[7] = Text("second.pdf");
    sim->History().Add(record, TK_TTicket());
    auto mine = Client("HistoryServer");
    auto other = Client("HistoryServer");
    DB_TFilterSet set;
    set.Add(Filter("", "ID", " = ", {Text("h-again")}));
    const auto opened =
        NQ_DYNAMIC_CAST(NQ_TArray, mine->RPC(Dict({{"M", Text("QS")}, {"P1", NQ_TAny(set)}})));
    ASSERT_EQ(NQ_DYNAMIC_CAST(NQ_TInt32, opened[1]).Value(), 2);
    const auto page = [&](NQM_TClient& client) {
        return NQ_DYNAMIC_CAST(NQ_TArray, client.RPC(Dict({{"M", Text("Q")},
                                                           {"P1", opened[0]},
                                                           {"P2", NQ_TAny(NQ_TInt32(1))},
                                                           {"P3", NQ_TAny(NQ_TInt32(3))}})));
    };
    // A handle opened on one connection is unknown on another. The close through the other client
    // also leaves the query open, as the next page through mine shows.
    EXPECT_THROW(page(*other), NQ_EException);
    other->RPC(Dict({{"M", Text("QC")}, {"P1", opened[0]}}));
    // Both rows of the query name the ID, whose newest record answers.
    const NQ_TArray rows = page(*mine);
    ASSERT_EQ(rows.Size(), 2u);
    for (const NQ_TAny& row : rows)
        EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TArray, row)[7]), "second.pdf");
    mine->RPC(Dict({{"M", Text("QC")}, {"P1", opened[0]}}));
    EXPECT_THROW(page(*mine), NQ_EException);
}

TEST_F(WorkflowFixture, WarningFlagEndsWithAWarning) {
    Events events({"TaskManager"});
    const std::string id =
        TextOf(tm->RPC(NQ_TString("CTPP"), NQ_TAny(Ticket("Preflight/Standard PDF", "w.pdf")),
                       NQ_TAny(NQ_TList()), NQ_TAny(NQ_TBool(true)), NQ_TAny(NQ_TDict())));
    Step(5000);
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Finished"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TInt16, events.With("TaskID", id).back()["Status"]).Value(), 1);
    // Anything other than a ticket in the ticket position throws.
    EXPECT_THROW(tm->RPC(NQ_TString("CTPP"), Text("not a ticket"), NQ_TAny(NQ_TList()),
                         NQ_TAny(NQ_TBool(false)), NQ_TAny(NQ_TDict())),
                 NQ_EException);
}

TEST_F(WorkflowFixture, JobRecords) {
    auto elem = Client("ElemServer");
    // Builds an AND of equality filters on the Jobs table, calling And() after every filter but
    // the first, and returns the JIDs of the jqacpp rows, each followed by a space, in the order
    // of the signed sort column.
    auto query = [&](std::initializer_list<std::pair<const char*, const char*>> equal, int sort) {
        DB_TFilterSet set;
        bool first = true;
        for (const auto& [field, value] : equal) {
            set.Add(Filter("Jobs", field, " = ", {Text(value)}));
            if (!first) set.And();
            first = false;
        }
        const auto rows = NQ_DYNAMIC_CAST(
            NQ_TArray, elem->RPC(Dict({{"M", Text("jqacpp")},
                                       {"ElemType", Text("job")},
                                       {"P1", NQ_TAny(set)},
                                       {"P2", NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt16(sort))})}})));
        std::string jids;
        for (const auto& row : rows) jids += TextOf(NQ_DYNAMIC_CAST(NQ_TDict, row)["JID"]) + " ";
        return jids;
    };
    // Sort -5 and sort 5 on the same column give the two matches in opposite orders.
    EXPECT_EQ(query({{"OrderId", "LH-2038"}}, -5), "J-1002 J-1001 ");
    EXPECT_EQ(query({{"OrderId", "LH-2038"}}, 5), "J-1001 J-1002 ");
    EXPECT_EQ(query({{"OrderId", "LH-2038"}, {"SubOrderId", "2"}}, -5), "J-1002 ");
    EXPECT_EQ(query({{"Name", "poster-a1"}}, 5), "J-1003 ");
    EXPECT_EQ(query({{"OrderId", "none"}}, -5), "");

    // "ij": the site rejects text files.
    const auto data = sim->GetSite().DataFolder();
    // Both files are written straight into the data folder for ij to inspect.
    for (const char* name : {"notes.txt", "leaflet.pdf"}) std::ofstream(data / name) << "x";
    // ij answers with an array: element 0 tells whether the file was taken, followed by a name,
    // the new JID and, at index 4, a folder URL.
    auto ij = [&](const char* name) {
        return NQ_DYNAMIC_CAST(
            NQ_TArray,
            elem->RPC(
                Dict({{"M", Text("ij")},
                      {"ElemType", Text("job")},
                      {"P1", NQ_TAny(NQ_TURL::LocalToURL(NQ_TString((data / name).string())))},
                      {"P2", NQ_TAny(NQ_TInt32(1))},
                      {"P3", NQ_TAny(NQ_TInt32(1))}})));
    };
    // The text file is refused with false, not an exception; only a missing file throws.
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TBool, ij("notes.txt")[0]).Value());
    const auto accepted = ij("leaflet.pdf");
    ASSERT_TRUE(NQ_DYNAMIC_CAST(NQ_TBool, accepted[0]).Value());
    EXPECT_EQ(TextOf(accepted[1]), "leaflet");
    const std::string jid = TextOf(accepted[2]);
    EXPECT_TRUE(
        std::filesystem::is_directory(NQ_DYNAMIC_CAST(NQ_TURL, accepted[4]).LocalName().Utf8()));
    // The new JID can be queried like any other job.
    EXPECT_EQ(query({{"JID", jid.c_str()}}, 5), jid + " ");
    EXPECT_THROW(ij("missing.pdf"), NQ_EException);

    const auto defs = NQ_DYNAMIC_CAST(
        NQ_TDict, elem->RPC(Dict({{"M", Text("jpdefs_cpp")}, {"ElemType", Text("job")}})));
    EXPECT_TRUE(defs.Contains(NQ_TString("Preflight")));

    TK_TTicket ticket = Ticket("Preflight/Standard PDF", "leaflet.pdf");
    // apjp_cpp applies job J-1001 to the ticket: inputs and owner stay the same, the JID is set,
    // and the job's parameters are added.
    const auto applied = NQ_DYNAMIC_CAST(NQ_TArray, elem->RPC(Dict({{"M", Text("apjp_cpp")},
                                                                    {"ElemType", Text("job")},
                                                                    {"P1", NQ_TAny(ticket)},
                                                                    {"P2", Text("J-1001")}})));
    const auto& result = NQ_DYNAMIC_CAST(TK_TTicket, applied[0]);
    EXPECT_EQ(result.Inputs(), ticket.Inputs());
    EXPECT_EQ(result.UserName(), ticket.UserName());
    EXPECT_EQ(result.JID(), NQ_TString("J-1001"));
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TDict, result.Parameters())["MISProfile"]),
              "Lindenhof customer PDF");

    // jupd updates a job's fields by JID, after which the Actor value can be searched.
    elem->RPC(Dict({{"M", Text("jupd")},
                    {"ElemType", Text("job")},
                    {"P1", Text("J-1001")},
                    {"P2", NQ_TAny(Dict({{"JID", Text("J-1001")},
                                         {"Actor", Text("anna@127.0.0.1")},
                                         {"ActorDate", NQ_TAny(NQ_TTime(1800000000))}}))}}));
    DB_TFilterSet byActor;
    byActor.Add(Filter("Jobs", "Actor", " = ", {Text("anna@127.0.0.1")}));
    const auto updated =
        NQ_DYNAMIC_CAST(NQ_TArray, elem->RPC(Dict({{"M", Text("jqacpp")},
                                                   {"ElemType", Text("job")},
                                                   {"P1", NQ_TAny(byActor)},
                                                   {"P2", NQ_TAny(NQ_TArray())}})));
    ASSERT_EQ(updated.Size(), 1u);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TDict, updated[0])["JID"]), "J-1001");
}

TEST_F(WorkflowFixture, SimControlStopsServicesAndPublishesChanges) {
    control->RPC(NQ_TString("StopService"), Text("TaskManager"));
    // The existing client fails while the service is stopped and works again after the start
    // without reconnecting by hand.
    EXPECT_THROW(tm->RPC(NQ_TString("QTA"), NQ_TAny(DB_TFilterSet()), NQ_TAny(NQ_TArray())),
                 NQ_EException);
    EXPECT_THROW(Client("TaskManager"), NQ_EException);
    control->RPC(NQ_TString("StartService"), Text("TaskManager"));
    EXPECT_NO_THROW(tm->RPC(NQ_TString("QTA"), NQ_TAny(DB_TFilterSet()), NQ_TAny(NQ_TArray())));

    Events events({"TicketServer", "ContainerServer", "TaskManager"});
    auto tickets = Client("TicketServer");
    // The flag sets Public; UpdateTicket changes it, and each event carries the new attributes.
    control->RPC(NQ_TString("CreateTicket"), Text("Preflight/Night Run"), NQ_TAny(NQ_TBool(true)));
    ASSERT_TRUE(events.WaitFor("ID", "Preflight/Night Run", "TicketCreated"));
    // Returns 1 or 0 for the ticket's Public flag, or -1 once the ticket is no longer listed.
    auto isPublic = [&] {
        const auto list = NQ_DYNAMIC_CAST(
            NQ_TList,
            tickets->RPC(NQ_TString("TicketAttributes"), Text("Preflight"), Text("*"), Text("*")));
        for (uint32_t i = 0; i < list.Entries(); ++i) {
            const auto& a = NQ_DYNAMIC_CAST(NQ_TDict, list.At(i));
            if (TextOf(a["Name"]) == "Night Run")
                return NQ_DYNAMIC_CAST(NQ_TBool, a["Public"]).Value() ? 1 : 0;
        }
        return -1;
    };
    EXPECT_EQ(isPublic(), 1);
    control->RPC(NQ_TString("UpdateTicket"), Text("Preflight/Night Run"), NQ_TAny(NQ_TBool(false)));
    ASSERT_TRUE(events.WaitFor("ID", "Preflight/Night Run", "TicketUpdated"));
    const auto ticketEvents = events.With("ID", "Preflight/Night Run");
    // Index 1 is the update event; the creation event is at index 0.
    const auto& attributes = NQ_DYNAMIC_CAST(NQ_TDict, ticketEvents[1]["Attributes"]);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TBool, attributes["Public"]).Value());
    EXPECT_EQ(isPublic(), 0);
    control->RPC(NQ_TString("DeleteTicket"), Text("Preflight/Night Run"));
    ASSERT_TRUE(events.WaitFor("ID", "Preflight/Night Run", "TicketDeleted"));
    EXPECT_EQ(isPublic(), -1);
    EXPECT_THROW(tickets->RPC(NQ_TString("Load"), Text("Preflight/Night Run")), TK_ENoSuchTicket);
    EXPECT_THROW(tickets->RPC(NQ_TString("Load"), Text("NoType/x")), TK_EIllegalPath);
    // A ticket path that climbs out with .. is refused.
    EXPECT_THROW(control->RPC(NQ_TString("CreateTicket"), Text("../x/y"), NQ_TAny(NQ_TBool(true))),
                 NQ_EException);

    auto containers = Client("ContainerServer");
    // The folder is given relative to the data folder, and the listing shows it as an existing
    // local directory.
    control->RPC(NQ_TString("AddContainer"), Text("Archive"), Text("containers/archive"));
    ASSERT_TRUE(events.WaitFor("Type", "ContainerServer", "AddJobContainer"));
    const auto listed = NQ_DYNAMIC_CAST(
        NQ_TDict, containers->RPC(NQ_TString("GetJobContainers"), NQ_TAny(NQ_TBool(true))));
    ASSERT_TRUE(listed.Contains(NQ_TString("Archive")));
    const auto& description = NQ_DYNAMIC_CAST(NQ_TDict, listed["Archive"]);
    EXPECT_TRUE(std::filesystem::is_directory(TextOf(description["URLtoLocalString"])));
    control->RPC(NQ_TString("RemoveContainer"), Text("Archive"));
    ASSERT_TRUE(events.WaitFor("Type", "ContainerServer", "RemoveJobContainer"));
    for (const auto& e : events.With("Type", "ContainerServer")) {
        if (TextOf(e["Operation"]) == "RemoveJobContainer") {
            // The removal event carries the same description the listing returned.
            EXPECT_EQ(e["Container"], NQ_TAny(description));
        }
    }
    control->RPC(NQ_TString("RelocateContainer"), Text("Production"),
                 Text("containers/production2"));
    ASSERT_TRUE(events.WaitFor("Type", "ContainerServer", "ContainerRelocated"));
    // A container folder outside the data folder is refused.
    EXPECT_THROW(control->RPC(NQ_TString("AddContainer"), Text("Bad"), Text("../outside")),
                 NQ_EException);

    // CreateTask on the control service also announces the new task with a Create event.
    const std::string id =
        TextOf(control->RPC(NQ_TString("CreateTask"), Text("Preflight/Standard PDF")));
    ASSERT_TRUE(events.WaitFor("TaskID", id, "Create"));
}

TEST_F(WorkflowFixture, SeededTasksAreInTheInstallation) {
    DB_TFilterSet all;
    const auto rows =
        NQ_DYNAMIC_CAST(NQ_TArray, tm->RPC(NQ_TString("QTA"), NQ_TAny(all), NQ_TAny(NQ_TArray())));
    ASSERT_EQ(rows.Size(), 6u);  // header and five tasks
    int running = 0, done = 0;
    std::string printing, approval, approvalParent, approvalWFID;
    for (uint32_t i = 1; i < rows.Size(); ++i) {
        const auto& row = NQ_DYNAMIC_CAST(NQ_TArray, rows[i]);
        // Column 17 is the execution state; 127 counts as running and any other value as done.
        const int16_t state = NQ_DYNAMIC_CAST(NQ_TInt16, row[17]).Value();
        (state == 127 ? running : done) += 1;
        if (TextOf(row[5]) == "DigitalPrint") printing = TextOf(row[0]);
        if (TextOf(row[5]) == "checkpoint") {
            approval = TextOf(row[0]);
            approvalParent = TextOf(row[2]);
            // Column 2 names the parent task and column 30 holds the WFID, whose text after the
            // first 17 characters is that parent's ID.
            approvalWFID = TextOf(row[30]);
        }
    }
    // One printing, one waiting at its checkpoint, and the printing task's approval.
    EXPECT_EQ(running, 3);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(approvalParent, printing);
    EXPECT_EQ(approvalWFID.substr(17), printing);
    // The demo site comes with two pending to-dos and one history entry.
    EXPECT_EQ(sim->Tasks().PendingTodos().size(), 2u);
    EXPECT_EQ(sim->History().Size(), 1u);
}

TEST_F(WorkflowFixture, FileInksNamesAndResources) {
    const auto samples = std::filesystem::path(DOVEL_SOURCE_DIR_FALLBACK) / "site/demo/samples";
    auto files = Client("FileServer");
    // Asks the file service for the Inks key only and joins the Color names with ';' in the order
    // answered; a missing file throws.
    auto inks = [&](const char* name) {
        const auto answer = NQ_DYNAMIC_CAST(
            NQ_TDict,
            files->RPC(NQ_TString("Query"),
                       NQ_TAny(NQ_TURL::LocalToURL(NQ_TString((samples / name).string()))),
                       NQ_TAny(Dict({{"Inks", NQ_TAny()}})), NQ_TAny(NQ_TBool(false))));
        std::string colors;
        for (const NQ_TAny& ink : NQ_DYNAMIC_CAST(NQ_TArray, answer["Inks"]))
            colors += TextOf(NQ_DYNAMIC_CAST(NQ_TDict, ink)["Color"]) + ";";
        return colors;
    };
    EXPECT_EQ(inks("menu-card.pdf"), "Black;LH Bakery Gold;Die line;");
    EXPECT_EQ(inks("label-spot.pdf"), "LH Forest Green;Cyan;LH Silver 877;Magenta;Yellow;Black;");
    // A text file still answers with the four process inks.
    EXPECT_EQ(inks("notes.txt"), "Cyan;Magenta;Yellow;Black;");
    EXPECT_THROW(inks("missing.pdf"), NQ_EException);

    auto cms = Client("NQCMS");
    // Each ink name is turned into a display name and back, and the round trip must restore both
    // book and name, including an empty book.
    for (const auto& [book, name] : std::vector<std::pair<const char*, const char*>>{
             {"Lindenhof Spot", "LH Forest Green"},
             {"", "Cyan"},
             {"Lindenhof Metallic", "LH (Silver) 877"}}) {
        const std::string display =
            TextOf(cms->RPC(NQ_TString("TIDB_NQNameToGUINameOfInk"), Text(book), Text(name)));
        const auto back = NQ_DYNAMIC_CAST(
            NQ_TArray,
            cms->RPC(NQ_TString("TIDB_PSNameToZRNameOfInk"), Text(display.c_str()), Text("")));
        EXPECT_EQ(TextOf(back[0]), book) << display;
        EXPECT_EQ(TextOf(back[1]), name) << display;
    }
    EXPECT_THROW(cms->RPC(NQ_TString("TIDB_NQNameToGUINameOfInk"), Text("No Book"), Text("x")),
                 NQ_EException);

    auto wm = Client("WFMgr");
    auto tickets = Client("TicketServer");
    TK_TTicket proof = NQ_DYNAMIC_CAST(
        TK_TTicket, tickets->RPC(NQ_TString("Load"), Text("Proofing/Contract Proof")));
    auto calc = [&](const TK_TTicket& ticket) {
        return NQ_DYNAMIC_CAST(NQ_TArray, wm->RPC(NQ_TString("CalcPPValues"), NQ_TAny(ticket)));
    };
    // CalcPPValues returns the resolved values in element 0 and the per-path errors in element 1,
    // which is empty here.
    const auto good = calc(proof);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDict, good[0])["QMRTResource[ProofPrinter]/Queue"],
              Text("Proofer 2 (24 inch)"));
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TDict, good[1]).Entries(), 0u);
    // A parameter with an unknown resource path does not make the call throw; it puts an
    // NQ_EException for that path into the error dictionary instead.
    TK_TPublicParameter unknown;
    unknown.Paths().Append(Text("QMRTResource[Nowhere]/Queue"));
    TK_TPublicParameterGroup group;
    group.PublicParameters().Append(NQ_TAny(unknown));
    proof.PublicParameters().Append(NQ_TAny(group));
    const auto bad = calc(proof);
    EXPECT_NO_THROW(NQ_DYNAMIC_CAST(
        NQ_EException, NQ_DYNAMIC_CAST(NQ_TDict, bad[1])["QMRTResource[Nowhere]/Queue"]));

    // GetOutputDevices lists the devices of one class as arrays with the device name at element 1;
    // an unknown class throws.
    const auto devices = NQ_DYNAMIC_CAST(
        NQ_TArray, wm->RPC(Dict({{"M", Text("GetOutputDevices")}, {"Class", Text("CTP")}})));
    ASSERT_EQ(devices.Size(), 2u);
    EXPECT_EQ(TextOf(NQ_DYNAMIC_CAST(NQ_TArray, devices[1])[1]), "ctp-2");
    EXPECT_THROW(wm->RPC(Dict({{"M", Text("GetOutputDevices")}, {"Class", Text("Nope")}})),
                 NQ_EException);
}

TEST_F(WorkflowFixture, ContainerServiceAlsoAnswersUnderItsAlias) {
    const NQ_TAny direct =
        Client("ContainerServer")->RPC(NQ_TString("GetJobContainers"), NQ_TAny(NQ_TBool(true)));
    // The same service also answers under a second spelling, with the same result.
    const NQ_TAny alias =
        Client("Containerserver")->RPC(NQ_TString("GetJobContainers"), NQ_TAny(NQ_TBool(true)));
    EXPECT_EQ(direct, alias);
    EXPECT_FALSE(NQ_DYNAMIC_CAST(NQ_TDict, alias).Empty());
    // Stopping the service takes the alias down as well, and starting it brings both back.
    sim->StopService("ContainerServer");
    EXPECT_THROW(Client("Containerserver"), NQ_EException);
    sim->StartService("ContainerServer");
    EXPECT_NO_THROW(Client("Containerserver"));
}
