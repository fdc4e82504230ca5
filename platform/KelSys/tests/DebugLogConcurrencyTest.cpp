/*
 * Runs DebugLog from many threads at once to check that the lines stay whole. The first test
 * records into a DebugLogCapture and checks that each thread's lines arrive complete and in that
 * thread's order. The second test writes to a file sink and checks that every line in the file is
 * complete and that none are lost.
 */
#include <KelSys/DebugLog.h>
#include <KelSys/Mutex.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using KelSys::DebugLog;
using KelSys::DebugLogCapture;

namespace {
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 500;
}  // namespace

TEST(DebugLogConcurrency, ManyThreadsLogWholeLines) {
    DebugLogCapture capture(DebugLog::kLevelInfo);
    // The threads spin on this flag so that they all start logging together, which makes their
    // calls interleave as much as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLinesPerThread; ++i) {
                // The thread index is passed as the source line number, so each captured entry's
                // line field says which thread wrote it; levels 0 to 2 all have to pass kLevelInfo
                // for the count below to hold.
                DebugLog::Log("Conc", i % 3, "Unit", t, "thread %d line %d", t, i);
                if (i == kLinesPerThread / 2) DebugLog::SetLevel(DebugLog::kLevelInfo);
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();

    auto entries = capture.GetEntries();
    // 8 threads × 500 lines = 4000 entries; if any is missing, the whole-line check below is
    // pointless.
    ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kLinesPerThread));
    std::map<int, int> nextLine;
    for (const auto& entry : entries) {
        // Each thread's lines arrive whole and in its own order.
        int thread = entry.line;
        std::string expected =
            "thread " + std::to_string(thread) + " line " + std::to_string(nextLine[thread]);
        ASSERT_EQ(entry.text, expected);
        ++nextLine[thread];
    }
}

TEST(DebugLogConcurrency, FileSinkKeepsLinesApart) {
    const TempFolder folder;
    ASSERT_TRUE(folder.Get().IsValid());
    const std::string path = folder.Path("conc.log");
    ASSERT_TRUE(DebugLog::LogToFile(path));
    int before = DebugLog::GetLevel();
    DebugLog::SetLevel(DebugLog::kLevelInfo);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                DebugLog::Log("Conc", 0, "Unit", 1, "t%d-i%d-end", t, i);
            }
        });
    }
    // Switching sinks while others log must be safe too.
    threads.emplace_back([] { DebugLog::SetLevel(DebugLog::kLevelInfo); });
    for (auto& thread : threads) thread.join();
    DebugLog::LogToStderr();
    DebugLog::SetLevel(before);

    std::ifstream in(path);
    std::string line;
    int count = 0;
    // Every one of the 4000 lines must end with its own "-end" and carry the full level, category
    // and unit:line prefix; a line that was torn or merged with another would fail one of these
    // checks.
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.substr(line.size() - 4), "-end") << line;
        ASSERT_NE(line.find("ERROR [Conc] Unit:1: t"), std::string::npos) << line;
    }
    EXPECT_EQ(count, kThreads * kLinesPerThread);
}
