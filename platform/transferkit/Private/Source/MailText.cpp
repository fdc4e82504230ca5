/*
 * Helpers for mail header text: parsing and rewriting address lists, folding long header lines,
 * formatting dates and collecting server reply lines. ParseAddressList runs a ListReader that
 * yields entries, each a single mailbox or a named group. FormatAddressList writes the entries
 * back and turns non-ASCII display names into UTF-8 encoded words. FoldHeader then breaks a value
 * into lines within kHeaderLineLimit and splits long Q encoded words where it can. ReplyLog joins
 * the lines of a numbered, possibly multi-line reply and keeps the text of the last one whose code
 * is 400 or more.
 */
#include "MailText.h"

#include <transferkit/NetCode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace transferkit::mailtext {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Removes spaces and tabs only, not CR or LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Reads the address-list grammar left to right; quoted strings and comments are skipped
// whole, so their commas, brackets and colons never split anything.
class ListReader {
public:
    explicit ListReader(std::string_view text) : mText(text) {}

    // Fills entries left to right and skips empty items between commas. On the first error it
    // stops and returns false with the text, and entries read before the error stay in the vector.
    // Example: "a@x, , b@y" gives two entries.
    bool Read(std::vector<AddressEntry>& entries, std::string& error) {
        entries.clear();
        // Fail only records the error; the loop below sees it and never starts.
        if (HasLineBreakOrNul(mText)) Fail("Line break or NUL in an address list");
        while (mError.empty()) {
            SkipBlanksAndComments();
            if (!mError.empty()) break;
            if (AtEnd()) break;
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            AddressEntry entry;
            if (!ReadEntry(entry)) break;
            entries.push_back(std::move(entry));
            SkipBlanksAndComments();
            if (!mError.empty()) break;
            if (AtEnd()) break;
            if (Peek() != ',') {
                Fail("Unexpected text after an address");
                break;
            }
            ++mPos;
        }
        error = mError;
        return mError.empty();
    }

private:
    bool AtEnd() const { return mPos >= mText.size(); }
    char Peek() const { return mText[mPos]; }
    // Keeps the first error only, so a later failure cannot hide the cause.
    void Fail(const char* what) {
        if (mError.empty()) mError = what;
    }

    // Moves past a quoted string starting at mPos.
    bool SkipQuoted() {
        // A backslash skips the next character, so \" does not close the string.
        for (++mPos; mPos < mText.size(); ++mPos) {
            if (mText[mPos] == '\\') {
                ++mPos;
            } else if (mText[mPos] == '"') {
                ++mPos;
                return true;
            }
        }
        Fail("Unterminated quoted string");
        return false;
    }

    // Moves past a comment starting at mPos; comments nest.
    bool SkipComment() {
        // Depth counts nested '(', so "(a (b) c)" is skipped whole; a backslash escapes the next
        // character.
        std::size_t depth = 0;
        for (; mPos < mText.size(); ++mPos) {
            const char c = mText[mPos];
            if (c == '\\') {
                ++mPos;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                ++mPos;
                return true;
            }
        }
        Fail("Unterminated comment");
        return false;
    }

    void SkipBlanksAndComments() {
        while (!AtEnd()) {
            if (IsBlank(Peek())) {
                ++mPos;
            } else if (Peek() == '(') {
                if (!SkipComment()) return;
            } else {
                return;
            }
        }
    }

    // Text up to a top-level '<', ',', ':', ';' or the end, comments left out.
    bool ReadPhrase(std::string& phrase) {
        // Quoted strings stay in the phrase with their quotes. Comments are cut out by appending
        // the text before them and restarting after them. Example: "Ann (team) Lee <a@x>" gives
        // "Ann  Lee", with two spaces, and stops at '<'.
        std::size_t start = mPos;
        while (!AtEnd()) {
            const char c = Peek();
            if (c == '<' || c == ',' || c == ':' || c == ';') break;
            if (c == '"') {
                if (!SkipQuoted()) return false;
            } else if (c == '(') {
                phrase.append(mText.substr(start, mPos - start));
                if (!SkipComment()) return false;
                start = mPos;
            } else if (c == '>' || c == ')') {
                Fail("Unbalanced bracket in an address");
                return false;
            } else {
                ++mPos;
            }
        }
        phrase.append(mText.substr(start, mPos - start));
        phrase = std::string(Trim(phrase));
        return true;
    }

