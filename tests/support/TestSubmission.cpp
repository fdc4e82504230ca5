#include "TestSubmission.h"

#include <KelSift/Filter.h>
#include <Vessa/JobReference.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace SOAPTest {

void SubmitLog::Add(const SubmitRecord& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
}

// Returns a copy under the lock, so the caller reads a snapshot while submissions can still add
// records.
std::vector<SubmitRecord> SubmitLog::Records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}

namespace {

class RecordingSubmitJob : public TestSubmitJob {
public:
    RecordingSubmitJob(TestDatabase& database, Vessa::Queue* queue, SubmitLog& log,
                       VessaError result, bool noJob)
        : TestSubmitJob(database, queue), log_(log), result_(result), noJob_(noJob) {}

protected:
    // The record is logged whatever result_ is, so a submission answered with an error still shows
    // in the log.
    VessaError ExecuteSelf(Vessa::Job** newJob) override {
        SubmitRecord record;
        // A submit job without a queue records an empty queue ID.
        record.queueID = GetQueue() != nullptr ? GetQueue()->GetQueueID() : std::string();
        record.name = jobName_;
        record.owner = jobOwner_;
        record.misJobID = misJobID_;
        record.misJobPartID = misJobPartID_;
        record.mainFiles = mainFiles_;
        for (const JobItem& item : auxiliaryFiles_) {
            record.auxiliaryFiles.emplace_back(item.name, item.file);
        }
        record.baseFolder = baseFolder_;
        record.deleteBaseFolder = deleteBaseFolder_;
        // Tells an absent outputs folder apart from a default FileSpec in outputsFolder.
        record.hasOutputsFolder = outputsFolder_.has_value();
        if (outputsFolder_) record.outputsFolder = *outputsFolder_;
        record.importMode = fileImportMode_;
        record.separations = separationList_;
        record.hadParameters = static_cast<bool>(parameters_);
        // Only these two properties are copied; any other property is left out of the record.
        for (const uni16string& name : {uni16string(u"Client"), uni16string(u"Ticket")}) {
            if (HasProperty(name)) record.properties[name] = GetProperty(name);
        }
        // With noJob_ no job is made: newJobID stays empty and *newJob is left as the caller set
        // it.
        if (!noJob_) {
            TestJobData data;
            data.name = jobName_;
            data.owner = jobOwner_;
            data.misJobID = misJobID_;
            data.parameters = parameters_;
            // The access guard is held while the job ID is made and the job is added.
            AccessGuard access(database_);
            auto* job = new TestJob(database_, database_.MakeJobID(), data);
            database_.AddJob(job);
            record.newJobID = job->GetJobID();
            // A null newJob still gets the job added to the database and its ID recorded.
            if (newJob != nullptr) *newJob = job;
        }
        log_.Add(record);
        return result_;
    }

private:
    SubmitLog& log_;
    VessaError result_;
    bool noJob_;
};

}  // namespace

RecordingQueue::RecordingQueue(TestDatabase& database, const std::string& queueID,
                               const TestQueueData& data, SubmitLog& log, VessaError executeResult,
                               bool noJob)
    : TestQueue(database, queueID, data),
      database_(database),
      log_(log),
      executeResult_(executeResult),
      noJob_(noJob) {}

// Each submission gets a new submit job carrying this queue's log, result and noJob setting.
Vessa::SubmitJobPtr RecordingQueue::CreateSubmitJobSelf() {
    return std::make_shared<RecordingSubmitJob>(database_, this, log_, executeResult_, noJob_);
}

FileTestJob::FileTestJob(Vessa::Database& database, const std::string& jobID,
                         const TestJobData& data, const FileJobData& files)
    : TestJob(database, jobID, data), files_(files) {}

VessaError FileTestJob::DoFileKeywordsExistSelf(const std::vector<std::string>& keywords,
                                                std::vector<int>& results) {
    results.clear();
    // One entry per keyword, in the order given: keywords {"a","b"} with only "b" in the map give
    // {0,1}. Duplicate keywords give duplicate entries.
    for (const std::string& key : keywords) results.push_back(files_.files.count(key) ? 1 : 0);
    return kNoError;
}

VessaError FileTestJob::GetJobReferenceSelf(const std::string& keyword,
                                            Vessa::JobReferencePtr& reference) {
    const auto it = files_.files.find(keyword);
    // An unknown keyword answers kNotSupported and leaves the reference unchanged.
    if (it == files_.files.end()) return kNotSupported;
    reference = Vessa::JobReferencePtr(new Vessa::JobReference(
        it->second, keyword, GetJobID(), Vessa::JobReference::kJobFileReference, GetDatabase()));
    return kNoError;
}

VessaError FileTestJob::ResubmitFilesSelf(const std::vector<Vessa::JobFileKeyword>& keywords,
                                          const std::vector<KelSys::FileSpec>& files,
                                          bool useSuppliedFiles) {
    ResubmitCall call;
    // Only key names are kept, so tests compare plain strings.
    for (const Vessa::JobFileKeyword& keyword : keywords)
        call.keywords.push_back(keyword.GetKeyName());
    call.files = files;
    call.useSuppliedFiles = useSuppliedFiles;
    resubmits_.push_back(call);
    return files_.resubmitResult;
}

