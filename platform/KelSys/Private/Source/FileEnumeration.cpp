/*
 * Lists a folder's entries one at a time through opendir and readdir, skipping ".", ".." and names
 * that FileSpec::GetChild rejects. An invalid folder or a failed opendir leaves the enumeration
 * empty, and the DIR handle closes together with Impl.
 */
#include <KelSys/FileEnumeration.h>

#include <dirent.h>

namespace KelSys {

struct FileEnumeration::Impl {
    FileSpec folder;
    DIR* dir = nullptr;
    ~Impl() {
        if (dir) ::closedir(dir);
    }
};

FileEnumeration::FileEnumeration(const FileSpec& folder) : impl_(std::make_unique<Impl>()) {
    impl_->folder = folder;
    if (folder.IsValid()) impl_->dir = ::opendir(folder.GetPath().c_str());
}

FileEnumeration::~FileEnumeration() = default;

bool FileEnumeration::IsValid() const noexcept {
    return impl_->dir != nullptr;
}

bool FileEnumeration::Next(FileSpec& entry) {
    if (!impl_->dir) return false;
    while (struct dirent* item = ::readdir(impl_->dir)) {
        std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        // d_type can be DT_UNKNOWN on some file systems, and such entries are then marked as
        // files.
        FileSpec child = impl_->folder.GetChild(name, item->d_type == DT_DIR);
        if (!child.IsValid()) continue;
        entry = child;
        return true;
    }
    return false;
}

}  // namespace KelSys
