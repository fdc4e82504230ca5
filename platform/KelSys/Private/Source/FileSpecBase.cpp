/*
 * Turns any given path into an absolute, lexically normalised form with no trailing separator, or
 * marks the spec invalid. It also answers name, extension and containment questions from that
 * stored text. The constructor runs SetPath, so every getter sees either an invalid spec, which
 * yields empty strings, or a normalised absolute path. Because IsInside and the getters compare
 * only text, two specs match only after the same normalisation.
 */
#include <KelSys/FileSpecBase.h>
#include <KelSys/TextFunctions.h>

#include <system_error>

namespace KelSys {

FileSpecBase::FileSpecBase(const std::filesystem::path& path, bool isFolder) : isFolder_(isFolder) {
    SetPath(path);
}

// Relative input is joined to the process's current folder and normalised. For example, "x/../y/"
// with current folder "/home" becomes "/home/y". Any failure leaves the spec invalid.
void FileSpecBase::SetPath(const std::filesystem::path& path) {
    // A NUL would silently cut the path the system calls see.
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        MakeInvalid();
        return;
    }
    std::filesystem::path full = path;
    if (full.is_relative()) {
        std::error_code error;
        full = std::filesystem::current_path(error) / path;
        if (error) {
            MakeInvalid();
            return;
        }
    }
    full = full.lexically_normal();
    // "/a/b/" and "/a/b" name the same thing.
    std::string text = full.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    path_ = std::move(text);
    valid_ = true;
}

// Also clears the folder flag, so an invalid spec never reports itself as a folder.
void FileSpecBase::MakeInvalid() noexcept {
    path_.clear();
    valid_ = false;
    isFolder_ = false;
}

uni16string FileSpecBase::GetFullPath() const {
    return FromUTF8(GetFullPathUTF8());
}

std::string FileSpecBase::GetFullPathUTF8() const {
    return valid_ ? path_.native() : std::string();
}

uni16string FileSpecBase::GetName() const {
    return FromUTF8(GetNameUTF8());
}

std::string FileSpecBase::GetNameUTF8() const {
    if (!valid_) return std::string();
    return path_.filename().native();
}

uni16string FileSpecBase::GetFolderName() const {
    return GetName();
}

// Returns the text after the last dot, so "a.tar.gz" gives "gz". A name with no dot, or whose only
// dot is its first character, such as ".bashrc", has no extension.
uni16string FileSpecBase::GetExtension() const {
    uni16string name = GetName();
    size_t dot = name.rfind(u'.');
    if (dot == uni16string::npos || dot == 0) return uni16string();
    return name.substr(dot + 1);
}

uni16string FileSpecBase::RemoveExtensionFromName(const uni16string& name) {
    size_t dot = name.rfind(u'.');
    if (dot == uni16string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// A spec counts as inside itself, and everything counts as inside "/". Otherwise the folder's text
// must be a prefix followed by '/', so "/ab" is not inside "/a".
bool FileSpecBase::IsInside(const FileSpecBase& folder) const {
    if (!valid_ || !folder.valid_) return false;
    const std::string& mine = path_.native();
    const std::string& theirs = folder.path_.native();
    if (mine == theirs) return true;
    if (theirs == "/") return true;
    return mine.size() > theirs.size() && mine.compare(0, theirs.size(), theirs) == 0 &&
           mine[theirs.size()] == '/';
}

}  // namespace KelSys
