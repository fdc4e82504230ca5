/*
 * Simulates a task manager. Tasks are launched from tickets and stepped through the script chosen
 * by their task name; the steps set progress, add messages, and stop at checkpoints that wait for
 * a to-do answer. Finished tasks move to the history service. Time comes from the simulator's
 * clock, and steps are driven from three places: a clock observer, an engine thread that wakes
 * every kTickMillis, and the calls themselves. Requests are dispatched through FindMethod's table
 * to handlers that run under mMutex, which guards tasks, to-dos and queries. Changes are published
 * as events through the simulator, except while Seed fills in tasks quietly.
 */
#include <wfsim/TaskManagerService.h>

#include <wfsim/HistoryService.h>
#include <wfsim/Simulator.h>
#include <wfsim/SiteValue.h>

#include <KelSys/DebugLog.h>
#include <KelSys/FileSpecFunctions.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <nqtypes/nqtypes.h>

#include <cctype>
#include <chrono>
#include <system_error>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/TaskManagerService";
static_assert(std::char_traits<char>::length(TaskManagerService::kWorkflowIdPrefix) == 17);

using Column = TaskManagerService::Column;

// An absent time becomes NQ_TAny::Illegal rather than a zero time.
NQ_TAny OptionalTime(const std::optional<int64_t>& micros) {
    return micros ? NQ_TAny(SimService::TimeOf(*micros)) : NQ_TAny::Illegal;
}

constexpr uint32_t Index(Column column) {
    return static_cast<uint32_t>(column);
}

// The column names, in the order of the columns.
constexpr std::pair<Column, const char*> kColumnNames[] = {
    {Column::ID, "ID"},
    {Column::TaskType, "TaskType"},
    {Column::ParentID, "ParentID"},
    {Column::Host, "Host"},
    {Column::FileName, "FileName"},
    {Column::TaskName, "TaskName"},
    {Column::TaskNameLoc, "TaskNameLoc"},
    {Column::TicketName, "TicketName"},
    {Column::Name, "Name"},
    {Column::UserName, "UserName"},
    {Column::Created, "Created"},
    {Column::Started, "Started"},
    {Column::Modified, "Modified"},
    {Column::Ended, "Ended"},
    {Column::Progress, "Progress"},
    {Column::InputCount, "InputCount"},
    {Column::OutputCount, "OutputCount"},
    {Column::ExecState, "ExecState"},
    {Column::TodoID, "TodoID"},
    {Column::MessageCount, "MessageCount"},
    {Column::Held, "Held"},
    {Column::Priority, "Priority"},
    {Column::SourceType, "SourceType"},
    {Column::JID, "JID"},
    {Column::JobName, "JobName"},
    {Column::SubOrderId, "SubOrderId"},
    {Column::ProductPartID, "ProductPartID"},
    {Column::QMRTID, "QMRTID"},
    {Column::OutputDir, "OutputDir"},
    {Column::OrderId, "OrderId"},
    {Column::WFID, "WFID"},
};

// Checked at compile time: kColumnNames must hold one entry per column, at the column's own index,
// so NameOf can index the table directly. A new column needs its entry in the matching position.
constexpr bool ColumnNamesInOrder() {
    if (std::size(kColumnNames) != Index(Column::Count)) return false;
    for (uint32_t i = 0; i < std::size(kColumnNames); ++i)
        if (Index(kColumnNames[i].first) != i) return false;
    return true;
}
static_assert(ColumnNamesInOrder());

const char* NameOf(Column column) {
    return kColumnNames[Index(column)].second;
}

// What a task's monitor info carries, in this order, each under its column's name.
constexpr Column kMonitorColumns[] = {Column::TaskType,   Column::WFID,     Column::Name,
                                      Column::TicketName, Column::TaskName, Column::TaskNameLoc,
                                      Column::UserName,   Column::OrderId,
                                      Column::SubOrderId,  // only when the task has one
                                      Column::Priority,   Column::Created,  Column::ExecState};

// Where a task's columns go in its history record (the history's start time is taken from
// the task itself: a task that never started counts from its creation).
constexpr std::pair<const char*, Column> kHistoryColumns[] = {
    {"ID", Column::ID},
    {"TaskType", Column::TaskType},
    {"Parents", Column::ParentID},
    {"TaskNameLoc", Column::TaskNameLoc},
    {"TicketName", Column::TicketName},
    {"TaskName", Column::TaskName},
    {"Status", Column::ExecState},
    {"FileName", Column::FileName},
    {"Ended", Column::Ended},
    {"Operator", Column::UserName},
    {"Created", Column::Created},
    {"Priority", Column::Priority},
    {"Name", Column::Name},
    {"WFID", Column::WFID},
    {"SubOrderId", Column::SubOrderId},
    {"OrderId", Column::OrderId},
};

std::string UserText(const NQ_TUserInfo& user) {
    std::string text = user.Name().Utf8();
    if (!user.Domain().Utf8().empty()) text += "@" + user.Domain().Utf8();
    return text;
}

// A user text compared as name and host: the host in ASCII lower case without a trailing dot.
std::pair<std::string, std::string> SplitUser(const std::string& text) {
    const auto at = text.rfind('@');
    std::string name = at == std::string::npos ? text : text.substr(0, at);
    std::string host = at == std::string::npos ? std::string() : text.substr(at + 1);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host.back() == '.') host.pop_back();
    return {std::move(name), std::move(host)};
}

// The folder a task may have removed with it: strictly inside the data folder, links
// resolved.
bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& root) {
    using KelSys::FileSpecFunctions;
    return FileSpecFunctions::IsPathInside(FileSpecFunctions::CanonicalPath(folder),
                                           FileSpecFunctions::CanonicalPath(root), true);
}
}  // namespace

