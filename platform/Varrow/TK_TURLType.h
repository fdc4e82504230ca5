// Type of a URL value: optionally a pick list of the entries beside the
// current one, optionally a text with smart names.
#pragma once

#include <Varrow/TK_ITypeInfo.h>

#include <nqtypes/NQ_TString.h>

class TK_TURLType final : public TK_ITypeInfo {
    NQ_DECLARE_PACKABLE(TK_TURLType)
public:
    TK_TURLType() = default;
    TK_TURLType(bool folderList, bool smart, const NQ_TString& entryPattern)
        : mFolderList(folderList), mSmart(smart), mEntryPattern(entryPattern) {}

    // Clients pick among the entries of the current URL's folder.
    bool IsFolderList() const { return mFolderList; }
    void SetFolderList(bool on) { mFolderList = on; }
    // The value is kept as a text (with smart names) instead of an NQ_TURL.
    bool IsSmart() const { return mSmart; }
    void SetSmart(bool smart) { mSmart = smart; }
    // Regular expression over entry names; empty: the user's default.
    const NQ_TString& EntryPattern() const { return mEntryPattern; }
    void SetEntryPattern(const NQ_TString& pattern) { mEntryPattern = pattern; }

    NQ_TAny Default(TK_IDefaultsFactory& factory) override;
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    bool mFolderList = false;
    bool mSmart = false;
    NQ_TString mEntryPattern;
};
