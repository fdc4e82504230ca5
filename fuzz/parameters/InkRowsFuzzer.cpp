// Random ink rows (names, merge targets, overrides, settings) and file inks through matching,
// the write-back and loading again: no crash, no illegal value in the written value, every
// file ink listed once, and the loaded rows are the selected inks of the value with their
// groups. The colour service is unreachable here (a closed loopback port), so no row matches
// and names fall back as loading documents.
#include "InkFixture.h"

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_TScalar.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace InkTest;

namespace {

// The preset names mix case variants, single process letters, names with a "/number" suffix and a
// suffix with more digits than an int holds, so matching, splitting and equality meet these cases
// more often than random bytes would.
const char* const kNames[] = {
    "",       "C",      "c",    "Cyan", "M", "Magenta", "Spot",  "Spot/0",
    "Spot/1", "Spot/2", "Gold", "gold", "K", "Black",   "A/B/7", "Spot/99999999999"};
const char* const kTypes[] = {"", "None", "Book", "Other"};
const char* const kAttributes[] = {"", "Knife", "Background", "Transparent", "Odd"};

// A consumed bool picks between a random string of up to 12 bytes and a list entry; count must be
// at least 1, because count - 1 would wrap for an empty list.
std::string Pick(FuzzedDataProvider& in, const char* const* list, size_t count) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(12);
    return list[in.ConsumeIntegralInRange<size_t>(0, count - 1)];
}

// Takes the count from the array type, so a call can't pass a wrong length.
template <size_t N>
std::string Pick(FuzzedDataProvider& in, const char* const (&list)[N]) {
    return Pick(in, list, N);
}

// A loopback port that refuses connections, for the whole run.
void CloseTheColourService() {
    // The address stays zeroed apart from family and host, so port 0 lets the kernel choose a free
    // port. The socket is bound but never listens, so connections to that port are refused. It
    // stays open for the whole process, which keeps the port from being handed to another socket.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads and updates this length, so it has to start at the full struct size.
    socklen_t length = sizeof address;
    // Every fuzzing run depends on the refused port, so any failure here aborts instead of going
    // on without it.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    ::setenv("NQ_LOCATOR_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    ::unsetenv("NQ_SERVER");
}

// Only a one-character name matches, in either case (+32 is the ASCII lower-case offset): "k"
// gives "Black", while "Cyan" and "" give false and leave full unchanged.
bool IsProcessLetter(const std::string& name, std::string& full) {
    static const std::pair<const char*, const char*> kLetters[] = {
        {"C", "Cyan"}, {"M", "Magenta"}, {"Y", "Yellow"}, {"K", "Black"}};
    for (const auto& [letter, name2] : kLetters) {
        if (name.size() == 1 && (name[0] == letter[0] || name[0] == letter[0] + 32)) {
            full = name2;
            return true;
        }
    }
    return false;
}

