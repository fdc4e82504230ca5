/*
 * Adapts a TCPSocket to standard C++ streams. TCPStreamBuffer is a basic_streambuf that fills its
 * get area with Receive and empties its put area with SendAll. TCPGenericStream makes that buffer
 * an iostream that throws on failure. Each buffer is allocated on the first read or write unless
 * setbuf hands in one shared array before any read. TCPGenericClientStream connects its own socket
 * through Detail::OwnedSocket and hands that socket to the stream base.
 */
#include <KelNet/TCPStream.h>

#include <cstring>

namespace KelNet {

template <typename C>
TCPStreamBuffer<C>::TCPStreamBuffer(TCPSocket& socket, bool closeOnDelete, std::int64_t bufferSize)
    : mSocket(socket), mCloseOnDelete(closeOnDelete), mBufferSize(bufferSize) {}

template <typename C>
TCPStreamBuffer<C>::~TCPStreamBuffer() {
    // Pending output is sent only while the socket is connected, and only if the put area holds
    // characters.
    if (mPutBuffer != nullptr && this->pptr() > this->pbase() && mSocket.IsConnected()) {
        try {
            _flush();
        } catch (...) {
            // A destructor cannot report it; callers flush first to see send errors.
        }
    }
    // Errors from closing are swallowed for the same reason as the flush above.
    if (mCloseOnDelete) {
        try {
            mSocket.Close(false);
        } catch (...) {
        }
    }
    if (mOwnsBuffers) {
        // Owned buffers come from separate new[] calls in underflow and overflow, and either may
        // be null; the equality test keeps one shared array from being deleted twice.
        if (mPutBuffer != mGetBuffer) delete[] mPutBuffer;
        delete[] mGetBuffer;
    }
}

template <typename C>
void TCPStreamBuffer<C>::DiscardPendingOutput() {
    // Empties the put area, so unsent characters are neither sent later nor counted by _flush.
    if (mPutBuffer != nullptr) this->setp(mPutBuffer, mPutBuffer + mBufferSize);
}

template <typename C>
typename TCPStreamBuffer<C>::int_type TCPStreamBuffer<C>::underflow() {
    if (this->gptr() != nullptr && this->gptr() < this->egptr()) {
        return traits_type::to_int_type(*this->gptr());
    }
    if (mGetBuffer == nullptr) {
        mGetBuffer = new C[static_cast<std::size_t>(mBufferSize)];
        mOwnsBuffers = true;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(mGetBuffer);
    // The socket delivers bytes, not characters, so capacity is counted in bytes: with 4-byte
    // characters and mBufferSize 1024 it is 4096.
    const std::size_t capacity = static_cast<std::size_t>(mBufferSize) * sizeof(C);
    for (;;) {
        // A partial character left over from the last receive is put back at the buffer's start,
        // and new bytes are appended after it.
        std::memcpy(bytes, mCarried, mCarriedBytes);
        const std::size_t received =
            mSocket.Receive(bytes + mCarriedBytes, capacity - mCarriedBytes, kNoTimeLimit, false);
        // A receive of zero bytes is taken as the end of the stream.
        if (received == 0) return traits_type::eof();
        const std::size_t total = mCarriedBytes + received;
        // With 4-byte characters, 2 carried bytes plus 9 received make 11: 2 whole characters, and
        // 3 bytes are kept in mCarried for the next call.
        const std::size_t characters = total / sizeof(C);
        mCarriedBytes = total % sizeof(C);
        std::memcpy(mCarried, bytes + characters * sizeof(C), mCarriedBytes);
        // Fewer bytes than one character: receive again instead of returning.
        if (characters == 0) continue;
        this->setg(mGetBuffer, mGetBuffer, mGetBuffer + characters);
        return traits_type::to_int_type(*this->gptr());
    }
}

template <typename C>
typename TCPStreamBuffer<C>::int_type TCPStreamBuffer<C>::overflow(int_type c) {
    if (mPutBuffer == nullptr) {
        mPutBuffer = new C[static_cast<std::size_t>(mBufferSize)];
        mOwnsBuffers = true;
    } else {
        try {
            _flush();
        } catch (...) {
            // The characters that failed to send are dropped before the error goes on, so the next
            // overflow or the destructor does not send them again.
            DiscardPendingOutput();
            throw;
        }
    }
    // Whether it was just allocated or just flushed, the put area starts empty and then takes c,
    // unless c is eof.
    this->setp(mPutBuffer, mPutBuffer + mBufferSize);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *this->pptr() = traits_type::to_char_type(c);
        this->pbump(1);
    }
    // 0 is never eof, so it reports success to the stream.
    return 0;
}

template <typename C>
void TCPStreamBuffer<C>::_flush() {
    // pptr minus pbase counts characters; multiplying by sizeof(C) gives the bytes to send.
    const std::size_t bytes = static_cast<std::size_t>(this->pptr() - this->pbase()) * sizeof(C);
    if (bytes > 0) mSocket.SendAll(this->pbase(), bytes, kNoTimeLimit);
}

template <typename C>
int TCPStreamBuffer<C>::sync() {
    // Nothing has been written yet, so there is nothing to flush.
    if (mPutBuffer == nullptr) return 0;
    try {
        _flush();
    } catch (...) {
        // What could not be sent is dropped, so the destructor does not send it again.
        DiscardPendingOutput();
        throw;
    }
    this->setp(mPutBuffer, mPutBuffer + mBufferSize);
    return 0;
}

template <typename C>
std::basic_streambuf<C>* TCPStreamBuffer<C>::setbuf(C* buffer, std::streamsize length) {
    // Ignored once reading has allocated or received a buffer, and for a null or empty array; the
    // current buffers stay.
    if (mGetBuffer != nullptr || buffer == nullptr || length <= 0) return this;
    // An owned put buffer from an earlier write is freed before both areas move to the caller's
    // array.
    if (mOwnsBuffers) delete[] mPutBuffer;
    mGetBuffer = buffer;
    mPutBuffer = buffer;
    mBufferSize = length;
    mOwnsBuffers = false;
    // The get area starts empty at the array's end, so the first read goes to underflow.
    this->setg(buffer + length, buffer + length, buffer + length);
    this->setp(buffer, buffer + length);
    return this;
}

template <typename C>
TCPGenericStream<C>::TCPGenericStream(TCPSocket& socket, bool closeOnDelete)
    : TCPStreamBuffer<C>(socket, closeOnDelete, kBufferSize),
      std::basic_iostream<C>(static_cast<std::basic_streambuf<C>*>(this)) {
    // Stream failures throw instead of only setting state bits.
    this->exceptions(std::ios::failbit | std::ios::badbit);
}

template <typename C>
TCPGenericStream<C>::~TCPGenericStream() = default;

Detail::OwnedSocket::OwnedSocket(const std::string& host, int port, std::uint32_t timeLimitMs)
    : socket(TCPSocket::CreateSocket()) {
    socket->Connect(InternetAddress(host, static_cast<std::uint16_t>(port)), timeLimitMs);
}

template <typename C>
TCPGenericClientStream<C>::TCPGenericClientStream(const std::string& host, int port,
                                                  std::uint32_t timeLimitMs)
    : Detail::OwnedSocket(host, port, timeLimitMs), TCPGenericStream<C>(*socket, false) {}

template <typename C>
TCPGenericClientStream<C>::~TCPGenericClientStream() = default;

// Explicit instantiation compiles these members for char and wchar_t here.
template class TCPStreamBuffer<char>;
template class TCPStreamBuffer<wchar_t>;
template class TCPGenericStream<char>;
template class TCPGenericStream<wchar_t>;
template class TCPGenericClientStream<char>;
template class TCPGenericClientStream<wchar_t>;

}  // namespace KelNet
