#include <wfsim/TaskManagerService.h>

#include <wfsim/HistoryService.h>
#include <wfsim/Simulator.h>
#include <wfsim/SiteValue.h>

#include <KelSys/DebugLog.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <nqtypes/nqtypes.h>

#include <chrono>
#include <system_error>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/TaskManagerService";
static_assert(std::char_traits<char>::length(TaskManagerService::kWorkflowIdPrefix) == 17);

NQ_TTime TimeOf(int64_t micros) {
    return NQ_TTime(micros / 1000000, micros % 1000000);
}

NQ_TAny OptionalTime(const std::optional<int64_t>& micros) {
    return micros ? NQ_TAny(TimeOf(*micros)) : NQ_TAny::Illegal;
}

NQ_TAny Text(const std::string& text) {
    return NQ_TAny(NQ_TString(text));
}

std::string UserText(const NQ_TUserInfo& user) {
    std::string text = user.Name().Utf8();
    if (!user.Domain().Utf8().empty()) text += "@" + user.Domain().Utf8();
    return text;
}

// The folder a task may have removed with it: inside the data folder, not a link.
bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& root) {
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const auto base = std::filesystem::weakly_canonical(root, error);
    if (error) return false;
    auto r = real.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++r) {
        if (r == real.end() || *r != *b) return false;
    }
    return r != real.end();
}
}  // namespace

const std::vector<std::string>& TaskManagerService::Columns() {
    static const std::vector<std::string> columns = {
        "ID",          "TaskType",     "ParentID",      "Host",       "FileName",    "TaskName",
        "TaskNameLoc", "TicketName",   "Name",          "UserName",   "Created",     "Started",
        "Modified",    "Ended",        "Progress",      "InputCount", "OutputCount", "ExecState",
        "TodoID",      "MessageCount", "Held",          "Priority",   "SourceType",  "JID",
        "JobName",     "SubOrderId",   "ProductPartID", "QMRTID",     "OutputDir",   "OrderId",
        "WFID"};
    return columns;
}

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
        std::lock_guard<std::mutex> lock(mEngineMutex);
        mEngineStop = true;
    }
    mEngineWake.notify_all();
    if (mEngine.joinable()) mEngine.join();
}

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
    NQ_TArray r(static_cast<uint32_t>(Columns().size()));
    r[0] = Text(task.id);
    r[1] = Text(task.taskType);
    r[2] = Text(task.parentId);
    r[3] = Text("127.0.0.1");
    r[4] = Text(task.name);
    r[5] = Text(task.taskName);
    r[6] = Text(task.taskNameLoc);
    r[7] = Text(task.ticketName);
    r[8] = Text(task.name);
    r[9] = Text(task.userName);
    r[10] = NQ_TAny(TimeOf(task.created));
    r[11] = OptionalTime(task.started);
    r[12] = NQ_TAny(TimeOf(task.ended.value_or(task.started.value_or(task.created))));
    r[13] = OptionalTime(task.ended);
    r[14] = NQ_TAny(NQ_TUInt8(task.progress));
    r[15] = NQ_TAny(NQ_TUInt32(t.Inputs().Size()));
    r[16] = NQ_TAny(NQ_TUInt32(t.Outputs().Size()));
    r[17] = NQ_TAny(NQ_TInt16(task.execState));
    r[18] = Text(task.todoId);
    r[19] = NQ_TAny(NQ_TUInt32(static_cast<uint32_t>(task.messages.size())));
    r[20] = NQ_TAny(NQ_TBool(task.held));
    r[21] = NQ_TAny(NQ_TInt8(task.priority));
    r[22] = NQ_TAny(t.SourceType());
    r[23] = NQ_TAny(t.JID());
    r[24] = NQ_TAny(t.JobName());
    r[25] = Text(task.subOrderId);
    r[26] = NQ_TAny(t.ProductPartID());
    r[27] = NQ_TAny(t.QMRTID());
    r[28] = Text(t.OutputDir().ToString(false).Utf8());
    r[29] = Text(task.orderId);
    r[30] =
        Text(std::string(kWorkflowIdPrefix) + (task.parentId.empty() ? task.id : task.parentId));
    return r;
}

