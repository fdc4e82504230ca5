/*
 * Builds FileSpec paths from UTF-16, UTF-8 or C strings and queries them with lstat, so symbolic
 * links are reported as links and never followed. A child step accepts only a single name
 * component, and a bad name makes the spec invalid so that later calls fail. A shared-folder check
 * compares the path with each share's folder.
 */
#include <KelSys/FileSpec.h>
#include <KelSys/SharePoint.h>
#include <KelSys/TextFunctions.h>

#include <sys/stat.h>

namespace KelSys {

namespace {

bool IsChildName(std::string_view name) {
    // Rejects an empty name, ".", ".." and any name containing a slash or NUL, so a child can
    // never climb out or span several levels.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool LStat(const FileSpec& spec, struct stat& info) {
    // Uses lstat and not stat, so a dangling link still exists and a link to a folder is not a
    // folder.
    return spec.IsValid() && ::lstat(spec.GetPath().c_str(), &info) == 0;
}

}  // namespace

FileSpec::FileSpec(const uni16string& path, bool isFolder)
    : FileSpecBase(std::filesystem::path(ToUTF8(path)), isFolder) {}

FileSpec::FileSpec(const uni16char* path, bool isFolder)
    : FileSpecBase(
          std::filesystem::path(ToUTF8(path ? uni16string_view(path) : uni16string_view())),
          isFolder) {}

FileSpec::FileSpec(const char* path, bool isFolder)
    : FileSpecBase(std::filesystem::path(path ? path : ""), isFolder) {}

FileSpec FileSpec::FromUTF8(std::string_view path, bool isFolder) {
    return FileSpec(std::filesystem::path(std::string(path)), isFolder);
}

bool FileSpec::DoesExist() const {
    struct stat info;
    return LStat(*this, info);
}

bool FileSpec::IsAFolder() const {
    struct stat info;
    return LStat(*this, info) && S_ISDIR(info.st_mode);
}

bool FileSpec::IsAFile() const {
    struct stat info;
    return LStat(*this, info) && S_ISREG(info.st_mode);
}

bool FileSpec::IsASymlink() const {
    struct stat info;
    return LStat(*this, info) && S_ISLNK(info.st_mode);
}

bool FileSpec::ToChild(std::string_view name, bool isFolder) {
    // Bad input also invalidates this spec, so chained ToChild calls cannot silently drop a step.
    if (!valid_ || !IsChildName(name)) {
        MakeInvalid();
        return false;
    }
    path_ /= std::string(name);
    isFolder_ = isFolder;
    return true;
}

bool FileSpec::ToChild(const uni16string& name, bool isFolder) {
    if (name.find(u'\0') != uni16string::npos) {
        MakeInvalid();
        return false;
    }
    return ToChild(std::string_view(ToUTF8(name)), isFolder);
}

FileSpec FileSpec::GetChild(const uni16string& name, bool isFolder) const {
    FileSpec child(*this);
    child.ToChild(name, isFolder);
    return child;
}

FileSpec FileSpec::GetChild(std::string_view name, bool isFolder) const {
    FileSpec child(*this);
    child.ToChild(name, isFolder);
    return child;
}

bool FileSpec::ToParent() {
    if (!valid_) return false;
    // The parent of a root is the root itself and the parent of a bare name is empty, and the spec
    // stays valid in both cases.
    path_ = path_.parent_path();
    isFolder_ = true;
    return true;
}

FileSpec FileSpec::GetParent() const {
    FileSpec parent(*this);
    parent.ToParent();
    return parent;
}

bool FileSpec::IsASharedFolderPath() const {
    if (!valid_) return false;
    for (const SharePoint& share : GetSharePoints()) {
        if (IsInside(share.folder)) return true;
    }
    return false;
}

}  // namespace KelSys