// Built once, on first use, from kColumnNames in column order. mQuery is given these names, so its
// header follows the same order as Record's rows.
const std::vector<std::string>& TaskManagerService::Columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        for (const auto& [column, name] : kColumnNames) names.emplace_back(name);
        return names;
    }();
    return columns;
}

// mAlive holds a pointer to this service, and the clock observer keeps only a weak reference to
// it, so after the destructor resets mAlive the observer advances nothing. The engine thread
// starts last, after every member is ready.
TaskManagerService::TaskManagerService(Simulator& simulator, HistoryService& history)
    : mSimulator(simulator),
      mHistory(history),
      mScripts(TaskScript::Load(simulator.GetSite())),
      mQuery({"", "WIPTasks"}, Columns()),
      mAlive(std::make_shared<TaskManagerService*>(this)) {
    std::weak_ptr<TaskManagerService*> alive = mAlive;
    mSimulator.Clock().AddObserver([alive](int64_t) {
        if (auto self = alive.lock()) (*self)->Advance();
    });
    mEngine = std::thread([this] { EngineLoop(); });
}

TaskManagerService::~TaskManagerService() {
    // Clock observers that run from now on find the service gone.
    mAlive.reset();
    {
        // The stop flag is set under mEngineMutex, so the engine thread cannot miss it between its
        // check and its wait. The join waits for a running Advance to finish.
        std::lock_guard<std::mutex> lock(mEngineMutex);
        mEngineStop = true;
    }
    mEngineWake.notify_all();
    if (mEngine.joinable()) mEngine.join();
}

// Wakes every kTickMillis or when notified. mEngineMutex is released while Advance runs, so the
// destructor can set the stop flag meanwhile. Errors from Advance are logged, and the loop goes
// on.
void TaskManagerService::EngineLoop() {
    std::unique_lock<std::mutex> lock(mEngineMutex);
    while (!mEngineStop) {
        mEngineWake.wait_for(lock, std::chrono::milliseconds(kTickMillis));
        if (mEngineStop) break;
        lock.unlock();
        try {
            Advance();
        } catch (const NQ_EException& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Task engine: %s",
                                  e.NQ_Message().Utf8().c_str());
        } catch (const std::exception& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Task engine: %s", e.what());
        }
        lock.lock();
    }
}

NQ_TArray TaskManagerService::Record(const Task& task) const {
    const TK_TTicket& t = task.ticket;
    NQ_TArray r(Index(Column::Count));
    const auto set = [&r](Column column, NQ_TAny value) { r[Index(column)] = std::move(value); };
    set(Column::ID, Text(task.id));
    set(Column::TaskType, Text(task.taskType));
    set(Column::ParentID, Text(task.parentId));
    set(Column::Host, Text("127.0.0.1"));
    set(Column::FileName, Text(task.name));
    set(Column::TaskName, Text(task.taskName));
    set(Column::TaskNameLoc, Text(task.taskNameLoc));
    set(Column::TicketName, Text(task.ticketName));
    set(Column::Name, Text(task.name));
    set(Column::UserName, Text(task.userName));
    set(Column::Created, NQ_TAny(TimeOf(task.created)));
    set(Column::Started, OptionalTime(task.started));
    set(Column::Modified,
        NQ_TAny(TimeOf(task.ended.value_or(task.started.value_or(task.created)))));
    set(Column::Ended, OptionalTime(task.ended));
    set(Column::Progress, NQ_TAny(NQ_TUInt8(task.progress)));
    set(Column::InputCount, NQ_TAny(NQ_TUInt32(t.Inputs().Size())));
    set(Column::OutputCount, NQ_TAny(NQ_TUInt32(t.Outputs().Size())));
    set(Column::ExecState, NQ_TAny(NQ_TInt16(task.execState)));
    set(Column::TodoID, Text(task.todoId));
    set(Column::MessageCount, NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(task.messages.size()))));
    set(Column::Held, NQ_TAny(NQ_TBool(task.held)));
    set(Column::Priority, NQ_TAny(NQ_TInt8(task.priority)));
    set(Column::SourceType, NQ_TAny(t.SourceType()));
    set(Column::JID, NQ_TAny(t.JID()));
    set(Column::JobName, NQ_TAny(t.JobName()));
    set(Column::SubOrderId, Text(task.subOrderId));
    set(Column::ProductPartID, NQ_TAny(t.ProductPartID()));
    set(Column::QMRTID, NQ_TAny(t.QMRTID()));
    set(Column::OutputDir, Text(t.OutputDir().ToString(false).Utf8()));
    set(Column::OrderId, Text(task.orderId));
    set(Column::WFID,
        Text(std::string(kWorkflowIdPrefix) + (task.parentId.empty() ? task.id : task.parentId)));
    return r;
}

NQ_TDict TaskManagerService::MonitorInfo(const Task& task) const {
    const NQ_TArray record = Record(task);
    NQ_TDict info;
    for (const Column column : kMonitorColumns) {
        // SubOrderId is left out when empty, not carried as an empty text.
        if (column == Column::SubOrderId && task.subOrderId.empty()) continue;
        info.Add(NQ_TString(NameOf(column)), record[Index(column)]);
    }
    return info;
}

