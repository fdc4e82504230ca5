/*
 * Gives TK_TUnitType its default value, packing, identity test and printing. After the version,
 * the fields are packed in the order UnitKind, Smart, and NQ_Unpack reads them back in that order.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TUnitType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TUnitType)

NQ_TAny TK_TUnitType::Default(TK_IDefaultsFactory& factory) {
    return factory.UnitTypeDefault(*this);
}

void TK_TUnitType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackUInt32(mUnitKind);
    packer.PackBool(mSmart);
}

void TK_TUnitType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TUnitType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TUnitType");
        // Both fields go into locals first, so a failure partway through the unpack leaves the
        // members unchanged.
        const uint32_t kind = unpacker.UnpackUInt32();
        const bool smart = unpacker.UnpackBool();
        mUnitKind = kind;
        mSmart = smart;
    });
}

bool TK_TUnitType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TUnitType*>(&other);
    return o != nullptr && o->mUnitKind == mUnitKind && o->mSmart == mSmart;
}

void TK_TUnitType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
