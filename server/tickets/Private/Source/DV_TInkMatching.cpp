// Matching ink rows against the inks of an input file, and writing the rows back into the
// ticket as groups of merged inks.
#include <tickets/DV_TInkSelectionParameter.h>

#include "DV_TInkSubParameters.h"

#include <tickets/DV_TParameters.h>

#include <core/DV_TProxies.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace {

// Category and unit of every log line in this file.
constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

const NQ_TString& Text(const NQ_TAny& value) {
    return NQ_DYNAMIC_CAST(NQ_TString, value);
}

bool Present(const NQ_TDict& dict, const char* key) {
    return dict[key].HasObject();
}

// Keeps the row's value when its toggle is on and the type offers it (recording a file value
// that differs); else takes the file's value when the file has one.
void TakeSetting(DV_TInkRow& row, const NQ_TDict& fileInk, const char* key, bool overridden,
                 bool& differs) {
    // A key the file ink lacks leaves the row alone and does not count as a difference.
    if (!Present(fileInk, key)) return;
    const NQ_TAny& fileValue = fileInk[key];
    if (!overridden) {
        row.Ink()[key] = fileValue;
        return;
    }
    // For an overridden setting, the row's value is kept. Two values that both read as numbers
    // compare numerically, so 150 and 150.0 are the same. Other values compare as values.
    // `differs` is only ever set, never cleared, so it gathers across keys and rows.
    const NQ_TAny& rowValue = std::as_const(row.Ink())[key];
    double a = 0, b = 0;
    const bool same =
        InkNumberOf(rowValue, a) && InkNumberOf(fileValue, b) ? a == b : rowValue == fileValue;
    if (!same) differs = true;
}

enum class Grouping { ByMergeTarget, ByName, AllInOne };

using GroupMap = std::map<NQ_TString, uint32_t>;

// ByMergeTarget looks up the exact name. ByName strips any trailing "/number" from both sides, so
// "Spot/2" finds the group "Spot" or "Spot/1"; the first such key in map order wins. AllInOne
// takes the first group, which is end() until one exists, so the first row creates it.
GroupMap::iterator FindInkGroup(GroupMap& groups, const NQ_TString& name, Grouping mode) {
    switch (mode) {
        case Grouping::ByMergeTarget:
            return groups.find(name);
        case Grouping::ByName: {
            NQ_TString base = name;
            SplitInkNumber(base);
            for (auto it = groups.begin(); it != groups.end(); ++it) {
                NQ_TString key = it->first;
                SplitInkNumber(key);
                if (key == base) return it;
            }
            return groups.end();
        }
        case Grouping::AllInOne:
            return groups.begin();
    }
    return groups.end();
}

void Append(NQ_TArray& result, uint32_t group, const NQ_TAny& ink) {
    NQ_DYNAMIC_CAST(NQ_TArray, result[group]).Append(ink);
}

// Adds a group holding just `ink` and returns its index in `result`.
uint32_t NewGroup(NQ_TArray& result, const NQ_TAny& ink) {
    result.Append(NQ_TAny(NQ_TArray{ink}));
    return result.Size() - 1;
}

}  // namespace

// ---- helpers ----

int SplitInkNumber(NQ_TString& name) {
    // Strips a trailing "/digits" and returns the number: "Red/2" becomes "Red" and returns 2.
    // "Red", "Red/" and "Red/x1" are left as they are and return 0. A number too large for int
    // also leaves the name and returns 0.
    const std::string& text = name.Utf8();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) return 0;
    const char* first = text.data() + slash + 1;
    const char* last = text.data() + text.size();
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return 0;
    int number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return 0;
    name = NQ_TString(text.substr(0, slash));
    return number;
}

bool IsProcessInkPair(const NQ_TString& a, const NQ_TString& b, const char* full,
                      const char* letter) {
    // Both names must be the full or the one-letter name of the same process ink.
    if (!InkTextEqual(a.Utf8(), full) && !InkTextEqual(a.Utf8(), letter)) return false;
    return InkTextEqual(b.Utf8(), full) || InkTextEqual(b.Utf8(), letter);
}

bool InkNamesEqual(const NQ_TString& a, const NQ_TString& b) {
    if (a.Length() == b.Length()) return InkTextEqual(a.Utf8(), b.Utf8());
    // Names of different lengths can only match as a one-letter process ink and its full name, for
    // example "K" and "Black".
    if (a.Length() != 1 && b.Length() != 1) return false;
    return IsProcessInkPair(a, b, "Cyan", "C") || IsProcessInkPair(a, b, "Magenta", "M") ||
           IsProcessInkPair(a, b, "Yellow", "Y") || IsProcessInkPair(a, b, "Black", "K");
}

