// Ink dictionaries, file inks and ink-selection tickets for the ink tests, the fuzz target and
// the benchmark.
#pragma once

#include "ParameterFixture.h"

#include <tickets/DV_TInkSelectionParameter.h>
#include <tickets/DV_TParameters.h>

#include <Varrow/TK_TInkSelectionType.h>
#include <nqtypes/NQ_TScalar.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace InkTest {

inline const NQ_TString& TextOf(const NQ_TAny& value) {
    // Returns a reference into `value`, so the result lives only as long as that value.
    return NQ_DYNAMIC_CAST(NQ_TString, value);
}

// A ticket ink with every key that loading reads; `selected` < 0 leaves "Selected" out.
inline NQ_TDict TicketInk(const char* color, const char* book = "", int selected = 1,
                          double lpi = 150.0) {
    // Type is "Spot" when a book is given and "Process" otherwise. R, G, B of 1, 2, 3 and angle 45
    // differ from FileInk's 10, 20, 30 and 15, so a test can tell which side a value came from.
    NQ_TDict ink;
    ink["Color"] = NQ_TAny(color);
    ink["InkBook"] = NQ_TAny(book);
    ink["Type"] = NQ_TAny(*book ? "Spot" : "Process");
    if (selected >= 0) ink["Selected"] = NQ_TAny(NQ_TInt32(selected));
    ink["Dotshape"] = NQ_TAny("Round");
    ink["Attribute"] = NQ_TAny("Normal");
    ink["R"] = NQ_TAny(NQ_TInt32(1));
    ink["G"] = NQ_TAny(NQ_TInt32(2));
    ink["B"] = NQ_TAny(NQ_TInt32(3));
    ink["LPI"] = NQ_TAny(NQ_TDouble(lpi));
    ink["Angle"] = NQ_TAny(NQ_TDouble(45.0));
    ink["GUIInkName"] = NQ_TAny(color);
    return ink;
}

inline NQ_TArray Groups(std::initializer_list<std::initializer_list<NQ_TDict>> groups) {
    // Outer array of groups, each an array of ink dictionaries, both kept in the order given.
    NQ_TArray value;
    for (const auto& group : groups) {
        NQ_TArray inks;
        for (const NQ_TDict& ink : group) inks.Append(NQ_TAny(ink));
        value.Append(NQ_TAny(inks));
    }
    return value;
}

// A file ink as the FileServer gives it; `lpi` < 0 leaves "LPI" out.
inline NQ_TDict FileInk(const char* color, const char* type = "", const char* attribute = "",
                        double lpi = 150.0) {
    // No book, "Selected" or "GUIInkName" key. A book, or "None" for a bookless ink, travels in
    // "Type".
    NQ_TDict ink;
    ink["Color"] = NQ_TAny(color);
    ink["Type"] = NQ_TAny(type);
    ink["Attribute"] = NQ_TAny(attribute);
    ink["R"] = NQ_TAny(NQ_TInt32(10));
    ink["G"] = NQ_TAny(NQ_TInt32(20));
    ink["B"] = NQ_TAny(NQ_TInt32(30));
    if (lpi >= 0) ink["LPI"] = NQ_TAny(NQ_TDouble(lpi));
    ink["Angle"] = NQ_TAny(NQ_TDouble(15.0));
    ink["Dotshape"] = NQ_TAny("Ellipse");
    return ink;
}

inline NQ_TArray FileInks(std::initializer_list<NQ_TDict> inks) {
    NQ_TArray array;
    for (const NQ_TDict& ink : inks) array.Append(NQ_TAny(ink));
    return array;
}

inline TK_TInkSelectionType AllOffered() {
    // Tests elsewhere pass all four flags false to group by name, only the last true to put every
    // ink in one group, and a false first flag for a ruling that is not offered.
    return TK_TInkSelectionType(true, true, true, false);
}

// A ticket whose only public parameter is an ink selection at `path` ("A/B/Sel" makes the
// dictionaries on the way).
inline DV_TTicket InkTicket(const NQ_TAny& value, const TK_TInkSelectionType& type,
                            const std::string& path = "Inks") {
    DV_TTicket ticket;
    // Walks `path` one slash-separated part at a time. A part without a value gets a new
    // dictionary and a part that has one is reused; the last part receives `value`. For "A/B/Sel",
    // A and B become dictionaries and Sel holds the selection.
    NQ_TDict* parent = &ParameterTest::Params(ticket);
    std::string rest = path;
    for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        NQ_TAny& child = (*parent)[NQ_TString(rest.substr(0, slash))];
        if (!child.HasObject()) child = NQ_TAny(NQ_TDict());
        parent = &NQ_DYNAMIC_CAST(NQ_TDict, child);
        rest = rest.substr(slash + 1);
    }
    (*parent)[NQ_TString(rest)] = value;
    // The public parameter is always named "Inks", whatever the path. It goes into a newly added
    // "Separations" group, with the selection type as its value.
    ParameterTest::AddPublic(ticket, ParameterTest::AddGroup(ticket, "Separations"),
                             {"Inks", {path.c_str()}, NQ_TAny(type)});
    return ticket;
}

inline DV_TInkSelectionParameter& InkParameter(DV_TParameters& set) {
    // Returns the first ink selection in group and list order, and throws when the set has none.
    for (const auto& group : set.GetGroupList())
        for (const auto& parameter : group->GetParameterList())
            if (auto* ink = dynamic_cast<DV_TInkSelectionParameter*>(parameter.get())) return *ink;
    throw std::runtime_error("no ink selection in the set");
}

// Row names as "GUIInkName>merge target", one per row.
inline std::vector<std::string> RowNames(DV_TInkParameterArray& rows) {
    std::vector<std::string> names;
    for (const DV_TInkRowPtr& row : rows.RowList())
        names.push_back(row->GUIInkName().Utf8() + ">" + NQ_TString(row->MergeTarget()).Utf8());
    return names;
}

// Group structure of an ink-selection value as "Color[,Color]|..." with "-" after an
// unselected ink.
inline std::string Shape(const NQ_TAny& value) {
    // A stored text, such as "*" for an empty selection, shows as "text:" followed by that text.
    if (const auto* text = value.TryCast<NQ_TString>()) return "text:" + text->Utf8();
    std::string shape;
    for (const NQ_TAny& group : NQ_DYNAMIC_CAST(NQ_TArray, value)) {
        if (!shape.empty()) shape += "|";
        std::string inks;
        for (const NQ_TAny& ink : NQ_DYNAMIC_CAST(NQ_TArray, group)) {
            const NQ_TDict& dict = NQ_DYNAMIC_CAST(NQ_TDict, ink);
            if (!inks.empty()) inks += ",";
            inks += TextOf(dict["Color"]).Utf8();
            const NQ_TAny& selected = dict["Selected"];
            // A missing "Selected" counts as selected; only an explicit 0 adds "-". For example,
            // groups [[C, M with 0], [K]] give "C,M-|K".
            if (!selected.IsIllegal() && NQ_DYNAMIC_CAST(NQ_TInt32, selected).Value() == 0)
                inks += "-";
        }
        shape += inks;
    }
    return shape;
}

}  // namespace InkTest
