/*
 * Builds a MIME message body and its top-level headers from numbered parts. Setters fill a vector
 * of parts, each holding either in-memory bytes or a file path, with a content type and an
 * encoding of quoted-printable or base64. Encode reads and encodes every part. A single in-memory
 * part becomes a single-part message whose part headers move to the top level; anything else
 * becomes multipart/mixed under a random boundary. Every error goes through Fail, which records
 * the code and text and returns the code.
 */
#include <transferkit/MIME.h>
#include <transferkit/NetCode.h>

#include "MailText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace transferkit {
namespace {

// Bytes per base64 line: 57 bytes give 76 characters.
constexpr std::size_t kBase64LineBytes = 57;
// Random hex digits in a boundary.
constexpr int kBoundaryDigits = 24;
// Bytes read from an attachment file at a time.
constexpr std::size_t kReadChunk = 64 * 1024;

// Each line holds 76 base64 characters plus CRLF, so the reserve counts 78 per full line plus
// slack for the last one. Example: 120 bytes give lines from 57, 57 and 6 bytes. Empty input adds
// nothing.
void AppendBase64Lines(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size() / 57 * 78 + 80);
    for (std::size_t i = 0; i < bytes.size(); i += kBase64LineBytes) {
        out += NetCode::EncodeBase64(bytes.substr(i, kBase64LineBytes));
        out += "\r\n";
    }
}

// "=_" can appear neither in base64 nor in quoted-printable text.
std::string MakeBoundary() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string boundary = "=_part_";
    // Each hex digit takes the low four bits of one random_device draw.
    for (int i = 0; i < kBoundaryDigits; ++i) boundary += kHex[device() & 15];
    return boundary;
}

// Only '/' separates directories; a path ending in '/' gives an empty name.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The filename parameter: a quoted string for printable ASCII, else the percent-encoded
// UTF-8 form of RFC 2231.
std::string FileNameParameter(const std::string& name) {
    // Example: "report.pdf" becomes filename="report.pdf", but a name holding the UTF-8 bytes C3
    // A9 takes the encoded form filename*=UTF-8''%C3%A9, where spaces also become %20.
    bool plain = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) plain = false;
    }
    if (plain) return "filename=" + mailtext::QuotedString(name);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "filename*=UTF-8''";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool attrChar = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || std::strchr("!#$&+-.^_`|~", c);
        // strchr also matches the string's own terminating NUL, so byte 0 is excluded here by
        // hand.
        if (attrChar && byte != 0) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Reads 64 KiB at a time until end of file and retries reads cut short by a signal. On failure,
// error holds the strerror text and bytes may hold a partial read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

const char* EncodingName(int encoding) {
    // Any value other than kQuotedPrintable gives base64, matching the else branch in EncodePart.
    return encoding == MIME::kQuotedPrintable ? "quoted-printable" : "base64";
}

}  // namespace

MIME::MIME() = default;
MIME::~MIME() = default;

// Keeps only the latest error; earlier codes and texts are overwritten.
int MIME::Fail(int code, const std::string& text) {
    mErrorCode = code;
    mErrorText = text;
    return code;
}

MIME::Part* MIME::FindPart(int part) {
    // Null for a negative or too-large index.
    if (part < 0 || static_cast<std::size_t>(part) >= mParts.size()) return nullptr;
    return &mParts[static_cast<std::size_t>(part)];
}

int MIME::SetPartCount(int count) {
    if (count < 0) return Fail(kErrorBadValue, "Part count must not be negative");
    // Growing adds default parts at the end; shrinking drops parts from the end.
    mParts.resize(static_cast<std::size_t>(count));
    return 0;
}

int MIME::PartCount() const {
    return static_cast<int>(mParts.size());
}

int MIME::SetPartDecodedString(int part, std::string_view bytes) {
    Part* p = FindPart(part);
    if (p == nullptr) return Fail(kErrorBadPart, "No such part");
    // Switches the part to in-memory bytes and forgets any file path.
    p->bytes.assign(bytes);
    p->file.clear();
    p->isFile = false;
    return 0;
}

