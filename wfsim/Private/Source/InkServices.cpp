#include <wfsim/InkServices.h>

#include <wfsim/SiteValue.h>
#include <wfsim/Simulator.h>

#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TTicket.h>
#include <nqtypes/nqtypes.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace WorkflowSim {

namespace {

// Builds the ink dictionary used in every answer; scanned and fallback inks leave Type and
// Attribute empty.
NQ_TDict Ink(const std::string& color, const std::string& type, const std::string& attribute) {
    NQ_TDict ink;
    ink.Add(NQ_TString("Color"), NQ_TAny(NQ_TString(color)));
    ink.Add(NQ_TString("Type"), NQ_TAny(NQ_TString(type)));
    ink.Add(NQ_TString("Attribute"), NQ_TAny(NQ_TString(attribute)));
    return ink;
}

NQ_TArray ProcessInks() {
    NQ_TArray inks;
    for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"})
        inks.Append(NQ_TAny(Ink(name, "", "")));
    return inks;
}

// PDF whitespace and delimiter characters, any of which ends a name.
bool IsDelimiter(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0' || c == '/' ||
           c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')' || c == '{' ||
           c == '}' || c == '%';
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A PDF name starting at `at` (just after its "/"); "#xx" decoded. Answers the end.
size_t ReadName(std::string_view pdf, size_t at, std::string& name) {
    name.clear();
    while (at < pdf.size() && !IsDelimiter(pdf[at])) {
        // A "#" followed by two hex digits becomes one byte, so "Spot#20Red" reads as "Spot Red".
        // A "#" without two hex digits is kept as it is.
        if (pdf[at] == '#' && at + 2 < pdf.size() && Hex(pdf[at + 1]) >= 0 &&
            Hex(pdf[at + 2]) >= 0) {
            name += static_cast<char>(Hex(pdf[at + 1]) * 16 + Hex(pdf[at + 2]));
            at += 3;
        } else {
            name += pdf[at++];
        }
        // Stops once the name exceeds kMaxInkNameBytes, so a kept name is at most one byte over
        // that limit, and the returned position can then lie inside the name.
        if (name.size() > FileService::kMaxInkNameBytes) break;
    }
    return at;
}

size_t SkipSpace(std::string_view pdf, size_t at) {
    while (at < pdf.size() && (pdf[at] == ' ' || pdf[at] == '\n' || pdf[at] == '\r' ||
                               pdf[at] == '\t' || pdf[at] == '\f' || pdf[at] == '\0'))
        ++at;
    return at;
}

void AddUnique(std::vector<std::string>& inks, const std::string& name) {
    // Skips empty names and the PDF special names "None" and "All", stops adding at kMaxInks, and
    // keeps first-seen order without duplicates.
    if (name.empty() || name == "None" || name == "All") return;
    if (inks.size() >= FileService::kMaxInks) return;
    if (std::find(inks.begin(), inks.end(), name) == inks.end()) inks.push_back(name);
}

}  // namespace

std::vector<std::string> FileService::ScanPdfInks(std::string_view pdf) {
    std::vector<std::string> inks;
    std::string name;
    for (size_t at = pdf.find("/Separation"); at != std::string_view::npos;
         at = pdf.find("/Separation", at + 1)) {
        // 11 is the length of "/Separation". Only a name directly after it, past any whitespace,
        // counts as the ink.
        size_t next = SkipSpace(pdf, at + 11);
        if (next < pdf.size() && pdf[next] == '/') {
            ReadName(pdf, next + 1, name);
            AddUnique(inks, name);
        }
    }
    for (size_t at = pdf.find("/DeviceN"); at != std::string_view::npos;
         at = pdf.find("/DeviceN", at + 1)) {
        // 8 is the length of "/DeviceN". Its ink names come from the array that must follow, up to
        // the first element that is not a name.
        size_t next = SkipSpace(pdf, at + 8);
        if (next >= pdf.size() || pdf[next] != '[') continue;
        ++next;
        while (true) {
            next = SkipSpace(pdf, next);
            if (next >= pdf.size() || pdf[next] != '/') break;
            next = ReadName(pdf, next + 1, name);
            AddUnique(inks, name);
        }
    }
    // Process inks are appended after any spot inks, and only once, however often /DeviceCMYK
    // occurs.
    if (pdf.find("/DeviceCMYK") != std::string_view::npos) {
        for (const char* process : {"Cyan", "Magenta", "Yellow", "Black"}) AddUnique(inks, process);
    }
    return inks;
}

NQ_TArray FileService::InksOf(const std::filesystem::path& file, const Simulator* simulator) {
    std::error_code error;
    std::filesystem::path sidecar = file;
    sidecar += ".inks.json";
    // The sidecar is used only when a simulator is given, as converting its JSON needs the
    // simulator's site. The described file itself need not exist in this branch.
    if (std::filesystem::is_regular_file(sidecar, error) && simulator != nullptr) {
        if (std::filesystem::file_size(sidecar, error) > Site::kMaxFileBytes)
            SimService::Throw("sidecar too large");
        std::ifstream in(sidecar, std::ios::binary);
        // Parses without exceptions; a parse error yields a discarded value, which is reported
        // below as a malformed description.
        const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("Inks") ||
            !json["Inks"].is_array())
            SimService::Throw("Malformed ink description: " + sidecar.string());
        const NQ_TAny value = SiteValue::FromJson(json["Inks"], simulator->GetSite(),
                                                  SiteValue::Objects::AsDict, sidecar.string());
        NQ_TArray inks;
        // Every element of "Inks" must convert to a dictionary; one bad element rejects the whole
        // sidecar.
        for (const NQ_TAny& ink : NQ_DYNAMIC_CAST(NQ_TList, value)) {
            if (!ink.Is<NQ_TDict>())
                SimService::Throw("Malformed ink description: " + sidecar.string());
            inks.Append(ink);
        }
        return inks;
    }
    if (!std::filesystem::is_regular_file(file, error))
        SimService::Throw("No such file: " + file.string());
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".pdf") {
        std::ifstream in(file, std::ios::binary);
        std::string bytes;
        // Reads at most kMaxScanBytes from the start of the file, so inks declared beyond that
        // point are not found.
        bytes.resize(
            static_cast<size_t>(std::min(std::filesystem::file_size(file, error), kMaxScanBytes)));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
        const auto names = ScanPdfInks(bytes);
        // A PDF with no recognised colour space falls through to the four process inks, like any
        // non-PDF file.
        if (!names.empty()) {
            NQ_TArray inks;
            for (const auto& name : names) inks.Append(NQ_TAny(Ink(name, "", "")));
            return inks;
        }
    }
    return ProcessInks();
}

