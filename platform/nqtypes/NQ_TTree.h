// A configuration tree: named entries whose values are either leaves or
// subtrees. Paths name nested entries with "/" ("Resources/Dovel/Server");
// a key may itself contain dots ("dv.max.pool.tm").
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <map>
#include <string>

class NQ_TTree final : public NQ_TObject,
                       public virtual NQ_IPackable,
                       public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TTree)
    using Map = std::map<std::string, NQ_TAny>;

public:
    NQ_TTree() = default;

    // The value at the path; throws NQ_EException when any part is absent
    // (an empty tree answers every path so).
    const NQ_TAny& operator[](const NQ_TString& path) const;
    const NQ_TAny& At(const NQ_TString& path) const { return (*this)[path]; }
    bool Contains(const NQ_TString& path) const;
    // Sets the value at the path, making the subtrees on the way.
    void SetAt(const NQ_TString& path, const NQ_TAny& value);
    // Removes the entry; false when absent.
    bool RemoveAt(const NQ_TString& path);
    // A copy of the subtree at the path; throws when absent or a leaf.
    NQ_TTree Subtree(const NQ_TString& path) const;

    uint32_t Entries() const { return static_cast<uint32_t>(mMap.size()); }
    bool Empty() const { return mMap.empty(); }

    // Walks the direct entries in key order.
    class NQ_TConstIterator {
    public:
        explicit NQ_TConstIterator(const NQ_TTree& t) : mIt(t.mMap.begin()), mEnd(t.mMap.end()) {}
        bool IsDone() const { return mIt == mEnd; }
        NQ_TString Key() const { return NQ_TString(mIt->first); }
        const NQ_TAny& Value() const { return mIt->second; }
        NQ_TConstIterator& operator++() {
            ++mIt;
            return *this;
        }
        void operator++(int) { ++mIt; }

    private:
        Map::const_iterator mIt, mEnd;
    };

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    Map mMap;
};