    // With '<', the phrase is the display name and the trimmed text inside the brackets is the
    // address; without it, the whole phrase is the address. Either way, the address must pass
    // CheckAddress.
    bool ReadMailbox(Mailbox& box) {
        std::string phrase;
        if (!ReadPhrase(phrase)) return false;
        if (!AtEnd() && Peek() == '<') {
            const std::size_t start = ++mPos;
            while (!AtEnd() && Peek() != '>') {
                if (Peek() == '"') {
                    if (!SkipQuoted()) return false;
                } else if (Peek() == '<') {
                    Fail("Unbalanced bracket in an address");
                    return false;
                } else {
                    ++mPos;
                }
            }
            if (AtEnd()) {
                Fail("Unterminated angle bracket");
                return false;
            }
            box.address = std::string(Trim(mText.substr(start, mPos - start)));
            ++mPos;
            box.phrase = std::move(phrase);
            box.angle = true;
        } else {
            box.address = std::move(phrase);
        }
        return CheckAddress(box.address);
    }

    // Outside quotes it refuses blanks and the list's special characters; inside quotes any
    // printable byte passes, and a backslash skips the next one. Example: "\"a b\"@x" passes,
    // while "a b@x" and "a:b@x" fail.
    bool CheckAddress(std::string_view address) {
        if (address.empty()) {
            Fail("Empty address");
            return false;
        }
        bool quoted = false;
        for (std::size_t i = 0; i < address.size(); ++i) {
            const auto byte = static_cast<unsigned char>(address[i]);
            if (byte < 0x20 || byte > 0x7E) {
                Fail("Address outside printable ASCII");
                return false;
            }
            if (quoted) {
                if (byte == '\\') ++i;
                if (byte == '"') quoted = false;
                continue;
            }
            if (byte == '"') {
                quoted = true;
            } else if (byte == ' ' || byte == '\t') {
                Fail("Blank in an address");
                return false;
            } else if (byte == '<' || byte == '>' || byte == '(' || byte == ')' || byte == ',' ||
                       byte == ';' || byte == ':' || byte == '\\') {
                Fail("Invalid character in an address");
                return false;
            }
        }
        return true;
    }

    // Reads the phrase once to see what follows it. A ':' makes a group whose members run up to
    // ';', possibly none. Otherwise the reader rewinds and reads the same text again as one
    // mailbox. Example: "Team: a@x, b@y;" gives group "Team" with two members, and "Team:;" gives
    // an empty group.
    bool ReadEntry(AddressEntry& entry) {
        const std::size_t start = mPos;
        std::string phrase;
        if (!ReadPhrase(phrase)) return false;
        if (!AtEnd() && Peek() == ':') {
            entry.isGroup = true;
            entry.groupName = std::move(phrase);
            ++mPos;
            while (true) {
                SkipBlanksAndComments();
                if (!mError.empty()) return false;
                if (AtEnd()) {
                    Fail("Group without its closing ';'");
                    return false;
                }
                if (Peek() == ';') {
                    ++mPos;
                    return true;
                }
                if (Peek() == ',') {
                    ++mPos;
                    continue;
                }
                Mailbox box;
                if (!ReadMailbox(box)) return false;
                entry.members.push_back(std::move(box));
                SkipBlanksAndComments();
                if (!mError.empty()) return false;
                if (!AtEnd() && Peek() != ',' && Peek() != ';') {
                    Fail("Unexpected text after an address");
                    return false;
                }
            }
        }
        // A ';' right after a phrase outside any group is an error, not the end of a mailbox.
        if (!AtEnd() && Peek() == ';') {
            Fail("';' outside a group");
            return false;
        }
        // Rewinding lets ReadMailbox parse the display name and brackets itself.
        mPos = start;
        Mailbox box;
        if (!ReadMailbox(box)) return false;
        entry.members.push_back(std::move(box));
        return true;
    }

    std::string_view mText;
    std::size_t mPos = 0;
    std::string mError;
};

// A display name for the header: as written when ASCII, else one UTF-8 encoded word of the
// name without its quotes.
std::string FormatPhrase(const std::string& phrase) {
    // Quote marks and escaping backslashes inside quotes are removed before encoding, because the
    // encoded word carries no quoting.
    if (IsAscii(phrase)) return phrase;
    std::string plain;
    bool quoted = false;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const char c = phrase[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && quoted && i + 1 < phrase.size()) {
            plain += phrase[++i];
        } else {
            plain += c;
        }
    }
    return "=?UTF-8?Q?" + NetCode::EncodeHeaderQ(plain) + "?=";
}

