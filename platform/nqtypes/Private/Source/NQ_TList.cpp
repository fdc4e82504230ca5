/*
 * Holds an ordered vector of NQ_TAny values with linear search and bounds-checked indexing.
 * Packing, identity and printing go through the shared collection helpers.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TList.h>

#include "NQ_Collections.h"

#include <algorithm>

NQ_DEFINE_CLASS(NQ_TList, "NQ_TList", NQ_TObject)

bool NQ_TList::Contains(const NQ_TAny& v) const {
    return std::find(mItems.begin(), mItems.end(), v) != mItems.end();
}

bool NQ_TList::Remove(const NQ_TAny& v) {
    auto it = std::find(mItems.begin(), mItems.end(), v);
    if (it == mItems.end()) return false;
    // Only the first equal item is erased; later duplicates stay.
    mItems.erase(it);
    return true;
}

const NQ_TAny& NQ_TList::At(uint32_t i) const {
    // Throws with the bad index in the message, e.g. index 3 on a three-item list.
    if (i >= mItems.size())
        NQ_THROW(NQ_EException(NQ_TString::Format("List index %u out of range", i)));
    return mItems[i];
}

NQ_TAny& NQ_TList::At(uint32_t i) {
    // The non-const At reuses the const version so both share one bounds check and one exception.
    return const_cast<NQ_TAny&>(static_cast<const NQ_TList*>(this)->At(i));
}

void NQ_TList::NQ_Pack(NQ_IPacking& packer) const {
    nq_collections::PackItems(packer, mItems);
}

void NQ_TList::NQ_Unpack(NQ_IUnpacking& unpacker) {
    mItems = nq_collections::UnpackItems(unpacker);
}

bool NQ_TList::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TList*>(&other);
    return o != nullptr && mItems == o->mItems;
}

void NQ_TList::PrintOn(std::ostream& out) const {
    nq_collections::PrintItems(out, "list", mItems);
}
