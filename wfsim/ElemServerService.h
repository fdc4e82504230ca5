#pragma once

#include <wfsim/RecordQuery.h>
#include <wfsim/SimService.h>

#include <mutex>
#include <string>
#include <vector>

namespace WorkflowSim {

class Simulator;
class TaskManagerService;

// "ElemServer": checkpoint to-do items ("ElemType" "todo": "qa_cpp", "upd_cpp"), kept by
// the TaskManager, and job records ("ElemType" "job": "jqacpp", "ij", "jpdefs_cpp",
// "apjp_cpp", "jupd") seeded from the site's jobs.json.
class ElemServerService : public SimService {
public:
    static constexpr size_t kMaxJobs = 100000;

    ElemServerService(Simulator& simulator, TaskManagerService& tasks);

    const char* Name() const override { return "ElemServer"; }
    void Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) override;
    void DumpState(NQ_TDict& state) const override;

    // The 25 fields of a job record, in order.
    static const std::vector<std::string>& JobFields();
    size_t JobCount() const;

private:
    void HandleTodo(const std::string& method, const NQ_TDict& request, NQ_TAny& answer);
    void HandleJob(const std::string& method, const NQ_TDict& request, NQ_TAny& answer);
    NQ_TDict JobDict(const NQ_TArray& record) const;
    NQ_TArray* FindJob(const std::string& jid);
    NQ_TAny CreateJobFromFile(const NQ_TAny& file);

    Simulator& mSimulator;
    TaskManagerService& mTasks;
    RecordQuery mTodoQuery;
    RecordQuery mJobQuery;

    mutable std::mutex mMutex;
    std::vector<NQ_TArray> mJobs;
    NQ_TDict mJobParameters;  // task name -> {parameter key -> value}
    std::string mRejectPattern;
    uint64_t mNextJob = 1;
};

}  // namespace WorkflowSim
