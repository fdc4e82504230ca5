// What is at a local file URL: kind, size, the entries of a folder.
#pragma once

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TURL.h>

#include <cstdint>

class NQ_TFileInfo final : public NQ_TObject,
                           public virtual NQ_IPackable,
                           public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TFileInfo)
public:
    enum TType : int32_t { kNone = -1, kFolder = 0, kFile = 1, kOther = 2 };

    NQ_TFileInfo() = default;
    // Reads the entry's kind and size now (symbolic links are not followed).
    // Throws NQ_ENotALocalURL for a URL that names no local file.
    explicit NQ_TFileInfo(const NQ_TURL& url);

    const NQ_TURL& URL() const { return mURL; }
    bool Exists() const { return mType != kNone; }
    // 0 a folder, 1 a file, 2 anything else, -1 nothing there.
    int32_t Type() const { return mType; }
    uint64_t Size() const { return mSize; }
    NQ_TString Name() const { return mURL.Name(); }
    // The NQ_TFileInfo of each entry of this folder, ordered by name (byte
    // order); empty for a file. Throws NQ_EException when the folder cannot be read.
    NQ_TArray ChildrenInfo() const;
    // Makes the folder and missing parents; false on failure.
    bool CreateDir();
    // Reads the entry again.
    void Refresh();

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    NQ_TURL mURL;
    int32_t mType = kNone;
    uint64_t mSize = 0;
};
