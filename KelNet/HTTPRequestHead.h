#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KelNet {

// What the server's analyzers need to know of a request's head before the whole request has
// arrived: where the head ends and which body length it announces. One pass over at most
// kMaxLength bytes from the start of the received text, which must outlive the object.
class HTTPRequestHead {
public:
    // A head is looked for only this far into the received text; a longer head never ends,
    // so its request is read until the peer stops sending or a limit is reached.
    static constexpr std::size_t kMaxLength = 64 * 1024;

    explicit HTTPRequestHead(std::string_view received);

    // Whether the empty line that ends the head has arrived.
    bool IsComplete() const { return mLength != std::string::npos; }
    // Bytes of the head, its empty line included; npos while incomplete.
    std::size_t GetLength() const { return mLength; }
    // Whether the first line is a request line the request parser takes.
    bool HasRequestLine() const;
    // The first Content-Length field (name in any case) as a number of bytes; -1 when the
    // head is incomplete or names none or an unreadable one.
    long long GetContentLength() const { return mContentLength; }
    // Whether, in a text of this many bytes, the announced body has arrived whole.
    bool HasWholeBody(std::size_t receivedSize) const;

private:
    std::string_view mReceived;
    std::size_t mLength = std::string::npos;
    long long mContentLength = -1;
};

}  // namespace KelNet
