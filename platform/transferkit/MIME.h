#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace transferkit {

// Composes a MIME message from parts: each part holds either bytes or a file (read when
// Encode runs) with a content type and a transfer encoding. One part that is not a file gives
// a single-part message, anything else multipart/mixed. Setters answer 0 on success, else an
// error code (LastErrorText gives its text).
class MIME {
public:
    // Part transfer encodings.
    static constexpr int kQuotedPrintable = 1;
    static constexpr int kBase64 = 2;

    // Error codes.
    static constexpr int kErrorBadPart = 1101;
    static constexpr int kErrorBadValue = 1102;
    static constexpr int kErrorFileUnreadable = 1103;
    static constexpr int kErrorNoParts = 1104;

    // What a new part holds.
    static constexpr const char* kDefaultContentType = "application/octet-stream";

    MIME();
    MIME(const MIME&) = delete;
    MIME& operator=(const MIME&) = delete;
    virtual ~MIME();

    // Parts beyond a smaller count are dropped; new ones are empty, base64, of the default type.
    int SetPartCount(int count);
    int PartCount() const;

    // The part's content as bytes (replaces a file).
    int SetPartDecodedString(int part, std::string_view bytes);
    // The part's content as a file (replaces bytes); its name becomes the attachment name.
    int SetPartDecodedFile(int part, const std::string& path);
    int SetPartEncoding(int part, int encoding);
    int SetPartContentType(int part, const std::string& contentType);

    // Builds Message and MessageHeaders from the parts.
    int Encode();
    // The encoded body, lines ended by CR LF.
    const std::string& Message() const { return mMessage; }
    // "MIME-Version" and the content header lines of the message, each ended by CR LF.
    const std::string& MessageHeaders() const { return mHeaders; }

    int LastErrorCode() const { return mErrorCode; }
    const std::string& LastErrorText() const { return mErrorText; }

private:
    struct Part {
        std::string bytes;
        std::string file;
        bool isFile = false;
        int encoding = kBase64;
        std::string contentType = kDefaultContentType;
    };

    Part* FindPart(int part);
    int Fail(int code, const std::string& text);
    // The part's header lines and encoded content; false when its file cannot be read.
    bool EncodePart(const Part& part, std::string& headers, std::string& body);

    std::vector<Part> mParts;
    std::string mMessage;
    std::string mHeaders;
    int mErrorCode = 0;
    std::string mErrorText;
};

}  // namespace transferkit
