/*
 * Inspects the bytes received so far for a request's head: where it ends, its first
 * Content-Length, whether its request line parses and whether the announced body has fully
 * arrived. The constructor finds the end once and reads Content-Length only when the head is
 * complete.
 */
#include <KelNet/HTTPRequestHead.h>

#include <KelSys/NumberText.h>

#include "HTTPText.h"
#include "MemoryStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace KelNet {

namespace {

constexpr std::string_view kContentLength = "Content-Length";

// The header parser ends a line with CR LF or LF CR; the head ends with an empty line.
std::size_t FindEndOfHead(std::string_view text) {
    const std::size_t limit = std::min(text.size(), HTTPRequestHead::kMaxLength);
    const char* data = text.data();
    for (std::size_t i = 0; i + 4 <= limit;) {
        const void* found = std::memchr(data + i, '\n', limit - i);
        if (found == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        // The line feed is the second or the first byte of a four-byte end.
        if (at >= 1 && at + 3 <= limit && std::memcmp(data + at - 1, "\r\n\r\n", 4) == 0) {
            return at + 3;
        }
        if (at + 4 <= limit && std::memcmp(data + at, "\n\r\n\r", 4) == 0) return at + 4;
        i = at + 1;
    }
    return std::string::npos;
}

// Blanks before the colon are ignored and case is too, so "content-LENGTH " matches; leading
// blanks are kept and do not match.
bool IsNameOfContentLength(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name.size() == kContentLength.size() &&
           std::equal(name.begin(), name.end(), kContentLength.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The first Content-Length of the head's field lines, or -1.
long long ContentLengthOf(std::string_view head) {
    // Starts after the first line feed, so the request line is never taken for a field.
    std::size_t position = head.find('\n');
    while (position != std::string_view::npos && position < head.size()) {
        ++position;
        std::size_t end = head.find('\n', position);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(position, end - position);
        position = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsNameOfContentLength(line.substr(0, colon))) {
            continue;
        }
        const std::string_view value = line.substr(colon + 1);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t\r");
        // An empty, negative or unparsable value gives -1; later Content-Length lines are not
        // looked at.
        if (first == std::string_view::npos) return -1;
        const auto number = KelSys::NumberText::ParseInt64(value.substr(first, last - first + 1));
        return number && *number >= 0 ? static_cast<long long>(*number) : -1;
    }
    return -1;
}

}  // namespace

HTTPRequestHead::HTTPRequestHead(std::string_view received) : mReceived(received) {
    mLength = FindEndOfHead(received);
    if (IsComplete()) mContentLength = ContentLengthOf(received.substr(0, mLength));
}

bool HTTPRequestHead::HasRequestLine() const {
    if (!IsComplete()) return false;
    Detail::MemoryInputStream is(mReceived.data(), mLength);
    return std::unique_ptr<HTTPRequest>(ReadRequestLine(is, false)) != nullptr;
}

bool HTTPRequestHead::HasWholeBody(std::size_t receivedSize) const {
    // Without a Content-Length this is false. With an 18-byte head and Content-Length 5, at least
    // 23 received bytes are needed.
    return IsComplete() && mContentLength >= 0 && receivedSize >= mLength &&
           receivedSize - mLength >= static_cast<unsigned long long>(mContentLength);
}

}  // namespace KelNet
