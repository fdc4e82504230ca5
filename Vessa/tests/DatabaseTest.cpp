/*
 * Pins the exact order of log lines, lock trace lines, broadcasts and destructor calls that each
 * registry operation of the database produces, using the EventLog, Trace receivers and
 * DestroyCounter from the test support header. Jobs and queues are added, replaced, deleted and
 * cleared. Collections register at Start, and they and job references survive teardown detached.
 * Other tests cover queue listing sorted by name and filtered by type, job reference lookup and
 * modification checks, and the defaults of the overridable database operations.
 */
#include "VessaTestSupport.h"

#include <Vessa/JobReference.h>

#include <gtest/gtest.h>

using namespace VessaTest;
using Events = std::vector<std::string>;

namespace {

// The three lines written around each hold of the job list lock. They appear when the log is built
// at kLevelTrace; tests using the default level see none.
const std::string kTry = "L4 try acquire job list access mutex";
const std::string kAcquired = "L4 acquired job list access mutex";
const std::string kReleased = "L4 released job list access mutex";

TEST(Database, GetJobOfUnknownIDWritesTraceAndLookupLines) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    EXPECT_EQ(db.GetJob("nope"), nullptr);
    // The lookup line is written inside a single lock hold, and an unknown ID yields null.
    EXPECT_EQ(log.Events(), (Events{kTry, kAcquired, "L4 Looking for job: ID nope", kReleased}));
}

TEST(Database, AddJobOfNewJob) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    auto r = Trace::Make(log, "R");
    db.AddReceiver(r);
    auto* job = new FakeJob(db, "J1", &log);
    db.AddJob(job);
    // The receiver hears the add only after the lock is released, so broadcasts go out outside the
    // hold.
    EXPECT_EQ(log.Events(),
              (Events{kTry, kAcquired, "L4 Added job: ID J1", kReleased, "R <- db Vzja job J1"}));
    EXPECT_EQ(db.GetJob("J1"), job);
    EXPECT_EQ(db.GetNumberOfJobs(), 1u);
    EXPECT_EQ(job->GetDatabaseID(), 3u);
}

TEST(Database, AddJobReplacesDifferentJobWithSameIDThroughDeletePath) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    DestroyCounter destroyed;
    Vessa::Database db(3);
    auto* oldJob = new FakeJob(db, "J1", nullptr, &destroyed);
    db.AddJob(oldJob);
    auto r = Trace::Make(log, "R");
    auto oldListener = Trace::Make(log, "old");
    db.AddReceiver(r);
    oldJob->AddReceiver(oldListener);
    log.Clear();
    auto* newJob = new FakeJob(db, "J1", &log);
    db.AddJob(newJob);
    // A different object under a held ID goes through the delete path first. A hold with no lookup
    // line finds the clash, the old job's deletion is announced to the database's receivers and
    // then to its own, and it is destroyed under a second hold. Only then is the new job added
    // under a third hold and announced.
    EXPECT_EQ(log.Events(),
              (Events{kTry, kAcquired, kReleased, "R <- db Vzjd job J1",
                      "old <- job J1 Vzjd job J1", kTry, kAcquired, "L4 Looking for job: ID J1",
                      "L4 Deleting job: ID J1", "L4 Deleted job: ID J1", kReleased, kTry, kAcquired,
                      "L4 Added job: ID J1", kReleased, "R <- db Vzja job J1"}));
    EXPECT_EQ(destroyed.Count("J1"), 1);
    EXPECT_EQ(db.GetJob("J1"), newJob);
}

TEST(Database, AddJobOfHeldJobKeepsItAndAnnouncesAgain) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    DestroyCounter destroyed;
    Vessa::Database db(3);
    auto* job = new FakeJob(db, "J1", nullptr, &destroyed);
    db.AddJob(job);
    auto r = Trace::Make(log, "R");
    db.AddReceiver(r);
    log.Clear();
    db.AddJob(job);
    // Adding the same object again skips the delete path entirely: nothing is destroyed and the
    // add is announced again.
    EXPECT_EQ(log.EventsWithoutLockTrace(), (Events{"L4 Added job: ID J1", "R <- db Vzja job J1"}));
    EXPECT_EQ(destroyed.Count("J1"), 0);
    EXPECT_EQ(db.GetJob("J1"), job);
}

