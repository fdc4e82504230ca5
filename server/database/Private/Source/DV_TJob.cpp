/*
 * Keeps a local copy of one TaskManager task behind the Vessa::Job interface. Setters store a
 * value and call BroadcastModified only when it changed. The UpdateFrom methods apply a whole task
 * row, info dictionary or event through those setters, inside a BatchScope that suspends
 * broadcasting until the batch ends. The task's ticket is fetched from the TaskManager on first
 * use and cached until a Finished event invalidates it; attention options, file lookups and
 * resubmission all read it. Control requests go to the TaskManager without changing local state,
 * and the job log is built lazily, with loading paused while the TaskManager is unreachable.
 */
#include <database/DV_TDatabase.h>
#include <database/DV_TJob.h>

#include <core/DV_TAccessRights.h>
#include <core/DV_TProxies.h>
#include <core/TD_TProxy.h>
#include <core/TM_TProxy.h>

#include <Vessa/JobReference.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <NQMWare/NQMWare.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TFile.h>
#include <nqtypes/NQ_TFileInfo.h>
#include <nqtypes/NQ_TScalar.h>

#include <boost/make_shared.hpp>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tjob";

// A workflow ID carries the parent task's ID from this position on.
constexpr std::size_t kWFIDParentOffset = 17;

// Pairs a priority level (0 is the highest) with the TaskManager priority value, over six levels
// from 127 down to -128.
struct PriorityEntry {
    int32_t level;
    int8_t priority;
};
constexpr PriorityEntry kPriorities[] = {{0, 127}, {1, 126}, {2, 50}, {3, 0}, {4, -50}, {5, -128}};
// Unknown priorities map to level 3, whose value is 0, so a round trip through PriorityOfLevel
// yields 0.
constexpr int32_t kDefaultLevel = 3;
// GetPrioritySelf multiplies the level by this step, giving 0, 20 and so on up to 100 for levels 0
// to 5.
constexpr uint32_t kPriorityStep = 20;
constexpr uint8_t kProgressDone = 100;

// Built once on first use. SetAttentionUser ignores any user equal to either placeholder.
const NQ_TUserInfo& AnyUserPlaceholder() {
    static const NQ_TUserInfo user(NQ_TString("Any user..."), NQ_TString::sEmpty);
    return user;
}

const NQ_TUserInfo& TaskOwnerPlaceholder() {
    static const NQ_TUserInfo user(NQ_TString("Task Owner..."), NQ_TString::sEmpty);
    return user;
}

}  // namespace

NQ_TURL FileSpecToURL(const KelSys::FileSpec& file) {
    return NQ_TURL::LocalToURL(NQ_TString(file.GetFullPathUTF8()));
}

// Example: a 20-character wfid yields its last 3 characters as the parent. A wfid of 17 characters
// or fewer, or one whose tail equals taskID, yields an empty ID.
NQ_TString ParentTaskIDFromWFID(const NQ_TString& wfid, const NQ_TString& taskID) {
    if (wfid.Length() <= kWFIDParentOffset) return NQ_TString();
    const NQ_TString parent = wfid.Substring(kWFIDParentOffset);
    if (parent == taskID) return NQ_TString();
    return parent;
}

// Suspends broadcasting for its lifetime and resumes it on every exit path, exceptions included.
// Scopes nest: UpdateFromTaskRow holds one while SetExecState opens its own. Copying is deleted,
// so each suspend pairs with exactly one resume.
class DV_TJob::BatchScope {
public:
    explicit BatchScope(const DV_TJob& job) : mJob(job) { mJob.SuspendBroadcasting(); }
    ~BatchScope() { mJob.ResumeBroadcasting(); }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    const DV_TJob& mJob;
};

DV_TJob::DV_TJob(DV_TDatabase& database, const NQ_TString& taskID, const NQ_TString& parentTaskID)
    : Vessa::Job(database, taskID.Utf8(), parentTaskID.Utf8()),
      mDatabase(database),
      mTaskID(taskID),
      mRelations(boost::make_shared<DV_TJobRelations>()) {}

DV_TJob::~DV_TJob() {
    mDatabase.ForgetArrival(*this);
}

// --- setters ---

namespace {
template <class T>
bool Store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}
}  // namespace

