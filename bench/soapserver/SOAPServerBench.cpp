// The job service over the in-memory test model, called by parallel loopback clients.
#include "SOAPTestClient.h"
#include "TestAccessRights.h"
#include "TestJobModel.h"
#include "TestSOAPServer.h"

#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kJobs = 10000;
constexpr int kClients = 20;
constexpr std::size_t kWorkers = 20;
constexpr int kFilteredJobs = 50;
constexpr std::uint32_t kCallLimitMs = 120000;

// Measures every outermost hold of the access mutex.
class TimedDatabase : public SOAPTest::TestDatabase {
public:
    struct Holds {
        std::uint64_t count = 0;
        std::uint64_t totalNs = 0;
        std::uint64_t maxNs = 0;
    };

    Holds TakeHolds() {
        AcquireAccessObjectMutex();
        const Holds taken = holds_;
        holds_ = Holds();
        depth_ = 1;  // this hold is not counted
        ReleaseAccessObjectMutex();
        return taken;
    }

protected:
    void AcquireAccessObjectMutexSelf() override {
        TestDatabase::AcquireAccessObjectMutexSelf();
        if (depth_++ == 0) start_ = std::chrono::steady_clock::now();
    }
    void ReleaseAccessObjectMutexSelf() override {
        if (--depth_ == 0) {
            const auto held =
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - start_)
                                               .count());
            ++holds_.count;
            holds_.totalNs += held;
            if (held > holds_.maxNs) holds_.maxNs = held;
        }
        TestDatabase::ReleaseAccessObjectMutexSelf();
    }

private:
    // Guarded by the access mutex itself.
    int depth_ = 0;
    std::chrono::steady_clock::time_point start_;
    Holds holds_;
};

class BenchService {
public:
    BenchService() : database_(std::make_unique<TimedDatabase>()) {
        auto* rights = new SOAPTest::TestAccessRights();
        SOAPTest::TestUser user;
        user.password = u"bench";
        rights->AddUser(u"bench", user);
        Vessa::SetAccessRights(rights);
        Vessa::InstallVessaDatabase(database_.get(), nullptr);
        server_ = std::make_unique<SOAPTest::TestSOAPServer>(
            KelNet::InternetAddress("127.0.0.1", 0), kWorkers);
        if (!server_->IsRunning() || !Vessa::InstallSOAPServer(server_.get())) {
            throw std::runtime_error("the job service could not start");
        }
        port_ = server_->GetListeningAddress().GetHostPort();
        server_->StartAccepting();
        database_->RunOnEventThread(
            [](SOAPTest::TestDatabase& database) {
                for (int i = 0; i < kJobs; ++i) {
                    SOAPTest::TestJobData data;
                    data.name = u"Brochure " + KelSys::FromUTF8(std::to_string(i));
                    data.owner = i % 2 == 0 ? u"alice" : u"bob";
                    data.workflowName = u"Standard";
                    data.workflowStepName = u"Proof";
                    data.creationDate = "2026-12-14T08:00:00Z";
                    data.progress = 0.5;
                    data.runStatus = Vessa::Job::kProcessing;
                    database.AddJob(new SOAPTest::TestJob(database, std::to_string(i), data));
                }
            },
            600000);
        const SOAPTest::SOAPAnswer login =
            SOAPTest::CallSOAP(port_, "CreateClientContext",
                               SOAPTest::StringMember("Application", "bench"), "bench", "bench");
        clientID_ = login.Answer().getStruct("ClientContext").getString("ClientID");
    }
    ~BenchService() {
        server_->StopAccepting();
        Vessa::UninstallSOAPServer();
        server_.reset();
        Vessa::UninstallVessaDatabase();
        database_.reset();
        Vessa::SetAccessRights(nullptr);
    }

    std::uint16_t Port() const { return port_; }
    const std::string& ClientID() const { return clientID_; }
    TimedDatabase& Database() { return *database_; }

private:
    std::unique_ptr<TimedDatabase> database_;
    std::unique_ptr<SOAPTest::TestSOAPServer> server_;
    std::uint16_t port_ = 0;
    std::string clientID_;
};

BenchService& Service() {
    static BenchService service;
    return service;
}

void RunCalls(benchmark::State& state, const std::string& operation, const std::string& members) {
    BenchService& service = Service();
    if (state.thread_index() == 0) service.Database().TakeHolds();
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
    const std::string request = SOAPTest::StringMember("ClientID", service.ClientID()) + members;
    for (auto _ : state) {
        const SOAPTest::HTTPAnswer answer = SOAPTest::SendHTTP(
            service.Port(), SOAPTest::MakePost(SOAPTest::MakeEnvelope(operation, request)),
            kCallLimitMs);
        if (answer.status != 200) ++failures;
        bytes += answer.body.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answer_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["failures"] = static_cast<double>(failures);
    if (state.thread_index() == 0) {
        // Read after this thread's calls; other threads may still be finishing theirs.
        const TimedDatabase::Holds holds = service.Database().TakeHolds();
        const double count = holds.count == 0 ? 1.0 : static_cast<double>(holds.count);
        state.counters["mutex_hold_us_avg"] = static_cast<double>(holds.totalNs) / count / 1000.0;
        state.counters["mutex_hold_us_max"] = static_cast<double>(holds.maxNs) / 1000.0;
        state.counters["mutex_holds"] = static_cast<double>(holds.count);
    }
}

std::string FilteredJobs() {
    std::vector<std::string> ids;
    for (int i = 0; i < kFilteredJobs; ++i)
        ids.push_back(std::to_string(i * (kJobs / kFilteredJobs)));
    return SOAPTest::StructMember("JobFilter", SOAPTest::StringArrayMember("JobIDList", ids));
}

void BM_GetJobList(benchmark::State& state) {
    RunCalls(state, "GetJobList", "");
}

void BM_GetJobInfo(benchmark::State& state) {
    RunCalls(state, "GetJobInfo", "");
}

void BM_GetJobInfoFiltered(benchmark::State& state) {
    RunCalls(state, "GetJobInfo", FilteredJobs());
}

BENCHMARK(BM_GetJobList)->Threads(kClients)->Iterations(20)->UseRealTime();
BENCHMARK(BM_GetJobInfo)->Threads(kClients)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GetJobInfoFiltered)->Threads(kClients)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
