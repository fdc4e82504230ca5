/*
 * Describes an ink-selection parameter type by four flags and gets its default from a
 * TK_IDefaultsFactory. Packing writes a version and then the four flags, which unpacking reads
 * back in the same order.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TInkSelectionType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TInkSelectionType)

NQ_TAny TK_TInkSelectionType::Default(TK_IDefaultsFactory& factory) {
    return factory.InkSelectionTypeDefault(*this);
}

void TK_TInkSelectionType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackBool(mRulingAndAngle);
    packer.PackBool(mDotShape);
    packer.PackBool(mMerge);
    packer.PackBool(mGroupsAllInks);
}

void TK_TInkSelectionType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TInkSelectionType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TInkSelectionType");
        // Reading into a temporary and copying it over *this at the end keeps this object
        // unchanged if any read fails.
        TK_TInkSelectionType t;
        t.mRulingAndAngle = unpacker.UnpackBool();
        t.mDotShape = unpacker.UnpackBool();
        t.mMerge = unpacker.UnpackBool();
        t.mGroupsAllInks = unpacker.UnpackBool();
        *this = t;
    });
}

bool TK_TInkSelectionType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TInkSelectionType*>(&other);
    return o != nullptr && o->mRulingAndAngle == mRulingAndAngle && o->mDotShape == mDotShape &&
           o->mMerge == mMerge && o->mGroupsAllInks == mGroupsAllInks;
}

void TK_TInkSelectionType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
