// A user: name and domain. Two user infos are equal when name and domain are
// equal ignoring letter case, as account names are on the workflow hosts.
#pragma once

#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

class NQ_TUserInfo final : public NQ_TObject,
                           public virtual NQ_IPackable,
                           public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TUserInfo)
public:
    NQ_TUserInfo() = default;
    NQ_TUserInfo(const NQ_TString& name, const NQ_TString& domain) : mName(name), mDomain(domain) {}

    const NQ_TString& Name() const { return mName; }
    const NQ_TString& Domain() const { return mDomain; }
    // "name@domain", or the name alone when the domain is empty.
    NQ_TString ToString() const;

    bool operator==(const NQ_TUserInfo& o) const;
    bool operator!=(const NQ_TUserInfo& o) const { return !(*this == o); }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mName;
    NQ_TString mDomain;
};