void TaskManagerService::PublishTask(const Task& task, const char* operation, NQ_TDict event) {
    // Nothing is sent while mQuiet is set during Seed. Otherwise Type, Operation and TaskID are
    // added to the fields given.
    if (mQuiet) return;
    event.Add(NQ_TString("Type"), Text("TaskManager"));
    event.Add(NQ_TString("Operation"), Text(operation));
    event.Add(NQ_TString("TaskID"), Text(task.id));
    mSimulator.Publish(event);
}

// Announces a checkpoint's to-do item as an ElemServer event. Release sends it again for a to-do
// that is still pending.
void TaskManagerService::PublishTodoAdded(const Task& task, const TodoItem& todo) {
    if (mQuiet) return;
    NQ_TDict event;
    event.Add(NQ_TString("Type"), Text("ElemServer"));
    event.Add(NQ_TString("Operation"), Text("Added"));
    event.Add(NQ_TString("ElemType"), Text("todo"));
    event.Add(NQ_TString("TodoType"), Text("CheckPoint"));
    event.Add(NQ_TString("TypeID"), Text(task.id));
    event.Add(NQ_TString("TodoID"), Text(todo.id));
    event.Add(NQ_TString("ID"), NQ_TAny(TD_TTodoWrapper(NQ_TString("CheckPoint"),
                                                        NQ_TString(todo.subject), todo.receiver)));
    mSimulator.Publish(event);
}

TaskManagerService::Task& TaskManagerService::FindTask(const std::string& id) {
    const auto it = mTasks.find(id);
    // Throws for an unknown ID, so callers get either a valid reference or an exception.
    if (it == mTasks.end()) Throw("No such task: " + id);
    return it->second;
}

// Accepts one task ID as a text, or a list of texts; any other element type throws.
std::vector<std::string> TaskManagerService::TaskIds(const NQ_TAny& list) const {
    std::vector<std::string> ids;
    if (const auto* text = list.TryCast<NQ_TString>()) {
        ids.push_back(text->Utf8());
        return ids;
    }
    const auto* l = list.TryCast<NQ_TList>();
    if (l == nullptr) Throw("a list of task IDs is needed");
    for (uint32_t i = 0; i < l->Entries(); ++i) {
        const auto* text = l->At(i).TryCast<NQ_TString>();
        if (text == nullptr) Throw("a task ID must be a text");
        ids.push_back(text->Utf8());
    }
    return ids;
}

std::string TaskManagerService::Launch(const TK_TTicket& ticket, bool warnFlag,
                                       const NQ_TDict& resourceValues, const TaskOrigin& origin) {
    // Takes mMutex and reads the clock. LaunchLocked expects its caller to hold mMutex and to pass
    // the time.
    std::lock_guard<std::mutex> lock(mMutex);
    return LaunchLocked(ticket, warnFlag, resourceValues, mSimulator.Clock().NowMicros(), origin);
}

std::string TaskManagerService::LaunchLocked(const TK_TTicket& ticket, bool warnFlag,
                                             const NQ_TDict& resources, int64_t now,
                                             const TaskOrigin& origin) {
    // These checks run before the counter moves, so a refused launch uses up no task number.
    if (ticket.TaskName().Utf8().empty()) Throw("The ticket names no task");
    if (!origin.parentId.empty() && mTasks.count(origin.parentId) == 0)
        Throw("No such parent task: " + origin.parentId);
    if (mTasks.size() >= mSimulator.Options().maxTasks)
        Throw("The TaskManager holds too many tasks");
    char id[32];
    // IDs count up from mNextTask, with at least six digits: 42 gives "task-000042".
    std::snprintf(id, sizeof id, "task-%06llu", static_cast<unsigned long long>(mNextTask++));
    Task task;
    task.id = id;
    task.taskName = ticket.TaskName().Utf8();
    task.taskType = origin.taskType.empty() ? task.taskName : origin.taskType;
    task.parentId = origin.parentId;
    task.subOrderId = origin.subOrderId;
    const auto script = mScripts.find(task.taskName);
    // A task name without a script of its own uses the "*" script; at throws if there is none.
    task.script = script != mScripts.end() ? &script->second : &mScripts.at("*");
    task.taskNameLoc = task.script->caption.empty() ? task.taskName : task.script->caption;
    task.ticketName = ticket.Name().Utf8();
    // The display name is the first input URL's name, else the job name, else the ticket name.
    if (ticket.Inputs().Size() > 0) {
        if (const auto* url = ticket.Inputs()[0].TryCast<NQ_TURL>()) task.name = url->Name().Utf8();
    }
    if (task.name.empty()) task.name = ticket.JobName().Utf8();
    if (task.name.empty()) task.name = task.ticketName;
    task.userName = UserText(ticket.UserName());
    task.orderId = ticket.OrderId().Utf8();
    task.created = now;
    task.ticket = ticket;
    task.resourceValues = resources;
    task.warnFlag = warnFlag;
    auto [it, added] = mTasks.emplace(task.id, std::move(task));
    Task& t = it->second;
    PublishTask(t, "Create", [&] {
        NQ_TDict e;
        e.Add(NQ_TString("TaskMonitorInfo"), NQ_TAny(MonitorInfo(t)));
        return e;
    }());
    t.started = now;
    // The first step is due its own delay after the start. RunTask then runs every step already
    // due, so a zero delay, or a creation time in the past as Seed uses, makes steps happen at
    // once.
    t.nextAt = now + (t.script->steps.empty() ? 0 : t.script->steps[0].delayMicros);
    NQ_TDict started;
    started.Add(NQ_TString("Started"), NQ_TAny(TimeOf(now)));
    PublishTask(t, "Started", std::move(started));
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "Task %s launched from ticket %s",
                          t.id.c_str(), t.ticketName.c_str());
    RunTask(t, now);
    return t.id;
}

