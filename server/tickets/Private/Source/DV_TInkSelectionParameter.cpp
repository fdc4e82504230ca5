/*
 * Implements the ink-selection ticket parameter as an expandable list of rows, each row exposing
 * sub-parameters that read and write one ink dictionary held by a DV_TInkRow.
 * DV_TInkSelectionParameter builds its DV_TInkParameterArray lazily on the first Rows() call,
 * parsing the ticket value into rows through LoadRows and LoadFromTicketInk. Which sub-parameters
 * a row shows depends on the flags of the TK_TInkSelectionType it was built with. Sub-parameters
 * hold only a weak pointer to their row, and override toggles keep their state in memory rather
 * than in the ink dictionary. Free helpers turn ink names into display names, build enable-if
 * expressions and find ink selections in a ticket.
 */
#include <tickets/DV_TInkSelectionParameter.h>

#include "DV_TInkSubParameters.h"

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TSimpleParameter.h>

#include <core/DV_TProxies.h>

#include <KelSys/DebugLog.h>
#include <KelSys/Metric.h>
#include <KelSys/NumberText.h>
#include <KelSys/TextFunctions.h>
#include <KelSys/Unit.h>
#include <NQLocalization/Loc.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TTicket.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <boost/make_shared.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

// The order must stay in step with the Override values that index mOverrides in Build and with the
// indices the ruling, angle and dot-shape sub-parameters pass as their toggle IDs.
constexpr const char* kOverrideIDs[] = {"OverrideInkRuling", "OverrideInkAngle",
                                        "OverrideInkDotShape"};
// Localization keys for the toggle captions, parallel to kOverrideIDs.
constexpr const char* kOverrideKeys[] = {"dovel.override.ruling", "dovel.override.angle",
                                         "dovel.override.dotshape"};

// Looks the key up in the localization table and returns the result as UTF-16.
Vessa::uni16string Translate(const char* key) {
    return Loc::Instance().Translate(NQ_TString(key)).U16();
}

// The row defaults of an ink dictionary ("InkNr" stays absent until matching sets it).
NQ_TDict DefaultInk() {
    // "Selected" starts at 1, so a fresh row counts as chosen; the numeric keys start at zero and
    // the text keys empty.
    NQ_TDict ink;
    ink.Add(NQ_TString("Color"), NQ_TAny(NQ_TString()));
    ink.Add(NQ_TString("InkBook"), NQ_TAny(NQ_TString()));
    ink.Add(NQ_TString("Type"), NQ_TAny(NQ_TString()));
    ink.Add(NQ_TString("Selected"), NQ_TAny(NQ_TInt32(1)));
    ink.Add(NQ_TString("Dotshape"), NQ_TAny(NQ_TString()));
    ink.Add(NQ_TString("Attribute"), NQ_TAny(NQ_TString()));
    ink.Add(NQ_TString("R"), NQ_TAny(NQ_TInt32(0)));
    ink.Add(NQ_TString("G"), NQ_TAny(NQ_TInt32(0)));
    ink.Add(NQ_TString("B"), NQ_TAny(NQ_TInt32(0)));
    ink.Add(NQ_TString("LPI"), NQ_TAny(NQ_TDouble(0.0)));
    ink.Add(NQ_TString("Angle"), NQ_TAny(NQ_TDouble(0.0)));
    ink.Add(NQ_TString("GUIInkName"), NQ_TAny(NQ_TString()));
    return ink;
}

// Any non-string value, including an absent key, yields an empty string rather than failing.
NQ_TString TextOrEmpty(const NQ_TAny& value) {
    const auto* text = value.TryCast<NQ_TString>();
    return text ? *text : NQ_TString();
}

// Formats through NumberText and converts the UTF-8 text to UTF-16 for the UI.
Vessa::uni16string Number(double value) {
    return KelSys::FromUTF8(KelSys::NumberText::FormatDouble(value, 6));
}

// A missing or non-numeric entry reads as 0.0, because InkNumberOf leaves number untouched when it
// fails.
double RowNumber(const DV_TInkRow& row, const char* key) {
    double number = 0;
    return InkNumberOf(row.Ink()[key], number) ? number : 0.0;
}

}  // namespace

// Lengths are compared in bytes first. Only bytes below 0x80 are folded with tolower, so multibyte
// UTF-8 must match exactly and the result does not depend on the locale; for example "c" equals
// "C" but "é" never equals "É".
bool InkTextEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y))) return false;
    }
    return true;
}

