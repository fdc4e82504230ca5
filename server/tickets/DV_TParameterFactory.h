// Picks the wrapper class of a public parameter: one row per type class.
#pragma once

#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameterValueStrategy.h>

#include <Vessa/VessaTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DV_TTicket;
class TK_ITypeInfo;
struct DV_TSkippedParameter;

using DV_TParameterMaker = std::unique_ptr<DV_TParameter> (*)(
    const std::string& parameterID, const Vessa::uni16string& name,
    std::unique_ptr<DV_TParameterValueStrategy> strategy);

struct DV_TParameterFactoryRow {
    const char* typeClass;
    DV_TParameterMaker make;
};

// The rows, tried in order; the class name compares exactly.
const std::vector<DV_TParameterFactoryRow>& ParameterFactoryTable();

// The wrapper for `type` (null: a simple parameter); null when no row names the type's class.
// The strategy is destroyed when no wrapper takes it.
std::unique_ptr<DV_TParameter> CreateParameter(
    const TK_ITypeInfo* type, const std::string& parameterID, const Vessa::uni16string& name,
    std::unique_ptr<DV_TParameterValueStrategy> strategy);

// Wraps and checks public parameter `position` of group `group`. Empty when it has no paths,
// no wrapper class, or cannot be wrapped or checked; the last case is logged ("Public
// parameter invalid - %s: %s") and recorded in `skipped` when given.
Vessa::ParameterPtr CreatePublicParameter(DV_TTicket& ticket, uint32_t group, uint32_t position,
                                          std::vector<DV_TSkippedParameter>* skipped = nullptr);
