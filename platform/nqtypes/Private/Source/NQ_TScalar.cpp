/*
 * Implements the pack, unpack, identity and print methods of the scalar wrapper template for
 * booleans, fixed-width integers, float and double. Three compile-time dispatchers map the stored
 * type T to the matching packer call, unpacker call and print prefix, so each instance writes
 * exactly one tagged primitive. The class object is named by the Tag type's kName. The explicit
 * instantiations at the end emit the eleven supported types here, so other files can use them
 * without seeing these definitions.
 */
#include <nqtypes/NQ_TScalar.h>

#include <charconv>
#include <cmath>
#include <ostream>

namespace {
template <typename T>
void PackOne(NQ_IPacking& p, T v) {
    // Each branch passes v to the primitive packer of the same width; among the instantiated
    // types, only double reaches the final else.
    if constexpr (std::is_same_v<T, bool>)
        p.PackBool(v);
    else if constexpr (std::is_same_v<T, int8_t>)
        p.PackInt8(v);
    else if constexpr (std::is_same_v<T, uint8_t>)
        p.PackUInt8(v);
    else if constexpr (std::is_same_v<T, int16_t>)
        p.PackInt16(v);
    else if constexpr (std::is_same_v<T, uint16_t>)
        p.PackUInt16(v);
    else if constexpr (std::is_same_v<T, int32_t>)
        p.PackInt32(v);
    else if constexpr (std::is_same_v<T, uint32_t>)
        p.PackUInt32(v);
    else if constexpr (std::is_same_v<T, int64_t>)
        p.PackInt64(v);
    else if constexpr (std::is_same_v<T, uint64_t>)
        p.PackUInt64(v);
    else if constexpr (std::is_same_v<T, float>)
        p.PackFloat(v);
    else
        p.PackDouble(v);
}
template <typename T>
T UnpackOne(NQ_IUnpacking& u) {
    // Mirrors PackOne branch for branch, pairing each T with the unpacker call of the same width.
    if constexpr (std::is_same_v<T, bool>)
        return u.UnpackBool();
    else if constexpr (std::is_same_v<T, int8_t>)
        return u.UnpackInt8();
    else if constexpr (std::is_same_v<T, uint8_t>)
        return u.UnpackUInt8();
    else if constexpr (std::is_same_v<T, int16_t>)
        return u.UnpackInt16();
    else if constexpr (std::is_same_v<T, uint16_t>)
        return u.UnpackUInt16();
    else if constexpr (std::is_same_v<T, int32_t>)
        return u.UnpackInt32();
    else if constexpr (std::is_same_v<T, uint32_t>)
        return u.UnpackUInt32();
    else if constexpr (std::is_same_v<T, int64_t>)
        return u.UnpackInt64();
    else if constexpr (std::is_same_v<T, uint64_t>)
        return u.UnpackUInt64();
    else if constexpr (std::is_same_v<T, float>)
        return u.UnpackFloat();
    else
        return u.UnpackDouble();
}
template <typename T>
const char* Prefix() {
    if constexpr (std::is_same_v<T, bool>)
        return "bool:";
    else if constexpr (std::is_same_v<T, int8_t>)
        return "i8:";
    else if constexpr (std::is_same_v<T, uint8_t>)
        return "u8:";
    else if constexpr (std::is_same_v<T, int16_t>)
        return "i16:";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "u16:";
    else if constexpr (std::is_same_v<T, int32_t>)
        return "i32:";
    else if constexpr (std::is_same_v<T, uint32_t>)
        return "u32:";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "i64:";
    else if constexpr (std::is_same_v<T, uint64_t>)
        return "u64:";
    else if constexpr (std::is_same_v<T, float>)
        return "f32:";
    else
        return "f64:";
}
}  // namespace

template <typename T, typename Tag>
NQ_TClass* NQ_TScalar<T, Tag>::StaticClassObject() {
    // Made once on first use and registered under Tag::kName with NQ_TObject's class as its
    // superclass.
    static NQ_TClass* const cls =
        NQ_MakeClassObject<NQ_TScalar>(Tag::kName, NQ_TObject::StaticClassObject());
    return cls;
}

template <typename T, typename Tag>
void NQ_TScalar<T, Tag>::NQ_Pack(NQ_IPacking& packer) const {
    PackOne<T>(packer, mValue);
}

template <typename T, typename Tag>
void NQ_TScalar<T, Tag>::NQ_Unpack(NQ_IUnpacking& unpacker) {
    mValue = UnpackOne<T>(unpacker);
}

template <typename T, typename Tag>
bool NQ_TScalar<T, Tag>::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TScalar*>(&other);
    if (o == nullptr) return false;
    if constexpr (std::is_floating_point_v<T>) {
        // NaN equals NaN here so that a value equals its own copy.
        if (std::isnan(mValue) && std::isnan(o->mValue)) return true;
    }
    // Apart from NaN, plain == decides, so 0.0 and -0.0 count as identical for floats.
    return mValue == o->mValue;
}

template <typename T, typename Tag>
void NQ_TScalar<T, Tag>::PrintOn(std::ostream& out) const {
    // Output looks like i32:-7 or bool:true, with the prefix chosen by Prefix<T>.
    out << Prefix<T>();
    if constexpr (std::is_same_v<T, bool>) {
        out << (mValue ? "true" : "false");
    } else {
        // Shortest exact form, independent of the locale.
        char buf[64];
        // For int8_t and uint8_t this writes digits, not a character, since to_chars treats them
        // as integers; 64 bytes holds the longest double output.
        auto r = std::to_chars(buf, buf + sizeof buf, mValue);
        out.write(buf, r.ptr - buf);
    }
}

template class NQ_TScalar<bool, NQ_TBoolTag>;
template class NQ_TScalar<int8_t, NQ_TInt8Tag>;
template class NQ_TScalar<uint8_t, NQ_TUInt8Tag>;
template class NQ_TScalar<int16_t, NQ_TInt16Tag>;
template class NQ_TScalar<uint16_t, NQ_TUInt16Tag>;
template class NQ_TScalar<int32_t, NQ_TInt32Tag>;
template class NQ_TScalar<uint32_t, NQ_TUInt32Tag>;
template class NQ_TScalar<int64_t, NQ_TInt64Tag>;
template class NQ_TScalar<uint64_t, NQ_TUInt64Tag>;
template class NQ_TScalar<float, NQ_TFloatTag>;
template class NQ_TScalar<double, NQ_TDoubleTag>;
