// A parameter of a ticket that clients see and edit. It holds no value of its
// own: its paths say where the value lives in the ticket.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

class TK_TPublicParameter final : public NQ_TObject,
                                  public virtual NQ_IPackable,
                                  public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(TK_TPublicParameter)
public:
    // No default restricted value.
    static constexpr int32_t kNoDefault = -1;

    TK_TPublicParameter();

    const NQ_TString& Name() const { return mName; }
    void SetName(const NQ_TString& name) { mName = name; }
    // Shown instead of the name when not empty.
    const NQ_TString& Caption() const { return mCaption; }
    void SetCaption(const NQ_TString& caption) { mCaption = caption; }
    // Parameter paths (NQ_TString): read at the first, written to all.
    const NQ_TArray& Paths() const { return mPaths; }
    NQ_TArray& Paths() { return mPaths; }
    // TK_TRestrictedValue elements.
    const NQ_TArray& RestrictedValues() const { return mRestrictedValues; }
    NQ_TArray& RestrictedValues() { return mRestrictedValues; }
    // TK_ITypeInfo elements; the first one counts.
    const NQ_TArray& Types() const { return mTypes; }
    NQ_TArray& Types() { return mTypes; }

    // The index of the default restricted value (kNoDefault for none). Throws
    // TK_ETicketException when the stored index is illegal.
    int32_t GetDefaultRestrictedIndex() const;
    void SetDefaultRestrictedIndex(int32_t index);
    // The illegal state: reading the index fails until a new one is set.
    void SetIllegalDefaultRestrictedIndex();
    bool HasLegalDefaultRestrictedIndex() const;

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TString mName;
    NQ_TString mCaption;
    NQ_TArray mPaths;
    NQ_TArray mRestrictedValues;
    NQ_TArray mTypes;
    NQ_TAny mDefaultRestrictedIndex;  // NQ_TInt32, or Illegal
};
