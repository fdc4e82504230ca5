/*
 * Provides the value strategies through which parameter wrappers read and write ticket values. One
 * strategy resolves a public parameter's paths in the ticket, one wraps a raw value pointer with a
 * given type, and one holds a chosen restricted-value index. DV_TPublicParameterRef keeps the
 * ticket, group and position, plus the name, paths, first type and restricted values read at
 * construction, and Find looks the live parameter up again. Public writes resolve every path
 * before assigning anything. The restricted strategy hands writing to ApplyRestrictedValue and
 * records the index only after that succeeds.
 */
#include <tickets/DV_TParameterValueStrategy.h>

#include <tickets/DV_TPickListParameters.h>
#include <tickets/DV_TTicket.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TSimpleType.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>

#include <vector>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

// Two-level lookup: the group at `group` in the ticket's public parameters, then the entry at
// `position` inside it. Each level is cast to the class it is expected to hold.
TK_TPublicParameter& PublicParameterAt(DV_TTicket& ticket, uint32_t group, uint32_t position) {
    auto& groupValue = ticket.PublicParameters()[group];
    auto& parameters = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, groupValue).PublicParameters();
    return NQ_DYNAMIC_CAST(TK_TPublicParameter, parameters[position]);
}

}  // namespace

DV_TPublicParameterRef::DV_TPublicParameterRef(DV_TTicket& ticket, uint32_t group,
                                               uint32_t position)
    : mTicket(&ticket), mGroup(group), mPosition(position) {
    const TK_TPublicParameter& parameter = PublicParameterAt(ticket, group, position);
    mName = parameter.Name();
    mPaths = parameter.Paths();
    // mFirstType stays empty for a parameter without types, and GetTypeInfo then returns the
    // fallback type.
    if (parameter.Types().Size() > 0) mFirstType = parameter.Types()[0];
    mRestrictedValues = parameter.RestrictedValues();
}

// Resolves the parameter from the ticket again on every call, by group and position, instead of
// keeping a reference to it.
TK_TPublicParameter& DV_TPublicParameterRef::Find() const {
    return PublicParameterAt(*mTicket, mGroup, mPosition);
}

DV_TParameterValueStrategy::~DV_TParameterValueStrategy() = default;

// A function-local static built on first use. It serves parameters with no declared type and every
// restricted parameter.
const TK_ITypeInfo& FallbackTypeInfo() {
    static const TK_TSimpleType fallback(TK_TSimpleType::kNone);
    return fallback;
}

// Works in two passes. First each path is resolved to its slot, and a lookup exception logs that
// path and returns false before anything is written. Only then is `value` assigned to every slot.
// With paths {a, b} where b is unknown, neither a nor b changes.
bool WritePublicValue(DV_TTicket& ticket, const NQ_TArray& paths, const NQ_TAny& value) {
    std::vector<NQ_TAny*> targets;
    targets.reserve(paths.Size());
    for (uint32_t i = 0; i < paths.Size(); ++i) {
        const NQ_TString& path = NQ_DYNAMIC_CAST(NQ_TString, paths[i]);
        try {
            targets.push_back(&ticket.GetParameterValue(path));
        } catch (const NQ_EException&) {
            KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__,
                                  "Invalid option in public parameter: %s", path.c_str());
            return false;
        }
    }
    for (NQ_TAny* target : targets) *target = value;
    return true;
}

DV_TParameterPublicValue::DV_TParameterPublicValue(const DV_TPublicParameterRef& parameter)
    : mParameter(parameter) {}

const TK_ITypeInfo* DV_TParameterPublicValue::GetTypeInfo() {
    if (mParameter.FirstType().IsEmpty()) return &FallbackTypeInfo();
    return &NQ_DYNAMIC_CAST(TK_ITypeInfo, mParameter.FirstType());
}

NQ_TAny& DV_TParameterPublicValue::GetValue() {
    DV_TTicket& ticket = mParameter.Ticket();
    // Reuses the cached slot while the ticket's path generation still equals the one recorded at
    // lookup. A changed generation forces a fresh lookup. Only the first path is read, while
    // SetValue writes all of them.
    if (mFound != nullptr && mFoundIn == ticket.GetPathGeneration()) return *mFound;
    const NQ_TString& path = NQ_DYNAMIC_CAST(NQ_TString, mParameter.Paths()[0]);
    mFound = &ticket.GetParameterValue(path);
    mFoundIn = ticket.GetPathGeneration();
    return *mFound;
}

bool DV_TParameterPublicValue::SetValue(const NQ_TAny& value) {
    return WritePublicValue(mParameter.Ticket(), mParameter.Paths(), value);
}

// Neither pointer is owned. `value` must be non-null and must outlive the strategy, because
// GetValue and SetValue dereference it directly.
DV_TParameterValue::DV_TParameterValue(NQ_TAny* value, const TK_ITypeInfo* type)
    : mValue(value), mType(type) {}

const TK_ITypeInfo* DV_TParameterValue::GetTypeInfo() {
    return mType;
}

NQ_TAny& DV_TParameterValue::GetValue() {
    return *mValue;
}

bool DV_TParameterValue::SetValue(const NQ_TAny& value) {
    *mValue = value;
    return true;
}

DV_TRestrictedParameterValue::DV_TRestrictedParameterValue(const DV_TPublicParameterRef& parameter)
    : mParameter(parameter), mIndex(int32_t{-1}) {}

const TK_ITypeInfo* DV_TRestrictedParameterValue::GetTypeInfo() {
    return &FallbackTypeInfo();
}

NQ_TAny& DV_TRestrictedParameterValue::GetValue() {
    return mIndex;
}

// mIndex changes only after ApplyRestrictedValue has written the ticket paths. A rejected index
// leaves it as it was. If the cast or the write throws NQ_EException, the parameter name and the
// error are logged and false is returned.
bool DV_TRestrictedParameterValue::SetValue(const NQ_TAny& value) {
    try {
        const int32_t index = NQ_DYNAMIC_CAST(NQ_TInt32, value).Value();
        if (!ApplyRestrictedValue(mParameter, index)) return false;
        mIndex = NQ_TAny(index);
        return true;
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "Public parameter has an illegal value: %s\n%s",
                              mParameter.Name().c_str(), e.what());
        return false;
    }
}
