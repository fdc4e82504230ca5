// Test support of the submission, job-file and parameter-assistant operations: jobs with
// files on disk, a queue whose submissions record what they were asked to launch, and an
// accessor that records what it is given.
#pragma once

#include "TestJobModel.h"

#include <VessaSOAPServer/KelTrackParametersAccessor.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSys/FileSpec.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SOAPTest {

// What one submission was asked to launch.
struct SubmitRecord {
    std::string queueID;
    std::string newJobID;
    uni16string name;
    uni16string owner;
    uni16string misJobID;
    uni16string misJobPartID;
    std::vector<KelSys::FileSpec> mainFiles;
    std::vector<std::pair<uni16string, KelSys::FileSpec>> auxiliaryFiles;
    KelSys::FileSpec baseFolder;
    bool deleteBaseFolder = false;
    bool hasOutputsFolder = false;
    KelSys::FileSpec outputsFolder;
    Vessa::SubmitJob::FileImportMode importMode = Vessa::SubmitJob::kFileImportDefault;
    std::vector<uni16string> separations;
    std::map<uni16string, uni16string> properties;
    bool hadParameters = false;
};

// Shared between the queues of a test and the test itself.
class SubmitLog {
public:
    void Add(const SubmitRecord& record);
    std::vector<SubmitRecord> Records() const;

private:
    mutable std::mutex mutex_;
    std::vector<SubmitRecord> records_;
};

// A queue whose submissions record what they were asked and add a job (under the access
// mutex, as the server's submission does). `executeResult` is answered; with `noJob` no job
// comes back.
class RecordingQueue : public TestQueue {
public:
    RecordingQueue(TestDatabase& database, const std::string& queueID, const TestQueueData& data,
                   SubmitLog& log, VessaError executeResult = kNoError, bool noJob = false);

protected:
    Vessa::SubmitJobPtr CreateSubmitJobSelf() override;

private:
    TestDatabase& database_;
    SubmitLog& log_;
    VessaError executeResult_;
    bool noJob_;
};

// Keywords with files on disk, and recorded file and parameter operations.
struct FileJobData {
    std::map<std::string, KelSys::FileSpec> files;  // key name -> file or folder
    VessaError resubmitResult = kNoError;
    VessaError setParametersResult = kNoError;
    VessaError holdResult = kNoError;
};

struct ResubmitCall {
    std::vector<std::string> keywords;
    std::vector<KelSys::FileSpec> files;
    bool useSuppliedFiles = false;
};

class FileTestJob : public TestJob {
public:
    FileTestJob(Vessa::Database& database, const std::string& jobID, const TestJobData& data,
                const FileJobData& files);

    // Read under the access mutex.
    const std::vector<ResubmitCall>& GetResubmitCalls() const { return resubmits_; }
    int GetSetParametersCount() const { return setParametersCount_; }
    // Hold and release calls in order ("PutJobOnHold", "ReleaseJob").
    const std::vector<std::string>& GetHoldCalls() const { return holdCalls_; }

protected:
    VessaError DoFileKeywordsExistSelf(const std::vector<std::string>& keywords,
                                       std::vector<int>& results) override;
    VessaError GetJobReferenceSelf(const std::string& keyword,
                                   Vessa::JobReferencePtr& reference) override;
    VessaError ResubmitFilesSelf(const std::vector<Vessa::JobFileKeyword>& keywords,
                                 const std::vector<KelSys::FileSpec>& files,
                                 bool useSuppliedFiles) override;
    VessaError SetParametersSelf(Vessa::ParametersPtr& parameters) override;
    VessaError PutJobOnHoldSelf() override;
    VessaError ReleaseJobSelf() override;

private:
    FileJobData files_;
    std::vector<ResubmitCall> resubmits_;
    int setParametersCount_ = 0;
    std::vector<std::string> holdCalls_;
};

// Adds a file job on the event thread; empty on failure.
std::string AddFileTestJob(TestDatabase& database, const std::string& jobID,
                           const TestJobData& data, const FileJobData& files);
bool AddRecordingQueue(TestDatabase& database, const std::string& queueID,
                       const TestQueueData& data, SubmitLog& log,
                       VessaError executeResult = kNoError, bool noJob = false);

// The parameter assistant for tests: answers what the test sets, records what it is given.
class TestParametersAccessor : public KelTrackParametersAccessor {
public:
    struct Stored {
        KelTrackParameters::JobEntryFetchResult entry;
        unsigned int groupCount = 0;
    };

    bool StoreSubmitParameters(const KelTrackParameters::JobEntryFetchResult& entry,
                               const KelSOAP::SOAPArray& groups) override;
    bool GetPreviousJobs(const KelSift::Filter& filter,
                         std::vector<KelTrackParameters::JobEntryFetchResult>& results,
                         std::int32_t skip, std::int32_t max) override;
    bool GetJobParameters(KelTrackParameters::JobEntryFetchResult& entry,
                          Vessa::ParametersPtr& parameters) override;
    bool GetLastErrorMessage(std::string& text) override;

    // What to answer.
    void SetPreviousJobs(std::vector<KelTrackParameters::JobEntryFetchResult> jobs, bool result);
    void SetJobParameters(const KelTrackParameters::JobEntryFetchResult& fill,
                          Vessa::ParametersPtr parameters, bool result);
    void SetStoreResult(bool result);

    // What it was given.
    std::vector<Stored> GetStored() const;
    // Per GetPreviousJobs: the criteria (attribute, rule type) and skip/max.
    struct PreviousJobsCall {
        std::vector<std::pair<unsigned long, std::uint32_t>> criteria;
        std::int32_t skip = 0;
        std::int32_t max = 0;
    };
    std::vector<PreviousJobsCall> GetPreviousJobsCalls() const;
    std::vector<KelTrackParameters::JobEntryFetchResult> GetJobParametersCalls() const;

private:
    mutable std::mutex mutex_;
    std::vector<Stored> stored_;
    bool storeResult_ = true;
    std::vector<KelTrackParameters::JobEntryFetchResult> previousJobs_;
    bool previousJobsResult_ = true;
    std::vector<PreviousJobsCall> previousJobsCalls_;
    KelTrackParameters::JobEntryFetchResult fill_;
    Vessa::ParametersPtr parameters_;
    bool jobParametersResult_ = true;
    std::vector<KelTrackParameters::JobEntryFetchResult> jobParametersCalls_;
};

}  // namespace SOAPTest
