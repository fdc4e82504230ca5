/*
 * Implements two pick-list wrappers over ticket values. DV_TPopupParameter maps between the
 * captions shown to the user and the stored values through the popup type's parallel Values and
 * Captions arrays. When the type is smart and the initial value is smart-name text, it acts as a
 * free text field instead. DV_TRestrictedParameter shows restricted-value names: its strategy
 * keeps the chosen index, and ApplyRestrictedValue writes that entry's values into the parameter's
 * paths, one per path. In both wrappers, Display produces the shown text and Store parses text
 * back. Store returns true without writing when the text already equals the current display.
 */
#include <tickets/DV_TPickListParameters.h>

#include <tickets/DV_TParameters.h>
#include <tickets/DV_TSimpleParameter.h>
#include <tickets/DV_TTicket.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TRestrictedValue.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>

#include <sstream>
#include <vector>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

}  // namespace

// True when the last '>' in the text comes directly after a '/', as in u"<a/>". Text like u"<a>"
// or text without any '>' gives false. The last >= 1 test keeps text[last - 1] in range.
bool IsSmartNameText(const Vessa::uni16string& text) {
    const auto last = text.rfind(u'>');
    return last != Vessa::uni16string::npos && last >= 1 && text[last - 1] == u'/';
}

// For a smart type the value must be an NQ_TString, because it is cast before its text is tested.
bool IsSmartPopupValue(const TK_TPopupType& type, const NQ_TAny& value) {
    if (!type.IsSmart()) return false;
    return IsSmartNameText(NQ_DYNAMIC_CAST(NQ_TString, value).U16());
}

// Returns the index of the first element equal to `value` under ==. Gives -1 when there is no
// match or when the collection is neither an NQ_TArray nor an NQ_TList.
int FindValueIndex(const NQ_TAny& collection, const NQ_TAny& value) {
    if (const auto* array = collection.TryCast<NQ_TArray>()) {
        for (uint32_t i = 0; i < array->Size(); ++i) {
            if ((*array)[i] == value) return static_cast<int>(i);
        }
        return -1;
    }
    if (const auto* list = collection.TryCast<NQ_TList>()) {
        for (uint32_t i = 0; i < list->Entries(); ++i) {
            if (list->At(i) == value) return static_cast<int>(i);
        }
    }
    return -1;
}

DV_TPopupParameter::DV_TPopupParameter(const std::string& parameterID,
                                       const Vessa::uni16string& name,
                                       std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(parameterID, name, std::move(strategy)) {
    // mSmart is decided once from the value present at construction. A later value change does not
    // switch the edit type.
    mType = Strategy().GetTypeInfo()->DynamicCast<TK_TPopupType>(__FILE__, __LINE__);
    mSmart = IsSmartPopupValue(mType, Strategy().GetValue());
}

Vessa::VessaParametersParameter::Type DV_TPopupParameter::GetTypeSelf() {
    return mSmart ? SimpleEdit : PickList;
}

// Clears `values` first, then adds one translated caption per Captions entry, keeping their order.
bool DV_TPopupParameter::GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) {
    return Guarded("GetPossibleStringValues", true, [&] {
        values.clear();
        const NQ_TArray& captions = mType.Captions();
        for (uint32_t i = 0; i < captions.Size(); ++i) {
            values.push_back(
                TranslateSmartValue(NQ_DYNAMIC_CAST(NQ_TString, captions[i]).U16(), true));
        }
        return true;
    });
}