void DV_TJob::SetName(const NQ_TString& name) {
    if (Store(mName, name.U16())) BroadcastModified();
}

void DV_TJob::SetWorkflowName(const NQ_TString& name) {
    if (Store(mWorkflowName, name.U16())) BroadcastModified();
}

void DV_TJob::SetWorkflowStepName(const NQ_TString& taskName, const NQ_TString& taskNameLoc) {
    // The localized step name wins; TaskName is used only when the localized name is empty.
    const NQ_TString& chosen = taskNameLoc.Empty() ? taskName : taskNameLoc;
    if (Store(mWorkflowStepName, chosen.U16())) BroadcastModified();
}

void DV_TJob::SetOwner(const NQ_TString& user) {
    NQ_TString owner = user;
    const std::size_t at = user.RFind(L'@');
    // Strips "@host" only when the host, after NormalizeHost, is this server: "user@thisserver"
    // becomes "user", while "user@other" is kept whole.
    if (at != NQ_TString::npos) {
        const NQ_TString host = NormalizeHost(user.Substring(at + 1));
        if (host == GetServerHost()) owner = user.Substring(0, at);
    }
    if (Store(mOwner, owner.U16())) BroadcastModified();
}

void DV_TJob::SetMISJobID(const NQ_TString& id) {
    if (Store(mMISJobID, id.U16())) BroadcastModified();
}

void DV_TJob::SetMISJobPartID(const NQ_TString& id) {
    if (Store(mMISJobPartID, id.U16())) BroadcastModified();
}

void DV_TJob::SetTime(NQ_TTime& field, const NQ_TTime& time) {
    if (field == time) return;
    field = time;
    // Every time setter also moves mLastChangeTime to the new value, even to an earlier one. The
    // job log is loaded and registered with that time.
    mLastChangeTime = time;
    BroadcastModified();
}

void DV_TJob::SetCreationDate(const NQ_TTime& time) {
    SetTime(mCreationTime, time);
}

void DV_TJob::SetStartTime(const NQ_TTime& time) {
    SetTime(mStartTime, time);
}

void DV_TJob::SetEndTime(const NQ_TTime& time) {
    SetTime(mEndTime, time);
}

int32_t DV_TJob::LevelOfPriority(int8_t priority) {
    for (const auto& entry : kPriorities) {
        if (entry.priority == priority) return entry.level;
    }
    return kDefaultLevel;
}

int8_t DV_TJob::PriorityOfLevel(int32_t level) {
    for (const auto& entry : kPriorities) {
        if (entry.level == level) return entry.priority;
    }
    return 0;
}

void DV_TJob::SetPriority(int8_t priority) {
    if (Store(mPriorityLevel, LevelOfPriority(priority))) BroadcastModified();
}

void DV_TJob::SetExecState(int state) {
    BatchScope batch(*this);
    // Hold and running are tested before the 0 to 5 range, so those two values win should they
    // fall inside it. Otherwise 0 gives kSuccess, 1 kWarning, 2 and 3 kError, and 4 and 5
    // kFatalError, each marking the run done. Any other value resets both statuses to 0.
    if (state == kExecHold) {
        SetRunStatus(kHold);
    } else if (state == kExecRunning) {
        SetRunStatus(kProcessing);
    } else if (state >= 0 && state <= 5) {
        static constexpr JobStatus kFinal[] = {kSuccess, kWarning,    kError,
                                               kError,   kFatalError, kFatalError};
        SetJobStatus(kFinal[state]);
        if (mRunStatus != kDone) SetRunStatus(kDone);
    } else {
        SetJobStatus(static_cast<JobStatus>(0));
        SetRunStatus(static_cast<RunStatus>(0));
    }
}

void DV_TJob::SetJobStatus(JobStatus status) {
    if (Store(mJobStatus, status)) BroadcastModified();
}

void DV_TJob::SetRunStatus(RunStatus status) {
    if (mRunStatus == status) return;
    mRunStatus = status;
    // Done forces progress to 100, so a job that becomes done reports 1.0 from GetProgressSelf.
    if (status == kDone) mProgress = kProgressDone;
    BroadcastModified();
}

void DV_TJob::SetProgress(uint8_t progress) {
    if (Store(mProgress, progress)) BroadcastModified();
}

