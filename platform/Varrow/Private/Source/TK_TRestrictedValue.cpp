/*
 * Pairs a name with an array of values; the ticket file checker expects one value per path of the
 * owning public parameter. Packing writes a version, the name and the values, and unpacking reads
 * them back into a temporary before replacing *this.
 */
#include <Varrow/TK_TRestrictedValue.h>

#include "VarrowPrivate.h"

NQ_DEFINE_CLASS(TK_TRestrictedValue, "TK_TRestrictedValue", NQ_TObject)

void TK_TRestrictedValue::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackString(mName);
    mValues.NQ_Pack(packer);
}

void TK_TRestrictedValue::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TRestrictedValue", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TRestrictedValue");
        TK_TRestrictedValue t;
        t.mName = unpacker.UnpackString();
        t.mValues.NQ_Unpack(unpacker);
        *this = std::move(t);
    });
}

bool TK_TRestrictedValue::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TRestrictedValue*>(&other);
    return o != nullptr && o->mName == mName && o->mValues == mValues;
}

void TK_TRestrictedValue::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
