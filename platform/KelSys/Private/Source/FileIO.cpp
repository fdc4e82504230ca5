/*
 * Wraps a POSIX descriptor with blocking read, write and seek that store errno in lastError_
 * instead of throwing. FileIOBase holds the descriptor and closes it on destruction. FileIO::Open
 * replaces any open descriptor with a newly opened path and refuses symlinks and folders.
 */
#include <KelSys/FileIO.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KelSys {

FileIOBase::~FileIOBase() {
    Close();
}

void FileIOBase::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t FileIOBase::Read(void* buffer, size_t size) noexcept {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    while (true) {
        ssize_t got = ::read(fd_, buffer, size);
        // Returns after one read, so fewer bytes than size is normal and 0 means end of file. Only
        // EINTR is retried.
        if (got >= 0) return got;
        if (errno != EINTR) {
            lastError_ = errno;
            return -1;
        }
    }
}

int64_t FileIOBase::Write(const void* buffer, size_t size) noexcept {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd_, bytes + done, size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            // Partial writes loop until done. An error after some bytes returns that count, and
            // lastError_ keeps the error.
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

bool FileIOBase::Seek(int64_t offset, int origin) noexcept {
    int whence = origin == kSeekFromStart     ? SEEK_SET
                 : origin == kSeekFromCurrent ? SEEK_CUR
                 : origin == kSeekFromEnd     ? SEEK_END
                                              : -1;
    if (fd_ < 0 || whence < 0) {
        lastError_ = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

bool FileIO::Open(const FileSpec& file, int accessMode, int, int, int) noexcept {
    Close();
    if (!file.IsValid()) {
        lastError_ = EINVAL;
        return false;
    }
    // Write truncates but does not create, because without O_CREAT a missing file fails with
    // ENOENT.
    int flags = accessMode == kAccessWrite       ? O_WRONLY | O_TRUNC
                : accessMode == kAccessRead      ? O_RDONLY
                : accessMode == kAccessReadWrite ? O_RDWR
                                                 : -1;
    if (flags < 0) {
        lastError_ = EINVAL;
        return false;
    }
    // O_NOFOLLOW makes opening a symlink fail with ELOOP, and O_CLOEXEC keeps the descriptor out
    // of exec'd children.
    fd_ = ::open(file.GetPath().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        lastError_ = errno;
        return false;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        lastError_ = errno;
        Close();
        return false;
    }
    // open can succeed on a folder with O_RDONLY, so fstat catches that case here.
    if (S_ISDIR(info.st_mode)) {
        lastError_ = EISDIR;
        Close();
        return false;
    }
    lastError_ = 0;
    return true;
}

int64_t FileIO::GetFileLength() noexcept {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        lastError_ = fd_ < 0 ? EBADF : errno;
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

}  // namespace KelSys
