// Large SubmitJob requests: 50 multi-item parameters of N two-cell rows each (5, 50 and
// 250 MB of text). For each size: the parse from text to SOAP values beside expat alone
// reading the same bytes (MB/s, their ratio, peak memory growth per body byte), and the request
// served over loopback by the front, logged in and with an unknown ClientID (peak growth per
// body byte while it is served, memory still held once it is answered). And five 50 MB requests
// in a row: the memory held after them.
#include "BenchService.h"
#include "SOAPTestClient.h"

#include <KelSOAP/SOAPRequest.h>

#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr int kParameters = 50;
constexpr std::uint32_t kCallLimitMs = 600000;
constexpr double kMB = 1024.0 * 1024.0;
// How long the server gets to hand memory back after answering, checked every kSettleStep.
constexpr auto kSettleLimit = std::chrono::seconds(5);
constexpr auto kSettleStep = std::chrono::milliseconds(50);

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
    }
    return 0.0;
}

double Resident() {
    return StatusBytes("VmRSS");
}

// Makes VmHWM start again from the current resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Peak() {
    return StatusBytes("VmHWM");
}

// The resident size once it has stopped falling (or after kSettleLimit).
double SettledResident() {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    double last = Resident();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSettleStep);
        const double now = Resident();
        if (now >= last) return now;
        last = now;
    }
    return last;
}

// The texts are built by appending only (GCC 12 misreads a prefix insert at -O3).
std::string Str(const char* name, const std::string& value) {
    std::string text = "<";
    text += name;
    text += " xsi:type=\"xsd:string\">";
    text += value;
    text += "</";
    text += name;
    text += ">";
    return text;
}

std::string ArrayOpen(const char* name, int count) {
    std::string text = "<";
    text += name;
    text += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[";
    text += std::to_string(count);
    text += "]\">";
    return text;
}

constexpr char kStructOpen[] = "<item xsi:type=\"SOAP-ENC:Dictionary\">";

// SubmitJob with one group of 50 multi-item parameters of `rows` rows of two SimpleEdit cells,
// as a client writes them.
std::string SubmitJobRequest(const std::string& clientID, int rows) {
    std::string row = ArrayOpen("item", 2);
    for (int c = 0; c < 2; ++c) {
        row += kStructOpen;
        row += Str("ParameterID", std::string("c").append(std::to_string(c)));
        row += Str("ParameterType", "SimpleEdit");
        row += Str("ParameterValue", "r");
        row += "</item>";
    }
    row += "</item>";
    std::string members;
    members.reserve(static_cast<std::size_t>(kParameters) * static_cast<std::size_t>(rows) *
                        row.size() +
                    64 * 1024);
    members += Str("ClientID", clientID);
    members += Str("QueueID", "bench-queue");
    members += ArrayOpen("QueueParameters", 1);
    members += kStructOpen;
    members += Str("GroupID", "G");
    members += Str("GroupName", "Group");
    members += ArrayOpen("GroupParameters", kParameters);
    for (int p = 0; p < kParameters; ++p) {
        members += kStructOpen;
        members += Str("ParameterID", std::string("M").append(std::to_string(p)));
        members += Str("ParameterType", "MultipleItems");
        members += "<ParameterArray xsi:type=\"SOAP-ENC:Dictionary\">";
        members += ArrayOpen("ArrayParameters", rows);
        for (int r = 0; r < rows; ++r) members += row;
        members += "</ArrayParameters></ParameterArray></item>";
    }
    members += "</GroupParameters></item></QueueParameters>";
    return SOAPTest::MakeEnvelope("SubmitJob", members);
}

// expat over the text with element and text handlers that do nothing but count.
double ExpatSeconds(const std::string& text) {
    std::uint64_t events = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<std::uint64_t*>(data); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(
        parser, [](void* data, const XML_Char*, int) { ++*static_cast<std::uint64_t*>(data); });
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    XML_ParserFree(parser);
    if (!ok || events == 0) throw std::runtime_error("expat refused the request text");
    return took.count();
}

int RowsFor(benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

// Text to SOAP values, timed and measured in this process, beside expat alone.
void BM_ParseLargeRequest(benchmark::State& state) {
    const std::string text =
        SubmitJobRequest("0c6f0d2e-7b7a-4c1e-9d1b-2f51d3a1c0aa", RowsFor(state));
    const double size = static_cast<double>(text.size());
    double expat = 0.0;
    double parse = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        expat = ExpatSeconds(text);
        const double before = Resident();
        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        {
            KelSOAP::SOAPRequest request(text);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            parse = took.count();
            benchmark::DoNotOptimize(request.getSOAPBody().getString("ClientID"));
            peak = Peak() - before;
        }
        state.SetIterationTime(parse);
    }
    state.counters["body_MB"] = size / kMB;
    state.counters["parse_MBps"] = size / kMB / parse;
    state.counters["expat_MBps"] = size / kMB / expat;
    state.counters["parse_to_expat"] = expat / parse;
    state.counters["peak_growth_x"] = peak / size;
}

// The request served by the front over loopback.
void BM_ServeLargeRequest(benchmark::State& state) {
    SOAPBench::BenchService& service = SOAPBench::Service();
    const bool loggedIn = state.range(1) != 0;
    const std::string post = SOAPTest::MakePost(SubmitJobRequest(
        loggedIn ? service.ClientID() : "00000000-0000-0000-0000-000000000000", RowsFor(state)));
    const double size = static_cast<double>(post.size());
    double peak = 0.0;
    double held = 0.0;
    double seconds = 0.0;
    int status = 0;
    for (auto _ : state) {
        const double before = SettledResident();
        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        status = SOAPTest::SendHTTP(service.Port(), post, kCallLimitMs).status;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds = took.count();
        peak = Peak() - before;
        held = SettledResident() - before;
        state.SetIterationTime(seconds);
    }
    state.counters["status"] = status;
    state.counters["body_MB"] = size / kMB;
    state.counters["MBps"] = size / kMB / seconds;
    state.counters["peak_growth_x"] = peak / size;
    state.counters["held_MB"] = held / kMB;
}

// Five 50 MB requests with an unknown ClientID, one after another.
void BM_FiveRequestsInARow(benchmark::State& state) {
    SOAPBench::BenchService& service = SOAPBench::Service();
    const std::string post = SOAPTest::MakePost(
        SubmitJobRequest("00000000-0000-0000-0000-000000000000", RowsFor(state)));
    double held = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        const double before = SettledResident();
        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) SOAPTest::SendHTTP(service.Port(), post, kCallLimitMs);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        peak = Peak() - before;
        held = SettledResident() - before;
        state.SetIterationTime(took.count());
    }
    state.counters["body_MB"] = static_cast<double>(post.size()) / kMB;
    state.counters["peak_growth_x"] = peak / static_cast<double>(post.size());
    state.counters["held_MB"] = held / kMB;
}

// Rows per parameter: 5, 50 and 250 MB of text. The five in a row come first, so that they
// start from the memory of a fresh server.
BENCHMARK(BM_FiveRequestsInARow)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeLargeRequest)
    ->ArgNames({"rows", "logged_in"})
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLargeRequest)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
