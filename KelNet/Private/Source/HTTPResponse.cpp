/*
 * Holds a parsed HTTP answer: its protocol version, code and reason text, and an owned MIME body.
 * SetResponse splits a whole answer text into these parts and parses what follows the status line
 * as a MIME message; WriteResponse prints them back.
 */
#include <KelNet/HTTPResponse.h>

#include <KelNet/MimeParser.h>

#include "HTTPText.h"

#include <memory>

namespace KelNet {

namespace {

const std::string kDefaultProtocolVersion = "HTTP/1.0";
const std::string kEmptyBody;

// Like atol over at most three characters.
long ParseCode(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

const unsigned long HTTPResponse::kMaxLength = 524288000UL;

void InternetResponse::ResetResponse() {
    mCode = 0;
    mText.clear();
}

HTTPResponse::HTTPResponse() : mProtocolVersion(kDefaultProtocolVersion) {}

HTTPResponse::HTTPResponse(const std::string& text) : mProtocolVersion(kDefaultProtocolVersion) {
    SetResponse(text);
}

HTTPResponse::HTTPResponse(const HTTPResponse& other)
    : InternetResponse(other),
      mProtocolVersion(other.mProtocolVersion),
      mBody(other.mBody != nullptr ? other.mBody->Clone() : nullptr) {}

// The body is cloned before anything changes, so a throwing Clone leaves this response as it was.
HTTPResponse& HTTPResponse::operator=(const HTTPResponse& other) {
    if (this == &other) return *this;
    MimeMessage* body = other.mBody != nullptr ? other.mBody->Clone() : nullptr;
    InternetResponse::operator=(other);
    mProtocolVersion = other.mProtocolVersion;
    delete mBody;
    mBody = body;
    return *this;
}

HTTPResponse::~HTTPResponse() {
    delete mBody;
}

void HTTPResponse::SetCode(ResponseCode code, const std::string& text) {
    SetResponseCode(code);
    SetResponseText(text);
}

// Takes ownership and deletes the body it replaces; passing the current body is a no-op, so that
// body is not deleted.
void HTTPResponse::SetBody(MimeMessage* body) {
    if (body == mBody) return;
    delete mBody;
    mBody = body;
}

void HTTPResponse::SetBody(const std::string& text) {
    auto body = std::make_unique<MimeMessage>();
    auto content = std::make_unique<MimeTextContent>(body->GetHeader());
    content->SetContent(text);
    body->SetContent(content.release());
    SetBody(body.release());
}

// With no body or a non-text content the static empty string is returned, so the reference stays
// valid.
const std::string& HTTPResponse::GetResponseBody() const {
    if (mBody == nullptr) return kEmptyBody;
    const auto* text = dynamic_cast<const MimeTextContent*>(mBody->GetContent());
    return text != nullptr ? text->GetContent() : kEmptyBody;
}

// Trace "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx": the version is "HTTP/1.1" and the code is read from
// "200" at 9. The reason runs from 13 to the CR at 15 ("OK"), and the MIME parser gets the text
// from 17 on.
bool HTTPResponse::SetResponse(const std::string& text) {
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::size_t space = text.find(' ');
    if (lineEnd == std::string::npos || space == std::string::npos) return false;
    mProtocolVersion = text.substr(0, space);
    const std::size_t codeStart = space + 1;
    SetResponseCode(ParseCode(text.substr(codeStart, 3)));
    const std::size_t reasonStart = std::min(codeStart + 3, text.size()) + 1;
    SetResponseText(reasonStart < lineEnd ? text.substr(reasonStart, lineEnd - reasonStart)
                                          : std::string());
    const std::size_t bodyStart = lineEnd + 2;
    // With nothing after the status line, the current body is kept and the result is true.
    if (bodyStart >= text.size()) return true;
    MimeParser parser;
    MimeMessage* body = parser.ParseMessage(text.substr(bodyStart));
    // A failed parse sets a null body, dropping the old one, and the call returns false.
    SetBody(body);
    return body != nullptr;
}

void HTTPResponse::ResetResponse() {
    InternetResponse::ResetResponse();
    mProtocolVersion = kDefaultProtocolVersion;
    delete mBody;
    mBody = nullptr;
}

void WriteResponse(std::ostream& os, const HTTPResponse& response) {
    os << response.GetProtocolVersion() << ' ' << response.GetResponseCode() << ' '
       << response.GetResponseText() << "\r\n";
    if (response.GetBody() != nullptr) {
        response.GetBody()->OutputToStream(os);
    } else {
        os << "\r\n";
    }
}

}  // namespace KelNet