// Tries each numeric class in turn and stops at the first match. On no match it returns false and
// leaves number as the caller set it, so callers preset their default.
bool InkNumberOf(const NQ_TAny& value, double& number) {
    if (const auto* d = value.TryCast<NQ_TDouble>()) {
        number = d->Value();
    } else if (const auto* f = value.TryCast<NQ_TFloat>()) {
        number = f->Value();
    } else if (const auto* i = value.TryCast<NQ_TInt32>()) {
        number = i->Value();
    } else if (const auto* l = value.TryCast<NQ_TInt64>()) {
        // A 64-bit value above 2^53 may lose precision in the double.
        number = static_cast<double>(l->Value());
    } else if (const auto* u = value.TryCast<NQ_TUInt32>()) {
        number = u->Value();
    } else if (const auto* s = value.TryCast<NQ_TInt16>()) {
        number = s->Value();
    } else if (const auto* us = value.TryCast<NQ_TUInt16>()) {
        number = us->Value();
    } else {
        return false;
    }
    return true;
}

// ---- sub-parameters ----

DV_TInkRowParameter::DV_TInkRowParameter(const std::string& parameterID, const char* captionKey,
                                         const std::weak_ptr<DV_TInkRow>& row)
    : Vessa::VessaParametersParameter(parameterID), mCaptionKey(captionKey), mRow(row) {}

// Unlike DV_TOverrideParameter, the caption is translated again on every call.
Vessa::uni16string DV_TInkRowParameter::GetNameSelf() {
    return Translate(mCaptionKey);
}

// A row sub-parameter is a single value and has no nested array.
Vessa::ParametersArrayPtr DV_TInkRowParameter::GetMultiItemArraySelf() {
    return {};
}

DV_TInkNameParameter::DV_TInkNameParameter(const std::weak_ptr<DV_TInkRow>& row)
    : DV_TInkRowParameter("InkName", "dovel.caption.InkName", row) {}

Vessa::VessaParametersParameter::Type DV_TInkNameParameter::GetTypeSelf() {
    return SeparationList;
}

Vessa::uni16string DV_TInkNameParameter::GetStringValueSelf() {
    const auto row = Row();
    return row ? row->GUIInkName().U16() : Vessa::uni16string();
}

// Writes the same text to "Color" and "GUIInkName", matching LoadFromTicketInk, which also stores
// the display name as the color. Returns false once the row is gone.
bool DV_TInkNameParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    const auto row = Row();
    if (!row) return false;
    row->Ink()["Color"] = NQ_TAny(NQ_TString(value));
    row->Ink()["GUIInkName"] = NQ_TAny(NQ_TString(value));
    return true;
}

DV_TInkMergeWithParameter::DV_TInkMergeWithParameter(const std::weak_ptr<DV_TInkRow>& row)
    : DV_TInkRowParameter("InkMerge", "dovel.caption.MergeWith", row) {}

Vessa::VessaParametersParameter::Type DV_TInkMergeWithParameter::GetTypeSelf() {
    return SeparationList;
}

Vessa::uni16string DV_TInkMergeWithParameter::GetStringValueSelf() {
    const auto row = Row();
    return row ? row->MergeTarget() : Vessa::uni16string();
}

bool DV_TInkMergeWithParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    const auto row = Row();
    if (!row) return false;
    row->MergeTarget() = value;
    return true;
}

bool DV_TInkMergeWithParameter::GetPopupNoTrimmingFlagSelf() {
    return true;
}

// The enable-if expression is built once from the toggle ID, e.g. "OverrideInkRuling==1".
DV_TInkOverridableParameter::DV_TInkOverridableParameter(const std::string& parameterID,
                                                         const char* captionKey,
                                                         const std::weak_ptr<DV_TInkRow>& row,
                                                         const std::string& toggleID)
    : DV_TInkRowParameter(parameterID, captionKey, row),
      mEnableIf(MakeEnableIfStatement(toggleID)) {}

Vessa::uni16string DV_TInkOverridableParameter::GetEnableIfStatementSelf() {
    return mEnableIf;
}

DV_TInkRulingParameter::DV_TInkRulingParameter(const std::weak_ptr<DV_TInkRow>& row)
    : DV_TInkOverridableParameter("InkRuling", "dovel.caption.Ruling", row, kOverrideIDs[0]) {}