NQ_TDict TaskManagerService::MonitorInfo(const Task& task) const {
    const NQ_TArray record = Record(task);
    NQ_TDict info;
    info.Add(NQ_TString("TaskType"), record[1]);
    info.Add(NQ_TString("WFID"), record[30]);
    info.Add(NQ_TString("Name"), record[8]);
    info.Add(NQ_TString("TicketName"), record[7]);
    info.Add(NQ_TString("TaskName"), record[5]);
    info.Add(NQ_TString("TaskNameLoc"), record[6]);
    info.Add(NQ_TString("UserName"), record[9]);
    info.Add(NQ_TString("OrderId"), record[29]);
    if (!task.subOrderId.empty()) info.Add(NQ_TString("SubOrderId"), record[25]);
    info.Add(NQ_TString("Priority"), record[21]);
    info.Add(NQ_TString("Created"), record[10]);
    info.Add(NQ_TString("ExecState"), record[17]);
    return info;
}

void TaskManagerService::PublishTask(const Task& task, const char* operation, NQ_TDict event) {
    if (mQuiet) return;
    event.Add(NQ_TString("Type"), Text("TaskManager"));
    event.Add(NQ_TString("Operation"), Text(operation));
    event.Add(NQ_TString("TaskID"), Text(task.id));
    mSimulator.Publish(event);
}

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
    if (it == mTasks.end()) Throw("No such task: " + id);
    return it->second;
}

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
                                       const NQ_TDict& resourceValues) {
    std::lock_guard<std::mutex> lock(mMutex);
    return LaunchLocked(ticket, warnFlag, resourceValues, mSimulator.Clock().NowMicros());
}

std::string TaskManagerService::LaunchLocked(const TK_TTicket& ticket, bool warnFlag,
                                             const NQ_TDict& resources, int64_t now) {
    if (ticket.TaskName().Utf8().empty()) Throw("The ticket names no task");
    if (mTasks.size() >= kMaxTasks) Throw("The TaskManager holds too many tasks");
    char id[32];
    std::snprintf(id, sizeof id, "task-%06llu", static_cast<unsigned long long>(mNextTask++));
    Task task;
    task.id = id;
    task.taskType = ticket.TaskName().Utf8();
    task.taskName = task.taskType;
    const auto script = mScripts.find(task.taskName);
    task.script = script != mScripts.end() ? &script->second : &mScripts.at("*");
    task.taskNameLoc = task.script->caption.empty() ? task.taskName : task.script->caption;
    task.ticketName = ticket.Name().Utf8();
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
    if (task.messages.size() >= kMaxMessages) return;
    if (!message.Contains(NQ_TString("Created")))
        message.Add(NQ_TString("Created"), NQ_TAny(TimeOf(now)));
    task.messages.push_back(message);
    NQ_TDict event;
    event.Add(NQ_TString("Message"), NQ_TAny(std::move(message)));
    PublishTask(task, "AddMessage", std::move(event));
}

void TaskManagerService::RunTask(Task& task, int64_t now) {
    if (task.ended || task.held || !task.todoId.empty()) return;
    const auto& steps = task.script->steps;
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
    if (task.step >= steps.size() && task.nextAt <= now) {
        int16_t state = task.script->finalState;
        if (task.warnFlag && state == 0) state = 1;
        Finish(task, state, task.nextAt);
    }
}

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
    if (task.script->removeAfterMicros) task.nextAt = at + *task.script->removeAfterMicros;
}

void TaskManagerService::Advance() {
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t now = mSimulator.Clock().NowMicros();
    std::vector<std::string> leaving;
    for (auto& [id, task] : mTasks) {
        RunTask(task, now);
        if (task.ended && task.script->removeAfterMicros && task.nextAt <= now)
            leaving.push_back(id);
    }
    for (const auto& id : leaving) Remove(id);
}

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

