/*
 * Carries an HTTP failure as an ErrorException. Built from a name alone, it has code 0 and a
 * default-constructed response. Built from a response, it takes that response's code and keeps a
 * copy, whose response text errorString reports.
 */
#include <KelNet/HTTPException.h>

namespace KelNet {

HTTPException::HTTPException(const char* name) : ErrorException(0, name) {}

HTTPException::HTTPException(const HTTPResponse& response, const char* name)
    : ErrorException(response.GetCode(), name), mResponse(response) {}

HTTPException::HTTPException(const HTTPException& other) = default;

HTTPException& HTTPException::operator=(const HTTPException& other) {
    if (this != &other) {
        ErrorException::operator=(other);
        mResponse = other.mResponse;
    }
    return *this;
}

HTTPException::~HTTPException() = default;

void HTTPException::Throw(const char* name) {
    throw HTTPException(name);
}

void HTTPException::Throw(const HTTPResponse& response, const char* name) {
    throw HTTPException(response, name);
}

// The copy includes the stored response, so it can outlive the thrown original.
Exception* HTTPException::clone() const {
    return new HTTPException(*this);
}

std::uint32_t HTTPException::family() const {
    return FourCharCode("http");
}

const char* HTTPException::familyName() const {
    return "HTTP error";
}

std::string& HTTPException::errorString(std::string& out) const {
    out = mResponse.GetResponseText();
    return out;
}

}  // namespace KelNet