void DV_TJob::SetTodoID(const NQ_TString& todoID) {
    if (mTodoID == todoID && mRunStatus == kNeedsAttention) return;
    mTodoID = todoID;
    mRunStatus = kNeedsAttention;
    BroadcastModified();
}

void DV_TJob::SetAttentionString(const NQ_TString& text) {
    if (Store(mAttentionString, text.U16())) BroadcastModified();
}

void DV_TJob::SetAttentionUser(const NQ_TUserInfo& user) {
    // Empty names and the two placeholder entries leave both the attention user and the owner
    // unchanged.
    if (user.Name().Empty() || user == AnyUserPlaceholder() || user == TaskOwnerPlaceholder())
        return;
    mAttentionUser = user;
    NQ_TString owner = user.Name();
    // Example: name "user" with domain "other" gives owner "user@other". With an empty domain, or
    // this server's domain, the owner is just "user".
    if (!user.Domain().Empty() && NormalizeHost(user.Domain()) != GetServerHost())
        owner += NQ_TString("@") + user.Domain();
    SetOwner(owner);
}

// --- batch updates ---

namespace {
const NQ_TString& TextCell(const NQ_TArray& row, uint32_t column) {
    return NQ_DYNAMIC_CAST(NQ_TString, row[column]);
}
}  // namespace

void DV_TJob::UpdateFromTaskRow(const NQ_TArray& row) {
    using namespace DV_TaskColumn;
    // SetProgress runs before SetExecState, so a task that becomes done in this row ends with
    // progress 100.
    BatchScope batch(*this);
    SetName(TextCell(row, kName));
    SetWorkflowName(TextCell(row, kTicketName));
    SetWorkflowStepName(TextCell(row, kTaskName), TextCell(row, kTaskNameLoc));
    SetOwner(TextCell(row, kUserName));
    SetMISJobID(TextCell(row, kOrderId));
    SetPriority(NQ_DYNAMIC_CAST(NQ_TInt8, row[kPriority]).Value());
    SetCreationDate(NQ_DYNAMIC_CAST(NQ_TTime, row[kCreated]));
    // Illegal start and end cells are skipped, so a task not yet started keeps its previous times.
    if (!row[kStarted].IsIllegal()) SetStartTime(NQ_DYNAMIC_CAST(NQ_TTime, row[kStarted]));
    if (!row[kEnded].IsIllegal()) SetEndTime(NQ_DYNAMIC_CAST(NQ_TTime, row[kEnded]));
    SetProgress(NQ_DYNAMIC_CAST(NQ_TUInt8, row[kProgress]).Value());
    SetExecState(NQ_DYNAMIC_CAST(NQ_TInt16, row[kExecState]).Value());
}

void DV_TJob::UpdateFromTaskInfo(const NQ_TDict& info) {
    BatchScope batch(*this);
    SetName(NQ_DYNAMIC_CAST(NQ_TString, info["Name"]));
    SetWorkflowName(NQ_DYNAMIC_CAST(NQ_TString, info["TicketName"]));
    SetWorkflowStepName(NQ_DYNAMIC_CAST(NQ_TString, info["TaskName"]),
                        NQ_DYNAMIC_CAST(NQ_TString, info["TaskNameLoc"]));
    SetOwner(NQ_DYNAMIC_CAST(NQ_TString, info["UserName"]));
    SetMISJobID(NQ_DYNAMIC_CAST(NQ_TString, info["OrderId"]));
    // SubOrderId is optional; without it the part ID stays as it was. This info carries no start,
    // end or progress.
    if (info.Contains(NQ_TString("SubOrderId")))
        SetMISJobPartID(NQ_DYNAMIC_CAST(NQ_TString, info["SubOrderId"]));
    SetPriority(NQ_DYNAMIC_CAST(NQ_TInt8, info["Priority"]).Value());
    SetCreationDate(NQ_DYNAMIC_CAST(NQ_TTime, info["Created"]));
    SetExecState(NQ_DYNAMIC_CAST(NQ_TInt16, info["ExecState"]).Value());
}