TEST(Database, DeleteJobAnnouncesFromDatabaseThenJobThenDestroys) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    auto* job = new FakeJob(db, "J1", &log);
    db.AddJob(job);
    auto r = Trace::Make(log, "R");
    auto j = Trace::Make(log, "J");
    db.AddReceiver(r);
    job->AddReceiver(j);
    r->answer = false;  // does not stop the job's own delivery
    log.Clear();
    db.DeleteJob(job);
    // Order: the database's receivers, then the job's receivers, then the lookup. The destructor
    // runs between the Deleting and Deleted lines.
    EXPECT_EQ(log.EventsWithoutLockTrace(),
              (Events{"R <- db Vzjd job J1", "J <- job J1 Vzjd job J1", "L4 Looking for job: ID J1",
                      "L4 Deleting job: ID J1", "~job J1", "L4 Deleted job: ID J1"}));
    EXPECT_EQ(db.GetJob("J1"), nullptr);
}

TEST(Database, DeleteJobOfJobNotHeldAnnouncesButDoesNotDestroy) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    FakeJob stray(db, "S1");
    auto r = Trace::Make(log, "R");
    auto j = Trace::Make(log, "J");
    db.AddReceiver(r);
    stray.AddReceiver(j);
    // The stray job lives on the stack. The deletion is still announced to both sets of receivers,
    // but the database reports it missing and does not destroy it.
    db.DeleteJob(&stray);
    EXPECT_EQ(log.EventsWithoutLockTrace(),
              (Events{"R <- db Vzjd job S1", "J <- job S1 Vzjd job S1", "L4 Looking for job: ID S1",
                      "L3 Could not find job to delete: ID S1"}));
}

TEST(Database, DeleteJobOfOtherObjectUnderHeldIDDestroysNeither) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    DestroyCounter destroyed;
    Vessa::Database db(3);
    auto* held = new FakeJob(db, "J1", nullptr, &destroyed);
    db.AddJob(held);
    FakeJob impostor(db, "J1");
    log.Clear();
    // The lookup is by ID, but the deletion needs the very object held, so an impostor with the
    // same ID neither removes nor destroys the held job.
    db.DeleteJob(&impostor);
    EXPECT_EQ(db.GetJob("J1"), held);
    EXPECT_EQ(destroyed.Count("J1"), 0);
    EXPECT_EQ(log.EventsStartingWith("L3"), (Events{"L3 Could not find job to delete: ID J1"}));
}

TEST(Database, AddJobsAndDeleteJobsUseOneLockHoldEach) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    auto r = Trace::Make(log, "R");
    db.AddReceiver(r);
    auto* a = new FakeJob(db, "A", &log);
    auto* b = new FakeJob(db, "B", &log);
    std::set<Vessa::Job*> jobs{a, b};
    // std::set orders by pointer value, so the order of announcements and destruction follows the
    // addresses. The expected IDs are therefore read from the set rather than assumed to be A
    // first.
    const std::string firstID = (*jobs.begin())->GetJobID();
    const std::string lastID = (*jobs.rbegin())->GetJobID();
    db.AddJobs(jobs);
    const auto events = log.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), kAcquired), 3);  // 2 look-ups, 1 insert
    EXPECT_EQ(log.EventsStartingWith("R "),
              (Events{"R <- db Vzja job " + firstID, "R <- db Vzja job " + lastID}));
    log.Clear();
    db.DeleteJobs(jobs);
    const auto deleted = log.Events();
    // The whole batch is deleted under a single lock hold.
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), kAcquired), 1);
    EXPECT_EQ(log.EventsStartingWith("~"), (Events{"~job " + firstID, "~job " + lastID}));
    EXPECT_EQ(db.GetNumberOfJobs(), 0u);
}

