#pragma once

#include <KelSOAP/SOAPBody.h>

#include <string>

namespace KelSOAP {

// A received SOAP call, parsed from the XML text of an HTTP request body. All request
// parsing in the process is serialised by one lock.
class SOAPRequest {
public:
    // Throws SOAPGenericEx with the XML reader's message, "Cannot get root", or what
    // SOAPBody::readFromXml raises (a received fault's faultstring among them).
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
