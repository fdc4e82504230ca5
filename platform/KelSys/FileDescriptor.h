// An open file descriptor owned by one scope: closed when the owner goes, unless it was
// released or closed before.
#pragma once

namespace KelSys {

class FileDescriptor {
public:
    // Takes over `fd`; a negative value owns nothing.
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const noexcept { return fd_; }
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept;
    // Closes now; false when close() reported an error (for a written file: the data may
    // not have reached it). Nothing open is a success.
    bool Close() noexcept;

private:
    int fd_;
};

}  // namespace KelSys
