// Random sequences of database operations, checked against a small model
// after every step. Shared by the model test and the fuzz target.
#pragma once

#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobCollection.h>
#include <Vessa/Queue.h>
#include <Vessa/SubmitJob.h>

#include <KelSys/TextFunctions.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace VessaModel {

using Vessa::uni16string;

// Bytes that drive the operations; zeros once they run out.
class ByteSource {
public:
    // Does not copy or own the buffer: the caller keeps data alive for as long as the source is
    // used.
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Once the bytes run out, every call returns 0, so every later Pick returns 0 and selects the
    // first choice. In Step that is case 0, AddJob.
    std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A count of 0 returns 0 instead of dividing by zero. Otherwise the result is the byte modulo
    // count; for example, byte 200 with count 12 gives 8.
    std::size_t Pick(std::size_t count) { return count == 0 ? 0 : Next() % count; }
    bool Empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reference matcher for the owner patterns: plain backtracking, fine for the
// short texts used here.
inline bool ReferenceMatch(const uni16string& text, std::size_t t, const uni16string& pattern,
                           std::size_t p) {
    // A '*' matches any run, including an empty one. A '?' matches exactly one character, and any
    // other character matches only itself. The whole text must be used up, so "a*" against ""
    // fails at the t == text.size() test.
    if (p == pattern.size()) return t == text.size();
    if (pattern[p] == u'*') {
        // Every split point from t through text.size() inclusive is tried. The last one lets the
        // star match the empty tail.
        for (std::size_t k = t; k <= text.size(); ++k) {
            if (ReferenceMatch(text, k, pattern, p + 1)) return true;
        }
        return false;
    }
    if (t == text.size()) return false;
    if (pattern[p] != u'?' && pattern[p] != text[t]) return false;
    // Example: "b?b" against "bab". b matches b, ? takes a, b matches b, and both reach their
    // ends, so the result is true. The same pattern against "bob" is also true.
    return ReferenceMatch(text, t + 1, pattern, p + 1);
}

// Live ModelJob and ModelQueue objects. Check compares these to the model sizes after each step,
// and the test compares them to zero after the driver is gone. A leaked or doubly destroyed object
// shows up as a mismatch.
inline int gAliveJobs = 0;
inline int gAliveQueues = 0;

class ModelJob : public Vessa::Job {
public:
    ModelJob(Vessa::Database& db, const std::string& id, uni16string owner, RunStatus status)
        : Job(db, id, std::string()), owner_(std::move(owner)), status_(status) {
        ++gAliveJobs;
    }
    ~ModelJob() override { --gAliveJobs; }
    // The broadcast follows the assignment so that listeners reading the owner see the new value.
    // Check expects collection membership to follow the change.
    void SetOwner(const uni16string& owner) {
        owner_ = owner;
        BroadcastModified();
    }
    void SetStatus(RunStatus status) {
        status_ = status;
        BroadcastModified();
    }

protected:
    uni16string GetOwnerSelf() override { return owner_; }
    RunStatus GetRunStatusSelf() override { return status_; }

private:
    uni16string owner_;
    RunStatus status_;
};

class ModelQueue : public Vessa::Queue {
public:
    explicit ModelQueue(const std::string& id) : Queue(id, 0) { ++gAliveQueues; }
    ~ModelQueue() override { --gAliveQueues; }

protected:
    uni16string GetNameSelf() override { return u"step@flow"; }
    uni16string GetTypeSelf() override { return u"Print"; }
    std::vector<std::string> GetAuxQueuesSelf() override { return {}; }
    SubmitMode GetSubmitModeSelf() override { return kSubmitSingleFile; }
    uni16string GetMainFileFilterSelf() override { return u"*"; }
    Vessa::SubmitJobPtr CreateSubmitJobSelf() override { return nullptr; }
};

// Follows a collection's "Vzci"/"Vzcr"/"Vzc!" stream and notes where it
// contradicts itself.
class StreamRecorder : public Vessa::Receiver {
public:
    std::set<std::string> members;
    bool flag = false;
    std::string problem;

protected:
    // Only the first contradiction is stored in problem, so later messages cannot overwrite it.
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode code,
                             KelSys::BroadcastParameter* parameter) override {
        auto* job = dynamic_cast<Vessa::JobParameter*>(parameter);
        if (code == Vessa::kJobJoinedCollectionMessage && job != nullptr) {
            if (!members.insert(job->GetValue()->GetJobID()).second && problem.empty())
                problem = "joined twice: " + job->GetValue()->GetJobID();
        } else if (code == Vessa::kJobLeftCollectionMessage && job != nullptr) {
            if (members.erase(job->GetValue()->GetJobID()) == 0 && problem.empty())
                problem = "left without joining: " + job->GetValue()->GetJobID();
        } else if (code == Vessa::kNeedsAttentionChangedMessage) {
            // The flag starts false and flips on each message. It can match the collection's own
            // flag only if exactly one message goes out per change.
            flag = !flag;
        }
        return true;
    }
};

