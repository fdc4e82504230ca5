// One named choice of a public parameter: a value for each of its paths.
#pragma once

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

class TK_TRestrictedValue final : public NQ_TObject,
                                  public virtual NQ_IPackable,
                                  public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(TK_TRestrictedValue)
public:
    TK_TRestrictedValue() = default;
    TK_TRestrictedValue(const NQ_TString& name, const NQ_TArray& values)
        : mName(name), mValues(values) {}

    const NQ_TString& Name() const { return mName; }
    void SetName(const NQ_TString& name) { mName = name; }
    // Element i is the value for the public parameter's path i.
    const NQ_TArray& Values() const { return mValues; }
    NQ_TArray& Values() { return mValues; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mName;
    NQ_TArray mValues;
};
