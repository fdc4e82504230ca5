#pragma once

#include <KelNet/MimeHeader.h>

#include <string>
#include <utility>
#include <vector>

namespace KelNet {

class MimeMessage;

// A content, bound for life to the header of the message that holds it.
class MimeContent : public MimeElement {
public:
    explicit MimeContent(MimeHeader& header) : mHeader(&header) {}
    MimeContent(const MimeContent& other) = default;
    MimeContent& operator=(const MimeContent&) = delete;
    ~MimeContent() override = default;

    virtual void GetContentRecursively(std::vector<std::string>& texts) const = 0;
    virtual void Reset() {}
    // A copy bound to header, owned by the caller.
    virtual MimeContent* Clone(MimeHeader& header) const = 0;

    MimeHeader& GetHeader() { return *mHeader; }
    const MimeHeader& GetHeader() const { return *mHeader; }
    MimeHeader::ContentType GetContentType() const { return mHeader->GetContentType(); }
    std::string GetSubContentType() const { return mHeader->GetContentSubType(); }

    virtual void OutputToStream(std::ostream& os) const = 0;
    virtual void InputFromStream(std::istream& is) = 0;

private:
    friend class MimeMessage;
    MimeHeader* mHeader;
};

std::ostream& operator<<(std::ostream& os, const MimeContent& content);
std::istream& operator>>(std::istream& is, MimeContent& content);

// Plain bytes, read to the end of the entity and checked against Content-Length.
class MimeTextContent : public MimeContent {
public:
    explicit MimeTextContent(MimeHeader& header);
    MimeTextContent(const MimeTextContent& other) = default;

    void SetContent(const std::string& text);
    void SetContent(std::string&& text);
    void SetContent(std::istream& is);
    const std::string& GetContent() const { return mText; }
    // Moves the text out, leaving the content empty (the header keeps its length).
    std::string TakeContent() {
        std::string taken;
        taken.swap(mText);
        return taken;
    }
    long GetContentLength() const { return GetHeader().GetContentLength(); }
    MimeHeader::ContentTransferEncoding GetContentTransferEncoding() const {
        return GetHeader().GetContentTransferEncoding();
    }

    void GetContentRecursively(std::vector<std::string>& texts) const override;
    MimeContent* Clone(MimeHeader& header) const override;
    void OutputToStream(std::ostream& os) const override;
    void InputFromStream(std::istream& is) override;

private:
    std::string mText;
};

// One nested message.
class MimeMessageContent : public MimeContent {
public:
    explicit MimeMessageContent(MimeHeader& header) : MimeContent(header) {}
    MimeMessageContent(const MimeMessageContent& other);
    ~MimeMessageContent() override;

    // Takes ownership; deletes the message held before.
    void SetMessage(const MimeMessage* message);
    const MimeMessage* GetMessage() const { return mMessage; }

    void GetContentRecursively(std::vector<std::string>& texts) const override;
    MimeContent* Clone(MimeHeader& header) const override;
    void OutputToStream(std::ostream& os) const override;
    void InputFromStream(std::istream& is) override;

private:
    const MimeMessage* mMessage = nullptr;
};

// Parts separated by a boundary; the header is forced to multipart/mixed.
class MimeMultiPartContent : public MimeContent {
public:
    explicit MimeMultiPartContent(MimeHeader& header);
    MimeMultiPartContent(const MimeMultiPartContent& other);
    ~MimeMultiPartContent() override;

    const std::vector<MimeMessage*>& GetParts() const { return mParts; }
    // Takes ownership; null is ignored.
    void AddPart(MimeMessage* part);
    MimeMessage* GetPart(const std::string& contentID) const;
    const std::string& GetBoundary() const { return mBoundary; }
    const std::string& GetPreamble() const { return mPreamble; }
    void SetPreamble(const std::string& preamble) { mPreamble = preamble; }

    void Reset() override;
    void GetContentRecursively(std::vector<std::string>& texts) const override;
    MimeContent* Clone(MimeHeader& header) const override;
    void OutputToStream(std::ostream& os) const override;
    void InputFromStream(std::istream& is) override;

private:
    std::vector<MimeMessage*> mParts;
    std::string mBoundary;
    std::string mPreamble;
};

// A header and at most one owned content.
class MimeMessage : public MimeElement {
public:
    MimeMessage() = default;
    explicit MimeMessage(const MimeHeader& header) : mHeader(header) {}
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;
    ~MimeMessage() override;

    MimeHeader& GetHeader() { return mHeader; }
    const MimeHeader& GetHeader() const { return mHeader; }
    MimeContent* GetContent() { return mContent; }
    const MimeContent* GetContent() const { return mContent; }
    bool HasContent() const { return mContent != nullptr; }
    // Takes ownership; deletes the content held before unless it is the same.
    void SetContent(MimeContent* content);
    // Hands the content to the caller.
    MimeContent* ExtractContent();
    // Takes over other's header and content (the content is rebound to this header); other
    // is left without content.
    void TakeOver(MimeMessage& other);

    virtual void Reset();
    virtual MimeMessage* Clone() const;
    // Writes the header with a Content-Length that matches the content, then the content.
    virtual void OutputToStream(std::ostream& os) const;

private:
    MimeHeader mHeader;
    MimeContent* mContent = nullptr;
};

std::ostream& operator<<(std::ostream& os, const MimeMessage& message);
// Resets message and reads it; throws ErrorException when no message could be read.
std::istream& operator>>(std::istream& is, MimeMessage& message);

}  // namespace KelNet