class PlainReceiver : public Vessa::Receiver {
protected:
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode,
                             KelSys::BroadcastParameter*) override {
        return true;
    }
};

class DatabaseModelDriver {
public:
    static constexpr std::size_t kJobIDs = 12;
    static constexpr std::size_t kQueueIDs = 4;
    static constexpr std::size_t kMaxCollections = 4;

    DatabaseModelDriver() : db_(std::make_unique<Vessa::Database>(1)) {}

    // Destroying the database also destroys the model jobs and queues it holds, which brings
    // gAliveJobs and gAliveQueues back to zero before the test checks them.
    ~DatabaseModelDriver() {
        extraReceivers_.clear();
        db_.reset();
        collections_.clear();  // after their database: they were detached
    }

    // Runs one operation; returns a description of the first broken invariant.
    std::string Step(ByteSource& bytes) {
        // There are twelve choices and AddJob takes two of them, so jobs are added about twice as
        // often as anything else. Case 11 clears all jobs one time in eight and otherwise
        // subscribes a receiver.
        switch (bytes.Pick(12)) {
            case 0:
            case 1:
                AddJob(bytes);
                break;
            case 2:
                DeleteJob(bytes);
                break;
            case 3:
                ChangeOwner(bytes);
                break;
            case 4:
                ChangeStatus(bytes);
                break;
            case 5:
                AddQueue(bytes);
                break;
            case 6:
                DeleteQueue(bytes);
                break;
            case 7:
                StartCollection(bytes);
                break;
            case 8:
                Refilter(bytes);
                break;
            case 9:
                DropCollection(bytes);
                break;
            case 10:
                AddTwoJobs(bytes);
                break;
            case 11:
                if (bytes.Pick(8) == 0) {
                    db_->ClearJobs();
                    owners_.clear();
                } else {
                    Subscribe(bytes);
                }
                break;
        }
        // Runs even after steps that changed nothing, such as deleting an ID that is not held.
        return Check();
    }

