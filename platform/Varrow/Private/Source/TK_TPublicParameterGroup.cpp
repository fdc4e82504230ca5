/*
 * Groups public parameters under a name. Packing writes a version, the name and the parameter
 * array, and unpacking reads them back in that order into a temporary before replacing *this.
 */
#include <Varrow/TK_TPublicParameterGroup.h>

#include "VarrowPrivate.h"

NQ_DEFINE_CLASS(TK_TPublicParameterGroup, "TK_TPublicParameterGroup", NQ_TObject)

void TK_TPublicParameterGroup::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackString(mName);
    mPublicParameters.NQ_Pack(packer);
}

void TK_TPublicParameterGroup::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TPublicParameterGroup", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TPublicParameterGroup");
        TK_TPublicParameterGroup t;
        t.mName = unpacker.UnpackString();
        t.mPublicParameters.NQ_Unpack(unpacker);
        *this = std::move(t);
    });
}

bool TK_TPublicParameterGroup::NQ_IsIdent(const NQ_IPackable& other) const {
    // dynamic_cast yields null for any other class, which makes the result false.
    auto* o = dynamic_cast<const TK_TPublicParameterGroup*>(&other);
    return o != nullptr && o->mName == mName && o->mPublicParameters == mPublicParameters;
}

void TK_TPublicParameterGroup::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