void DV_TJob::UpdateFromTaskEvent(const NQ_TDict& event, DV_TJobLog::Clock::time_point arrived) {
    BatchScope batch(*this);
    const NQ_TString& operation = NQ_DYNAMIC_CAST(NQ_TString, event["Operation"]);
    // Operations other than the four below are ignored.
    if (operation == "Started") {
        const NQ_TTime started = NQ_DYNAMIC_CAST(NQ_TTime, event["Started"]);
        SetRunStatus(kProcessing);
        SetStartTime(started);
    } else if (operation == "AddMessage") {
        AddLogMessage(NQ_DYNAMIC_CAST(NQ_TDict, event["Message"]), arrived);
    } else if (operation == "Finished") {
        // Drops the cached ticket so the next reader fetches the finished task's ticket again.
        InvalidateTicket();
        const NQ_TTime ended = NQ_DYNAMIC_CAST(NQ_TTime, event["Ended"]);
        const int16_t status = NQ_DYNAMIC_CAST(NQ_TInt16, event["Status"]).Value();
        SetExecState(status);
        SetEndTime(ended);
    } else if (operation == "SetProgress") {
        SetProgress(NQ_DYNAMIC_CAST(NQ_TUInt8, event["Progress"]).Value());
    }
}

// --- log and relations ---

void DV_TJob::SetLoadLogFromTaskManager(bool load) {
    mLoadLog = load;
    // Turning loading on drops the current log, so the next HasValidJobLog builds it from the
    // TaskManager.
    if (load) mJobLog.reset();
}

void DV_TJob::AddLogMessage(const NQ_TDict& message, DV_TJobLog::Clock::time_point arrived) {
    // Without a log (the TaskManager did not answer) the message comes with the next filling.
    if (!HasValidJobLog()) return;
    mJobLog->AddAnnouncedMessage(message, mWorkflowStepName, NQ_TTime(), arrived);
    // A log left unsettled is handed to the database together with the step name and the last
    // change time.
    if (mJobLog->Unsettled())
        mDatabase.AddUnsettledJobLog(mTaskID, mJobLog, mWorkflowStepName, mLastChangeTime);
}

void DV_TJob::SetParentJob(DV_TJob* parent) {
    // Links both sides: this job records the parent, and the parent records this child.
    mRelations->SetParent(parent);
    if (parent != nullptr) parent->mRelations->AddChild(this);
}

void DV_TJob::AddChildJob(DV_TJob* child) {
    mRelations->AddChild(child);
}

void DV_TJob::RemoveChildJob(DV_TJob* child) {
    if (child != nullptr) mRelations->RemoveChild(child);
}

bool DV_TJob::HasValidJobLogSelf() {
    // The log is built only once. A reset through SetLoadLogFromTaskManager is what makes it load
    // again.
    if (!mJobLog) {
        auto log = boost::make_shared<DV_TJobLog>();
        if (mLoadLog) {
            DV_TJobLogPause& pause = mDatabase.GetJobLogPause();
            // While the pause forbids filling, nothing is stored, so a later call tries again.
            if (!pause.MayFill()) return false;
            try {
                // mLoadLog is cleared only on a successful load. After a failed load the log built
                // so far is still stored, so no reload happens until the log is reset.
                if (LoadJobLog(mTaskID, mWorkflowStepName, mLastChangeTime, *log)) mLoadLog = false;
                pause.Answered();
            } catch (const NQ_EException& e) {
                KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                      "Exception while building job log: %s",
                                      e.NQ_Message().c_str());
                // A passing outage leaves no log, so that the next question fills it whole; the
                // other logs are not filled for a while, each would wait for the TaskManager
                // again under the access mutex.
                if (dynamic_cast<const NQM_EServiceUnreachable*>(&e) != nullptr) {
                    pause.Unreachable(mDatabase.GetFirstResubscribePauseMs(),
                                      mDatabase.GetMaxResubscribePauseMs());
                    return false;
                }
                // Other exceptions count as an answer, and the partly built log is kept.
                pause.Answered();
            }
        }
        mJobLog = std::move(log);
    }
    // A stored log can still report itself invalid, so this returns false in that case too.
    return mJobLog && mJobLog->IsValid();
}

VessaError DV_TJob::GetJobLogSelf(Vessa::JobLogPtr& log) {
    if (!HasValidJobLog()) return kJobLogUnavailable;
    log = mJobLog;
    return kNoError;
}

bool DV_TJob::HasValidJobRelationsSelf() {
    return mRelations->IsValid();
}

VessaError DV_TJob::GetJobRelationsSelf(Vessa::JobRelationsPtr& relations) {
    relations = mRelations;
    return kNoError;
}

