/*
 * Base of the parameter wrappers. Each wrapper holds its name and a value strategy, and reads,
 * writes and describes its value only through that strategy, which subclasses reach through
 * GetValue, SetValue and GetTypeInfo. The value's class name is read once and kept, so the class
 * checks cost a single read.
 */
#include <tickets/DV_TParameter.h>
#include <tickets/DV_TParameters.h>

#include <KelSys/DebugLog.h>

#include <array>
#include <cstring>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

constexpr std::array<const char*, 6> kIntegerClasses = {"NQ_TInt8",  "NQ_TInt16",  "NQ_TInt32",
                                                        "NQ_TUInt8", "NQ_TUInt16", "NQ_TUInt32"};

}  // namespace

DV_TParameter::DV_TParameter(const std::string& parameterID, const Vessa::uni16string& name,
                             std::unique_ptr<DV_TParameterValueStrategy> strategy)
    : Vessa::VessaParametersParameter(parameterID), mName(name), mStrategy(std::move(strategy)) {}

DV_TParameter::~DV_TParameter() = default;

// Reads the value once, so a value that cannot be had throws when CreatePublicParameter checks the
// new wrapper, not on first display.
void DV_TParameter::Validate() {
    (void)mStrategy->GetValue();
}

const TK_ITypeInfo* DV_TParameter::GetTypeInfo() {
    return mStrategy->GetTypeInfo();
}

NQ_TAny& DV_TParameter::GetValue() {
    return mStrategy->GetValue();
}

bool DV_TParameter::SetValue(const NQ_TAny& value) {
    return mStrategy->SetValue(value);
}

// After the first successful read the class name is kept, so later queries do not read the value
// again. An illegal value is recorded as "ILLEGAL" and logged once.
const std::string& DV_TParameter::ValueClassName() {
    if (!mClassKnown) {
        // A value that cannot be had counts as no class; the next query asks again.
        const NQ_TAny& value = mStrategy->GetValue();
        mClassKnown = true;
        if (value.IsIllegal()) {
            mValueClass = "ILLEGAL";
            KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                                  "Public parameters's value is ILLEGAL: %s",
                                  GetParameterID().c_str());
        } else {
            mValueClass = value.ClassName();
        }
    }
    return mValueClass;
}

bool DV_TParameter::IsValueOfClass(const char* className) {
    return ValueClassName() == className;
}

// True when the value's class is one of the six integer classes. When className is given, it
// receives the matching name from the static table, which stays valid for the whole run.
bool DV_TParameter::IsIntegerValue(const char** className) {
    const std::string& current = ValueClassName();
    for (const char* candidate : kIntegerClasses) {
        if (current == candidate) {
            if (className) *className = candidate;
            return true;
        }
    }
    return false;
}

std::string DV_TParameter::LogName() {
    return Uni16ToPlatformString(mName);
}

Vessa::uni16string DV_TParameter::GetNameSelf() {
    return mName;
}

void DV_TParameter::LogFailure(const char* operation, const char* message) {
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Parameter '%s': %s failed: %s",
                          LogName().c_str(), operation, message);
}
