/*
 * Tests several small KelSys services: assertion reporting, localized string lookup, Latin-1
 * conversion, dates under a fixed clock, debug logging, file I/O and creation times. Several tests
 * install process-wide hooks (the assert listener, the clock, the debug log, TZ). Each puts them
 * back before it ends, so later tests see the defaults.
 */
#include <KelSys/AssertListener.h>
#include <KelSys/DateTime.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileIO.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FourCharCode.h>
#include <KelSys/Localization.h>
#include <KelSys/TextFunctions.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

using namespace KelSys;

namespace {

class RecordingListener : public AssertListener {
public:
    std::string expression;
    int line = 0;
    // Records what it was given and clears breakIntoDebugger so a failing assertion does not stop
    // the run.
    bool ReportFailedAssertion(const char*, const char* expr, int lineNumber, const char*,
                               bool& breakIntoDebugger) override {
        expression = expr;
        line = lineNumber;
        breakIntoDebugger = false;
        return false;
    }
};

}  // namespace

TEST(AssertListener, ReceivesFailedAssertions) {
    RecordingListener listener;
    setAssertListener(&listener);
    int value = 3;
    KELSYS_ASSERT(value == 4);
    // __LINE__ - 1 is the line of the failing assertion above.
    int expectedLine = __LINE__ - 1;
    // A passing assertion must not reach the listener, or the recorded fields would change.
    KELSYS_ASSERT(value == 3);
    setAssertListener(nullptr);
    EXPECT_EQ(listener.expression, "value == 4");
    EXPECT_EQ(listener.line, expectedLine);
}

TEST(Localization, RegisteredTextsAndFallbacks) {
    // With an empty default the key itself comes back, and a non-empty default is returned
    // instead. A text set for one component is not seen under another.
    EXPECT_EQ(Localization::GetString("Rndz/eror/NO_SERVER", "KelNet", u""),
              u"Rndz/eror/NO_SERVER");
    EXPECT_EQ(Localization::GetString("Rndz/eror/NO_SERVER", "KelNet", u"none"), u"none");
    Localization::SetString("Rndz/eror/NO_SERVER", "KelNet", u"No server");
    EXPECT_EQ(Localization::GetString("Rndz/eror/NO_SERVER", "KelNet", u""), u"No server");
    EXPECT_EQ(Localization::GetString("Rndz/eror/NO_SERVER", "Other", u""), u"Rndz/eror/NO_SERVER");
}

TEST(TextFunctions, ISOLatin1) {
    char buffer[16];
    // Each character outside Latin-1 becomes one '?', the surrogate pair included, so five
    // characters are written. The count excludes the terminator.
    EXPECT_EQ(Uni16CharToISOLatin1CString(u"a\u00E4\u20AC\U0001F600b", buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer), "a\xE4??b");
    // A buffer of 2 holds one character plus the terminator, and size 0 holds nothing and gives
    // -1.
    EXPECT_EQ(Uni16CharToISOLatin1CString(u"abc", buffer, 2), 1);
    EXPECT_EQ(std::string(buffer), "a");
    EXPECT_EQ(Uni16CharToISOLatin1CString(u"abc", buffer, 0), -1);
}

TEST(Date, TodayAndYesterday) {
    // A fixed clock and UTC make Today() independent of when and where the test runs, and both are
    // undone at the end.
    DateTime::SetClockForTesting([] { return int64_t{1798761600000}; });  // 2027-01-01T00:00Z
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(Date::Today(), Date(2027, 1, 1));
    EXPECT_EQ(Date::Yesterday(), Date(2026, 12, 31));
    EXPECT_EQ(Date::Yesterday().GetYear(), 2026);
    EXPECT_EQ(Date::Yesterday().GetMonth(), 12);
    ::unsetenv("TZ");
    ::tzset();
    DateTime::SetClockForTesting(nullptr);
}

