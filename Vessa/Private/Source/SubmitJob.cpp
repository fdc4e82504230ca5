/*
 * SubmitJob gathers main files, auxiliary files, a base folder, parameters and properties, then
 * Execute checks them, fills in a job name and hands over to ExecuteSelf. Each check failure is
 * thrown as SubmitCheckFailure carrying its error code, and Execute turns it into the returned
 * result. CleanUp runs after every Execute, so the file lists and base folder must be set again
 * before the next one. After Start, the object listens to its queue and drops the pointer when
 * that queue is deleted.
 */
#include <Vessa/SubmitJob.h>

#include <Vessa/Queue.h>

#include <KelSys/DebugLog.h>
#include <KelSys/FileSpecSupport.h>

#include <algorithm>
#include <stdexcept>

namespace Vessa {

namespace {

constexpr const char* kLogCategory = "Vessa";
constexpr const char* kLogUnit = "Vessa/Private/Source/SubmitJob";
// Name used when neither a single file nor a common folder gives one.
const uni16string kFallbackJobName = u"Job";

// A failed check of Execute, reported with its code.
class SubmitCheckFailure : public std::runtime_error {
public:
    SubmitCheckFailure(VessaError code, const char* text) : std::runtime_error(text), code_(code) {}
    VessaError GetCode() const { return code_; }

private:
    VessaError code_;
};

}  // namespace

SubmitJob::JobItem::JobItem(const uni16string& itemName, const KelSys::FileSpec& itemFile)
    : name(itemName), file(itemFile) {}

SubmitJob::SubmitJob(Queue* queue)
    : submitMode_(static_cast<SubmitMode>(0)),
      fileImportMode_(kFileImportDefault),
      deleteBaseFolder_(false),
      queue_(queue) {}

SubmitJob::SubmitJob(const SubmitJob& other) = default;

SubmitJob& SubmitJob::operator=(const SubmitJob& other) = default;

SubmitJob::~SubmitJob() = default;

void SubmitJob::Start() {
    if (queue_ != nullptr) {
        queue_->AddReceiver(GetReceiver());
    }
}

void SubmitJob::SetBaseFolder(const KelSys::FileSpec& folder, bool deleteWhenDone) {
    baseFolder_ = folder;
    deleteBaseFolder_ = deleteWhenDone;
}

// The warning fires only when exactly one file is held and a different one arrives on a
// single-file queue. The file is still added, and an equal file is ignored as a duplicate.
void SubmitJob::AddMainFile(const KelSys::FileSpec& file) {
    if (mainFiles_.size() == 1 && !(file == mainFiles_.front()) && queue_ != nullptr &&
        queue_->GetSubmitMode() == Queue::kSubmitSingleFile) {
        KelSys::DebugLog::Log(
            kLogCategory, 2, kLogUnit, __LINE__,
            "WARNING: Submitting multiple files to a queue that doesn't support it");
    }
    if (std::find(mainFiles_.begin(), mainFiles_.end(), file) == mainFiles_.end()) {
        mainFiles_.push_back(file);
    }
}

// No duplicate or existence check is made here; existence is checked in Execute.
void SubmitJob::AddAuxiliaryFile(const uni16string& name, const KelSys::FileSpec& file) {
    auxiliaryFiles_.emplace_back(name, file);
}

// Always reports success.
bool SubmitJob::SetParameters(ParametersPtr& parameters) {
    if (parameters_ != parameters) {
        parameters_ = parameters;
    }
    return true;
}

void SubmitJob::SetProperty(const uni16string& name, const uni16string& value) {
    properties_.Set(name, value);
}

bool SubmitJob::HasProperty(const uni16string& name) const {
    return properties_.Has(name);
}

uni16string SubmitJob::GetProperty(const uni16string& name) const {
    return properties_.Get<uni16string>(name);
}

// Checks run in this order: queue present, every main file exists, name derived, every auxiliary
// file exists. With no main files the first loop passes. A standard exception thrown after
// ExecuteSelf keeps the result ExecuteSelf returned, and one thrown earlier gives kUnknownError.
VessaError SubmitJob::Execute(Job** newJob) {
    KelSys::DebugLog::Log(kLogCategory, 2, kLogUnit, __LINE__, "Submitting files");
    VessaError result = kUnknownError;
    bool executed = false;
    try {
        if (queue_ == nullptr) {
            throw SubmitCheckFailure(kQueueNotFound, "Could not find queue");
        }
        for (const KelSys::FileSpec& file : mainFiles_) {
            if (!file.DoesExist()) {
                throw SubmitCheckFailure(kMainFileMissing, "One or more main files do not exist");
            }
        }
        DeriveJobName();
        for (const JobItem& item : auxiliaryFiles_) {
            if (!item.file.DoesExist()) {
                throw SubmitCheckFailure(kAuxiliaryFileMissing,
                                         "One or more auxiliary files do not exist");
            }
        }
        result = ExecuteSelf(newJob);
        executed = true;
        LogOutcome(result);
    } catch (const SubmitCheckFailure& failure) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__, "ERROR: Submit failed: %s",
                              failure.what());
        result = failure.GetCode();
    } catch (const std::exception& exception) {
        KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__, "ERROR: Submit failed: %s",
                              exception.what());
        if (!executed) {
            result = kUnknownError;
        }
    }
    // Cleanup runs on success and failure alike. jobName_, parameters and properties survive it.
    CleanUp();
    return result;
}