Vessa::VessaParametersParameter::Type DV_TInkRulingParameter::GetTypeSelf() {
    return ValueEdit;
}

Vessa::VessaParametersParameter::ValueType DV_TInkRulingParameter::GetValueTypeSelf() {
    return ScreenRulingValue;
}

double DV_TInkRulingParameter::GetFloatValueSelf() {
    const auto row = Row();
    return row ? RowNumber(*row, "LPI") : 0.0;
}

bool DV_TInkRulingParameter::SetFloatValueSelf(double value) {
    const auto row = Row();
    if (!row) return false;
    // Stores a whole number of lines per inch, rounding halves up: 150.4 becomes 150 and 150.5
    // becomes 151.
    row->Ink()["LPI"] = NQ_TAny(NQ_TDouble(std::floor(value + 0.5)));
    return true;
}

Vessa::uni16string DV_TInkRulingParameter::GetStringValueSelf() {
    // The float value is in lines per inch, but the text form is in lines per millimetre,
    // converted by KelSys.
    const KelSys::Metric lpi(GetFloatValue(), KelSys::GetLinesPerInchUnit());
    return Number(KelSys::Convert(lpi, KelSys::GetLinesPerMillimeterUnit()).GetValue());
}

bool DV_TInkRulingParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    // Text is read as lines per millimetre, converted to lines per inch, then rounded by
    // SetFloatValueSelf. A typed value can therefore come back slightly different when shown
    // again.
    const KelSys::Metric lpmm(KelSys::NumberText::ReadDouble(value),
                              KelSys::GetLinesPerMillimeterUnit());
    return SetFloatValue(KelSys::Convert(lpmm, KelSys::GetLinesPerInchUnit()).GetValue());
}

DV_TInkAngleParameter::DV_TInkAngleParameter(const std::weak_ptr<DV_TInkRow>& row)
    : DV_TInkOverridableParameter("InkAngle", "dovel.caption.Angle", row, kOverrideIDs[1]) {}

Vessa::VessaParametersParameter::Type DV_TInkAngleParameter::GetTypeSelf() {
    return ValueEdit;
}

Vessa::VessaParametersParameter::ValueType DV_TInkAngleParameter::GetValueTypeSelf() {
    return ScreenAngleValue;
}

double DV_TInkAngleParameter::GetFloatValueSelf() {
    const auto row = Row();
    return row ? RowNumber(*row, "Angle") : 0.0;
}

bool DV_TInkAngleParameter::SetFloatValueSelf(double value) {
    const auto row = Row();
    if (!row) return false;
    // Unlike the ruling, the angle is stored without rounding.
    row->Ink()["Angle"] = NQ_TAny(NQ_TDouble(value));
    return true;
}

Vessa::uni16string DV_TInkAngleParameter::GetStringValueSelf() {
    return Number(GetFloatValue());
}

bool DV_TInkAngleParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return SetFloatValue(KelSys::NumberText::ReadDouble(value));
}

DV_TInkDotShapeParameter::DV_TInkDotShapeParameter(const std::weak_ptr<DV_TInkRow>& row)
    : DV_TInkOverridableParameter("InkDotShape", "dovel.caption.DotShape", row, kOverrideIDs[2]) {}

Vessa::VessaParametersParameter::Type DV_TInkDotShapeParameter::GetTypeSelf() {
    return SimpleEdit;
}

Vessa::uni16string DV_TInkDotShapeParameter::GetStringValueSelf() {
    const auto row = Row();
    // The dictionary key is spelled "Dotshape"; any other spelling would read an absent entry and
    // show an empty text.
    return row ? TextOrEmpty(row->Ink()["Dotshape"]).U16() : Vessa::uni16string();
}

bool DV_TInkDotShapeParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    const auto row = Row();
    if (!row) return false;
    row->Ink()["Dotshape"] = NQ_TAny(NQ_TString(value));
    return true;
}

// The caption is translated once here, not on each GetNameSelf call.
DV_TOverrideParameter::DV_TOverrideParameter(const std::string& parameterID, const char* captionKey)
    : Vessa::VessaParametersParameter(parameterID), mCaption(Translate(captionKey)) {}

Vessa::uni16string DV_TOverrideParameter::GetNameSelf() {
    return mCaption;
}

