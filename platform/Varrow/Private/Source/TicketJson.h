// The ticket-file notation (private): JSON <-> middleware values and the
// ticket library's objects. Read in TicketJsonReader.cpp, written in
// TicketJsonWriter.cpp.
#pragma once

#include <Varrow/TK_TTicket.h>
#include <Varrow/TK_TTicketFile.h>

#include <nqtypes/NQ_TAny.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace Varrow {

using Json = nlohmann::ordered_json;

// Objects of these classes have a place of their own in a ticket, and are written there
// without "$class".
inline constexpr const char* kTicketClass = "TK_TTicket";
inline constexpr const char* kGroupClass = "TK_TPublicParameterGroup";
inline constexpr const char* kPublicParameterClass = "TK_TPublicParameter";
inline constexpr const char* kRestrictedValueClass = "TK_TRestrictedValue";

// Keys starting with "$" tag a value's class or form.
inline bool IsTagKey(const std::string& key) {
    return !key.empty() && key[0] == '$';
}

// Parses JSON text within the size and nesting limits, refusing duplicate keys.
// Throws TK_ENotATicket naming `source`.
Json ParseJson(std::string_view text, std::string_view source, bool objectOnly = true);

// JSON -> values. `where` is the JSON path of `json` for messages.
class JsonReader {
public:
    JsonReader(const TK_TTicketFileOptions& options, std::string_view source)
        : mOptions(options), mSource(source) {}

    // `defaultClass`: the class of an object without "$" key at this place
    // (nullptr: an NQ_TDict).
    NQ_TAny Value(const Json& json, const std::string& where, const char* defaultClass = nullptr);
    TK_TTicket Ticket(const Json& json, const std::string& where);

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const;

private:
    NQ_TAny Tagged(const Json& json, const std::string& where);
    NQ_TAny Object(const std::string& className, const Json& json, const std::string& where);
    NQ_TString SubstituteUrl(const std::string& text) const;

    const TK_TTicketFileOptions& mOptions;
    std::string mSource;
};

// Values -> JSON. `defaultClass` as for JsonReader::Value: an object of that
// class is written without "$class", and a dictionary with "$dict".
Json ValueJson(const NQ_TAny& value, const char* defaultClass = nullptr);
Json ObjectJson(const NQ_TObject& object, bool withClass);

// A ticket as the text of a file's "Ticket" entry; throws TK_ETicketException
// when it holds text that is not valid UTF-8.
std::string TicketToText(const TK_TTicket& ticket, int indent);
TK_TTicket TicketFromText(std::string_view text, const TK_TTicketFileOptions& options,
                          std::string_view source);
// Throws TK_ENotATicket naming `source` when the value could not travel
// through the middleware (too deep or too large with TK_kTravelMargin levels
// to spare).
void CheckTravels(const NQ_TAny& value, std::string_view source);
// JSON text; strict UTF-8 (throws TK_ETicketException) or with replacement.
std::string Dump(const Json& json, int indent, bool strict);

}  // namespace Varrow