// An ink whose type is empty or "None" belongs to no book, so any book request accepts it; the
// name is not consulted.
bool IsBooklessInkType(const NQ_TString&, const NQ_TString& type) {
    return type.Empty() || type == "None";
}

NQ_TString MapInkAttribute(const NQ_TString& attribute) {
    if (attribute == "Transparent") return NQ_TString("Normal");
    if (attribute == "Background") return NQ_TString("Varnish");
    if (attribute == "Knife") return NQ_TString("Technical");
    return attribute;
}

// Scans for inks whose color matches `name` and whose book fits: a bookless ink, no book asked, or
// the same book. A negative occurrence takes the first fit. Otherwise it takes the occurrence-th
// fit counted from 0; with two fitting "Red" inks at positions 2 and 5, occurrence 1 returns
// position 5. `index` receives the found ink's position in `fileInks`.
const NQ_TDict* FindFileInk(const NQ_TArray& fileInks, const NQ_TString& book,
                            const NQ_TString& name, int occurrence, unsigned& index) {
    index = 0;
    int accepted = 0;
    for (const NQ_TAny& value : fileInks) {
        const NQ_TDict& ink = NQ_DYNAMIC_CAST(NQ_TDict, value);
        if (InkNamesEqual(Text(ink["Color"]), name)) {
            const NQ_TString& type = Text(ink["Type"]);
            if (IsBooklessInkType(name, type) || book.Empty() || book == type) {
                if (occurrence < 0 || occurrence == accepted) return &ink;
                ++accepted;
            }
        }
        ++index;
    }
    // With a book asked and nothing found, the search runs again ignoring the book; `index` is
    // reset there.
    if (!book.Empty()) return FindFileInk(fileInks, NQ_TString(), name, occurrence, index);
    return nullptr;
}

// Builds the ticket form of one file ink into a fresh dictionary. It always sets InkBook, InkNr,
// Selected 0 and the mapped Attribute. Color, Dotshape and the screen values are copied only when
// the file ink has them.
void FileInkToTicketInk(const NQ_TDict& fileInk, unsigned index, NQ_TDict& ink) {
    ink = NQ_TDict();
    if (Present(fileInk, "Color")) ink.Add(NQ_TString("Color"), fileInk["Color"]);
    ink.Add(NQ_TString("InkBook"), NQ_TAny(Text(fileInk["Type"])));
    ink.Add(NQ_TString("InkNr"), NQ_TAny(NQ_TInt32(static_cast<int32_t>(index))));
    ink.Add(NQ_TString("Selected"), NQ_TAny(NQ_TInt32(0)));
    if (Present(fileInk, "Dotshape")) ink.Add(NQ_TString("Dotshape"), fileInk["Dotshape"]);
    ink.Add(NQ_TString("Attribute"), NQ_TAny(MapInkAttribute(Text(fileInk["Attribute"]))));
    for (const char* key : {"R", "G", "B", "LPI", "Angle"})
        if (Present(fileInk, key)) ink.Add(NQ_TString(key), fileInk[key]);
}

// InkNr of each ticket ink is its position in `fileInks`.
void FileInksToTicketInks(const NQ_TArray& fileInks, NQ_TArray& inks) {
    inks.Clear();
    unsigned index = 0;
    for (const NQ_TAny& value : fileInks) {
        NQ_TDict ink;
        FileInkToTicketInk(NQ_DYNAMIC_CAST(NQ_TDict, value), index++, ink);
        inks.Append(NQ_TAny(std::move(ink)));
    }
}

// Rows named in `separations` come first, in that order. The other rows follow, ordered by name.
// This keeps a strict ordering, as std::sort requires.
bool InkOrderLess(const std::vector<Vessa::uni16string>& separations, const DV_TInkRow& a,
                  const DV_TInkRow& b) {
    const Vessa::uni16string nameA = a.GUIInkName().U16();
    const Vessa::uni16string nameB = b.GUIInkName().U16();
    const auto pa = std::find(separations.begin(), separations.end(), nameA);
    const auto pb = std::find(separations.begin(), separations.end(), nameB);
    if (pa != separations.end()) return pb == separations.end() || pa < pb;
    if (pb != separations.end()) return false;
    return nameA < nameB;
}

// ---- matching ----

void DV_TInkParameterArray::Sort(const std::vector<Vessa::uni16string>& separations) {
    std::sort(mRows.begin(), mRows.end(), [&](const DV_TInkRowPtr& a, const DV_TInkRowPtr& b) {
        return InkOrderLess(separations, *a, *b);
    });
}

