/*
 * FTP error type. It carries the server reply, if any, whose code becomes the error code and whose
 * text is the error string. The Throw helpers build and throw it, clone copies it for polymorphic
 * rethrow, and family and familyName set FTP errors apart from other exception families.
 */
#include <KelNet/FTPException.h>

namespace KelNet {

// Without a reply the error code is 0 and mReply stays default-constructed.
FTPException::FTPException(const char* name) : ErrorException(0, name) {}

FTPException::FTPException(const FTPResponse& reply, const char* name)
    : ErrorException(reply.GetResponseCode(), name), mReply(reply) {}

FTPException::FTPException(const FTPException& other) = default;

FTPException& FTPException::operator=(const FTPException& other) {
    if (this != &other) {
        ErrorException::operator=(other);
        mReply = other.mReply;
    }
    return *this;
}

FTPException::~FTPException() = default;

void FTPException::Throw(const char* name) {
    throw FTPException(name);
}

void FTPException::Throw(const FTPResponse& reply, const char* name) {
    throw FTPException(reply, name);
}

Exception* FTPException::clone() const {
    return new FTPException(*this);
}

std::uint32_t FTPException::family() const {
    return FourCharCode("ftpe");
}

const char* FTPException::familyName() const {
    return "FTP error";
}

std::string& FTPException::errorString(std::string& out) const {
    out = mReply.GetResponseText();
    return out;
}

}  // namespace KelNet
