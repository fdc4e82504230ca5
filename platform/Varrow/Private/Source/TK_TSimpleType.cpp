/*
 * Describes a simple parameter type by a kind number and a smart flag. It gets its default from a
 * TK_IDefaultsFactory and is packed as a version, the kind and the flag.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TSimpleType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TSimpleType)

NQ_TAny TK_TSimpleType::Default(TK_IDefaultsFactory& factory) {
    return factory.SimpleTypeDefault(*this);
}

void TK_TSimpleType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackInt32(mKind);
    packer.PackBool(mSmart);
}

void TK_TSimpleType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TSimpleType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TSimpleType");
        // Both fields are read into locals before either member is set, so a failed read leaves
        // the old kind and flag in place.
        const int32_t kind = unpacker.UnpackInt32();
        const bool smart = unpacker.UnpackBool();
        mKind = kind;
        mSmart = smart;
    });
}

bool TK_TSimpleType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TSimpleType*>(&other);
    return o != nullptr && o->mKind == mKind && o->mSmart == mSmart;
}

void TK_TSimpleType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
