/*
 * Builds the Vessa parameter tree for a ticket. DV_TParameters makes one DV_TParameterGroup per
 * public parameter group, with the group's index as its ID. Each group asks CreatePublicParameter
 * for one wrapper per public parameter. When the factory returns no wrapper, the entry is logged
 * and left out, and the factory gets the skipped list that DV_TParameters owns. Validation calls
 * each wrapper's Validate and treats an NQ_EException as invalid. CheckPublicParameters collects
 * the outcome into "Valid" and "Invalid" name arrays. The other helpers derive a display name, ID
 * and type from a public parameter and convert between string encodings.
 */
#include <tickets/DV_TParameters.h>

#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameterFactory.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <nqtypes/NQ_TArray.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <optional>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

}  // namespace

DV_TParameterGroup::DV_TParameterGroup(const std::string& groupID, DV_TTicket* ticket,
                                       uint32_t group, std::vector<DV_TSkippedParameter>* skipped)
    : Vessa::VessaParametersGroup(groupID) {
    // The source group is read once here for its name and entry count; the wrappers themselves are
    // built from ticket, group and position.
    const auto& source =
        NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, ticket->PublicParameters()[group]);
    mName = ToUni16(source.Name());
    const uint32_t count = source.PublicParameters().Size();
    for (uint32_t position = 0; position < count; ++position) {
        // A broken element is checked here, before any wrapper is made for it.
        (void)NQ_DYNAMIC_CAST(TK_TPublicParameter, source.PublicParameters()[position]);
        // A null result only skips this position. Because of that, indexes in mParameters can
        // differ from positions in the ticket group.
        Vessa::ParameterPtr parameter = CreatePublicParameter(*ticket, group, position, skipped);
        if (parameter) {
            mParameters.push_back(std::move(parameter));
        } else {
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "A public parameter in group '%s' was ignored.", groupID.c_str());
        }
    }
}

DV_TParameterGroup::~DV_TParameterGroup() = default;

// Stops at the first wrapper whose Validate throws. Entries that are not DV_TParameter are not
// checked, and an empty group counts as valid.
bool DV_TParameterGroup::IsValid() {
    for (const Vessa::ParameterPtr& parameter : mParameters) {
        auto* wrapper = dynamic_cast<DV_TParameter*>(parameter.get());
        if (!wrapper) continue;
        try {
            wrapper->Validate();
        } catch (const NQ_EException&) {
            return false;
        }
    }
    return true;
}

Vessa::uni16string DV_TParameterGroup::GetNameSelf() {
    return mName;
}

Vessa::ParameterList& DV_TParameterGroup::GetParameterListSelf() {
    return mParameters;
}

// Groups are built in index order with IDs "0", "1" and so on. Each one receives the addresses of
// mTicket and mSkipped.
DV_TParameters::DV_TParameters(const DV_TTicket& ticket) : mTicket(ticket) {
    const uint32_t count = mTicket.PublicParameters().Size();
    for (uint32_t group = 0; group < count; ++group) {
        mGroups.push_back(boost::make_shared<DV_TParameterGroup>(std::to_string(group), &mTicket,
                                                                 group, &mSkipped));
    }
}

// The body runs before any member is destroyed, so this object's references to the groups are
// dropped while mTicket and mSkipped still exist.
DV_TParameters::~DV_TParameters() {
    mGroups.clear();
}

// Checks only DV_TParameterGroup entries and returns false as soon as one group reports invalid.
bool DV_TParameters::AreParametersValid() const {
    for (const Vessa::ParametersGroupPtr& group : mGroups) {
        auto* own = dynamic_cast<DV_TParameterGroup*>(group.get());
        if (own && !own->IsValid()) return false;
    }
    return true;
}

// True whenever the ticket has at least one group, even if every group ended up without wrappers.
bool DV_TParameters::ContainsParameters() const {
    return !mGroups.empty();
}

Vessa::ParametersGroupList& DV_TParameters::GetGroupListSelf() {
    return mGroups;
}

// Without throwIfInvalid, each parameter lands in exactly one array, and a failure is listed as
// "name (reason)". Entries that are not DV_TParameter count as valid without a check. With
// throwIfInvalid, the first Validate exception is rethrown; if none occurs, the first skipped
// parameter's stored reason is thrown. Both result keys are overwritten.
void CheckPublicParameters(Vessa::VessaParameters& parameters, NQ_TDict& result,
                           bool throwIfInvalid) {
    NQ_TArray valid;
    NQ_TArray invalid;
    for (const Vessa::ParametersGroupPtr& group : parameters.GetGroupList()) {
        for (const Vessa::ParameterPtr& parameter : group->GetParameterList()) {
            NQ_TString name(parameter->GetName());
            auto* wrapper = dynamic_cast<DV_TParameter*>(parameter.get());
            try {
                if (wrapper) wrapper->Validate();
                valid.Append(NQ_TAny(name));
            } catch (const NQ_EException& e) {
                if (throwIfInvalid) throw;
                invalid.Append(NQ_TAny(std::string(name.c_str()) + " (" + e.what() + ")"));
            }
        }
    }
    if (auto* set = dynamic_cast<DV_TParameters*>(&parameters)) {
        for (const DV_TSkippedParameter& skipped : set->GetSkippedParameters()) {
            // Throwing the stored member throws a copy of it typed by its declared type.
            if (throwIfInvalid) throw skipped.reason;
            invalid.Append(NQ_TAny(skipped.name + " (" + skipped.reason.what() + ")"));
        }
    }
    result["Valid"] = NQ_TAny(valid);
    result["Invalid"] = NQ_TAny(invalid);
}

Vessa::uni16string GetPublicParameterName(const TK_TPublicParameter& parameter) {
    // Uses the caption when it is non-empty, otherwise the internal name.
    return ToUni16(parameter.Caption().Length() != 0 ? parameter.Caption() : parameter.Name());
}

std::string GetPublicParameterID(const TK_TPublicParameter& parameter) {
    // The ID is the first path, or an empty string for a parameter with no paths.
    if (parameter.Paths().Size() == 0) return {};
    return NQ_DYNAMIC_CAST(NQ_TString, parameter.Paths()[0]).c_str();
}

// Returns nullptr for a parameter with no types, so callers must check.
const TK_ITypeInfo* GetPublicParameterTypeInfo(const TK_TPublicParameter& parameter) {
    if (parameter.Types().Size() == 0) return nullptr;
    return &NQ_DYNAMIC_CAST(TK_ITypeInfo, parameter.Types()[0]);
}

// An exact string comparison of class names, so a subclass does not match its base class name.
bool IsObjectOfClass(const NQ_TObject& object, const char* className) {
    return std::strcmp(object.ClassName(), className) == 0;
}

Vessa::uni16string ToUni16(const NQ_TString& text) {
    return text.U16();
}

// Delegates to the UTF-8 conversion, so the platform string produced here is UTF-8.
std::string Uni16ToPlatformString(const Vessa::uni16string& text) {
    return Uni16ToUTF8String(text);
}

std::string Uni16ToUTF8String(const Vessa::uni16string& text) {
    return NQ_TString(text).c_str();
}
