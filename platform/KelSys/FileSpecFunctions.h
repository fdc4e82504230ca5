// File operations on FileSpecs. All static; an object may be made for
// callers that use one. Failures are results, and the errno of the last
// failure of the calling thread is kept for GetLastError. Nothing here
// follows a symlink while deleting.
#pragma once

#include <KelSys/FileSpec.h>

#include <cstdint>
#include <filesystem>

namespace KelSys {

class FileSpecFunctions {
public:
    // Deepest folder nesting that DeleteFolder descends into.
    static constexpr int kMaxDeleteDepth = 256;
    // Highest number MakeUniqueName tries before giving up.
    static constexpr int32_t kMaxUniqueNameAttempts = 100000;
    // Mode of the folders made by SetFilePermissions and the files CopyFile
    // makes, before the process umask.
    static constexpr uint32_t kDefaultFileMode = 0666;

    // Nanoseconds since the epoch; 0 for a missing file or an invalid spec.
    static int64_t GetFileLastModificationTime(const FileSpec& file) noexcept;
    static int64_t GetFileSize(const FileSpec& file) noexcept;  // -1 when missing
    // Nanoseconds since the epoch of the file's creation (its birth time
    // where the file system records one, else its last status change);
    // 0 for a missing file or an invalid spec.
    static int64_t GetFileCreationTime(const FileSpec& file) noexcept;

    // Creates a new, empty file (mode kDefaultFileMode before the umask);
    // fails when anything exists there already, a symlink included.
    // `typeCode` marks text or other data on systems that keep file types;
    // here it changes nothing.
    static bool CreateFile(const FileSpec& file, uint32_t typeCode = 0) noexcept;

    // Deletes a file (a symlink itself, never its target). `ignoreMissing`:
    // a missing file counts as success. Not for folders.
    static bool DeleteFile(const FileSpec& file, bool ignoreMissing = false) noexcept;

    // Deletes a folder and everything in it without following any symlink
    // (a symlink inside is removed as a link; the folder itself being a
    // symlink removes just the link). `contentsOnly` keeps the folder itself;
    // `ignoreErrors` answers true even when some entry stayed. An invalid
    // spec is a failed no-op.
    static bool DeleteFolder(const FileSpec& folder, bool contentsOnly = false,
                             bool ignoreErrors = false) noexcept;

    // Copies a file's bytes to `to` (the parent folder must exist); the
    // target gets the source's permission bits. Without `overwrite` an
    // existing target fails; with it the target is replaced atomically. A
    // symlink as target is never written through.
    static bool CopyFile(const FileSpec& from, const FileSpec& to, bool overwrite = true) noexcept;

    // Sets the permission bits (e.g. 0777) of a file or folder, not through a
    // symlink. A folder spec (made as a folder) that does not exist yet is
    // created first (its parent must exist).
    static bool SetFilePermissions(const FileSpec& file, uint32_t mode) noexcept;

    // Makes a folder (and, with `parents`, its missing parents).
    static bool CreateFolder(const FileSpec& folder, bool parents = false,
                             uint32_t mode = 0777) noexcept;

    // Turns `name` into a name not used in `folder`: the name itself when
    // free, else "name N" (before the extension when `keepExtension`) with N
    // counting up from `firstNumber`. `isFolder` is the caller's word on what
    // will be made there. False when the folder is invalid, the name cannot be
    // a child, or no number up to kMaxUniqueNameAttempts is free. Only a
    // probe: the caller creates the entry (atomically, e.g. mkdir) and
    // retries on EEXIST.
    static bool MakeUniqueName(const FileSpec& folder, uni16string& name,
                               bool keepExtension = false, int32_t firstNumber = 1,
                               bool isFolder = true);

    // Whether `path` lies in `folder`, compared element by element as written: "/a/bc" is
    // not in "/a/b", and a trailing separator on either changes nothing. Links and ".." are
    // not resolved here; compare canonical paths (CanonicalPath) where they may lead out.
    // `strictly`: the folder itself is not inside itself. An empty path is in nothing.
    static bool IsPathInside(const std::filesystem::path& path, const std::filesystem::path& folder,
                             bool strictly);
    // The absolute path with links, "." and ".." resolved as far as it exists, a missing
    // rest kept as written; empty when it cannot be resolved to an absolute path.
    static std::filesystem::path CanonicalPath(const std::filesystem::path& path);

    // errno of the last failure of this thread (0 after a success).
    static int GetLastError() noexcept;
};

}  // namespace KelSys