TEST(Database, AddJobsWithTwoJobsOfOneIDLeaksNothing) {
    DestroyCounter destroyed;
    Vessa::Database db(3);
    auto* a = new FakeJob(db, "J1", nullptr, &destroyed);
    auto* b = new FakeJob(db, "J1", nullptr, &destroyed);
    db.AddJobs({a, b});
    // Of two objects with one ID, one ends up held and the other is destroyed. Which one depends
    // on address order, so only the count is checked.
    EXPECT_EQ(destroyed.Count("J1"), 1);
    EXPECT_EQ(db.GetNumberOfJobs(), 1u);
}

TEST(Database, ClearJobsOnEmptyDatabaseWritesOnlyTwoLines) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    db.ClearJobs();
    // Clearing an empty database writes only the begin and end lines, with no lock trace.
    EXPECT_EQ(log.Events(), (Events{"L3 Clearing job list", "L3 Job list cleared"}));
}

TEST(Database, ClearJobsEmptiesCollectionsBeforeAnyJobDies) {
    EventLog log(KelSys::DebugLog::kLevelDetail);
    Vessa::Database db(3);
    db.AddJob(new FakeJob(db, "A", &log));
    db.AddJob(new FakeJob(db, "B", &log));
    auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
    collection->Start(std::vector<uni16string>());
    auto c = Trace::Make(log, "C");
    collection->AddReceiver(c);
    log.Clear();
    db.ClearJobs();
    const std::string id = collection->GetJobCollectionID();
    // Every collection is emptied, with a leave message and a log line per job, before any job
    // destructor runs, so no collection holds a pointer to a destroyed job.
    EXPECT_EQ(
        log.EventsWithoutLockTrace(),
        (Events{"L3 Clearing job list", "C <- coll " + id + " Vzcr job A",
                "L4 Removed Job A from JobCollection " + id, "C <- coll " + id + " Vzcr job B",
                "L4 Removed Job B from JobCollection " + id, "~job A", "~job B",
                "L3 Job list cleared"}));
    EXPECT_EQ(collection->GetJobIteratorBegin(), collection->GetJobIteratorEnd());
}

TEST(Database, DeleteQueueOfUnknownQueueSendsNothing) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    Vessa::Database db(3);
    auto r = Trace::Make(log, "R");
    db.AddReceiver(r);
    FakeQueue stray("Q9", u"s@w");
    db.DeleteQueue(&stray);
    // An unknown queue costs one hold of the queue list lock and broadcasts nothing.
    EXPECT_EQ(log.Events(), (Events{"L4 try acquire queue list access mutex",
                                    "L4 acquired queue list access mutex",
                                    "L4 released queue list access mutex"}));
}

TEST(Database, DeleteQueueAnnouncesThenDestroys) {
    EventLog log;
    Vessa::Database db(3);
    auto* queue = new FakeQueue("Q1", u"s@w", &log);
    db.AddQueue(queue);
    auto r = Trace::Make(log, "R");
    auto q = Trace::Make(log, "Q");
    db.AddReceiver(r);
    queue->AddReceiver(q);
    db.DeleteQueue(queue);
    // Queue deletion follows the job order: the database's receivers, then the queue's receivers,
    // then the destructor.
    EXPECT_EQ(log.Events(),
              (Events{"R <- db Vzqd queue Q1", "Q <- queue Q1 Vzqd queue Q1", "~queue Q1"}));
    EXPECT_EQ(db.GetQueue("Q1"), nullptr);
}