void TaskManagerService::AddMessage(Task& task, NQ_TDict message, int64_t now) {
    // Beyond kMaxMessages, further messages are dropped with no error and no event. A message
    // without Created is stamped with now.
    if (task.messages.size() >= kMaxMessages) return;
    if (!message.Contains(NQ_TString("Created")))
        message.Add(NQ_TString("Created"), NQ_TAny(TimeOf(now)));
    task.messages.push_back(message);
    NQ_TDict event;
    event.Add(NQ_TString("Message"), NQ_TAny(std::move(message)));
    PublishTask(task, "AddMessage", std::move(event));
}

void TaskManagerService::RunTask(Task& task, int64_t now) {
    // Nothing runs for a task that has ended, is held, or waits on a to-do.
    if (task.ended || task.held || !task.todoId.empty()) return;
    const auto& steps = task.script->steps;
    // Each due step is stamped with its own scheduled time, not with now, and the next step's time
    // counts from it, so a late call catches up on the schedule. With delays 0, 5 s and 5 s from a
    // start at T, a call at T+12 s runs all three steps, at T, T+5 s and T+10 s.
    while (task.step < steps.size() && task.nextAt <= now) {
        const TaskStep& step = steps[task.step];
        const int64_t at = task.nextAt;
        if (step.progress && *step.progress != task.progress) {
            task.progress = static_cast<uint8_t>(*step.progress);
            NQ_TDict e;
            e.Add(NQ_TString("Progress"), NQ_TAny(NQ_TUInt8(task.progress)));
            PublishTask(task, "SetProgress", std::move(e));
        }
        if (!step.message.empty()) {
            NQ_TDict message;
            message.Add(NQ_TString("Message"), Text(step.message));
            message.Add(NQ_TString("Severity"), Text(step.severity));
            AddMessage(task, std::move(message), at);
        }
        ++task.step;
        if (task.step < steps.size()) task.nextAt = at + steps[task.step].delayMicros;
        if (step.checkpoint) {
            char id[32];
            std::snprintf(id, sizeof id, "todo-%06llu",
                          static_cast<unsigned long long>(mNextTodo++));
            TodoItem todo;
            todo.id = id;
            todo.taskId = task.id;
            todo.subject = step.subject;
            // kAnyUser and kTaskOwner stay as names without a domain. A plain name gets the local
            // domain, and "op@site" splits at its last "@".
            if (step.receiver == kAnyUser || step.receiver == kTaskOwner) {
                todo.receiver = NQ_TUserInfo(NQ_TString(step.receiver), NQ_TString::sEmpty);
            } else {
                const auto atSign = step.receiver.rfind('@');
                todo.receiver = atSign == std::string::npos
                                    ? NQ_TUserInfo(NQ_TString(step.receiver),
                                                   NQ_TString(mSimulator.Options().localDomain))
                                    : NQ_TUserInfo(NQ_TString(step.receiver.substr(0, atSign)),
                                                   NQ_TString(step.receiver.substr(atSign + 1)));
            }
            task.todoId = todo.id;
            mTodos[todo.id] = todo;
            PublishTodoAdded(task, todo);
            return;
        }
    }
    // With every step done, the task finishes at the last step's time, since nextAt was not moved
    // after that step. The warn flag turns a final state 0 into 1.
    if (task.step >= steps.size() && task.nextAt <= now) {
        int16_t state = task.script->finalState;
        if (task.warnFlag && state == 0) state = 1;
        Finish(task, state, task.nextAt);
    }
}

// Any pending to-do is dropped and any hold lifted. States 0 to 2 set progress to 100; other
// states keep the progress already reached.
void TaskManagerService::Finish(Task& task, int16_t state, int64_t at) {
    if (!task.todoId.empty()) {
        mTodos.erase(task.todoId);
        task.todoId.clear();
    }
    task.held = false;
    task.execState = state;
    task.ended = at;
    if (task.progress != 100 && state >= 0 && state <= 2) task.progress = 100;
    // The task's work: its inputs become its outputs.
    if (task.ticket.Outputs().Size() == 0) {
        for (const NQ_TAny& input : task.ticket.Inputs()) task.ticket.Outputs().Append(input);
    }
    NQ_TDict e;
    e.Add(NQ_TString("Ended"), NQ_TAny(TimeOf(at)));
    e.Add(NQ_TString("Status"), NQ_TAny(NQ_TInt16(state)));
    PublishTask(task, "Finished", std::move(e));
    // With removeAfterMicros set, nextAt now marks when Advance moves the task to the history.
    // Without it, the task stays until a call removes it.
    if (task.script->removeAfterMicros) task.nextAt = at + *task.script->removeAfterMicros;
}

void TaskManagerService::Advance() {
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t now = mSimulator.Clock().NowMicros();
    std::vector<std::string> leaving;
    // Tasks to remove are collected first and removed after the loop, because Remove erases from
    // mTasks and would break the iteration.
    for (auto& [id, task] : mTasks) {
        RunTask(task, now);
        if (task.ended && task.script->removeAfterMicros && task.nextAt <= now)
            leaving.push_back(id);
    }
    for (const auto& id : leaving) Remove(id, "MovedToHistory");
}

// Throws for an ended task; holding twice does nothing. The time left until the next step is kept,
// never below zero, and the task's state is replaced by kHeld until release. A Create event with
// fresh monitor info updates listeners.
void TaskManagerService::Hold(Task& task, int64_t now) {
    if (task.ended) Throw("Task has ended: " + task.id);
    if (task.held) return;
    task.held = true;
    task.resumeState = task.execState;
    task.execState = kHeld;
    task.heldRemaining = std::max<int64_t>(0, task.nextAt - now);
    NQ_TDict e;
    e.Add(NQ_TString("TaskMonitorInfo"), NQ_TAny(MonitorInfo(task)));
    PublishTask(task, "Create", std::move(e));
}

