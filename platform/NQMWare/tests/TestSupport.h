// Helpers of the middleware tests: child processes that tell on their first
// output line where they listen ("READY <port> ...").
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A program of the build's bin folder run as a child; killed when it goes.
class ChildProcess {
public:
    static constexpr auto kStartTimeOut = std::chrono::seconds(10);

    // Starts the program and reads its first line into `firstLine` (empty when
    // none came within kStartTimeOut). False when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string& firstLine) {
        firstLine.clear();
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const char* binDir = std::getenv("DOVEL_BINARY_DIR");
        std::string bin = std::string(binDir ? binDir : ".") + "/bin/" + program;
        std::vector<std::string> copy = args;
        std::vector<char*> argv{bin.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&mPid, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            mPid = -1;
            return false;
        }
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeOut;
        while (std::chrono::steady_clock::now() < deadline) {
            char c;
            const ssize_t r = read(out[0], &c, 1);
            if (r == 1) {
                if (c == '\n') break;
                firstLine += c;
            } else if (r == 0) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        close(out[0]);
        return true;
    }
    void Kill() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    ~ChildProcess() { Kill(); }

private:
    pid_t mPid = -1;
};

// nqm_test_service: "READY <port> <locator port>".
class ChildService {
public:
    // Starts the service and waits (at most ChildProcess::kStartTimeOut) for its READY line.
    bool Start(const std::vector<std::string>& args) {
        std::string line;
        if (!mProcess.Start("nqm_test_service", args, line)) return false;
        unsigned port = 0, locator = 0;
        if (std::sscanf(line.c_str(), "READY %u %u", &port, &locator) != 2) return false;
        mPort = static_cast<uint16_t>(port);
        mLocatorPort = static_cast<uint16_t>(locator);
        return true;
    }
    void Kill() { mProcess.Kill(); }
    uint16_t Port() const { return mPort; }
    uint16_t LocatorPort() const { return mLocatorPort; }

private:
    ChildProcess mProcess;
    uint16_t mPort = 0;
    uint16_t mLocatorPort = 0;
};