Vessa::uni16string DV_TPopupParameter::Display() {
    const NQ_TAny& value = GetValue();
    if (mSmart) {
        const auto* text = value.TryCast<NQ_TString>();
        if (!text) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "Parameter '%s' is smart but the value in the ticket is not a "
                                  "string!",
                                  LogName().c_str());
            return {};
        }
        return TranslateSmartValue(text->U16(), true);
    }
    // The value's position in Values selects the caption at the same position in Captions. For
    // example, a value found at Values index 2 shows Captions[2]. A value that is not listed shows
    // an empty string.
    const int index = FindValueIndex(mType.Values(), value);
    if (index < 0) return {};
    try {
        const NQ_TString& caption =
            NQ_DYNAMIC_CAST(NQ_TString, mType.Captions()[static_cast<uint32_t>(index)]);
        return TranslateSmartValue(caption.U16(), true);
    } catch (const NQ_EException& e) {
        std::ostringstream text;
        text << "Problem with popup caption of public parameter: " << GetParameterID() << "\n";
        e.PrintOn(text);
        text << "\n";
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "%s", text.str().c_str());
        return {};
    }
}

Vessa::uni16string DV_TPopupParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

bool DV_TPopupParameter::Store(const Vessa::uni16string& text) {
    // Comparing with the current display first means that resubmitting the unchanged caption does
    // not rewrite the ticket.
    if (text == Display()) return true;
    if (mSmart) return SetValue(NQ_TAny(NQ_TString(TranslateSmartValue(text, false))));
    const NQ_TString stored(TranslateSmartValue(text, false));
    // The text is translated back, then looked up among the captions, and its index selects the
    // value to store. An index at or beyond ValueCount is rejected, which covers a Captions array
    // longer than Values.
    const int index = FindValueIndex(NQ_TAny(mType.Captions()), NQ_TAny(stored));
    if (index < 0 || static_cast<uint32_t>(index) >= mType.ValueCount()) return false;
    return SetValue(mType.ValueAt(static_cast<uint32_t>(index)));
}

bool DV_TPopupParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

Vessa::ParametersArrayPtr DV_TPopupParameter::GetMultiItemArraySelf() {
    return {};
}

// The ID and display name are read from the live public parameter while the base class is
// constructed.
DV_TRestrictedParameter::DV_TRestrictedParameter(
    const DV_TPublicParameterRef& parameter, std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : DV_TParameter(GetPublicParameterID(parameter.Find()),
                    GetPublicParameterName(parameter.Find()), std::move(strategy)),
      mParameter(parameter) {}

// Each path is resolved only so that GetParameterValue can throw for an unknown path. The
// looked-up values are discarded.
void DV_TRestrictedParameter::Validate() {
    const NQ_TArray& paths = mParameter.Paths();
    for (uint32_t i = 0; i < paths.Size(); ++i) {
        (void)mParameter.Ticket().GetParameterValue(NQ_DYNAMIC_CAST(NQ_TString, paths[i]));
    }
}

Vessa::VessaParametersParameter::Type DV_TRestrictedParameter::GetTypeSelf() {
    return PickList;
}

// Appends to whatever `values` already holds, one restricted-value name per entry, in order.
bool DV_TRestrictedParameter::GetPossibleStringValuesSelf(std::vector<Vessa::uni16string>& values) {
    return Guarded("GetPossibleStringValues", true, [&] {
        const NQ_TArray& restricted = mParameter.RestrictedValues();
        for (uint32_t i = 0; i < restricted.Size(); ++i) {
            values.push_back(NQ_DYNAMIC_CAST(TK_TRestrictedValue, restricted[i]).Name().U16());
        }
        return true;
    });
}

Vessa::uni16string DV_TRestrictedParameter::Display() {
    // A negative index means nothing has been chosen yet, so the public parameter's default
    // restricted index is used. If reading that default throws, the index stays negative and the
    // display is empty.
    int32_t index = NQ_DYNAMIC_CAST(NQ_TInt32, GetValue()).Value();
    if (index < 0) {
        try {
            index = mParameter.Find().GetDefaultRestrictedIndex();
        } catch (const NQ_EException&) {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "Public parameter has an illegal default: %s",
                                  mParameter.Name().c_str());
        }
    }
    const NQ_TArray& restricted = mParameter.RestrictedValues();
    if (index < 0 || restricted.Size() == 0) return {};
    // An index at or past the end is logged and shows empty, for example index 3 when there are 3
    // restricted values.
    if (static_cast<uint32_t>(index) >= restricted.Size()) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "This public parameter has an illegal default: %s",
                              LogName().c_str());
        return {};
    }
    try {
        return NQ_DYNAMIC_CAST(TK_TRestrictedValue, restricted[static_cast<uint32_t>(index)])
            .Name()
            .U16();
    } catch (const NQ_EException&) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "This public parameter has an illegal default: %s",
                              LogName().c_str());
        return {};
    }
}

