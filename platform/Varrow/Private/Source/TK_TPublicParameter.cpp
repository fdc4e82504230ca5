/*
 * Describes one public parameter: a name, caption, paths, restricted values, types and a default
 * restricted index. The index is held as an NQ_TAny that is either an NQ_TInt32 or the illegal
 * value. That lets an explicitly illegal default be stored, packed and compared apart from any
 * integer.
 */
#include <Varrow/TK_TPublicParameter.h>

#include <nqtypes/NQ_TScalar.h>

#include "VarrowPrivate.h"

NQ_DEFINE_CLASS(TK_TPublicParameter, "TK_TPublicParameter", NQ_TObject)

TK_TPublicParameter::TK_TPublicParameter() : mDefaultRestrictedIndex(NQ_TInt32(kNoDefault)) {}

int32_t TK_TPublicParameter::GetDefaultRestrictedIndex() const {
    // Throws when the index was set illegal, so callers test HasLegalDefaultRestrictedIndex first,
    // as the ticket file checker does.
    if (auto* index = mDefaultRestrictedIndex.TryCast<NQ_TInt32>()) return index->Value();
    NQ_THROW(TK_ETicketException(NQ_TString::Format(
        "Public parameter '%s' has an illegal default restricted value index", mName.c_str())));
}

void TK_TPublicParameter::SetDefaultRestrictedIndex(int32_t index) {
    mDefaultRestrictedIndex = NQ_TInt32(index);
}

void TK_TPublicParameter::SetIllegalDefaultRestrictedIndex() {
    mDefaultRestrictedIndex = NQ_TAny::MakeIllegal();
}

bool TK_TPublicParameter::HasLegalDefaultRestrictedIndex() const {
    return mDefaultRestrictedIndex.Is<NQ_TInt32>();
}

void TK_TPublicParameter::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    packer.PackString(mName);
    packer.PackString(mCaption);
    mPaths.NQ_Pack(packer);
    mRestrictedValues.NQ_Pack(packer);
    mTypes.NQ_Pack(packer);
    // Packed as a generic value so the illegal state survives a pack and unpack round trip.
    packer.PackValue(mDefaultRestrictedIndex);
}

void TK_TPublicParameter::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TPublicParameter", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TPublicParameter");
        TK_TPublicParameter t;
        t.mName = unpacker.UnpackString();
        t.mCaption = unpacker.UnpackString();
        t.mPaths.NQ_Unpack(unpacker);
        t.mRestrictedValues.NQ_Unpack(unpacker);
        t.mTypes.NQ_Unpack(unpacker);
        NQ_TAny index = unpacker.UnpackValue();
        // Only an NQ_TInt32 or the illegal value is accepted, matching the two states the setters
        // can produce.
        if (!index.Is<NQ_TInt32>() && !index.IsIllegal()) {
            VARROW_NOT_A_TICKET(
                std::string("Malformed packed TK_TPublicParameter: default index is a ") +
                index.ClassName());
        }
        t.mDefaultRestrictedIndex = std::move(index);
        *this = std::move(t);
    });
}

bool TK_TPublicParameter::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TPublicParameter*>(&other);
    return o != nullptr && o->mName == mName && o->mCaption == mCaption && o->mPaths == mPaths &&
           o->mRestrictedValues == mRestrictedValues && o->mTypes == mTypes &&
           o->mDefaultRestrictedIndex == mDefaultRestrictedIndex;
}

void TK_TPublicParameter::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