    std::string Check() {
        std::ostringstream problem;
        // Comparing gAliveJobs as well as the database's count catches a replaced or deleted job
        // whose object was not destroyed.
        if (db_->GetNumberOfJobs() != owners_.size() ||
            gAliveJobs != static_cast<int>(owners_.size())) {
            problem << "job count " << db_->GetNumberOfJobs() << " alive " << gAliveJobs
                    << " model " << owners_.size();
            return problem.str();
        }
        if (db_->GetNumberOfQueues() != queues_.size() ||
            gAliveQueues != static_cast<int>(queues_.size())) {
            return "queue count differs";
        }
        // collections_ holds only started collections, so the database's registered count has to
        // match it. A dropped collection must have unregistered itself.
        if (db_->GetNumberOfJobCollections() != collections_.size()) {
            return "collection count differs";
        }
        for (const Collection& c : collections_) {
            std::set<std::string> expected;
            // The expected members come from the model alone. An empty filter expects every job,
            // including one with the empty owner.
            for (const auto& [id, owner] : owners_) {
                if (Matches(c.filter, owner)) expected.insert(id);
            }
            std::set<std::string> actual;
            for (auto it = c.collection->GetJobIteratorBegin();
                 it != c.collection->GetJobIteratorEnd(); ++it) {
                actual.insert((*it)->GetJobID());
                // Each member must be the very object the database holds under its ID, so a job
                // replaced by AddJob cannot linger in a collection.
                if (db_->GetJob((*it)->GetJobID()) != *it) {
                    return "member " + (*it)->GetJobID() + " is not the database's job";
                }
            }
            if (actual != expected) return "members differ from the filter's jobs";
            // The recorder's view, built only from join and leave messages, has to agree with the
            // collection's actual members.
            if (c.recorder->members != actual) return "Vzci/Vzcr stream differs from members";
            if (!c.recorder->problem.empty()) return c.recorder->problem;
            if (c.recorder->flag != c.collection->DoesContainJobsWithRunStatusNeedsAttention()) {
                return "Vzc! stream differs from the flag";
            }
        }
        return {};
    }

private:
    struct Collection {
        std::shared_ptr<Vessa::JobCollection> collection;
        std::shared_ptr<StreamRecorder> recorder;
        std::vector<uni16string> filter;
    };

    static uni16string PickOwner(ByteSource& bytes) {
        // The empty owner tests patterns against empty text. Both "anna" and "alex" match "a*",
        // and both "bob" and "bab" match "b?b".
        static const uni16string kOwners[] = {u"anna", u"alex", u"bob", u"bab", u"carl", u""};
        return kOwners[bytes.Pick(6)];
    }
    static std::vector<uni16string> PickFilter(ByteSource& bytes) {
        static const uni16string kPatterns[] = {u"a*", u"b?b", u"*", u"carl", u"x*", u"*l*"};
        std::vector<uni16string> filter;
        // A filter has 0 to 2 patterns, which may repeat. An empty filter matches every owner.
        for (std::size_t n = bytes.Pick(3); n > 0; --n) filter.push_back(kPatterns[bytes.Pick(6)]);
        return filter;
    }
    static bool Matches(const std::vector<uni16string>& filter, const uni16string& owner) {
        if (filter.empty()) return true;
        for (const uni16string& pattern : filter) {
            if (ReferenceMatch(owner, 0, pattern, 0)) return true;
        }
        return false;
    }
    std::string PickJobID(ByteSource& bytes) { return "J" + std::to_string(bytes.Pick(kJobIDs)); }
    // Returns null when the picked ID is not held. The static_cast holds because every job this
    // driver adds is a ModelJob.
    ModelJob* HeldJob(ByteSource& bytes) {
        return static_cast<ModelJob*>(db_->GetJob(PickJobID(bytes)));
    }

