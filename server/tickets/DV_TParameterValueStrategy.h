// Where a public parameter's value lives, and how a new value is stored: read at the first
// parameter path and written to all of them, one value held inside a list, or the index of a
// restricted value.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

class DV_TTicket;
class TK_ITypeInfo;
class TK_TPublicParameter;

// One public parameter of a ticket, reached by group and position. It keeps copies of the
// name, the paths, the first type and the restricted values, so that no wrapper points into
// content that an assignment to the ticket replaces.
class DV_TPublicParameterRef {
public:
    // Throws NQ_EException when the ticket holds no public parameter there.
    DV_TPublicParameterRef(DV_TTicket& ticket, uint32_t group, uint32_t position);

    DV_TTicket& Ticket() const { return *mTicket; }
    uint32_t Group() const { return mGroup; }
    uint32_t Position() const { return mPosition; }
    const NQ_TString& Name() const { return mName; }
    const NQ_TArray& Paths() const { return mPaths; }
    // The first declared type; empty when the public parameter declares none.
    const NQ_TAny& FirstType() const { return mFirstType; }
    const NQ_TArray& RestrictedValues() const { return mRestrictedValues; }
    // The public parameter as the ticket holds it now; throws NQ_EException when it is gone.
    TK_TPublicParameter& Find() const;

private:
    DV_TTicket* mTicket;
    uint32_t mGroup;
    uint32_t mPosition;
    NQ_TString mName;
    NQ_TArray mPaths;
    NQ_TAny mFirstType;
    NQ_TArray mRestrictedValues;
};

class DV_TParameterValueStrategy {
public:
    DV_TParameterValueStrategy() = default;
    DV_TParameterValueStrategy(const DV_TParameterValueStrategy&) = delete;
    DV_TParameterValueStrategy& operator=(const DV_TParameterValueStrategy&) = delete;
    virtual ~DV_TParameterValueStrategy();

    // Never null.
    virtual const TK_ITypeInfo* GetTypeInfo() = 0;
    virtual NQ_TAny& GetValue() = 0;
    // False when refused.
    virtual bool SetValue(const NQ_TAny& value) = 0;
};

// The simple type of kind 0: the type of a public parameter that declares none and of every
// restricted-value index. Made once per process.
const TK_ITypeInfo& FallbackTypeInfo();

// Stores `value` at every path: all targets are found first, so a path that cannot be reached
// leaves every path unchanged ("Invalid option in public parameter: %s", false).
bool WritePublicValue(DV_TTicket& ticket, const NQ_TArray& paths, const NQ_TAny& value);

// Read at the first path, written to all.
class DV_TParameterPublicValue final : public DV_TParameterValueStrategy {
public:
    explicit DV_TParameterPublicValue(const DV_TPublicParameterRef& parameter);

    const TK_ITypeInfo* GetTypeInfo() override;
    NQ_TAny& GetValue() override;
    bool SetValue(const NQ_TAny& value) override;

private:
    DV_TPublicParameterRef mParameter;
    // The value found last, good while the ticket's path generation is still `mFoundIn`.
    // Rows reach their list value through here at every use; while no other path of the
    // ticket was read or written, the path is not walked (nor logged) again.
    NQ_TAny* mFound = nullptr;
    uint64_t mFoundIn = 0;
};

// One value held elsewhere (a list element or a row's column) with a type given from outside.
class DV_TParameterValue final : public DV_TParameterValueStrategy {
public:
    DV_TParameterValue(NQ_TAny* value, const TK_ITypeInfo* type);

    const TK_ITypeInfo* GetTypeInfo() override;
    NQ_TAny& GetValue() override;
    bool SetValue(const NQ_TAny& value) override;

private:
    NQ_TAny* mValue;
    const TK_ITypeInfo* mType;
};

// The index (NQ_TInt32) of the restricted value chosen through this parameter, -1 for none;
// storing an index applies that restricted value to the ticket.
class DV_TRestrictedParameterValue final : public DV_TParameterValueStrategy {
public:
    explicit DV_TRestrictedParameterValue(const DV_TPublicParameterRef& parameter);

    const TK_ITypeInfo* GetTypeInfo() override;
    NQ_TAny& GetValue() override;
    bool SetValue(const NQ_TAny& value) override;

private:
    DV_TPublicParameterRef mParameter;
    NQ_TAny mIndex;
};
