#pragma once

#include <KelSOAP/SOAPBody.h>

#include <cstddef>
#include <string>

namespace KelSOAP {

// A received SOAP call, parsed from the XML text of an HTTP request body. All request
// parsing in the process is serialised by one lock.
//
// What reading a text builds (the parser's memory, the envelope, the values) may take at most
// kReadAllowancePerByte times the text's size, or kReadAllowanceFloor for a short one: a
// request that needs more is refused, with a line in the log at its most important level that
// names the request's size and the limit. Real calls build less than three times their text;
// only degenerate shapes (masses of empty elements or attributes) reach the limit.
class SOAPRequest {
public:
    static constexpr std::size_t kReadAllowancePerByte = 4;
    static constexpr std::size_t kReadAllowanceFloor = 32 * 1024 * 1024;
    static std::size_t ReadAllowanceFor(std::size_t textSize);

    // Throws SOAPGenericEx with the XML reader's message (the allowance's limit among them),
    // "Cannot get root", or what SOAPBody::readFromXml raises (a received fault's faultstring
    // among them).
    explicit SOAPRequest(const std::string& text);
    SOAPRequest(const SOAPRequest& other) = default;
    SOAPRequest& operator=(const SOAPRequest& other) = default;
    ~SOAPRequest() = default;

    const SOAPBody& getSOAPBody() const { return body_; }

    // The HTTP Basic credentials that came with the request.
    void setUserName(const std::string& name) { body_.setUserName(name); }
    void setPassword(const std::string& password) { body_.setPassword(password); }
    const std::string& getUserName() const { return body_.getUserName(); }
    const std::string& getPassword() const { return body_.getPassword(); }

private:
    SOAPBody body_;
};

}  // namespace KelSOAP
