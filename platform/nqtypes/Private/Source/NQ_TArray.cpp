/*
 * Implements NQ_TArray, an indexed sequence of NQ_TAny values. Indexing is bounds-checked, and
 * packing and text form come from the shared nq_collections item helpers.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TArray.h>

#include "NQ_Collections.h"

NQ_DEFINE_CLASS(NQ_TArray, "NQ_TArray", NQ_TObject)

const NQ_TAny& NQ_TArray::operator[](uint32_t i) const {
    // With three items, index 3 throws "Array index 3 out of range (size 3)".
    if (i >= mItems.size())
        NQ_THROW(NQ_EException(
            NQ_TString::Format("Array index %u out of range (size %zu)", i, mItems.size())));
    return mItems[i];
}

NQ_TAny& NQ_TArray::operator[](uint32_t i) {
    // The non-const form calls the const one, so the bounds check lives in one place.
    return const_cast<NQ_TAny&>(static_cast<const NQ_TArray*>(this)->operator[](i));
}

void NQ_TArray::NQ_Pack(NQ_IPacking& packer) const {
    nq_collections::PackItems(packer, mItems);
}

void NQ_TArray::NQ_Unpack(NQ_IUnpacking& unpacker) {
    mItems = nq_collections::UnpackItems(unpacker);
}

// Items are compared one by one with NQ_TAny equality, so order, count and item class must all
// match.
bool NQ_TArray::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TArray*>(&other);
    return o != nullptr && mItems == o->mItems;
}

void NQ_TArray::PrintOn(std::ostream& out) const {
    // Prints as "array:[item, ...]".
    nq_collections::PrintItems(out, "array", mItems);
}