std::string FormatMailbox(const Mailbox& box) {
    // A display name always brings angle brackets; a bare address keeps brackets only if the
    // source had them.
    if (!box.phrase.empty()) return FormatPhrase(box.phrase) + " <" + box.address + ">";
    return box.angle ? "<" + box.address + ">" : box.address;
}

// The parts of "=?charset?Q?text?=", or false for anything else.
bool SplitEncodedWord(std::string_view token, std::string_view& prefix, std::string_view& text) {
    if (token.size() < 8 || token.substr(0, 2) != "=?" || token.substr(token.size() - 2) != "?=")
        return false;
    const std::size_t q = token.find('?', 2);
    // q is the '?' after the charset. Example: "=?UTF-8?Q?Jos=C3=A9?=" gives prefix "=?UTF-8?Q?"
    // and text "Jos=C3=A9".
    if (q == std::string_view::npos || q + 3 > token.size() - 2) return false;
    if ((token[q + 1] != 'Q' && token[q + 1] != 'q') || token[q + 2] != '?') return false;
    prefix = token.substr(0, q + 3);
    text = token.substr(q + 3, token.size() - 2 - (q + 3));
    // Text holding a '?' or a space is not taken as one word.
    return text.find('?') == std::string_view::npos && text.find(' ') == std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length of the longest start of Q text that fits in limit characters and ends between
// characters: never inside "=XX", and for UTF-8 never before a continuation byte.
std::size_t FittingStart(std::string_view text, std::size_t limit, bool utf8) {
    // safe is the last fitting end not followed by a UTF-8 continuation byte. Example: "a=C3=A9b"
    // with limit 4: "a" fits and safe becomes 1; "=C3" fits, but "=A9" follows it, so safe stays
    // 1; "=A9" would pass the limit, so the result is 1.
    std::size_t pos = 0;
    std::size_t safe = 0;
    while (pos < text.size()) {
        std::size_t unit = 1;
        if (text[pos] == '=' && pos + 2 < text.size() && HexValue(text[pos + 1]) >= 0 &&
            HexValue(text[pos + 2]) >= 0)
            unit = 3;
        if (pos + unit > limit) break;
        pos += unit;
        bool continuation = false;
        if (utf8 && pos + 2 < text.size() && text[pos] == '=') {
            const int hi = HexValue(text[pos + 1]);
            const int lo = HexValue(text[pos + 2]);
            continuation =
                hi >= 0 && lo >= 0 && ((hi << 4) | lo) >= 0x80 && ((hi << 4) | lo) < 0xC0;
        }
        if (!continuation) safe = pos;
    }
    // When the whole text fits, it is returned whole.
    return pos >= text.size() ? text.size() : safe;
}

bool IsUtf8Prefix(std::string_view prefix) {
    if (prefix.size() < 9) return false;
    // The charset lies between "=?" and "?Q?" and is compared without case, so "utf-8" counts.
    std::string charset(prefix.substr(2, prefix.size() - 5));
    for (char& c : charset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return charset == "UTF-8";
}

// Splits value at blanks outside quoted strings; empty tokens stand for extra blanks.
std::vector<std::string_view> Tokens(std::string_view value) {
    // Example: "a  \"b c\" d" gives "a", "", "\"b c\"" and "d".
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            tokens.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    tokens.push_back(value.substr(start));
    return tokens;
}

}  // namespace

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set of characters searched.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Only '"' and '\' are escaped; all other bytes go in as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool ParseAddressList(std::string_view text, std::vector<AddressEntry>& entries,
                      std::string& error) {
    return ListReader(text).Read(entries, error);
}

// Groups are flattened: a group adds its members' addresses, and an empty group adds none.
std::vector<std::string> AddressesOf(const std::vector<AddressEntry>& entries) {
    std::vector<std::string> addresses;
    for (const auto& entry : entries)
        for (const auto& box : entry.members) addresses.push_back(box.address);
    return addresses;
}

