/*
 * Keeps a filter expression as a flat list of tokens: filters, nested sets and the AND/OR operator
 * strings. Tokens stay in the order callers append them, which the tests use as postfix, with
 * operands before their operator. Packing writes the token count, then each token. Unpacking
 * checks the count and every token's kind before it replaces the list.
 */
#include <dbfilter/DB_TFilterSet.h>

#include <nqtypes/nqtypes.h>

#include <ostream>

NQ_DEFINE_CLASS(DB_TFilterSet, "DB_TFilterSet", NQ_TObject)

void DB_TFilterSet::And() {
    mTokens.Append(NQ_TAny(NQ_TString(DB_kTokenAnd)));
}

void DB_TFilterSet::Or() {
    mTokens.Append(NQ_TAny(NQ_TString(DB_kTokenOr)));
}

void DB_TFilterSet::Add(const DB_TFilterSet& set) {
    mTokens.Append(NQ_TAny(set));
}

void DB_TFilterSet::Add(const DB_TFilter& filter) {
    mTokens.Append(NQ_TAny(filter));
}

void DB_TFilterSet::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackCount(mTokens.Size());
    for (const NQ_TAny& token : mTokens) packer.PackValue(token);
}

void DB_TFilterSet::NQ_Unpack(NQ_IUnpacking& unpacker) {
    // The count is checked before anything is read, so an oversized count throws at once, carrying
    // the count as data.
    const uint32_t count = unpacker.UnpackCount(1);
    if (count > kMaxTokens)
        NQ_THROW(NQ_EException(NQ_TString("DB_TFilterSet: too many tokens"),
                               NQ_TAny(NQ_TUInt32(count))));
    NQ_TArray tokens;
    for (uint32_t i = 0; i < count; ++i) {
        NQ_TAny token = unpacker.UnpackValue();
        bool known = token.Is<DB_TFilter>() || token.Is<DB_TFilterSet>();
        // A string token counts only when it equals one of the two operator texts. Any other
        // string, e.g. " OX ", sets known back to false, and the throw carries that token's index.
        if (const auto* text = token.TryCast<NQ_TString>())
            known = *text == NQ_TString(DB_kTokenAnd) || *text == NQ_TString(DB_kTokenOr);
        if (!known)
            NQ_THROW(NQ_EException(NQ_TString("DB_TFilterSet: malformed token"),
                                   NQ_TAny(NQ_TUInt32(i))));
        tokens.Append(std::move(token));
    }
    // Assigned only after every token has passed, so a throw part-way leaves the current tokens as
    // they were.
    mTokens = std::move(tokens);
}

void DB_TFilterSet::PrintOn(std::ostream& out) const {
    out << "DB_TFilterSet";
    NQ_TAny(mTokens).PrintOn(out);
}
