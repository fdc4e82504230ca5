/*
 * Reads, writes and checks ticket files, which are JSON objects with an optional "Public" flag and
 * a required "Ticket". Read loads a file under a size limit and hands the text to Parse, which
 * builds the ticket through the JSON reader and fills in a default name. Write serialises through
 * ToText and replaces the target by renaming a temporary file. Check runs a recursive Checker over
 * the ticket and returns errors and warnings located by paths such as "/Ticket/Inputs/2". Two free
 * functions convert single values to and from JSON with the same reader.
 */
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TRestrictedValue.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/TK_TUnitType.h>

#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "TicketJson.h"
#include "VarrowPrivate.h"

namespace {

constexpr const char* kKeyPublic = "Public";
constexpr const char* kKeyTicket = "Ticket";

}  // namespace

TK_TTicketFile TK_TTicketFile::Parse(std::string_view text, const TK_TTicketFileOptions& options,
                                     std::string_view source) {
    const Varrow::Json json = Varrow::ParseJson(text, source);
    Varrow::JsonReader reader(options, source);
    // Every top-level key is checked before any value is read; a key other than the two, such as
    // "Tickets", is reported at "/Tickets".
    for (const auto& item : json.items()) {
        if (item.key() != kKeyPublic && item.key() != kKeyTicket) {
            reader.Fail("/" + item.key(),
                        "unknown key; a ticket file holds \"Public\" and \"Ticket\"");
        }
    }
    TK_TTicketFile file;
    // "Public" may be left out, in which case isPublic keeps its default; when present it must be
    // a JSON boolean.
    if (auto it = json.find(kKeyPublic); it != json.end()) {
        if (!it->is_boolean()) reader.Fail("/Public", "expected true or false");
        file.isPublic = it->get<bool>();
    }
    auto it = json.find(kKeyTicket);
    // The dereference below relies on Fail not returning when the key is missing.
    if (it == json.end()) reader.Fail("", "the file has no \"Ticket\"");
    file.ticket = reader.Ticket(*it, "/Ticket");
    // A name from the file wins. defaultName applies only to an empty name, and an empty
    // defaultName leaves the name empty.
    if (file.ticket.Name().Empty() && !options.defaultName.empty()) {
        file.ticket.SetName(NQ_TString(options.defaultName));
    }
    // Run last, on the finished ticket including any default name.
    Varrow::CheckTravels(NQ_TAny(file.ticket), source);
    return file;
}

TK_TTicketFile TK_TTicketFile::Read(const std::filesystem::path& file,
                                    TK_TTicketFileOptions options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // errno is saved at once because the exists call below may change it.
        const int err = errno;
        std::error_code ec;
        // A file that does not exist raises TK_ENoSuchTicket; if the existence check itself fails,
        // ec absorbs the error and the file is also reported as missing. Any other open failure,
        // such as missing permission, raises a general ticket exception with the system message.
        if (!std::filesystem::exists(file, ec)) {
            NQ_THROW(TK_ENoSuchTicket(NQ_TString("No ticket file " + file.string())));
        }
        NQ_THROW(TK_ETicketException(
            NQ_TString("Cannot open ticket file " + file.string() + ": " + std::strerror(err))));
    }
    std::string text;
    char buf[65536];
    // Reads in 64 KiB chunks. The size test after each chunk stops an oversized file at most one
    // chunk past the limit.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > TK_kMaxTicketFileSize) {
            VARROW_NOT_A_TICKET(file.string() + ": larger than " +
                                std::to_string(TK_kMaxTicketFileSize) + " bytes");
        }
    }
    // At end of file the loop leaves eofbit and failbit set, which is expected; only badbit marks
    // a real read error.
    if (in.bad()) {
        NQ_THROW(TK_ETicketException(NQ_TString("Cannot read ticket file " + file.string())));
    }
    // options is a copy, so the name taken from the stem, e.g. "proof" for "/jobs/proof.json",
    // does not reach the caller. An explicit defaultName is kept.
    if (options.defaultName.empty()) options.defaultName = file.stem().string();
    // The path serves as the source named in parse messages.
    return Parse(text, options, file.string());
}

std::string TK_TTicketFile::ToText() const {
    Varrow::Json json = Varrow::Json::object();
    // "Public" is always written, even when false.
    json[kKeyPublic] = isPublic;
    json[kKeyTicket] = Varrow::ObjectJson(ticket, false);
    // Two-space indent plus a trailing newline, so the file ends with a line break.
    return Varrow::Dump(json, 2, true) + "\n";
}

