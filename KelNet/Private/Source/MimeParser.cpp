/*
 * Builds a MimeMessage from a header read off a stream, picking text, encapsulated or multipart
 * content by content type, and then streams the body into that content. Each ParseMessage call
 * counts itself in a thread-local depth through a guard object, and the content readers read that
 * depth before parsing nested bodies. Exceptions from the body are logged and returned as null. An
 * unsupported content type yields a message that has a header and no content.
 */
#include <KelNet/MimeParser.h>

#include <KelSys/DebugLog.h>

#include "MemoryStream.h"
#include "MimeNesting.h"

#include <memory>

namespace KelNet {

namespace {

constexpr const char* kLogCategory = "KelNet";
constexpr const char* kLogUnit = "KelNet/Private/Source/KNMimeParser";
constexpr int kLogLevel = 1;

// thread_local, so threads parsing at the same time keep separate counts.
thread_local int tNestingDepth = 0;

// The destructor runs on every exit from ParseMessage, including exceptions, so the count always
// returns to its earlier value.
class NestingGuard {
public:
    NestingGuard() { ++tNestingDepth; }
    ~NestingGuard() { --tNestingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

int Detail::MimeNestingDepth() {
    return tNestingDepth;
}

const char MimeParser::CR = 13;
const char MimeParser::LF = 10;

// Audio, video, application, image, text and a missing type are all read as plain text content;
// any other value is unsupported.
MimeParser::MimeMessageType MimeParser::GetMessageTypeForContentType(MimeHeader::ContentType type) {
    switch (type) {
        case MimeHeader::kAudio:
        case MimeHeader::kVideo:
        case MimeHeader::kApplication:
        case MimeHeader::kImage:
        case MimeHeader::kText:
        case MimeHeader::kNoContentType:
            return kTextMessage;
        case MimeHeader::kMessage:
            return kEncapsulatedMessage;
        case MimeHeader::kMultipart:
            return kMultipartMessage;
        default:
            return kUnsupportedMessage;
    }
}

// Returns null for unsupported types; otherwise the caller owns the new content.
MimeContent* MimeParser::CreateOwnContent(MimeHeader& header) {
    switch (GetMessageTypeForContentType(header.GetContentType())) {
        case kTextMessage:
            return new MimeTextContent(header);
        case kEncapsulatedMessage:
            return new MimeMessageContent(header);
        case kMultipartMessage:
            return new MimeMultiPartContent(header);
        default:
            return nullptr;
    }
}

MimeContent* MimeParser::CreateContent(MimeHeader& header) {
    return CreateOwnContent(header);
}

MimeMessage* MimeParser::CreateMessage(MimeHeader& header) {
    auto message = std::make_unique<MimeMessage>(header);
    // The content is bound to the header the new message holds, as returned by GetHeader, not to
    // the argument.
    message->SetContent(CreateOwnContent(message->GetHeader()));
    return message.release();
}

MimeMessage* MimeParser::ParseMessage(std::istream& is) {
    // The guard lives for the whole call, including the body read that may recurse into this
    // method.
    NestingGuard guard;
    MimeHeader header;
    is >> header;
    std::unique_ptr<MimeMessage> message(CreateMessage(header));
    // For an unsupported type, the message is returned with only its header, and the log records
    // the raw Content-Type value when there is one.
    if (!message->HasContent()) {
        if (KelSys::DebugLog::IsEnabled(kLogLevel)) {
            const MimeHeader& parsed = message->GetHeader();
            const std::string type = parsed.HasField("Content-Type")
                                         ? parsed.GetField("Content-Type").GetValue()
                                         : std::string();
            KelSys::DebugLog::Log(kLogCategory, kLogLevel, kLogUnit, __LINE__,
                                  "Invalid content type while parsing MIME message: %s",
                                  type.c_str());
        }
        return message.release();
    }
    // Any exception from the body, including depth and length errors, becomes a null result; the
    // unique_ptr deletes the half-built message.
    try {
        is >> *message->GetContent();
    } catch (const std::exception& e) {
        KelSys::DebugLog::Log(kLogCategory, kLogLevel, kLogUnit, __LINE__, "%s", e.what());
        return nullptr;
    } catch (...) {
        KelSys::DebugLog::Log(kLogCategory, kLogLevel, kLogUnit, __LINE__, "%s",
                              "Internal error while parsing MIME message.");
        return nullptr;
    }
    return message.release();
}

MimeMessage* MimeParser::ParseMessage(const std::string& text) {
    // Empty text gives null without parsing.
    if (text.empty()) return nullptr;
    Detail::MemoryInputStream is(text.data(), text.size());
    return ParseMessage(is);
}

}  // namespace KelNet
