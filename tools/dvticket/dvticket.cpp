// dvticket: look at, check, pack and unpack ticket files.
#include <Varrow/TK_TTicketFile.h>
#include <Varrow/Varrow.h>

#include <nqtypes/nqtypes.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exit status is 0 for success, 1 when a checked file has errors or any command throws, and 2 for
// bad usage.
constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;
// Largest packed ticket read (the middleware's own limit).
constexpr std::size_t kMaxPackedInput = NQ_kMaxPackedSize;

// Printed to standard output for --help or -h. It goes to standard error when a command returns
// kExitUsage or a --var argument lacks a name.
const char kUsage[] =
    "usage: dvticket [--var NAME=VALUE]... COMMAND ...\n"
    "  print FILE             the ticket readably\n"
    "  check FILE...          report problems; exit 1 when a file has errors\n"
    "  format FILE            the file in its normal form\n"
    "  pack FILE [OUT]        the packed ticket (binary) to OUT or standard output\n"
    "  unpack PACKED [OUT] [--public]\n"
    "                         a packed ticket as a ticket file to OUT or standard output\n"
    "--var NAME=VALUE replaces ${NAME} in URLs (SITE, DATA).\n";

// file carries the --var replacements into every TK_TTicketFile::Read, and args holds the words
// after the command. isPublic is set by --public and read only by Unpack.
struct Options {
    TK_TTicketFileOptions file;
    std::vector<std::string> args;
    bool isPublic = false;
};

// Reads the whole file in 64 KiB chunks. The loop also takes the short last chunk, since read
// fails on it while gcount is still positive. The limit is checked after each chunk, so up to one
// chunk past the limit may be read before the throw. An empty file yields an empty string.
std::string ReadAll(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string data;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        if (data.size() > limit) throw std::runtime_error(path + " is too large");
    }
    return data;
}