void TK_TTicketFile::Write(const std::filesystem::path& file) const {
    const std::string text = ToText();
    std::filesystem::path tmp = file;
    // The temporary sits beside the target, e.g. "job.json.tmp4711", so the rename stays within
    // one directory. The process id keeps concurrent processes from sharing one temporary.
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing before the state check makes buffered write errors show up while the temporary
        // can still be removed.
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            NQ_THROW(TK_ETicketException(NQ_TString("Cannot write ticket file " + tmp.string())));
        }
    }
    std::error_code ec;
    // rename replaces an existing target in one step, so on POSIX readers see either the old file
    // or the complete new one.
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        // On a failed rename the temporary is removed and the old target stays in place.
        std::filesystem::remove(tmp, ec);
        NQ_THROW(TK_ETicketException(NQ_TString("Cannot write ticket file " + file.string())));
    }
}

// --- Check -----------------------------------------------------------------

namespace {

// Walks a ticket and appends each problem found to the caller's vector, reusing that vector for
// nested tickets, and keeps going after each problem.
class Checker {
public:
    // Holds a reference, so the vector must outlive the checker.
    explicit Checker(std::vector<TK_TTicketFile::Problem>& out) : mOut(out) {}

    void Ticket(const TK_TTicket& t, const std::string& where) {
        Urls(t.Inputs(), where + "/Inputs");
        Urls(t.Outputs(), where + "/Outputs");
        Urls(t.GetReports(), where + "/Reports");
        // Each output context must be a dictionary. Its Name and Description may be missing, but
        // when present they must be texts.
        for (const auto& [name, info] : t.OutputContextDefinitions()) {
            const std::string at = where + "/OutputContextDefinitions/" + name;
            const auto* dict = info.TryCast<NQ_TDict>();
            if (dict == nullptr) {
                Error(at, "an output context must be an object with \"Name\" and \"Description\"");
                continue;
            }
            for (const char* key : {"Name", "Description"}) {
                const NQ_TAny& v = (*dict)[key];
                if (!v.IsIllegal() && !v.Is<NQ_TString>()) Error(at + "/" + key, "expected a text");
            }
        }
        if (!t.Parameters().Is<NQ_TDict>()) Error(where + "/Parameters", "expected an object");
        if (!t.TaskInfo().Is<NQ_TDict>()) Error(where + "/TaskInfo", "expected an object");
        // Nested tickets are checked by the same rules, with paths extending the parent's, e.g.
        // "/Ticket/TicketChain/next/Inputs/0".
        for (const auto& [key, value] : t.TicketChain()) {
            Nested(value, where + "/TicketChain/" + key);
        }
        uint32_t i = 0;
        for (const NQ_TAny& value : t.SequenceTickets()) {
            Nested(value, where + "/SequenceTickets/" + std::to_string(i++));
        }
        i = 0;
        // Each entry must be a group. Parameters inside a group are indexed under it, as in
        // "/Ticket/PublicParameters/0/PublicParameters/1".
        for (const NQ_TAny& value : t.PublicParameters()) {
            const std::string at = where + "/PublicParameters/" + std::to_string(i++);
            const auto* group = value.TryCast<TK_TPublicParameterGroup>();
            if (group == nullptr) {
                Error(at, std::string("expected a group, found ") + value.ClassName());
                continue;
            }
            uint32_t k = 0;
            for (const NQ_TAny& p : group->PublicParameters()) {
                PublicParameter(p, at + "/PublicParameters/" + std::to_string(k++));
            }
        }
    }

private:
    void Error(const std::string& where, const std::string& text) {
        // The flag is true for errors and false for warnings.
        mOut.push_back({true, where, text});
    }
    void Warning(const std::string& where, const std::string& text) {
        mOut.push_back({false, where, text});
    }

    void Urls(const NQ_TArray& urls, const std::string& where) {
        uint32_t i = 0;
        for (const NQ_TAny& u : urls) {
            // The index advances for every entry, so paths match array positions even after an
            // error.
            if (!u.Is<NQ_TURL>()) Error(where + "/" + std::to_string(i), "expected a URL");
            ++i;
        }
    }

    void Nested(const NQ_TAny& value, const std::string& where) {
        if (const auto* t = value.TryCast<TK_TTicket>()) {
            Ticket(*t, where);
        } else {
            Error(where, std::string("expected a ticket, found ") + value.ClassName());
        }
    }

