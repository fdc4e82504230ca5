/*
 * Describes a list parameter type by arrays of column names, column types and captions. It gets
 * its default from a TK_IDefaultsFactory and is packed as a version followed by the three arrays.
 */
#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_TListType.h>

#include "VarrowPrivate.h"

TK_DEFINE_TYPE_CLASS(TK_TListType)

NQ_TAny TK_TListType::Default(TK_IDefaultsFactory& factory) {
    return factory.ListTypeDefault(*this);
}

void TK_TListType::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    mNames.NQ_Pack(packer);
    mTypes.NQ_Pack(packer);
    mCaptions.NQ_Pack(packer);
}

void TK_TListType::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TListType", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TListType");
        // Built aside and moved in last, so a failed unpack leaves *this untouched. The arrays
        // must be read in packing order.
        TK_TListType t;
        t.mNames.NQ_Unpack(unpacker);
        t.mTypes.NQ_Unpack(unpacker);
        t.mCaptions.NQ_Unpack(unpacker);
        *this = std::move(t);
    });
}

bool TK_TListType::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TListType*>(&other);
    return o != nullptr && o->mNames == mNames && o->mTypes == mTypes && o->mCaptions == mCaptions;
}

void TK_TListType::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