Vessa::VessaParametersParameter::Type DV_TOverrideParameter::GetTypeSelf() {
    return Toggle;
}

Vessa::uni16string DV_TOverrideParameter::GetStringValueSelf() {
    // Text conversion goes through the shared ParameterToText and ParameterFromText helpers, which
    // receive this parameter itself.
    return ParameterToText(*this);
}

bool DV_TOverrideParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return ParameterFromText(*this, value);
}

bool DV_TOverrideParameter::GetBooleanValueSelf() {
    // The flag lives only in this object, not in the ink dictionary, and starts false.
    return mFlag;
}

bool DV_TOverrideParameter::SetBooleanValueSelf(bool value) {
    mFlag = value;
    return true;
}

Vessa::ParametersArrayPtr DV_TOverrideParameter::GetMultiItemArraySelf() {
    return {};
}

// ---- rows ----

DV_TInkRow::DV_TInkRow() : mInk(DefaultInk()) {}

DV_TInkRow::~DV_TInkRow() = default;

// Building is split from construction because Build calls weak_from_this, which yields an empty
// pointer until a shared_ptr owns the row; calling Build from the constructor would leave every
// sub-parameter without a row.
std::shared_ptr<DV_TInkRow> DV_TInkRow::Make(const TK_TInkSelectionType& type) {
    std::shared_ptr<DV_TInkRow> row(new DV_TInkRow());
    row->Build(type);
    return row;
}

void DV_TInkRow::Build(const TK_TInkSelectionType& type) {
    // Sub-parameters hold the row weakly. The row owns them through mAll, so strong pointers would
    // form a cycle that would keep both alive.
    const std::weak_ptr<DV_TInkRow> self = weak_from_this();
    for (int i = 0; i < 3; ++i)
        mOverrides[i] =
            boost::make_shared<DV_TOverrideParameter>(kOverrideIDs[i], kOverrideKeys[i]);
    // Fixed layout: index 0 name, 1–2 ruling toggle and value, 3–4 angle toggle and value, 5–6
    // dot-shape toggle and value, 7 merge target. The inserts below use these indices as half-open
    // ranges.
    mAll = {boost::make_shared<DV_TInkNameParameter>(self),
            mOverrides[Ruling],
            boost::make_shared<DV_TInkRulingParameter>(self),
            mOverrides[Angle],
            boost::make_shared<DV_TInkAngleParameter>(self),
            mOverrides[DotShape],
            boost::make_shared<DV_TInkDotShapeParameter>(self),
            boost::make_shared<DV_TInkMergeWithParameter>(self)};
    // The name is always listed; the rest depends on the type. For example, a type that allows
    // only merging yields [name, merge].
    mParameters.push_back(mAll[0]);
    if (type.AllowsRulingAndAngle()) mParameters.insert(mParameters.end(), &mAll[1], &mAll[5]);
    if (type.AllowsDotShape()) mParameters.insert(mParameters.end(), &mAll[5], &mAll[7]);
    if (type.AllowsMerge()) mParameters.push_back(mAll[7]);
}

// Valid only after Build has filled mOverrides.
bool DV_TInkRow::IsOverridden(Override which) const {
    return mOverrides[which]->Flag();
}

void DV_TInkRow::SetOverridden(Override which, bool on) {
    mOverrides[which]->SetFlag(on);
}

NQ_TString DV_TInkRow::GUIInkName() const {
    return TextOrEmpty(mInk["GUIInkName"]);
}

void DV_TInkRow::LoadFromTicketInk(const NQ_TDict& ink) {
    // Only "Color" is read with NQ_DYNAMIC_CAST; the other keys go through TextOrEmpty.
    const NQ_TString color = NQ_DYNAMIC_CAST(NQ_TString, ink["Color"]);
    // A ticket ink without a book is bookless; the other settings keep the row defaults
    // when the ticket leaves them out.
    const NQ_TString book = TextOrEmpty(ink["InkBook"]);
    NQ_TString name;
    // LoadFromTicketInk falls back when MakeGUIInkName throws: it uses the ticket's own
    // "GUIInkName", or else the raw color. For example, "Spot1" with no stored display name shows
    // as "Spot1".
    try {
        name = MakeGUIInkName(color, book);
    } catch (const NQ_EException& e) {
        const NQ_TString shown = TextOrEmpty(ink["GUIInkName"]);
        name = shown.Empty() ? color : shown;
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Display name of ink %s unavailable, shown as %s: %s", color.c_str(),
                              name.c_str(), e.what());
    }
    mInk["GUIInkName"] = NQ_TAny(name);
    // "Color" is overwritten with the display name, which keeps it equal to "GUIInkName" as
    // DV_TInkNameParameter expects.
    mInk["Color"] = NQ_TAny(name);
    // Only these three keys are copied, and only when the ticket holds them. "InkBook", "Type",
    // "Attribute" and "Selected" keep the row defaults.
    for (const char* key : {"Dotshape", "Angle", "LPI"}) {
        const NQ_TAny& value = ink[key];
        if (value.HasObject()) mInk[key] = value;
    }
}

