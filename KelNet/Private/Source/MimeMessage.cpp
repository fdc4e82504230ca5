/*
 * Implements the three kinds of MIME body content, the message that owns one of them, and their
 * stream operators. A MimeMessage holds its header and one heap-allocated MimeContent, and that
 * content keeps a pointer back to the header. Text content holds the raw bytes and keeps
 * Content-Length in step with them. Encapsulated content owns one nested message, and multipart
 * content owns a list of part messages separated by a boundary line. Reading goes through
 * MimeParser, and nested or multipart bodies call back into the parser, so a per-thread nesting
 * depth caps the recursion; writing renders the content first so the header carries the real
 * length.
 */
#include <KelNet/MimeMessage.h>

#include <KelNet/Exception.h>
#include <KelNet/MimeParser.h>

#include "MimeNesting.h"

#include <memory>
#include <sstream>

namespace KelNet {

namespace {

// Text contents reserve at most this much before any byte has arrived.
constexpr long kMaxReserveBeforeReading = 64 * 1024;
// Size of the stack buffer that ReadToEnd copies through on each sgetn call.
constexpr std::size_t kReadChunk = 16 * 1024;

// Throws once the number of ParseMessage calls active on this thread has reached the parser's
// limit. Encapsulated and multipart readers call it before starting another level, so deeply
// nested input ends in an exception instead of unbounded recursion.
void ThrowIfTooDeep() {
    if (Detail::MimeNestingDepth() >= MimeParser::kMaxNestingDepth) {
        throw ErrorException(0, "Invalid MIME message");
    }
}

// Appends everything up to the end of the stream.
void ReadToEnd(std::istream& is, std::string& text) {
    // Reads straight from the stream buffer rather than through formatted extraction, so
    // whitespace and every other byte are kept as they are.
    std::streambuf* buffer = is.rdbuf();
    // A stream without a buffer leaves both the text and the stream state unchanged.
    if (buffer == nullptr) return;
    // A stream over received text knows what is left: room for all of it at once, instead of
    // growing by doubling to up to twice its size.
    const std::streamsize available = buffer->in_avail();
    // in_avail gives 0 or -1 when nothing is known; then no reserve is made and the string grows
    // as chunks are appended.
    if (available > 0) text.reserve(text.size() + static_cast<std::size_t>(available));
    char chunk[kReadChunk];
    for (;;) {
        // sgetn returns fewer bytes than asked near the end and 0 once the buffer is exhausted,
        // which ends the loop.
        const std::streamsize got = buffer->sgetn(chunk, sizeof(chunk));
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // Only eofbit is set, not failbit, so the stream still converts to true after being read to
    // the end.
    is.setstate(std::ios::eofbit);
}

}  // namespace

// Forwards to the content's own OutputToStream, so every content kind prints through this one
// operator.
std::ostream& operator<<(std::ostream& os, const MimeContent& content) {
    content.OutputToStream(os);
    return os;
}

std::istream& operator>>(std::istream& is, MimeContent& content) {
    content.InputFromStream(is);
    return is;
}

// ---- MimeTextContent

MimeTextContent::MimeTextContent(MimeHeader& header) : MimeContent(header) {
    // A negative length means the header declares none. A declared length reserves at most 64 KiB
    // up front: a claimed 10,000,000 bytes reserves 65,536, and the string grows beyond that only
    // as data really arrives.
    const long length = header.GetContentLength();
    if (length >= 0)
        mText.reserve(static_cast<std::size_t>(std::min(length, kMaxReserveBeforeReading)));
}

// Each SetContent overload keeps the header's Content-Length equal to the number of bytes stored.
void MimeTextContent::SetContent(const std::string& text) {
    mText = text;
    GetHeader().SetContentLength(static_cast<long>(mText.size()));
}

void MimeTextContent::SetContent(std::string&& text) {
    mText = std::move(text);
    GetHeader().SetContentLength(static_cast<long>(mText.size()));
}

// Replaces the text with everything left in the stream and ignores any length the header declared.
void MimeTextContent::SetContent(std::istream& is) {
    mText.clear();
    ReadToEnd(is, mText);
    GetHeader().SetContentLength(static_cast<long>(mText.size()));
}

void MimeTextContent::GetContentRecursively(std::vector<std::string>& texts) const {
    texts.push_back(mText);
}

// The copy is bound to the header passed in, which is the new message's header, and that header's
// Content-Length is set to the copied size.
MimeContent* MimeTextContent::Clone(MimeHeader& header) const {
    auto* copy = new MimeTextContent(header);
    copy->mText = mText;
    header.SetContentLength(static_cast<long>(mText.size()));
    return copy;
}

void MimeTextContent::OutputToStream(std::ostream& os) const {
    os << mText;
}

// Reads to the end of the stream, then trims to or checks against the declared length.
void MimeTextContent::InputFromStream(std::istream& is) {
    const long length = GetHeader().GetContentLength();
    std::string text;
    // Reserve only what is known to be there, never what the peer merely claims.
    if (length > 0 && is.rdbuf() != nullptr) {
        const std::streamsize available = is.rdbuf()->in_avail();
        if (available > 0) {
            text.reserve(static_cast<std::size_t>(
                std::min<long long>(length, static_cast<long long>(available))));
        }
    }
    ReadToEnd(is, text);
    // A missing or zero length accepts whatever arrived. With Content-Length 5, reading 8 bytes
    // keeps the first 5, and reading 3 bytes throws.
    if (length > 0) {
        if (text.size() > static_cast<std::size_t>(length)) {
            text.resize(static_cast<std::size_t>(length));
        } else if (text.size() < static_cast<std::size_t>(length)) {
            throw ErrorException(0, "Content-Length and content's length don't match!");
        }
    }
    // The swap happens only after the check, so a throw above leaves the previous text in place.
    mText.swap(text);
    // Rewrites Content-Length to the stored size, which fills it in when the header had none or 0.
    GetHeader().SetContentLength(static_cast<long>(mText.size()));
}

// ---- MimeMessageContent

MimeMessageContent::MimeMessageContent(const MimeMessageContent& other)
    : MimeContent(other), mMessage(other.mMessage != nullptr ? other.mMessage->Clone() : nullptr) {}

// The nested message is owned by this content.
MimeMessageContent::~MimeMessageContent() {
    delete mMessage;
}

// Takes ownership of the message. Passing the pointer already held is a no-op, because the delete
// would otherwise destroy the message that is then kept.
void MimeMessageContent::SetMessage(const MimeMessage* message) {
    if (message == mMessage) return;
    delete mMessage;
    mMessage = message;
}

// Only descends into a nested message that has content; the nested header contributes no text.
void MimeMessageContent::GetContentRecursively(std::vector<std::string>& texts) const {
    if (mMessage != nullptr && mMessage->GetContent() != nullptr) {
        mMessage->GetContent()->GetContentRecursively(texts);
    }
}

// Deep copy of the nested message. Unlike text content, the given header's Content-Length is left
// alone.
MimeContent* MimeMessageContent::Clone(MimeHeader& header) const {
    auto* copy = new MimeMessageContent(header);
    if (mMessage != nullptr) copy->mMessage = mMessage->Clone();
    return copy;
}

void MimeMessageContent::OutputToStream(std::ostream& os) const {
    if (mMessage != nullptr) mMessage->OutputToStream(os);
}

// The depth check comes before the nested parse so recursion stops at the limit. The nested
// message reads from the same stream through operator>> below.
void MimeMessageContent::InputFromStream(std::istream& is) {
    ThrowIfTooDeep();
    auto message = std::make_unique<MimeMessage>();
    is >> *message;
    // Until this point the unique_ptr frees the message if parsing throws; ownership passes to
    // SetMessage only on success.
    SetMessage(message.release());
}

// ---- MimeMultiPartContent

MimeMultiPartContent::MimeMultiPartContent(MimeHeader& header)
    : MimeContent(header), mBoundary(header.GetBoundary()) {
    // The boundary was already copied from the header; constructing multipart content then forces
    // the header to multipart/mixed, replacing any subtype it carried.
    header.SetContentType(MimeHeader::kMultipart);
    header.SetContentSubType("mixed");
}

// Deep-copies every part, so the two objects never share part messages.
MimeMultiPartContent::MimeMultiPartContent(const MimeMultiPartContent& other)
    : MimeContent(other), mBoundary(other.mBoundary), mPreamble(other.mPreamble) {
    mParts.reserve(other.mParts.size());
    for (const MimeMessage* part : other.mParts) mParts.push_back(part->Clone());
}

MimeMultiPartContent::~MimeMultiPartContent() {
    Reset();
}

// Takes ownership of the part. Null, which is what a failed part parse produces, is dropped
// without error.
void MimeMultiPartContent::AddPart(MimeMessage* part) {
    if (part != nullptr) mParts.push_back(part);
}

// Linear search that returns the first part whose Content-ID equals the argument, or null. The
// multipart keeps ownership of the returned part.
MimeMessage* MimeMultiPartContent::GetPart(const std::string& contentID) const {
    for (MimeMessage* part : mParts) {
        if (part->GetHeader().GetContentID() == contentID) return part;
    }
    return nullptr;
}

// Deletes every owned part; the destructor relies on it.
void MimeMultiPartContent::Reset() {
    for (MimeMessage* part : mParts) delete part;
    mParts.clear();
}

// Collects texts depth-first, in part order.
void MimeMultiPartContent::GetContentRecursively(std::vector<std::string>& texts) const {
    for (const MimeMessage* part : mParts) {
        if (part->GetContent() != nullptr) part->GetContent()->GetContentRecursively(texts);
    }
}

// The copy takes its boundary from the given header through the constructor, and that header is
// also switched to multipart/mixed.
MimeContent* MimeMultiPartContent::Clone(MimeHeader& header) const {
    auto* copy = new MimeMultiPartContent(header);
    for (const MimeMessage* part : mParts) copy->mParts.push_back(part->Clone());
    return copy;
}

// The layout is an optional preamble line, then for each part "--boundary" CRLF, the part and
// CRLF, and finally "--boundary--" CRLF. With boundary "b" and two parts this gives
// "--b\r\n<p1>\r\n--b\r\n<p2>\r\n--b--\r\n".
void MimeMultiPartContent::OutputToStream(std::ostream& os) const {
    if (mParts.empty()) throw ErrorException(0, "Multipart messages need at least 1 body part!");
    if (!mPreamble.empty()) os << mPreamble << "\r\n";
    for (const MimeMessage* part : mParts) {
        os << "--" << mBoundary << "\r\n";
        part->OutputToStream(os);
        os << "\r\n";
    }
    os << "--" << mBoundary << "--"
       << "\r\n";
}

// Splits the stream into parts with a character-by-character state machine, then parses each
// part's text as a message of its own.
void MimeMultiPartContent::InputFromStream(std::istream& is) {
    ThrowIfTooDeep();
    MimeParser parser;
    // With no boundary, the rest of the stream is parsed as a single part.
    if (mBoundary.empty()) {
        AddPart(parser.ParseMessage(is));
        return;
    }
    // kPreamble gathers text until the first "--". kBoundary checks the boundary characters and
    // what follows them. kPart gathers part text until CRLF followed by the full delimiter.
    enum State { kPreamble, kBoundary, kPart };
    constexpr int kEOF = std::char_traits<char>::eof();
    const std::string delimiter = "--" + mBoundary;
    State state = kPreamble;
    std::string partText;
    std::string preambleText;
    std::size_t matched = 0;
    // c is the current character. n is the next one, read with peek so that it stays unconsumed
    // unless a branch calls get.
    int c = is.get();
    while (c != kEOF && is) {
        const int n = is.peek();
        switch (state) {
            case kPreamble:
                // Any "--" in the preamble, even in the middle of a line, starts the boundary
                // check.
                if (c == '-' && n == '-') {
                    is.get();
                    mPreamble = preambleText;
                    state = kBoundary;
                    matched = 0;
                } else {
                    preambleText += static_cast<char>(c);
                }
                break;
            case kBoundary:
                // Checks the boundary one character per step. A mismatch throws instead of
                // treating the line as text.
                if (matched < mBoundary.size()) {
                    if (c != static_cast<unsigned char>(mBoundary[matched])) {
                        throw ErrorException(0, "Invalid MIME: Wrong boundary");
                    }
                    ++matched;
                } else if (c == '\r' && n == '\n') {
                    is.get();
                    state = kPart;
                } else if (c == '-' && n == '-') {
                    is.get();
                    return;
                } else {
                    throw ErrorException(0, "Invalid MIME: Invalid boundary");
                }
                break;
            case kPart:
                // Any character except a CR followed by LF is part text.
                if (c != '\r' || n != '\n') {
                    partText += static_cast<char>(c);
                    break;
                }
                is.get();
                {
                    // After the CRLF, consumes characters only while they follow "--boundary", and
                    // stops at the first mismatch.
                    std::size_t k = 0;
                    while (k < delimiter.size() &&
                           is.peek() == static_cast<unsigned char>(delimiter[k])) {
                        is.get();
                        ++k;
                    }
                    // A partial match was ordinary text, so the CRLF and the consumed prefix are
                    // put back. With boundary "xy" and text "\r\n--xz", k is 3, partText gains
                    // "\r\n--x", and 'z' becomes the next c.
                    if (k < delimiter.size()) {
                        partText += "\r\n";
                        partText.append(delimiter, 0, k);
                        break;
                    }
                }
                // On a full delimiter, the CRLF before it belongs to the delimiter, not the part.
                // An empty or unparsable part yields null and AddPart drops it. Setting matched to
                // the boundary size sends the next characters straight to the CRLF or "--" check.
                AddPart(parser.ParseMessage(partText));
                partText.clear();
                matched = mBoundary.size();
                state = kBoundary;
                break;
        }
        c = is.get();
    }
    // Text collected for a part with no closing delimiter after it makes the input invalid.
    if (!partText.empty()) throw ErrorException(0, "Invalid MIME message");
}

// ---- MimeMessage

MimeMessage::~MimeMessage() {
    // The content is owned by the message.
    delete mContent;
}

// Uses the same guard against the already-held pointer as MimeMessageContent::SetMessage.
void MimeMessage::SetContent(MimeContent* content) {
    if (content == mContent) return;
    delete mContent;
    mContent = content;
}

// Hands ownership to the caller without deleting; the message has no content afterwards.
MimeContent* MimeMessage::ExtractContent() {
    MimeContent* content = mContent;
    mContent = nullptr;
    return content;
}

// Copies the header, moves the content across, and repoints the content's header pointer at this
// message, because it would otherwise still refer to the other message's header.
void MimeMessage::TakeOver(MimeMessage& other) {
    if (&other == this) return;
    mHeader = other.mHeader;
    SetContent(other.ExtractContent());
    if (mContent != nullptr) mContent->mHeader = &mHeader;
}

// Clears the header and deletes the content, leaving an empty message.
void MimeMessage::Reset() {
    mHeader.Reset();
    delete mContent;
    mContent = nullptr;
}

// The header is copied first so the cloned content can be bound to the copy's header; for text
// content, that also updates the copy's Content-Length. The unique_ptr frees the copy if cloning
// the content throws.
MimeMessage* MimeMessage::Clone() const {
    auto copy = std::make_unique<MimeMessage>(mHeader);
    if (mContent != nullptr) copy->SetContent(mContent->Clone(copy->GetHeader()));
    return copy.release();
}

// Works on a header copy so a const message can still report the rendered length without changing
// mHeader.
void MimeMessage::OutputToStream(std::ostream& os) const {
    MimeHeader header = mHeader;
    if (mContent == nullptr) {
        header.OutputToStream(os);
        return;
    }
    // One rendering serves both the length and the output.
    std::ostringstream rendered;
    mContent->OutputToStream(rendered);
    const std::string text = rendered.str();
    // The length counts the bytes actually rendered, including multipart framing and nested
    // headers.
    header.SetContentLength(static_cast<long>(text.size()));
    header.OutputToStream(os);
    os << text;
}

std::ostream& operator<<(std::ostream& os, const MimeMessage& message) {
    message.OutputToStream(os);
    return os;
}

// The target is reset first. If parsing fails, it stays empty and an exception is thrown.
std::istream& operator>>(std::istream& is, MimeMessage& message) {
    message.Reset();
    MimeParser parser;
    std::unique_ptr<MimeMessage> parsed(parser.ParseMessage(is));
    if (!parsed) throw ErrorException(0, "Invalid MIME message");
    // After TakeOver, the parsed message has no content, so destroying it frees only its header.
    message.TakeOver(*parsed);
    return is;
}

}  // namespace KelNet
