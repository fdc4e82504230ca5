// The entries of one folder, one at a time ("." and ".." left out, in the
// order the file system gives them). Entries are not followed: a symlink is
// reported as what it is.
#pragma once

#include <KelSys/FileSpec.h>

#include <memory>

namespace KelSys {

class FileEnumeration {
public:
    // An invalid folder, or one that cannot be opened, has no entries
    // (IsValid() tells them apart from an empty folder).
    explicit FileEnumeration(const FileSpec& folder);
    ~FileEnumeration();
    FileEnumeration(const FileEnumeration&) = delete;
    FileEnumeration& operator=(const FileEnumeration&) = delete;

    bool IsValid() const noexcept;
    // The next entry; false when there is none left.
    bool Next(FileSpec& entry);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace KelSys