TEST(Database, AddQueueOverHeldIDDeletesOldQueueFirst) {
    EventLog log;
    DestroyCounter destroyed;
    Vessa::Database db(3);
    auto* oldQueue = new FakeQueue("Q1", u"old@w", &log, &destroyed);
    db.AddQueue(oldQueue);
    auto r = Trace::Make(log, "R");
    auto q = Trace::Make(log, "oldQ");
    db.AddReceiver(r);
    oldQueue->AddReceiver(q);
    auto* newQueue = new FakeQueue("Q1", u"new@w", &log, &destroyed);
    db.AddQueue(newQueue);
    // Replacing a queue goes through the same delete path, so the old queue's own receiver hears
    // it before it is destroyed.
    EXPECT_EQ(log.Events(), (Events{"R <- db Vzqd queue Q1", "oldQ <- queue Q1 Vzqd queue Q1",
                                    "~queue Q1", "R <- db Vzqa queue Q1"}));
    EXPECT_EQ(destroyed.Count("Q1"), 1);
    EXPECT_EQ(db.GetQueue("Q1"), newQueue);
    EXPECT_EQ(db.GetNumberOfQueues(), 1u);
    // The same object again is kept and announced again.
    log.Clear();
    db.AddQueue(newQueue);
    EXPECT_EQ(log.Events(), (Events{"R <- db Vzqa queue Q1"}));
    EXPECT_EQ(destroyed.Count("Q1"), 1);
}

TEST(Database, ClearQueuesDeletesInQueueIDOrder) {
    EventLog log;
    Vessa::Database db(3);
    db.AddQueue(new FakeQueue("Qb", u"x@w", &log));
    db.AddQueue(new FakeQueue("Qa", u"y@w", &log));
    db.ClearQueues();
    // Queues are destroyed in ascending ID order, whatever order they were added in.
    EXPECT_EQ(log.Events(), (Events{"~queue Qa", "~queue Qb"}));
    EXPECT_EQ(db.GetNumberOfQueues(), 0u);
}

TEST(Database, DestructionOrderIsCollectionsJobsQueues) {
    EventLog log;
    auto r = Trace::Make(log, "R");
    std::shared_ptr<Vessa::JobCollection> collection;
    {
        auto db = std::make_unique<Vessa::Database>(3);
        db->AddJob(new FakeJob(*db, "J1", &log));
        db->AddQueue(new FakeQueue("Q1", u"s@w", &log));
        collection = std::make_shared<Vessa::JobCollection>(*db, uni16string());
        collection->Start(std::vector<uni16string>());
        db->AddReceiver(r);
        log.Clear();
        db.reset();
    }
    const std::string id = collection->GetJobCollectionID();
    // Teardown order: collections are unregistered and announced first, then jobs, then queues.
    // The collection outlives the database with ID 0 and no members.
    EXPECT_EQ(log.Events(), (Events{"R <- db Vzcd coll " + id, "R <- db Vzjd job J1", "~job J1",
                                    "R <- db Vzqd queue Q1", "~queue Q1"}));
    EXPECT_EQ(collection->GetDatabaseID(), 0u);
    EXPECT_EQ(collection->GetJobIteratorBegin(), collection->GetJobIteratorEnd());
    collection.reset();  // must not touch the destroyed database (ASan)
}

TEST(Database, CollectionsAndReferencesOutlivingTheDatabaseAreDetached) {
    TempDir dir;
    const KelSys::FileSpec file = dir.MakeFile("a.pdf");
    auto db = std::make_unique<Vessa::Database>(5);
    auto collection = std::make_shared<Vessa::JobCollection>(*db, uni16string());
    collection->Start(uni16string());
    Vessa::JobReferencePtr reference(
        new Vessa::JobReference(file, "Main", "J1", Vessa::JobReference::kAccessCopy, *db));
    EXPECT_EQ(reference->GetDatabaseID(), 5u);
    EXPECT_EQ(collection->GetDatabaseID(), 5u);
    db.reset();
    // Both objects read 0 once their database is gone, rather than the ID it had.
    EXPECT_EQ(reference->GetDatabaseID(), 0u);
    EXPECT_EQ(collection->GetDatabaseID(), 0u);
    reference.Reset();
    collection.reset();
}

