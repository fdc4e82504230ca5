#pragma once

#include <KelNet/MimeMessage.h>

#include <istream>
#include <string>

namespace KelNet {

// Reads MIME messages; the content kind follows the "Content-Type" field.
class MimeParser {
public:
    enum MimeMessageType {
        kTextMessage = 0,
        kEncapsulatedMessage = 1,
        kMultipartMessage = 2,
        kUnsupportedMessage = 3
    };

    static const char CR;
    static const char LF;
    // Deepest nesting of message and multipart contents that is read.
    static constexpr int kMaxNestingDepth = 32;

    MimeParser() = default;
    MimeParser(const MimeParser&) = default;
    MimeParser& operator=(const MimeParser&) = default;
    virtual ~MimeParser() = default;

    static MimeMessageType GetMessageTypeForContentType(MimeHeader::ContentType type);

    // A new message owned by the caller; null when its content cannot be read
    // (logged). Errors of the outer header reader pass to the caller.
    MimeMessage* ParseMessage(std::istream& is);
    // Null for an empty text.
    MimeMessage* ParseMessage(const std::string& text);

protected:
    virtual MimeContent* CreateContent(MimeHeader& header);
    MimeMessage* CreateMessage(MimeHeader& header);

private:
    MimeContent* CreateOwnContent(MimeHeader& header);
};

}  // namespace KelNet