Vessa::uni16string DV_TRestrictedParameter::GetStringValueSelf() {
    return Guarded("GetStringValue", Vessa::uni16string(), [&] { return Display(); });
}

// Empty text is accepted when there are no restricted values. Otherwise the first entry whose name
// equals the text and whose SetValue succeeds wins, and its index also becomes the public
// parameter's default index. Entries that are not TK_TRestrictedValue are skipped. If nothing
// matches, the text is logged and false is returned.
bool DV_TRestrictedParameter::Store(const Vessa::uni16string& text) {
    const NQ_TArray& restricted = mParameter.RestrictedValues();
    if (restricted.Size() == 0 && text.empty()) return true;
    for (uint32_t i = 0; i < restricted.Size(); ++i) {
        const auto* value = restricted[i].TryCast<TK_TRestrictedValue>();
        if (!value || value->Name().U16() != text) continue;
        if (SetValue(NQ_TAny(static_cast<int32_t>(i)))) {
            mParameter.Find().SetDefaultRestrictedIndex(static_cast<int32_t>(i));
            return true;
        }
    }
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Invalid restricted value: %s",
                          Uni16ToUTF8String(text).c_str());
    return false;
}

bool DV_TRestrictedParameter::SetStringValueSelf(const Vessa::uni16string& value) {
    return Guarded("SetStringValue", false, [&] { return Store(value); });
}

Vessa::ParametersArrayPtr DV_TRestrictedParameter::GetMultiItemArraySelf() {
    return {};
}

// Checks the index range, then compares the number of paths with the chosen entry's values. More
// paths than values fails. Fewer paths is only logged, and the extra values are ignored. For
// example, 2 paths with values {x, y, z} receive x and y.
bool ApplyRestrictedValue(const DV_TPublicParameterRef& parameter, int32_t index) {
    const NQ_TArray& restricted = parameter.RestrictedValues();
    if (index < 0 || static_cast<uint32_t>(index) >= restricted.Size()) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                              "Index out of bounds in set of restricted values");
        return false;
    }
    const NQ_TArray& values =
        NQ_DYNAMIC_CAST(TK_TRestrictedValue, restricted[static_cast<uint32_t>(index)]).Values();
    const NQ_TArray& paths = parameter.Paths();
    if (paths.Size() > values.Size()) {
        KelSys::DebugLog::Log(
            kCategory, 0, kUnit, __LINE__,
            "Inconsistency: #parameters (TK_TPublicParameter) > #values (TK_TRestrictedValue)");
        return false;
    }
    if (paths.Size() < values.Size()) {
        KelSys::DebugLog::Log(
            kCategory, 0, kUnit, __LINE__,
            "Inconsistency: #parameters (TK_TPublicParameter) < #values (TK_TRestrictedValue)");
    }
    // Every target is found before anything is written: all paths or none.
    std::vector<NQ_TAny*> targets;
    for (uint32_t i = 0; i < paths.Size(); ++i) {
        const NQ_TString& path = NQ_DYNAMIC_CAST(NQ_TString, paths[i]);
        try {
            targets.push_back(&parameter.Ticket().GetParameterValue(path));
        } catch (const NQ_EException& e) {
            KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__,
                                  "Cannot set public parameter value %s: %s", path.c_str(),
                                  e.what());
            return false;
        }
    }
    // Paths and values are paired by position. targets holds one slot per path, and paths never
    // outnumber values at this point.
    for (uint32_t i = 0; i < targets.size(); ++i) *targets[i] = values[i];
    return true;
}
