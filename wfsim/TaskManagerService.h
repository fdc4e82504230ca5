#pragma once

#include <wfsim/RecordQuery.h>
#include <wfsim/SimService.h>
#include <wfsim/TaskScript.h>
#include <wfsim/TaskSeed.h>

#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace WorkflowSim {

class HistoryService;
class Simulator;

// A checkpoint to-do item of the ElemServer: a task waiting for an operator.
struct TodoItem {
    std::string id;
    std::string taskId;
    std::string subject;
    NQ_TUserInfo receiver;
};

// "TaskManager" with its task engine: launched tasks run through the steps of their
// script (TaskScript) on the simulated clock, publishing every change as a "TaskManager"
// broker event. Serves the task table queries, task tickets, messages and the task
// operations; keeps the checkpoint to-dos that the ElemServer answers.
class TaskManagerService : public SimService {
public:
    // The workflow ID: this prefix, then the root task's ID.
    static constexpr const char* kWorkflowIdPrefix = "wfsim-workflow-id";
    static constexpr size_t kMaxMessages = 10000;
    static constexpr size_t kMaxTempFolders = 64;
    static constexpr int32_t kMaxPage = 1000;
    static constexpr uint32_t kTickMillis = 50;
    static constexpr int16_t kRunning = 127;
    static constexpr int16_t kHeld = -1;
    static constexpr int16_t kAborted = 3;
    static constexpr const char* kAnyUser = "Any user...";
    static constexpr const char* kTaskOwner = "Task Owner...";

    TaskManagerService(Simulator& simulator, HistoryService& history);
    ~TaskManagerService() override;

