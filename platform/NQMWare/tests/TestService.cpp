// A middleware service for tests: `nqm_test_service --name N [--locator-port P]
// [--host-locator] [--log FILE]`. Prints "READY <port>" once it serves.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {
// Path of the file that Launch appends to; it stays empty unless --log is given.
std::string gLog;

// Dispatches on the method name in "M", with the arguments in "P1" and "P2". An unknown method
// throws.
void Processor(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer, void*) {
    const NQ_TString& m = NQ_DYNAMIC_CAST(NQ_TString, request["M"]);
    if (m == "Echo") {
        answer = request["P1"];
    } else if (m == "EchoRequest") {
        // Returns the whole request dictionary, including "M".
        answer = NQ_TAny(request);
    } else if (m == "Launch") {
        // Records the call before answering, so tests can see it ran once.
        std::ofstream(gLog, std::ios::app) << NQ_DYNAMIC_CAST(NQ_TString, request["P1"]) << "\n";
        // The optional delay comes after the record is written, so a caller that stops waiting
        // during the sleep still finds the call in the log.
        if (request["P2"].HasObject())
            NQ_TThread::Sleep(NQ_DYNAMIC_CAST(NQ_TUInt32, request["P2"]).Value());
        answer = NQ_TAny(true);
    } else if (m == "Throw") {
        NQ_THROW(TK_ENoSuchTicket("No such ticket", request["P1"]));
    } else if (m == "Stop") {
        // Shuts the server down from within its own request handler and still answers 1.
        server.Shutdown();
        answer = NQ_TAny(1);
    } else {
        NQ_THROW(NQ_EException("No such method", NQ_TAny(m)));
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::string name = "TestService";
    bool hostLocator = false;
    int locatorPort = -1;
    // Unknown arguments are skipped, as is a flag that needs a value but comes last. atoi turns a
    // port that is not a number into 0.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--locator-port" && i + 1 < argc)
            locatorPort = std::atoi(argv[++i]);
        else if (a == "--host-locator")
            hostLocator = true;
        else if (a == "--log" && i + 1 < argc)
            gLog = argv[++i];
    }
    try {
        std::unique_ptr<NQM_TLocator> locator;
        // The hosted locator uses the given port (0 picks a free one) and is then published as the
        // locator port. Publishing the port it actually got is what makes 0 usable.
        if (hostLocator) {
            // Port 0: a free port, never the standard one.
            locator = std::make_unique<NQM_TLocator>(
                locatorPort >= 0 ? static_cast<uint16_t>(locatorPort) : NQM_LocatorPort());
            NQM_SetLocatorPort(locator->Port());
        } else if (locatorPort > 0) {
            NQM_SetLocatorPort(static_cast<uint16_t>(locatorPort));
        }
        NQM_TServer server(NQ_TString(name), 0, 0, false);
        server.SetProcessor(&Processor, nullptr);
        server.SetTimeOut(-1);
        // Both ports are printed, the server's own and the locator's, and ChildService reads the
        // two values.
        std::printf("READY %u %u\n", static_cast<unsigned>(server.Port()),
                    static_cast<unsigned>(NQM_LocatorPort()));
        // Flushed so that a parent reading through a pipe sees the line before EventLoop blocks.
        std::fflush(stdout);
        server.EventLoop();
    } catch (const NQ_EException& e) {
        std::fprintf(stderr, "nqm_test_service: %s\n", e.ToString().c_str());
        return 1;
    }
    return 0;
}
