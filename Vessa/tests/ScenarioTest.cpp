// One life of a database, from loading to destruction, with every message,
// log line and destruction in order.
#include "VessaTestSupport.h"

#include <gtest/gtest.h>

using namespace VessaTest;
using Events = std::vector<std::string>;

namespace {

// Places the events expected while the job list mutex is held between its try, acquired and
// released lines.
Events JobLock(Events inside) {
    Events events{"L4 try acquire job list access mutex", "L4 acquired job list access mutex"};
    events.insert(events.end(), inside.begin(), inside.end());
    events.push_back("L4 released job list access mutex");
    return events;
}

// The same framing for the queue list mutex.
Events QueueLock(Events inside) {
    Events events{"L4 try acquire queue list access mutex", "L4 acquired queue list access mutex"};
    events.insert(events.end(), inside.begin(), inside.end());
    events.push_back("L4 released queue list access mutex");
    return events;
}

// The collections mutex is taken and released with nothing logged in between.
Events CollectionLock() {
    return {"L4 try acquire job collections list access mutex",
            "L4 acquired job collections list access mutex",
            "L4 released job collections list access mutex"};
}

// Joins the parts in order into one expected sequence.
Events Join(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Scenario, LoadReplaceDeleteClearDestroy) {
    EventLog log(KelSys::DebugLog::kLevelTrace);
    DestroyCounter destroyed;
    auto r = Trace::Make(log, "R");
    auto oldJobListener = Trace::Make(log, "old");
    // Owned by unique_ptr so that db.reset() runs the destructor before the log is checked, which
    // puts the destruction events last.
    auto db = std::make_unique<Vessa::Database>(1);
    db->AddReceiver(r);

    // Queues and jobs are passed as raw pointers; their destruction shows up as ~queue and ~job
    // lines and is counted per ID.
    db->AddQueue(new FakeQueue("Q1", u"a@X", &log, &destroyed));
    db->AddQueue(new FakeQueue("Q2", u"b@X", &log, &destroyed));
    auto* first = new FakeJob(*db, "J1", &log, &destroyed);
    db->AddJob(first);
    // old listens only to the first J1 object, so it hears that object's delete message when the
    // object is replaced.
    first->AddReceiver(oldJobListener);
    db->AddJob(new FakeJob(*db, "J2", &log, &destroyed));
    db->AddJob(new FakeJob(*db, "J1", &log, &destroyed));  // replaces the first J1
    // GetJob and GetQueue each take the list lock once before the delete takes it again, which is
    // why the expected locks come in pairs.
    db->DeleteJob(db->GetJob("J2"));
    db->DeleteQueue(db->GetQueue("Q1"));
    // ClearJobs logs its own level-3 lines, and no job mutex lines appear around them.
    db->ClearJobs();
    db->AddJob(new FakeJob(*db, "J3", &log, &destroyed));
    db.reset();

    const Events expected = Join({
        QueueLock({}),
        {"R <- db Vzqa queue Q1"},
        QueueLock({}),
        {"R <- db Vzqa queue Q2"},
        JobLock({"L4 Added job: ID J1"}),
        {"R <- db Vzja job J1"},
        JobLock({"L4 Added job: ID J2"}),
        {"R <- db Vzja job J2"},
        // Replacement: the first J1 goes through the delete path.
        JobLock({}),
        {"R <- db Vzjd job J1", "old <- job J1 Vzjd job J1"},
        JobLock({"L4 Looking for job: ID J1", "L4 Deleting job: ID J1", "~job J1",
                 "L4 Deleted job: ID J1"}),
        JobLock({"L4 Added job: ID J1"}),
        {"R <- db Vzja job J1"},
        // GetJob, then DeleteJob.
        JobLock({"L4 Looking for job: ID J2"}),
        {"R <- db Vzjd job J2"},
        JobLock({"L4 Looking for job: ID J2", "L4 Deleting job: ID J2", "~job J2",
                 "L4 Deleted job: ID J2"}),
        // GetQueue, then DeleteQueue.
        QueueLock({}),
        QueueLock({}),
        {"R <- db Vzqd queue Q1"},
        QueueLock({"~queue Q1"}),
        {"L3 Clearing job list", "R <- db Vzjd job J1", "~job J1", "L3 Job list cleared"},
        JobLock({"L4 Added job: ID J3"}),
        {"R <- db Vzja job J3"},
        // Destruction: collections, jobs, queues.
        CollectionLock(),
        {"L3 Clearing job list", "R <- db Vzjd job J3", "~job J3", "L3 Job list cleared"},
        QueueLock({}),
        QueueLock({}),
        {"R <- db Vzqd queue Q2"},
        QueueLock({"~queue Q2"}),
        QueueLock({}),
    });
    EXPECT_EQ(log.Events(), expected);
    EXPECT_EQ(destroyed.Count("J1"), 2);  // two objects with that ID
    EXPECT_EQ(destroyed.Count("J2"), 1);
    EXPECT_EQ(destroyed.Count("J3"), 1);
    EXPECT_EQ(destroyed.Count("Q1"), 1);
    EXPECT_EQ(destroyed.Count("Q2"), 1);
}

}  // namespace