// Replaces the remembered file inks and resets which of them are matched. Each row is then
// translated through the CMS and matched to a file ink, and the row takes that ink's color, book,
// number, attribute and screen settings. It returns true when an overridden setting differs from
// the file. A CMS exception stops the remaining rows; it is logged, and the differences found so
// far are returned.
bool DV_TInkParameterArray::MatchFileInks(const NQ_TArray& fileInks) {
    mFileInks = fileInks;
    mMatched.assign(mFileInks.Size(), false);
    bool differs = false;
    try {
        const auto cms = DV_TProxies::Instance().GetCMSProxy();
        for (const DV_TInkRowPtr& row : mRows) {
            NQ_TDict& ink = row->Ink();
            NQ_TString name = Text(std::as_const(ink)["Color"]);
            // The row's own name is kept before Color is overwritten. BuildTicketValue groups rows
            // by it.
            ink["GUIInkName"] = NQ_TAny(name);
            const int occurrence = SplitInkNumber(name);
            // names[0] is the ink book and names[1] the ink's name in the file's terms.
            const NQ_TArray names = cms->TIDB_PSNameToZRNameOfInk(name, NQ_TString());
            const NQ_TString book = Text(names[0]);
            const NQ_TString fileName = Text(names[1]);
            unsigned index = 0;
            const NQ_TDict* found = FindFileInk(mFileInks, book, fileName, occurrence, index);
            // Falls back to the untranslated name in any book.
            if (!found) found = FindFileInk(mFileInks, NQ_TString(), name, occurrence, index);
            // An unmatched row still takes the translated name and book. It is logged at level 1
            // and left unmarked in the matched list.
            if (!found) {
                ink["InkBook"] = NQ_TAny(book);
                ink["Color"] = NQ_TAny(fileName);
                if (book.Empty()) ink["Type"] = NQ_TAny(NQ_TString("Designer"));
                KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                      "Ink mismatch: \"%s\" (Dovel) - ? (FileServer)",
                                      name.c_str());
                continue;
            }
            const NQ_TString fileType = Text((*found)["Type"]);
            const NQ_TString attribute = MapInkAttribute(Text((*found)["Attribute"]));
            ink["Color"] = (*found)["Color"];
            ink["InkBook"] = NQ_TAny(fileType);
            if (fileType.Empty()) ink["Type"] = NQ_TAny(NQ_TString("Designer"));
            ink["InkNr"] = NQ_TAny(NQ_TInt32(static_cast<int32_t>(index)));
            ink["Attribute"] = NQ_TAny(attribute);
            for (const char* key : {"R", "G", "B"})
                if (Present(*found, key)) ink[key] = (*found)[key];
            // Ruling, angle and dot shape are kept from the row only when the type allows them and
            // the row overrides them; otherwise the file's value replaces them.
            const bool rulingAndAngle = mType.AllowsRulingAndAngle();
            TakeSetting(*row, *found, "LPI",
                        rulingAndAngle && row->IsOverridden(DV_TInkRow::Ruling), differs);
            TakeSetting(*row, *found, "Angle",
                        rulingAndAngle && row->IsOverridden(DV_TInkRow::Angle), differs);
            TakeSetting(*row, *found, "Dotshape",
                        mType.AllowsDotShape() && row->IsOverridden(DV_TInkRow::DotShape), differs);
            KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                                  "Ink match: \"%s\" (Dovel) - \"%s\" (FileServer)", name.c_str(),
                                  fileName.c_str());
            // The level is checked first so the ink's text is built only when it will be logged.
            if (KelSys::DebugLog::IsEnabled(3))
                KelSys::DebugLog::Log(kCategory, 3, kUnit, __LINE__, "Ink info: %s",
                                      NQ_TAny(ink).ToString().c_str());
            // A marked file ink is not added again as a group of its own by BuildTicketValue.
            mMatched[index] = true;
        }
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "CMS failure: %s", e.what());
    }
    return differs;
}

// ---- write-back ----