// Example: group "Team" with a@x and b@y becomes "Team: a@x, b@y;", and an empty group becomes
// "Team:;". A non-group entry made by ParseAddressList always holds one mailbox, which front()
// needs.
std::string FormatAddressList(const std::vector<AddressEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ", ";
        if (!entry.isGroup) {
            out += FormatMailbox(entry.members.front());
            continue;
        }
        out += FormatPhrase(entry.groupName) + ":";
        for (std::size_t i = 0; i < entry.members.size(); ++i)
            out += (i == 0 ? " " : ", ") + FormatMailbox(entry.members[i]);
        out += ";";
    }
    return out;
}

// Starts with "Name:" and adds each token after one space. When a token does not fit within
// kHeaderLineLimit, the line ends with CRLF and the token starts a new line with a leading space.
std::string FoldHeader(std::string_view name, std::string_view value) {
    std::string out;
    std::string line(name);
    line += ':';
    // An empty value gives just "Name:" and CRLF.
    if (value.empty()) return line + "\r\n";
    bool lineHasValue = false;
    const auto fold = [&] {
        out += line;
        out += "\r\n";
        line.clear();
        lineHasValue = false;
    };
    for (std::string_view token : Tokens(value)) {
        std::string_view prefix;
        std::string_view text;
        const bool encoded = SplitEncodedWord(token, prefix, text);
        const bool utf8 = encoded && IsUtf8Prefix(prefix);
        std::string rest(token);
        while (true) {
            // Room left for the token after its leading space; zero once the line is full.
            const std::size_t room =
                line.size() + 1 < kHeaderLineLimit ? kHeaderLineLimit - line.size() - 1 : 0;
            // Empty tokens from extra blanks are always added, which keeps the original spacing.
            if (rest.size() <= room || rest.empty()) {
                line += ' ';
                line += rest;
                lineHasValue = true;
                break;
            }
            // An encoded word that does not fit is cut into a first word that fills the room, at
            // most kEncodedWordLimit, and a rest word with the same prefix. The line is then
            // folded and the rest is tried again. A cut of nothing, or of the whole text, falls
            // through to plain folding.
            if (encoded) {
                const std::size_t wordRoom = std::min(room, kEncodedWordLimit);
                const std::size_t fixed = prefix.size() + 2;
                const std::size_t take =
                    wordRoom > fixed ? FittingStart(text, wordRoom - fixed, utf8) : 0;
                if (take > 0 && take < text.size()) {
                    line += ' ';
                    line.append(prefix).append(text.substr(0, take)).append("?=");
                    text.remove_prefix(take);
                    rest = std::string(prefix) + std::string(text) + "?=";
                    fold();
                    continue;
                }
            }
            // Starts a fresh line, then tries the same token again.
            if (lineHasValue) {
                fold();
                continue;
            }
            // Longer than any line: it stands alone.
            line += ' ';
            line += rest;
            lineHasValue = true;
            break;
        }
    }
    out += line;
    out += "\r\n";
    return out;
}

std::string FormatDate(std::time_t when) {
    // Fixed English names, so the output does not depend on the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // The offset is in minutes. Example: a tm_gmtoff of -5400 seconds is -90 minutes and prints as
    // -0130.
    long offset = local.tm_gmtoff / 60;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buffer[64];
    // The % 7 and % 12 keep the table lookups in range.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return buffer;
}

void ReplyLog::Clear() {
    mPending.clear();
    mFailureCode = 0;
    mFailureText.clear();
}

// Takes one reply line of three digits followed by the end or a space, for the last line, or '-',
// for more lines; anything else is ignored. On the last line, a code of 400 or more stores the
// joined text as the failure. A later success does not clear an earlier failure; only Clear does.
// Example: "550-No such user" then "550 Rejected" give failure 550 with text "550 No such user
// Rejected".
void ReplyLog::TakeLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3) return;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return;
        code = code * 10 + (line[i] - '0');
    }
    const bool last = line.size() == 3 || line[3] == ' ';
    if (!last && line[3] != '-') return;
    const std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    if (mPending.empty()) mPending = std::string(line.substr(0, 3));
    if (!text.empty() && mPending.size() < kReplyTextLimit) {
        mPending += ' ';
        // The size check above leaves room for the space, so this cut never goes below zero, and
        // the text stays within kReplyTextLimit.
        mPending.append(text.substr(0, kReplyTextLimit - mPending.size()));
    }
    if (!last) return;
    if (code >= 400) {
        mFailureCode = code;
        mFailureText = std::move(mPending);
    }
    mPending.clear();
}

}  // namespace transferkit::mailtext
