// Type of a closed choice: captions and, in the same order, the values they
// stand for.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <nqtypes/NQ_TArray.h>

#include <cstdint>

class TK_TPopupType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TPopupType)
public:
    TK_TPopupType();
    TK_TPopupType(const NQ_TArray& captions, const NQ_TAny& values, bool smart = false);

    // NQ_TString elements.
    const NQ_TArray& Captions() const { return mCaptions; }
    NQ_TArray& Captions() { return mCaptions; }
    // An NQ_TArray or an NQ_TList of values, in caption order.
    const NQ_TAny& Values() const { return mValues; }
    // Throws TK_ETicketException unless `values` is an NQ_TArray or an NQ_TList.
    void SetValues(const NQ_TAny& values);
    uint32_t ValueCount() const;
    // Throws TK_ETicketException when `i` is not below ValueCount().
    const NQ_TAny& ValueAt(uint32_t i) const;
    bool IsSmart() const { return mSmart; }
    void SetSmart(bool smart) { mSmart = smart; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TArray mCaptions;
    NQ_TAny mValues;
    bool mSmart = false;
};
