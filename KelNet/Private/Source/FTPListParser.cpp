/*
 * Turns the text of an FTP LIST reply into FTPFileInfo entries, one for each line that names a
 * file or folder. ParseFTPListing cuts the reply at each LF and hands every line to
 * ParseFTPListLine. That function reads the first word to choose between the Unix "ls -l" layout
 * and the DOS layout. Dates in both layouts go through ParseFTPTime, a small format matcher that
 * pulls tokens with NextTimeToken. DOS entries get made-up permission strings, so callers can
 * check the first character of the permissions for both layouts. A line that matches neither
 * layout throws ErrorException with one of the fixed "Unsupported FTP server" texts.
 */
#include <KelNet/FTPListParser.h>

#include <KelNet/Exception.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace KelNet {

namespace {

// These texts are thrown as ErrorException names with code 0 through Fail.
const char* const kNoDate = "Unsupported FTP server (unable to find date)";
const char* const kNoName = "Unsupported FTP server (unable to find filename)";
const char* const kUnknownType = "Unsupported FTP server (unknown LIST response type)";

// Any run of these characters separates time tokens. Because '-' is among them, "01-15-18" splits
// into three tokens and a sign never reaches ReadNumber.
const std::string kTimeDelimiters = " ;:,./-";
// Capital first letters of the month names.
const char* const kMonthInitials = "JFMASOND";
// Width of the Unix date field ("Jan 15 10:30", "Jan 15  2018").
constexpr std::size_t kUnixDateWidth = 12;
constexpr std::size_t kUnixPermissionsWidth = 10;
// DOS listings carry no permissions, so their entries get these Unix-style strings, which differ
// only in the leading 'd'.
const char* const kDirectoryPermissions = "drwxr-xr-x";
const char* const kFilePermissions = "-rwxr-xr-x";
const char* const kDirectoryMark = "<DIR>";
// Years below this are two-digit years.
constexpr int kFirstFullYear = 1900;
// Two-digit years up to this one belong to 2000 on.
constexpr int kCenturyPivot = 50;

const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The whole token as a decimal number.
bool ReadNumber(std::string_view token, int& value) {
    if (token.empty()) return false;
    // The parse must use up the whole token, so "15x" fails where a prefix parse would read 15.
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// A minute token may end in an AM or PM marker.
std::string_view WithoutDayHalf(std::string_view token) {
    if (token.size() > 2) {
        const std::string_view tail = token.substr(token.size() - 2);
        if (tail == "AM" || tail == "PM") return token.substr(0, token.size() - 2);
    }
    return token;
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool IsAllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void Fail(const char* name) {
    throw ErrorException(0, name);
}

// The word that starts at `pos` (after blanks) and the position after it.
std::string WordAt(const std::string& line, std::size_t& pos) {
    // With nothing left but blanks, the result is an empty word and pos moves to the end of the
    // line, so further calls also return empty words.
    const std::size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string::npos) {
        pos = line.size();
        return std::string();
    }
    const std::size_t end = line.find(' ', start);
    pos = end == std::string::npos ? line.size() : end;
    return line.substr(start, pos - start);
}

void ParseDosTime(const std::string& line, const std::string& firstWord, std::tm& time) {
    const std::size_t blank = line.find(' ');
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    // The time text is cut to the length of the date word, counted from just after the first
    // blank. For "01-15-18  10:30PM  <DIR>  x" the rest begins " 10:30PM", and 8 characters give "
    // 10:30PM".
    std::string timeText = rest.substr(0, firstWord.size());
    // The result is not checked; ParseFTPTime writes time only on success, so an unreadable date
    // leaves the caller's zeroed time.
    ParseFTPTime(firstWord + " " + timeText, "%m-%d-%Y %h:%M", time);
}

void ParseDosLine(const std::string& line, const std::string& firstWord, FTPFileInfo& entry) {
    std::tm time{};
    ParseDosTime(line, firstWord, time);

    // The column after date and time is a size or the directory mark; the name is the rest
    // of the line after it, blanks included.
    std::size_t pos = firstWord.size();
    // The first call skips the time word, so the next word is the size-or-directory column.
    WordAt(line, pos);
    const std::string column = WordAt(line, pos);
    // For "01-15-18  10:30PM  <DIR>  My Folder" the column is "<DIR>", and the name is "My
    // Folder", with its inner blank kept.
    if (column == kDirectoryMark || IsAllDigits(column)) {
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) Fail(kNoName);
        entry =
            FTPFileInfo(line.substr(start),
                        column == kDirectoryMark ? kDirectoryPermissions : kFilePermissions, time);
        return;
    }

    // Any other line: the name follows the last blank.
    const std::size_t last = line.rfind(' ');
    if (last == std::string::npos) Fail(kNoName);
    const std::string before = line.substr(0, last);
    const char* permissions = kFilePermissions;
    const std::size_t mark = before.rfind('>');
    if (mark != std::string::npos) {
        // Text ending in '>' before the last blank counts as a directory only when "DIR" comes
        // right before it; any other '>' is rejected.
        if (mark < 3 || before.compare(mark - 3, 3, "DIR") != 0) Fail(kUnknownType);
        permissions = kDirectoryPermissions;
    }
    entry = FTPFileInfo(line.substr(last + 1), permissions, time);
}

void ParseUnixLine(const std::string& line, const std::string& firstWord, FTPFileInfo& entry) {
    const std::size_t blank = line.find(' ');
    std::tm time{};
    // The date search starts after the permissions word, so its letters are never tried as a
    // month.
    const auto dateEnd = FindUnixListDate(line, blank == std::string::npos ? 0 : blank + 1, time);
    if (!dateEnd) Fail(kNoDate);
    // One blank separates the date field from the name.
    const std::size_t nameStart = *dateEnd + 1;
    // nameStart can pass the end of the line only when the date field ran to the very end of the
    // line.
    if (nameStart > line.size()) Fail(kNoName);
    entry = FTPFileInfo(line.substr(nameStart), firstWord, time);
}

}  // namespace