// --- ticket ---

boost::shared_ptr<TK_TTicket> DV_TJob::GetTaskTicket() {
    // The ticket stays cached until InvalidateTicket. A failure is logged and rethrown, so each
    // caller picks its own error code.
    if (mTaskTicket) return *mTaskTicket;
    try {
        const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
        auto ticket = boost::make_shared<TK_TTicket>(proxy->GetTaskTicket(mTaskID));
        mTaskTicket = ticket;
        return ticket;
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Exception while getting task ticket from TaskManager: %s",
                              e.NQ_Message().c_str());
        throw;
    }
}

void DV_TJob::InvalidateTicket() {
    mTaskTicket.reset();
}

// --- getters ---

Vessa::uni16string DV_TJob::GetNameSelf() {
    return mName;
}
Vessa::uni16string DV_TJob::GetWorkflowNameSelf() {
    return mWorkflowName;
}
Vessa::uni16string DV_TJob::GetWorkflowStepNameSelf() {
    return mWorkflowStepName;
}
Vessa::uni16string DV_TJob::GetAttentionStringSelf() {
    return mAttentionString;
}
double DV_TJob::GetProgressSelf() {
    // Progress is kept as a percentage: 100 gives 1.0.
    return mProgress / 100.0;
}
Vessa::Job::JobStatus DV_TJob::GetJobStatusSelf() {
    return mJobStatus;
}
Vessa::Job::RunStatus DV_TJob::GetRunStatusSelf() {
    return mRunStatus;
}
Vessa::uni16string DV_TJob::GetOwnerSelf() {
    return mOwner;
}
std::string DV_TJob::GetJobCreationDateSelf() {
    return FormatTimeStamp(mCreationTime);
}
uint32_t DV_TJob::GetPrioritySelf() {
    return static_cast<uint32_t>(mPriorityLevel) * kPriorityStep;
}
Vessa::uni16string DV_TJob::GetMISJobIDSelf() {
    return mMISJobID;
}
Vessa::uni16string DV_TJob::GetMISJobPartIDSelf() {
    return mMISJobPartID;
}
int32_t DV_TJob::GetSequenceNumberSelf() {
    return -1;
}
Vessa::Database& DV_TJob::GetDatabaseSelf() {
    return mDatabase;
}
VessaError DV_TJob::GetParametersSelf(const std::vector<std::string>&, Vessa::ParametersPtr&) {
    return kNotSupported;
}
VessaError DV_TJob::GetParametersFromPreviousSubmitSelf(const std::vector<std::string>&,
                                                        Vessa::ParametersPtr&) {
    return kNotSupported;
}
VessaError DV_TJob::SetParametersSelf(Vessa::ParametersPtr&) {
    return kNotSupported;
}
void DV_TJob::GetSeparationListSelf(std::vector<uni16string>& separations) {
    separations.clear();
}
void DV_TJob::GetLayerListSelf(std::vector<uni16string>& layers) {
    layers.clear();
}

// --- attention options ---

namespace {

// Output contexts that report how the task ended; never offered as answers.
bool IsOutcomeContext(const NQ_TString& name) {
    return name == "Warning" || name == "Error";
}

const Vessa::uni16string& FinishedOption() {
    static const Vessa::uni16string text =
        Loc::Instance().Translate(NQ_TString("todo.state.finished")).U16();
    return text;
}

const Vessa::uni16string& AbortedOption() {
    static const Vessa::uni16string text =
        Loc::Instance().Translate(NQ_TString("todo.state.aborted")).U16();
    return text;
}

constexpr int32_t kStateFinished = 2;
constexpr int32_t kStateAborted = 3;
constexpr int32_t kStateFirstContext = 4;

// The text a context is offered by: its description, else its name entry.
Vessa::uni16string ContextOption(const TK_TTicket& ticket, const NQ_TString& context) {
    const NQ_TDict& info = ticket.GetOutputContextDefinitionInfo(context);
    const NQ_TString& description = NQ_DYNAMIC_CAST(NQ_TString, info["Description"]);
    if (!description.Empty()) return description.U16();
    return NQ_DYNAMIC_CAST(NQ_TString, info["Name"]).U16();
}

NQ_TList TaskList(const NQ_TString& taskID) {
    return NQ_TList{NQ_TAny(taskID)};
}

void LogFailure(int line, const char* format, const NQ_EException& e) {
    KelSys::DebugLog::Log(kCategory, 0, kUnit, line, format, e.NQ_Message().c_str());
}

}  // namespace

