// Child processes for tests: peers (Python scripts, FTP and mail servers, the project's own
// programs) started on loopback, read line by line, waited for and always stopped with their
// whole process group, so that no peer outlives the test that started it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

// Longest wait for a child's first line (peers tell where they listen on it).
constexpr std::chrono::milliseconds kChildStartLimit{20000};
// How long a stopped child may take to end before it is killed.
constexpr std::chrono::milliseconds kChildStopGrace{5000};

// The project's program `name` in the build's bin folder ($DOVEL_BINARY_DIR/bin, which every
// test of the build gets in its environment).
inline std::string BinaryPath(const std::string& name) {
    const char* dir = std::getenv("DOVEL_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin/" + name;
}

struct ChildOptions {
    // Program and arguments; a program without '/' is looked up in PATH.
    std::vector<std::string> argv = {};
    // Empty: standard output is a pipe read by ReadLine, standard error is the test's.
    // Otherwise standard output and standard error go to this file (created anew).
    std::string outputFile = {};
    // Keep a pipe on standard input: a peer that watches it ends when the test goes away.
    bool stdinPipe = false;
    // Working folder of the child (empty: the test's).
    std::string workDir = {};
    // "NAME=value" entries added to (or replacing those of) the test's environment.
    std::vector<std::string> env = {};
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts at once; throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const ChildOptions& options) {
        if (!Start(options)) throw std::runtime_error("cannot start " + Describe(options));
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }

    // False when the program could not be started. The child leads a process group of its
    // own, so Stop also ends what it started (vsftpd's session processes, shells' children).
    bool Start(const ChildOptions& options) {
        Stop();
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (options.outputFile.empty() && pipe2(out, O_CLOEXEC) != 0) return false;
        if (options.stdinPipe && pipe2(in, O_CLOEXEC) != 0) {
            CloseBoth(out);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.outputFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (options.stdinPipe) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (!options.workDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGPIPE);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &signals);

        std::vector<std::string> args = options.argv;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = MergedEnvironment(options.env);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        int rc = EINVAL;
        if (!args.empty())
            rc = posix_spawnp(&mPid, args[0].c_str(), &actions, &attributes, argv.data(),
                              envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (out[1] >= 0) close(out[1]);
        if (in[0] >= 0) close(in[0]);
        mOut = out[0];
        mIn = in[1];
        if (rc != 0) {
            mPid = -1;
            CloseStreams();
            return false;
        }
        mExited = false;
        mStatus = -1;
        return true;
    }

    // The next line of the child's standard output (without its LF) within `limit`; false at
    // the end of its output or when the limit passed (what came so far stays buffered).
    bool ReadLine(std::string& line, std::chrono::milliseconds limit = kChildStartLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto lf = mBuffer.find('\n');
            if (lf != std::string::npos) {
                line = mBuffer.substr(0, lf);
                mBuffer.erase(0, lf + 1);
                return true;
            }
            if (mOut < 0) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{mOut, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[512];
            const ssize_t n = read(mOut, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(mOut);
                mOut = -1;
                continue;
            }
            mBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one starts with `prefix`; that line (whole) goes to `line`.
    bool ReadLineStartingWith(const std::string& prefix, std::string& line,
                              std::chrono::milliseconds limit = kChildStartLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadLine(line, left)) return false;
            if (line.rfind(prefix, 0) == 0) return true;
        }
    }

    // Writes to the child's standard input (needs ChildOptions::stdinPipe).
    bool Write(const std::string& text) {
        std::size_t done = 0;
        while (mIn >= 0 && done < text.size()) {
            const ssize_t n = write(mIn, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return mIn >= 0;
    }
    void CloseStdin() {
        if (mIn >= 0) close(mIn);
        mIn = -1;
    }

    // Exit code (128 + signal when a signal ended it), or -1 when it did not end within
    // `limit`.
    int Wait(std::chrono::milliseconds limit) {
        if (mPid <= 0) return mStatus;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        for (;;) {
            if (Reap(WNOHANG)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(left.count()));
            } else {
                // Kernels without pidfd: look again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (pidfd >= 0) close(pidfd);
        return mExited ? mStatus : -1;
    }

    bool Running() { return mPid > 0 && !Reap(WNOHANG); }

    // Sends a signal to the child alone.
    void Signal(int signal) {
        if (mPid > 0) kill(mPid, signal);
    }

    // Ends the child and its process group: `signal` first, SIGKILL after `grace`. Returns the
    // exit code as Wait does (-1 when it was never started).
    int Stop(int signal = SIGTERM, std::chrono::milliseconds grace = kChildStopGrace) {
        CloseStdin();
        if (mPid > 0) {
            const pid_t group = mPid;
            if (!mExited) {
                kill(-group, signal);
                if (Wait(grace) < 0) {
                    kill(-group, SIGKILL);
                    Reap(0);
                }
            }
            // Whatever the child left behind in its group goes too.
            kill(-group, SIGKILL);
            mPid = -1;
        }
        CloseStreams();
        return mStatus;
    }

    pid_t Pid() const { return mPid; }

private:
    static void CloseBoth(int fds[2]) {
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) close(fds[i]);
    }
    static std::string Describe(const ChildOptions& options) {
        return options.argv.empty() ? std::string("(no program)") : options.argv[0];
    }
    static std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
        std::vector<std::string> result;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& x : extra)
                if (x.substr(0, x.find('=')) == name) replaced = true;
            if (!replaced) result.push_back(entry);
        }
        result.insert(result.end(), extra.begin(), extra.end());
        return result;
    }
    // True once the child has ended (its status is then kept).
    bool Reap(int flags) {
        if (mExited) return true;
        int status = 0;
        pid_t r;
        do {
            r = waitpid(mPid, &status, flags);
        } while (r < 0 && errno == EINTR);
        if (r != mPid) return false;
        mExited = true;
        mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    void CloseStreams() {
        if (mOut >= 0) close(mOut);
        mOut = -1;
        CloseStdin();
        mBuffer.clear();
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mIn = -1;
    bool mExited = false;
    int mStatus = -1;
    std::string mBuffer;
};

}  // namespace testsupport
