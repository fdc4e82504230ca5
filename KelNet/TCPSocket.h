#pragma once

#include <KelNet/InternetAddress.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace KelNet {

// Millisecond time limits: all ones waits without limit.
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// An IPv4 TCP socket. Every wait has a time limit; Abort from another thread ends any wait
// with SocketUserAbortedException. Failures are thrown as SocketException.
class TCPSocket {
public:
    virtual ~TCPSocket() = default;
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    // A new unbound socket owned by the caller.
    static TCPSocket* CreateSocket();

    // Bind to 127.0.0.1 (port 0: a port chosen by the system).
    void Bind(bool reuse);
    void Bind(std::uint16_t port, bool reuse);
    int BindNoThrow(bool reuse);
    int BindNoThrow(std::uint16_t port, bool reuse);

    virtual void ConnectPair(TCPSocket& other) = 0;
    virtual void Connect(const InternetAddress& address, std::uint32_t timeLimitMs) = 0;
    virtual void Bind(const InternetAddress& address, bool reuse) = 0;
    // 0 when bound, -1 otherwise (the reason through GetLastError).
    virtual int BindNoThrow(const InternetAddress& address, bool reuse) = 0;
    virtual void Listen(int backlog) = 0;
    virtual void AcceptInPlace() = 0;
    // A new connected socket owned by the caller.
    virtual TCPSocket* Accept() = 0;
    // Longest single wait for writability inside the send loops.
    virtual void SetSendWaitLimit(std::uint32_t ms) = 0;
    // Returns the bytes sent when a wait runs out.
    virtual std::size_t Send(const void* data, std::size_t length, std::uint32_t timeLimitMs) = 0;
    // Throws SocketException(10060) when a wait runs out.
    virtual std::size_t SendAll(const void* data, std::size_t length,
                                std::uint32_t timeLimitMs) = 0;
    // Longest single wait for readability inside the receive loops.
    virtual void SetReceiveWaitLimit(std::uint32_t ms) = 0;
    // One chunk; 0 when nothing arrived in time.
    virtual std::size_t Receive(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                                bool peek) = 0;
    virtual std::size_t ReceiveWhenReady(void* buffer, std::size_t length,
                                         std::uint32_t timeLimitMs, bool peek) = 0;
    virtual std::size_t ReceiveAll(void* buffer, std::size_t length, std::uint32_t timeLimitMs,
                                   bool peek) = 0;
    // Bytes up to and including the delimiter (or one chunk), and whether it was found.
    virtual std::pair<std::size_t, bool> ReceiveUntil(void* buffer, std::size_t length,
                                                      char delimiter, std::uint32_t timeLimitMs,
                                                      bool peek) = 0;
    virtual std::pair<std::size_t, bool> ReceiveUntilWhenReady(void* buffer, std::size_t length,
                                                               char delimiter,
                                                               std::uint32_t timeLimitMs,
                                                               bool peek) = 0;
    virtual void GetLocalAddress(InternetAddress& address) = 0;
    virtual void GetRemoteAddress(InternetAddress& address) = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsBound() const = 0;
    virtual bool IsListening() const = 0;
    virtual bool WaitForReadable(std::uint32_t timeLimitMs) = 0;
    virtual bool WaitForWritable(std::uint32_t timeLimitMs) = 0;
    // Safe from any thread; only the first call acts.
    virtual void Abort() = 0;
    virtual bool IsAborted() const = 0;
    virtual void Close(bool graceful) = 0;
    virtual int GetLastError() = 0;

protected:
    TCPSocket() = default;
};

// Whether a TCP connection to the address opens within the time limit. Never throws.
bool IsReachable(const InternetAddress& address, std::uint32_t timeLimitMs);

}  // namespace KelNet
