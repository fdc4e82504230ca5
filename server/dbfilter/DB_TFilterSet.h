// A boolean expression over DB_TFilter comparisons in postfix order: operands (filters or
// nested sets) and the operator tokens " AND " and " OR ".
#pragma once

#include <dbfilter/DB_TFilter.h>

#include <nqtypes/NQ_TArray.h>

#include <cstdint>

class DB_TFilterSet : public NQ_TObject, public virtual NQ_IPackable, public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(DB_TFilterSet)
public:
    // Bounds of an unpacked set; the nesting is bounded by the middleware itself.
    static constexpr uint32_t kMaxTokens = 4096;

    DB_TFilterSet() = default;
    ~DB_TFilterSet() override = default;

    virtual void And();
    virtual void Or();
    // Operands are captured by value.
    virtual void Add(const DB_TFilterSet& set);
    virtual void Add(const DB_TFilter& filter);
    virtual uint32_t Size() const { return mTokens.Size(); }

    const NQ_TArray& Tokens() const { return mTokens; }

    void NQ_Pack(NQ_IPacking& packer) const override;
    // Accepts only filters, filter sets and the two operator texts as tokens, at most
    // kMaxTokens; anything else throws NQ_EException and leaves the set unchanged.
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override { return false; }
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TArray mTokens;
};