void TaskManagerService::Remove(const std::string& id) {
    const auto it = mTasks.find(id);
    if (it == mTasks.end()) return;
    Task& task = it->second;
    const int64_t now = mSimulator.Clock().NowMicros();
    if (!task.ended) Finish(task, kAborted, now);
    NQ_TArray record(static_cast<uint32_t>(HistoryService::Columns().size()));
    const NQ_TArray row = Record(task);
    record[HistoryService::Column("ID")] = row[0];
    record[HistoryService::Column("TaskType")] = row[1];
    record[HistoryService::Column("Parents")] = row[2];
    record[HistoryService::Column("TaskNameLoc")] = row[6];
    record[HistoryService::Column("TicketName")] = row[7];
    record[HistoryService::Column("TaskName")] = row[5];
    record[HistoryService::Column("Status")] = row[17];
    record[HistoryService::Column("FileName")] = row[4];
    record[HistoryService::Column("Started")] =
        NQ_TAny(TimeOf(task.started.value_or(task.created)));
    record[HistoryService::Column("Ended")] = row[13];
    record[HistoryService::Column("Operator")] = row[9];
    record[HistoryService::Column("Created")] = row[10];
    record[HistoryService::Column("Priority")] = row[21];
    record[HistoryService::Column("Name")] = row[8];
    record[HistoryService::Column("WFID")] = row[30];
    record[HistoryService::Column("SubOrderId")] = row[25];
    record[HistoryService::Column("OrderId")] = row[29];
    mHistory.Add(record, task.ticket);
    for (const auto& folder : task.tempFolders) {
        std::error_code error;
        // Never through a link: the folder itself must be a real folder in the data folder.
        if (std::filesystem::is_symlink(folder, error) ||
            !InsideFolder(folder, mSimulator.GetSite().DataFolder()))
            continue;
        std::filesystem::remove_all(folder, error);
        if (error)
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Removing %s failed: %s",
                                  folder.string().c_str(), error.message().c_str());
    }
    PublishTask(task, "Remove", NQ_TDict());
    mTasks.erase(it);
}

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
    const DB_TFilterSet& set = mQuery.Evaluator().CheckAny(filter);
    std::vector<NQ_TArray> rows;
    for (const auto& [id, task] : mTasks) {
        NQ_TArray record = Record(task);
        if (mQuery.Matches(set, record)) rows.push_back(std::move(record));
    }
    mQuery.Sort(rows, sort);
    return rows;
}

