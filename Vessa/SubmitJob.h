// One pending submission to a queue.
#pragma once

#include <Vessa/BasicProperties.h>
#include <Vessa/VessaError.h>
#include <Vessa/VessaExport.h>
#include <Vessa/VessaMessaging.h>
#include <Vessa/VessaTypes.h>

#include <KelSys/FileSpec.h>

#include <boost/optional.hpp>

#include <string>
#include <vector>

namespace Vessa {

// Made by a queue (Queue::CreateSubmitJob), filled in by the caller and run
// with Execute, which checks what the job model can check by itself and hands
// the real work to the server program's ExecuteSelf. Used by one thread; the
// queue pointer is read and cleared only under the database's access lock.
class VESSA_EXPORT SubmitJob : public Receiver {
public:
    // A number kept for the subclass; the job model gives its values no meaning.
    enum SubmitMode : int {};
    enum FileImportMode : int { kFileImportDefault = 0, kFileImportUseSuppliedFiles = 1 };

    // One auxiliary file.
    struct VESSA_EXPORT JobItem {
        JobItem(const uni16string& itemName, const KelSys::FileSpec& itemFile);
        uni16string name;
        KelSys::FileSpec file;
    };

    ~SubmitJob() override;

    // Subscribes the submission to its queue, so that it forgets the queue
    // when the queue is deleted.
    void Start();

    void SetSubmitMode(SubmitMode mode) { submitMode_ = mode; }
    SubmitMode GetSubmitMode() const { return submitMode_; }
    void SetFileImportMode(FileImportMode mode) { fileImportMode_ = mode; }
    FileImportMode GetFileImportMode() const { return fileImportMode_; }

    void SetBaseFolder(const KelSys::FileSpec& folder, bool deleteWhenDone);
    void SetOutputsFolder(const KelSys::FileSpec& folder) { outputsFolder_ = folder; }
    // Keeps one entry per file; warns when a queue that takes one main file
    // gets a second one.
    void AddMainFile(const KelSys::FileSpec& file);
    void AddAuxiliaryFile(const uni16string& name, const KelSys::FileSpec& file);
    bool SetParameters(ParametersPtr& parameters);

    void SetJobOwner(const uni16string& owner) { jobOwner_ = owner; }
    void SetMISJobID(const uni16string& misJobID) { misJobID_ = misJobID; }
    void SetMISJobPartID(const uni16string& misJobPartID) { misJobPartID_ = misJobPartID; }
    void SetName(const uni16string& name) { jobName_ = name; }
    uni16string GetName() const { return jobName_; }

    void SetSeparationList(const std::vector<uni16string>& separations) {
        separationList_ = separations;
    }
    void GetSeparationList(std::vector<uni16string>& separations) const {
        separations = separationList_;
    }

    void SetProperty(const uni16string& name, const uni16string& value);
    bool HasProperty(const uni16string& name) const;
    // An absent name is added with an empty value first.
    uni16string GetProperty(const uni16string& name) const;

    // Checks the queue and the files, derives a missing job name, runs
    // ExecuteSelf, logs the outcome and cleans up (file lists emptied, base
    // folder deleted when asked and made invalid). A std::exception is
    // reported as a result; any other exception from ExecuteSelf passes
    // through without the clean-up. The caller sets *newJob to null first.
    VessaError Execute(Job** newJob);

protected:
    explicit SubmitJob(Queue* queue);
    // A copy is not subscribed to the queue.
    SubmitJob(const SubmitJob& other);
    SubmitJob& operator=(const SubmitJob& other);

    bool ListenToMessageSelf(const Sender* origin, MessageCode code,
                             KelSys::BroadcastParameter* parameter) override;
    // Performs the submission and stores the new job through `newJob`.
    virtual VessaError ExecuteSelf(Job** newJob) = 0;
    virtual void DeleteBaseFolderSelf();

    // Null once the queue has been deleted.
    Queue* GetQueue() const { return queue_; }
    KelProp::BasicProperties<uni16string>& GetProperties() const { return properties_; }

    SubmitMode submitMode_;
    FileImportMode fileImportMode_;
    std::vector<KelSys::FileSpec> mainFiles_;
    std::vector<JobItem> auxiliaryFiles_;
    ParametersPtr parameters_;
    uni16string jobOwner_;
    uni16string misJobID_;
    uni16string misJobPartID_;
    uni16string jobName_;
    KelSys::FileSpec baseFolder_;
    bool deleteBaseFolder_;
    boost::optional<KelSys::FileSpec> outputsFolder_;
    Queue* queue_;
    std::vector<uni16string> separationList_;
    // Reading an absent property adds it, also through const operations.
    mutable KelProp::BasicProperties<uni16string> properties_;

private:
    void DeriveJobName();
    void LogOutcome(VessaError result) const;
    void CleanUp();
};

}  // namespace Vessa
