/*
 * Implements the benchmark job service in two parts. TimedDatabase overrides the test database's
 * mutex acquire and release hooks to time each outermost hold, in both wall time and the holding
 * thread's CPU time. BenchService builds that database before the test service, which runs on it
 * with 20 workers. It then registers user "bench" and logs in over SOAP to keep a ClientID.
 * SetJobCount grows or trims the job set on the database's event thread, and callers share one
 * instance through Service().
 */
#include "BenchService.h"

#include "SOAPTestClient.h"
#include "TestAccessRights.h"

#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>

#include <stdexcept>

#include <time.h>

namespace SOAPBench {

namespace {

constexpr std::size_t kWorkers = 20;
// Ten minutes, the limit handed to RunOnEventThread for seeding even the largest job counts.
constexpr std::uint32_t kSeedLimitMs = 600000;

// Nine fields besides the ID, as a workflow's jobs carry them.
SOAPTest::TestJobData BenchJob(int i) {
    SOAPTest::TestJobData data;
    data.name = u"Brochure " + KelSys::FromUTF8(std::to_string(i));
    // Even indices belong to alice and odd ones to bob, so the owners alternate.
    data.owner = i % 2 == 0 ? u"alice" : u"bob";
    data.workflowName = u"Standard";
    data.workflowStepName = u"Proof";
    data.creationDate = "2026-12-14T08:00:00Z";
    data.progress = 0.5;
    data.runStatus = Vessa::Job::kProcessing;
    return data;
}

}  // namespace

std::uint64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds are scaled to nanoseconds before adding the rest, e.g. 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

TimedDatabase::Holds TimedDatabase::TakeHolds() {
    AcquireAccessObjectMutex();
    const Holds taken = holds_;
    holds_ = Holds();
    depth_ = 1;  // this hold is not counted
    ReleaseAccessObjectMutex();
    return taken;
}

void TimedDatabase::AcquireAccessObjectMutexSelf() {
    // The base mutex is taken first, so start_ is set only once it is held and time spent waiting
    // is not counted as a hold.
    TestDatabase::AcquireAccessObjectMutexSelf();
    // Only the outermost acquire (depth 0 to 1) starts the clocks; nested acquires by the holder
    // only raise depth_, so a nested pair adds one hold, not two.
    if (depth_++ == 0) {
        start_ = std::chrono::steady_clock::now();
        startCpuNs_ = ThreadCpuNs();
    }
}

void TimedDatabase::ReleaseAccessObjectMutexSelf() {
    // Only the matching outermost release records the hold: it adds to the count, the wall and CPU
    // totals, and raises the maximum if this hold was longer.
    if (--depth_ == 0) {
        const auto held =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - start_)
                                           .count());
        ++holds_.count;
        holds_.totalNs += held;
        holds_.cpuNs += ThreadCpuNs() - startCpuNs_;
        if (held > holds_.maxNs) holds_.maxNs = held;
    }
    // The base release comes last, because the fields were just updated and are guarded by this
    // very mutex.
    TestDatabase::ReleaseAccessObjectMutexSelf();
}

namespace {

SOAPTest::TestService::Options BenchOptions(TimedDatabase& database) {
    SOAPTest::TestService::Options options;
    options.workers = kWorkers;
    options.database = &database;
    return options;
}

}  // namespace

// database_ is declared before service_, so it exists when BenchOptions hands its address to the
// service, and it outlives the service.
BenchService::BenchService()
    : database_(std::make_unique<TimedDatabase>()), service_(BenchOptions(*database_)) {
    SOAPTest::TestUser user;
    user.password = u"bench";
    service_.Rights().AddUser(u"bench", user);
    // The login goes over SOAP to the service's own port, so the service must already be listening
    // here.
    const SOAPTest::SOAPAnswer login =
        SOAPTest::CallSOAP(Port(), "CreateClientContext",
                           SOAPTest::StringMember("Application", "bench"), "bench", "bench");
    clientID_ = login.Answer().getStruct("ClientContext").getString("ClientID");
}

BenchService::~BenchService() = default;

void BenchService::SetJobCount(int count) {
    // An unchanged count returns at once, without a trip to the event thread.
    if (count == jobCount_) return;
    const int from = jobCount_;
    // From 300 to 1000 this adds jobs "300" to "999"; from 1000 to 300 it deletes those same IDs.
    // Only one of the two loops runs.
    const bool done = Database().RunOnEventThread(
        [from, count](SOAPTest::TestDatabase& database) {
            for (int i = from; i < count; ++i) {
                database.AddJob(new SOAPTest::TestJob(database, std::to_string(i), BenchJob(i)));
            }
            for (int i = count; i < from; ++i) {
                if (Vessa::Job* job = database.GetJob(std::to_string(i))) database.DeleteJob(job);
            }
        },
        kSeedLimitMs);
    // On a timeout jobCount_ keeps its old value.
    if (!done) throw std::runtime_error("seeding the jobs took too long");
    jobCount_ = count;
}

BenchService& Service() {
    // Built on the first call and shared from then on.
    static BenchService service;
    return service;
}

}  // namespace SOAPBench
