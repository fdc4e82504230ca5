/*
 * Models an HTTP request and converts it between text and object form. WriteRequest prints the
 * request line, the header and the body; ReadRequestLine and ParseRequest go the other way,
 * handing what follows the request line to the MIME parser. Basic credentials live only in the
 * Authorization field: SetAuthentication encodes them there, and the getters decode that field
 * again on each call.
 */
#include <KelNet/HTTPRequest.h>

#include <KelNet/MimeParser.h>
#include <transferkit/NetCode.h>

#include "HTTPText.h"
#include "MemoryStream.h"

#include <memory>

namespace KelNet {

namespace {

// Any method outside the three named ones is written as GET.
const char* MethodWord(HTTPRequest::Method method) {
    switch (method) {
        case HTTPRequest::kHead:
            return "HEAD";
        case HTTPRequest::kPost:
            return "POST";
        case HTTPRequest::kPut:
            return "PUT";
        default:
            return "GET";
    }
}

struct Credentials {
    HTTPRequest::Authentication kind = HTTPRequest::kNoAuthentication;
    std::string user;
    std::string password;
};

// Only the scheme "Basic" counts. The decoded text is cut at its first NUL and split at its first
// colon, so "user1:a:b" gives user "user1" and password "a:b". Without a colon the kind is kBasic,
// with empty user and password.
Credentials TakeApart(const std::string& value) {
    Credentials result;
    const std::size_t space = value.find(' ');
    if (space == std::string::npos || value.compare(0, space, "Basic") != 0) return result;
    result.kind = HTTPRequest::kBasic;
    std::string decoded = transferkit::NetCode::DecodeBase64(value.substr(space + 1));
    decoded.resize(decoded.find('\0') == std::string::npos ? decoded.size() : decoded.find('\0'));
    const std::size_t colon = decoded.find(':');
    if (colon != std::string::npos) {
        result.user = decoded.substr(0, colon);
        result.password = decoded.substr(colon + 1);
    }
    return result;
}

}  // namespace

HTTPRequest::HTTPRequest(Method method) : mMethod(method), mProtocolVersion("1.0") {}

void HTTPRequest::SetAuthentication(Authentication kind, const std::string& user,
                                    const std::string& password) {
    // Any kind but kBasic clears the field, since SetAuthorization erases it on an empty value.
    if (kind != kBasic) {
        mHeader.SetAuthorization(std::string());
        return;
    }
    mHeader.SetAuthorization("Basic " + transferkit::NetCode::EncodeBase64(user + ":" + password));
}

HTTPRequest::Authentication HTTPRequest::GetAuthentication() const {
    return TakeApart(mHeader.GetAuthorization()).kind;
}

std::string HTTPRequest::GetUserName() const {
    return TakeApart(mHeader.GetAuthorization()).user;
}

std::string HTTPRequest::GetPassword() const {
    return TakeApart(mHeader.GetAuthorization()).password;
}

void WriteRequest(std::ostream& os, const HTTPRequest& request) {
    os << MethodWord(request.GetMethod()) << ' ' << request.GetURI() << " HTTP/"
       << request.GetProtocolVersion() << "\r\n";
    os << request.GetHeader();
    request.GetBody().OutputToStream(os);
}

// Returns a new request the caller owns, or null for any method word but these four, compared
// case-sensitively.
HTTPRequest* CreateRequest(const std::string& methodWord) {
    if (methodWord == "HEAD") return new HTTPRequest(HTTPRequest::kHead);
    if (methodWord == "GET") return new HTTPRequest(HTTPRequest::kGet);
    if (methodWord == "POST") return new HTTPRequest(HTTPRequest::kPost);
    if (methodWord == "PUT") return new HTTPRequest(HTTPRequest::kPut);
    return nullptr;
}

HTTPRequest* ReadRequestLine(std::istream& is, bool withHeader) {
    std::string line;
    // Reads up to a line feed or end of input; a CR before the line feed stays in the line.
    for (;;) {
        const int c = is.get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') break;
        // An over-long request line is refused rather than read cut.
        if (line.size() >= kMaxRequestLineLength) return nullptr;
        line += static_cast<char>(c);
    }
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) return nullptr;
    std::unique_ptr<HTTPRequest> request(CreateRequest(line.substr(0, first)));
    if (!request) return nullptr;
    const std::size_t second = line.find(' ', first + 1);
    // A line needs two spaces, so "GET /" alone is refused.
    if (second == std::string::npos) return nullptr;
    request->SetURI(line.substr(first + 1, second - first - 1));
    const std::size_t version = line.find("HTTP/", second);
    // Takes the eight characters from "HTTP/" on, e.g. "HTTP/1.0", leaving any trailing CR behind.
    if (version != std::string::npos) request->SetProtocolVersion(line.substr(version, 8));
    // get() sets failbit on end of input; only that bit is cleared, and the others stay as they
    // are.
    is.clear(is.rdstate() & ~std::ios::failbit);
    if (withHeader) is >> request->GetHeader();
    return request.release();
}

// Parses the same bytes twice. The first stream gives the request line and header. The second
// skips the request line and hands everything after it, header included, to the MIME parser as the
// body message. If that fails, parsing is retried from where the first stream stopped.
HTTPRequest* ParseRequest(const char* data, std::size_t size) {
    Detail::MemoryInputStream head(data, size);
    std::unique_ptr<HTTPRequest> request(ReadRequestLine(head, true));
    if (!request) return nullptr;
    MimeParser parser;
    Detail::MemoryInputStream whole(data, size);
    delete ReadRequestLine(whole, false);
    std::unique_ptr<MimeMessage> body(parser.ParseMessage(whole));
    if (!body) body.reset(parser.ParseMessage(head));
    if (!body) return nullptr;
    request->GetBody().Reset();
    request->GetBody().TakeOver(*body);
    return request.release();
}

HTTPRequest* ParseRequest(const std::string& received) {
    return ParseRequest(received.data(), received.size());
}

}  // namespace KelNet