void FileService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method != "Query") ThrowNoSuchMethod(method);
    const auto* url = Argument(request, 1).TryCast<NQ_TURL>();
    if (url == nullptr || !url->IsLocal()) Throw("argument P1 must be a local file URL");
    // The P2 dictionary is echoed back with only its "Inks" entry replaced. That entry's original
    // value is ignored, and other keys pass through unchanged.
    NQ_TDict result = DictArgument(request, 2);
    if (!result.Contains(NQ_TString("Inks"))) Throw("Nothing asked");
    result[NQ_TString("Inks")] = NQ_TAny(InksOf(url->LocalName().Utf8(), &mSimulator));
    answer = NQ_TAny(std::move(result));
}

NqcmsService::NqcmsService(Simulator& simulator) {
    // A null result means no books, which leaves mBooks empty, so later only an empty or "None"
    // book is accepted.
    const nlohmann::json file = simulator.GetSite().ReadJsonFile("inks.json", true);
    if (file.is_null()) return;
    if (!file.is_object() || !file.contains("Books") || !file["Books"].is_object())
        throw SiteError("inks.json: Books must be an object");
    for (const auto& [book, inks] : file["Books"].items()) {
        if (!inks.is_object()) throw SiteError("inks.json: Books." + book + " must be an object");
        // Only ink names are kept; the colour values are not used. A book whose object is empty
        // gets no entry in mBooks and so counts as unknown.
        for (const auto& [ink, colour] : inks.items()) mBooks[book].push_back(ink);
    }
}

// Example: book "Spot" and name "Red" give "Red (Spot)"; an empty or "None" book gives the name
// alone.
std::string NqcmsService::DisplayName(const std::string& book, const std::string& name) {
    if (book.empty() || book == "None") return name;
    return name + " (" + book + ")";
}

std::pair<std::string, std::string> NqcmsService::BookAndName(const std::string& display) const {
    // Reverses DisplayName by trying each known book's suffix, and the first book in mBooks order
    // whose suffix fits wins. A display with no known suffix, or with nothing before it, answers
    // an empty book and the whole text.
    if (!display.empty() && display.back() == ')') {
        for (const auto& [book, inks] : mBooks) {
            const std::string suffix = " (" + book + ")";
            if (display.size() > suffix.size() &&
                display.compare(display.size() - suffix.size(), suffix.size(), suffix) == 0)
                return {book, display.substr(0, display.size() - suffix.size())};
        }
    }
    return {"", display};
}

