// Events as the installation publishes them, and waiting for the database's event thread.
#pragma once

#include <database/DV_TDatabase.h>

#include <Slatewrap/TD_TTodoWrapper.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace DatabaseTest {

// A hang guard, not a timing: waits are met long before it in every healthy run.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

// Polls with a yield between checks. It returns false once the hang guard has passed, so a
// condition that never holds fails an assertion instead of hanging.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A door that a service's call waits at until the test opens it.
class Gate {
public:
    // The call is marked as reached and woken waiters are told before waiting. If the gate is
    // never opened, the wait ends after the hang guard anyway.
    void Wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mReached = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kHangGuard, [this] { return mOpen; });
    }
    // True once a call waits at the door (or went through it).
    bool WaitReached() {
        std::unique_lock<std::mutex> lock(mMutex);
        // False only when no call reached the gate within the hang guard.
        return mChanged.wait_for(lock, kHangGuard, [this] { return mReached; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        // The notification happens after the lock is released, so woken waiters do not block on it
        // at once.
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReached = false;
    bool mOpen = false;
};

// Compares with the total number of events applied since the database was made, not since the
// call.
inline bool WaitApplied(const DV_TDatabase& database, uint64_t count) {
    return WaitUntil([&] { return database.GetEventStatistics().applied >= count; });
}

inline NQ_TAny Str(const std::string& text) {
    return NQ_TAny(NQ_TString(text));
}

struct TaskInfoSpec {
    std::string id{};
    std::string parent{};  // empty: the task is its own root
    std::string taskType = "Preflight";
    std::string name = "job.pdf";
    std::string user = "anna";
    // 127 is the state that EventTest expects to arrive as kProcessing.
    int16_t execState = 127;
    int8_t priority = 0;
    int64_t created = 1000;
    bool withWFID = true;
};

inline NQ_TDict TaskMonitorInfo(const TaskInfoSpec& spec) {
    NQ_TDict info;
    info["TaskType"] = Str(spec.taskType);
    if (spec.withWFID)
        info["WFID"] = Str("WF-0000000000000-" + (spec.parent.empty() ? spec.id : spec.parent));
    info["Name"] = Str(spec.name);
    info["TicketName"] = Str("Standard PDF");
    info["TaskName"] = Str(spec.taskType);
    info["TaskNameLoc"] = Str("");
    info["UserName"] = Str(spec.user);
    info["OrderId"] = Str("LH-7");
    info["Priority"] = NQ_TAny(NQ_TInt8(spec.priority));
    info["Created"] = NQ_TAny(NQ_TTime(spec.created));
    info["ExecState"] = NQ_TAny(NQ_TInt16(spec.execState));
    return info;
}

// Carries only type, operation and task ID; callers add any operation-specific fields.
inline NQ_TDict TaskEvent(const std::string& operation, const std::string& taskID) {
    NQ_TDict event;
    event["Type"] = Str("TaskManager");
    event["Operation"] = Str(operation);
    event["TaskID"] = Str(taskID);
    return event;
}

inline NQ_TDict CreateEvent(const TaskInfoSpec& spec) {
    NQ_TDict event = TaskEvent("Create", spec.id);
    event["TaskMonitorInfo"] = NQ_TAny(TaskMonitorInfo(spec));
    return event;
}

inline NQ_TDict TicketEvent(const std::string& operation, const std::string& id,
                            std::optional<bool> isPublic) {
    NQ_TDict event;
    event["Type"] = Str("TicketServer");
    event["Operation"] = Str(operation);
    event["ID"] = Str(id);
    if (isPublic) {
        NQ_TDict attributes;
        attributes["Public"] = NQ_TAny(NQ_TBool(*isPublic));
        event["Attributes"] = NQ_TAny(attributes);
    }
    return event;
}

inline NQ_TDict TodoAddedEvent(const std::string& taskID, const std::string& todoID,
                               const std::string& type, const std::string& subject) {
    NQ_TDict event;
    event["Type"] = Str("ElemServer");
    event["Operation"] = Str("Added");
    event["ElemType"] = Str("todo");
    event["TodoType"] = Str(type);
    event["TypeID"] = Str(taskID);
    event["TodoID"] = Str(todoID);
    // The to-do object itself travels under "ID", while the task it belongs to goes under
    // "TypeID".
    event["ID"] = NQ_TAny(TD_TTodoWrapper(NQ_TString(type), NQ_TString(subject),
                                          NQ_TUserInfo(NQ_TString("olaf"), NQ_TString("print"))));
    return event;
}

// nullopt leaves the Priority field out of the event.
inline NQ_TDict PriorityEvent(const std::string& taskID, std::optional<int8_t> priority) {
    NQ_TDict event;
    event["Type"] = Str("QueueSystem");
    event["Operation"] = Str("ChangePriority");
    event["Entry"] = Str(taskID);
    if (priority) event["Priority"] = NQ_TAny(NQ_TInt8(*priority));
    return event;
}

}  // namespace DatabaseTest