TEST(DebugLog, StopAndStartLogging) {
    struct Collector : DebugLog {
        int lines = 0;
        void WriteLine(const std::string&) noexcept override { ++lines; }
    } collector;
    int before = DebugLog::GetLevel();
    DebugLog::Install(&collector);
    collector.SetDefaultDebugLevel(2);
    EXPECT_EQ(DebugLog::GetLevel(), 2);
    DebugLog::Log("C", 1, "U", 1, "one");
    DebugLog::StopLogging();
    EXPECT_FALSE(DebugLog::IsLogging());
    DebugLog::Log("C", 1, "U", 1, "dropped");
    DebugLog::StartLogging();
    DebugLog::Log("C", 1, "U", 1, "two");
    DebugLog::Install(nullptr);
    DebugLog::SetLevel(before);
    // Only the two lines written while logging was on arrive, because the call made while stopped
    // is dropped.
    EXPECT_EQ(collector.lines, 2);
}

TEST(FileIO, WritesReadsAndSeeks) {
    TempFolder temp;
    FileSpec file = temp.Get().GetChild("data.bin");
    ASSERT_TRUE(FileSpecFunctions::CreateFile(file, MakeFourCharCode("BINA")));
    // A second create fails and reports EEXIST through GetLastError.
    EXPECT_FALSE(FileSpecFunctions::CreateFile(file));
    EXPECT_EQ(FileSpecFunctions::GetLastError(), EEXIST);
    {
        FileIO out;
        ASSERT_TRUE(out.Open(file, FileIO::kAccessWrite, 0x20, 0, 2));
        ASSERT_TRUE(out.Seek(0, FileIOBase::kSeekFromStart));
        EXPECT_EQ(out.Write("hello world", 11), 11);
    }
    FileIO in;
    ASSERT_TRUE(in.Open(file, FileIO::kAccessRead));
    EXPECT_EQ(in.GetFileLength(), 11);
    char buffer[32] = {};
    EXPECT_TRUE(in.Seek(6, FileIOBase::kSeekFromStart));
    EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer), "world");
    // Seeking to 6 leaves exactly the five bytes of "world", and a further read at the end returns
    // 0.
    EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(in.Seek(0, 7));
    {
        FileIO again;  // writing starts the file anew
        ASSERT_TRUE(again.Open(file, FileIO::kAccessWrite));
        EXPECT_EQ(again.Write("hi", 2), 2);
    }
    // A size of 2 shows that the earlier 11 bytes were discarded.
    EXPECT_EQ(FileSpecFunctions::GetFileSize(file), 2);

    FileIO missing;
    EXPECT_FALSE(missing.Open(temp.Get().GetChild("none"), FileIO::kAccessRead));
    // A failed open reports ENOENT through GetLastError, and reads on it return -1.
    EXPECT_EQ(missing.GetLastError(), ENOENT);
    EXPECT_EQ(missing.Read(buffer, 1), -1);
    ::symlink(file.GetFullPathUTF8().c_str(), temp.Path("link").c_str());
    // Neither Open nor CreateFile follows a symbolic link to the file, and a folder cannot be
    // opened as a file.
    FileIO throughLink;
    EXPECT_FALSE(throughLink.Open(temp.Get().GetChild("link"), FileIO::kAccessRead));
    EXPECT_FALSE(FileSpecFunctions::CreateFile(temp.Get().GetChild("link")));
    FileIO folder;
    EXPECT_FALSE(folder.Open(temp.Get(), FileIO::kAccessRead));
}

TEST(FileSpecFunctions, CreationTimeIsRecent) {
    TempFolder temp;
    FileSpec file = temp.Get().GetChild("new");
    ASSERT_TRUE(FileSpecFunctions::CreateFile(file));
    int64_t created = FileSpecFunctions::GetFileCreationTime(file);
    // Creation time is in nanoseconds, so now is converted from seconds and the check allows 60 s
    // either way. A missing file gives 0.
    int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000000000;
    EXPECT_GT(created, now - int64_t{60} * 1000000000);
    EXPECT_LT(created, now + int64_t{60} * 1000000000);
    EXPECT_EQ(FileSpecFunctions::GetFileCreationTime(temp.Get().GetChild("none")), 0);
}
