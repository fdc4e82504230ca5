// Small fixtures shared by the job model's tests.
#pragma once

#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>
#include <Vessa/Queue.h>
#include <Vessa/SubmitJob.h>

#include <KelSys/DebugLog.h>
#include <KelSys/FileSpec.h>
#include <KelSys/TextFunctions.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VessaTest {

using Vessa::uni16string;

// Builds the text one byte per character, most significant byte first, so a four-character code
// reads in its usual order; for example 0x41424344 gives bytes 0x41, 0x42, 0x43, 0x44, that is
// "ABCD".
inline std::string CodeText(Vessa::MessageCode code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0 for i = 0 to 3, and masking with 0xFF keeps one byte each
        // time.
        text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    }
    return text;
}

inline std::string Narrow(const uni16string& text) {
    return KelSys::ToUTF8(text);
}

// One ordered record of what happened: messages heard, objects destroyed and,
// while capturing, the job model's log lines ("L<level> <text>").
class EventLog {
public:
    // Sentinel for "capture nothing". Any other level turns capturing on and becomes the log level
    // for as long as the object lives.
    static constexpr int kNoCapture = -100;

    // Captures log lines of category "Vessa" at `level` and below.
    explicit EventLog(int level = kNoCapture) : previousLevel_(KelSys::DebugLog::GetLevel()) {
        if (level != kNoCapture) {
            // Ordinary log output is switched off while capturing, so the lines only reach the
            // hook. The destructor sends output to stderr again.
            KelSys::DebugLog::LogToNowhere();
            KelSys::DebugLog::SetLevel(level);
            // The hook holds `this`, so the EventLog must outlive every log call made while it is
            // installed. Lines of any category other than "Vessa" are dropped.
            KelSys::DebugLog::SetCaptureHook([this](const KelSys::DebugLog::Entry& entry) {
                if (entry.category == "Vessa") {
                    Add("L" + std::to_string(entry.level) + " " + entry.text);
                }
            });
            capturing_ = true;
        }
    }
    // Undoes only what a capturing constructor set up. The hook is removed before the level is
    // restored, so no later line can reach the destroyed log.
    ~EventLog() {
        if (capturing_) {
            KelSys::DebugLog::SetCaptureHook({});
            KelSys::DebugLog::SetLevel(previousLevel_);
            KelSys::DebugLog::LogToStderr();
        }
    }
    // Copying is forbidden because the installed hook points at this particular object.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // The mutex lets records arrive from several threads, for example log lines, destructors and
    // receivers.
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
    }
    // Returns a copy taken under the lock, so callers can iterate over it without holding the
    // mutex.
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    // The events without the lock trace lines.
    std::vector<std::string> EventsWithoutLockTrace() const {
        std::vector<std::string> result;
        for (const std::string& event : Events()) {
            // Drops any event that contains "access mutex" anywhere in its text, not only at its
            // start.
            if (event.find("access mutex") == std::string::npos) {
                result.push_back(event);
            }
        }
        return result;
    }
    // Only events that start with `prefix`.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const std::string& event : Events()) {
            // rfind from position 0 can only match at the very start. For example, prefix "~job "
            // keeps "~job 7" but not "L3 ~job 7".
            if (event.rfind(prefix, 0) == 0) {
                result.push_back(event);
            }
        }
        return result;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    // The level in force before construction. It is always read, but restored only when capturing
    // was on.
    int previousLevel_;
    bool capturing_ = false;
};

