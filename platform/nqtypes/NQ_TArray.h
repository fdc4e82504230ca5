// Values by index from 0.
#pragma once

#include <nqtypes/NQ_TAny.h>

#include <cstdint>
#include <vector>

// Array of NQ_TAny values. NQ_IPackable and NQ_IPrintable are virtual bases, so the object holds
// one part of each even when they are reached through several paths.
class NQ_TArray final : public NQ_TObject,
                        public virtual NQ_IPackable,
                        public virtual NQ_IPrintable {
    // Also declares NQ_Clone, which copy-constructs the whole vector. The copy is deep because
    // each NQ_TAny copy is deep.
    NQ_DECLARE_PACKABLE(NQ_TArray)
    using Vec = std::vector<NQ_TAny>;

public:
    NQ_TArray() = default;
    // Makes `size` empty values, each answering IsEmpty().
    explicit NQ_TArray(uint32_t size) : mItems(size) {}
    NQ_TArray(std::initializer_list<NQ_TAny> items) : mItems(items) {}

    uint32_t Size() const { return static_cast<uint32_t>(mItems.size()); }
    bool Empty() const { return mItems.empty(); }
    // Growing appends empty values at the end; shrinking drops the tail, e.g. Resize(2) on three
    // items keeps items 0 and 1.
    void Resize(uint32_t n) { mItems.resize(n); }
    void Append(const NQ_TAny& v) { mItems.push_back(v); }
    void Append(NQ_TAny&& v) { mItems.push_back(std::move(v)); }
    void Clear() { mItems.clear(); }
    // Throws NQ_EException out of range.
    const NQ_TAny& operator[](uint32_t i) const;
    NQ_TAny& operator[](uint32_t i);

    Vec::const_iterator begin() const { return mItems.begin(); }
    Vec::const_iterator end() const { return mItems.end(); }

    // Compares element by element with NQ_TAny::operator==, so order matters and a size difference
    // makes them unequal.
    bool operator==(const NQ_TArray& o) const { return mItems == o.mItems; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    Vec mItems;
};