std::vector<FTPFileInfo> ParseFTPListing(const std::string& listing) {
    std::vector<FTPFileInfo> entries;
    // One entry per line at most: no regrowing (and copying) of a large listing's entries.
    entries.reserve(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')));
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = listing.find('\n', start);
        if (lf == std::string::npos) break;
        FTPFileInfo entry;
        if (ParseFTPListLine(listing.substr(start, lf - start), entry))
            entries.push_back(std::move(entry));
        start = lf + 1;
    }
    return entries;
}

bool ParseFTPListLine(const std::string& line, FTPFileInfo& entry) {
    if (line.empty()) return false;
    // With no blank at all, the first word is the whole line.
    const std::string firstWord = line.substr(0, line.find(' '));
    if (firstWord == "total") return false;
    // A 10-character first word, or one starting with '-' or 'd', picks the Unix layout. Any other
    // line, including one that starts with a digit date, is read as DOS.
    if (firstWord.size() == kUnixPermissionsWidth ||
        (!firstWord.empty() && (firstWord[0] == '-' || firstWord[0] == 'd')))
        ParseUnixLine(line, firstWord, entry);
    else
        ParseDosLine(line, firstWord, entry);
    return true;
}

std::optional<std::size_t> FindUnixListDate(const std::string& line, std::size_t start,
                                            std::tm& time) {
    std::size_t pos = start;
    for (;;) {
        // Only a capital month initial can start a candidate field. For an owner such as "Mary",
        // the field "Mary group 1" fails, and the search moves to the next blank.
        pos = line.find_first_of(kMonthInitials, pos);
        if (pos == std::string::npos) return std::nullopt;
        const std::string field = line.substr(pos, kUnixDateWidth);
        // The order matters. "Jan 15 10:30" read as a year would pass as %Y "10", which becomes
        // 2010. "Jan 15  2018" fails the first format because hour 2018 is out of range, so it
        // falls through to the year format.
        if (ParseFTPTime(field, "%b %d %H:%M", time) || ParseFTPTime(field, "%b %d  %Y", time))
            return pos + kUnixDateWidth;
        // The next search starts at this blank, so it can never find the same letter again.
        pos = line.find(' ', pos);
        if (pos == std::string::npos) return std::nullopt;
    }
}

bool ParseFTPTime(const std::string& text, const std::string& format, std::tm& time) {
    // Format and text are consumed token by token in step. A format field that none of the
    // branches knows still uses up one text token, and text left over after the last field is
    // ignored.
    std::tm result{};
    std::string restText = text;
    std::string restFormat = format;
    for (;;) {
        const std::string field = NextTimeToken(restFormat, kTimeDelimiters);
        if (field.empty()) {
            time = result;
            return true;
        }
        const std::string token = NextTimeToken(restText, kTimeDelimiters);
        // Running out of text before the format ends is a failure, and time stays untouched.
        if (token.empty()) return false;
        int value = 0;
        if (field == "%b") {
            int month = -1;
            for (std::size_t i = 0; i < kMonths.size(); ++i)
                if (token == kMonths[i]) month = static_cast<int>(i);
            if (month < 0) return false;
            result.tm_mon = month;
        } else if (field == "%d") {
            if (!ReadNumber(token, value) || value < 1 || value > 31) return false;
            result.tm_mday = value;
        } else if (field == "%H") {
            if (!ReadNumber(token, value) || value < 0 || value > 23) return false;
            result.tm_hour = value;
        } else if (field == "%M") {
            if (!ReadNumber(WithoutDayHalf(token), value) || value < 0 || value > 59) return false;
            result.tm_min = value;
        } else if (field == "%h") {
            if (!ReadNumber(token, value)) return false;
            // restText still holds everything after the hour. For "10:30PM" it is ":30PM", so the
            // marker is found and hour 10 becomes 22. The marker counts only when it is at the
            // very end of the text.
            const bool pm = EndsWith(restText, "PM");
            // Twelve o'clock of a 12-hour time: 12AM is hour 0, 12PM hour 12.
            if (value == 12 && (pm || EndsWith(restText, "AM"))) value = 0;
            if (pm) value += 12;
            if (value < 0 || value > 23) return false;
            result.tm_hour = value;
        } else if (field == "%m") {
            if (!ReadNumber(token, value) || value < 1 || value > 12) return false;
            result.tm_mon = value - 1;
        } else if (field == "%Y") {
            if (!ReadNumber(token, value)) return false;
            // Two-digit years pivot at 50: 18 becomes 2018, 50 becomes 2050, and 51 becomes 1951.
            // tm_year keeps the full year, not the offset from 1900.
            if (value < kFirstFullYear) value += value <= kCenturyPivot ? 2000 : 1900;
            if (value < kFirstFullYear) return false;
            result.tm_year = value;
        }
    }
}

std::string NextTimeToken(std::string& text, const std::string& delimiters) {
    // A text made only of delimiters gives an empty token, which ParseFTPTime reads as the end of
    // the text or of the format.
    const std::size_t start = text.find_first_not_of(delimiters);
    if (start == std::string::npos) return std::string();
    const std::size_t end = text.find_first_of(delimiters, start);
    std::string token =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The remainder keeps its leading delimiter, so a later EndsWith check on it still sees the
    // original ending.
    text = end == std::string::npos ? std::string() : text.substr(end);
    return token;
}

}  // namespace KelNet
