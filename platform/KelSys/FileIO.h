// Reading and writing one file through a descriptor. Closed when the object
// goes; every failure is a result (GetLastError gives the errno).
#pragma once

#include <KelSys/FileSpec.h>

#include <cstddef>
#include <cstdint>

namespace KelSys {

class FileIOBase {
public:
    // Seek origins.
    static constexpr int kSeekFromStart = 0;
    static constexpr int kSeekFromCurrent = 1;
    static constexpr int kSeekFromEnd = 2;

    FileIOBase() = default;
    FileIOBase(const FileIOBase&) = delete;
    FileIOBase& operator=(const FileIOBase&) = delete;
    virtual ~FileIOBase();

    bool IsOpen() const noexcept { return fd_ >= 0; }
    void Close() noexcept;

    // Bytes read (0 at the end), -1 on failure. EINTR is retried.
    int64_t Read(void* buffer, size_t size) noexcept;
    // Bytes written (all of them unless it failed part way), -1 on failure.
    int64_t Write(const void* buffer, size_t size) noexcept;
    bool Seek(int64_t offset, int origin) noexcept;
    int GetLastError() const noexcept { return lastError_; }

protected:
    int fd_ = -1;
    int lastError_ = 0;
};

class FileIO : public FileIOBase {
public:
    // Access modes.
    static constexpr int kAccessWrite = 0;  // the file must exist; it is emptied first
    static constexpr int kAccessRead = 1;
    static constexpr int kAccessReadWrite = 2;

    // Opens `file` (never through a symlink). The cache and thread modes
    // and `reserved` are accepted for callers and change nothing here.
    bool Open(const FileSpec& file, int accessMode, int cacheMode = 0, int reserved = 0,
              int threadMode = 0) noexcept;
    // The length of the open file, -1 on failure.
    int64_t GetFileLength() noexcept;
};

}  // namespace KelSys
