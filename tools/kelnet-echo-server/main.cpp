// kelnet-echo-server --port N [--workers N] [--read-deadline-ms N] [--send-limit-ms N]
//                    [--chunk-ms N] [--max-request-bytes N]
//
// Answers every request with 200 and the request's body text. Two paths serve the tests:
// "/big?bytes=N" answers N bytes, "/throw" makes the handler throw. Prints
// "listening on 127.0.0.1:PORT" once it accepts, stops on SIGINT or SIGTERM.

#include <KelNet/HTTPServer.h>
#include <KelSys/DebugLog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUnit = "tools/kelnet-echo-server";
// Largest answer "/big" produces.
constexpr unsigned long long kMaxBigAnswer = 1ULL << 30;

// Serves the local address only. HandleRequest builds each response, and OnErrorSelf logs error
// text reported by the base class as a warning.
class EchoServer : public KelNet::HTTPServer {
public:
    EchoServer(std::uint16_t port, std::size_t workers, const KelNet::HTTPServerLimits& limits)
        : HTTPServer(KelNet::InternetAddress::LocalAddress(port), kHTTP10, workers, true, limits) {}
    // Stops the server before the base part is destroyed, so main can end it just by returning.
    ~EchoServer() override { Stop(); }

    // "/throw" throws before any response is set. For "/big?bytes=N", the digits after the prefix
    // give the count: "12x" gives 12, no digits give 0 and an empty body, and counts are capped at
    // kMaxBigAnswer. Other paths join the text parts of the body in order, and a request without
    // content echoes an empty body.
    void HandleRequest(const KelNet::InternetAddress& client, KelNet::HTTPRequest* request,
                       KelNet::HTTPResponse& response) override {
        const std::string& uri = request->GetURI();
        if (uri == "/throw") throw std::runtime_error("handler failure on request");
        std::string body;
        const std::string big = "/big?bytes=";
        if (uri.rfind(big, 0) == 0) {
            unsigned long long bytes = 0;
            const char* begin = uri.data() + big.size();
            std::from_chars(begin, uri.data() + uri.size(), bytes);
            body.assign(static_cast<std::size_t>(std::min(bytes, kMaxBigAnswer)), 'b');
        } else {
            std::vector<std::string> texts;
            if (request->GetBody().GetContent() != nullptr) {
                request->GetBody().GetContent()->GetContentRecursively(texts);
            }
            for (const auto& text : texts) body += text;
        }
        response.SetCode(KelNet::HTTPResponse::kOK, "OK");
        response.SetBody(body);
        response.GetBody()->GetHeader().SetField("Content-Type", "text/plain");
        std::string peer;
        client.ToString(peer, true);
        KelSys::DebugLog::Log("KelNet", KelSys::DebugLog::kLevelDebug, kUnit, __LINE__,
                              "answered %s %s", peer.c_str(), uri.c_str());
    }

protected:
    void OnErrorSelf(const std::string& text) override {
        KelSys::DebugLog::Log("KelNet", KelSys::DebugLog::kLevelWarning, kUnit, __LINE__, "%s",
                              text.c_str());
    }
};

// Self-pipe: the signal handler writes to end 1, and main blocks reading end 0.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; main wakes up and stops the server.
    [[maybe_unused]] const ssize_t written = write(gStopPipe[1], &byte, 1);
}

// Accepts only a whole unsigned decimal number: "12" passes, while "", "-1", "+1" and "12x" fail.
bool ParseNumber(const char* text, unsigned long long& value) {
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: kelnet-echo-server --port N [--workers N] [--read-deadline-ms N] "
                 "[--send-limit-ms N] [--chunk-ms N] [--max-request-bytes N]\n");
    std::exit(2);
}

}  // namespace

// Every option takes a number in the next argument, and that number is parsed before the option
// name is checked. An unknown option, a missing or non-numeric value, or a value above the
// option's range ends with the usage text and exit 2. --port is required.
int main(int argc, char** argv) {
    unsigned long long port = 0;
    unsigned long long workers = 5;
    bool havePort = false;
    KelNet::HTTPServerLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        unsigned long long value = 0;
        if (i + 1 >= argc || !ParseNumber(argv[i + 1], value)) Usage();
        ++i;
        if (option == "--port" && value <= 65535) {
            port = value;
            havePort = true;
        } else if (option == "--workers" && value <= 1024) {
            workers = value;
        } else if (option == "--read-deadline-ms" && value <= 0xFFFFFFFFULL) {
            limits.readDeadlineMs = static_cast<std::uint32_t>(value);
        } else if (option == "--send-limit-ms" && value <= 0xFFFFFFFFULL) {
            limits.sendWaitLimitMs = static_cast<std::uint32_t>(value);
        } else if (option == "--chunk-ms" && value <= 0xFFFFFFFFULL) {
            limits.chunkTimeLimitMs = static_cast<std::uint32_t>(value);
        } else if (option == "--max-request-bytes") {
            limits.maxRequestLength = value;
        } else {
            Usage();
        }
    }
    if (!havePort) Usage();
    if (const char* level = std::getenv("KELNET_ECHO_LOG_LEVEL")) {
        KelSys::DebugLog::SetLevelByName(level);
    }

    // The pipe and handlers are set up before the server starts, so a signal during startup leaves
    // a byte that ends the wait at once.
    if (pipe2(gStopPipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    EchoServer server(static_cast<std::uint16_t>(port), static_cast<std::size_t>(workers), limits);
    if (!server.IsRunning()) {
        std::fprintf(stderr, "kelnet-echo-server: cannot listen on 127.0.0.1:%llu\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n",
                static_cast<unsigned>(server.GetListeningAddress().GetHostPort()));
    std::fflush(stdout);
    // Blocks until the handler writes a byte. A read interrupted by the signal fails with EINTR
    // and is retried, because sa_flags is zero. Returning from main destroys the server, which
    // stops it.
    char byte = 0;
    while (read(gStopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}