int MIME::SetPartDecodedFile(int part, const std::string& path) {
    Part* p = FindPart(part);
    if (p == nullptr) return Fail(kErrorBadPart, "No such part");
    // An empty path is kept: it fails when the message is encoded, as a missing file does.
    if (path.find('\0') != std::string::npos) return Fail(kErrorBadValue, "Invalid file path");
    p->file = path;
    p->bytes.clear();
    p->isFile = true;
    return 0;
}

int MIME::SetPartEncoding(int part, int encoding) {
    Part* p = FindPart(part);
    if (p == nullptr) return Fail(kErrorBadPart, "No such part");
    if (encoding != kQuotedPrintable && encoding != kBase64)
        return Fail(kErrorBadValue, "Unsupported part encoding");
    p->encoding = encoding;
    return 0;
}

int MIME::SetPartContentType(int part, const std::string& contentType) {
    Part* p = FindPart(part);
    if (p == nullptr) return Fail(kErrorBadPart, "No such part");
    // Line breaks and NUL are refused so the type cannot add header lines.
    if (contentType.empty() || mailtext::HasLineBreakOrNul(contentType))
        return Fail(kErrorBadValue, "Invalid content type");
    p->contentType = contentType;
    return 0;
}

// Returns the part's header lines, each ending in CRLF, and its encoded body. File parts are read
// here, at encode time, and also get a Content-Disposition with the file's base name. Returns
// false after Fail when the file cannot be read.
bool MIME::EncodePart(const Part& part, std::string& headers, std::string& body) {
    std::string fileBytes;
    if (part.isFile) {
        std::string error;
        if (!ReadWholeFile(part.file, fileBytes, error)) {
            Fail(kErrorFileUnreadable, "Cannot read attachment " + part.file + ": " + error);
            return false;
        }
    }
    const std::string& bytes = part.isFile ? fileBytes : part.bytes;
    headers = "Content-Type: " + part.contentType + "\r\n";
    headers += std::string("Content-Transfer-Encoding: ") + EncodingName(part.encoding) + "\r\n";
    if (part.isFile) {
        headers +=
            "Content-Disposition: attachment; " + FileNameParameter(BaseName(part.file)) + "\r\n";
    }
    body.clear();
    if (part.encoding == kQuotedPrintable) {
        body = NetCode::EncodeQuotedPrintable(bytes);
    } else {
        AppendBase64Lines(body, bytes);
    }
    return true;
}

int MIME::Encode() {
    mMessage.clear();
    mHeaders.clear();
    if (mParts.empty()) return Fail(kErrorNoParts, "The message has no parts");
    std::string headers;
    std::string body;
    // Only one in-memory part skips the multipart wrapper; a lone file part still goes multipart,
    // so its Content-Disposition stays with it.
    if (mParts.size() == 1 && !mParts[0].isFile) {
        if (!EncodePart(mParts[0], headers, body)) return mErrorCode;
        mHeaders = "MIME-Version: 1.0\r\n" + headers;
        mMessage = std::move(body);
        return 0;
    }
    const std::string boundary = MakeBoundary();
    std::string message;
    for (const Part& part : mParts) {
        if (!EncodePart(part, headers, body)) return mErrorCode;
        // Each part is its delimiter line, its headers, a blank line, then its body.
        message += "--" + boundary + "\r\n" + headers + "\r\n";
        message += body;
        // The line break before a boundary belongs to the boundary: text keeps its own last
        // line end, and a part needs one even when it is empty.
        if (part.encoding == kQuotedPrintable || body.empty()) message += "\r\n";
    }
    // The closing delimiter, marked by the trailing "--", ends the multipart body.
    message += "--" + boundary + "--\r\n";
    mHeaders =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    mMessage = std::move(message);
    return 0;
}

}  // namespace transferkit