    void AddJob(ByteSource& bytes) {
        const std::string id = PickJobID(bytes);
        const uni16string owner = PickOwner(bytes);
        const auto status = bytes.Pick(2) == 0 ? Vessa::Job::kIdle : Vessa::Job::kNeedsAttention;
        // Adding over a held ID replaces the old job, so the model just overwrites that owner
        // entry and the job count stays the same.
        db_->AddJob(new ModelJob(*db_, id, owner, status));
        owners_[id] = owner;
    }
    void AddTwoJobs(ByteSource& bytes) {
        const std::string a = PickJobID(bytes);
        std::string b = PickJobID(bytes);
        // Keeps the two IDs distinct. A job such as "J3b" can never be reached by PickJobID, so
        // only ClearJobs or a later AddTwoJobs can remove or replace it.
        if (b == a) b = a + "b";
        const uni16string ownerA = PickOwner(bytes);
        const uni16string ownerB = PickOwner(bytes);
        db_->AddJobs({new ModelJob(*db_, a, ownerA, Vessa::Job::kIdle),
                      new ModelJob(*db_, b, ownerB, Vessa::Job::kNeedsAttention)});
        owners_[a] = ownerA;
        owners_[b] = ownerB;
    }
    void DeleteJob(ByteSource& bytes) {
        if (ModelJob* job = HeldJob(bytes)) {
            // The ID is copied first because DeleteJob destroys the job it is given.
            const std::string id = job->GetJobID();
            db_->DeleteJob(job);
            owners_.erase(id);
        }
    }
    void ChangeOwner(ByteSource& bytes) {
        if (ModelJob* job = HeldJob(bytes)) {
            const uni16string owner = PickOwner(bytes);
            owners_[job->GetJobID()] = owner;
            job->SetOwner(owner);
        }
    }
    void ChangeStatus(ByteSource& bytes) {
        if (ModelJob* job = HeldJob(bytes)) {
            // Status is not kept in the model. It is checked only through the recorder's flag
            // against the collection's flag.
            job->SetStatus(bytes.Pick(2) == 0 ? Vessa::Job::kIdle : Vessa::Job::kNeedsAttention);
        }
    }
    void AddQueue(ByteSource& bytes) {
        const std::string id = "Q" + std::to_string(bytes.Pick(kQueueIDs));
        // Replaces any queue held under the same ID. Inserting into the set again changes nothing,
        // so the model count stays right.
        db_->AddQueue(new ModelQueue(id));
        queues_.insert(id);
    }
    void DeleteQueue(ByteSource& bytes) {
        const std::string id = "Q" + std::to_string(bytes.Pick(kQueueIDs));
        if (Vessa::Queue* queue = db_->GetQueue(id)) {
            db_->DeleteQueue(queue);
            queues_.erase(id);
        }
    }
    void StartCollection(ByteSource& bytes) {
        if (collections_.size() >= kMaxCollections) return;
        Collection c;
        c.collection = std::make_shared<Vessa::JobCollection>(*db_, uni16string());
        c.recorder = std::make_shared<StreamRecorder>();
        // The recorder is subscribed before Start, so it hears the join messages for the
        // collection's first members.
        c.collection->AddReceiver(c.recorder);
        c.filter = PickFilter(bytes);
        c.collection->Start(c.filter);
        collections_.push_back(std::move(c));
    }
    void Refilter(ByteSource& bytes) {
        if (collections_.empty()) return;
        Collection& c = collections_[bytes.Pick(collections_.size())];
        c.filter = PickFilter(bytes);
        // The recorder must receive one join or leave message for each job whose membership the
        // new filter changes.
        c.collection->SetJobOwnerFilter(c.filter);
    }
    void DropCollection(ByteSource& bytes) {
        if (collections_.empty()) return;
        // Erasing the entry releases the driver's pointer to the collection. Check then expects
        // the database's collection count to fall by one.
        collections_.erase(collections_.begin() +
                           static_cast<std::ptrdiff_t>(bytes.Pick(collections_.size())));
    }
    void Subscribe(ByteSource& bytes) {
        auto receiver = std::make_shared<PlainReceiver>();
        // Subscribes to the picked job when it is held, and otherwise to the database itself.
        if (ModelJob* job = HeldJob(bytes)) {
            job->AddReceiver(receiver);
        } else {
            db_->AddReceiver(receiver);
        }
        // Some stay alive, some expire at once.
        if (bytes.Pick(2) == 0) extraReceivers_.push_back(receiver);
    }

    // A unique_ptr lets the destructor destroy the database before collections_ is cleared.
    std::unique_ptr<Vessa::Database> db_;
    // Job ID mapped to owner. Its size is the expected job count, and its entries decide each
    // collection's expected members.
    std::map<std::string, uni16string> owners_;
    std::set<std::string> queues_;
    std::vector<Collection> collections_;
    std::vector<std::shared_ptr<PlainReceiver>> extraReceivers_;
};

}  // namespace VessaModel
