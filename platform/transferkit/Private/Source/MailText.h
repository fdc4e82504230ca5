#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The text forms of mail: address lists, folded header lines, dates and server replies.
namespace transferkit::mailtext {

// Longest header line the writer aims for (encoded words never make it longer).
constexpr std::size_t kHeaderLineLimit = 76;
// Longest encoded word.
constexpr std::size_t kEncodedWordLimit = 75;
// Most server reply text kept for an error message.
constexpr std::size_t kReplyTextLimit = 4096;

bool HasLineBreakOrNul(std::string_view text);
bool IsAscii(std::string_view text);
// text between double quotes, with "\" and '"' escaped.
std::string QuotedString(std::string_view text);

// One mailbox: an optional display name (as written, quotes and encoded words included) and
// the address.
struct Mailbox {
    std::string phrase;
    std::string address;
    bool angle = false;  // written as <address>
};

// A mailbox, or a group ("name: a, b;") of mailboxes.
struct AddressEntry {
    bool isGroup = false;
    std::string groupName;
    std::vector<Mailbox> members;  // one for a mailbox
};

// Splits an address list at its top-level commas: quoted names and comments may hold commas,
// and angle brackets mark the address. False with a reason for text that is no address list
// or holds an address outside printable ASCII. Empty entries are skipped.
bool ParseAddressList(std::string_view text, std::vector<AddressEntry>& entries,
                      std::string& error);
// Every address of the entries, group members included.
std::vector<std::string> AddressesOf(const std::vector<AddressEntry>& entries);
// The entries as a header value; display names outside ASCII become UTF-8 encoded words.
std::string FormatAddressList(const std::vector<AddressEntry>& entries);

// "Name: value" as header lines ended by CR LF, folded at blanks outside quoted strings to
// keep lines at most kHeaderLineLimit characters where it can; a Q-encoded word that does not
// fit is split into several words of whole characters.
std::string FoldHeader(std::string_view name, std::string_view value);

// The date as a mail header writes it, in local time with its offset, independent of locale:
// "Tue, 05 Mar 2024 10:00:00 +0100".
std::string FormatDate(std::time_t when);

// Collects the reply lines of a mail server and keeps the last complete reply whose code
// says failure (4xx or 5xx).
class ReplyLog {
public:
    void Clear();
    // One line as received, with or without its line end.
    void TakeLine(std::string_view line);
    // 0 when no failure reply came.
    int FailureCode() const { return mFailureCode; }
    // The failure reply: code and text of every line, joined by blanks.
    const std::string& FailureText() const { return mFailureText; }

private:
    std::string mPending;
    int mFailureCode = 0;
    std::string mFailureText;
};

}  // namespace transferkit::mailtext
