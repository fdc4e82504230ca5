// Answers rendered in-process: a request handed to the SOAP front's handler and the response
// written as the front writes it, into a stream that only counts, as a socket would take it.
// Reports microseconds per job, MB/s and how much of the time the access mutex was held.
#include "BenchService.h"
#include "HTTPText.h"
#include "SOAPTestClient.h"
#include "WireCounter.h"
#ifdef DOVEL_BENCH_GSOAP
#include "GSoapPeer.h"
#endif

#include <KelNet/InternetAddress.h>
#include <KelNet/MimeMessage.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP_Server/SOAPServer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using SOAPBench::Service;

// The SOAP front without its listener's traffic: only HandleRequest is called.
KelSOAP::SOAPServer& Front() {
    static KelSOAP::SOAPServer front(KelNet::InternetAddress("127.0.0.1", 0), 1, false);
    return front;
}

std::uint64_t Render(const std::string& requestText) {
    const std::unique_ptr<KelNet::HTTPRequest> request(KelNet::ParseRequest(requestText));
    if (!request) throw std::runtime_error("the request does not parse");
    KelNet::HTTPResponse response;
    response.SetCode(KelNet::HTTPResponse::kInternalServerError, "");
    Front().HandleRequest(KelNet::InternetAddress("127.0.0.1", 40000), request.get(), response);
    if (response.GetCode() != KelNet::HTTPResponse::kOK)
        throw std::runtime_error("the answer is not 200");
    // As the front writes an answer: the status line and the head, then the body's text
    // moved over, not copied (the socket takes it from there).
    SOAPBench::WireCounter wire;
    std::ostream out(&wire);
    KelNet::MimeMessage* body = response.GetBody();
    auto* text =
        body != nullptr ? dynamic_cast<KelNet::MimeTextContent*>(body->GetContent()) : nullptr;
    if (text == nullptr) throw std::runtime_error("the answer has no text");
    out << response.GetProtocolVersion() << ' ' << response.GetResponseCode() << ' '
        << response.GetResponseText() << "\r\n";
    KelNet::MimeHeader header = body->GetHeader();
    header.SetContentLength(static_cast<long>(text->GetContent().size()));
    header.OutputToStream(out);
    out.flush();
    const std::string sent = text->TakeContent();
    return wire.Count() + sent.size();
}

void RunRenders(benchmark::State& state, const std::string& operation) {
    const int jobs = static_cast<int>(state.range(0));
    SOAPBench::BenchService& service = Service();
    service.SetJobCount(jobs);
    const std::string request = SOAPTest::MakePost(
        SOAPTest::MakeEnvelope(operation, SOAPTest::StringMember("ClientID", service.ClientID())));
    Render(request);  // warm: the answer's size settles the allocator
    service.Database().TakeHolds();
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t startCpuNs = SOAPBench::ThreadCpuNs();
    for (auto _ : state) bytes += Render(request);
    const double cpuUs = static_cast<double>(SOAPBench::ThreadCpuNs() - startCpuNs) / 1000.0;
    const double elapsedUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const SOAPBench::TimedDatabase::Holds holds = service.Database().TakeHolds();
    const double calls = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["jobs"] = jobs;
    state.counters["us_per_job"] = elapsedUs / calls / jobs;
    state.counters["answer_bytes"] = static_cast<double>(bytes) / calls;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / elapsedUs;
    state.counters["mutex_hold_us"] = static_cast<double>(holds.totalNs) / 1000.0 / calls;
    state.counters["mutex_hold_share"] =
        static_cast<double>(holds.totalNs) / 1000.0 / (elapsedUs > 0 ? elapsedUs : 1.0);
    // The same in CPU time of this thread: what a loaded machine leaves comparable.
    state.counters["cpu_us_per_job"] = cpuUs / calls / jobs;
    state.counters["cpu_mutex_hold_share"] =
        static_cast<double>(holds.cpuNs) / 1000.0 / (cpuUs > 0 ? cpuUs : 1.0);
}

