// One job of the job database.
#pragma once

#include <Vessa/JobFileKeyword.h>
#include <Vessa/VessaError.h>
#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/FileSpec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vessa {

// The public operations forward to the protected Self operations, whose
// defaults are neutral; the server program's job class overrides them. A job
// has no lock: callers hold the database's access lock.
class VESSA_EXPORT Job : public Sender {
public:
    // The values start at 1, so a zero-initialized JobStatus matches no enumerator.
    enum JobStatus : int { kSuccess = 1, kInfo = 2, kWarning = 3, kError = 4, kFatalError = 5 };
    // Also starts at 1; JobCollection reads kNeedsAttention from its members for
    // DoesContainJobsWithRunStatusNeedsAttention.
    enum RunStatus : int {
        kIdle = 1,
        kHold = 2,
        kProcessing = 3,
        kDone = 4,
        kNeedsAttention = 5,
        kDeleting = 6,
        kAborting = 7
    };

    // Typed to match GetPriority's std::uint32_t result.
    static constexpr std::uint32_t kDefaultPriority = 50;
    // Signed so that -1 fits GetSequenceNumber's std::int32_t result.
    static constexpr std::int32_t kNoSequenceNumber = -1;

    // The database is bound by reference and must outlive the job; once added, Database::EraseJob
    // and ClearJobs are what destroy it.
    Job(Database& database, const std::string& jobID, const std::string& parentJobID);
    // Sends nothing.
    ~Job() override;

    // Public and virtual, unlike the forwarding getters below, so a subclass may override these
    // directly.
    virtual bool HasValidJobLog();
    virtual bool HasValidJobRelations();
    virtual void GetSeparationList(std::vector<uni16string>& separations);
    virtual void GetLayerList(std::vector<uni16string>& layers);

    // The database keys its job map by this ID, so the job must keep it while it is held.
    const std::string& GetJobID() const { return jobID_; }
    std::string GetParentJobID() const { return parentJobID_; }
    DatabaseID GetDatabaseID() const;
    // Goes through GetDatabaseSelf, so a subclass decides which database is returned.
    Database& GetDatabase() { return GetDatabaseSelf(); }

    // Each getter here only forwards to its Self counterpart; change behavior by overriding the
    // Self method, not these non-virtual wrappers.
    uni16string GetName() { return GetNameSelf(); }
    uni16string GetWorkflowName() { return GetWorkflowNameSelf(); }
    uni16string GetWorkflowStepName() { return GetWorkflowStepNameSelf(); }
    uni16string GetAttentionString() { return GetAttentionStringSelf(); }
    double GetProgress() { return GetProgressSelf(); }
    JobStatus GetJobStatus() { return GetJobStatusSelf(); }
    RunStatus GetRunStatus() { return GetRunStatusSelf(); }
    uni16string GetOwner() { return GetOwnerSelf(); }
    std::string GetJobCreationDate() { return GetJobCreationDateSelf(); }
    std::uint32_t GetPriority() { return GetPrioritySelf(); }
    uni16string GetMISJobID() { return GetMISJobIDSelf(); }
    uni16string GetMISJobPartID() { return GetMISJobPartIDSelf(); }
    std::int32_t GetSequenceNumber() { return GetSequenceNumberSelf(); }

    // Empties the caller's vector first.
    VessaError GetAttentionOptions(std::vector<uni16string>& options);
    // `user` is the answering user; empty means the job's attention user.
    VessaError ExecuteAttentionOption(const uni16string& option, const uni16string& user) {
        return ExecuteAttentionOptionSelf(option, user);
    }
    VessaError ExecuteAttentionOption(const uni16string& option) {
        // Passes an empty user, which the two-argument form takes as the job's attention user.
        return ExecuteAttentionOptionSelf(option, uni16string());
    }

    VessaError GetJobLog(JobLogPtr& log) { return GetJobLogSelf(log); }
    VessaError GetJobRelations(JobRelationsPtr& relations) {
        return GetJobRelationsSelf(relations);
    }

    // Server-side actions on the job; each returns whatever VessaError its Self override gives.
    VessaError PutJobOnHold() { return PutJobOnHoldSelf(); }
    VessaError ReleaseJob() { return ReleaseJobSelf(); }
    VessaError IncreasePriority() { return IncreasePrioritySelf(); }
    VessaError DecreasePriority() { return DecreasePrioritySelf(); }
    VessaError DeleteServerJob() { return DeleteServerJobSelf(); }
    VessaError AbortServerJob() { return AbortServerJobSelf(); }

