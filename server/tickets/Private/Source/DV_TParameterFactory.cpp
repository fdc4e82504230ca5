/*
 * Chooses and builds the wrapper for a parameter from the class name of its type info.
 * ParameterFactoryTable maps each handled type class to a maker. CreateParameter serves both the
 * public parameters of a ticket and the list rows, which use it for each row or column.
 * CreatePublicParameter finds the public parameter and wraps it, with restricted values taking
 * precedence over its type. It then validates the wrapper and turns any NQ_EException into a
 * skipped entry instead of a failure of the whole set.
 */
#include <tickets/DV_TParameterFactory.h>

#include <tickets/DV_TInkSelectionParameter.h>
#include <tickets/DV_TLookupParameters.h>
#include <tickets/DV_TParameterList.h>
#include <tickets/DV_TParameters.h>
#include <tickets/DV_TPickListParameters.h>
#include <tickets/DV_TSimpleParameter.h>
#include <tickets/DV_TTicket.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TPublicParameter.h>

#include <cstring>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

// Every maker has this one signature, so the table can hold plain function pointers.
template <class T>
std::unique_ptr<DV_TParameter> Make(const std::string& parameterID, const Vessa::uni16string& name,
                                    std::unique_ptr<DV_TParameterValueStrategy> strategy) {
    return std::make_unique<T>(parameterID, name, std::move(strategy));
}

}  // namespace

const std::vector<DV_TParameterFactoryRow>& ParameterFactoryTable() {
    // A type class without a row gives no wrapper: the group logs and skips the parameter.
    static const std::vector<DV_TParameterFactoryRow> table = {
        {"TK_TSimpleType", &Make<DV_TSimpleParameter>},
        {"TK_TPopupType", &Make<DV_TPopupParameter>},
        {"TK_TUnitType", &Make<DV_TUnitParameter>},
        {"TK_TInkSelectionType", &Make<DV_TInkSelectionParameter>},
        {"TK_TListType", &Make<DV_TParameterList>},
        {"TK_TURLType", &Make<DV_TURLParameter>},
        {"TK_TCustomSettingsType", &Make<DV_TResourceParameter>},
        {"TK_TRPCType", &Make<DV_TRPCParameter>},
    };
    return table;
}

std::unique_ptr<DV_TParameter> CreateParameter(
    const TK_ITypeInfo* type, const std::string& parameterID, const Vessa::uni16string& name,
    std::unique_ptr<DV_TParameterValueStrategy> strategy) {
    // Without type info, the value is edited as a simple parameter.
    if (!type) return Make<DV_TSimpleParameter>(parameterID, name, std::move(strategy));
    for (const DV_TParameterFactoryRow& row : ParameterFactoryTable()) {
        // Names are compared exactly with strcmp, and the first matching row wins.
        if (std::strcmp(type->ClassName(), row.typeClass) == 0) {
            return row.make(parameterID, name, std::move(strategy));
        }
    }
    return nullptr;
}

Vessa::ParameterPtr CreatePublicParameter(DV_TTicket& ticket, uint32_t group, uint32_t position,
                                          std::vector<DV_TSkippedParameter>* skipped) {
    DV_TPublicParameterRef reference(ticket, group, position);
    // A reference with no paths gives no parameter, and nothing is recorded as skipped.
    if (reference.Paths().Size() == 0) return nullptr;
    // Making the wrapper may read the value too (unit and popup parameters decide on it), so
    // making and checking fail the same way: this parameter is skipped, the set survives.
    try {
        const TK_TPublicParameter& source = reference.Find();
        std::unique_ptr<DV_TParameter> parameter;
        // Restricted values take precedence over the type: such a parameter becomes a restricted
        // one whatever its type class.
        if (reference.RestrictedValues().Size() > 0) {
            parameter = std::make_unique<DV_TRestrictedParameter>(
                reference, std::make_unique<DV_TRestrictedParameterValue>(reference));
        } else {
            parameter =
                CreateParameter(GetPublicParameterTypeInfo(source), GetPublicParameterID(source),
                                GetPublicParameterName(source),
                                std::make_unique<DV_TParameterPublicValue>(reference));
            // An unknown type class returns null here, with no log line and no skipped entry.
            if (!parameter) return nullptr;
        }
        parameter->Validate();
        return Vessa::ParameterPtr(std::move(parameter));
    } catch (const NQ_EException& e) {
        KelSys::DebugLog::Log(kCategory, 0, kUnit, __LINE__, "Public parameter invalid - %s: %s",
                              reference.Name().c_str(), e.what());
        // The skipped entry uses the parameter's shown name when the parameter can still be found,
        // and the reference's name otherwise. A second failure of Find is swallowed, so recording
        // the skip never throws.
        if (skipped) {
            const TK_TPublicParameter* source = nullptr;
            try {
                source = &reference.Find();
            } catch (const NQ_EException&) {
            }
            skipped->push_back({source ? Uni16ToUTF8String(GetPublicParameterName(*source))
                                       : std::string(reference.Name().c_str()),
                                e});
        }
        return nullptr;
    }
}