// The next step comes the saved remaining time after the release: a task held with 3 s left runs
// its step 3 s after release. A to-do still pending is announced again.
void TaskManagerService::Release(Task& task, int64_t now) {
    if (!task.held) return;
    task.held = false;
    task.execState = task.resumeState;
    task.nextAt = now + task.heldRemaining;
    NQ_TDict e;
    e.Add(NQ_TString("TaskMonitorInfo"), NQ_TAny(MonitorInfo(task)));
    PublishTask(task, "Create", std::move(e));
    if (!task.todoId.empty()) {
        const auto todo = mTodos.find(task.todoId);
        if (todo != mTodos.end()) PublishTodoAdded(task, todo->second);
    }
    RunTask(task, now);
}

// Expects mMutex held. Unknown IDs are ignored. A task still running is aborted first, so its
// history record has an end.
void TaskManagerService::Remove(const std::string& id, const char* operation) {
    const auto it = mTasks.find(id);
    if (it == mTasks.end()) return;
    Task& task = it->second;
    const int64_t now = mSimulator.Clock().NowMicros();
    if (!task.ended) Finish(task, kAborted, now);
    // The row is sized to the history's own columns and filled by name through kHistoryColumns,
    // since the history's column order differs from the task's.
    NQ_TArray record(static_cast<uint32_t>(HistoryService::Columns().size()));
    const NQ_TArray row = Record(task);
    for (const auto& [name, column] : kHistoryColumns)
        record[HistoryService::Column(name)] = row[Index(column)];
    record[HistoryService::Column("Started")] =
        NQ_TAny(TimeOf(task.started.value_or(task.created)));
    mHistory.Add(record, task.ticket);
    for (const auto& folder : task.tempFolders) {
        std::error_code error;
        // Never through a link: the folder itself must be a real folder in the data folder.
        if (std::filesystem::is_symlink(folder, error) ||
            !InsideFolder(folder, mSimulator.GetSite().DataFolder()))
            continue;
        std::filesystem::remove_all(folder, error);
        // A failed removal is only logged, so the task still moves to the history.
        if (error)
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Removing %s failed: %s",
                                  folder.string().c_str(), error.message().c_str());
    }
    // The event is published before erasing, while task still refers to the entry.
    PublishTask(task, operation, NQ_TDict());
    mTasks.erase(it);
}

// Needs a local folder URL that lies in the data folder, and allows at most kMaxTempFolders per
// task. Remove deletes the folder with the task.
void TaskManagerService::RegisterTempFolder(Task& task, const NQ_TAny& value) {
    const auto* url = value.TryCast<NQ_TURL>();
    if (url == nullptr || !url->IsLocal()) Throw("a local folder URL is needed");
    const std::filesystem::path folder(url->LocalName().Utf8());
    if (!InsideFolder(folder, mSimulator.GetSite().DataFolder()))
        Throw("Temporary files must lie in the data folder: " + folder.string());
    if (task.tempFolders.size() >= kMaxTempFolders) Throw("Too many temporary files");
    task.tempFolders.push_back(folder);
}

std::vector<NQ_TArray> TaskManagerService::Select(const NQ_TAny& filter,
                                                  const NQ_TAny& sort) const {
    // CheckAny checks the filter before any row is built. Then every task's row is built and
    // matched, and the matches are sorted.
    const DB_TFilterSet& set = mQuery.Evaluator().CheckAny(filter);
    std::vector<NQ_TArray> rows;
    for (const auto& [id, task] : mTasks) {
        NQ_TArray record = Record(task);
        if (mQuery.Matches(set, record)) rows.push_back(std::move(record));
    }
    mQuery.Sort(rows, sort);
    return rows;
}

// A linear search over a fixed table of method word, handler and description.
const TaskManagerService::MethodEntry* TaskManagerService::FindMethod(const std::string& word) {
    static constexpr MethodEntry kMethods[] = {
        {"CTPP", &TaskManagerService::HandleLaunch,
         "launch a task: P1 ticket, P3 warn flag (finish with warnings), P4 resource values"},
        {"QTO", &TaskManagerService::HandleOpenQuery,
         "open a task query: P1 filter, P2 sort; answers [handle, count], handle -1 for none"},
        {"QTG", &TaskManagerService::HandleQueryRows,
         "rows P2..P3 (from 1) of open query P1, after the header row"},
        {"QTC", &TaskManagerService::HandleCloseQuery, "close query P1"},
        {"QTA", &TaskManagerService::HandleQueryAll,
         "every row matching filter P1 sorted by P2, after the header row"},
        {"GetTaskTicket", &TaskManagerService::HandleGetTaskTicket, "the ticket of task P1"},
        {"GetMessages", &TaskManagerService::HandleGetMessages,
         "P3 messages of task P1 from number P2; answers [total, messages...]"},
        {"AddMessage", &TaskManagerService::HandleAddMessage, "add message dict P2 to task P1"},
        {"RegisterTempFile", &TaskManagerService::HandleRegisterTempFile,
         "folder URL P2 (in the data folder) goes with task P1 when it is removed"},
        {"HoldTask", &TaskManagerService::HandleHold, "hold the tasks P1 (an ID or a list)"},
        {"ReleaseTask", &TaskManagerService::HandleRelease, "release the held tasks P1"},
        {"CancelTask", &TaskManagerService::HandleCancel, "abort the running tasks P1"},
        {"MoveToTrash", &TaskManagerService::HandleMoveToTrash,
         "move the tasks P1 to the history, aborting those still running"},
        {"SetPriority", &TaskManagerService::HandleSetPriority,
         "give the tasks P1 priority P2 (-128..127)"},
    };
    for (const MethodEntry& method : kMethods)
        if (word == method.word) return &method;
    return nullptr;
}

