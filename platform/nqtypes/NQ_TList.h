// Values in order, with a membership test by value equality.
#pragma once

#include <nqtypes/NQ_TAny.h>

#include <cstdint>
#include <vector>

// Ordered NQ_TAny values. Contains and Remove search by value equality, not by index.
class NQ_TList final : public NQ_TObject,
                       public virtual NQ_IPackable,
                       public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TList)
    using Vec = std::vector<NQ_TAny>;

public:
    NQ_TList() = default;
    NQ_TList(std::initializer_list<NQ_TAny> items) : mItems(items) {}

    uint32_t Entries() const { return static_cast<uint32_t>(mItems.size()); }
    bool Empty() const { return mItems.empty(); }
    // Copies the value; the rvalue overload moves it instead.
    void Append(const NQ_TAny& v) { mItems.push_back(v); }
    void Append(NQ_TAny&& v) { mItems.push_back(std::move(v)); }
    // Inserts at the front, shifting every existing element, so the cost grows with the list's
    // length.
    void Prepend(const NQ_TAny& v) { mItems.insert(mItems.begin(), v); }
    // True when an element equals `v` (same class, equal content).
    bool Contains(const NQ_TAny& v) const;
    // Removes at most one element: of {1, 2, 1}, removing 1 leaves {2, 1}.
    bool Remove(const NQ_TAny& v);  // first equal element
    void Clear() { mItems.clear(); }
    // Index access from 0; throws NQ_EException out of range.
    const NQ_TAny& At(uint32_t i) const;
    NQ_TAny& At(uint32_t i);

    // Keeps begin and end iterators of the vector taken at construction. Any Append, Prepend,
    // Remove or Clear may invalidate them under std::vector rules, so do not change the list while
    // walking it.
    class NQ_TConstIterator {
    public:
        explicit NQ_TConstIterator(const NQ_TList& list)
            : mIt(list.mItems.begin()), mEnd(list.mItems.end()) {}
        bool IsDone() const { return mIt == mEnd; }
        const NQ_TAny& Value() const { return *mIt; }
        const NQ_TAny& operator*() const { return *mIt; }
        NQ_TConstIterator& operator++() {
            ++mIt;
            return *this;
        }
        // Postfix form returns nothing, so `it++` cannot be used as a value.
        void operator++(int) { ++mIt; }

    private:
        Vec::const_iterator mIt, mEnd;
    };
    Vec::const_iterator begin() const { return mItems.begin(); }
    Vec::const_iterator end() const { return mItems.end(); }

    // Order-sensitive element-wise equality: {1, 2} differs from {2, 1}.
    bool operator==(const NQ_TList& o) const { return mItems == o.mItems; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    Vec mItems;
};
