// Several clients poll CheckClientContext while the event thread changes jobs: every change
// reaches every client in exactly one answer.
#include "SOAPTestHelpers.h"

#include <VessaSOAPServer/SOAPClientRegistry.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace SOAPTest {
namespace {

// Four logged-in contexts of the same user, and 60 jobs; every job sees at least two changes, an
// add and a progress change, and the even-numbered half also a delete.
constexpr int kClients = 4;
constexpr int kJobs = 60;

class ConcurrencyTest : public SOAPServiceTest {};

TEST_F(ConcurrencyTest, ParallelPollsLoseAndRepeatNoChange) {
    std::vector<std::string> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Login("alice", "alice-pw"));
        ASSERT_FALSE(clients.back().empty());
    }
    std::vector<std::string> jobs;
    for (int i = 0; i < kJobs; ++i) {
        TestJobData data;
        data.owner = u"alice";
        // The ID is taken here so that both the posted add and the producer thread know it, even
        // before the event thread has added the job.
        jobs.push_back(Database().MakeJobID());
        // Added without waiting for the event thread: the polls run alongside.
        Database().PostToEventThread([data, id = jobs.back()](TestDatabase& database) {
            database.AddJob(new TestJob(database, id, data));
        });
    }
    // The pollers loop while this is true; the producer clears it only after its last change and
    // delete are posted.
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (const std::string& id : jobs) {
            Database().ChangeTestJob(id, [](TestJobData& d) { d.progress = 1.0; });
        }
        for (int i = 0; i < kJobs; i += 2) Database().DeleteTestJob(jobs[i]);
        producing = false;
    });

    std::mutex mutex;
    // How many answers carried each job ID, per client, summed over both pollers of that client.
    std::map<std::string, std::map<std::string, int>> seen;  // client -> job -> answers
    std::vector<std::string> problems;
    auto poll = [&](const std::string& client) {
        const std::vector<std::string> ids = ChangedJobs(client);
        std::set<std::string> distinct(ids.begin(), ids.end());
        std::lock_guard<std::mutex> guard(mutex);
        // A single answer must not list an ID twice; the set would hide the repeat, so the sizes
        // are compared.
        if (distinct.size() != ids.size()) problems.push_back("an ID twice in one answer");
        for (const std::string& id : distinct) ++seen[client][id];
    };
    std::vector<std::thread> pollers;
    for (const std::string& client : clients) {
        // Two pollers per client: answers of one client may interleave.
        for (int twice = 0; twice < 2; ++twice) {
            pollers.emplace_back([&, client] {
                while (producing) poll(client);
            });
        }
    }
    producer.join();
    for (std::thread& poller : pollers) poller.join();
    // One last poll per client, after every thread has stopped, takes out whatever changes the
    // running pollers had not yet taken.
    for (const std::string& client : clients) poll(client);

    EXPECT_TRUE(problems.empty()) << problems.front();
    for (const std::string& client : clients) {
        for (const std::string& job : jobs) {
            // Added, changed and (for half) deleted: each at least once, and no more answers
            // than there were changes.
            const int count = seen[client][job];
            EXPECT_GE(count, 1) << client << " missed " << job;
            EXPECT_LE(count, 3) << client << " " << job;
        }
    }
}

// With one context and exactly one change per job, a change that two racing polls both reported,
// or that neither did, shows up as a count other than 1.
TEST_F(ConcurrencyTest, EachChangeBetweenPollsInExactlyOneAnswer) {
    const std::string client = Login("alice", "alice-pw");
    std::vector<std::string> jobs;
    for (int i = 0; i < kJobs; ++i) {
        TestJobData data;
        data.owner = u"alice";
        jobs.push_back(Database().AddTestJob(data));
    }
    // Empties the records of the 60 adds, so that from here on only the progress changes are
    // counted.
    ChangedJobs(client);
    // Each job changes exactly once while two threads poll the same context.
    std::thread producer([&] {
        for (const std::string& id : jobs) {
            Database().ChangeTestJob(id, [](TestJobData& d) { d.progress = 0.5; });
        }
    });
    std::mutex mutex;
    std::map<std::string, int> answers;
    std::atomic<bool> done{false};
    auto poll = [&] {
        for (const std::string& id : ChangedJobs(client)) {
            std::lock_guard<std::mutex> guard(mutex);
            ++answers[id];
        }
    };
    std::thread a([&] {
        while (!done) poll();
    });
    std::thread b([&] {
        while (!done) poll();
    });
    producer.join();
    done = true;
    a.join();
    b.join();
    // Catches the changes recorded after both pollers saw done and stopped.
    poll();
    for (const std::string& id : jobs) EXPECT_EQ(answers[id], 1) << id;
}

// 6 threads times 20 calls each must raise the counter by exactly 120, so no increment is lost to
// the race.
TEST_F(ConcurrencyTest, CounterIsExactUnderParallelCalls) {
    constexpr int kThreads = 6;
    constexpr int kCalls = 20;
    const std::uint32_t before = Vessa::gSOAPAccessCounter.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                // "x" names no context, so the call may be refused; the counter is still expected
                // to count it as a handled operation.
                CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", "x"));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Vessa::gSOAPAccessCounter.load() - before,
              static_cast<std::uint32_t>(kThreads * kCalls));
}

// Logins, checks, purges and releases on four threads run against a stream of job and queue
// changes, so contexts go while change messages reach them.
TEST_F(ConcurrencyTest, LoginsReleasesAndPurgesRaceWithChanges) {
    std::atomic<bool> running{true};
    std::thread changer([&] {
        TestJobData data;
        data.owner = u"alice";
        while (running) {
            const std::string id = Database().AddTestJob(data);
            Database().ChangeTestJob(id, [](TestJobData& d) { d.progress = 0.3; });
            Database().DeleteTestJob(id);
            TestQueueData queue;
            queue.name = u"Q@F";
            Database().AddTestQueue("q", queue);
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                const std::string id = Login("alice", "alice-pw");
                Check(id);
                // Runs on iterations 0, 3, 6, 9 and 12 of each thread, while other threads hold or
                // release their contexts.
                if (i % 3 == 0) Vessa::SOAPClientRegistry::Instance().PurgeStale();
                CallSOAP(Port(), "ReleaseClientContext", StringMember("ClientID", id));
            }
        });
    }
    for (std::thread& thread : clients) thread.join();
    running = false;
    changer.join();
    // Every context that logged in must be logged out of the rights exactly once, whether a
    // release, a purge or the end of the test drops it.
    EXPECT_EQ(service_->Rights().GetLogoutCount(), service_->Rights().GetLoginCount());
    EXPECT_TRUE(service_->Rights().GetRepeatedLogouts().empty());
}

}  // namespace
}  // namespace SOAPTest