// An unknown method throws before mMutex is taken. The handler runs under mMutex with one clock
// reading for the whole call.
void TaskManagerService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string word = Method(request);
    const MethodEntry* method = FindMethod(word);
    if (method == nullptr) ThrowNoSuchMethod(word);
    std::lock_guard<std::mutex> lock(mMutex);
    (this->*method->handler)(Call{request, answer, connection, mSimulator.Clock().NowMicros()});
    KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "TaskManager %s", word.c_str());
}

void TaskManagerService::HandleLaunch(const Call& call) {
    const auto* ticket = Argument(call.request, 1).TryCast<TK_TTicket>();
    if (ticket == nullptr) Throw("argument P1 must be a ticket");
    // P3 counts only when it is a true boolean, and P4 only when it is a dictionary; other types
    // are ignored, not rejected.
    bool warn = false;
    if (HasArgument(call.request, 3)) {
        const auto* flag = call.request["P3"].TryCast<NQ_TBool>();
        warn = flag != nullptr && flag->Value();
    }
    NQ_TDict resources;
    if (HasArgument(call.request, 4)) {
        if (const auto* dict = call.request["P4"].TryCast<NQ_TDict>()) resources = *dict;
    }
    call.answer = Text(LaunchLocked(*ticket, warn, resources, call.now));
}

namespace {
// An absent P2 gives an empty value, which Select passes on to the sort.
const NQ_TAny& SortArgument(const NQ_TDict& request) {
    static const NQ_TAny none;
    return SimService::HasArgument(request, 2) ? request["P2"] : none;
}
}  // namespace

// The query keeps only task IDs, so later fetches build current rows and skip tasks removed
// meanwhile. With no match, no query is opened and the handle is -1.
void TaskManagerService::HandleOpenQuery(const Call& call) {
    std::vector<std::string> ids;
    for (const auto& row : Select(Argument(call.request, 1), SortArgument(call.request)))
        ids.push_back(NQ_DYNAMIC_CAST(NQ_TString, row[Index(Column::ID)]).Utf8());
    const int32_t count = static_cast<int32_t>(ids.size());
    const int32_t handle = count == 0 ? -1 : mQuery.Open(call.connection, std::move(ids));
    call.answer = NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(handle)), NQ_TAny(NQ_TInt32(count))});
}

// P2 and P3 are 1-based and inclusive: first 3 and last 5 ask for rows 3, 4 and 5. A span of more
// than kMaxPage rows throws. A last below first, or a handle of -1, gives only the header, and
// rows past the end are left out.
void TaskManagerService::HandleQueryRows(const Call& call) {
    const auto handle =
        static_cast<int32_t>(IntegerArgument(call.request, 1, INT32_MIN, INT32_MAX));
    const auto first = IntegerArgument(call.request, 2, 1, INT32_MAX);
    const auto last = IntegerArgument(call.request, 3, 0, INT32_MAX);
    if (last - first >= kMaxPage) Throw("page too large");
    NQ_TArray rows;
    rows.Append(NQ_TAny(mQuery.Header()));
    if (handle != -1) {
        const auto& ids = mQuery.Ids(handle);
        for (int64_t n = first; n <= last && n <= static_cast<int64_t>(ids.size()); ++n) {
            const auto it = mTasks.find(ids[static_cast<size_t>(n - 1)]);
            if (it != mTasks.end()) rows.Append(NQ_TAny(Record(it->second)));
        }
    }
    call.answer = NQ_TAny(std::move(rows));
}

void TaskManagerService::HandleCloseQuery(const Call& call) {
    mQuery.Close(static_cast<int32_t>(IntegerArgument(call.request, 1, INT32_MIN, INT32_MAX)));
    call.answer = NQ_TAny(NQ_TBool(true));
}

// Answers at once without keeping a query: the header row, then every matching row.
void TaskManagerService::HandleQueryAll(const Call& call) {
    NQ_TArray rows;
    rows.Append(NQ_TAny(mQuery.Header()));
    for (auto& row : Select(Argument(call.request, 1), SortArgument(call.request)))
        rows.Append(NQ_TAny(std::move(row)));
    call.answer = NQ_TAny(std::move(rows));
}

void TaskManagerService::HandleGetTaskTicket(const Call& call) {
    call.answer = NQ_TAny(FindTask(TextArgument(call.request, 1).Utf8()).ticket);
}

// Answers the total first, then up to P3 messages starting at number P2: with 5 messages, P2 4 and
// P3 10 give [5, message 4, message 5].
void TaskManagerService::HandleGetMessages(const Call& call) {
    const Task& task = FindTask(TextArgument(call.request, 1).Utf8());
    const auto first = IntegerArgument(call.request, 2, 1, INT32_MAX);
    const auto count = IntegerArgument(call.request, 3, 0, kMaxPage);
    NQ_TArray result;
    result.Append(NQ_TAny(NQ_TInt32(static_cast<int32_t>(task.messages.size()))));
    for (int64_t n = first; n < first + count && n <= static_cast<int64_t>(task.messages.size());
         ++n)
        result.Append(NQ_TAny(task.messages[static_cast<size_t>(n - 1)]));
    call.answer = NQ_TAny(std::move(result));
}

