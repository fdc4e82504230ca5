// Helpers of the middleware tests: a child process running nqm_test_service.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildService {
public:
    // Starts the service and waits (at most 10 s) for its READY line.
    bool Start(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string bin =
            std::string(std::getenv("DOVEL_BINARY_DIR") ? std::getenv("DOVEL_BINARY_DIR") : ".") +
            "/bin/nqm_test_service";
        std::vector<char*> argv{bin.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&mPid, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            return false;
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < deadline) {
            char c;
            const ssize_t r = read(out[0], &c, 1);
            if (r == 1) {
                if (c == '\n') break;
                line += c;
            } else if (r == 0) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        close(out[0]);
        unsigned port = 0, locator = 0;
        if (std::sscanf(line.c_str(), "READY %u %u", &port, &locator) != 2) return false;
        mPort = static_cast<uint16_t>(port);
        mLocatorPort = static_cast<uint16_t>(locator);
        return true;
    }
    void Kill() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    ~ChildService() { Kill(); }
    uint16_t Port() const { return mPort; }
    uint16_t LocatorPort() const { return mLocatorPort; }

private:
    pid_t mPid = -1;
    uint16_t mPort = 0;
    uint16_t mLocatorPort = 0;
};
