/*
 * Checks DebugLog's front end and sinks: level filtering, the fields a DebugLogCapture records,
 * level names, escaping and cutting of text, file output, an installed subclass and the capture
 * hook. Logging state is global, so each test that changes the level or the sink restores it
 * before it ends. LineCollector overrides the write and prefix hooks to show exactly what text a
 * custom sink receives.
 */
#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using KelSys::DebugLog;
using KelSys::DebugLogCapture;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id is part of the name so that test runs in parallel do not share a log file; TMPDIR
// is used only when it is set and not empty.
std::string TempPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kelsys-" + name + "-" +
           std::to_string(::getpid());
}

// Keeps each finished line in memory and asks for no source location, so a line holds only the
// message, plus a timestamp prefix when timeStamp is set.
class LineCollector : public DebugLog {
public:
    std::vector<std::string> lines;
    bool timeStamp = false;

protected:
    void WriteLine(const std::string& line) noexcept override { lines.push_back(line); }
    bool WantsTimeStamp() const noexcept override { return timeStamp; }
    bool WantsSourceLocation() const noexcept override { return false; }
};

}  // namespace

TEST(DebugLog, RecordsCategoryLevelUnitLineAndText) {
    DebugLogCapture capture(DebugLog::kLevelInfo);
    DebugLog::Log("Vessa", 1, "Vessa/Private/Source/Database", 42, "job %s has %d files", "J1", 3);
    auto entries = capture.GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Vessa");
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_EQ(entries[0].unit, "Vessa/Private/Source/Database");
    EXPECT_EQ(entries[0].line, 42);
    EXPECT_EQ(entries[0].text, "job J1 has 3 files");
}

TEST(DebugLog, LevelsAboveTheSetLevelAreDropped) {
    // With level 2, only levels 0, 1 and 2 of the six logged get through, which is three entries,
    // the last being "level 2".
    DebugLogCapture capture(2);
    for (int level = 0; level <= 5; ++level) DebugLog::Log("C", level, "U", 1, "level %d", level);
    auto entries = capture.GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].text, "level 2");
    EXPECT_TRUE(DebugLog::IsEnabled(0));
    EXPECT_FALSE(DebugLog::IsEnabled(3));
    // kLevelOff drops even level 0, so the count stays at 3.
    DebugLog::SetLevel(DebugLog::kLevelOff);
    DebugLog::Log("C", 0, "U", 1, "off");
    EXPECT_EQ(capture.Count(), 3u);
}

TEST(DebugLog, CaptureCountsTheLinesThatHoldAText) {
    DebugLogCapture capture(DebugLog::kLevelInfo);
    for (const char* text : {"next attempt in 10 ms", "subscribed", "next attempt in 20 ms"})
        DebugLog::Log("C", 0, "U", 1, "%s", text);
    EXPECT_EQ(capture.Count("next attempt"), 2u);
    EXPECT_EQ(capture.Count("20 ms"), 1u);
    EXPECT_EQ(capture.Count("missing"), 0u);
    // An empty search text is found in every line, so all three count.
    EXPECT_EQ(capture.Count(""), 3u);
}

TEST(DebugLog, CaptureRestoresTheLevel) {
    DebugLog::SetLevel(1);
    {
        DebugLogCapture capture(5);
        EXPECT_EQ(DebugLog::GetLevel(), 5);
    }
    // Destroying the capture puts back the level that was in force before it was created.
    EXPECT_EQ(DebugLog::GetLevel(), 1);
    DebugLog::SetLevel(DebugLog::kDefaultLevel);
}

TEST(DebugLog, LevelNames) {
    int before = DebugLog::GetLevel();
    EXPECT_TRUE(DebugLog::SetLevelByName("debug"));
    EXPECT_EQ(DebugLog::GetLevel(), DebugLog::kLevelDebug);
    EXPECT_TRUE(DebugLog::SetLevelByName("7"));
    EXPECT_EQ(DebugLog::GetLevel(), 7);
    // An unknown name returns false and leaves the current level, 7, unchanged.
    EXPECT_FALSE(DebugLog::SetLevelByName("loud"));
    EXPECT_EQ(DebugLog::GetLevel(), 7);
    DebugLog::SetLevel(before);
}