void TaskManagerService::HandleAddMessage(const Call& call) {
    Task& task = FindTask(TextArgument(call.request, 1).Utf8());
    AddMessage(task, DictArgument(call.request, 2), call.now);
    call.answer = NQ_TAny(NQ_TBool(true));
}

void TaskManagerService::HandleRegisterTempFile(const Call& call) {
    RegisterTempFolder(FindTask(TextArgument(call.request, 1).Utf8()), Argument(call.request, 2));
    call.answer = NQ_TAny(NQ_TBool(true));
}

// Every ID is checked before any task is acted on, so one unknown ID leaves all tasks untouched.
std::vector<std::string> TaskManagerService::KnownTaskIds(const NQ_TDict& request) {
    std::vector<std::string> ids = TaskIds(Argument(request, 1));
    for (const auto& id : ids) FindTask(id);
    return ids;
}

void TaskManagerService::HandleHold(const Call& call) {
    for (const auto& id : KnownTaskIds(call.request)) Hold(FindTask(id), call.now);
    call.answer = NQ_TAny(NQ_TBool(true));
}

void TaskManagerService::HandleRelease(const Call& call) {
    for (const auto& id : KnownTaskIds(call.request)) Release(FindTask(id), call.now);
    call.answer = NQ_TAny(NQ_TBool(true));
}

void TaskManagerService::HandleCancel(const Call& call) {
    for (const auto& id : KnownTaskIds(call.request)) {
        Task& task = FindTask(id);
        // Only running tasks may be cancelled; an ended one throws.
        if (task.ended) Throw("Task has ended: " + id);
        Finish(task, kAborted, call.now);
    }
    call.answer = NQ_TAny(NQ_TBool(true));
}

void TaskManagerService::HandleMoveToTrash(const Call& call) {
    // Remove aborts tasks still running, and each task goes to the history with a Remove event.
    for (const auto& id : KnownTaskIds(call.request)) {
        FindTask(id);  // a task listed twice is gone the second time
        Remove(id, "Remove");
    }
    call.answer = NQ_TAny(NQ_TBool(true));
}

void TaskManagerService::HandleSetPriority(const Call& call) {
    const std::vector<std::string> ids = KnownTaskIds(call.request);
    // The priority is checked before any task changes. Each task gets its own ChangePriority event
    // unless mQuiet is set.
    const auto priority = static_cast<int8_t>(IntegerArgument(call.request, 2, INT8_MIN, INT8_MAX));
    for (const auto& id : ids) {
        FindTask(id).priority = priority;
        if (mQuiet) continue;
        NQ_TDict e;
        e.Add(NQ_TString("Type"), Text("QueueSystem"));
        e.Add(NQ_TString("Operation"), Text("ChangePriority"));
        e.Add(NQ_TString("Entry"), Text(id));
        e.Add(NQ_TString("Priority"), NQ_TAny(NQ_TInt8(priority)));
        mSimulator.Publish(e);
    }
    call.answer = NQ_TAny(NQ_TBool(true));
}

// Returns a copy, so callers need no lock afterwards.
std::vector<TodoItem> TaskManagerService::PendingTodos() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<TodoItem> todos;
    for (const auto& [id, todo] : mTodos) todos.push_back(todo);
    return todos;
}

// State 2 finishes the checkpoint and 3 aborts the task. A state of 4 or more picks output context
// state-4 from the ticket's definitions, so 5 picks the second. An empty taskId skips the check
// that the to-do belongs to that task.
void TaskManagerService::AnswerTodo(const std::string& todoId, const std::string& taskId,
                                    int32_t state, const std::string& user) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mTodos.find(todoId);
    if (it == mTodos.end()) Throw("No such to-do item: " + todoId);
    if (!taskId.empty() && taskId != it->second.taskId)
        Throw("The to-do item belongs to another task");
    if (state < 2) Throw("Illegal to-do state");
    Task& task = FindTask(it->second.taskId);
    // A refusal is logged with the receiver, but the thrown message names only the user.
    if (!MayAnswer(it->second.receiver, task, user)) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "To-do %s is not for %s: its receiver is %s", todoId.c_str(),
                              user.c_str(), UserText(it->second.receiver).c_str());
        Throw("The to-do item is not for " + user);
    }
    std::string context;
    if (state >= 4) {
        const NQ_TArray contexts = task.ticket.GetOutputContextDefinitions();
        const auto k = static_cast<uint32_t>(state - 4);
        if (k >= contexts.Size()) Throw("Illegal to-do state");
        // A context entry that is not a text leaves context empty, but the answer is still
        // accepted.
        if (const auto* name = contexts[k].TryCast<NQ_TString>()) context = name->Utf8();
    }
    KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "To-do %s of task %s answered by %s: %s",
                          todoId.c_str(), task.id.c_str(), user.c_str(),
                          state == 2   ? "finished"
                          : state == 3 ? "aborted"
                                       : context.c_str());
    const int64_t now = mSimulator.Clock().NowMicros();
    mTodos.erase(it);
    task.todoId.clear();
    NQ_TDict message;
    if (state == 3) {
        message.Add(NQ_TString("Message"), Text("Checkpoint aborted by " + user));
        message.Add(NQ_TString("Severity"), Text("WARNING"));
        AddMessage(task, std::move(message), now);
        Finish(task, kAborted, now);
        return;
    }
    std::string text = "Checkpoint answered by " + user;
    if (!context.empty()) text += ": " + context;
    message.Add(NQ_TString("Message"), Text(text));
    message.Add(NQ_TString("Severity"), Text("INFO"));
    AddMessage(task, std::move(message), now);
    // Goes on from now, not from when the checkpoint was reached.
    if (task.step < task.script->steps.size())
        task.nextAt = now + task.script->steps[task.step].delayMicros;
    else
        task.nextAt = now;
    // A held task stays held. Release recomputes nextAt from the saved remaining time.
    if (!task.held) RunTask(task, now);
}

