// Type of a quantity stored in one fixed unit, named by the unit kind
// (0 millimetre ... 20 ten-thousandth of a millimetre).
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <cstdint>

class TK_TUnitType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TUnitType)
public:
    static constexpr uint32_t kLastUnitKind = 20;

    TK_TUnitType() = default;
    explicit TK_TUnitType(uint32_t unitKind, bool smart = false)
        : mUnitKind(unitKind), mSmart(smart) {}

    uint32_t UnitKind() const { return mUnitKind; }
    void SetUnitKind(uint32_t kind) { mUnitKind = kind; }
    // The value may be a text with smart names instead of a number.
    bool IsSmart() const { return mSmart; }
    void SetSmart(bool smart) { mSmart = smart; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    uint32_t mUnitKind = 0;
    bool mSmart = false;
};
