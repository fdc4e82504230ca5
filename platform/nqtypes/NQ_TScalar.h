// The scalar value classes. Each is its own class: an NQ_TInt32 is never read
// as an NQ_TUInt16 or an NQ_TDouble.
#pragma once

#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TObject.h>

#include <cstdint>

// One value class per Tag. Two instantiations are distinct C++ types, and each answers its own
// class object. For that reason TryCast<NQ_TUInt16> on an NQ_TInt32 answers nullptr even when the
// number would fit.
template <typename T, typename Tag>
class NQ_TScalar final : public NQ_TObject,
                         public virtual NQ_IPackable,
                         public virtual NQ_IPrintable {
public:
    using ValueType = T;

    // Value-initialises, so a default scalar holds 0, 0.0 or false.
    NQ_TScalar() : mValue() {}
    // Implicit together with operator T, so arithmetic goes through T: with NQ_TInt32 x = 5, the
    // expression `x + 1` yields the int32_t 6.
    NQ_TScalar(T v) : mValue(v) {}  // implicit: NQ_TInt32 x = 5;

    static NQ_TClass* StaticClassObject();
    // Returns this instantiation's static class object, which the checked casts and IsA tests
    // compare against.
    NQ_TClass* ClassObject() const override { return StaticClassObject(); }

    T Value() const { return mValue; }
    void SetValue(T v) { mValue = v; }
    // Implicit conversion lets a scalar be passed where T is expected. NQ_TInt8 and NQ_TUInt8 then
    // stream as characters, as int8_t and uint8_t do.
    operator T() const { return mValue; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    // A heap copy of this exact instantiation; the caller owns it.
    NQ_IPackable* NQ_Clone() const override { return new NQ_TScalar(*this); }
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    T mValue;
};

// clang-format off
struct NQ_TBoolTag   { static constexpr const char* kName = "NQ_TBool"; };
// Empty tag types exist only to tell instantiations apart; kName is the class name each one
// carries.
struct NQ_TInt8Tag   { static constexpr const char* kName = "NQ_TInt8"; };
struct NQ_TUInt8Tag  { static constexpr const char* kName = "NQ_TUInt8"; };
struct NQ_TInt16Tag  { static constexpr const char* kName = "NQ_TInt16"; };
struct NQ_TUInt16Tag { static constexpr const char* kName = "NQ_TUInt16"; };
struct NQ_TInt32Tag  { static constexpr const char* kName = "NQ_TInt32"; };
struct NQ_TUInt32Tag { static constexpr const char* kName = "NQ_TUInt32"; };
struct NQ_TInt64Tag  { static constexpr const char* kName = "NQ_TInt64"; };
struct NQ_TUInt64Tag { static constexpr const char* kName = "NQ_TUInt64"; };
struct NQ_TFloatTag  { static constexpr const char* kName = "NQ_TFloat"; };
struct NQ_TDoubleTag { static constexpr const char* kName = "NQ_TDouble"; };

using NQ_TBool   = NQ_TScalar<bool, NQ_TBoolTag>;
using NQ_TInt8   = NQ_TScalar<int8_t, NQ_TInt8Tag>;
using NQ_TUInt8  = NQ_TScalar<uint8_t, NQ_TUInt8Tag>;
using NQ_TInt16  = NQ_TScalar<int16_t, NQ_TInt16Tag>;
using NQ_TUInt16 = NQ_TScalar<uint16_t, NQ_TUInt16Tag>;
using NQ_TInt32  = NQ_TScalar<int32_t, NQ_TInt32Tag>;
using NQ_TUInt32 = NQ_TScalar<uint32_t, NQ_TUInt32Tag>;
using NQ_TInt64  = NQ_TScalar<int64_t, NQ_TInt64Tag>;
using NQ_TUInt64 = NQ_TScalar<uint64_t, NQ_TUInt64Tag>;
using NQ_TFloat  = NQ_TScalar<float, NQ_TFloatTag>;
using NQ_TDouble = NQ_TScalar<double, NQ_TDoubleTag>;

// Stops each including file from instantiating these members itself. A new scalar kind therefore
// needs a tag, an alias and a matching explicit instantiation definition in one source file.
extern template class NQ_TScalar<bool, NQ_TBoolTag>;
extern template class NQ_TScalar<int8_t, NQ_TInt8Tag>;
extern template class NQ_TScalar<uint8_t, NQ_TUInt8Tag>;
extern template class NQ_TScalar<int16_t, NQ_TInt16Tag>;
extern template class NQ_TScalar<uint16_t, NQ_TUInt16Tag>;
extern template class NQ_TScalar<int32_t, NQ_TInt32Tag>;
extern template class NQ_TScalar<uint32_t, NQ_TUInt32Tag>;
extern template class NQ_TScalar<int64_t, NQ_TInt64Tag>;
extern template class NQ_TScalar<uint64_t, NQ_TUInt64Tag>;
extern template class NQ_TScalar<float, NQ_TFloatTag>;
extern template class NQ_TScalar<double, NQ_TDoubleTag>;
// clang-format on
