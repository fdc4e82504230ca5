// A named group of public parameters, as clients see it.
#pragma once

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

// Groups the public parameters that a ticket keeps in its PublicParameters() array, pairing a
// group name with an ordered array of parameters, and packs, compares and prints itself as one
// object so that it travels inside a packed ticket.
class TK_TPublicParameterGroup final : public NQ_TObject,
                                       public virtual NQ_IPackable,
                                       public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(TK_TPublicParameterGroup)
public:
    TK_TPublicParameterGroup() = default;
    // Explicit, so a bare NQ_TString is never silently converted into a group.
    explicit TK_TPublicParameterGroup(const NQ_TString& name) : mName(name) {}

    const NQ_TString& Name() const { return mName; }
    void SetName(const NQ_TString& name) { mName = name; }
    // TK_TPublicParameter elements, in order.
    const NQ_TArray& PublicParameters() const { return mPublicParameters; }
    // Callers add, remove or reorder parameters through this reference; the accessor itself does
    // not check element classes.
    NQ_TArray& PublicParameters() { return mPublicParameters; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mName;
    NQ_TArray mPublicParameters;
};
