// A ticket's public parameters as a parameter set: one group per public-parameter group of
// the ticket, each public parameter wrapped for the job service. The set owns a copy of the
// ticket; every change goes into that copy.
#pragma once

#include <tickets/DV_TTicket.h>

#include <Vessa/VessaParameters.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TDict.h>

#include <cstdint>
#include <string>
#include <vector>

class TK_ITypeInfo;
class TK_TPublicParameter;
class TK_TPublicParameterGroup;

// A public parameter left out of its set because it could not be wrapped or checked.
struct DV_TSkippedParameter {
    std::string name;
    NQ_EException reason;
};

class DV_TParameterGroup final : public Vessa::VessaParametersGroup {
public:
    // Wraps the public parameters of group number `group` of the ticket.
    DV_TParameterGroup(const std::string& groupID, DV_TTicket* ticket, uint32_t group,
                       std::vector<DV_TSkippedParameter>* skipped);
    ~DV_TParameterGroup() override;

    // Validate on each parameter; false at the first failure.
    bool IsValid();

protected:
    Vessa::uni16string GetNameSelf() override;
    Vessa::ParameterList& GetParameterListSelf() override;

private:
    Vessa::uni16string mName;
    Vessa::ParameterList mParameters;
};

class DV_TParameters final : public Vessa::VessaParameters {
public:
    explicit DV_TParameters(const DV_TTicket& ticket);
    DV_TParameters(const DV_TParameters&) = delete;
    DV_TParameters& operator=(const DV_TParameters&) = delete;
    ~DV_TParameters() override;

    bool AreParametersValid() const override;
    bool ContainsParameters() const override;
    // The ticket with every change applied so far.
    DV_TTicket& GetTicket() { return mTicket; }
    // Public parameters left out while the set was built, in ticket order.
    const std::vector<DV_TSkippedParameter>& GetSkippedParameters() const { return mSkipped; }

protected:
    Vessa::ParametersGroupList& GetGroupListSelf() override;

private:
    DV_TTicket mTicket;
    std::vector<DV_TSkippedParameter> mSkipped;
    // Declared last: released before the ticket they point into.
    Vessa::ParametersGroupList mGroups;
};

// Fills "Valid" (names) and "Invalid" ("name (message)", skipped public parameters of a
// DV_TParameters included). With `throwIfInvalid` the first failure leaves instead and
// `result` is untouched.
void CheckPublicParameters(Vessa::VessaParameters& parameters, NQ_TDict& result,
                           bool throwIfInvalid);

// Caption, or the name when the caption is empty.
Vessa::uni16string GetPublicParameterName(const TK_TPublicParameter& parameter);
// The text of the first parameter path ("" when there is none).
std::string GetPublicParameterID(const TK_TPublicParameter& parameter);
// The first type, null when none is declared.
const TK_ITypeInfo* GetPublicParameterTypeInfo(const TK_TPublicParameter& parameter);
bool IsObjectOfClass(const NQ_TObject& object, const char* className);
Vessa::uni16string ToUni16(const NQ_TString& text);
std::string Uni16ToPlatformString(const Vessa::uni16string& text);
std::string Uni16ToUTF8String(const Vessa::uni16string& text);