// ---- the rows object ----

DV_TInkParameterArray::DV_TInkParameterArray(const std::string& arrayID,
                                             const TK_TInkSelectionType& type)
    : Vessa::VessaParametersArray(arrayID), mType(type) {
    // A new array always starts with one blank row.
    mRows.push_back(DV_TInkRow::Make(mType));
}

DV_TInkParameterArray::~DV_TInkParameterArray() = default;

bool DV_TInkParameterArray::IsExpandable() const {
    return true;
}

unsigned int DV_TInkParameterArray::GetNrOfParameterListsSelf() {
    return static_cast<unsigned int>(mRows.size());
}

Vessa::ParameterList& DV_TInkParameterArray::GetParameterListSelf(unsigned int index) {
    // Indices past the end throw instead of returning a reference.
    if (index >= mRows.size()) throw std::out_of_range("'at()' out of bounds");
    return mRows[index]->Parameters();
}

bool DV_TInkParameterArray::AddParameterListSelf(unsigned int position) {
    // A position equal to the size appends; anything beyond is refused.
    if (position > mRows.size()) return false;
    mRows.insert(mRows.begin() + position, DV_TInkRow::Make(mType));
    return true;
}

bool DV_TInkParameterArray::AppendParameterListSelf() {
    mRows.push_back(DV_TInkRow::Make(mType));
    return true;
}

bool DV_TInkParameterArray::RemoveParameterListSelf(Vessa::ParameterList&) {
    // The job service removes surplus rows one at a time by passing the first row.
    if (!mRows.empty()) mRows.erase(mRows.begin());
    return false;
}

// The value is an array of groups, each an array of ink dictionaries. Rows are collected in a
// local vector and swapped in only at the end, so a cast that throws partway leaves mRows
// unchanged.
void DV_TInkParameterArray::LoadRows(const NQ_TArray& value) {
    std::vector<DV_TInkRowPtr> rows;
    for (const NQ_TAny& groupValue : value) {
        const NQ_TArray& group = NQ_DYNAMIC_CAST(NQ_TArray, groupValue);
        // The key is reset for each group, and every kept ink in a group merges into the group's
        // first kept ink. For example, a group [C, M] gives two rows that both merge into "Cyan",
        // the first one into itself.
        NQ_TString key;
        for (const NQ_TAny& inkValue : group) {
            const NQ_TDict& ink = NQ_DYNAMIC_CAST(NQ_TDict, inkValue);
            const NQ_TAny& selected = ink["Selected"];
            // An ink without "Selected" counts as selected; only an explicit 0 drops it.
            if (!selected.IsIllegal() && NQ_DYNAMIC_CAST(NQ_TInt32, selected).Value() == 0)
                continue;
            DV_TInkRowPtr row = DV_TInkRow::Make(mType);
            row->LoadFromTicketInk(ink);
            if (key.Empty()) key = row->GUIInkName();
            row->MergeTarget() = key.U16();
            rows.push_back(std::move(row));
        }
    }
    // An all-unselected or empty value still leaves one blank row, as the constructor does.
    if (rows.empty()) rows.push_back(DV_TInkRow::Make(mType));
    mRows = std::move(rows);
}

// ---- the parameter ----

DV_TInkSelectionParameter::DV_TInkSelectionParameter(
    const std::string& parameterID, const Vessa::uni16string& name,
    std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    // mType is replaced only when the type info is an ink-selection type; otherwise it keeps its
    // default.
    if (const TK_ITypeInfo* type = GetTypeInfo())
        if (const auto* ink = dynamic_cast<const TK_TInkSelectionType*>(type)) mType = *ink;
}

