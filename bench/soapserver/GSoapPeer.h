// The gSOAP peer's GetJobInfo over the benchmark service's jobs (built when Debian's gsoap is
// there: DOVEL_BENCH_GSOAP).
#pragma once

#include <benchmark/benchmark.h>

namespace SOAPBench {

// state.range(0) jobs, answered by a gSOAP server; the same counters as the job service's.
void RunPeerGetJobInfo(benchmark::State& state);

}  // namespace SOAPBench
