// The shared child-process helper: lines, exit codes, output files and the stop of a whole
// process group.
#include "ChildProcess.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <thread>

using testsupport::ChildOptions;
using testsupport::ChildProcess;

// The two printf calls split "second" across separate writes, so the test expects ReadLine to join
// pieces up to the newline, then to fail once output has ended, and Wait to return the shell's own
// exit status, 7.
TEST(ChildProcess, ReadsLinesAndAnswersTheExitCode) {
    ChildProcess child({.argv = {"sh", "-c", "echo first; printf 'sec'; printf 'ond\\n'; exit 7"}});
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "second");
    EXPECT_FALSE(child.ReadLine(line));
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 7);
}

TEST(ChildProcess, FindsALineByItsStartAndGivesUpAtTheLimit) {
    // `exec cat` replaces the shell with cat, which keeps running and echoes stdin; the 50 ms read
    // therefore expects a timeout with the child still alive, not the end of its output.
    ChildProcess child(
        {.argv = {"sh", "-c", "echo noise; echo 'PORT 4711'; exec cat"}, .stdinPipe = true});
    std::string line;
    // "noise" comes first and does not start with "PORT ", so this checks that lines before the
    // match are skipped.
    ASSERT_TRUE(child.ReadLineStartingWith("PORT ", line));
    EXPECT_EQ(line, "PORT 4711");
    EXPECT_FALSE(child.ReadLine(line, std::chrono::milliseconds(50)));
    ASSERT_TRUE(child.Write("echoed\n"));
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "echoed");
    // cat reads until the end of its input, so it exits only once stdin is closed.
    child.CloseStdin();
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 0);
}

TEST(ChildProcess, WritesToAFileWithEnvironmentAndFolder) {
    const testsupport::TempDir temp("childprocess");
    const std::string folder = temp.Path().string();
    const std::string output = folder + "/out.txt";
    // The expected text has stderr's "err" after the two stdout lines in one file, so both streams
    // are expected in outputFile; pwd checks workDir and the echo checks that the env entry
    // reached the child.
    ChildProcess child({.argv = {"sh", "-c", "echo \"$CHILD_TEST_VALUE\"; pwd; echo err >&2"},
                        .outputFile = output,
                        .workDir = folder,
                        .env = {"CHILD_TEST_VALUE=given"}});
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 0);
    std::ifstream in(output);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "given\n" + folder + "\nerr\n");
}

TEST(ChildProcess, StopEndsWhatTheChildStartedToo) {
    // `$!` is the pid of the background sleep; `wait` keeps the shell alive until that sleep ends,
    // so the sleep outlives the shell unless the whole group is stopped.
    ChildProcess child({.argv = {"sh", "-c", "sleep 300 & echo $!; wait"}});
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    const pid_t grandchild = static_cast<pid_t>(std::atoi(line.c_str()));
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(child.Running());
    // The test expects a death by SIGTERM to be reported as 128 plus the signal number, in the
    // shell's manner.
    EXPECT_EQ(child.Stop(), 128 + SIGTERM);
    EXPECT_FALSE(child.Running());
    // Killed, the orphan is gone or a zombie left to init; SIGKILL lands at once, the check
    // only guards against a slow scheduler.
    bool gone = false;
    // Polls /proc/<pid>/stat every 5 ms for at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        // The third field of /proc/<pid>/stat is the state letter; a failed read means the pid has
        // no entry any more, and "Z" means a zombie, and both count as gone.
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
}

TEST(ChildProcess, AMissingProgramFailsToStart) {
    ChildProcess child;
    // A path that cannot be run is expected to make Start return false; an empty argv passed to
    // the constructor is expected to throw instead.
    EXPECT_FALSE(child.Start({.argv = {"/nonexistent/program"}}));
    EXPECT_THROW(ChildProcess({.argv = {}}), std::runtime_error);
}
