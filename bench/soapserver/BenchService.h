// The job service over the in-memory test model for the benchmarks: a database that times
// every outermost hold of its access mutex, a user "bench" and its ClientID.
#pragma once

#include "TestJobModel.h"
#include "TestService.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace SOAPBench {

class TimedDatabase : public SOAPTest::TestDatabase {
public:
    // Wall time, and the holding thread's CPU time (which a loaded machine does not inflate).
    struct Holds {
        std::uint64_t count = 0;
        std::uint64_t totalNs = 0;
        std::uint64_t maxNs = 0;
        std::uint64_t cpuNs = 0;
    };

    // The holds since the last call (this call's own hold is not counted).
    Holds TakeHolds();

protected:
    void AcquireAccessObjectMutexSelf() override;
    void ReleaseAccessObjectMutexSelf() override;

private:
    // Guarded by the access mutex itself.
    int depth_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t startCpuNs_ = 0;
    Holds holds_;
};

// The calling thread's CPU time.
std::uint64_t ThreadCpuNs();

class BenchService {
public:
    BenchService();
    ~BenchService();
    BenchService(const BenchService&) = delete;
    BenchService& operator=(const BenchService&) = delete;

    // Adds or deletes jobs until the database holds this many ("0" .. "count-1").
    void SetJobCount(int count);
    int JobCount() const { return jobCount_; }

    std::uint16_t Port() const { return service_.Port(); }
    const std::string& ClientID() const { return clientID_; }
    TimedDatabase& Database() { return *database_; }

private:
    // Installed in place of the service's own; goes after the service is down.
    std::unique_ptr<TimedDatabase> database_;
    SOAPTest::TestService service_;
    std::string clientID_;
    int jobCount_ = 0;
};

// One service for the whole program: the job service installs process-wide.
BenchService& Service();

}  // namespace SOAPBench
