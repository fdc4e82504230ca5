// Speed of the request intake, MIME text reading, pool dispatch and response writing.
#include <KelNet/HTTPRequest.h>
#include <KelNet/HTTPResponse.h>
#include <KelNet/MimeParser.h>
#include <KelNet/Private/Source/HTTPText.h>
#include <KelNet/TCPSocket.h>
#include <KelNet/TCPStream.h>
#include <KelNet/ThreadPool.h>
#include <KelSys/DebugLog.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// Chunk size for the simulated socket reads; a request shorter than this arrives in a single
// append.
constexpr std::size_t kChunk = 9000;

// Builds an HTTP/1.0 POST whose Content-Length matches a body of bodySize 'x' bytes; for bodySize
// 1048576 the header part is 81 bytes, so the wire text is 1048657 bytes.
std::string Request(std::size_t bodySize) {
    return "POST /soap HTTP/1.0\r\nHost: h\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'x');
}

// The server's read loop without the socket: chunks of 9000 bytes, the analyzer after each.
void BM_RequestIntake(benchmark::State& state) {
    const std::string wire = Request(static_cast<std::size_t>(state.range(0)));
    KelNet::HTTP10Analyzer analyzer;
    for (auto _ : state) {
        std::string received;
        std::unique_ptr<KelNet::HTTPRequest> request;
        // Each pass appends the next slice and asks the analyzer whether the request is whole;
        // append clips the count at the end of wire, so the last slice is shorter. At 1 MiB that
        // is 117 appends and analyzer calls, but only one parse.
        for (std::size_t at = 0; at < wire.size(); at += kChunk) {
            received.append(wire, at, kChunk);
            if (analyzer.IsComplete(received)) {
                request.reset(KelNet::ParseRequest(received));
                break;
            }
        }
        benchmark::DoNotOptimize(request);
    }
    // Throughput counts the whole wire text, header included, once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_RequestIntake)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(50 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_MimeTextRead(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string text = "Content-Type: text/xml\r\nContent-Length: " + std::to_string(size) +
                             "\r\n\r\n" + std::string(size, 'y');
    KelNet::MimeParser parser;
    for (auto _ : state) {
        // The same parser is reused; each iteration owns and frees the message it parsed.
        std::unique_ptr<KelNet::MimeMessage> message(parser.ParseMessage(text));
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MimeTextRead)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond);

// Empty tasks through the pool from one or several producers.
void BM_PoolDispatch(benchmark::State& state) {
    // Function statics let every benchmark thread share one pool and counter. Only thread 0
    // creates and deletes the pool, and the benchmark loop's start and end act as barriers for all
    // threads, so no thread posts before the pool exists or after it is deleted.
    static KelNet::ThreadPool* pool = nullptr;
    static std::atomic<std::int64_t> done{0};
    if (state.thread_index() == 0) {
        done = 0;
        pool = new KelNet::ThreadPool(4);
    }
    std::int64_t posted = 0;
    for (auto _ : state) {
        // The task only does a relaxed increment, so the measured time is mostly queueing and
        // hand-off.
        pool->Execute([] { done.fetch_add(1, std::memory_order_relaxed); });
        ++posted;
    }
    // Each producer thread reports its own count, and the library sums them.
    state.SetItemsProcessed(posted);
    if (state.thread_index() == 0) {
        delete pool;  // waits for running tasks, drops the rest
        pool = nullptr;
    }
}
// Real time is used because the tasks run on pool threads rather than in the producers' CPU time.
BENCHMARK(BM_PoolDispatch)->Threads(1)->Threads(4)->UseRealTime();

// A 10 MB answer through the 4096-character stream buffer to a reading peer.
void BM_ResponseWriting(benchmark::State& state) {
    KelNet::HTTPResponse response;
    response.SetCode(KelNet::HTTPResponse::kOK, "OK");
    response.SetBody(std::string(10 << 20, 'z'));
    std::unique_ptr<KelNet::TCPSocket> a(KelNet::TCPSocket::CreateSocket());
    std::unique_ptr<KelNet::TCPSocket> b(KelNet::TCPSocket::CreateSocket());
    a->ConnectPair(*b);
    std::atomic<bool> stop{false};
    // The reader drains b so that writes on a do not stall once the socket buffers fill. It calls
    // Receive until stop is set, and any exception simply ends the thread.
    std::thread reader([&] {
        char buffer[65536];
        try {
            while (!stop.load()) b->Receive(buffer, sizeof(buffer), 50, false);
        } catch (...) {
        }
    });
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // A new stream each iteration; flush sends what is still buffered, so each answer has
        // fully left before the next one starts.
        KelNet::TCPGenericStream<char> stream(*a, false);
        KelNet::WriteResponse(stream, response);
        stream.flush();
        // Only the body size is counted, not the status line and headers.
        bytes += 10 << 20;
    }
    // stop must be set before the join, or the reader would never leave its loop.
    stop = true;
    reader.join();
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ResponseWriting)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Log output is dropped so that it stays out of the timings.
    KelSys::DebugLog::LogToNowhere();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
