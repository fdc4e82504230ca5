// One TaskManager task as a job of the job database. No lock of its own: every caller holds
// the database's access mutex while it uses a job.
#pragma once

#include <database/DV_TJobLog.h>
#include <database/DV_TJobRelations.h>

#include <Vessa/Job.h>

#include <KelSys/FileSpec.h>
#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>

class DV_TDatabase;
class TM_TProxy;

// Cell positions of a TaskManager task record.
namespace DV_TaskColumn {
inline constexpr uint32_t kTaskID = 0;
inline constexpr uint32_t kTaskName = 5;
inline constexpr uint32_t kTaskNameLoc = 6;
inline constexpr uint32_t kTicketName = 7;
inline constexpr uint32_t kName = 8;
inline constexpr uint32_t kUserName = 9;
inline constexpr uint32_t kCreated = 10;
inline constexpr uint32_t kStarted = 11;
inline constexpr uint32_t kEnded = 13;
inline constexpr uint32_t kProgress = 14;
inline constexpr uint32_t kExecState = 17;
inline constexpr uint32_t kPriority = 21;
inline constexpr uint32_t kOrderId = 29;
inline constexpr uint32_t kWFID = 30;
}  // namespace DV_TaskColumn

// The parent task's ID named by a workflow ID (its text from position 17 on); empty when
// it names none or names the task itself.
NQ_TString ParentTaskIDFromWFID(const NQ_TString& wfid, const NQ_TString& taskID);

// The URL of a local file.
NQ_TURL FileSpecToURL(const KelSys::FileSpec& file);

class DV_TJob : public Vessa::Job {
public:
    using uni16string = Vessa::uni16string;

    // Execution states of the TaskManager with a meaning of their own.
    static constexpr int kExecHold = -1;
    static constexpr int kExecRunning = 127;

    DV_TJob(DV_TDatabase& database, const NQ_TString& taskID, const NQ_TString& parentTaskID);
    // Leaves the database's arrival list.
    ~DV_TJob() override;

    const NQ_TString& GetTaskID() const { return mTaskID; }

    void SetName(const NQ_TString& name);
    void SetWorkflowName(const NQ_TString& name);
    void SetWorkflowStepName(const NQ_TString& taskName, const NQ_TString& taskNameLoc);
    void SetOwner(const NQ_TString& user);
    void SetMISJobID(const NQ_TString& id);
    void SetMISJobPartID(const NQ_TString& id);
    void SetCreationDate(const NQ_TTime& time);
    void SetStartTime(const NQ_TTime& time);
    void SetEndTime(const NQ_TTime& time);
    void SetPriority(int8_t priority);
    void SetExecState(int state);
    void SetJobStatus(JobStatus status);
    void SetRunStatus(RunStatus status);
    void SetProgress(uint8_t progress);
    void SetTodoID(const NQ_TString& todoID);
    void SetAttentionString(const NQ_TString& text);
    void SetAttentionUser(const NQ_TUserInfo& user);

    // Batch updates: one change message each; a failing read leaves the earlier fields
    // applied (and announced) and throws the NQ_EException.
    void UpdateFromTaskRow(const NQ_TArray& row);
    void UpdateFromTaskInfo(const NQ_TDict& info);
    // `arrived`: when the event reached the server (see DV_TJobLog::AddAnnouncedMessage).
    void UpdateFromTaskEvent(const NQ_TDict& event,
                             DV_TJobLog::Clock::time_point arrived = DV_TJobLog::Clock::now());

    void SetLoadLogFromTaskManager(bool load);
    bool GetLoadLogFromTaskManager() const { return mLoadLog; }
    void AddLogMessage(const NQ_TDict& message,
                       DV_TJobLog::Clock::time_point arrived = DV_TJobLog::Clock::now());
    void SetParentJob(DV_TJob* parent);
    void AddChildJob(DV_TJob* child);
    void RemoveChildJob(DV_TJob* child);

    // The task's ticket, fetched from the TaskManager on first use and cached. Throws
    // NQ_EException (logged) when it cannot be had; nothing is cached then.
    boost::shared_ptr<TK_TTicket> GetTaskTicket();
    void InvalidateTicket();

    // The first URL of the ticket's outputs, inputs, reports (each searched when its flag
    // is set, in that order) whose text is the keyword.
    static bool FindFileURL(const TK_TTicket& ticket, const NQ_TString& keyword, bool outputs,
                            bool inputs, bool reports, NQ_TURL& url);