    const char* Name() const override { return "TaskManager"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void ConnectionClosed(ConnectionId connection) override;
    void DumpState(NQ_TDict& state) const override;

    // The task record's columns, in their order in the record; Columns() names them.
    enum class Column : uint32_t {
        ID,
        TaskType,
        ParentID,
        Host,
        FileName,
        TaskName,
        TaskNameLoc,
        TicketName,
        Name,
        UserName,
        Created,
        Started,
        Modified,
        Ended,
        Progress,
        InputCount,
        OutputCount,
        ExecState,
        TodoID,
        MessageCount,
        Held,
        Priority,
        SourceType,
        JID,
        JobName,
        SubOrderId,
        ProductPartID,
        QMRTID,
        OutputDir,
        OrderId,
        WFID,
        Count  // not a column
    };
    static const std::vector<std::string>& Columns();

    // Where a task comes from beyond its ticket: the parent task that started it (its WFID
    // then carries the parent's ID), a task type other than the ticket's task name (e.g.
    // "sub"), the sub-order ID.
    struct TaskOrigin {
        std::string parentId;
        std::string taskType;
        std::string subOrderId;
    };

    // Launches a task from a ticket (what "CTPP" does); answers its ID. A parent must be a
    // task the TaskManager holds.
    std::string Launch(const TK_TTicket& ticket, bool warnFlag, const NQ_TDict& resourceValues,
                       const TaskOrigin& origin = {});
    // Runs the engine up to the clock's present.
    void Advance();
    // Seeds the tasks of the site (tasks.json "Tasks") quietly, with tickets from the loader.
    // Throws SiteError.
    void Seed(const std::function<TK_TTicket(const std::string& path)>& loadTicket);

    // To-do items (ElemServer "qa_cpp", "upd_cpp").
    std::vector<TodoItem> PendingTodos() const;
    // State: 2 go on, 3 abort, 4 + k output context k. Only the to-do's receiver answers
    // ("user@domain"; anyone for "Any user...", the task's owner for "Task Owner...").
    // Throws NQ_EException.
    void AnswerTodo(const std::string& todoId, const std::string& taskId, int32_t state,
                    const std::string& user);

    size_t TaskCount() const;

private:
    struct Task {
        std::string id;
        std::string parentId;
        std::string taskType;
        std::string taskName;
        std::string taskNameLoc;
        std::string ticketName;
        std::string name;
        std::string userName;
        std::string orderId;
        std::string subOrderId;
        int64_t created = 0;
        std::optional<int64_t> started;
        std::optional<int64_t> ended;
        uint8_t progress = 0;
        int16_t execState = kRunning;
        int16_t resumeState = kRunning;
        int8_t priority = 0;
        TK_TTicket ticket;
        NQ_TDict resourceValues;
        bool warnFlag = false;
        std::vector<NQ_TDict> messages;
        std::vector<std::filesystem::path> tempFolders;
        // Engine.
        const TaskScript* script = nullptr;
        size_t step = 0;
        int64_t nextAt = 0;
        int64_t heldRemaining = 0;
        std::string todoId;
        bool held = false;
    };

    // One request being handled: what a method word's handler reads and answers.
    struct Call {
        const NQ_TDict& request;
        NQ_TAny& answer;
        ConnectionId connection;
        int64_t now;
    };
    using Handler = void (TaskManagerService::*)(const Call& call);
    struct MethodEntry {
        const char* word;
        Handler handler;
        const char* note;  // what the method does, with its arguments
    };
    // The entry of a method word; null for an unknown word.
    static const MethodEntry* FindMethod(const std::string& word);

    void HandleLaunch(const Call& call);
    void HandleOpenQuery(const Call& call);
    void HandleQueryRows(const Call& call);
    void HandleCloseQuery(const Call& call);
    void HandleQueryAll(const Call& call);
    void HandleGetTaskTicket(const Call& call);
    void HandleGetMessages(const Call& call);
    void HandleAddMessage(const Call& call);
    void HandleRegisterTempFile(const Call& call);
    void HandleHold(const Call& call);
    void HandleRelease(const Call& call);
    void HandleCancel(const Call& call);
    void HandleMoveToTrash(const Call& call);
    void HandleSetPriority(const Call& call);

    NQ_TArray Record(const Task& task) const;
    NQ_TDict MonitorInfo(const Task& task) const;
    void PublishTask(const Task& task, const char* operation, NQ_TDict event);
    void PublishTodoAdded(const Task& task, const TodoItem& todo);
    Task& FindTask(const std::string& id);
    std::vector<std::string> TaskIds(const NQ_TAny& list) const;
    // The IDs of argument 1; throws unless every one names a task, so that a request
    // changes all of them or none.
    std::vector<std::string> KnownTaskIds(const NQ_TDict& request);
    // Brings a seeded task to its state in tasks.json.
    void SettleSeededTask(Task& task, const SeededTask& seed, int64_t now);
    std::string LaunchLocked(const TK_TTicket& ticket, bool warnFlag, const NQ_TDict& resources,
                             int64_t now, const TaskOrigin& origin = {});
    void RunTask(Task& task, int64_t now);
    void Finish(Task& task, int16_t state, int64_t at);
    void AddMessage(Task& task, NQ_TDict message, int64_t now);
    void Hold(Task& task, int64_t now);
    void Release(Task& task, int64_t now);
    // Moves a task to the history and announces it with `operation`: "MovedToHistory" when
    // its script ends its stay, "Remove" when it goes to the trash.
    void Remove(const std::string& id, const char* operation);
    bool MayAnswer(const NQ_TUserInfo& receiver, const Task& task, const std::string& user) const;
    void RegisterTempFolder(Task& task, const NQ_TAny& url);
    std::vector<NQ_TArray> Select(const NQ_TAny& filter, const NQ_TAny& sort) const;
    void EngineLoop();

    Simulator& mSimulator;
    HistoryService& mHistory;
    std::map<std::string, TaskScript> mScripts;

    mutable std::mutex mMutex;
    bool mQuiet = false;
    RecordQuery mQuery;
    std::map<std::string, Task> mTasks;
    std::map<std::string, TodoItem> mTodos;
    uint64_t mNextTask = 1;
    uint64_t mNextTodo = 1;

    std::mutex mEngineMutex;
    std::condition_variable mEngineWake;
    bool mEngineStop = false;
    std::shared_ptr<TaskManagerService*> mAlive;
    std::thread mEngine;
};

}  // namespace WorkflowSim
