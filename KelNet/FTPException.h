#pragma once

#include <KelNet/Exception.h>
#include <KelNet/FTPResponse.h>

namespace KelNet {

// An FTP failure named after the failed step ("RETR command failed"); carries a copy of the
// reply that caused it. The error code is the reply's code (0 without a reply) and errorString
// its text.
class FTPException : public ErrorException {
public:
    explicit FTPException(const char* name = nullptr);
    FTPException(const FTPResponse& reply, const char* name);
    FTPException(const FTPException& other);
    FTPException& operator=(const FTPException& other);
    ~FTPException() override;

    [[noreturn]] static void Throw(const char* name);
    [[noreturn]] static void Throw(const FTPResponse& reply, const char* name);

    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
    std::string& errorString(std::string& out) const override;

    const FTPResponse& response() const { return mReply; }

private:
    FTPResponse mReply;
};

}  // namespace KelNet