NQ_TArray DV_TInkParameterArray::BuildTicketValue() {
    // Builds the ticket value as an array of groups, each an array of ink dictionaries. Rows are
    // grouped first. Merge targets that no row names are then filled from the file. Each file ink
    // left unmatched ends up in a group of its own.
    NQ_TArray result;
    GroupMap groups;
    std::set<NQ_TString> pending;
    const Grouping mode = mType.AllowsMerge()     ? Grouping::ByMergeTarget
                          : mType.GroupsAllInks() ? Grouping::AllInOne
                                                  : Grouping::ByName;
    for (const DV_TInkRowPtr& row : mRows) {
        const NQ_TString name = Text(std::as_const(row->Ink())["GUIInkName"]);
        // Rows without a recorded ink name are left out of the ticket value.
        if (name.Empty()) continue;
        const NQ_TAny ink(row->Ink());
        const auto found = FindInkGroup(groups, name, mode);
        if (found != groups.end()) {
            Append(result, found->second, ink);
        } else if (!mType.AllowsMerge() || row->MergeTarget().empty()) {
            groups[name] = NewGroup(result, ink);
        } else {
            // Example: row "Red" merging into "Spot", with no group yet, opens group 0 under both
            // names and marks "Spot" pending. A later row named "Spot" finds group 0 and joins it,
            // which clears the pending mark.
            const NQ_TString target(row->MergeTarget());
            const auto targetGroup = groups.find(target);
            if (targetGroup != groups.end()) {
                Append(result, targetGroup->second, ink);
                groups[name] = targetGroup->second;
            } else {
                const uint32_t group = NewGroup(result, ink);
                groups[name] = group;
                groups[target] = group;
                pending.insert(target);
            }
        }
        // A target that is also a row's own name needs no ink from the file.
        pending.erase(name);
    }
    // With no groups or no file inks, nothing from the file is added. The index check below covers
    // a matched list shorter than the file inks.
    if (result.Size() == 0 || mFileInks.Size() == 0) return result;
    // Each still-pending target is looked up like a row, but without the untranslated fallback.
    // Its file ink joins the target's group with Selected 1. A CMS failure is logged and skips
    // only that target.
    for (const NQ_TString& target : pending) {
        try {
            NQ_TString name = target;
            const int occurrence = SplitInkNumber(name);
            const NQ_TArray names =
                DV_TProxies::Instance().GetCMSProxy()->TIDB_PSNameToZRNameOfInk(name, NQ_TString());
            unsigned index = 0;
            const NQ_TDict* found =
                FindFileInk(mFileInks, Text(names[0]), Text(names[1]), occurrence, index);
            if (!found) continue;
            NQ_TDict ink;
            FileInkToTicketInk(*found, index, ink);
            ink["Selected"] = NQ_TAny(NQ_TInt32(1));
            Append(result, groups[target], NQ_TAny(std::move(ink)));
            mMatched[index] = true;
        } catch (const NQ_EException& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "CMS failure: %s", e.what());
        }
    }
    // Unmatched file inks are appended in file order as single-ink groups with Selected 0.
    for (uint32_t index = 0; index < mFileInks.Size(); ++index) {
        if (index < mMatched.size() && mMatched[index]) continue;
        NQ_TDict ink;
        FileInkToTicketInk(NQ_DYNAMIC_CAST(NQ_TDict, mFileInks[index]), index, ink);
        NewGroup(result, NQ_TAny(std::move(ink)));
    }
    return result;
}

void DV_TInkSelectionParameter::StoreInks() {
    // Nothing is written when no rows exist or loading failed, so the ticket keeps its value. An
    // empty result is stored as the text "*". The result of SetValue is not checked.
    if (!mRows || mLoadFailed) return;
    const NQ_TArray value = mRows->BuildTicketValue();
    if (value.Size() == 0)
        (void)SetValue(NQ_TAny(NQ_TString("*")));
    else
        (void)SetValue(NQ_TAny(value));
}

// ---- the submission's entry ----

void UpdateInkSelection(DV_TParameters& parameters, const NQ_TArray& fileInks,
                        std::vector<Vessa::uni16string> separations) {
    // Each ink selection parameter with loaded rows is sorted, matched to the file inks and
    // stored. "OriginalInks" sits beside the parameter's path: ID "Job/Inks" gives
    // "Job/OriginalInks", and an ID without "/" gives "OriginalInks".
    for (const Vessa::ParametersGroupPtr& group : parameters.GetGroupList()) {
        for (const Vessa::ParameterPtr& parameter : group->GetParameterList()) {
            auto* ink = dynamic_cast<DV_TInkSelectionParameter*>(parameter.get());
            if (!ink) continue;
            if (!ink->RowsLoaded()) continue;  // logged when loading failed; left as it is
            try {
                ink->SortInks(separations);
                const bool differs = ink->Rows()->MatchFileInks(fileInks);
                const std::string& id = ink->GetParameterID();
                const size_t slash = id.rfind('/');
                const NQ_TString path(
                    (slash == std::string::npos ? std::string() : id.substr(0, slash + 1)) +
                    "OriginalInks");
                // When an override differs, the file inks are written there in ticket form;
                // otherwise that key is removed.
                if (differs) {
                    NQ_TArray original;
                    FileInksToTicketInks(fileInks, original);
                    parameters.GetTicket().SetParameterValue(path, NQ_TAny(std::move(original)));
                } else {
                    parameters.GetTicket().SetParameterValue(path, NQ_TAny::Illegal);
                }
            } catch (const NQ_EException& e) {
                KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                      "Exception while updating ink selection of %s:%s",
                                      ink->GetParameterID().c_str(), e.what());
            }
            // Runs even after a logged failure, so the rows are written as they stand.
            ink->StoreInks();
        }
    }
}