// The parameters are not looked at; only the number of calls and the preset result matter.
VessaError FileTestJob::SetParametersSelf(Vessa::ParametersPtr& /*parameters*/) {
    ++setParametersCount_;
    return files_.setParametersResult;
}

VessaError FileTestJob::PutJobOnHoldSelf() {
    holdCalls_.emplace_back("PutJobOnHold");
    return files_.holdResult;
}

// Release always succeeds; holdResult applies only to putting the job on hold.
VessaError FileTestJob::ReleaseJobSelf() {
    holdCalls_.emplace_back("ReleaseJob");
    return kNoError;
}

std::string AddFileTestJob(TestDatabase& database, const std::string& jobID,
                           const TestJobData& data, const FileJobData& files) {
    // The job is built and added on the event thread; the given jobID comes back only when that
    // call reports it ran.
    const bool done = database.RunOnEventThread(
        [&](TestDatabase& db) { db.AddJob(new FileTestJob(db, jobID, data, files)); });
    return done ? jobID : std::string();
}

bool AddRecordingQueue(TestDatabase& database, const std::string& queueID,
                       const TestQueueData& data, SubmitLog& log, VessaError executeResult,
                       bool noJob) {
    return database.RunOnEventThread([&](TestDatabase& db) {
        db.AddQueue(new RecordingQueue(db, queueID, data, log, executeResult, noJob));
    });
}

bool TestParametersAccessor::StoreSubmitParameters(
    const KelTrackParameters::JobEntryFetchResult& entry, const KelSOAP::SOAPArray& groups) {
    std::lock_guard<std::mutex> guard(mutex_);
    Stored stored;
    stored.entry = entry;
    // Only the count of groups is kept, not their contents.
    stored.groupCount = groups.getNumberOfElements();
    stored_.push_back(stored);
    return storeResult_;
}

bool TestParametersAccessor::GetPreviousJobs(
    const KelSift::Filter& filter, std::vector<KelTrackParameters::JobEntryFetchResult>& results,
    std::int32_t skip, std::int32_t max) {
    std::lock_guard<std::mutex> guard(mutex_);
    PreviousJobsCall call;
    for (const KelSift::Criterion& criterion : filter.GetCriteria()) {
        // Each criterion is reduced to its attribute and rule type, in filter order.
        call.criteria.emplace_back(criterion.GetAttribute(), criterion.GetRule().GetType());
    }
    call.skip = skip;
    call.max = max;
    previousJobsCalls_.push_back(call);
    // The preset list replaces results whatever the filter, skip or max: with skip 10, max 5 and
    // three preset jobs, all three come back.
    results = previousJobs_;
    return previousJobsResult_;
}

bool TestParametersAccessor::GetJobParameters(KelTrackParameters::JobEntryFetchResult& entry,
                                              Vessa::ParametersPtr& parameters) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The entry is recorded as the caller passed it, before its user name and date are overwritten
    // with the preset fill.
    jobParametersCalls_.push_back(entry);
    entry.userName = fill_.userName;
    entry.dateTime = fill_.dateTime;
    parameters = parameters_;
    return jobParametersResult_;
}

bool TestParametersAccessor::GetLastErrorMessage(std::string& text) {
    // The text is fixed and the call always reports success, whatever call failed before.
    text = "test accessor failure";
    return true;
}

void TestParametersAccessor::SetPreviousJobs(
    std::vector<KelTrackParameters::JobEntryFetchResult> jobs, bool result) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Takes effect from the next GetPreviousJobs call; calls already recorded are kept.
    previousJobs_ = std::move(jobs);
    previousJobsResult_ = result;
}

void TestParametersAccessor::SetJobParameters(const KelTrackParameters::JobEntryFetchResult& fill,
                                              Vessa::ParametersPtr parameters, bool result) {
    std::lock_guard<std::mutex> guard(mutex_);
    fill_ = fill;
    // The preset parameters go to every later GetJobParameters caller.
    parameters_ = std::move(parameters);
    jobParametersResult_ = result;
}

void TestParametersAccessor::SetStoreResult(bool result) {
    std::lock_guard<std::mutex> guard(mutex_);
    storeResult_ = result;
}

std::vector<TestParametersAccessor::Stored> TestParametersAccessor::GetStored() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stored_;
}

std::vector<TestParametersAccessor::PreviousJobsCall> TestParametersAccessor::GetPreviousJobsCalls()
    const {
    std::lock_guard<std::mutex> guard(mutex_);
    return previousJobsCalls_;
}

std::vector<KelTrackParameters::JobEntryFetchResult> TestParametersAccessor::GetJobParametersCalls()
    const {
    std::lock_guard<std::mutex> guard(mutex_);
    return jobParametersCalls_;
}

}  // namespace SOAPTest
