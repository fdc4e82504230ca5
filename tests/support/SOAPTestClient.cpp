/*
 * Test client for the SOAP front, built on plain sockets and string building. SendHTTP writes a
 * finished request to a loopback port, reads until the server closes the connection or the time
 * limit runs out, and splits the reply into status, lower-cased headers and body. The builders
 * nest: member builders produce typed XML elements, MakeEnvelope wraps them in a SOAP body, and
 * MakePost adds HTTP headers. CallSOAP runs that whole chain and parses the reply into a
 * SOAPRequest only when the status is 200 and the body is not empty.
 */
#include "SOAPTestClient.h"

#include <VessaSOAPServer/SOAPOperation.h>

#include <KelSys/Clock.h>
#include <transferkit/NetCode.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace SOAPTest {

namespace {

constexpr std::size_t kChunk = 8192;

// Owns one TCP descriptor and closes it when the object goes out of scope. Copying is deleted so
// that two objects never close the same descriptor. A failed socket() call leaves fd_ negative,
// and SendHTTP checks for that before connecting.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Fills answer from raw reply text. For "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<x/>" it
// sets status 200, headers["content-type"] = "text/xml" and body "<x/>". Text with no CRLF leaves
// received false and every other field at its default.
void ParseAnswer(const std::string& text, HTTPAnswer& answer) {
    const std::size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string::npos) return;
    answer.received = true;
    answer.statusLine = text.substr(0, lineEnd);
    const std::size_t space = answer.statusLine.find(' ');
    if (space != std::string::npos)
        answer.status = std::atoi(answer.statusLine.c_str() + space + 1);
    const std::size_t headEnd = text.find("\r\n\r\n", lineEnd);
    std::size_t position = lineEnd + 2;
    // When there is no blank line, every line to the end of the text is read as a header and the
    // body stays empty.
    const std::size_t limit = headEnd == std::string::npos ? text.size() : headEnd;
    while (position < limit) {
        std::size_t end = text.find("\r\n", position);
        // Clamping to limit keeps the blank line that ends the head from being read as a header.
        if (end == std::string::npos || end > limit) end = limit;
        const std::string line = text.substr(position, end - position);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value = line.substr(colon + 1);
            // Only leading spaces are stripped; trailing spaces stay in the value. Lines without a
            // colon are skipped.
            value.erase(0, value.find_first_not_of(' '));
            answer.headers[key] = value;
        }
        // After the last line end equals limit, so position passes limit and the loop ends.
        position = end + 2;
    }
    if (headEnd != std::string::npos) answer.body = text.substr(headEnd + 4);
}

}  // namespace

// Returns an answer with received false when the socket, the connect or a send fails. A reply that
// is cut off by the time limit is still parsed as far as it arrived.
HTTPAnswer SendHTTP(std::uint16_t port, const std::string& text, std::uint32_t timeLimitMs) {
    HTTPAnswer answer;
    Socket socket;
    if (socket.Get() < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return answer;
    }
    const std::uint32_t start = KelSys::Clock::Milliseconds();
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n =
            ::send(socket.Get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return answer;
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char buffer[kChunk];
    for (;;) {
        const std::uint32_t rest = KelSys::Clock::Remaining(start, timeLimitMs);
        if (rest == 0) break;
        pollfd entry{socket.Get(), POLLIN, 0};
        // Each wait lasts at most 1000 ms, so the remaining time is checked again at least once a
        // second. A poll timeout or interruption simply loops back to that check.
        if (::poll(&entry, 1, static_cast<int>(std::min<std::uint32_t>(rest, 1000))) <= 0) continue;
        const ssize_t n = ::recv(socket.Get(), buffer, sizeof(buffer), 0);
        // recv returns 0 when the server closes the connection. That marks the end of an HTTP/1.0
        // reply, which carries no other end marker here.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ParseAnswer(received, answer);
    return answer;
}

// Escapes only the three characters that matter in element content; quotes pass through. Each
// input character is handled once, so "a & b" becomes "a &amp; b" and an input "&lt;" becomes
// "&amp;lt;".
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string StringMember(const std::string& name, const std::string& value) {
    return "<" + name + " xsi:type=\"xsd:string\">" + EscapeXml(value) + "</" + name + ">";
}

std::string IntMember(const std::string& name, int value) {
    return "<" + name + " xsi:type=\"xsd:int\">" + std::to_string(value) + "</" + name + ">";
}

// members is inserted as it stands, so it must already be built from member builders.
std::string StructMember(const std::string& name, const std::string& members) {
    return "<" + name + " xsi:type=\"SOAP-ENC:Dictionary\">" + members + "</" + name + ">";
}

// The declared length comes from values.size(), and each value becomes an "item" string member.
// For {"a","b"} the arrayType is "xsd:ur-type[2]".
std::string StringArrayMember(const std::string& name, const std::vector<std::string>& values) {
    std::string text = "<" + name +
                       " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[" +
                       std::to_string(values.size()) + "]\">";
    for (const std::string& value : values) text += StringMember("item", value);
    return text + "</" + name + ">";
}

// members is inserted without escaping. The method element carries the service namespace under the
// m prefix.
std::string MakeEnvelope(const std::string& operation, const std::string& members) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<SOAP-ENV:Envelope "
               "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\">"
               "<SOAP-ENV:Body><m:") +
           operation + " xmlns:m=\"" + Vessa::kSOAPServiceNamespace + "\">" + members +
           "</m:" + operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string MakePost(const std::string& body, const std::string& user,
                     const std::string& password) {
    // HTTP/1.0 makes the server close the connection after its reply, which is what ends
    // SendHTTP's read loop.
    std::string text = "POST /soap HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n";
    // Credentials are added when either the user or the password is non-empty, encoded as Base64
    // of "user:password".
    if (!user.empty() || !password.empty()) {
        text += "Authorization: Basic " +
                transferkit::NetCode::EncodeBase64(user + ":" + password) + "\r\n";
    }
    // Content-Length counts bytes of the std::string, so UTF-8 text is measured correctly.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return text + body;
}

bool SOAPAnswer::HasAnswer() const {
    // False both when nothing parsed and when the parsed body has no Answer member.
    return parsed && parsed->getSOAPBody().isParameterPresent("Answer");
}

const KelSOAP::SOAPStruct& SOAPAnswer::Answer() const {
    // The status line in the message shows why parsing was skipped, for example a 401 or 500.
    if (!parsed) throw std::runtime_error("no SOAP answer: " + http.statusLine);
    return parsed->getSOAPBody().getStruct("Answer");
}

int SOAPAnswer::Error() const {
    const KelSOAP::SOAPStruct& answer = Answer();
    // An Answer without an Error member yields -1. A missing Answer makes the call above throw.
    if (!answer.hasParameter("Error")) return -1;
    return answer.getInt("Error");
}

SOAPAnswer CallSOAP(std::uint16_t port, const std::string& operation, const std::string& members,
                    const std::string& user, const std::string& password) {
    SOAPAnswer result;
    result.http = SendHTTP(port, MakePost(MakeEnvelope(operation, members), user, password));
    // Non-200 replies and empty bodies are never parsed, so callers tell failures apart through
    // http.status.
    if (result.http.status == 200 && !result.http.body.empty()) {
        try {
            result.parsed = std::make_shared<KelSOAP::SOAPRequest>(result.http.body);
        } catch (...) {
            result.parsed.reset();
        }
    }
    return result;
}

}  // namespace SOAPTest