void TaskManagerService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t now = mSimulator.Clock().NowMicros();
    const NQ_TAny none;
    if (method == "CTPP") {
        const auto* ticket = Argument(request, 1).TryCast<TK_TTicket>();
        if (ticket == nullptr) Throw("argument P1 must be a ticket");
        bool warn = false;
        if (HasArgument(request, 3)) {
            const auto* flag = request["P3"].TryCast<NQ_TBool>();
            warn = flag != nullptr && flag->Value();
        }
        NQ_TDict resources;
        if (HasArgument(request, 4)) {
            if (const auto* dict = request["P4"].TryCast<NQ_TDict>()) resources = *dict;
        }
        answer = Text(LaunchLocked(*ticket, warn, resources, now));
    } else if (method == "QTO") {
        std::vector<std::string> ids;
        for (const auto& row :
             Select(Argument(request, 1), HasArgument(request, 2) ? request["P2"] : none))
            ids.push_back(NQ_DYNAMIC_CAST(NQ_TString, row[0]).Utf8());
        const int32_t count = static_cast<int32_t>(ids.size());
        const int32_t handle = count == 0 ? -1 : mQuery.Open(connection, std::move(ids));
        answer = NQ_TAny(NQ_TArray{NQ_TAny(NQ_TInt32(handle)), NQ_TAny(NQ_TInt32(count))});
    } else if (method == "QTG") {
        const auto handle = static_cast<int32_t>(IntegerArgument(request, 1, INT32_MIN, INT32_MAX));
        const auto first = IntegerArgument(request, 2, 1, INT32_MAX);
        const auto last = IntegerArgument(request, 3, 0, INT32_MAX);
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
        answer = NQ_TAny(std::move(rows));
    } else if (method == "QTC") {
        mQuery.Close(static_cast<int32_t>(IntegerArgument(request, 1, INT32_MIN, INT32_MAX)));
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "QTA") {
        NQ_TArray rows;
        rows.Append(NQ_TAny(mQuery.Header()));
        for (auto& row :
             Select(Argument(request, 1), HasArgument(request, 2) ? request["P2"] : none))
            rows.Append(NQ_TAny(std::move(row)));
        answer = NQ_TAny(std::move(rows));
    } else if (method == "GetTaskTicket") {
        answer = NQ_TAny(FindTask(TextArgument(request, 1).Utf8()).ticket);
    } else if (method == "GetMessages") {
        const Task& task = FindTask(TextArgument(request, 1).Utf8());
        const auto first = IntegerArgument(request, 2, 1, INT32_MAX);
        const auto count = IntegerArgument(request, 3, 0, kMaxPage);
        NQ_TArray result;
        result.Append(NQ_TAny(NQ_TInt32(static_cast<int32_t>(task.messages.size()))));
        for (int64_t n = first;
             n < first + count && n <= static_cast<int64_t>(task.messages.size()); ++n)
            result.Append(NQ_TAny(task.messages[static_cast<size_t>(n - 1)]));
        answer = NQ_TAny(std::move(result));
    } else if (method == "AddMessage") {
        Task& task = FindTask(TextArgument(request, 1).Utf8());
        AddMessage(task, DictArgument(request, 2), now);
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "RegisterTempFile") {
        RegisterTempFolder(FindTask(TextArgument(request, 1).Utf8()), Argument(request, 2));
        answer = NQ_TAny(NQ_TBool(true));
    } else if (method == "HoldTask" || method == "ReleaseTask" || method == "CancelTask" ||
               method == "MoveToTrash" || method == "SetPriority") {
        const std::vector<std::string> ids = TaskIds(Argument(request, 1));
        for (const auto& id : ids) FindTask(id);  // all known, or nothing happens
        int8_t priority = 0;
        if (method == "SetPriority")
            priority = static_cast<int8_t>(IntegerArgument(request, 2, INT8_MIN, INT8_MAX));
        for (const auto& id : ids) {
            Task& task = FindTask(id);
            if (method == "HoldTask") {
                Hold(task, now);
            } else if (method == "ReleaseTask") {
                Release(task, now);
            } else if (method == "CancelTask") {
                if (task.ended) Throw("Task has ended: " + id);
                Finish(task, kAborted, now);
            } else if (method == "MoveToTrash") {
                Remove(id);
            } else {
                task.priority = priority;
                if (!mQuiet) {
                    NQ_TDict e;
                    e.Add(NQ_TString("Type"), Text("QueueSystem"));
                    e.Add(NQ_TString("Operation"), Text("ChangePriority"));
                    e.Add(NQ_TString("Entry"), Text(id));
                    e.Add(NQ_TString("Priority"), NQ_TAny(NQ_TInt8(priority)));
                    mSimulator.Publish(e);
                }
            }
        }
        answer = NQ_TAny(NQ_TBool(true));
    } else {
        ThrowNoSuchMethod(method);
    }
    KelSys::DebugLog::Log(kCategory, 4, kUnit, __LINE__, "TaskManager %s", method.c_str());
}

std::vector<TodoItem> TaskManagerService::PendingTodos() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<TodoItem> todos;
    for (const auto& [id, todo] : mTodos) todos.push_back(todo);
    return todos;
}

void TaskManagerService::AnswerTodo(const std::string& todoId, const std::string& taskId,
                                    int32_t state, const std::string& user) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mTodos.find(todoId);
    if (it == mTodos.end()) Throw("No such to-do item: " + todoId);
    if (!taskId.empty() && taskId != it->second.taskId)
        Throw("The to-do item belongs to another task");
    if (state < 2) Throw("Illegal to-do state");
    Task& task = FindTask(it->second.taskId);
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
    if (state >= 4) {
        const NQ_TArray contexts = task.ticket.GetOutputContextDefinitions();
        const uint32_t k = static_cast<uint32_t>(state - 4);
        if (k < contexts.Size()) {
            if (const auto* name = contexts[k].TryCast<NQ_TString>()) text += ": " + name->Utf8();
        }
    }
    message.Add(NQ_TString("Message"), Text(text));
    message.Add(NQ_TString("Severity"), Text("INFO"));
    AddMessage(task, std::move(message), now);
    // Goes on from now, not from when the checkpoint was reached.
    if (task.step < task.script->steps.size())
        task.nextAt = now + task.script->steps[task.step].delayMicros;
    else
        task.nextAt = now;
    if (!task.held) RunTask(task, now);
}

