/*
 * Describes one local path as a folder, a regular file, another kind of entry or nothing, with a
 * byte size for regular files only. Refresh fills type and size from lstat and is run again after
 * CreateDir. ChildrenInfo builds one info per folder entry. The URL, type and size are packed,
 * compared and printed in that same order.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TFileInfo.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

NQ_DEFINE_CLASS(NQ_TFileInfo, "NQ_TFileInfo", NQ_TObject)

namespace {
constexpr mode_t kFolderMode = 0777;  // reduced by the process umask
}

NQ_TFileInfo::NQ_TFileInfo(const NQ_TURL& url) : mURL(url) {
    (void)mURL.LocalName();  // throws for a URL that names no local file
    Refresh();
}

void NQ_TFileInfo::Refresh() {
    mType = kNone;
    mSize = 0;
    if (!mURL.IsLocal()) return;
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as kOther; a failed call leaves kNone
    // with size 0.
    if (lstat(mURL.LocalName().c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        mType = kFolder;
    else if (S_ISREG(st.st_mode))
        mType = kFile;
    else
        mType = kOther;
    mSize = mType == kFile ? static_cast<uint64_t>(st.st_size) : 0;
}

NQ_TArray NQ_TFileInfo::ChildrenInfo() const {
    NQ_TArray out;
    if (mType != kFolder) return out;
    const NQ_TString path = mURL.LocalName();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) {
        NQ_THROW(NQ_EException(NQ_TString("Cannot list folder ") + path + NQ_TString(": ") +
                               NQ_TString(std::strerror(errno))));
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir.get())) {
        // The . and .. entries are skipped so only real children are listed.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Sorting by bytes gives a fixed order, since readdir returns entries in no set order; each
    // child is examined again by its own constructor.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out.Append(NQ_TAny(NQ_TFileInfo(mURL.Child(NQ_TString(n)))));
    return out;
}

bool NQ_TFileInfo::CreateDir() {
    if (!mURL.IsLocal()) return false;
    const std::string path = mURL.LocalName().Utf8();
    std::string cur;
    std::size_t pos = 0;
    // Creates every prefix in turn. For /a/b, the empty prefix before the first slash is skipped,
    // then /a and /a/b are made. An existing entry is accepted here, and the final Refresh decides
    // whether the path really is a folder.
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        cur = path.substr(0, next == std::string::npos ? path.size() : next);
        if (!cur.empty() && mkdir(cur.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    Refresh();
    return mType == kFolder;
}

void NQ_TFileInfo::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackValue(NQ_TAny(mURL));
    packer.PackInt32(mType);
    packer.PackUInt64(mSize);
}

void NQ_TFileInfo::NQ_Unpack(NQ_IUnpacking& unpacker) {
    NQ_TAny u = unpacker.UnpackValue();
    const int32_t type = unpacker.UnpackInt32();
    const uint64_t size = unpacker.UnpackUInt64();
    // Every field is read and the type range checked before any member changes, so a malformed
    // frame leaves the object as it was.
    if (type < kNone || type > kOther) NQ_THROW(NQ_EException("Malformed packed value: file type"));
    mURL = NQ_DYNAMIC_CAST(NQ_TURL, u);
    mType = type;
    mSize = size;
}

bool NQ_TFileInfo::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TFileInfo*>(&other);
    return o != nullptr && o->mURL == mURL && o->mType == mType && o->mSize == mSize;
}

void NQ_TFileInfo::PrintOn(std::ostream& out) const {
    out << "NQ_TFileInfo:{";
    mURL.PrintOn(out);
    out << ", type=" << mType << ", size=" << mSize << '}';
}