TEST(Database, CollectionRegistration) {
    EventLog log;
    Vessa::Database db(3);
    auto r = Trace::Make(log, "R");
    db.AddReceiver(r);
    auto collection = std::make_shared<Vessa::JobCollection>(db, uni16string());
    const std::string id = collection->GetJobCollectionID();
    // A collection is not registered at construction, only once Start runs.
    EXPECT_EQ(db.GetJobCollection(id), nullptr);
    collection->Start(uni16string());
    EXPECT_EQ(db.GetJobCollection(id), collection.get());
    EXPECT_EQ(db.GetNumberOfJobCollections(), 1u);
    auto c = Trace::Make(log, "C");
    collection->AddReceiver(c);
    // This drops the only pointer, so the destructor unregisters the collection and announces the
    // removal to the database's receivers.
    collection.reset();
    EXPECT_EQ(log.EventsStartingWith("R <- db Vzc"),
              (Events{"R <- db Vzca coll " + id, "R <- db Vzcd coll " + id}));
    // The collection's own copy went out while it was being destroyed.
    EXPECT_EQ(log.EventsStartingWith("C "), (Events{"C <- coll " + id + " Vzcd coll " + id}));
    EXPECT_EQ(db.GetNumberOfJobCollections(), 0u);
}

// --- queues sorted by name ---

struct SortCase {
    const char* name;
    std::vector<std::pair<std::string, uni16string>> queues;  // ID, name "step@workflow"
    std::vector<uni16string> types;
    std::vector<std::string> expectedIDs;
};

