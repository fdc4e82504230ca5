// Ticket files: a ticket and its "Public" attribute as one JSON object, each
// field under its own name and a value whose class its place does not imply
// tagged with a "$" key. Reading never passes on a
// partial ticket: malformed input throws TK_ENotATicket naming the problem and
// its place.
#pragma once

#include <Varrow/TK_TTicket.h>

#include <nqtypes/NQ_TAny.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Limits of one ticket file.
constexpr std::size_t TK_kMaxTicketFileSize = 16u << 20;  // bytes
constexpr uint32_t TK_kMaxTicketNesting = 160;            // JSON levels
// Value levels kept free above what a file may hold, so that its ticket can
// still travel inside a request (the middleware carries 64 levels in all).
constexpr uint32_t TK_kTravelMargin = 4;

struct TK_TTicketFileOptions {
    // "${NAME}" inside "$url" texts becomes the value (percent-escaped where a
    // URL needs it); unknown names stay as written.
    std::map<std::string, std::string> variables;
    // The ticket's name when the file gives none (the file name, normally).
    std::string defaultName;
};

class TK_TTicketFile {
public:
    TK_TTicket ticket;
    bool isPublic = false;

    // `source` names the input in messages (a file name).
    static TK_TTicketFile Parse(std::string_view text, const TK_TTicketFileOptions& options = {},
                                std::string_view source = "ticket");
    // Reads a file: the default name is the file name without ".json".
    // Throws TK_ENoSuchTicket when the file does not exist.
    static TK_TTicketFile Read(const std::filesystem::path& file,
                               TK_TTicketFileOptions options = {});

    // The file text, two-space indented, ending in a line feed.
    std::string ToText() const;
    // Writes the file through a temporary file and a rename.
    void Write(const std::filesystem::path& file) const;

    // Problems that do not stop reading but make the ticket unusable in parts
    // (a public parameter without paths, a restricted value with the wrong
    // number of values, a type of the wrong class ...). Empty when none.
    struct Problem {
        bool error;  // false: a warning (an intended but unusual state)
        std::string where;
        std::string text;
    };
    std::vector<Problem> Check() const;
};

// One value in the ticket-file notation (compact when indent < 0).
std::string TK_ValueToJson(const NQ_TAny& value, int indent = -1);
// Throws TK_ENotATicket on malformed input.
NQ_TAny TK_ValueFromJson(std::string_view text, const TK_TTicketFileOptions& options = {});
