// Type of a list of rows: one column holds the row value itself, several
// columns make each row a dictionary from column name to value.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <nqtypes/NQ_TArray.h>

class TK_TListType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TListType)
public:
    TK_TListType() = default;
    // Columns of these types, without names or captions.
    explicit TK_TListType(const NQ_TArray& types) : mTypes(types) {}
    TK_TListType(const NQ_TArray& names, const NQ_TArray& types, const NQ_TArray& captions)
        : mNames(names), mTypes(types), mCaptions(captions) {}

    // Column names (NQ_TString), types (TK_ITypeInfo) and captions (NQ_TString),
    // by column position.
    const NQ_TArray& Names() const { return mNames; }
    NQ_TArray& Names() { return mNames; }
    const NQ_TArray& Types() const { return mTypes; }
    NQ_TArray& Types() { return mTypes; }
    const NQ_TArray& Captions() const { return mCaptions; }
    NQ_TArray& Captions() { return mCaptions; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TArray mNames;
    NQ_TArray mTypes;
    NQ_TArray mCaptions;
};
