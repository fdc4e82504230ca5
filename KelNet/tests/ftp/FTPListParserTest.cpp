// The listing parser: Unix and DOS lines, the date reader and the failures that fail a listing.
#include <KelNet/Exception.h>
#include <KelNet/FTPListParser.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace KelNet;

namespace {

// Expected time fields as the parser stores them: the year is the full year (2017, not years since
// 1900), the month counts from 0, and the year stays 0 when a Unix line gives a clock time instead
// of a year.
struct Time {
    int year, month, day, hour, minute;
};

// One listing line, with the name, permission string and time the parser must produce from it.
struct LineCase {
    const char* line;
    const char* name;
    const char* permissions;
    Time time;
};

// Besides the five fields the parser sets, seconds, weekday, day of year and the DST flag must all
// be 0. On success ParseFTPTime must even reset tm_sec, which ReadsByFormat presets to 42.
void ExpectTime(const std::tm& t, const Time& want) {
    EXPECT_EQ(t.tm_year, want.year);
    EXPECT_EQ(t.tm_mon, want.month);
    EXPECT_EQ(t.tm_mday, want.day);
    EXPECT_EQ(t.tm_hour, want.hour);
    EXPECT_EQ(t.tm_min, want.minute);
    EXPECT_EQ(t.tm_sec, 0);
    EXPECT_EQ(t.tm_wday, 0);
    EXPECT_EQ(t.tm_yday, 0);
    EXPECT_EQ(t.tm_isdst, 0);
}

// Returns the name of the ErrorException that ParseFTPListLine throws and requires its error code
// to be 0. A line that parses, or is skipped, yields "(no failure)", so the mismatch shows in the
// caller's comparison. Other exception types propagate and fail the test.
std::string FailureOf(const std::string& line) {
    FTPFileInfo entry;
    try {
        ParseFTPListLine(line, entry);
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error(), 0);
        return e.name();
    }
    return "(no failure)";
}