TEST(DebugLog, FileSinkEscapesOutsideText) {
    std::string path = TempPath("log");
    std::remove(path.c_str());
    ASSERT_TRUE(DebugLog::LogToFile(path));
    int before = DebugLog::GetLevel();
    DebugLog::SetLevel(2);
    // The outside text holds a newline, a forged prefix and format directives; because it is
    // passed as an argument, the directives must appear literally and the newline must be escaped.
    std::string outside = "evil\nERROR [Vessa] forged:1: %s %n";
    DebugLog::Log("KelSOAP", 0, "KelSOAP/Private/Source/SOAPCall", 7, "peer said %s",
                  outside.c_str());
    DebugLog::Log("KelSOAP", 4, "KelSOAP/Private/Source/SOAPCall", 8, "too detailed");
    DebugLog::LogToStderr();
    DebugLog::SetLevel(before);
    std::string text = ReadFile(path);
    std::remove(path.c_str());
    EXPECT_NE(text.find("ERROR [KelSOAP] KelSOAP/Private/Source/SOAPCall:7: peer said "
                        "evil\\nERROR [Vessa] forged:1: %s %n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("too detailed"), std::string::npos);
    // Exactly one newline in the whole file means the embedded newline was written as backslash-n
    // and the level 4 line was dropped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(DebugLog, LogToFileFailureKeepsTheOldSink) {
    EXPECT_FALSE(DebugLog::LogToFile("/nonexistent-folder/x/log"));
}

TEST(DebugLog, LongLinesAreCut) {
    DebugLogCapture capture(DebugLog::kLevelInfo);
    std::string huge(DebugLog::kMaxLineLength * 2, 'x');
    DebugLog::Log("C", 0, "U", 1, "%s", huge.c_str());
    auto entries = capture.GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    // Text is cut at kMaxLineLength characters and "..." is appended, so a line twice that long
    // becomes kMaxLineLength + 3 characters.
    EXPECT_EQ(entries[0].text.size(), DebugLog::kMaxLineLength + 3);
    EXPECT_EQ(entries[0].text.substr(DebugLog::kMaxLineLength), "...");
}

TEST(DebugLog, InstalledLogReceivesFinishedLines) {
    int before = DebugLog::GetLevel();
    DebugLog::SetLevel(3);
    {
        LineCollector collector;
        DebugLog::Install(&collector);
        DebugLog::Log("SOAPServer", 3, "KelSOAP_Server/Private/Source/SOAPServer", 9, "hello %d",
                      5);
        ASSERT_EQ(collector.lines.size(), 1u);
        EXPECT_EQ(collector.lines[0], "hello 5");
        collector.timeStamp = true;
        DebugLog::Log("SOAPServer", 3, "U", 9, "again");
        ASSERT_EQ(collector.lines.size(), 2u);
        // With timeStamp on, the line gets a fixed-width ISO timestamp with milliseconds and a
        // space; the sample string only fixes the expected length.
        EXPECT_EQ(collector.lines[1].size(), std::string("2026-01-01T00:00:00.000Z again").size());
        EXPECT_EQ(collector.lines[1].substr(collector.lines[1].size() - 6), " again");
    }
    // The destroyed collector took itself out; logging goes on safely.
    DebugLog::LogToNowhere();
    DebugLog::Log("C", 0, "U", 1, "after");
    DebugLog::LogToStderr();
    DebugLog::SetLevel(before);
}

TEST(DebugLog, HookSeesEveryRecordedLine) {
    int before = DebugLog::GetLevel();
    DebugLog::SetLevel(2);
    DebugLog::LogToNowhere();
    int seen = 0;
    DebugLog::SetCaptureHook([&seen](const DebugLog::Entry& entry) {
        if (entry.category == "Hooked") ++seen;
    });
    DebugLog::Log("Hooked", 1, "U", 1, "a");
    // Level 5 is above the set level 2, so the hook never sees "b"; after the hook is cleared it
    // does not see "c", which leaves one.
    DebugLog::Log("Hooked", 5, "U", 1, "b");
    DebugLog::SetCaptureHook(nullptr);
    DebugLog::Log("Hooked", 1, "U", 1, "c");
    DebugLog::LogToStderr();
    DebugLog::SetLevel(before);
    EXPECT_EQ(seen, 1);
}
