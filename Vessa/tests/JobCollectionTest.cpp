/*
 * Tests how a Vessa::JobCollection tracks jobs in a Database, using FakeJob objects and Trace
 * receivers that write every message they get into one shared EventLog. Each test adds jobs and
 * starts a collection with an owner filter. It then changes owners or run status, or adds and
 * deletes jobs, and compares the order of recorded messages and the sorted member IDs. Heard
 * reduces log lines to the collection's own code and payload, so sequences can be compared
 * directly. Tests that call back into the collection from inside a receiver hook run on a
 * std::async thread, so a hang fails within a time limit instead of stalling the test run.
 */
#include "VessaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace VessaTest;
using Events = std::vector<std::string>;

namespace {

// Upper bound for waiting on std::async futures; a re-entrant call that deadlocks makes the wait
// time out and the assertion fail.
constexpr auto kDeadlockLimit = std::chrono::seconds(10);

// A database with jobs, and a collection whose messages are recorded.
class CollectionFixture : public ::testing::Test {
protected:
    // Owner and status are set before the database learns of the job, so a collection that is
    // already started judges the job by these values. Deleting the job through db destroys it,
    // which logs "~job <id>".
    FakeJob* AddJob(const std::string& id, const uni16string& owner,
                    Vessa::Job::RunStatus status = Vessa::Job::kIdle) {
        auto* job = new FakeJob(db, id, &log);
        job->SetOwner(owner, false);
        job->SetRunStatus(status, false);
        db.AddJob(job);
        return job;
    }
    // Built with make_shared because Start needs shared ownership (see the bad_weak_ptr test). The
    // trace is kept in traces so it stays alive and so a test can install a hook on traces.back().
    std::shared_ptr<Vessa::JobCollection> MakeCollection(const std::string& label) {
        auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
        auto trace = Trace::Make(log, label);
        collection->AddReceiver(trace);
        traces.push_back(trace);
        return collection;
    }
    std::vector<std::string> Members(const Vessa::JobCollection& collection) {
        std::vector<std::string> ids;
        for (auto it = collection.GetJobIteratorBegin(); it != collection.GetJobIteratorEnd();
             ++it) {
            ids.push_back((*it)->GetJobID());
        }
        // Sorted, so comparisons don't depend on the collection's iteration order.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // "<code> <payload>" of what `label` heard from its collection, e.g. "Vzci job A";
    // relayed job changes are left out.
    Events Heard(const std::string& label) {
        Events result;
        for (const std::string& event : log.EventsStartingWith(label + " <- ")) {
            // Example: for "C <- coll 12 Vzci job A", " <- " starts at 1, so the search begins at
            // 5, and code is the space at 9. rest is the space at 12 after the ID, and the result
            // is "Vzci job A".
            const auto code = event.find(' ', event.find(" <- ") + 4);  // after "coll"
            const auto rest = event.find(' ', code + 1);                // after the ID
            if (event.find(" Vzjc ") == std::string::npos) result.push_back(event.substr(rest + 1));
        }
        return result;
    }

    EventLog log;
    // Declared after log so it is destroyed first; jobs destroyed with the database still have a
    // live log to write "~job" into.
    Vessa::Database db{1};
    std::vector<std::shared_ptr<Trace>> traces;
};

TEST_F(CollectionFixture, StartWithNoOwnersTakesEveryJobAndLaterOnes) {
    AddJob("A", u"alice");
    AddJob("B", u"bob");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>());
    // D is added after Start and is still heard as joining, so the collection keeps following the
    // database.
    AddJob("D", u"dora");
    EXPECT_EQ(Heard("C"), (Events{"Vzcb -", "Vzcb -", "Vzci job A", "Vzci job B", "Vzce -",
                                  "Vzcc -", "Vzce -", "Vzci job D"}));
    EXPECT_EQ(Members(*collection), (Events{"A", "B", "D"}));
}

TEST_F(CollectionFixture, SetJobOwnerFilterSendsTheFullRebuildSequence) {
    AddJob("A", u"alice");
    AddJob("B", u"bob");
    AddJob("C", u"bobby");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>{u"a*"});
    EXPECT_EQ(Members(*collection), (Events{"A"}));
    log.Clear();
    // The repeated "b*" is stored once (see GetJobOwnerFilter below). "b*" admits both "bob" and
    // "bobby", and A is removed before B and C join.
    collection->SetJobOwnerFilter(std::vector<uni16string>{u"b*", u"b*"});
    EXPECT_EQ(Heard("C"), (Events{"Vzcb -", "Vzcr job A", "Vzcb -", "Vzci job B", "Vzci job C",
                                  "Vzce -", "Vzcc -", "Vzce -"}));
    EXPECT_EQ(Members(*collection), (Events{"B", "C"}));
    EXPECT_EQ(collection->GetJobOwnerFilter(), std::vector<uni16string>{u"b*"});
    // Resetting the filter readmits every job, including A, which the old filter had excluded.
    collection->ResetJobOwnerFilter();
    EXPECT_EQ(Members(*collection), (Events{"A", "B", "C"}));
}

