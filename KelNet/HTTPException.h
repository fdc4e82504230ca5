#pragma once

#include <KelNet/Exception.h>
#include <KelNet/HTTPResponse.h>

namespace KelNet {

// An HTTP failure; keeps a copy of the response. The code is the response's code and
// errorString its text.
class HTTPException : public ErrorException {
public:
    explicit HTTPException(const char* name = nullptr);
    HTTPException(const HTTPResponse& response, const char* name = nullptr);
    HTTPException(const HTTPException& other);
    HTTPException& operator=(const HTTPException& other);
    ~HTTPException() override;

    [[noreturn]] static void Throw(const char* name);
    [[noreturn]] static void Throw(const HTTPResponse& response, const char* name);

    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
    std::string& errorString(std::string& out) const override;

    const HTTPResponse& response() const { return mResponse; }

private:
    HTTPResponse mResponse;
};

}  // namespace KelNet