    void PublicParameter(const NQ_TAny& value, const std::string& where) {
        const auto* p = value.TryCast<TK_TPublicParameter>();
        if (p == nullptr) {
            Error(where, std::string("expected a public parameter, found ") + value.ClassName());
            return;
        }
        // An empty path array is one error, and each non-text or empty path is another.
        if (p->Paths().Empty()) Error(where + "/Paths", "a public parameter needs a path");
        uint32_t i = 0;
        for (const NQ_TAny& path : p->Paths()) {
            const auto* s = path.TryCast<NQ_TString>();
            if (s == nullptr || s->Empty()) {
                Error(where + "/Paths/" + std::to_string(i), "a path must be a non-empty text");
            }
            ++i;
        }
        const uint32_t count = p->RestrictedValues().Size();
        i = 0;
        for (const NQ_TAny& rv : p->RestrictedValues()) {
            const std::string at = where + "/RestrictedValues/" + std::to_string(i++);
            const auto* r = rv.TryCast<TK_TRestrictedValue>();
            if (r == nullptr) {
                Error(at, std::string("expected a restricted value, found ") + rv.ClassName());
            } else if (r->Values().Size() != p->Paths().Size()) {
                Error(at + "/Values",
                      "needs one value per path (" + std::to_string(p->Paths().Size()) + ")");
            }
        }
        // Index problems are only warnings. Legal indexes run from -1 to count - 1: with three
        // restricted values, -1, 0, 1 and 2 pass, while -2 or 3 warn.
        if (!p->HasLegalDefaultRestrictedIndex()) {
            Warning(where + "/DefaultRestrictedIndex", "the default restricted index is illegal");
        } else {
            const int32_t index = p->GetDefaultRestrictedIndex();
            if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) >= count)) {
                Warning(where + "/DefaultRestrictedIndex",
                        "the default restricted index names no restricted value");
            }
        }
        i = 0;
        for (const NQ_TAny& type : p->Types()) Type(type, where + "/Types/" + std::to_string(i++));
    }

    void Texts(const NQ_TArray& texts, const std::string& where) {
        uint32_t i = 0;
        for (const NQ_TAny& v : texts) {
            if (!v.Is<NQ_TString>()) Error(where + "/" + std::to_string(i), "expected a text");
            ++i;
        }
    }

    void Type(const NQ_TAny& value, const std::string& where) {
        // Anything that is not a TK_ITypeInfo is an error and gets no further checks. A type class
        // not listed below passes without checks.
        if (!value.Is<TK_ITypeInfo>()) {
            Error(where, std::string("expected a type, found ") + value.ClassName());
            return;
        }
        if (auto* s = value.TryCast<TK_TSimpleType>()) {
            // Kinds outside 0 to kLastKind are warnings, not errors.
            if (s->Kind() < 0 || s->Kind() > TK_TSimpleType::kLastKind) {
                Warning(where + "/Kind", "unknown kind " + std::to_string(s->Kind()));
            }
        } else if (auto* u = value.TryCast<TK_TUnitType>()) {
            // Only the upper bound of the unit kind is tested.
            if (u->UnitKind() > TK_TUnitType::kLastUnitKind) {
                Warning(where + "/UnitKind", "unknown unit kind " + std::to_string(u->UnitKind()));
            }
        } else if (auto* p = value.TryCast<TK_TPopupType>()) {
            Texts(p->Captions(), where + "/Captions");
            // Captions and values are paired by position, so their counts must match; three
            // captions with an NQ_TList of two entries is an error.
            if (p->Captions().Size() != p->ValueCount()) {
                Error(where, "a popup type needs as many captions as values");
            }
        } else if (auto* r = value.TryCast<TK_TRPCType>()) {
            if (r->Service().Empty() || r->Method().Empty()) {
                Error(where, "a request type needs a service and a method");
            }
        } else if (auto* c = value.TryCast<TK_TCustomSettingsType>()) {
            Texts(c->Presets(), where + "/Presets");
        } else if (auto* l = value.TryCast<TK_TListType>()) {
            Texts(l->Names(), where + "/Names");
            Texts(l->Captions(), where + "/Captions");
            if (l->Types().Empty()) Error(where + "/Types", "a list type needs a column type");
            // A single column may go without a name; with two or more column types, the names must
            // match them one for one.
            if (l->Types().Size() > 1 && l->Names().Size() != l->Types().Size()) {
                Error(where, "a list of several columns needs a name per column");
            }
            uint32_t i = 0;
            // Column types are checked recursively, so nested list types get the same checks.
            for (const NQ_TAny& t : l->Types()) Type(t, where + "/Types/" + std::to_string(i++));
        }
    }

    std::vector<TK_TTicketFile::Problem>& mOut;
};

}  // namespace

std::vector<TK_TTicketFile::Problem> TK_TTicketFile::Check() const {
    std::vector<Problem> problems;
    // Paths start at "/Ticket", the same root Parse uses for its messages.
    Checker(problems).Ticket(ticket, "/Ticket");
    return problems;
}

std::string TK_ValueToJson(const NQ_TAny& value, int indent) {
    // Same dump settings as ToText, but with the caller's indent and no trailing newline.
    return Varrow::Dump(Varrow::ValueJson(value), indent, true);
}

NQ_TAny TK_ValueFromJson(std::string_view text, const TK_TTicketFileOptions& options) {
    // Parsed as a lone value with "value" as the source in messages. Paths start from the root,
    // and the result must pass the same travel check as a ticket.
    const Varrow::Json json = Varrow::ParseJson(text, "value", false);
    Varrow::JsonReader reader(options, "value");
    NQ_TAny value = reader.Value(json, "");
    Varrow::CheckTravels(value, "value");
    return value;
}