TEST_F(CollectionFixture, PlainOwnerNamesMatchExactlyAndCaseSensitively) {
    AddJob("A", u"alice");
    AddJob("B", u"Alice");
    AddJob("C", u"alice2");
    auto collection = MakeCollection("C");
    // The single-string overload of Start; "Alice" and "alice2" are both rejected.
    collection->Start(u"alice");
    EXPECT_EQ(Members(*collection), (Events{"A"}));
}

TEST_F(CollectionFixture, OwnerChangeMakesJobLeaveAndChangeIsRelayedWithJobAsOrigin) {
    FakeJob* job = AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>{u"alice"});
    log.Clear();
    job->SetOwner(u"mallory");
    const std::string id = collection->GetJobCollectionID();
    // The collection announces the leaving job as its own sender. The job's change message follows
    // with the job as sender, because the collection was still subscribed to it.
    EXPECT_EQ(log.EventsStartingWith("C <- "),
              (Events{"C <- coll " + id + " Vzcr job A", "C <- job A Vzjc -"}));
    job->SetOwner(u"alice");
    EXPECT_EQ(Members(*collection), (Events{"A"}));
}

TEST_F(CollectionFixture, DeletedMemberLeavesBeforeItIsDestroyed) {
    FakeJob* job = AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>());
    log.Clear();
    db.DeleteJob(job);
    const std::string id = collection->GetJobCollectionID();
    // The job's own "Vzjd" reaches the collection after the database's and changes nothing.
    EXPECT_EQ(log.EventsStartingWith("C <- "), (Events{"C <- coll " + id + " Vzcr job A"}));
    const Events events = log.Events();
    const auto left = std::find(events.begin(), events.end(), "C <- coll " + id + " Vzcr job A");
    const auto destroyed = std::find(events.begin(), events.end(), "~job A");
    ASSERT_NE(destroyed, events.end());
    // The removal must be logged before the destructor, so receivers never see a member that is
    // already gone.
    EXPECT_LT(left, destroyed);
    EXPECT_TRUE(Members(*collection).empty());
}

TEST_F(CollectionFixture, RepeatedAddedMessageSubscribesTwice) {
    FakeJob* job = AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>());
    db.AddJob(job);  // the same job again: "Vzja" again
    log.Clear();
    job->Changed();
    const std::string id = collection->GetJobCollectionID();
    // Two subscriptions mean each job change reaches the receiver twice, but the second addition
    // produced no second join message.
    EXPECT_EQ(log.EventsStartingWith("C <- "), (Events{"C <- job A Vzjc -", "C <- job A Vzjc -"}));
    EXPECT_EQ(log.EventsStartingWith("C <- coll " + id + " Vzci").size(), 0u);
}

TEST_F(CollectionFixture, NeedsAttentionFlagFollowsJoiningAndLeavingJobs) {
    FakeJob* idle = AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>{u"a*"});
    EXPECT_FALSE(collection->DoesContainJobsWithRunStatusNeedsAttention());
    log.Clear();
    FakeJob* waiting = AddJob("B", u"anna", Vessa::Job::kNeedsAttention);
    EXPECT_TRUE(collection->DoesContainJobsWithRunStatusNeedsAttention());
    FakeJob* second = AddJob("C", u"arne", Vessa::Job::kNeedsAttention);
    // The flag message comes only when the flag goes from false to true; C's joining, with the
    // flag already set, adds none.
    EXPECT_EQ(Heard("C"), (Events{"Vzci job B", "Vzc! -", "Vzci job C"}));
    log.Clear();
    // A member whose run status changes while it stays does not change the flag.
    idle->SetRunStatus(Vessa::Job::kNeedsAttention);
    waiting->SetOwner(u"zed");
    EXPECT_TRUE(collection->DoesContainJobsWithRunStatusNeedsAttention());
    idle->SetRunStatus(Vessa::Job::kIdle);
    second->SetOwner(u"zed");
    EXPECT_FALSE(collection->DoesContainJobsWithRunStatusNeedsAttention());
    // B leaves while A needs attention, so the flag stays set and no message is sent. C leaves
    // after A went back to idle, so the flag clears, and that message comes before C's removal.
    EXPECT_EQ(Heard("C"), (Events{"Vzcr job B", "Vzc! -", "Vzcr job C"}));
}

TEST_F(CollectionFixture, NestedRemovalOfTheJobBeingRemovedIsRefused) {
    // Trace level lets the debug log's warning lines be captured as "L3 WARNING ..." events.
    EventLog lines(KelSys::DebugLog::kLevelTrace);
    FakeJob* job = AddJob("A", u"alice", Vessa::Job::kNeedsAttention);
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>{u"alice"});
    ASSERT_TRUE(collection->DoesContainJobsWithRunStatusNeedsAttention());
    Vessa::JobCollection* raw = collection.get();
    // The hook runs while the collection is removing job A and asks it to re-examine that same
    // job, which is a nested removal.
    traces.back()->hook = [raw, job](const Vessa::Sender*, Vessa::MessageCode code, auto*) {
        if (code == Vessa::kNeedsAttentionChangedMessage) raw->JobChanged(*job);
    };
    auto outcome = std::async(std::launch::async, [job] { job->SetOwner(u"mallory"); });
    ASSERT_EQ(outcome.wait_for(kDeadlockLimit), std::future_status::ready);
    outcome.get();
    // The nested call is refused with exactly one warning, and the outer removal still completes.
    EXPECT_EQ(lines.EventsStartingWith("L3 WARNING"), (Events{"L3 WARNING Removing same job"}));
    EXPECT_TRUE(Members(*collection).empty());
}

