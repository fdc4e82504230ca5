// A file or folder named by an absolute, lexically normalised path, or
// invalid. Value semantics; equality is lexical and case-sensitive. Nothing
// here touches the disk.
#pragma once

#include <KelSys/Uni16.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace KelSys {

class FileSpecBase {
public:
    // An invalid FileSpec.
    FileSpecBase() = default;
    // Relative paths are taken from the current folder; an empty path or
    // one holding a NUL gives an invalid FileSpec.
    explicit FileSpecBase(const std::filesystem::path& path, bool isFolder = false);

    bool IsValid() const noexcept { return valid_; }
    void MakeInvalid() noexcept;

    const std::filesystem::path& GetPath() const noexcept { return path_; }
    // Empty for an invalid FileSpec.
    uni16string GetFullPath() const;
    std::string GetFullPathUTF8() const;

    // The last path component ("" for "/" and for an invalid FileSpec).
    uni16string GetName() const;
    std::string GetNameUTF8() const;
    // The name of the folder this FileSpec names: its own last component.
    uni16string GetFolderName() const;
    // The text after the last "." of the name ("" when there is none; a name
    // that only starts with "." has none).
    uni16string GetExtension() const;

    // "report.pdf" -> "report", "a.tar.gz" -> "a.tar", ".hidden" -> ".hidden".
    static uni16string RemoveExtensionFromName(const uni16string& name);

    // Whether this was made as a folder (by the caller's word, not the disk).
    bool IsMadeAsFolder() const noexcept { return isFolder_; }
    void SetMadeAsFolder(bool isFolder) noexcept { isFolder_ = isFolder; }

    // True when this names `folder` itself or something below it (lexically).
    bool IsInside(const FileSpecBase& folder) const;

    friend bool operator==(const FileSpecBase& a, const FileSpecBase& b) noexcept {
        return a.valid_ == b.valid_ && (!a.valid_ || a.path_ == b.path_);
    }
    friend bool operator<(const FileSpecBase& a, const FileSpecBase& b) noexcept {
        if (a.valid_ != b.valid_) return !a.valid_;
        return a.path_.native() < b.path_.native();
    }

protected:
    void SetPath(const std::filesystem::path& path);

    std::filesystem::path path_;
    bool valid_ = false;
    bool isFolder_ = false;
};

}  // namespace KelSys