// An explicitly set name wins. With one main file the name is that file's name without its
// extension; with several it is their common folder's name.
void SubmitJob::DeriveJobName() {
    if (!jobName_.empty()) {
        return;
    }
    if (mainFiles_.size() == 1) {
        jobName_ = KelSys::FileSpecBase::RemoveExtensionFromName(mainFiles_.front().GetName());
        return;
    }
    // No common folder below "/" gives the fallback, and so does an empty name.
    const KelSys::FileSpec common = FileSpecSupport::GetCommonFolder(mainFiles_);
    if (common.IsValid()) {
        jobName_ = common.GetFolderName();
    }
    if (jobName_.empty()) {
        jobName_ = kFallbackJobName;
    }
}

// Success logs at level 3 and every failure at level 0, and codes without their own text log their
// number.
void SubmitJob::LogOutcome(VessaError result) const {
    switch (result) {
        case kNoError:
            KelSys::DebugLog::Log(kLogCategory, 3, kLogUnit, __LINE__, "Submit successful");
            break;
        case kWorkflowSystemUnreachable:
            KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                                  "ERROR: Submit failed: failed to connect to workflow system");
            break;
        case kMainFileMissing:
            KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                                  "ERROR: Submit failed: Main file doesn't exist");
            break;
        case kSpoolFolderNotFound:
            KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                                  "ERROR: Submit failed: spoolfolder not found");
            break;
        case kMainFileCopyFailed:
            KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                                  "ERROR: Submit failed: copying Main file failed");
            break;
        default:
            KelSys::DebugLog::Log(kLogCategory, 0, kLogUnit, __LINE__,
                                  "ERROR: Submit failed (error %d)", static_cast<int>(result));
            break;
    }
}

void SubmitJob::CleanUp() {
    // The deletion hook runs only when deleteWhenDone was given and the folder is valid. The
    // folder is invalidated afterwards either way.
    if (deleteBaseFolder_ && baseFolder_.IsValid()) {
        DeleteBaseFolderSelf();
    }
    mainFiles_.clear();
    auxiliaryFiles_.clear();
    baseFolder_.MakeInvalid();
}

bool SubmitJob::ListenToMessageSelf(const Sender*, MessageCode code,
                                    KelSys::BroadcastParameter* parameter) {
    // Only a kQueueDeletedMessage naming this object's own queue is handled. After it, queue_ is
    // null, so a later Execute fails with kQueueNotFound. The result is always true.
    if (code != kQueueDeletedMessage || queue_ == nullptr) {
        return true;
    }
    const auto* queueParameter = dynamic_cast<const QueueParameter*>(parameter);
    if (queueParameter != nullptr && queueParameter->GetValue() == queue_) {
        queue_->RemoveReceiver(GetReceiver());
        queue_ = nullptr;
    }
    return true;
}

// The fallback deletes nothing.
void SubmitJob::DeleteBaseFolderSelf() {}

}  // namespace Vessa
