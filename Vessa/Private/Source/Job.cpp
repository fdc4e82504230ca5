/*
 * Job is a base class whose public methods pass their work on to the matching ...Self methods, and
 * in this file those return fallback values: empty strings, zero, kNotSupported, or kNoError with
 * a reset pointer. Only job ID, parent ID and the owning database are stored here. Change
 * notification goes through BroadcastModified. SuspendBroadcasting and ResumeBroadcasting can be
 * nested around it, and any changes made while suspended reach receivers as a single
 * kJobChangedMessage once the last resume runs.
 */
#include <Vessa/Job.h>

#include <Vessa/Database.h>

#include <KelSys/LocalizationSupport.h>

#include <limits>

namespace Vessa {

namespace {

// Key name of the one keyword ResubmitMainFile builds for the main file.
const char* const kMainKeyName = "Main";

}  // namespace

Job::Job(Database& database, const std::string& jobID, const std::string& parentJobID)
    : database_(database), jobID_(jobID), parentJobID_(parentJobID) {}

Job::~Job() = default;

bool Job::HasValidJobLog() {
    return HasValidJobLogSelf();
}

bool Job::HasValidJobRelations() {
    return HasValidJobRelationsSelf();
}

void Job::GetSeparationList(std::vector<uni16string>& separations) {
    GetSeparationListSelf(separations);
}

void Job::GetLayerList(std::vector<uni16string>& layers) {
    GetLayerListSelf(layers);
}

DatabaseID Job::GetDatabaseID() const {
    return database_.GetDatabaseID();
}

// The list is cleared before the hook runs, so a hook that returns kNotSupported, as the fallback
// does, leaves it empty rather than stale.
VessaError Job::GetAttentionOptions(std::vector<uni16string>& options) {
    options.clear();
    return GetAttentionOptionsSelf(options);
}

VessaError Job::ResubmitMainFile(const KelSys::FileSpec& file, bool useSuppliedFiles) {
    // Built once on the first call and shared by every job; the arguments set primary to true and
    // parameter to false.
    static const std::vector<JobFileKeyword> keywords{JobFileKeyword(kMainKeyName, true, false)};
    // The single file is wrapped in a one-element vector so it lines up with the one-element
    // keyword list.
    const std::vector<KelSys::FileSpec> files{file};
    return ResubmitFilesSelf(keywords, files, useSuppliedFiles);
}

VessaError Job::GetParameters(ParametersPtr& parameters) {
    // The hook receives the user's language list from LocalizationSupport along with the output
    // pointer.
    return GetParametersSelf(KelSys::LocalizationSupport::GetUserLanguagesVector(), parameters);
}

VessaError Job::GetParametersFromPreviousSubmit(ParametersPtr& parameters) {
    return GetParametersFromPreviousSubmitSelf(
        KelSys::LocalizationSupport::GetUserLanguagesVector(), parameters);
}

// The pending flag is set before the check, so while broadcasting is suspended the change is
// remembered and ResumeBroadcasting sends it later. A call with no suspension sends at once and
// clears the flag again.
void Job::BroadcastModified() const {
    changePending_ = true;
    if (suspensionCount_ <= 0) {
        DoSendMessage(kJobChangedMessage, nullptr);
        changePending_ = false;
    }
}

// The count saturates at the int8 maximum of 127. Suspends past that are not counted, so the
// matching resumes bring the count to zero sooner.
void Job::SuspendBroadcasting() const {
    if (suspensionCount_ < std::numeric_limits<std::int8_t>::max()) {
        ++suspensionCount_;
    }
}

// The count is clamped at zero, so an unmatched resume cannot push it negative. Example: suspend,
// two BroadcastModified calls, resume gives exactly one kJobChangedMessage. Suspend twice, modify,
// then resume once sends nothing until the second resume.
void Job::ResumeBroadcasting() const {
    --suspensionCount_;
    if (suspensionCount_ < 0) {
        suspensionCount_ = 0;
    }
    if (changePending_ && suspensionCount_ <= 0) {
        DoSendMessage(kJobChangedMessage, nullptr);
        changePending_ = false;
    }
}

// Fallback getters: empty text, zero progress, the zero enumerator for both statuses, and the
// named default priority and "no sequence number" constants.
uni16string Job::GetNameSelf() {
    return {};
}
uni16string Job::GetWorkflowNameSelf() {
    return {};
}
uni16string Job::GetWorkflowStepNameSelf() {
    return {};
}
uni16string Job::GetAttentionStringSelf() {
    return {};
}
double Job::GetProgressSelf() {
    return 0.0;
}
Job::JobStatus Job::GetJobStatusSelf() {
    return static_cast<JobStatus>(0);
}
Job::RunStatus Job::GetRunStatusSelf() {
    return static_cast<RunStatus>(0);
}
uni16string Job::GetOwnerSelf() {
    return {};
}
std::string Job::GetJobCreationDateSelf() {
    return {};
}
std::uint32_t Job::GetPrioritySelf() {
    return kDefaultPriority;
}
uni16string Job::GetMISJobIDSelf() {
    return {};
}
uni16string Job::GetMISJobPartIDSelf() {
    return {};
}
std::int32_t Job::GetSequenceNumberSelf() {
    return kNoSequenceNumber;
}
Database& Job::GetDatabaseSelf() {
    return database_;
}

VessaError Job::GetAttentionOptionsSelf(std::vector<uni16string>&) {
    return kNotSupported;
}

VessaError Job::ExecuteAttentionOptionSelf(const uni16string&, const uni16string&) {
    return kNotSupported;
}

// With no job log, HasValidJobLog reports false, yet GetJobLogSelf returns kNoError without
// touching the pointer. The relations pair below behaves the same way.
bool Job::HasValidJobLogSelf() {
    return false;
}
VessaError Job::GetJobLogSelf(JobLogPtr&) {
    return kNoError;
}
bool Job::HasValidJobRelationsSelf() {
    return false;
}
VessaError Job::GetJobRelationsSelf(JobRelationsPtr&) {
    return kNoError;
}
// Every job control action, such as hold, release, priority, delete and abort, reports
// kNotSupported here.
VessaError Job::PutJobOnHoldSelf() {
    return kNotSupported;
}
VessaError Job::ReleaseJobSelf() {
    return kNotSupported;
}
VessaError Job::IncreasePrioritySelf() {
    return kNotSupported;
}
VessaError Job::DecreasePrioritySelf() {
    return kNotSupported;
}
VessaError Job::DeleteServerJobSelf() {
    return kNotSupported;
}
VessaError Job::AbortServerJobSelf() {
    return kNotSupported;
}
VessaError Job::GetPrimaryFileSelf(JobReferencePtr&) {
    return kNotSupported;
}
VessaError Job::GetFileKeywordsSelf(std::vector<JobFileKeyword>&) {
    return kNotSupported;
}

VessaError Job::DoFileKeywordsExistSelf(const std::vector<std::string>&, std::vector<int>&) {
    return kNotSupported;
}

VessaError Job::GetJobReferenceSelf(const std::string&, JobReferencePtr&) {
    return kNotSupported;
}

VessaError Job::ResubmitFilesSelf(const std::vector<JobFileKeyword>&,
                                  const std::vector<KelSys::FileSpec>&, bool) {
    return kNotSupported;
}

// A null pointer paired with kNoError means the job has no parameters, not that the call failed.
VessaError Job::GetParametersSelf(const std::vector<std::string>&, ParametersPtr& parameters) {
    parameters.reset();
    return kNoError;
}

VessaError Job::GetParametersFromPreviousSubmitSelf(const std::vector<std::string>&,
                                                    ParametersPtr& parameters) {
    parameters.reset();
    return kNoError;
}

VessaError Job::SetParametersSelf(ParametersPtr&) {
    return kNotSupported;
}

// Both list fallbacks only clear the output, so callers get an empty list rather than leftover
// contents.
void Job::GetSeparationListSelf(std::vector<uni16string>& separations) {
    separations.clear();
}

void Job::GetLayerListSelf(std::vector<uni16string>& layers) {
    layers.clear();
}

}  // namespace Vessa
