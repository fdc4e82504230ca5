// Text keys to values, kept in key order (byte order of the UTF-8 key) so that
// walking a dictionary is deterministic.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <map>
#include <string>

class NQ_TDict final : public NQ_TObject,
                       public virtual NQ_IPackable,
                       public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TDict)
    using Map = std::map<std::string, NQ_TAny>;

public:
    NQ_TDict() = default;

    // Writable value at the key, made (empty) when absent.
    NQ_TAny& operator[](const NQ_TString& key);
    NQ_TAny& operator[](const char* key);
    // Reading an absent key answers NQ_TAny::Illegal and adds nothing.
    const NQ_TAny& operator[](const NQ_TString& key) const;
    const NQ_TAny& operator[](const char* key) const;
    const NQ_TAny& Get(const NQ_TString& key) const { return (*this)[key]; }

    // Sets the value at the key (replacing an existing one).
    void Add(const NQ_TString& key, const NQ_TAny& value);
    void Add(const NQ_TString& key, NQ_TAny&& value);
    bool Contains(const NQ_TString& key) const;
    // The value at the UTF-8 key, or nullptr; never adds a key.
    NQ_TAny* Find(const std::string& key);
    const NQ_TAny* Find(const std::string& key) const;
    bool Remove(const NQ_TString& key);
    uint32_t Entries() const { return static_cast<uint32_t>(mMap.size()); }
    bool Empty() const { return mMap.empty(); }
    void Clear() { mMap.clear(); }

    class NQ_TConstIterator {
    public:
        explicit NQ_TConstIterator(const NQ_TDict& dict)
            : mIt(dict.mMap.begin()), mEnd(dict.mMap.end()) {}
        bool IsDone() const { return mIt == mEnd; }
        NQ_TString Key() const { return NQ_TString(mIt->first); }
        const std::string& KeyUtf8() const { return mIt->first; }
        const NQ_TAny& Value() const { return mIt->second; }
        NQ_TConstIterator& operator++() {
            ++mIt;
            return *this;
        }
        void operator++(int) { ++mIt; }

    private:
        Map::const_iterator mIt, mEnd;
    };
    using const_iterator = Map::const_iterator;
    const_iterator begin() const { return mMap.begin(); }
    const_iterator end() const { return mMap.end(); }

    bool operator==(const NQ_TDict& o) const { return mMap == o.mMap; }
    bool operator!=(const NQ_TDict& o) const { return !(*this == o); }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    Map mMap;
};
