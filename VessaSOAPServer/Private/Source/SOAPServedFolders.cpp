/*
 * Implements the checks and file operations of the served folders. Containment is decided on
 * canonical paths, so a path reached through a symlink is judged by where it leads. The file also
 * lists the server's data and upload folders and keeps a bounded, process-wide set of fallback
 * place holders under its own mutex. The modes for job folders and files are held atomically. Job
 * folders are made, files copied and folders deleted with POSIX calls that refuse symlinks where
 * they write.
 */
#include "SOAPServedFolders.h"

#include <VessaSOAPServer/SOAPServer.h>

#include <KelSys/FileDescriptor.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FileSupport.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vessa {

namespace {

// Copy buffer; the copy loop never sizes anything by the file.
constexpr std::size_t kCopyBufferSize = 64 * 1024;

// The set answers lookups and the deque keeps insertion order for eviction. Both hold the same
// paths and change together under the mutex.
struct FallbackPlaceHolders {
    std::mutex mutex;
    // In the order remembered: the oldest at the front, forgotten first.
    std::deque<std::filesystem::path> order;
    std::set<std::filesystem::path> paths;
};

FallbackPlaceHolders& Fallbacks() {
    // A function-local static, built once on first use, thread-safely under C++11 rules.
    static FallbackPlaceHolders fallbacks;
    return fallbacks;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    // Loops because write may take fewer bytes than asked: 100 bytes written as 60 and then 40
    // take two passes. EINTR retries; any other error fails.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// An invalid spec yields an empty path, which every caller in this file reads as "not inside" or
// ignores.
std::filesystem::path CanonicalPathOf(const KelSys::FileSpec& file) {
    if (!file.IsValid()) return {};
    return KelSys::FileSpecFunctions::CanonicalPath(file.GetPath());
}

bool IsPathInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return KelSys::FileSpecFunctions::IsPathInside(path, folder, false);
}

bool IsInsideAnyFolder(const KelSys::FileSpec& file, const std::vector<KelSys::FileSpec>& folders) {
    // A file whose path cannot be resolved is inside nothing, and an unresolvable folder is
    // skipped rather than matched.
    const std::filesystem::path path = CanonicalPathOf(file);
    if (path.empty()) return false;
    for (const KelSys::FileSpec& folder : folders) {
        const std::filesystem::path root = CanonicalPathOf(folder);
        if (!root.empty() && IsPathInside(path, root)) return true;
    }
    return false;
}

std::vector<KelSys::FileSpec> GetDataFolderSpecs(SOAPServer& server) {
    std::vector<KelSys::FileSpec> folders;
    for (const KelSys::FileSpecURL& url : server.GetDataFolders()) {
        KelSys::FileSpec folder = url.ConvertToFileSpec(false);
        // The server's own data folder URLs may name it by an address of its own; they are
        // configuration, not client input, so their path is taken as it stands.
        if (!folder.IsValid() && url.IsValid() && url.GetProtocol() == "file") {
            folder = KelSys::FileSpec::FromUTF8(url.GetDecodedPath(), true);
        }
        if (folder.IsValid()) folders.push_back(folder);
    }
    return folders;
}

std::vector<KelSys::FileSpec> GetUploadFolderSpecs(SOAPServer& server, Queue* queue) {
    std::vector<KelSys::FileSpec> folders;
    for (const KelSys::FileSpec& folder : server.GetSpoolFolders(queue)) {
        // Invalid spool folders are dropped, so callers get only usable specs.
        if (folder.IsValid()) folders.push_back(folder);
    }
    return folders;
}

void RememberFallbackPlaceHolder(const KelSys::FileSpec& folder) {
    // Stores the canonical form, so later lookups that spell the same place differently still
    // match.
    const std::filesystem::path path = CanonicalPathOf(folder);
    if (path.empty()) return;
    FallbackPlaceHolders& fallbacks = Fallbacks();
    std::lock_guard<std::mutex> guard(fallbacks.mutex);
    // A path already remembered is not added again and keeps its place in the eviction order.
    if (!fallbacks.paths.insert(path).second) return;
    fallbacks.order.push_back(path);
    // With 4096 paths remembered, the 4097th evicts the oldest from both containers, so their
    // sizes stay equal.
    if (fallbacks.order.size() > kMaxFallbackPlaceHolders) {
        fallbacks.paths.erase(fallbacks.order.front());
        fallbacks.order.pop_front();
    }
}

bool IsFallbackPlaceHolder(const KelSys::FileSpec& folder) {
    const std::filesystem::path path = CanonicalPathOf(folder);
    if (path.empty()) return false;
    FallbackPlaceHolders& fallbacks = Fallbacks();
    std::lock_guard<std::mutex> guard(fallbacks.mutex);
    // Linear over up to 4096 entries; a file anywhere below a remembered place holder counts, not
    // only the holder itself.
    for (const std::filesystem::path& holder : fallbacks.paths) {
        if (IsPathInside(path, holder)) return true;
    }
    return false;
}

namespace {
// Atomic, so SetJobFolderModes may run while handlers read the modes.
std::atomic<mode_t> gJobFolderMode{kDefaultJobFolderMode};
std::atomic<mode_t> gJobFileMode{kDefaultJobFileMode};
}  // namespace

void SetJobFolderModes(mode_t folderMode, mode_t fileMode) {
    gJobFolderMode.store(folderMode);
    gJobFileMode.store(fileMode);
}

mode_t GetJobFolderMode() {
    return gJobFolderMode.load();
}

mode_t GetJobFileMode() {
    return gJobFileMode.load();
}

KelSys::FileSpec GetResubmitTempFolder() {
    // Takes the first valid spool folder of no particular queue. Without an installed server or
    // such a folder, it falls back to the system temporary folder.
    if (SOAPServer* server = GetInstalledSOAPServer()) {
        for (const KelSys::FileSpec& folder : server->GetSpoolFolders(nullptr)) {
            if (folder.IsValid()) return folder;
        }
    }
    return KelSys::FileSupport::GetPredefinedFolder(KelSys::FileSupport::kTemporaryFolderType);
}

bool IsUsableFolderName(const std::string& name) {
    // Rejects names that would leave the parent or add path parts: "../x" contains a "/", and ".."
    // is the parent's parent.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

KelSys::FileSpec MakeJobFolder(const KelSys::FileSpec& parent, const std::string& name) {
    KelSys::FileSpec invalid;
    invalid.MakeInvalid();
    if (!parent.IsValid() || !IsUsableFolderName(name)) return invalid;
    const std::filesystem::path path = parent.GetPath() / name;
    struct stat info {};
    // lstat rather than stat, so a symlink under the name is seen as a link and not as its target.
    if (::lstat(path.c_str(), &info) != 0) {
        // Any error other than a missing entry refuses the folder.
        if (errno != ENOENT) return invalid;
        if (::mkdir(path.c_str(), GetJobFolderMode()) != 0) {
            // EEXIST means the entry appeared meanwhile; the second lstat then checks what is
            // there.
            if (errno != EEXIST) return invalid;
        } else {
            // The configured mode as it stands, whatever the umask (and set-group-ID).
            ::chmod(path.c_str(), GetJobFolderMode());
        }
        // Re-reads the entry just made or found, so the directory test below covers it too.
        if (::lstat(path.c_str(), &info) != 0) return invalid;
    }
    // A symlink planted under the job's name is never followed.
    if (!S_ISDIR(info.st_mode)) return invalid;
    const std::filesystem::path marker = path / kJobFolderMarker;
    // O_NOFOLLOW refuses a marker name that is a symlink. A marker that cannot be created does not
    // fail the folder.
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, GetJobFileMode());
    if (fd >= 0) ::close(fd);
    return KelSys::FileSpec(path, true);
}

bool CopyFileNoFollow(const KelSys::FileSpec& from, const KelSys::FileSpec& to) {
    if (!from.IsValid() || !to.IsValid()) return false;
    // fstat on the opened descriptor checks the file actually opened and requires a regular file,
    // so a directory or device is refused.
    KelSys::FileDescriptor source(::open(from.GetPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return false;
    struct stat info {};
    if (::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // O_NOFOLLOW refuses a symlink at the target, and O_TRUNC replaces an existing file's
    // contents.
    KelSys::FileDescriptor target(::open(to.GetPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                         GetJobFileMode()));
    if (target.Get() < 0) return false;
    ::fchmod(target.Get(), GetJobFileMode());
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        // Reads in 64 KiB chunks until end of file; EINTR retries.
        const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(target.Get(), buffer.data(), static_cast<std::size_t>(got))) return false;
    }
    // The copy counts as done only when closing the target succeeds.
    return target.Close();
}

bool DeleteFolderNoFollow(const KelSys::FileSpec& folder) {
    if (!folder.IsValid() || folder.GetPath().empty()) return false;
    const std::filesystem::path path = folder.GetPath();
    // Refuses the file-system root and a bare "." or "..", so a degenerate spec cannot remove a
    // whole tree.
    if (path == path.root_path() || path == "." || path == "..") return false;
    std::error_code error;
    // remove_all removes a symlink itself, never what it points to.
    std::filesystem::remove_all(path, error);
    // Success means remove_all reported no error; a folder that is already missing also counts as
    // success.
    return !error;
}

}  // namespace Vessa