// Reads the whole capture in binary mode, so CR bytes reach the caller unchanged. A missing file
// gives an empty string, which the caller asserts against.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(FTP_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// DOS lines carry no permissions, so the parser supplies them: "drwxr-xr-x" for <DIR> and
// "-rwxr-xr-x" for a size column. 12:00AM maps to hour 0 and 12:15PM to hour 12. Two-digit years
// 18 and 99 become 2018 and 1999.
TEST(FTPListParser, ReadsUnixAndDosLines) {
    const LineCase cases[] = {
        {"-rw-r--r--   1 owner group   1234 Jan 15 10:30 my file.txt",
         "my file.txt",
         "-rw-r--r--",
         {0, 0, 15, 10, 30}},
        {"drwxr-xr-x   2 owner group   4096 Mar  3  2017 docs",
         "docs",
         "drwxr-xr-x",
         {2017, 2, 3, 0, 0}},
        {"lrwxrwxrwx   1 owner group      6 Dec 31 23:59 link -> target",
         "link -> target",
         "lrwxrwxrwx",
         {0, 11, 31, 23, 59}},
        // An owner beginning with a month letter is tried as a date first.
        {"-rw-r--r--   1 Admin Del     12 Feb 28 08:05 report.pdf",
         "report.pdf",
         "-rw-r--r--",
         {0, 1, 28, 8, 5}},
        // Further blanks after the date's separator belong to the name.
        {"-rw-r--r--   1 o g 1 Jan 15 10:30  two blanks",
         " two blanks",
         "-rw-r--r--",
         {0, 0, 15, 10, 30}},
        // A date field followed by one character: an empty name.
        {"-rw-r--r--   1 o g 1 Jan 15 10:30 ", "", "-rw-r--r--", {0, 0, 15, 10, 30}},
        {"01-15-18  10:30PM       <DIR>          archive",
         "archive",
         "drwxr-xr-x",
         {2018, 0, 15, 22, 30}},
        {"01-15-18  10:30AM       <DIR>          archive",
         "archive",
         "drwxr-xr-x",
         {2018, 0, 15, 10, 30}},
        // The name is the rest after the size column, blanks included.
        {"01-15-18  09:05AM                 1234 a b.txt",
         "a b.txt",
         "-rwxr-xr-x",
         {2018, 0, 15, 9, 5}},
        {"01-15-18  09:05AM       <DIR>          My Folder",
         "My Folder",
         "drwxr-xr-x",
         {2018, 0, 15, 9, 5}},
        {"12-31-99  12:00AM                    0 midnight",
         "midnight",
         "-rwxr-xr-x",
         {1999, 11, 31, 0, 0}},
        {"12-31-99  12:15PM                    0 noon",
         "noon",
         "-rwxr-xr-x",
         {1999, 11, 31, 12, 15}},
        // Without a size or <DIR> column the name follows the last blank; an unreadable
        // time stays zero.
        {"xx-yy-zz  later stuff name", "name", "-rwxr-xr-x", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FTPFileInfo entry;
        // ASSERT ends the whole test at the first line the parser skips, rather than comparing the
        // fields of an entry it never filled.
        ASSERT_TRUE(ParseFTPListLine(c.line, entry));
        EXPECT_EQ(entry.GetName(), c.name);
        EXPECT_EQ(entry.GetPermissions(), c.permissions);
        // The directory flag must agree with the first permission character, for DOS lines as well
        // as Unix ones.
        EXPECT_EQ(entry.IsDirectory(), c.permissions[0] == 'd');
        ExpectTime(entry.GetTime(), c.time);
    }
}

// A false return means "skip this line", not a failure: the empty line and a "total" line give no
// entry.
TEST(FTPListParser, SkipsEmptyAndTotalLines) {
    FTPFileInfo entry;
    EXPECT_FALSE(ParseFTPListLine("", entry));
    EXPECT_FALSE(ParseFTPListLine("total 12", entry));
    // Only the word "total" itself marks the line.
    ASSERT_TRUE(ParseFTPListLine("totals 12", entry));
    // Parsed as an entry instead, the line's name is the text after the blank.
    EXPECT_EQ(entry.GetName(), "12");
}

// Each line must make ParseFTPListLine throw exactly this message. In a listing line the DOS date
// must have a two-digit year, and a type column of <JUNCTION> or "x>" is rejected as unknown.
TEST(FTPListParser, FailsLinesItCannotRead) {
    const struct {
        const char* line;
        const char* failure;
    } cases[] = {
        {"-rw-r--r--   1 owner group   1234 nodate here",
         "Unsupported FTP server (unable to find date)"},
        {"01-15-2018  10:30PM  <DIR>  archive", "Unsupported FTP server (unable to find date)"},
        {"oneword", "Unsupported FTP server (unable to find filename)"},
        // A Unix line that ends with its date field has no name.
        {"-rw-r--r--   1 owner group   1234 Jan 15 10:30",
         "Unsupported FTP server (unable to find filename)"},
        {"01-15-18  10:30PM       <JUNCTION>     archive",
         "Unsupported FTP server (unknown LIST response type)"},
        {"01-15-18  10:30PM  x>     archive",
         "Unsupported FTP server (unknown LIST response type)"},
        {"01-15-18  10:30PM       <DIR>", "Unsupported FTP server (unable to find filename)"},
        {"01-15-18  10:30PM       <DIR>    ", "Unsupported FTP server (unable to find filename)"},
    };
    // The line is streamed into the message, so a mismatch names the line that failed.
    for (const auto& c : cases) EXPECT_EQ(FailureOf(c.line), c.failure) << c.line;
}

// ParseFTPListing keeps only lines ended by a line feed. The last line here has none and is
// dropped, and "total" and the empty line are skipped, leaving docs and a.txt in their original
// order.
TEST(FTPListParser, ListingKeepsOrderDropsTheUnendedLineAndFailsWhole) {
    const std::string listing =
        "total 8\n"
        "drwxr-xr-x   2 o g 4096 Mar  3  2017 docs\n"
        "\n"
        "-rw-r--r--   1 o g   12 Jan 15 10:30 a.txt\n"
        "-rw-r--r--   1 o g   12 Jan 15 10:30 unended";
    const auto entries = ParseFTPListing(listing);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].GetName(), "docs");
    EXPECT_EQ(entries[1].GetName(), "a.txt");
    // A listing with no line feed at all yields no entries rather than a failure.
    EXPECT_TRUE(ParseFTPListing("-rw-r--r--   1 o g   12 Jan 15 10:30 a.txt").empty());
    // One unreadable line after a good one throws for the whole listing instead of returning the
    // good entry.
    EXPECT_THROW(ParseFTPListing("-rw-r--r--   1 o g 1 Jan 15 10:30 a\nbad\n"), ErrorException);
}

// NameLess compares raw bytes, case-sensitive and unsigned. 'B' (0x42) sorts before 'a' (0x61),
// and the two-byte UTF-8 a-umlaut, whose first byte is 0xC3, sorts after 'a'. Equal names are not
// less.
TEST(FTPListParser, NameLessComparesBytes) {
    const std::tm zero{};
    EXPECT_TRUE(FTPFileInfo::NameLess(FTPFileInfo("B", "", zero), FTPFileInfo("a", "", zero)));
    EXPECT_TRUE(
        FTPFileInfo::NameLess(FTPFileInfo("a", "", zero), FTPFileInfo("\xc3\xa4", "", zero)));
    EXPECT_FALSE(FTPFileInfo::NameLess(FTPFileInfo("a", "", zero), FTPFileInfo("a", "", zero)));
}