DV_TInkSelectionParameter::~DV_TInkSelectionParameter() = default;

Vessa::VessaParametersParameter::Type DV_TInkSelectionParameter::GetTypeSelf() {
    return MultipleItems;
}

boost::shared_ptr<DV_TInkParameterArray> DV_TInkSelectionParameter::Rows() {
    // Cached after the first call, so a failed load is not retried and later ticket changes are
    // not re-read here.
    if (mRows) return mRows;
    auto rows = boost::make_shared<DV_TInkParameterArray>(GetParameterID(), mType);
    try {
        const NQ_TAny& value = GetValue();
        // "*" is what an empty selection is written as.
        const auto* text = value.TryCast<NQ_TString>();
        // For "*", the array keeps the single blank row from its constructor.
        if (!(text && *text == "*")) rows->LoadRows(NQ_DYNAMIC_CAST(NQ_TArray, value));
    } catch (const NQ_EException& e) {
        // Nothing shown rather than a part of the inks, and nothing written back.
        mLoadFailed = true;
        // A failed read leaves zero rows, unlike an empty selection, which shows one blank row;
        // mLoadFailed then stays true.
        rows->RowList().clear();
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Ink selection %s could not be read, it is kept as it is: %s",
                              GetParameterID().c_str(), e.what());
    }
    mRows = rows;
    return mRows;
}

bool DV_TInkSelectionParameter::RowsLoaded() {
    // Forces the lazy load so that mLoadFailed is meaningful.
    Rows();
    return !mLoadFailed;
}

Vessa::ParametersArrayPtr DV_TInkSelectionParameter::GetMultiItemArraySelf() {
    return Rows();
}

void DV_TInkSelectionParameter::SortInks(std::vector<Vessa::uni16string> separations) {
    Rows()->Sort(separations);
}

bool DV_TInkSelectionParameter::MatchInks(const NQ_TArray& fileInks) {
    return Rows()->MatchFileInks(fileInks);
}

// ---- free functions ----

NQ_TString MakeGUIInkName(const NQ_TString& name, const NQ_TString& book) {
    // The table is built once, on the first call.
    static const std::array<std::pair<NQ_TString, NQ_TString>, 4> kProcess = {{
        {NQ_TString("C"), NQ_TString("Cyan")},
        {NQ_TString("M"), NQ_TString("Magenta")},
        {NQ_TString("Y"), NQ_TString("Yellow")},
        {NQ_TString("K"), NQ_TString("Black")},
    }};
    // The book is ignored for the four process letters, and the match folds ASCII case, so "k"
    // gives "Black".
    for (const auto& [letter, full] : kProcess)
        if (InkTextEqual(name.Utf8(), letter.Utf8())) return full;
    // Every other name goes to the CMS proxy with its book. LoadFromTicketInk catches an
    // NQ_EException thrown from this path.
    const auto cms = DV_TProxies::Instance().GetCMSProxy();
    return cms->TIDB_NQNameToGUINameOfInk(book, name);
}

Vessa::uni16string MakeEnableIfStatement(const std::string& parameterID) {
    // For example, "OverrideInkAngle" gives "OverrideInkAngle==1".
    return NQ_TString(parameterID + "==1").U16();
}

bool IsInkSelectionType(const TK_ITypeInfo& type) {
    // Matches by class name, so any TK_ITypeInfo can be tested without a cast.
    return std::strcmp(type.ClassName(), "TK_TInkSelectionType") == 0;
}

// Skips entries that are not groups or public parameters, parameters with restricted values and
// parameters without types. Only each parameter's first type is checked, and the search stops at
// the first ink selection found.
bool HasInkSelectionParameter(const TK_TTicket& ticket) {
    for (const NQ_TAny& groupValue : ticket.PublicParameters()) {
        const auto* group = groupValue.TryCast<TK_TPublicParameterGroup>();
        if (!group) continue;
        for (const NQ_TAny& parameterValue : group->PublicParameters()) {
            const auto* parameter = parameterValue.TryCast<TK_TPublicParameter>();
            if (!parameter || parameter->RestrictedValues().Size() > 0 ||
                parameter->Types().Size() == 0)
                continue;
            const auto* type = parameter->Types()[0].TryCast<TK_ITypeInfo>();
            if (type && IsInkSelectionType(*type)) return true;
        }
    }
    return false;
}
