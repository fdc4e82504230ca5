#pragma once

#include <deque>
#include <istream>
#include <map>
#include <ostream>
#include <string>

namespace KelNet {

// Common base of header fields, contents and messages.
class MimeElement {
public:
    MimeElement() = default;
    MimeElement(const MimeElement&) = default;
    MimeElement& operator=(const MimeElement&) = default;
    virtual ~MimeElement() = default;
};

class MimeHeaderField : public MimeElement {
public:
    MimeHeaderField() = default;
    MimeHeaderField(const std::string& key, const std::string& value,
                    const std::string& comment = std::string());

    void Set(const std::string& key, const std::string& value, const std::string& comment);
    void SetValue(const std::string& value) { mValue = value; }
    const std::string& GetKey() const { return mKey; }
    const std::string& GetValue() const { return mValue; }
    const std::string& GetComment() const { return mComment; }
    void Reset();

    // "Content-" prefix, exact case.
    bool IsContentField() const;
    // "X-" prefix, exact case.
    bool IsCustomField() const;

    // "key: value[ (comment)]\r\n"; nothing for an empty key.
    virtual void OutputToStream(std::ostream& os) const;

private:
    std::string mKey;
    std::string mValue;
    std::string mComment;
};

std::ostream& operator<<(std::ostream& os, const MimeHeaderField& field);

// Ordered header fields; names are unique and compared ignoring ASCII case.
class MimeHeader : public MimeElement {
public:
    enum ContentType {
        kAudio = 0,
        kVideo = 1,
        kApplication = 2,
        kImage = 3,
        kText = 4,
        kMessage = 5,
        kMultipart = 6,
        kNoContentType = 7,
        kUnknownContentType = 8
    };
    enum ContentTransferEncoding {
        k7Bit = 0,
        kQuotedPrintable = 1,
        kBase64 = 2,
        k8Bit = 3,
        kBinary = 4,
        kXToken = 5
    };

    MimeHeader() = default;

    void Reset() { mFields.clear(); }
    bool HasField(const std::string& key) const;
    // Throws NoObjectException when there is no such field.
    const MimeHeaderField& GetField(const std::string& key) const;
    MimeHeaderField& GetField(const std::string& key);
    // Replaces the value of the first matching field (keeping its key), else appends.
    void SetField(const std::string& key, const std::string& value);
    void RemoveField(const std::string& key);
    const std::deque<MimeHeaderField>& GetFields() const { return mFields; }

    ContentType GetContentType() const;
    void SetContentType(ContentType type);
    std::string GetContentSubType() const;
    void SetContentSubType(const std::string& subtype);
    std::string GetBoundary() const;
    void SetBoundary(const std::string& boundary);
    ContentTransferEncoding GetContentTransferEncoding() const;
    long GetContentLength() const;
    void SetContentLength(long length);
    std::string GetContentID() const;
    void SetContentID(const std::string& id);

    // Type word of a content type ("text", ...); empty for the two non-types.
    static std::string ContentTypeWord(ContentType type);

    virtual void OutputToStream(std::ostream& os) const;
    // Reads header lines; the fields end up in byte-wise key order.
    virtual void InputFromStream(std::istream& is);

private:
    void AddField(const std::string& key, const std::string& value);

    std::deque<MimeHeaderField> mFields;
};

std::ostream& operator<<(std::ostream& os, const MimeHeader& header);
std::istream& operator>>(std::istream& is, MimeHeader& header);

// Reads header lines up to and including the empty line into fields (exact-case keys).
// Throws ErrorException(-1) on a CR or LF at a line start that is not a line break pair.
std::istream& ParseHeaders(std::istream& is, std::map<std::string, std::string>& fields);

}  // namespace KelNet