// Walks arrays and dicts recursively, so an illegal or empty value at any depth aborts.
void NoIllegal(const NQ_TAny& value) {
    if (value.IsIllegal() || value.IsEmpty()) std::abort();
    if (const auto* array = value.TryCast<NQ_TArray>())
        for (const NQ_TAny& v : *array) NoIllegal(v);
    if (const auto* dict = value.TryCast<NQ_TDict>())
        for (const auto& [key, v] : *dict) NoIllegal(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before the first input: logging off, and the colour service port
    // closed.
    static const bool ready = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        CloseTheColourService();
        return true;
    }();
    (void)ready;
    FuzzedDataProvider in(data, size);
    const TK_TInkSelectionType type(in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool(),
                                    in.ConsumeBool());
    DV_TInkParameterArray rows("Inks", type);
    // The constructor may create rows of its own; clearing them leaves only the fuzzed rows.
    rows.RowList().clear();
    const size_t rowCount = in.ConsumeIntegralInRange<size_t>(0, 10);
    for (size_t i = 0; i < rowCount; ++i) {
        rows.AppendParameterList();
        DV_TInkRow& row = *rows.RowList().back();
        // Every parameter of the new row gets a value chosen by its ID; each ID not listed below
        // gets a bool.
        for (const auto& p : row.AllParameters()) {
            const std::string& id = p->GetParameterID();
            if (id == "InkName" || id == "InkMerge") {
                p->SetStringValue(NQ_TString(Pick(in, kNames)).U16());
            } else if (id == "InkRuling" || id == "InkAngle") {
                // The range includes negative and very large rulings and angles.
                p->SetFloatValue(in.ConsumeFloatingPointInRange<double>(-1000.0, 1000.0));
            } else if (id == "InkDotShape") {
                p->SetStringValue(NQ_TString(in.ConsumeRandomLengthString(8)).U16());
            } else {
                p->SetBooleanValue(in.ConsumeBool());
            }
        }
    }
    NQ_TArray fileInks;
    // Between 0 and 8 file inks, each with Color, Type and Attribute, and R, G, B, LPI, Angle and
    // Dotshape present only when a bool says so.
    const size_t fileCount = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < fileCount; ++i) {
        NQ_TDict ink;
        ink["Color"] = NQ_TAny(NQ_TString(Pick(in, kNames)));
        ink["Type"] = NQ_TAny(NQ_TString(Pick(in, kTypes)));
        ink["Attribute"] = NQ_TAny(NQ_TString(Pick(in, kAttributes)));
        for (const char* key : {"R", "G", "B"})
            if (in.ConsumeBool()) ink[key] = NQ_TAny(NQ_TInt32(in.ConsumeIntegral<uint8_t>()));
        for (const char* key : {"LPI", "Angle"})
            if (in.ConsumeBool()) ink[key] = NQ_TAny(NQ_TDouble(in.ConsumeIntegral<uint8_t>()));
        if (in.ConsumeBool()) ink["Dotshape"] = NQ_TAny("Round");
        fileInks.Append(NQ_TAny(ink));
    }

    // The lookups the matching makes, on the same data.
    for (const NQ_TAny& value : fileInks) {
        // SplitInkNumber strips a number suffix from base in place. The returned occurrence must
        // not be negative, and base must not grow.
        const NQ_TString& name = TextOf(NQ_DYNAMIC_CAST(NQ_TDict, value)["Color"]);
        NQ_TString base = name;
        const int occurrence = SplitInkNumber(base);
        if (occurrence < 0 || base.Utf8().size() > name.Utf8().size()) std::abort();
        unsigned index = 0;
        // The name comes from fileInks itself, so the lookup must find an entry inside the array
        // whose Color equals it under InkNamesEqual.
        const NQ_TDict* found = FindFileInk(fileInks, NQ_TString("Book"), name, -1, index);
        if (!found || index >= fileInks.Size() || !InkNamesEqual(TextOf((*found)["Color"]), name))
            std::abort();
    }

    // With no file inks, matching is skipped.
    if (fileCount > 0) rows.MatchFileInks(fileInks);
    std::vector<Vessa::uni16string> separations;
    // Between 0 and 3 separation names decide the sort.
    for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 3); i > 0; --i)
        separations.push_back(NQ_TString(Pick(in, kNames)).U16());
    rows.Sort(separations);
    const NQ_TArray value = rows.BuildTicketValue();
    NoIllegal(NQ_TAny(value));

    // Selected inks, in order, as loading shows them; and every file ink listed once.
    std::vector<std::string> expected;
    // Each unselected entry counts once. When the value has any groups, the count must equal the
    // number of file inks, which checks that every file ink is listed exactly once.
    size_t unselected = 0;
    for (const NQ_TAny& group : value) {
        std::string first;
        for (const NQ_TAny& inkValue : NQ_DYNAMIC_CAST(NQ_TArray, group)) {
            const NQ_TDict& ink = NQ_DYNAMIC_CAST(NQ_TDict, inkValue);
            if (NQ_DYNAMIC_CAST(NQ_TInt32, ink["Selected"]).Value() == 0) {
                ++unselected;
                continue;
            }
            std::string name;
            // A process letter in Color shows as its full name, and any other ink shows its
            // GUIInkName. Each entry is "name>first", where first is the first selected name of
            // its group, so a row that moves to another group changes the string.
            if (!IsProcessLetter(TextOf(ink["Color"]).Utf8(), name))
                name = TextOf(ink["GUIInkName"]).Utf8();
            if (first.empty()) first = name;
            expected.push_back(name + ">" + first);
        }
    }
    if (value.Size() > 0 && unselected != fileCount) std::abort();
    // When nothing is selected, the comparison expects exactly one entry ">": an empty name paired
    // with an empty group head.
    if (expected.empty()) expected.push_back(">");

    // A fresh array with the same selection type loads the written value, so the check covers
    // loading only, not what the matching left in rows.
    DV_TInkParameterArray again("Inks", type);
    again.LoadRows(value);
    if (RowNames(again) != expected) std::abort();
    return 0;
}