    // The primary file comes back as a JobReference, a counted reference registered with the job's
    // database.
    VessaError GetPrimaryFile(JobReferencePtr& reference) { return GetPrimaryFileSelf(reference); }
    VessaError GetFileKeywords(std::vector<JobFileKeyword>& keywords) {
        return GetFileKeywordsSelf(keywords);
    }
    VessaError DoFileKeywordsExist(const std::vector<std::string>& keywords,
                                   std::vector<int>& results) {
        return DoFileKeywordsExistSelf(keywords, results);
    }
    // Asks for one file by keyword, the key name of a JobFileKeyword.
    VessaError GetJobReference(const std::string& keyword, JobReferencePtr& reference) {
        return GetJobReferenceSelf(keyword, reference);
    }
    // Both vectors and the flag reach ResubmitFilesSelf unchanged.
    VessaError ResubmitFiles(const std::vector<JobFileKeyword>& keywords,
                             const std::vector<KelSys::FileSpec>& files, bool useSuppliedFiles) {
        return ResubmitFilesSelf(keywords, files, useSuppliedFiles);
    }
    // Resubmits one file as the job's main file.
    VessaError ResubmitMainFile(const KelSys::FileSpec& file, bool useSuppliedFiles);

    // The languages are passed through unchanged; the one-argument overload supplies the user's
    // languages itself.
    VessaError GetParameters(const std::vector<std::string>& languages, ParametersPtr& parameters) {
        return GetParametersSelf(languages, parameters);
    }
    // With the user's languages.
    VessaError GetParameters(ParametersPtr& parameters);
    VessaError GetParametersFromPreviousSubmit(const std::vector<std::string>& languages,
                                               ParametersPtr& parameters) {
        return GetParametersFromPreviousSubmitSelf(languages, parameters);
    }
    VessaError GetParametersFromPreviousSubmit(ParametersPtr& parameters);
    // Takes the pointer by non-const reference, so an override may replace what it points to.
    VessaError SetParameters(ParametersPtr& parameters) { return SetParametersSelf(parameters); }

protected:
    // Announces a change with "Vzjc", at once or when broadcasting resumes.
    void BroadcastModified() const;
    // Bracket a series of changes so that listeners hear one message at the end.
    // At most 127 suspensions are open at once; more are not counted.
    void SuspendBroadcasting() const;
    void ResumeBroadcasting() const;

    // The hooks a server-side subclass overrides; the public wrappers above call them.
    virtual uni16string GetNameSelf();
    virtual uni16string GetWorkflowNameSelf();
    virtual uni16string GetWorkflowStepNameSelf();
    virtual uni16string GetAttentionStringSelf();
    virtual double GetProgressSelf();
    virtual JobStatus GetJobStatusSelf();
    virtual RunStatus GetRunStatusSelf();
    virtual uni16string GetOwnerSelf();
    virtual std::string GetJobCreationDateSelf();
    virtual std::uint32_t GetPrioritySelf();
    virtual uni16string GetMISJobIDSelf();
    virtual uni16string GetMISJobPartIDSelf();
    virtual std::int32_t GetSequenceNumberSelf();
    virtual Database& GetDatabaseSelf();
    virtual VessaError GetAttentionOptionsSelf(std::vector<uni16string>& options);
    virtual VessaError ExecuteAttentionOptionSelf(const uni16string& option,
                                                  const uni16string& user);
    virtual bool HasValidJobLogSelf();
    virtual VessaError GetJobLogSelf(JobLogPtr& log);
    virtual bool HasValidJobRelationsSelf();
    virtual VessaError GetJobRelationsSelf(JobRelationsPtr& relations);
    virtual VessaError PutJobOnHoldSelf();
    virtual VessaError ReleaseJobSelf();
    virtual VessaError IncreasePrioritySelf();
    virtual VessaError DecreasePrioritySelf();
    virtual VessaError DeleteServerJobSelf();
    virtual VessaError AbortServerJobSelf();
    virtual VessaError GetPrimaryFileSelf(JobReferencePtr& reference);
    virtual VessaError GetFileKeywordsSelf(std::vector<JobFileKeyword>& keywords);
    virtual VessaError DoFileKeywordsExistSelf(const std::vector<std::string>& keywords,
                                               std::vector<int>& results);
    virtual VessaError GetJobReferenceSelf(const std::string& keyword, JobReferencePtr& reference);
    virtual VessaError ResubmitFilesSelf(const std::vector<JobFileKeyword>& keywords,
                                         const std::vector<KelSys::FileSpec>& files,
                                         bool useSuppliedFiles);
    virtual VessaError GetParametersSelf(const std::vector<std::string>& languages,
                                         ParametersPtr& parameters);
    virtual VessaError GetParametersFromPreviousSubmitSelf(
        const std::vector<std::string>& languages, ParametersPtr& parameters);
    virtual VessaError SetParametersSelf(ParametersPtr& parameters);
    virtual void GetSeparationListSelf(std::vector<uni16string>& separations);
    virtual void GetLayerListSelf(std::vector<uni16string>& layers);

private:
    // A reference member cannot be reseated, so a job never moves to another database.
    Database& database_;
    // Database::EraseJob copies this ID before deleting the job so that it can still log it
    // afterwards.
    std::string jobID_;
    std::string parentJobID_;
    // Changed by the const BroadcastModified; guarded by the access lock.
    mutable bool changePending_ = false;
    // An 8-bit signed counter, whose maximum of 127 is the limit SuspendBroadcasting states;
    // mutable because the const Suspend and Resume operations change it.
    mutable std::int8_t suspensionCount_ = 0;
};

}  // namespace Vessa