TEST_F(CollectionFixture, ReceiverMaySubscribeAndWalkMembersFromInsideJoinMessage) {
    AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    auto follower = Trace::Make(log, "F");
    Vessa::JobCollection* raw = collection.get();
    std::vector<std::size_t> seenSizes;
    traces.back()->hook = [raw, follower, &seenSizes](const Vessa::Sender*, Vessa::MessageCode code,
                                                      KelSys::BroadcastParameter* parameter) {
        if (code != Vessa::kJobJoinedCollectionMessage) return;
        auto* job = dynamic_cast<Vessa::JobParameter*>(parameter)->GetValue();
        job->AddReceiver(follower);
        // Recorded sizes of {1, 2} show that a joining job is already a member when its join
        // message is delivered.
        seenSizes.push_back(std::distance(raw->GetJobIteratorBegin(), raw->GetJobIteratorEnd()));
    };
    auto done = std::async(std::launch::async, [&] {
        collection->Start(std::vector<uni16string>());
        AddJob("B", u"bob");
    });
    ASSERT_EQ(done.wait_for(kDeadlockLimit), std::future_status::ready);
    done.get();
    EXPECT_EQ(seenSizes, (std::vector<std::size_t>{1, 2}));
    // The follower subscription made from inside the hook is still in place afterwards.
    EXPECT_TRUE(db.GetJob("B")->IsReceiver(follower));
}

TEST_F(CollectionFixture, PassOnMessageIsSentAgainFromTheCollection) {
    FakeJob* job = AddJob("A", u"alice");
    auto collection = MakeCollection("C");
    collection->Start(std::vector<uni16string>());
    log.Clear();
    // A code the collection has no handling for is sent on with the collection as sender.
    job->DoSendMessage(Vessa::FourCharCode("Vzjn"), nullptr);
    EXPECT_EQ(log.EventsStartingWith("C <- "),
              (Events{"C <- coll " + collection->GetJobCollectionID() + " Vzjn -"}));
}

TEST_F(CollectionFixture, StartOfUnownedCollectionThrowsAfterRegistering) {
    Vessa::JobCollection unowned(db, uni16string());
    // The collection registers itself with the database before Start throws for lack of shared
    // ownership, so it remains registered.
    EXPECT_THROW(unowned.Start(std::vector<uni16string>()), std::bad_weak_ptr);
    EXPECT_EQ(db.GetJobCollection(unowned.GetJobCollectionID()), &unowned);
}

TEST_F(CollectionFixture, TwoCollectionsFollowAScriptedSeries) {
    auto all = MakeCollection("ALL");
    auto mine = MakeCollection("A*");
    all->Start(std::vector<uni16string>());
    mine->Start(std::vector<uni16string>{u"a*"});
    log.Clear();

    FakeJob* j1 = AddJob("J1", u"anna");
    FakeJob* j2 = AddJob("J2", u"bert");
    j2->SetOwner(u"alex");
    j1->SetRunStatus(Vessa::Job::kNeedsAttention);
    j1->SetOwner(u"carl");
    FakeJob* j3 = AddJob("J3", u"amy", Vessa::Job::kNeedsAttention);
    db.DeleteJob(j3);
    j2->SetOwner(u"dan");
    db.DeleteJob(j1);

    // Keeps only join, leave and flag entries; rfind with position 0 is a prefix test.
    auto streams = [this](const std::string& label) {
        Events result;
        for (const std::string& event : Heard(label)) {
            if (event.rfind("Vzci", 0) == 0 || event.rfind("Vzcr", 0) == 0 ||
                event.rfind("Vzc!", 0) == 0)
                result.push_back(event);
        }
        return result;
    };
    // In ALL, J1's status change sets no flag. When J3 leaves, the recount still finds J1 needing
    // attention, so no message is sent. Deleting J1 clears the flag, announced before J1's
    // removal.
    EXPECT_EQ(streams("ALL"), (Events{"Vzci job J1", "Vzci job J2", "Vzci job J3", "Vzc! -",
                                      "Vzcr job J3", "Vzc! -", "Vzcr job J1"}));
    // The flag is worked out again before the leaving job is announced.
    EXPECT_EQ(streams("A*"), (Events{"Vzci job J1", "Vzci job J2", "Vzcr job J1", "Vzci job J3",
                                     "Vzc! -", "Vzc! -", "Vzcr job J3", "Vzcr job J2"}));
    EXPECT_EQ(Members(*all), (Events{"J2"}));
    EXPECT_TRUE(Members(*mine).empty());
}

}  // namespace