void NqcmsService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "TIDB_NQNameToGUINameOfInk") {
        const std::string book = HasArgument(request, 1) ? TextArgument(request, 1).Utf8() : "";
        const std::string name = TextArgument(request, 2).Utf8();
        // P1 is optional; a named book other than "None" must be listed in inks.json.
        if (!book.empty() && book != "None" && mBooks.count(book) == 0)
            Throw("Unknown ink book: " + book);
        answer = NQ_TAny(NQ_TString(DisplayName(book, name)));
    } else if (method == "TIDB_PSNameToZRNameOfInk") {
        const auto [book, name] = BookAndName(TextArgument(request, 1).Utf8());
        answer = NQ_TAny(NQ_TArray{NQ_TAny(NQ_TString(book)), NQ_TAny(NQ_TString(name))});
    } else {
        ThrowNoSuchMethod(method);
    }
}

WfmgrService::WfmgrService(Simulator& simulator) {
    const nlohmann::json file = simulator.GetSite().ReadJsonFile("resources.json", true);
    if (file.is_null()) return;
    if (!file.is_object()) throw SiteError("resources.json: must be an object");
    // Only the "Resources" and "OutputDevices" keys are allowed, and each must convert to a
    // dictionary; any other key aborts construction with SiteError.
    for (const auto& [key, value] : file.items()) {
        const NQ_TAny typed = SiteValue::FromJson(
            value, simulator.GetSite(), SiteValue::Objects::AsDict, "resources.json: " + key);
        const auto* dict = typed.TryCast<NQ_TDict>();
        if (dict == nullptr) throw SiteError("resources.json: " + key + " must be an object");
        if (key == "Resources")
            mResources = *dict;
        else if (key == "OutputDevices")
            mOutputDevices = *dict;
        else
            throw SiteError("resources.json: unknown key " + key);
    }
}

void WfmgrService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "CalcPPValues") {
        const auto* ticket = Argument(request, 1).TryCast<TK_TTicket>();
        if (ticket == nullptr) Throw("argument P1 must be a ticket");
        NQ_TDict values, failures;
        // Walks groups, then parameters, then paths, and silently skips entries of unexpected
        // classes.
        for (const NQ_TAny& g : ticket->PublicParameters()) {
            const auto* group = g.TryCast<TK_TPublicParameterGroup>();
            if (group == nullptr) continue;
            for (const NQ_TAny& p : group->PublicParameters()) {
                const auto* parameter = p.TryCast<TK_TPublicParameter>();
                if (parameter == nullptr) continue;
                for (const NQ_TAny& pathValue : parameter->Paths()) {
                    const auto* path = pathValue.TryCast<NQ_TString>();
                    if (path == nullptr) continue;
                    const std::string text = path->Utf8();
                    const auto open = text.find("QMRTResource[");
                    // Paths without "QMRTResource[" are ignored and appear in neither answer
                    // dictionary.
                    if (open == std::string::npos) continue;
                    const auto close = text.find(']', open);
                    const auto slash = close == std::string::npos ? close : text.find('/', close);
                    const NQ_TAny* found = nullptr;
                    if (slash != std::string::npos) {
                        // 13 is the length of "QMRTResource[". Example:
                        // "QMRTResource[Press1]/Speed" looks up key "Speed" in resource "Press1".
                        // Everything after the first slash past "]" forms the key.
                        const std::string resource = text.substr(open + 13, close - open - 13);
                        const auto* entry =
                            std::as_const(mResources)[NQ_TString(resource)].TryCast<NQ_TDict>();
                        if (entry != nullptr && entry->Contains(NQ_TString(text.substr(slash + 1))))
                            found = &(*entry)[NQ_TString(text.substr(slash + 1))];
                    }
                    // A marked path with no "]" or "/", an unknown resource or a missing key is
                    // reported in failures as an exception value; the call itself does not abort.
                    if (found != nullptr)
                        values.Add(*path, *found);
                    else
                        failures.Add(
                            *path,
                            NQ_TAny(NQ_EException(NQ_TString("No such resource value: " + text))));
                }
            }
        }
        answer = NQ_TAny(NQ_TArray{NQ_TAny(std::move(values)), NQ_TAny(std::move(failures))});
    } else if (method == "GetOutputDevices") {
        // The class comes from the request's top-level "Class" entry, not from a numbered
        // argument. Without it, the empty-string class is looked up.
        const std::string cls = request.Contains(NQ_TString("Class"))
                                    ? NQ_DYNAMIC_CAST(NQ_TString, request["Class"]).Utf8()
                                    : std::string();
        const NQ_TAny& list = std::as_const(mOutputDevices)[NQ_TString(cls)];
        // An illegal lookup result throws rather than being returned as the answer.
        if (list.IsIllegal()) Throw("No output devices of class " + cls);
        answer = list;
    } else {
        ThrowNoSuchMethod(method);
    }
}

}  // namespace WorkflowSim