size_t TaskManagerService::TaskCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTasks.size();
}

void TaskManagerService::ConnectionClosed(ConnectionId connection) {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuery.CloseAll(connection);
}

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

}  // namespace WorkflowSim

namespace WorkflowSim {

void TaskManagerService::Seed(
    const std::function<TK_TTicket(const std::string& path)>& loadTicket) {
    const nlohmann::json file = mSimulator.GetSite().ReadJsonFile("tasks.json", true);
    if (!file.is_object() || !file.contains("Tasks")) return;
    const auto& entries = file["Tasks"];
    if (!entries.is_array() || entries.size() > kMaxTasks)
        throw SiteError("tasks.json: Tasks must be an array");
    std::lock_guard<std::mutex> lock(mMutex);
    mQuiet = true;
    struct Unquiet {
        bool& quiet;
        ~Unquiet() { quiet = false; }
    } unquiet{mQuiet};
    const int64_t now = mSimulator.Clock().NowMicros();
    constexpr int64_t kFarFuture = INT64_MAX / 2;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string where = "tasks.json: Tasks[" + std::to_string(i) + "]";
        const auto& e = entries[i];
        if (!e.is_object()) throw SiteError(where + ": must be an object");
        std::string ticketPath, input, user, state = "running", orderId;
        double age = 0;
        for (const auto& [key, value] : e.items()) {
            const bool text = value.is_string();
            if (key == "Ticket" && text)
                ticketPath = value.get<std::string>();
            else if (key == "Input" && text)
                input = mSimulator.GetSite().Expand(value.get<std::string>(), where);
            else if (key == "User" && text)
                user = value.get<std::string>();
            else if (key == "State" && text)
                state = value.get<std::string>();
            else if (key == "OrderId" && text)
                orderId = value.get<std::string>();
            else if (key == "Age" && value.is_number() && value.get<double>() >= 0 &&
                     value.get<double>() < 1e8)
                age = value.get<double>();
            else
                throw SiteError(where + ": unknown or malformed key " + key);
        }
        if (state != "running" && state != "finished" && state != "checkpoint" &&
            state != "history")
            throw SiteError(where + ": State must be running, finished, checkpoint or history");
        TK_TTicket ticket;
        try {
            ticket = loadTicket(ticketPath);
        } catch (const NQ_EException& error) {
            throw SiteError(where + ": ticket " + ticketPath + ": " + error.NQ_Message().Utf8());
        }
        if (!input.empty()) ticket.Inputs().Append(NQ_TAny(NQ_TURL(NQ_TString(input))));
        if (!user.empty())
            ticket.SetUserName(
                NQ_TUserInfo(NQ_TString(user), NQ_TString(mSimulator.Options().localDomain)));
        if (!orderId.empty()) ticket.SetOrderId(NQ_TString(orderId));
        Task* task = nullptr;
        try {
            task = &mTasks.at(
                LaunchLocked(ticket, false, NQ_TDict(), now - static_cast<int64_t>(age * 1e6)));
        } catch (const NQ_EException& error) {
            throw SiteError(where + ": " + error.NQ_Message().Utf8());
        }
        if (state == "running") {
            RunTask(*task, now);
            continue;
        }
        // Run to the first checkpoint, or through every step for a finished task.
        while (!task->ended) {
            RunTask(*task, kFarFuture);
            if (task->todoId.empty()) continue;
            if (state == "checkpoint") break;
            mTodos.erase(task->todoId);
            task->todoId.clear();
        }
        if (state == "history") Remove(task->id);
    }
}

}  // namespace WorkflowSim