VessaError DV_TJob::GetAttentionOptionsSelf(std::vector<uni16string>& options) {
    options.clear();
    try {
        const boost::shared_ptr<TK_TTicket> ticket = GetTaskTicket();
        // A ticket with an empty QMRTID offers only the translated finished and aborted answers.
        if (ticket->QMRTID().Empty()) {
            options.push_back(FinishedOption());
            options.push_back(AbortedOption());
            return kNoError;
        }
        const NQ_TArray contexts = ticket->GetOutputContextDefinitions();
        // A ticket with no output contexts offers nothing. If every context is Warning or Error,
        // the result is an empty list with kNoError.
        if (contexts.Size() == 0) return kNoAttentionOptions;
        for (const NQ_TAny& entry : contexts) {
            const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, entry);
            if (IsOutcomeContext(name)) continue;
            options.push_back(ContextOption(*ticket, name));
        }
        return kNoError;
    } catch (const NQ_EException&) {
        return kWorkflowSystemUnreachable;
    }
}

VessaError DV_TJob::AttentionState(const uni16string& option, int32_t& state) {
    // Exceptions from the ticket download are left to the caller, which maps them to
    // kWorkflowSystemUnreachable.
    const boost::shared_ptr<TK_TTicket> ticket = GetTaskTicket();
    if (ticket->QMRTID().Empty()) {
        if (option == FinishedOption()) {
            state = kStateFinished;
            return kNoError;
        }
        if (option == AbortedOption()) {
            state = kStateAborted;
            return kNoError;
        }
        return kUnknownAttentionOption;
    }
    const NQ_TArray contexts = ticket->GetOutputContextDefinitions();
    // counter counts every context, Warning and Error included, so the state is the position in
    // the full list plus 4. For [Warning, Approve, Reject], Approve gives 5.
    int32_t counter = 0;
    for (const NQ_TAny& entry : contexts) {
        const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, entry);
        if (!IsOutcomeContext(name) && ContextOption(*ticket, name) == option) {
            state = counter + kStateFirstContext;
            return kNoError;
        }
        ++counter;
    }
    return kUnknownAttentionOption;
}

VessaError DV_TJob::ExecuteAttentionOptionSelf(const uni16string& option, const uni16string& user) {
    if (mTodoID.Empty()) return kWorkflowSystemUnreachable;
    int32_t state = 0;
    try {
        const VessaError found = AttentionState(option, state);
        if (found != kNoError) return found;
    } catch (const NQ_EException&) {
        return kWorkflowSystemUnreachable;
    }
    try {
        NQ_TDict update;
        update.Add(NQ_TString("ID"), NQ_TAny(mTodoID));
        update.Add(NQ_TString("TypeID"), NQ_TAny(mTaskID));
        update.Add(NQ_TString("State"), NQ_TAny(NQ_TInt32(state)));
        // An empty user answers as the stored attention user. The text sent is name@domain, and it
        // keeps the "@" even when the domain is empty.
        const NQ_TUserInfo answering =
            user.empty() ? mAttentionUser : MakeUserInfo(NQ_TString(user), false);
        const NQ_TString userText = answering.Name() + NQ_TString("@") + answering.Domain();
        const boost::shared_ptr<TD_TProxy> proxy = DV_TProxies::Instance().GetTodoProxy();
        proxy->upd_cpp(mTodoID, update, userText);
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception while updating TodoServer: %s", e);
        return kUnknownError;
    }
}

// --- job control ---

VessaError DV_TJob::ControlTask(void (TM_TProxy::*request)(const NQ_TList&), const char* failure,
                                VessaError code) {
    try {
        const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
        ((*proxy).*request)(TaskList(mTaskID));
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, failure, e);
        return code;
    }
}

VessaError DV_TJob::PutJobOnHoldSelf() {
    return ControlTask(&TM_TProxy::HoldTask, "Exception holding task: %s",
                       kWorkflowSystemUnreachable);
}

VessaError DV_TJob::ReleaseJobSelf() {
    return ControlTask(&TM_TProxy::ReleaseTask, "Exception releasing task: %s",
                       kWorkflowSystemUnreachable);
}

