// wfsim: the simulated workflow installation, serving one site folder on loopback until
// SIGINT or SIGTERM.
#include <wfsim/Simulator.h>

#include <KelSys/DebugLog.h>
#include <NQMWare/NQMWare.h>
#include <nqtypes/NQ_EException.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void Usage(std::ostream& out) {
    out << "usage: wfsim --site DIR [--locator-port N] [--data DIR] [--domain HOST]"
           " [--max-tasks N] [--log-level LEVEL]\n"
           "  --site DIR          the site folder (see site/README.md)\n"
           "  --locator-port N    locator port on 127.0.0.1 (default: NQ_LOCATOR_PORT, else "
           "8088)\n"
           "  --data DIR          data folder for containers and spool (default: "
           "/tmp/wfsim-data-<uid>)\n"
           "  --domain HOST       the LogonServer's local domain (default: NQ_SERVER, else "
           "127.0.0.1)\n"
           "  --max-tasks N       the most tasks the TaskManager holds (default 10000)\n"
           "  --log-level LEVEL   error, warning, info, debug, detail, trace or 0..9\n";
}

// Accepts only 1 to 5 decimal digits, so stoul cannot overflow or throw here. The range check then
// refuses 0 and values from 65536 to 99999; for example, "70000" passes the digit test but returns
// false.
bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    WorkflowSim::SimulatorOptions options;
    // The environment defaults are set first, so the command-line flags parsed below override
    // them.
    options.locatorPort = NQM_LocatorPort();
    options.dataFolder = "/tmp/wfsim-data-" + std::to_string(::getuid());
    if (const char* server = std::getenv("NQ_SERVER"); server != nullptr && *server != '\0')
        options.localDomain = server;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argv entry so the flag's value is not read again as an argument. A
        // flag with no value ends the process with exit code 2, like the other usage errors.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "wfsim: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--site") {
            options.siteFolder = value();
        } else if (arg == "--data") {
            options.dataFolder = value();
        } else if (arg == "--domain") {
            options.localDomain = value();
        } else if (arg == "--locator-port") {
            const std::string text = value();
            if (!ParsePort(text, options.locatorPort)) {
                std::cerr << "wfsim: bad port: " << text << "\n";
                return 2;
            }
        } else if (arg == "--max-tasks") {
            const std::string text = value();
            char* end = nullptr;
            // The end pointer must reach the terminating zero, so trailing text such as "12x" is
            // refused. Only 1 to 10000000 is accepted.
            const unsigned long long count = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || count == 0 || count > 10000000) {
                std::cerr << "wfsim: bad task limit: " << text << "\n";
                return 2;
            }
            options.maxTasks = static_cast<size_t>(count);
        } else if (arg == "--log-level") {
            const std::string text = value();
            if (!KelSys::DebugLog::SetLevelByName(text)) {
                std::cerr << "wfsim: bad log level: " << text << "\n";
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        } else {
            std::cerr << "wfsim: unknown argument: " << arg << "\n";
            Usage(std::cerr);
            return 2;
        }
    }
    // --site has no default, so the simulator is never started without a site folder.
    if (options.siteFolder.empty()) {
        Usage(std::cerr);
        return 2;
    }

    // Every thread started from here on inherits the blocked signals; main waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed its socket returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        WorkflowSim::Simulator simulator(options);
        simulator.Start();
        // This line is printed only after Start returns, so it also shows that the simulator came
        // up.
        std::cout << "wfsim: serving " << simulator.GetSite().SiteFolder().string()
                  << " (locator 127.0.0.1:" << simulator.LocatorPort() << ", data "
                  << simulator.GetSite().DataFolder().string() << ", domain " << options.localDomain
                  << ")" << std::endl;
        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives. This works because the signals were blocked
        // above and are taken here synchronously, not by a handler.
        sigwait(&signals, &received);
        std::cout << "wfsim: stopping" << std::endl;
        simulator.Stop();
    } catch (const WorkflowSim::SiteError& e) {
        std::cerr << "wfsim: " << e.what() << "\n";
        return 1;
    } catch (const NQ_EException& e) {
        std::cerr << "wfsim: " << e.ToString() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "wfsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
