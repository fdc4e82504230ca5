#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>

namespace KelNet::Detail {

// A read-only stream buffer over bytes that stay owned by the caller; parsing received text
// through it copies nothing.
class MemoryStreamBuffer : public std::streambuf {
public:
    MemoryStreamBuffer(const char* data, std::size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
    // Bytes read so far.
    std::size_t Consumed() const { return static_cast<std::size_t>(gptr() - eback()); }

protected:
    std::streamsize showmanyc() override { return egptr() - gptr(); }
};

class MemoryInputStream : private MemoryStreamBuffer, public std::istream {
public:
    MemoryInputStream(const char* data, std::size_t size)
        : MemoryStreamBuffer(data, size), std::istream(static_cast<std::streambuf*>(this)) {}
    using MemoryStreamBuffer::Consumed;
};

}  // namespace KelNet::Detail
