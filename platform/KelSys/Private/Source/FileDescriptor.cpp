/*
 * Owns a POSIX descriptor and closes it on destruction, unless Release hands it to the caller.
 * Close reports the result of close().
 */
#include <KelSys/FileDescriptor.h>

#include <unistd.h>

namespace KelSys {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool FileDescriptor::Close() noexcept {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace KelSys