VessaError DV_TJob::AbortServerJobSelf() {
    return ControlTask(&TM_TProxy::CancelTask, "Exception aborting task: %s",
                       kWorkflowSystemUnreachable);
}

VessaError DV_TJob::DeleteServerJobSelf() {
    // A processing task is not moved to the trash, and a failed move also reports
    // kJobIsProcessing.
    if (mRunStatus == kProcessing) return kJobIsProcessing;
    return ControlTask(&TM_TProxy::MoveToTrash, "Exception moving task to trash: %s",
                       kJobIsProcessing);
}

VessaError DV_TJob::ChangePriority(int32_t level, const char* failure, VessaError code) {
    try {
        const boost::shared_ptr<TM_TProxy> proxy = DV_TProxies::Instance().GetTMProxy();
        // A lower level means a higher priority: level 0 sends 127 and level 5 sends -128.
        proxy->SetPriority(TaskList(mTaskID), PriorityOfLevel(level));
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, failure, e);
        return code;
    }
    // Listeners read the job again now; its level follows with the TaskManager's event.
    BroadcastModified();
    return kNoError;
}

VessaError DV_TJob::IncreasePrioritySelf() {
    // Level 0 is the top, so raising the priority steps toward it. mPriorityLevel itself changes
    // only through SetPriority.
    if (mPriorityLevel <= 0) return kPriorityAtMaximum;
    return ChangePriority(mPriorityLevel - 1, "Exception increasing task priority: %s",
                          kPriorityIncreaseFailed);
}

VessaError DV_TJob::DecreasePrioritySelf() {
    // Level 5 is the last entry in kPriorities.
    if (mPriorityLevel >= 5) return kPriorityAtMinimum;
    return ChangePriority(mPriorityLevel + 1, "Exception decreasing task priority: %s",
                          kPriorityDecreaseFailed);
}

// --- files ---

namespace {

NQ_TString URLText(const NQ_TURL& url) {
    return url.ToString();
}

Vessa::JobReferencePtr MakeFileReference(const NQ_TURL& url, const std::string& keyword,
                                         const std::string& jobID, Vessa::Database& database) {
    const KelSys::FileSpec file = KelSys::FileSpec::FromUTF8(url.LocalName().Utf8());
    return Vessa::JobReferencePtr(new Vessa::JobReference(
        file, keyword, jobID, Vessa::JobReference::kJobFileReference, database));
}

}  // namespace

bool DV_TJob::FindFileURL(const TK_TTicket& ticket, const NQ_TString& keyword, bool outputs,
                          bool inputs, bool reports, NQ_TURL& url) {
    // The lists are searched in the order outputs, inputs, reports. The first URL whose whole text
    // equals keyword wins.
    const std::pair<bool, const NQ_TArray*> arrays[] = {
        {outputs, &ticket.Outputs()}, {inputs, &ticket.Inputs()}, {reports, &ticket.GetReports()}};
    for (const auto& [search, array] : arrays) {
        if (!search) continue;
        for (const NQ_TAny& entry : *array) {
            const NQ_TURL& candidate = NQ_DYNAMIC_CAST(NQ_TURL, entry);
            if (URLText(candidate) == keyword) {
                url = candidate;
                return true;
            }
        }
    }
    return false;
}

VessaError DV_TJob::GetPrimaryFileSelf(Vessa::JobReferencePtr& reference) {
    try {
        const boost::shared_ptr<TK_TTicket> ticket = GetTaskTicket();
        const NQ_TArray* files = nullptr;
        // Outputs take precedence. Only the first entry of the chosen list is used, and a non-URL
        // entry there means there is no primary file.
        if (ticket->Outputs().Size() > 0) {
            files = &ticket->Outputs();
        } else if (ticket->Inputs().Size() > 0) {
            files = &ticket->Inputs();
        } else {
            return kNoPrimaryFile;
        }
        const auto* url = (*files)[0].TryCast<NQ_TURL>();
        if (url == nullptr) return kNoPrimaryFile;
        reference = MakeFileReference(*url, "Main", GetJobID(), mDatabase);
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception getting primary file: %s", e);
        return kWorkflowSystemUnreachable;
    }
}

