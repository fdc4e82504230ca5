// Type of a plain value: its kind says which value class it holds and how it
// is edited (password, separation list, time span ...).
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <cstdint>

class TK_TSimpleType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TSimpleType)
public:
    enum TType : int32_t {
        kNone = 0,
        kPassword = 1,
        kInt8 = 2,
        kInt16 = 3,
        kInt32 = 4,
        kInt64 = 5,
        kUInt8 = 6,
        kUInt16 = 7,
        kUInt32 = 8,
        kUInt64 = 9,
        kText = 10,
        kFloat = 11,
        kDouble = 12,
        kBool = 13,
        kSmartText = 14,
        kTimeSpan = 15,  // NQ_TUInt32 seconds
        kTime = 16,
        kSeparationList = 17,
        kLayerList = 18,
    };
    static constexpr int32_t kLastKind = kLayerList;

    TK_TSimpleType() = default;
    explicit TK_TSimpleType(int32_t kind, bool smart = false) : mKind(kind), mSmart(smart) {}

    int32_t Kind() const { return mKind; }
    void SetKind(int32_t kind) { mKind = kind; }
    // The value may hold smart names.
    bool IsSmart() const { return mSmart; }
    void SetSmart(bool smart) { mSmart = smart; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    int32_t mKind = kNone;
    bool mSmart = false;
};
