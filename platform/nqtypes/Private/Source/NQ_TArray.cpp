#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TArray.h>

#include <ostream>

NQ_DEFINE_CLASS(NQ_TArray, "NQ_TArray", NQ_TObject)

const NQ_TAny& NQ_TArray::operator[](uint32_t i) const {
    if (i >= mItems.size())
        NQ_THROW(NQ_EException(
            NQ_TString::Format("Array index %u out of range (size %zu)", i, mItems.size())));
    return mItems[i];
}

NQ_TAny& NQ_TArray::operator[](uint32_t i) {
    return const_cast<NQ_TAny&>(static_cast<const NQ_TArray*>(this)->operator[](i));
}

void NQ_TArray::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackCount(static_cast<uint32_t>(mItems.size()));
    for (const auto& v : mItems) packer.PackValue(v);
}

void NQ_TArray::NQ_Unpack(NQ_IUnpacking& unpacker) {
    const uint32_t n = unpacker.UnpackCount(1);
    Vec items;
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) items.push_back(unpacker.UnpackValue());
    mItems = std::move(items);
}

bool NQ_TArray::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TArray*>(&other);
    return o != nullptr && mItems == o->mItems;
}

void NQ_TArray::PrintOn(std::ostream& out) const {
    out << "array:[";
    for (std::size_t i = 0; i < mItems.size(); ++i) {
        if (i) out << ", ";
        mItems[i].PrintOn(out);
    }
    out << ']';
}
