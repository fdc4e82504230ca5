#pragma once

#include <KelNet/TCPSocket.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

namespace KelNet {

// A stream buffer over a connected socket that it does not own. Characters travel as their
// in-memory bytes (sizeof(C) bytes per character, no conversion).
template <typename C>
class TCPStreamBuffer : public std::basic_streambuf<C> {
public:
    using traits_type = std::char_traits<C>;
    using int_type = typename traits_type::int_type;

    TCPStreamBuffer(TCPSocket& socket, bool closeOnDelete, std::int64_t bufferSize);
    TCPStreamBuffer(const TCPStreamBuffer&) = delete;
    TCPStreamBuffer& operator=(const TCPStreamBuffer&) = delete;
    // Sends pending output when connected; errors of that send are dropped (call sync or
    // flush first to see them).
    ~TCPStreamBuffer() override;

    // Drops output that has not been sent yet.
    void DiscardPendingOutput();

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    std::basic_streambuf<C>* setbuf(C* buffer, std::streamsize length) override;
    int sync() override;
    virtual void _flush();

    TCPSocket& mSocket;

private:
    bool mCloseOnDelete;
    std::int64_t mBufferSize;
    C* mGetBuffer = nullptr;
    C* mPutBuffer = nullptr;
    // Bytes received that do not yet make a whole character (wide streams only).
    std::size_t mCarriedBytes = 0;
    unsigned char mCarried[sizeof(C)] = {};
    bool mOwnsBuffers = false;
};

// An input-output stream that is its own buffer: 4096 characters, exceptions on failbit and
// badbit. A socket failure inside the buffer reaches the caller as the KelNet exception.
template <typename C>
class TCPGenericStream : private TCPStreamBuffer<C>, public std::basic_iostream<C> {
public:
    static constexpr std::int64_t kBufferSize = 4096;

    TCPGenericStream(TCPSocket& socket, bool closeOnDelete);
    ~TCPGenericStream() override;

    using TCPStreamBuffer<C>::DiscardPendingOutput;
};

namespace Detail {
// Holds the client stream's socket; a base so that it is built before the stream and
// destroyed after it.
struct OwnedSocket {
    OwnedSocket(const std::string& host, int port, std::uint32_t timeLimitMs);
    std::unique_ptr<TCPSocket> socket;
};
}  // namespace Detail

// A TCPGenericStream that creates, connects and owns its socket.
template <typename C>
class TCPGenericClientStream : private Detail::OwnedSocket, public TCPGenericStream<C> {
public:
    TCPGenericClientStream(const std::string& host, int port, std::uint32_t timeLimitMs);
    ~TCPGenericClientStream() override;

    TCPSocket& GetSocket() { return *socket; }
};

extern template class TCPStreamBuffer<char>;
extern template class TCPStreamBuffer<wchar_t>;
extern template class TCPGenericStream<char>;
extern template class TCPGenericStream<wchar_t>;
extern template class TCPGenericClientStream<char>;
extern template class TCPGenericClientStream<wchar_t>;

}  // namespace KelNet