bool TaskManagerService::MayAnswer(const NQ_TUserInfo& receiver, const Task& task,
                                   const std::string& user) const {
    const auto answering = SplitUser(user);
    if (answering.first.empty()) return false;
    const std::string receiverName = receiver.Name().Utf8();
    if (receiverName == kAnyUser) return true;
    const std::string expected = receiverName == kTaskOwner ? task.userName : UserText(receiver);
    return SplitUser(expected) == answering;
}

size_t TaskManagerService::TaskCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTasks.size();
}

void TaskManagerService::ConnectionClosed(ConnectionId connection) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Closes every query opened on that connection.
    mQuery.CloseAll(connection);
}

// Adds one entry under this service's name: each task's state, the to-do count and the open query
// count.
void TaskManagerService::DumpState(NQ_TDict& state) const {
    std::lock_guard<std::mutex> lock(mMutex);
    NQ_TDict mine;
    NQ_TDict tasks;
    for (const auto& [id, task] : mTasks)
        tasks.Add(NQ_TString(id), NQ_TAny(NQ_TInt16(task.execState)));
    mine.Add(NQ_TString("Tasks"), NQ_TAny(std::move(tasks)));
    mine.Add(NQ_TString("Todos"), NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mTodos.size()))));
    mine.Add(NQ_TString("OpenQueries"),
             NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(mQuery.OpenQueries()))));
    state.Add(NQ_TString(Name()), NQ_TAny(std::move(mine)));
}

// Reads seeded tasks from the site, at most maxTasks, and launches them under mMutex with events
// off. The guard struct resets mQuiet even when an error is thrown.
void TaskManagerService::Seed(
    const std::function<TK_TTicket(const std::string& path)>& loadTicket) {
    const std::vector<SeededTask> seeds =
        SeededTask::Read(mSimulator.GetSite(), mSimulator.Options().maxTasks);
    if (seeds.empty()) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mQuiet = true;
    struct Unquiet {
        bool& quiet;
        ~Unquiet() { quiet = false; }
    } unquiet{mQuiet};
    const int64_t now = mSimulator.Clock().NowMicros();
    std::vector<std::string> lastOfEntry;
    for (const SeededTask& seed : seeds) {
        TK_TTicket ticket;
        try {
            // Errors from loading a ticket or launching a task become SiteError carrying the
            // entry's path in the site files.
            ticket = loadTicket(seed.ticketPath);
        } catch (const NQ_EException& error) {
            throw SiteError(seed.where + ": ticket " + seed.ticketPath + ": " +
                            error.NQ_Message().Utf8());
        }
        if (!seed.input.empty()) ticket.Inputs().Append(NQ_TAny(NQ_TURL(NQ_TString(seed.input))));
        if (!seed.user.empty())
            ticket.SetUserName(
                NQ_TUserInfo(NQ_TString(seed.user), NQ_TString(mSimulator.Options().localDomain)));
        if (!seed.orderId.empty()) ticket.SetOrderId(NQ_TString(seed.orderId));
        TaskOrigin origin;
        origin.taskType = seed.taskType;
        origin.subOrderId = seed.subOrderId;
        // parent refers to an earlier entry by index, and that entry's last task becomes the
        // parent. An index not yet in lastOfEntry makes at throw std::out_of_range.
        if (seed.parent) origin.parentId = lastOfEntry.at(*seed.parent);
        std::string last;
        for (std::size_t n = 0; n < seed.count; ++n) {
            Task* task = nullptr;
            // Later tasks of an entry are a microsecond younger each: creation order is kept.
            const int64_t created =
                now - static_cast<int64_t>(seed.ageSeconds * 1e6) + static_cast<int64_t>(n);
            try {
                task = &mTasks.at(LaunchLocked(ticket, false, NQ_TDict(), created, origin));
            } catch (const NQ_EException& error) {
                throw SiteError(seed.where + ": " + error.NQ_Message().Utf8());
            }
            // Settling may move the task to the history.
            last = task->id;
            SettleSeededTask(*task, seed, now);
        }
        lastOfEntry.push_back(last);
    }
}

// A Running seed only runs the steps due by now, counted from its past creation time. Other states
// run with a far-future time so every step is due. Scheduled times still come from the steps, so
// ended times stay close to creation. A Checkpoint seed stops at its first checkpoint; the other
// states discard each to-do and go on to the end.
void TaskManagerService::SettleSeededTask(Task& task, const SeededTask& seed, int64_t now) {
    using State = SeededTask::State;
    if (seed.state == State::Running) {
        RunTask(task, now);
        return;
    }
    // Run to the first checkpoint, or through every step for a finished task.
    constexpr int64_t kFarFuture = INT64_MAX / 2;
    while (!task.ended) {
        RunTask(task, kFarFuture);
        if (task.todoId.empty()) continue;
        if (seed.state == State::Checkpoint) break;
        mTodos.erase(task.todoId);
        task.todoId.clear();
    }
    // A History seed ends in the history. Remove finds it already ended and does not abort it.
    if (seed.state == State::History) Remove(task.id, "MovedToHistory");
}

}  // namespace WorkflowSim
