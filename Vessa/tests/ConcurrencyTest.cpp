// Several threads on one database, the way the server uses it: an event
// thread changing jobs, a purge thread making and dropping collections, and
// listeners subscribing and unsubscribing. Run under ThreadSanitizer.
#include "VessaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace VessaTest;

namespace {

// Number of random add, delete and owner-change steps the event thread runs before it tells the
// purge and listener threads to stop.
constexpr int kEventRounds = 3000;
// IDs are drawn only from J0 to J39, so adds, deletes, lookups and job subscriptions keep landing
// on the same few jobs and collide with one another.
constexpr int kJobIDs = 40;

// A database whose access lock is real and recursive, as the server's is.
class LockedDatabase : public Vessa::Database {
public:
    LockedDatabase() : Database(1) {}

protected:
    // A recursive mutex lets a thread that already holds the lock take it again without
    // deadlocking; each acquire is paired with one release.
    void AcquireAccessObjectMutexSelf() override { mutex_.lock(); }
    void ReleaseAccessObjectMutexSelf() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Scoped guard: the constructor acquires and the destructor releases, so the lock is dropped even
// when a switch case breaks out early. Copying is deleted so the release happens exactly once.
class AccessLock {
public:
    explicit AccessLock(Vessa::Database& db) : db_(db) { db_.AcquireAccessObjectMutex(); }
    ~AccessLock() { db_.ReleaseAccessObjectMutex(); }
    AccessLock(const AccessLock&) = delete;
    AccessLock& operator=(const AccessLock&) = delete;

private:
    Vessa::Database& db_;
};

class CountingReceiver : public Vessa::Receiver {
public:
    std::atomic<int> heard{0};

protected:
    bool ListenToMessageSelf(const Vessa::Sender*, Vessa::MessageCode,
                             KelSys::BroadcastParameter*) override {
        // The counter is atomic because messages can arrive on whichever thread is sending.
        ++heard;
        return true;
    }
};

TEST(Concurrency, CountsReadWhileAnotherThreadAddsJobs) {
    Vessa::Database db(1);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::uint32_t last = 0;
        while (!done) {
            const std::uint32_t now = db.GetNumberOfJobs();
            // Only adds happen while the reader runs, so a count read between adds can never go
            // down.
            EXPECT_GE(now, last);
            last = now;
            (void)db.GetNumberOfQueues();
            (void)db.GetNumberOfJobCollections();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        db.AddJob(new FakeJob(db, "J" + std::to_string(i)));
    }
    done = true;
    reader.join();
    // The IDs J0 to J1999 are all distinct, so no add replaces an earlier job.
    EXPECT_EQ(db.GetNumberOfJobs(), 2000u);
}

TEST(Concurrency, EventPurgeAndListenerThreads) {
    LockedDatabase db;
    std::atomic<bool> stop{false};
    const std::vector<uni16string> owners{u"anna", u"bob", u"alex"};

    std::thread events([&] {
        // A fixed seed repeats the same sequence of operations on every run, though how it
        // interleaves with the other threads still varies.
        std::mt19937 random(1);
        for (int round = 0; round < kEventRounds; ++round) {
            AccessLock lock(db);
            const std::string id = "J" + std::to_string(random() % kJobIDs);
            // Values 0 and 1 add and delete. Values 2 and 3 fall to the default case, so about
            // half the rounds change the owner of a held job.
            switch (random() % 4) {
                case 0: {
                    auto* job = new FakeJob(db, id);
                    job->SetOwner(owners[random() % owners.size()], false);
                    db.AddJob(job);
                    break;
                }
                case 1:
                    if (Vessa::Job* job = db.GetJob(id)) db.DeleteJob(job);
                    break;
                default:
                    // The static_cast holds only because every job added in this test is a
                    // FakeJob.
                    if (auto* job = static_cast<FakeJob*>(db.GetJob(id))) {
                        job->SetOwner(owners[random() % owners.size()]);
                    }
                    break;
            }
        }
        stop = true;
    });

    std::thread purge([&] {
        std::mt19937 random(2);
        std::vector<std::shared_ptr<Vessa::JobCollection>> live;
        while (!stop) {
            // At least four collections stay live. Above that, each pass creates or drops one with
            // even odds.
            if (live.size() < 4 || random() % 2 == 0) {
                auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
                AccessLock lock(db);
                // Each collection gets exactly one pattern, either a* or *b*, which the final
                // check relies on.
                collection->Start(std::vector<uni16string>{random() % 2 ? u"a*" : u"*b*"});
                live.push_back(collection);
            } else {
                // The oldest collection's destructor therefore runs while the event thread is
                // changing jobs under the lock.
                live.erase(live.begin());  // dropped without the access lock
            }
        }
        // The event thread has finished: every collection holds exactly the
        // database's jobs that match its pattern.
        AccessLock lock(db);
        for (const auto& collection : live) {
            // Every collection here was started with a single pattern, so front() is its whole
            // filter.
            const uni16string pattern = collection->GetJobOwnerFilter().front();
            std::set<Vessa::Job*> expected;
            // The expected members are recomputed from the database's current jobs, using the same
            // wildcard matcher the owner filter is checked against.
            for (auto it = db.GetJobIteratorBegin(); it != db.GetJobIteratorEnd(); ++it) {
                if (KelSys::CompareWithWildcards(it->second->GetOwner(), pattern)) {
                    expected.insert(it->second);
                }
            }
            const std::set<Vessa::Job*> members(collection->GetJobIteratorBegin(),
                                                collection->GetJobIteratorEnd());
            EXPECT_EQ(members, expected);
        }
    });

    std::thread listeners([&] {
        std::mt19937 random(3);
        std::vector<std::shared_ptr<CountingReceiver>> keep;
        while (!stop) {
            auto receiver = std::make_shared<CountingReceiver>();
            // About half the receivers subscribe to the database without the lock. The rest
            // subscribe to a job only under the lock, because the event thread may delete that job
            // between GetJob and AddReceiver.
            if (random() % 2 == 0) {
                db.AddReceiver(receiver);
            } else {
                AccessLock lock(db);
                if (Vessa::Job* job = db.GetJob("J" + std::to_string(random() % kJobIDs))) {
                    job->AddReceiver(receiver);
                }
            }
            // About one in three receivers is kept. The others expire when the loop iteration
            // ends, leaving expired subscriptions behind for later broadcasts.
            if (random() % 3 == 0) {
                keep.push_back(receiver);
            }
            if (keep.size() > 8) {
                // This is called on the database even when the kept receiver was subscribed to a
                // job instead.
                db.RemoveReceiver(keep.front());
                keep.erase(keep.begin());
            }
        }
    });

    // The event thread finishes first and sets stop. That ends the other two loops and lets purge
    // run its final check on a job set that no longer changes.
    events.join();
    purge.join();
    listeners.join();
}

}  // namespace
