/*
 * Gives TK_TURLType its default value, packing, identity test and printing. After the version, the
 * fields are packed in the order FolderList, Smart, EntryPattern, and NQ_Unpack reads them back in
 * that order.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TURLType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TURLType)

NQ_TAny TK_TURLType::Default(TK_IDefaultsFactory& factory) {
    return factory.URLTypeDefault(*this);
}

void TK_TURLType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackBool(mFolderList);
    packer.PackBool(mSmart);
    packer.PackString(mEntryPattern);
}

void TK_TURLType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TURLType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TURLType");
        // Fields are read into a temporary object, so *this changes only after all three have been
        // unpacked.
        TK_TURLType t;
        t.mFolderList = unpacker.UnpackBool();
        t.mSmart = unpacker.UnpackBool();
        t.mEntryPattern = unpacker.UnpackString();
        *this = std::move(t);
    });
}

bool TK_TURLType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TURLType*>(&other);
    return o != nullptr && o->mFolderList == mFolderList && o->mSmart == mSmart &&
           o->mEntryPattern == mEntryPattern;
}

void TK_TURLType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
