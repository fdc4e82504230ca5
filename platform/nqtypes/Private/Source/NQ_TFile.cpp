/*
 * Wraps a read-only POSIX descriptor for a regular local file and offers static helpers that
 * remove or copy files named by local URLs. Every entry point first turns the URL into a non-empty
 * local path through LocalPath. A negative mFd marks a file that could not be opened, and
 * Available and Read then report nothing.
 */
#include <nqtypes/NQ_TFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr std::size_t kCopyChunk = 1 << 16;
constexpr std::size_t kMaxRead = 1 << 24;

bool LocalPath(const NQ_TURL& url, std::string& path) {
    if (!url.IsLocal()) return false;
    path = url.LocalName().Utf8();
    return !path.empty();
}

// Loops because write may accept fewer bytes than asked; an interrupted call is retried, and any
// other error stops with false.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
}  // namespace

NQ_TFile::NQ_TFile(const NQ_TURL& url, TMode) {
    std::string path;
    if (!LocalPath(url, path)) return;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    mFd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // Anything other than a regular file, such as a folder or device, is closed again so mFd stays
    // negative.
    if (mFd >= 0 && (fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(mFd);
        mFd = -1;
    }
}

NQ_TFile::~NQ_TFile() {
    if (mFd >= 0) close(mFd);
}

uint64_t NQ_TFile::Available() const {
    if (mFd < 0) return 0;
    struct stat st {};
    if (fstat(mFd, &st) != 0) return 0;
    const off_t pos = lseek(mFd, 0, SEEK_CUR);
    if (pos < 0 || pos >= st.st_size) return 0;
    return static_cast<uint64_t>(st.st_size - pos);
}

std::string NQ_TFile::Read(std::size_t max) {
    std::string out;
    if (mFd < 0) return out;
    // One call reads at most kMaxRead bytes and may return fewer; an error gives the same empty
    // result as end of file.
    out.resize(max < kMaxRead ? max : kMaxRead);
    for (;;) {
        const ssize_t r = read(mFd, out.data(), out.size());
        if (r < 0 && errno == EINTR) continue;
        out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
        return out;
    }
}

bool NQ_TFile::Remove(const NQ_TURL& url) {
    std::string path;
    if (!LocalPath(url, path)) return false;
    struct stat st {};
    // Because lstat is used, a symbolic link is removed itself rather than its target; folders are
    // refused.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

bool NQ_TFile::Copy(const NQ_TURL& source, const NQ_TURL& target, bool failIfExists) {
    std::string from, to;
    if (!LocalPath(source, from) || !LocalPath(target, to)) return false;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
    // The target takes the source's permission bits. With failIfExists an existing target makes
    // open fail; otherwise it is truncated.
    const int out = open(to.c_str(), flags, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::string buf(kCopyChunk, '\0');
    for (;;) {
        const ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!WriteAll(out, buf.data(), static_cast<std::size_t>(r))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0) ok = false;
    // Any read, write or close failure removes the partly written target, including a truncated
    // one that existed before.
    if (!ok) unlink(to.c_str());
    return ok;
}
