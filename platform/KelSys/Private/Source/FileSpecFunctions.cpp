/*
 * Performs POSIX file operations on FileSpec values: querying times and sizes, creating, deleting,
 * copying, setting permissions and choosing unique names. Each boolean operation records its
 * errno-style result in a per-thread slot through Fail or Succeed, so GetLastError must be read on
 * the same thread right after the call. Folder deletion walks the tree with descriptor-relative
 * calls through DeleteContents, which closes each folder descriptor with a scoped DirectoryStream.
 * The path helpers IsPathInside and CanonicalPath only compare or resolve text and leave the error
 * slot alone.
 */
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FileDescriptor.h>
#include <KelSys/TextFunctions.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace KelSys {

namespace {

// Kept per thread so concurrent callers do not overwrite each other's result. Zero means the last
// call succeeded.
thread_local int tLastError = 0;

bool Fail(int error) {
    tLastError = error;
    return false;
}

bool Succeed() {
    tLastError = 0;
    return true;
}

// Closes the stream on scope exit. closedir also closes the descriptor that fdopendir took over.
class DirectoryStream {
public:
    explicit DirectoryStream(DIR* dir) : dir_(dir) {}
    ~DirectoryStream() {
        if (dir_) ::closedir(dir_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* Get() const { return dir_; }

private:
    DIR* dir_;
};

// Empties the folder open at `fd` (which this takes over); entries are
// examined with lstat semantics and removed relative to the folder, so no
// symlink is ever followed and a renamed parent cannot redirect the walk.
bool DeleteContents(int fd, int depth, int& firstError) {
    DirectoryStream dir(::fdopendir(fd));
    if (!dir.Get()) {
        int error = errno;
        ::close(fd);
        if (!firstError) firstError = error;
        return false;
    }
    bool ok = true;
    while (true) {
        // readdir returns null both at the end and on error. Only a non-zero errno set before the
        // call tells the two apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir.Get());
        if (!entry) {
            if (errno != 0) {
                if (!firstError) firstError = errno;
                ok = false;
            }
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (::fstatat(::dirfd(dir.Get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            if (!firstError) firstError = errno;
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (depth + 1 > FileSpecFunctions::kMaxDeleteDepth) {
                if (!firstError) firstError = ELOOP;
                ok = false;
                continue;
            }
            int child = ::openat(::dirfd(dir.Get()), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (!firstError) firstError = errno;
                ok = false;
                continue;
            }
            // Children are emptied first, because AT_REMOVEDIR only removes an empty folder. The
            // removal is still attempted after a partial failure and then fails on its own.
            if (!DeleteContents(child, depth + 1, firstError)) ok = false;
            if (::unlinkat(::dirfd(dir.Get()), entry->d_name, AT_REMOVEDIR) != 0 &&
                errno != ENOENT) {
                if (!firstError) firstError = errno;
                ok = false;
            }
        } else if (::unlinkat(::dirfd(dir.Get()), entry->d_name, 0) != 0 && errno != ENOENT) {
            if (!firstError) firstError = errno;
            ok = false;
        }
    }
    return ok;
}

// The end of a path's elements without the empty last one that a trailing separator adds.
std::filesystem::path::iterator ElementsEnd(const std::filesystem::path& path) {
    auto end = path.end();
    if (path.begin() != end && std::prev(end)->empty()) --end;
    return end;
}

}  // namespace

// Compares whole elements, so "/a/bc" is not inside "/a/b". With strictly false, "/a/b" is inside
// "/a/b/". With strictly true the path needs at least one more element.
bool FileSpecFunctions::IsPathInside(const std::filesystem::path& path,
                                     const std::filesystem::path& folder, bool strictly) {
    if (path.empty() || folder.empty()) return false;
    const auto pathEnd = ElementsEnd(path);
    const auto folderEnd = ElementsEnd(folder);
    auto p = path.begin();
    for (auto f = folder.begin(); f != folderEnd; ++f, ++p) {
        if (p == pathEnd || *p != *f) return false;
    }
    return !strictly || p != pathEnd;
}

// Resolves symlinks in the part of the path that exists and keeps the rest lexically. An error or
// a non-absolute result yields an empty path.
std::filesystem::path FileSpecFunctions::CanonicalPath(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error || !canonical.is_absolute()) return {};
    return canonical;
}

int FileSpecFunctions::GetLastError() noexcept {
    return tLastError;
}

int64_t FileSpecFunctions::GetFileLastModificationTime(const FileSpec& file) noexcept {
    struct stat info;
    if (!file.IsValid() || ::stat(file.GetPath().c_str(), &info) != 0) return 0;
    // Nanoseconds since the epoch. 0 means the file could not be examined.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

int64_t FileSpecFunctions::GetFileSize(const FileSpec& file) noexcept {
    struct stat info;
    // -1 signals failure, so that an existing empty file (0) is distinguishable.
    if (!file.IsValid() || ::stat(file.GetPath().c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

int64_t FileSpecFunctions::GetFileCreationTime(const FileSpec& file) noexcept {
    if (!file.IsValid()) return 0;
    struct statx info;
    if (::statx(AT_FDCWD, file.GetPath().c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0) {
        return 0;
    }
    // Uses the birth time when the file system reports it and otherwise falls back to the
    // status-change time, so the result is not always a true creation time.
    const struct statx_timestamp& stamp =
        (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    return static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

bool FileSpecFunctions::CreateFile(const FileSpec& file, uint32_t) noexcept {
    if (!file.IsValid()) return Fail(EINVAL);
    // O_EXCL makes an existing file, or a symlink at the path, fail instead of being reused. The
    // second parameter is ignored and kDefaultFileMode is used.
    int fd = ::open(file.GetPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kDefaultFileMode);
    if (fd < 0) return Fail(errno);
    ::close(fd);
    return Succeed();
}

bool FileSpecFunctions::DeleteFile(const FileSpec& file, bool ignoreMissing) noexcept {
    if (!file.IsValid()) return Fail(EINVAL);
    if (::unlink(file.GetPath().c_str()) != 0) {
        // A missing file counts as success only when the caller asked for that.
        if (errno == ENOENT && ignoreMissing) return Succeed();
        return Fail(errno);
    }
    return Succeed();
}

bool FileSpecFunctions::DeleteFolder(const FileSpec& folder, bool contentsOnly,
                                     bool ignoreErrors) noexcept {
    if (!folder.IsValid()) return Fail(EINVAL);
    const char* path = folder.GetPath().c_str();
    struct stat info;
    // lstat is used so that a symlink is seen as itself rather than as its target.
    if (::lstat(path, &info) != 0) return Fail(errno);
    if (S_ISLNK(info.st_mode)) {
        // Only the link goes; what it points at is not ours to delete.
        if (contentsOnly) return Fail(ENOTDIR);
        if (::unlink(path) != 0) return Fail(errno);
        return Succeed();
    }
    if (!S_ISDIR(info.st_mode)) return Fail(ENOTDIR);
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    int firstError = 0;
    // DeleteContents takes over fd, so it is not closed here.
    bool ok = DeleteContents(fd, 0, firstError);
    if (ok && !contentsOnly && ::rmdir(path) != 0) {
        firstError = errno;
        ok = false;
    }
    if (!ok) {
        tLastError = firstError;
        // With ignoreErrors the call reports success, but the error slot still holds the first
        // failure. The folder itself is not removed once its contents failed.
        return ignoreErrors;
    }
    return Succeed();
}

bool FileSpecFunctions::CopyFile(const FileSpec& from, const FileSpec& to,
                                 bool overwrite) noexcept {
    if (!from.IsValid() || !to.IsValid()) return Fail(EINVAL);
    FileDescriptor source(::open(from.GetPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return Fail(errno);
    struct stat info;
    if (::fstat(source.Get(), &info) != 0) return Fail(errno);
    // Folders, devices and other non-regular sources are refused with EISDIR.
    if (!S_ISREG(info.st_mode)) return Fail(EISDIR);
    // Only the permission bits are carried over, and they are applied after the data is written.
    const mode_t mode = info.st_mode & 07777;

    std::string target = to.GetPath().native();
    // With overwrite, write beside the target and rename over it: readers
    // never see half a file, and a symlink at the target is replaced, not
    // written through.
    std::string written = overwrite ? target + ".copy-XXXXXX" : target;
    int fd;
    if (overwrite) {
        // mkostemp replaces the trailing XXXXXX in place, which is why the template is a writable
        // string.
        fd = ::mkostemp(written.data(), O_CLOEXEC);
    } else {
        fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kDefaultFileMode);
    }
    if (fd < 0) return Fail(errno);
    FileDescriptor destination(fd);

    char buffer[65536];
    int error = 0;
    while (true) {
        ssize_t got = ::read(source.Get(), buffer, sizeof(buffer));
        if (got < 0) {
            // A read interrupted by a signal is retried. Other failures stop the copy with that
            // errno.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        ssize_t offset = 0;
        // write may accept fewer bytes than asked, so the loop continues until the whole chunk is
        // written.
        while (offset < got) {
            ssize_t put =
                ::write(destination.Get(), buffer + offset, static_cast<size_t>(got - offset));
            if (put < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            offset += put;
        }
        if (error) break;
    }
    if (!error && ::fchmod(destination.Get(), mode) != 0) error = errno;
    if (!error && !destination.Close()) error = errno;
    if (!error && overwrite && ::rename(written.c_str(), target.c_str()) != 0) error = errno;
    // Removes the temporary file, or the partly written target when overwrite is off, so a failed
    // copy leaves nothing behind.
    if (error) {
        ::unlink(written.c_str());
        return Fail(error);
    }
    return Succeed();
}

bool FileSpecFunctions::SetFilePermissions(const FileSpec& file, uint32_t mode) noexcept {
    if (!file.IsValid()) return Fail(EINVAL);
    const char* path = file.GetPath().c_str();
    struct stat info;
    if (::lstat(path, &info) != 0) {
        // A missing path is created as a folder with the requested mode, but only when the spec
        // was made as a folder. Otherwise the lstat error is returned. EEXIST covers another
        // process creating it in between.
        if (errno != ENOENT || !file.IsMadeAsFolder()) return Fail(errno);
        if (::mkdir(path, static_cast<mode_t>(mode & 07777)) != 0 && errno != EEXIST) {
            return Fail(errno);
        }
    } else if (S_ISLNK(info.st_mode)) {
        return Fail(ELOOP);
    }
    // Opened without following a symlink, so a link swapped in meanwhile is
    // refused rather than changed through.
    FileDescriptor fd(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) return Fail(errno);
    if (::fstat(fd.Get(), &info) != 0) return Fail(errno);
    if (S_ISLNK(info.st_mode)) return Fail(ELOOP);
    // An O_PATH descriptor cannot be passed to fchmod, so chmod goes through the descriptor's
    // /proc entry, which names the same inode.
    std::string procPath = "/proc/self/fd/" + std::to_string(fd.Get());
    if (::chmod(procPath.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return Fail(errno);
    return Succeed();
}

bool FileSpecFunctions::CreateFolder(const FileSpec& folder, bool parents, uint32_t mode) noexcept {
    if (!folder.IsValid()) return Fail(EINVAL);
    if (parents) {
        // Recurses upward while the parent is missing. The recursion stops at the root, whose
        // parent equals itself.
        FileSpec parent = folder.GetParent();
        struct stat info;
        if (parent.GetPath() != folder.GetPath() && ::lstat(parent.GetPath().c_str(), &info) != 0 &&
            !CreateFolder(parent, true, mode)) {
            return false;
        }
    }
    if (::mkdir(folder.GetPath().c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
        // An existing folder counts as success only in parents mode. Without parents, EEXIST is
        // reported.
        if (errno == EEXIST && parents && folder.IsAFolder()) return Succeed();
        return Fail(errno);
    }
    return Succeed();
}

// If the name is taken, tries "stem N" plus the extension for N from firstNumber upward,
// kMaxUniqueNameAttempts times. For example, "report.txt" with keepExtension and firstNumber 2
// tries "report 2.txt", then "report 3.txt". Without keepExtension it tries "report.txt 2". On
// success the found name is written back.
bool FileSpecFunctions::MakeUniqueName(const FileSpec& folder, uni16string& name,
                                       bool keepExtension, int32_t firstNumber, bool isFolder) {
    if (!folder.IsValid()) return Fail(EINVAL);
    FileSpec candidate = folder.GetChild(name, isFolder);
    if (!candidate.IsValid()) return Fail(EINVAL);
    if (!candidate.DoesExist()) return Succeed();
    uni16string stem = keepExtension ? FileSpecBase::RemoveExtensionFromName(name) : name;
    // The extension includes its dot, because the stem ends just before it.
    uni16string extension = name.substr(stem.size());
    if (firstNumber < 0) firstNumber = 0;
    for (int32_t attempt = 0; attempt < kMaxUniqueNameAttempts; ++attempt) {
        // The sum is done in 64 bits so that a large firstNumber plus the attempt count cannot
        // overflow int32_t.
        int64_t number = static_cast<int64_t>(firstNumber) + attempt;
        uni16string trial = stem + u" " + FromUTF8(std::to_string(number)) + extension;
        if (!folder.GetChild(trial, isFolder).DoesExist()) {
            name = std::move(trial);
            return Succeed();
        }
    }
    return Fail(EEXIST);
}

}  // namespace KelSys
