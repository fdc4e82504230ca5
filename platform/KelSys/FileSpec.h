// A FileSpec with the disk queries and the child step.
#pragma once

#include <KelSys/FileSpecBase.h>

#include <string_view>

namespace KelSys {

class FileSpec : public FileSpecBase {
public:
    FileSpec() = default;
    explicit FileSpec(const std::filesystem::path& path, bool isFolder = false)
        : FileSpecBase(path, isFolder) {}
    explicit FileSpec(const uni16string& path, bool isFolder = false);
    explicit FileSpec(const uni16char* path, bool isFolder = false);
    explicit FileSpec(const char* path, bool isFolder = false);
    static FileSpec FromUTF8(std::string_view path, bool isFolder = false);

    // Whether something exists there (a symlink counts, even a dangling one).
    bool DoesExist() const;
    // A folder on disk (a symlink to a folder is not one). IsMadeAsFolder
    // tells what the caller meant for something not made yet.
    bool IsAFolder() const;
    bool IsAFile() const;
    bool IsASymlink() const;

    // Steps to the child `name`. A name that is empty, ".", "..", or holds a
    // "/" or a NUL cannot be a child: the FileSpec becomes invalid and
    // the result is false. Nothing is created on disk.
    bool ToChild(const uni16string& name, bool isFolder = false);
    bool ToChild(std::string_view name, bool isFolder = false);
    bool ToFile(const uni16string& name) { return ToChild(name, false); }
    // The same on a copy.
    FileSpec GetChild(const uni16string& name, bool isFolder = false) const;
    FileSpec GetChild(std::string_view name, bool isFolder = false) const;
    // The containing folder ("/" stays "/"; invalid stays invalid).
    bool ToParent();
    FileSpec GetParent() const;

    // Whether the path is a shared folder's path (lies inside a configured
    // share point; see SharePoint.h).
    bool IsASharedFolderPath() const;
};

}  // namespace KelSys