VessaError DV_TJob::GetFileKeywordsSelf(std::vector<Vessa::JobFileKeyword>& keywords) {
    try {
        const boost::shared_ptr<TK_TTicket> held = GetTaskTicket();
        const TK_TTicket& ticket = *held;
        // Inputs are listed only when there are no outputs, and reports always follow. Entries are
        // appended to keywords, which is not cleared first.
        const NQ_TArray& files = ticket.Outputs().Size() > 0 ? ticket.Outputs() : ticket.Inputs();
        for (const NQ_TArray* array : {&files, &ticket.GetReports()}) {
            for (const NQ_TAny& entry : *array) {
                const NQ_TURL& url = NQ_DYNAMIC_CAST(NQ_TURL, entry);
                keywords.emplace_back(URLText(url).Utf8(), true, false);
            }
        }
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception getting list of files: %s", e);
        return kWorkflowSystemUnreachable;
    }
}

VessaError DV_TJob::DoFileKeywordsExistSelf(const std::vector<std::string>& keywords,
                                            std::vector<int>& results) {
    std::vector<int> exists(keywords.size(), 0);
    try {
        const boost::shared_ptr<TK_TTicket> held = GetTaskTicket();
        const TK_TTicket& ticket = *held;
        for (const NQ_TArray* array : {&ticket.Outputs(), &ticket.Inputs(), &ticket.GetReports()}) {
            for (const NQ_TAny& entry : *array) {
                const NQ_TURL& url = NQ_DYNAMIC_CAST(NQ_TURL, entry);
                const std::string text = URLText(url).Utf8();
                for (std::size_t i = 0; i < keywords.size(); ++i) {
                    // Each URL marks at most the first equal keyword, because the loop breaks
                    // there; a repeated keyword later in the list stays 0. A file counts as
                    // existing only when it has bytes available.
                    if (keywords[i] != text) continue;
                    const NQ_TFile file(url, NQ_TFile::ReadOnly);
                    if (file.Available() > 0) exists[i] = 1;
                    break;
                }
            }
        }
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception checking if file exists: %s", e);
        return kWorkflowSystemUnreachable;
    }
    // results is written only when every lookup succeeded.
    results = std::move(exists);
    return kNoError;
}

VessaError DV_TJob::GetJobReferenceSelf(const std::string& keyword,
                                        Vessa::JobReferencePtr& reference) {
    try {
        const boost::shared_ptr<TK_TTicket> ticket = GetTaskTicket();
        NQ_TURL url;
        // All three lists are searched here.
        if (!FindFileURL(*ticket, NQ_TString(keyword), true, true, true, url)) return kFileNotFound;
        reference = MakeFileReference(url, keyword, GetJobID(), mDatabase);
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception opening file: %s", e);
        return kWorkflowSystemUnreachable;
    }
}

VessaError DV_TJob::ResubmitFilesSelf(const std::vector<Vessa::JobFileKeyword>& keywords,
                                      const std::vector<KelSys::FileSpec>& files,
                                      bool deleteSources) {
    boost::shared_ptr<TK_TTicket> ticket;
    try {
        ticket = GetTaskTicket();
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception resubmitting files: %s", e);
        return kWorkflowSystemUnreachable;
    }
    try {
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            NQ_TURL target;
            // Only inputs can be replaced, and keywords[i] pairs with files[i]. An early return
            // leaves the files of earlier keywords already replaced.
            if (!FindFileURL(*ticket, NQ_TString(keywords[i].GetKeyName()), false, true, false,
                             target))
                return kFileNotFound;
            // A keyword without its file cannot be replaced.
            if (i >= files.size()) return kResubmitFailed;
            const NQ_TURL source = FileSpecToURL(files[i]);
            // The old target is removed before copying, and the source is deleted only after a
            // successful copy.
            if (NQ_TFileInfo(target).Exists()) NQ_TFile::Remove(target);
            if (!NQ_TFile::Copy(source, target, false)) {
                KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                      "Failed to replace the file: %s",
                                      target.ToString(true).c_str());
                return kResubmitFailed;
            }
            if (deleteSources) NQ_TFile::Remove(source);
        }
        return kNoError;
    } catch (const NQ_EException& e) {
        LogFailure(__LINE__, "Exception resubmitting files: %s", e);
        return kResubmitFailed;
    }
}