    // The TaskManager priority of a level, and the level of a TaskManager priority.
    static int8_t PriorityOfLevel(int32_t level);
    static int32_t LevelOfPriority(int8_t priority);

    // Place in the database's arrival list; only the database uses it.
    using ArrivalList = std::list<Vessa::Job*>;
    std::optional<ArrivalList::iterator> mArrival;

protected:
    uni16string GetNameSelf() override;
    uni16string GetWorkflowNameSelf() override;
    uni16string GetWorkflowStepNameSelf() override;
    uni16string GetAttentionStringSelf() override;
    double GetProgressSelf() override;
    JobStatus GetJobStatusSelf() override;
    RunStatus GetRunStatusSelf() override;
    uni16string GetOwnerSelf() override;
    std::string GetJobCreationDateSelf() override;
    uint32_t GetPrioritySelf() override;
    uni16string GetMISJobIDSelf() override;
    uni16string GetMISJobPartIDSelf() override;
    int32_t GetSequenceNumberSelf() override;
    Vessa::Database& GetDatabaseSelf() override;
    VessaError GetAttentionOptionsSelf(std::vector<uni16string>& options) override;
    VessaError ExecuteAttentionOptionSelf(const uni16string& option,
                                          const uni16string& user) override;
    bool HasValidJobLogSelf() override;
    VessaError GetJobLogSelf(Vessa::JobLogPtr& log) override;
    bool HasValidJobRelationsSelf() override;
    VessaError GetJobRelationsSelf(Vessa::JobRelationsPtr& relations) override;
    VessaError PutJobOnHoldSelf() override;
    VessaError ReleaseJobSelf() override;
    VessaError IncreasePrioritySelf() override;
    VessaError DecreasePrioritySelf() override;
    VessaError DeleteServerJobSelf() override;
    VessaError AbortServerJobSelf() override;
    VessaError GetPrimaryFileSelf(Vessa::JobReferencePtr& reference) override;
    VessaError GetFileKeywordsSelf(std::vector<Vessa::JobFileKeyword>& keywords) override;
    VessaError DoFileKeywordsExistSelf(const std::vector<std::string>& keywords,
                                       std::vector<int>& results) override;
    VessaError GetJobReferenceSelf(const std::string& keyword,
                                   Vessa::JobReferencePtr& reference) override;
    VessaError ResubmitFilesSelf(const std::vector<Vessa::JobFileKeyword>& keywords,
                                 const std::vector<KelSys::FileSpec>& files,
                                 bool deleteSources) override;
    VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                 Vessa::ParametersPtr& parameters) override;
    VessaError GetParametersFromPreviousSubmitSelf(const std::vector<std::string>& languages,
                                                   Vessa::ParametersPtr& parameters) override;
    VessaError SetParametersSelf(Vessa::ParametersPtr& parameters) override;
    void GetSeparationListSelf(std::vector<uni16string>& separations) override;
    void GetLayerListSelf(std::vector<uni16string>& layers) override;

private:
    // Suspends broadcasting for a scope, resuming also when a read throws.
    class BatchScope;
    void SetTime(NQ_TTime& field, const NQ_TTime& time);
    // One TaskManager control request; a failure logs `failure` and answers `code`.
    VessaError ControlTask(void (TM_TProxy::*request)(const NQ_TList&), const char* failure,
                           VessaError code);
    VessaError ChangePriority(int32_t level, const char* failure, VessaError code);
    // The state number of an attention option; kUnknownAttentionOption when none matches.
    // Throws NQ_EException.
    VessaError AttentionState(const uni16string& option, int32_t& state);

    DV_TDatabase& mDatabase;
    NQ_TString mTaskID;
    uni16string mName;
    uni16string mWorkflowName;
    uni16string mOwner;
    uni16string mMISJobID;
    uni16string mMISJobPartID;
    int32_t mPriorityLevel = 3;
    NQ_TTime mCreationTime;
    NQ_TTime mStartTime;
    NQ_TTime mEndTime;
    uint8_t mProgress = 0;
    RunStatus mRunStatus = static_cast<RunStatus>(0);
    JobStatus mJobStatus = static_cast<JobStatus>(0);
    uni16string mWorkflowStepName;
    NQ_TString mTodoID;
    NQ_TUserInfo mAttentionUser;
    uni16string mAttentionString;
    std::optional<NQ_TTime> mLastChangeTime;
    bool mLoadLog = false;
    boost::shared_ptr<DV_TJobLog> mJobLog;
    boost::shared_ptr<DV_TJobRelations> mRelations;
    std::optional<boost::shared_ptr<TK_TTicket>> mTaskTicket;
};
