// Measuring the job database's event thread: when each event's change reaches its job.
#pragma once

#include <database/DV_TDatabase.h>

#include <Vessa/Job.h>
#include <Vessa/VessaMessaging.h>

#include <nqtypes/nqtypes.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace EventBench {

using Clock = std::chrono::steady_clock;

// Notes when each event's change reaches its job: events of one job are applied in order, so
// the oldest pending enqueue time of the job is the one just applied.
class AppliedProbe : public Vessa::Receiver {
public:
    explicit AppliedProbe(size_t jobs) : mPending(jobs) {}
    void Enqueued(size_t job) {
        std::lock_guard<std::mutex> lock(mMutex);
        mPending[job].push_back(Clock::now());
    }
    // Waits until `count` changes have arrived.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mArrived.wait_for(lock, std::chrono::minutes(5),
                                 [&] { return mLatenciesUs.size() >= count; });
    }
    std::vector<double> Latencies() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLatenciesUs;
    }
    void Watch(Vessa::Job* job, size_t index) { mIndex[job] = index; }

protected:
    bool ListenToMessageSelf(const Vessa::Sender* origin, Vessa::MessageCode code,
                             KelSys::BroadcastParameter*) override {
        if (code != Vessa::kJobChangedMessage) return true;
        const auto found = mIndex.find(static_cast<const Vessa::Job*>(origin));
        if (found == mIndex.end()) return true;
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto& pending = mPending[found->second];
            if (pending.empty()) return true;
            mLatenciesUs.push_back(
                std::chrono::duration<double, std::micro>(now - pending.front()).count());
            pending.pop_front();
        }
        mArrived.notify_all();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<std::deque<Clock::time_point>> mPending;
    std::vector<double> mLatenciesUs;
    std::map<const Vessa::Job*, size_t> mIndex;  // written before the events start
};

inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

inline NQ_TDict ProgressEvent(const std::string& taskID, uint8_t progress) {
    NQ_TDict event;
    event["Type"] = NQ_TAny(NQ_TString("TaskManager"));
    event["Operation"] = NQ_TAny(NQ_TString("SetProgress"));
    event["TaskID"] = NQ_TAny(NQ_TString(taskID));
    event["Progress"] = NQ_TAny(NQ_TUInt8(progress));
    return event;
}

// Progress events for the first `watched` jobs of `ids`, cycling so that each one changes its
// job: a burst of `burst` events (applied events/s, latency with queueing), then `paced` events
// one at a time (enqueue-to-applied latency alone). `deliver` hands one event to the database.
template <typename Deliver>
void MeasureProgressEvents(benchmark::State& state, AppliedProbe& probe,
                           const std::vector<std::string>& ids, size_t watched, size_t burst,
                           size_t paced, const DV_TDatabase& database, Deliver deliver) {
    size_t sent = 0;
    const auto send = [&](size_t n) {
        const size_t job = n % watched;
        probe.Enqueued(job);
        deliver(ProgressEvent(ids[job], static_cast<uint8_t>(1 + (n / watched) % 99)));
        ++sent;
    };
    const auto start = Clock::now();
    for (size_t n = 0; n < burst; ++n) send(n);
    if (!probe.WaitFor(sent)) state.SkipWithError("events were not applied");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t burstLatencies = probe.Latencies().size();
    for (size_t n = burst; n < burst + paced; ++n) {
        send(n);
        if (!probe.WaitFor(sent)) state.SkipWithError("events were not applied");
    }
    const std::vector<double> all = probe.Latencies();
    const std::vector<double> one(all.begin() + static_cast<std::ptrdiff_t>(burstLatencies),
                                  all.end());
    const DV_TDatabase::EventStatistics statistics = database.GetEventStatistics();
    state.counters["events_per_s"] = static_cast<double>(burst) / seconds;
    state.counters["latency_p50_us"] = Percentile(one, 0.50);
    state.counters["latency_p99_us"] = Percentile(one, 0.99);
    state.counters["burst_latency_p99_ms"] = Percentile(all, 0.99) / 1000.0;
    state.counters["longest_access_hold_us"] =
        std::chrono::duration<double, std::micro>(statistics.longestAccessHold).count();
    state.counters["peak_queue_length"] = static_cast<double>(statistics.peakQueueLength);
}

}  // namespace EventBench