TEST(Database, GetQueuesSortedByName) {
    // Queues are grouped by the workflow part after '@' and then ordered by step. Parts are
    // compared whole, so "W" comes before "Workflow". A name without '@' forms its own workflow,
    // so "Zed" sorts after "Alpha". An empty types list filters nothing.
    const std::vector<SortCase> cases = {
        {"grouped by workflow", {{"1", u"b@X"}, {"2", u"c@Y"}, {"3", u"a@X"}}, {}, {"3", "1", "2"}},
        {"whole workflow parts are compared",
         {{"1", u"step@Workflow"}, {"2", u"s@W"}},
         {},
         {"2", "1"}},
        {"a name without at sign is its own workflow",
         {{"1", u"Zed"}, {"2", u"a@Alpha"}},
         {},
         {"2", "1"}},
        {"types filter", {{"1", u"a@X"}, {"2", u"b@X"}}, {u"Proof"}, {"2"}},
        {"types that match nothing", {{"1", u"a@X"}}, {u"Nothing"}, {}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vessa::Database db(3);
        for (const auto& [id, name] : c.queues) {
            // Only the queue with ID "2" gets the type Proof; the others get Print. That is why
            // the types-filter case keeps just "2".
            db.AddQueue(new FakeQueue(id, name, nullptr, nullptr, id == "2" ? u"Proof" : u"Print"));
        }
        std::vector<std::string> ids;
        for (Vessa::Queue* queue : db.GetQueuesSortedByName(c.types)) {
            ids.push_back(queue->GetQueueID());
        }
        EXPECT_EQ(ids, c.expectedIDs);
    }
}

TEST(Database, QueueTypeMatchingSeveralTypesIsReturnedOnce) {
    Vessa::Database db(3);
    db.AddQueue(new FakeQueue("1", u"a@X", nullptr, nullptr, u"Print"));
    // Listing a type twice does not list the queue twice.
    EXPECT_EQ(db.GetQueuesSortedByName({u"Print", u"Print"}).size(), 1u);
    // A type that is only a prefix of the queue's type does not match.
    EXPECT_TRUE(db.GetQueuesSortedByName({u"Prin"}).empty());
}

// --- job references ---

TEST(JobReference, FindReturnsFirstRegisteredThenTheNext) {
    TempDir dir;
    const KelSys::FileSpec file = dir.MakeFile("a.pdf");
    Vessa::Database db(3);
    Vessa::JobReferencePtr first(
        new Vessa::JobReference(file, "Main", "J1", Vessa::JobReference::kAccessCopy, db));
    Vessa::JobReferencePtr second(
        new Vessa::JobReference(file, "Main", "J1", Vessa::JobReference::kAccessCopy, db));
    Vessa::JobReferencePtr other(
        new Vessa::JobReference(file, "Main", "J1", Vessa::JobReference::kJobFileReference, db));
    // Lookup needs keyword, job ID and type to all match, and returns the earliest registered
    // reference that is still alive.
    EXPECT_EQ(db.FindJobReference("Main", "J1", Vessa::JobReference::kAccessCopy), first.Get());
    EXPECT_EQ(db.FindJobReference("Main", "J1", Vessa::JobReference::kJobFileReference),
              other.Get());
    EXPECT_EQ(db.FindJobReference("Main", "J2", Vessa::JobReference::kAccessCopy), nullptr);
    // The keyword is compared whole, so a prefix finds nothing.
    EXPECT_EQ(db.FindJobReference("Mai", "J1", Vessa::JobReference::kAccessCopy), nullptr);
    first.Reset();
    EXPECT_EQ(db.FindJobReference("Main", "J1", Vessa::JobReference::kAccessCopy), second.Get());
    second.Reset();
    EXPECT_EQ(db.FindJobReference("Main", "J1", Vessa::JobReference::kAccessCopy), nullptr);
}

TEST(JobReference, ManualHoldKeepsItRegistered) {
    TempDir dir;
    Vessa::Database db(3);
    auto* raw =
        new Vessa::JobReference(dir.MakeFile("a"), "K", "J", Vessa::JobReference::kAccessCopy, db);
    Vessa::JobReferencePtr pointer(raw);
    // The manual reference keeps the object alive and registered after the pointer is reset. The
    // matching Release drops the count to zero, which destroys it and removes it from lookup.
    raw->AddRef();
    pointer.Reset();
    EXPECT_EQ(db.FindJobReference("K", "J", Vessa::JobReference::kAccessCopy), raw);
    raw->Release();
    EXPECT_EQ(db.FindJobReference("K", "J", Vessa::JobReference::kAccessCopy), nullptr);
}

TEST(JobReference, IsModifiedInEitherDirection) {
    TempDir dir;
    const KelSys::FileSpec file = dir.MakeFile("a.pdf");
    Vessa::Database db(3);
    // A modification time moved either later or earlier counts as modified.
    for (long shift : {+5L, -5L}) {
        SCOPED_TRACE(shift);
        // Each pass builds a new reference, which takes the file's current time. The second pass
        // therefore starts unmodified even though the first pass shifted the file.
        Vessa::JobReferencePtr reference(new Vessa::JobReference(
            file, "Main", "J1", Vessa::JobReference::kJobFileReference, db));
        EXPECT_FALSE(reference->IsModified());
        TempDir::ShiftModificationTime(file, shift);
        EXPECT_TRUE(reference->IsModified());
        EXPECT_EQ(reference->GetKeyword(), "Main");
        EXPECT_EQ(reference->GetJobID(), "J1");
        EXPECT_EQ(reference->GetType(), Vessa::JobReference::kJobFileReference);
        EXPECT_EQ(reference->GetFileSpec(), file);
    }
}

TEST(Database, DefaultsOfTheOverridableOperations) {
    Vessa::Database db(9);
    db.SetName(u"Main");
    EXPECT_EQ(db.GetName(), u"Main");
    EXPECT_EQ(db.GetDatabaseID(), 9u);
    // The base database's overridable operations report failure or zero. The acquire and release
    // hooks are only called as a pair.
    EXPECT_FALSE(db.Refresh(Vessa::Database::kRefreshReload, nullptr));
    Vessa::ParametersPtr parameters;
    EXPECT_FALSE(db.GetJobParameters("J", parameters, false));
    EXPECT_EQ(db.GetNumPreviousJobsParameters("x"), 0u);
    db.AcquireAccessObjectMutex();
    db.ReleaseAccessObjectMutex();
}

}  // namespace