// Counts destructions by name.
class DestroyCounter {
public:
    void Destroyed(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        // operator[] creates the entry at zero the first time a name is seen.
        ++counts_[name];
    }
    int Count(const std::string& name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        // find is used instead of operator[], so an unknown name gives 0 without inserting
        // anything and the method can stay const.
        const auto it = counts_.find(name);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

// A job whose owner, run status and name are plain fields set by the test; its destruction is
// reported to the optional log and counter.
class FakeJob : public Vessa::Job {
public:
    // The log and counter may be null. They are not owned and must outlive the job.
    FakeJob(Vessa::Database& database, const std::string& jobID, EventLog* log = nullptr,
            DestroyCounter* counter = nullptr)
        : Job(database, jobID, std::string()), log_(log), counter_(counter) {}
    ~FakeJob() override {
        if (log_ != nullptr) log_->Add("~job " + GetJobID());
        if (counter_ != nullptr) counter_->Destroyed(GetJobID());
    }

    // By default the change is announced with BroadcastModified. Pass false to change the value
    // silently.
    void SetOwner(const uni16string& owner, bool broadcast = true) {
        owner_ = owner;
        if (broadcast) BroadcastModified();
    }
    void SetRunStatus(RunStatus status, bool broadcast = true) {
        runStatus_ = status;
        if (broadcast) BroadcastModified();
    }
    // Never broadcasts; call Changed afterwards to announce the new name.
    void SetName(const uni16string& name) { name_ = name; }
    void Changed() const { BroadcastModified(); }
    // Suspend and Resume pass straight through to the base class, and pairing them is up to the
    // test.
    void Suspend() const { SuspendBroadcasting(); }
    void Resume() const { ResumeBroadcasting(); }

    // Records what ResubmitFilesSelf received.
    std::vector<Vessa::JobFileKeyword> resubmittedKeywords;
    std::vector<KelSys::FileSpec> resubmittedFiles;
    bool resubmitCalled = false;
    // While false, ResubmitFilesSelf forwards to Job's version and none of the fields above are
    // touched.
    bool overrideResubmit = false;

protected:
    uni16string GetOwnerSelf() override { return owner_; }
    RunStatus GetRunStatusSelf() override { return runStatus_; }
    uni16string GetNameSelf() override { return name_; }
    // With overrideResubmit set, this records the keywords and files, ignores useSuppliedFiles and
    // reports kNoError.
    VessaError ResubmitFilesSelf(const std::vector<Vessa::JobFileKeyword>& keywords,
                                 const std::vector<KelSys::FileSpec>& files,
                                 bool useSuppliedFiles) override {
        if (!overrideResubmit) return Job::ResubmitFilesSelf(keywords, files, useSuppliedFiles);
        resubmitCalled = true;
        resubmittedKeywords = keywords;
        resubmittedFiles = files;
        return kNoError;
    }

private:
    EventLog* log_;
    DestroyCounter* counter_;
    uni16string owner_;
    // A new job reports kIdle until SetRunStatus is called.
    RunStatus runStatus_ = kIdle;
    uni16string name_;
};

class FakeSubmit;

// A queue with a fixed name, type and submit mode, no auxiliary queues and main file filter "*".
// Each submission it creates is a FakeSubmit.
class FakeQueue : public Vessa::Queue {
public:
    FakeQueue(const std::string& queueID, const uni16string& name, EventLog* log = nullptr,
              DestroyCounter* counter = nullptr, const uni16string& type = u"Print",
              SubmitMode mode = kSubmitSingleFile)
        : Queue(queueID, 7), name_(name), type_(type), mode_(mode), log_(log), counter_(counter) {}
    ~FakeQueue() override {
        if (log_ != nullptr) log_->Add("~queue " + GetQueueID());
        if (counter_ != nullptr) counter_->Destroyed(GetQueueID());
    }
    // Changes the mode without any broadcast.
    void SetSubmitMode(SubmitMode mode) { mode_ = mode; }

protected:
    uni16string GetNameSelf() override { return name_; }
    uni16string GetTypeSelf() override { return type_; }
    std::vector<std::string> GetAuxQueuesSelf() override { return {}; }
    SubmitMode GetSubmitModeSelf() override { return mode_; }
    uni16string GetMainFileFilterSelf() override { return u"*"; }
    // Defined below FakeSubmit, because creating one needs the complete type.
    Vessa::SubmitJobPtr CreateSubmitJobSelf() override;

private:
    uni16string name_;
    uni16string type_;
    SubmitMode mode_;
    EventLog* log_;
    DestroyCounter* counter_;
};

class FakeSubmit : public Vessa::SubmitJob {
public:
    explicit FakeSubmit(Vessa::Queue* queue) : SubmitJob(queue) {}

    // The default returns kNoError and leaves *newJob untouched. Tests replace it to produce a job
    // or an error.
    std::function<VessaError(Vessa::Job**)> execute = [](Vessa::Job**) { return kNoError; };
    int executeCalls = 0;
    int deleteBaseFolderCalls = 0;
    // These are snapshots of the file lists taken when ExecuteSelf ran, so tests can check what
    // execution saw even if the lists change later.
    std::size_t mainFilesSeen = 0;
    std::size_t auxiliaryFilesSeen = 0;

    Vessa::Queue* Queue() const { return GetQueue(); }
    std::size_t MainFileCount() const { return mainFiles_.size(); }
    std::size_t AuxiliaryFileCount() const { return auxiliaryFiles_.size(); }
    bool BaseFolderValid() const { return baseFolder_.IsValid(); }
    // The copy constructor is private, so this is the way to copy a FakeSubmit. The copy carries
    // the counters and the execute function as they stand.
    std::shared_ptr<FakeSubmit> CopyOf() const {
        return std::shared_ptr<FakeSubmit>(new FakeSubmit(*this));
    }

protected:
    VessaError ExecuteSelf(Vessa::Job** newJob) override {
        ++executeCalls;
        mainFilesSeen = mainFiles_.size();
        auxiliaryFilesSeen = auxiliaryFiles_.size();
        return execute(newJob);
    }
    // Only counts the calls; no folder is removed.
    void DeleteBaseFolderSelf() override { ++deleteBaseFolderCalls; }

private:
    FakeSubmit(const FakeSubmit& other) = default;
};

// Each call makes a new FakeSubmit bound to this queue.
inline Vessa::SubmitJobPtr FakeQueue::CreateSubmitJobSelf() {
    return std::make_shared<FakeSubmit>(this);
}

// Names a sender for the records.
inline std::string SenderName(const Vessa::Sender* sender) {
    if (sender == nullptr) return "null";
    // The casts are tried in this order and the first match wins. null gives "null", and an
    // unrecognised sender gives "sender".
    if (auto* job = dynamic_cast<const Vessa::Job*>(sender)) return "job " + job->GetJobID();
    if (auto* queue = dynamic_cast<const Vessa::Queue*>(sender))
        return "queue " + queue->GetQueueID();
    if (auto* collection = dynamic_cast<const Vessa::JobCollection*>(sender))
        return "coll " + collection->GetJobCollectionID();
    if (dynamic_cast<const Vessa::Database*>(sender) != nullptr) return "db";
    return "sender";
}

inline std::string PayloadName(KelSys::BroadcastParameter* parameter) {
    // No parameter gives "-", and an unrecognised parameter type gives "?".
    if (parameter == nullptr) return "-";
    if (auto* job = dynamic_cast<Vessa::JobParameter*>(parameter))
        return "job " + job->GetValue()->GetJobID();
    if (auto* queue = dynamic_cast<Vessa::QueueParameter*>(parameter))
        return "queue " + queue->GetValue()->GetQueueID();
    if (auto* collection = dynamic_cast<Vessa::JobCollectionParameter*>(parameter))
        return "coll " + collection->GetValue()->GetJobCollectionID();
    return "?";
}

// A receiver that records "<label> <- <origin> <code> <payload>".
class Trace : public Vessa::Receiver {
public:
    // The log is held by reference and must outlive the Trace.
    Trace(EventLog& log, std::string label) : log_(log), label_(std::move(label)) {}

    static std::shared_ptr<Trace> Make(EventLog& log, const std::string& label) {
        return std::make_shared<Trace>(log, label);
    }

    // The value ListenToMessageSelf returns for every message.
    bool answer = true;
    // Runs inside ListenToMessageSelf, after the record.
    std::function<void(const Vessa::Sender*, Vessa::MessageCode, KelSys::BroadcastParameter*)> hook;

    std::shared_ptr<Vessa::Receiver> Handle() { return GetReceiver(); }

protected:
    bool ListenToMessageSelf(const Vessa::Sender* origin, Vessa::MessageCode code,
                             KelSys::BroadcastParameter* parameter) override {
        // Records, for example, "a <- job 7 ABCD job 7": the label, the origin, the four-character
        // code and the payload.
        log_.Add(label_ + " <- " + SenderName(origin) + " " + CodeText(code) + " " +
                 PayloadName(parameter));
        // The hook runs after the record, so whatever it causes appears later in the log.
        if (hook) hook(origin, code, parameter);
        return answer;
    }

private:
    EventLog& log_;
    std::string label_;
};

// A temporary folder with real files, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vessa-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, which is why the writable buffer of the string is
        // passed. Failure throws before path_ is set.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    KelSys::FileSpec Spec(const std::string& relative) const {
        // Only builds the spec; nothing is created on disk.
        return KelSys::FileSpec(path_ / relative);
    }
    KelSys::FileSpec MakeFile(const std::string& relative, const std::string& content = "x") const {
        const std::filesystem::path file = path_ / relative;
        // Missing parent folders are created first. The stream then truncates any existing file
        // and writes `content`, and the default "x" leaves the file non-empty.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
        return KelSys::FileSpec(file);
    }
    // Moves the file's modification time by `seconds` (either direction).
    static void ShiftModificationTime(const KelSys::FileSpec& file, long seconds) {
        struct stat info {};
        // The current times are read first, so the access time is kept exactly as it was.
        if (stat(file.GetFullPathUTF8().c_str(), &info) != 0) throw std::runtime_error("stat");
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        // Only the whole seconds of the modification time move; nanoseconds stay. For example, an
        // mtime of 1000 s with seconds = -60 becomes 940 s.
        times[1].tv_sec += seconds;
        // Flag 0 follows symbolic links, like the stat call above.
        if (utimensat(AT_FDCWD, file.GetFullPathUTF8().c_str(), times, 0) != 0)
            throw std::runtime_error("utimensat");
    }

private:
    std::filesystem::path path_;
};

}  // namespace VessaTest