TEST(FTPListParser, ReadsListingsCapturedFromRealServers) {
    // LIST output of the two servers of the peer tests for one folder (CR LF turned into LF
    // LF, as the transfer hands it over).
    for (const char* name : {"pyftpdlib.list", "vsftpd.list"}) {
        SCOPED_TRACE(name);
        std::string text = Fixture(name);
        ASSERT_FALSE(text.empty());
        // Each CR becomes LF, so a CR LF ending turns into two line feeds, and the empty line
        // between them is skipped.
        for (auto& c : text)
            if (c == '\r') c = '\n';
        const auto entries = ParseFTPListing(text);
        // The entries come in the capture's own order, since ParseFTPListing keeps line order.
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].GetName(), "a b.txt");
        EXPECT_FALSE(entries[0].IsDirectory());
        EXPECT_EQ(entries[1].GetName(), "data.bin");
        EXPECT_EQ(entries[2].GetName(), "old.txt");
        // old.txt's line carries a year rather than a clock time, so tm_year holds 2017, and
        // tm_mon holds 2 for March.
        EXPECT_EQ(entries[2].GetTime().tm_year, 2017);
        EXPECT_EQ(entries[2].GetTime().tm_mon, 2);
        EXPECT_EQ(entries[2].GetTime().tm_mday, 3);
        EXPECT_EQ(entries[3].GetName(), "sub dir");
        EXPECT_TRUE(entries[3].IsDirectory());
    }
}

// %b is a case-sensitive month abbreviation ("jan" fails), %d runs 1..31, %H 0..23 and %M 0..59.
// %h is a 12-hour clock with an optional AM/PM (12:00AM is 0, 13:00PM fails). %Y takes four digits
// or two, with 50 becoming 2050 and 51 becoming 1951.
TEST(FTPTime, ReadsByFormat) {
    const struct {
        const char* text;
        const char* format;
        bool ok;
        Time time;
    } cases[] = {
        {"Jan 15  2018", "%b %d %H:%M", false, {}},
        {"Jan 15  2018", "%b %d  %Y", true, {2018, 0, 15, 0, 0}},
        {"Dec  1 23:59", "%b %d %H:%M", true, {0, 11, 1, 23, 59}},
        {"jan 15 10:30", "%b %d %H:%M", false, {}},
        {"Jan 32 10:30", "%b %d %H:%M", false, {}},
        {"Jan 15 24:00", "%b %d %H:%M", false, {}},
        {"Jan 15 10:60", "%b %d %H:%M", false, {}},
        {"Jan 15 1x:30", "%b %d %H:%M", false, {}},
        {"01-15-50 01:00AM", "%m-%d-%Y %h:%M", true, {2050, 0, 15, 1, 0}},
        {"01-15-51 01:00PM", "%m-%d-%Y %h:%M", true, {1951, 0, 15, 13, 0}},
        {"13-15-51 01:00PM", "%m-%d-%Y %h:%M", false, {}},
        {"01-15-2018 12:00AM", "%m-%d-%Y %h:%M", true, {2018, 0, 15, 0, 0}},
        {"01-15-2018 12:00PM", "%m-%d-%Y %h:%M", true, {2018, 0, 15, 12, 0}},
        {"01-15-2018 12:00", "%m-%d-%Y %h:%M", true, {2018, 0, 15, 12, 0}},
        {"01-15-2018 13:00PM", "%m-%d-%Y %h:%M", false, {}},
        {"01-15", "%m-%d-%Y", false, {}},
        // Runs of delimiters separate like one; unknown format tokens consume a token.
        {"Jan ;; 15 ..x 2018", "%b %d %q %Y", true, {2018, 0, 15, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.format);
        std::tm time{};
        // The preset 42 shows that a failed read leaves the tm untouched.
        time.tm_sec = 42;  // untouched on failure
        EXPECT_EQ(ParseFTPTime(c.text, c.format, time), c.ok);
        if (c.ok)
            ExpectTime(time, c.time);
        else
            EXPECT_EQ(time.tm_sec, 42);
    }
}

// NextTimeToken skips leading delimiters, returns the run up to the next delimiter and cuts the
// text to start at that delimiter. "  ab-cd" gives "ab" and leaves "-cd", then gives "cd" and
// leaves "".
TEST(FTPTime, NextTokenShortensTheText) {
    std::string text = "  ab-cd";
    EXPECT_EQ(NextTimeToken(text, " -"), "ab");
    EXPECT_EQ(text, "-cd");
    EXPECT_EQ(NextTimeToken(text, " -"), "cd");
    EXPECT_EQ(text, "");
    // Text made only of delimiters yields an empty token and is left as it was, so an empty result
    // means nothing was consumed.
    text = " --";
    EXPECT_EQ(NextTimeToken(text, " -"), "");
    EXPECT_EQ(text, " --");
}

// The search starts at offset 11, past the permissions. Owner and group words that begin like a
// month fail as dates, and the search moves on to "Nov  5 07:45".
TEST(FTPTime, FindsTheUnixDateAfterFalseStarts) {
    std::tm time{};
    const std::string line = "-rw-r--r-- 1 Admin Mary 5 Nov  5 07:45 x";
    const auto end = FindUnixListDate(line, 11, time);
    ASSERT_TRUE(end.has_value());
    // The returned index is the blank after the date, so the name starts one past it.
    EXPECT_EQ(line.substr(*end + 1), "x");
    ExpectTime(time, {0, 10, 5, 7, 45});
    // A line with no date yields an empty optional rather than an exception.
    EXPECT_FALSE(FindUnixListDate("-rw 1 Admin Jane 5 x", 4, time).has_value());
}
