/*
 * Describes a custom-settings parameter type by its presets, root name, sub folder and wildcard,
 * and gets its default value from a TK_IDefaultsFactory. Packing writes a version and then the
 * four fields in a fixed order that unpacking reads back.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TCustomSettingsType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TCustomSettingsType)

NQ_TAny TK_TCustomSettingsType::Default(TK_IDefaultsFactory& factory) {
    return factory.CustomSettingsTypeDefault(*this);
}

void TK_TCustomSettingsType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    mPresets.NQ_Pack(packer);
    packer.PackString(mRootName);
    packer.PackString(mSubFolder);
    packer.PackString(mWildcard);
}

void TK_TCustomSettingsType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    // Fields are read into a fresh object and moved into *this only after every read succeeds, so
    // a failing unpack leaves this object as it was. The reads must stay in NQ_Pack's order.
    Varrow::GuardedUnpack("TK_TCustomSettingsType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TCustomSettingsType");
        TK_TCustomSettingsType t;
        t.mPresets.NQ_Unpack(unpacker);
        t.mRootName = unpacker.UnpackString();
        t.mSubFolder = unpacker.UnpackString();
        t.mWildcard = unpacker.UnpackString();
        *this = std::move(t);
    });
}

bool TK_TCustomSettingsType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TCustomSettingsType*>(&other);
    return o != nullptr && o->mPresets == mPresets && o->mRootName == mRootName &&
           o->mSubFolder == mSubFolder && o->mWildcard == mWildcard;
}

void TK_TCustomSettingsType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