// An empty path or "-" means standard output, which is flushed but not checked. A named file is
// truncated, and a failed write or flush throws.
void WriteOut(const std::string& data, const std::string& path) {
    if (path.empty() || path == "-") {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string Text(const NQ_TAny& v) {
    return TK_ValueToJson(v);
}

// Looks up the name by table index. The table must keep one name per kind, in kind order, up to
// TK_TSimpleType::kLastKind. Kinds outside 0..kLastKind print as unknown.
const char* SimpleKindName(int32_t kind) {
    static const char* const kNames[] = {
        "none",      "password", "int8",       "int16",     "int32", "int64",
        "uint8",     "uint16",   "uint32",     "uint64",    "text",  "float",
        "double",    "bool",     "smart text", "time span", "time",  "separation list",
        "layer list"};
    return kind >= 0 && kind <= TK_TSimpleType::kLastKind ? kNames[kind] : "unknown";
}

// Same lookup for unit kinds. The kind is unsigned, so only the upper bound needs checking.
const char* UnitKindName(uint32_t kind) {
    static const char* const kNames[] = {
        "mm",        "cm",  "mil",      "inch",     "point",   "ppi",     "pixels/mm",
        "pixels/cm", "lpi", "lines/mm", "lines/cm", "degree",  "radian",  "byte",
        "KB",        "MB",  "GB",       "TB",       "1/10000", "percent", "1/10000 mm"};
    return kind <= TK_TUnitType::kLastUnitKind ? kNames[kind] : "unknown";
}

// Joins the names whose flag is set: {{"a", true}, {"b", false}, {"c", true}} gives " (a, c)".
// With none set it gives an empty string, so callers can append it unconditionally.
std::string Flags(std::initializer_list<std::pair<const char*, bool>> flags) {
    std::string out;
    for (const auto& [name, on] : flags) {
        if (on) out += std::string(out.empty() ? "" : ", ") + name;
    }
    return out.empty() ? "" : " (" + out + ")";
}

// Tries each type class in turn and uses the first that matches. List types recurse into their
// element types, and any other value is shown as its JSON text.
std::string TypeText(const NQ_TAny& value) {
    if (auto* t = value.TryCast<TK_TSimpleType>()) {
        return std::string("simple: ") + SimpleKindName(t->Kind()) +
               Flags({{"smart", t->IsSmart()}});
    }
    if (auto* t = value.TryCast<TK_TUnitType>()) {
        return std::string("unit: ") + UnitKindName(t->UnitKind()) +
               Flags({{"smart", t->IsSmart()}});
    }
    if (auto* t = value.TryCast<TK_TPopupType>()) {
        std::string out = "popup:";
        // Captions and values are paired by index. A caption past the last value shows "?" instead
        // of reading past the values.
        for (uint32_t i = 0; i < t->Captions().Size(); ++i) {
            out += (i ? ", " : " ") + Text(t->Captions()[i]) + " = " +
                   (i < t->ValueCount() ? Text(t->ValueAt(i)) : std::string("?"));
        }
        return out + Flags({{"smart", t->IsSmart()}});
    }
    if (auto* t = value.TryCast<TK_TURLType>()) {
        return "URL" + Flags({{"folder list", t->IsFolderList()}, {"smart", t->IsSmart()}}) +
               (t->EntryPattern().Empty() ? "" : " pattern " + Text(NQ_TAny(t->EntryPattern())));
    }
    if (auto* t = value.TryCast<TK_TRPCType>()) {
        return "request: " + t->Service().Utf8() + "." + t->Method().Utf8() + " " +
               Text(NQ_TAny(t->Request())) +
               Flags({{"None choice", t->HasNoneOption()},
                      {"pairs", t->AnswerForm() == TK_TRPCType::kAnswerPairs},
                      {"smart", t->IsSmart()}});
    }
    if (auto* t = value.TryCast<TK_TCustomSettingsType>()) {
        return "presets: " + Text(NQ_TAny(t->Presets())) + " + files " + t->Wildcard().Utf8() +
               " in " + t->RootName().Utf8() + "/" + t->SubFolder().Utf8();
    }
    if (auto* t = value.TryCast<TK_TListType>()) {
        std::string out = "list of";
        for (uint32_t i = 0; i < t->Types().Size(); ++i) {
            // There may be fewer names than types; an element without a name prints as an empty
            // quoted string.
            const std::string name = i < t->Names().Size() ? Text(t->Names()[i]) : "\"\"";
            out += std::string(i ? "; " : " ") + name + " " + TypeText(t->Types()[i]);
        }
        return out;
    }
    if (auto* t = value.TryCast<TK_TInkSelectionType>()) {
        return "ink selection" + Flags({{"ruling and angle", t->AllowsRulingAndAngle()},
                                        {"dot shape", t->AllowsDotShape()},
                                        {"merge", t->AllowsMerge()},
                                        {"one group", t->GroupsAllInks()}});
    }
    return "not a type: " + Text(value);
}

// A dictionary gives one "key = json" line per entry. Any other value prints as a single JSON
// line.
void PrintDict(std::ostream& out, const NQ_TAny& value, const std::string& indent) {
    if (auto* d = value.TryCast<NQ_TDict>()) {
        for (const auto& [key, v] : *d) out << indent << key << " = " << Text(v) << "\n";
    } else {
        out << indent << Text(value) << "\n";
    }
}

// Every line starts with indent, and fields sit two spaces deeper. Chained and sequence tickets
// recurse with four more spaces each time.
void PrintTicket(std::ostream& out, const TK_TTicket& t, const std::string& indent) {
    // Fields with empty text are skipped, so unset names and IDs leave no line.
    auto line = [&](const char* label, const std::string& text) {
        if (!text.empty()) out << indent << "  " << label << ": " << text << "\n";
    };
    line("Task", t.TaskName().Utf8());
    line("Source type", t.SourceType().Utf8());
    line("Order", t.OrderId().Utf8());
    line("Job ID", t.JID().Utf8());
    line("Job name", t.JobName().Utf8());
    line("Product part", t.ProductPartID().Utf8());
    line("Canvas", t.CanvasId().Utf8());
    line("Resource ID", t.QMRTID().Utf8());
    line("User", t.UserName().ToString().Utf8());
    if (!t.JobFolderURL().IsEmpty()) line("Job folder", t.JobFolderURL().ToString(false).Utf8());
    if (!t.OutputDir().IsEmpty()) line("Output folder", t.OutputDir().ToString(false).Utf8());
    // Always printed, since both answers are non-empty.
    line("Multiple inputs", t.CanHandleMultipleInput() ? "yes" : "no");
    for (const auto& [label, files] :
         {std::pair<const char*, const NQ_TArray*>{"Input", &t.Inputs()},
          {"Output", &t.Outputs()},
          {"Report", &t.GetReports()}}) {
        for (const NQ_TAny& f : *files) line(label, Text(f));
    }
    if (!t.Results().Empty()) {
        out << indent << "  Results:\n";
        PrintDict(out, NQ_TAny(t.Results()), indent + "    ");
    }
    if (!t.OutputContextDefinitions().Empty()) {
        out << indent << "  Output contexts:\n";
        for (const auto& [name, info] : t.OutputContextDefinitions()) {
            const auto* d = info.TryCast<NQ_TDict>();
            // Shows the Description when the info is a dictionary holding a string there;
            // otherwise the whole info is shown as JSON.
            const NQ_TAny& description = d ? (*d)[NQ_TString("Description")] : NQ_TAny::Illegal;
            out << indent << "    " << name << ": "
                << (description.Is<NQ_TString>() ? Text(description) : Text(info)) << "\n";
        }
    }
    // The Parameters heading is printed even when there are no parameters.
    out << indent << "  Parameters:\n";
    PrintDict(out, t.Parameters(), indent + "    ");
    // Task information is shown when it is not a dictionary or is a non-empty one; only an empty
    // dictionary is skipped.
    if (auto* d = t.TaskInfo().TryCast<NQ_TDict>(); !d || !d->Empty()) {
        out << indent << "  Task information:\n";
        PrintDict(out, t.TaskInfo(), indent + "    ");
    }
    for (const auto& [key, value] : t.TicketChain()) {
        if (auto* chained = value.TryCast<TK_TTicket>()) {
            out << indent << "  Chained ticket " << key << ": \"" << chained->Name().Utf8()
                << "\"\n";
            PrintTicket(out, *chained, indent + "    ");
        } else {
            out << indent << "  Chained " << key << ": " << Text(value) << "\n";
        }
    }
    // Sequence entries are numbered from 0 by position, and entries that are not tickets are
    // counted too.
    uint32_t n = 0;
    for (const NQ_TAny& value : t.SequenceTickets()) {
        if (auto* s = value.TryCast<TK_TTicket>()) {
            out << indent << "  Sequence ticket " << n << ": \"" << s->Name().Utf8() << "\"\n";
            PrintTicket(out, *s, indent + "    ");
        } else {
            out << indent << "  Sequence " << n << ": " << Text(value) << "\n";
        }
        ++n;
    }
    // Entries of the wrong class are reported inline and skipped, and the print goes on.
    for (const NQ_TAny& gv : t.PublicParameters()) {
        const auto* g = gv.TryCast<TK_TPublicParameterGroup>();
        if (g == nullptr) {
            out << indent << "  Not a group: " << Text(gv) << "\n";
            continue;
        }
        out << indent << "  Group \"" << g->Name().Utf8() << "\"\n";
        for (const NQ_TAny& pv : g->PublicParameters()) {
            const auto* p = pv.TryCast<TK_TPublicParameter>();
            if (p == nullptr) {
                out << indent << "    Not a public parameter: " << Text(pv) << "\n";
                continue;
            }
            out << indent << "    " << p->Name().Utf8();
            if (!p->Caption().Empty()) out << " \"" << p->Caption().Utf8() << "\"";
            out << "\n" << indent << "      paths: " << Text(NQ_TAny(p->Paths())) << "\n";
            for (const NQ_TAny& type : p->Types()) {
                out << indent << "      type: " << TypeText(type) << "\n";
            }
            if (!p->RestrictedValues().Empty()) {
                // The default choice shows its index only when the default is legal; otherwise it
                // shows "illegal".
                out << indent << "      choices (default: "
                    << (p->HasLegalDefaultRestrictedIndex()
                            ? std::to_string(p->GetDefaultRestrictedIndex())
                            : std::string("illegal"))
                    << "):\n";
                for (const NQ_TAny& rv : p->RestrictedValues()) {
                    if (auto* r = rv.TryCast<TK_TRestrictedValue>()) {
                        out << indent << "        \"" << r->Name().Utf8()
                            << "\" = " << Text(NQ_TAny(r->Values())) << "\n";
                    } else {
                        out << indent << "        " << Text(rv) << "\n";
                    }
                }
            }
        }
    }
}

// Takes exactly one file. The heading names the ticket and says whether the file is public, and
// the ticket body follows.
int Print(const Options& o) {
    if (o.args.size() != 1) return kExitUsage;
    const TK_TTicketFile f = TK_TTicketFile::Read(o.args[0], o.file);
    std::cout << "Ticket \"" << f.ticket.Name().Utf8() << "\""
              << (f.isPublic ? " (public)" : " (not public)") << "\n";
    PrintTicket(std::cout, f.ticket, "");
    return kExitOk;
}

// Read failures are caught per file, so one bad file does not stop the rest. A ticket name that
// differs from the file's stem is only a warning: jobs/a.ticket expects the name a. Exit status 1
// comes from errors alone, and "no errors" is printed only when there were none.
int Check(const Options& o) {
    if (o.args.empty()) return kExitUsage;
    int status = kExitOk;
    for (const std::string& path : o.args) {
        try {
            const TK_TTicketFile f = TK_TTicketFile::Read(path, o.file);
            const std::string stem = std::filesystem::path(path).stem().string();
            if (f.ticket.Name().Utf8() != stem) {
                std::cout << path << ": warning: /Ticket/Name: \"" << f.ticket.Name().Utf8()
                          << "\" differs from the file name\n";
            }
            for (const auto& p : f.Check()) {
                std::cout << path << ": " << (p.error ? "error" : "warning") << ": " << p.where
                          << ": " << p.text << "\n";
                if (p.error) status = kExitProblems;
            }
        } catch (const NQ_EException& e) {
            std::cout << path << ": error: " << e.what() << "\n";
            status = kExitProblems;
        }
    }
    if (status == kExitOk) std::cout << "no errors\n";
    return status;
}

int Format(const Options& o) {
    if (o.args.size() != 1) return kExitUsage;
    // Always writes to standard output; this command takes no OUT argument.
    WriteOut(TK_TTicketFile::Read(o.args[0], o.file).ToText(), "-");
    return kExitOk;
}

// Takes the ticket file and an optional output path; standard output is used when the path is
// absent or "-".
int Pack(const Options& o) {
    if (o.args.empty() || o.args.size() > 2) return kExitUsage;
    const TK_TTicketFile f = TK_TTicketFile::Read(o.args[0], o.file);
    WriteOut(f.ticket.Pack(), o.args.size() > 1 ? o.args[1] : "-");
    return kExitOk;
}

// The ticket is unpacked from bytes read under the middleware's size limit. Its public flag comes
// only from --public, and the result is written as ticket-file text.
int Unpack(const Options& o) {
    if (o.args.empty() || o.args.size() > 2) return kExitUsage;
    TK_TTicketFile f;
    f.ticket = TK_TTicket::Unpack(ReadAll(o.args[0], kMaxPackedInput));
    f.isPublic = o.isPublic;
    WriteOut(f.ToText(), o.args.size() > 1 ? o.args[1] : "-");
    return kExitOk;
}

}  // namespace

// Options may appear anywhere: the first other word is the command and the rest are its arguments.
// --help returns at once wherever it appears. --var as the last word has no value and is taken as
// the command or an argument. A later --var of the same name replaces an earlier one, and
// NAME=VALUE needs a non-empty name but may have an empty value.
int main(int argc, char** argv) {
    Options o;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return kExitOk;
        } else if (a == "--var" && i + 1 < argc) {
            const std::string v = argv[++i];
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::cerr << kUsage;
                return kExitUsage;
            }
            o.file.variables[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (a == "--public") {
            o.isPublic = true;
        } else if (command.empty()) {
            command = a;
        } else {
            o.args.push_back(a);
        }
    }
    // A missing or unknown command keeps kExitUsage, so the usage text is printed below.
    int status = kExitUsage;
    try {
        if (command == "print") {
            status = Print(o);
        } else if (command == "check") {
            status = Check(o);
        } else if (command == "format") {
            status = Format(o);
        } else if (command == "pack") {
            status = Pack(o);
        } else if (command == "unpack") {
            status = Unpack(o);
        }
    } catch (const NQ_EException& e) {
        // Middleware exceptions are reported with their class name. Both kinds of exception end
        // with status 1.
        std::cerr << "dvticket: " << e.ClassName() << ": " << e.what() << "\n";
        return kExitProblems;
    } catch (const std::exception& e) {
        std::cerr << "dvticket: " << e.what() << "\n";
        return kExitProblems;
    }
    if (status == kExitUsage) std::cerr << kUsage;
    return status;
}
