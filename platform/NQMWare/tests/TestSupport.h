// Helpers of the middleware tests: services of the build started as child processes that tell
// on their first output line where they listen ("READY <port> ...").
#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// nqm_test_service: "READY <port> <locator port>".
class ChildService {
public:
    // Starts the service and waits (at most testsupport::kChildStartLimit) for its READY line.
    bool Start(const std::vector<std::string>& args) {
        testsupport::ChildOptions options;
        options.argv = {testsupport::BinaryPath("nqm_test_service")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        std::string line;
        if (!mProcess.Start(options) || !mProcess.ReadLine(line)) return false;
        unsigned port = 0, locator = 0;
        if (std::sscanf(line.c_str(), "READY %u %u", &port, &locator) != 2) return false;
        mPort = static_cast<uint16_t>(port);
        mLocatorPort = static_cast<uint16_t>(locator);
        return true;
    }
    void Kill() { mProcess.Stop(SIGKILL); }
    uint16_t Port() const { return mPort; }
    uint16_t LocatorPort() const { return mLocatorPort; }

private:
    testsupport::ChildProcess mProcess;
    uint16_t mPort = 0;
    uint16_t mLocatorPort = 0;
};