void BM_AnswerGetJobList(benchmark::State& state) {
    RunRenders(state, "GetJobList");
}

void BM_AnswerGetJobInfo(benchmark::State& state) {
    RunRenders(state, "GetJobInfo");
}

// The same with an allocator that keeps what it got from the system. By default glibc gives
// the heap back after a large answer and maps it anew for the next, and on a virtual machine
// every first touch of a page then costs tens of microseconds: the figures above show what a
// process with default settings sees, these what the code itself costs. Set once, for every
// benchmark that follows.
void KeepMemory() {
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    (void)kept;
}

void BM_AnswerGetJobListKeptMemory(benchmark::State& state) {
    KeepMemory();
    RunRenders(state, "GetJobList");
}

void BM_AnswerGetJobInfoKeptMemory(benchmark::State& state) {
    KeepMemory();
    RunRenders(state, "GetJobInfo");
}

#ifdef DOVEL_BENCH_GSOAP
void BM_PeerGSoapGetJobInfo(benchmark::State& state) {
    SOAPBench::RunPeerGetJobInfo(state);
}

void BM_PeerGSoapGetJobInfoKeptMemory(benchmark::State& state) {
    KeepMemory();
    SOAPBench::RunPeerGetJobInfo(state);
}
#endif

// A request of about 1 MB: GetJobInfo naming 25,000 jobs whose logs it wants.
void BM_ParseRequest1MB(benchmark::State& state) {
    std::vector<std::string> ids;
    for (int i = 0; i < 25000; ++i) ids.push_back(std::to_string(1000000 + i));
    const std::string text = SOAPTest::MakeEnvelope(
        "GetJobInfo", SOAPTest::StringMember("ClientID", "00000000-0000-4000-8000-000000000000") +
                          SOAPTest::StringArrayMember("JobLogIDList", ids));
    for (auto _ : state) {
        KelSOAP::SOAPRequest request(text);
        benchmark::DoNotOptimize(&request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
    state.counters["request_bytes"] = static_cast<double>(text.size());
}

// A SubmitJob request with the most parameter rows a parameter may carry: 10,000 rows of
// three string columns, about 2.5 MB. Every other request waits while it is parsed.
void BM_ParseRequestParameterRows(benchmark::State& state) {
    constexpr int kRows = 10000;
    std::string rows = "<Rows xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[" +
                       std::to_string(kRows) + "]\">";
    for (int i = 0; i < kRows; ++i) {
        rows += SOAPTest::StructMember(
            "item", SOAPTest::StringMember("ParameterID", "Signatures[]/Name") +
                        SOAPTest::StringMember("ParameterType", "SimpleEdit") +
                        SOAPTest::StringMember("ParameterValue",
                                               std::string("r").append(std::to_string(i))));
    }
    rows += "</Rows>";
    const std::string text = SOAPTest::MakeEnvelope(
        "SubmitJob",
        SOAPTest::StringMember("ClientID", "00000000-0000-4000-8000-000000000000") + rows);
    for (auto _ : state) {
        KelSOAP::SOAPRequest request(text);
        benchmark::DoNotOptimize(&request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
    state.counters["request_bytes"] = static_cast<double>(text.size());
}

// Medians of a few runs: the machine these run on is shared.
constexpr int kRepetitions = 3;
BENCHMARK(BM_AnswerGetJobList)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_AnswerGetJobInfo)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
#ifdef DOVEL_BENCH_GSOAP
BENCHMARK(BM_PeerGSoapGetJobInfo)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
#endif
BENCHMARK(BM_ParseRequest1MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_ParseRequestParameterRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
// Registered last: the allocator setting stays for the rest of the program.
BENCHMARK(BM_AnswerGetJobListKeptMemory)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_AnswerGetJobInfoKeptMemory)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

#ifdef DOVEL_BENCH_GSOAP
BENCHMARK(BM_PeerGSoapGetJobInfoKeptMemory)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
#endif

}  // namespace
