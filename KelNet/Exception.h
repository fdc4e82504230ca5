#pragma once

#include <KelSys/FourCharCode.h>

#include <cstdint>
#include <exception>
#include <string>

namespace KelNet {

// Four-character family code; the first character lands in the high byte.
constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
    return KelSys::MakeFourCharCode(code);
}

// Error code of every time-out of the socket layer (kept from the original socket library).
constexpr long kTimeOutErrorCode = 10060;

// Root of the networking library's exceptions. Thrown by value, caught by reference.
class Exception : public std::exception {
public:
    explicit Exception(const char* name = nullptr);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    // The name, or the family text when the name is empty.
    const char* what() const noexcept override;
    virtual Exception* clone() const = 0;
    virtual std::uint32_t family() const = 0;
    virtual const char* familyName() const = 0;
    // Composes "<family>. [<name>. ]" into out and returns it.
    virtual std::string& message(std::string& out) const;

    const char* name() const { return do_name(); }

protected:
    virtual const char* do_name() const;

private:
    std::string mName;
};

// A failure that carries a numeric error code (errno, a resolver code or 10060).
class ErrorException : public Exception {
public:
    explicit ErrorException(long error = 0, const char* name = nullptr);

    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
    // Adds "(code) " and the code's text when the code is not 0.
    std::string& message(std::string& out) const override;
    // The system's text for the error code; empty when there is none.
    virtual std::string& errorString(std::string& out) const;

    long error() const { return mError; }

private:
    long mError;
};

class NoObjectException : public Exception {
public:
    explicit NoObjectException(const char* name = nullptr) : Exception(name) {}
    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
};

class ObjectExistsException : public Exception {
public:
    explicit ObjectExistsException(const char* name = nullptr) : Exception(name) {}
    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
};

class UnknownException : public Exception {
public:
    explicit UnknownException(const char* name = nullptr) : Exception(name) {}
    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
};

// Name look-up failures; the code is a resolver (EAI_*) code.
class AddressException : public ErrorException {
public:
    explicit AddressException(long error = 0, const char* name = nullptr)
        : ErrorException(error, name) {}
    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
    std::string& errorString(std::string& out) const override;
};

// Socket failures; the name is the failed call, the code errno (or 10060 for time-outs).
class SocketException : public ErrorException {
public:
    explicit SocketException(long error = 0, const char* name = nullptr)
        : ErrorException(error, name) {}
    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
};

// A socket operation ended because Abort was called on the socket.
class SocketUserAbortedException : public SocketException {
public:
    SocketUserAbortedException() : SocketException(0, "User aborted socket") {}
};

// A receive found the connection closed by the peer; the socket has been closed.
class SocketPeerDisconnectedException : public SocketException {
public:
    SocketPeerDisconnectedException() : SocketException(0, "Socket peer disconnected") {}
};

}  // namespace KelNet
