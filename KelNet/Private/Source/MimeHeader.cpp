/*
 * Keeps an ordered list of header fields, found by key without regard to ASCII case, and writes
 * them as "Key: value" lines. The typed getters and setters for Content-Type,
 * Content-Transfer-Encoding, Content-Length and Content-ID work on the field text. The
 * Content-Type setters split the current value into type, subtype and boundary, change one of them
 * and write it back. Reading from a stream first gathers fields into a map with ParseHeaders, a
 * state machine that reads one character at a time, and then sets each one in turn.
 */
#include <KelNet/MimeHeader.h>

#include <KelNet/Exception.h>

#include <charconv>
#include <climits>

namespace KelNet {

namespace {

// Field keys; lookups compare them without regard to ASCII case.
const std::string kContentID = "Content-ID";
const std::string kContentLength = "Content-Length";
const std::string kContentTransferEncoding = "Content-Transfer-Encoding";
const std::string kContentType = "Content-Type";
const std::string kBoundaryParameter = "boundary=";

// ASCII carriage return and line feed.
constexpr int kCR = 13;
constexpr int kLF = 10;

// The position of each word is its ContentType value 0 to 6; MatchTypeWord and ContentTypeWord
// both rely on this order.
const char* const kTypeWords[] = {"audio", "video",   "application", "image",
                                  "text",  "message", "multipart"};

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}

// Only a two-character pair counts as a break, CR LF or LF CR; a lone CR or LF does not.
bool IsLineBreak(int c, int n) {
    return (c == kCR && n == kLF) || (c == kLF && n == kCR);
}

// Consumes blanks and leaves the first other character unread.
std::size_t SkipBlanks(std::istream& is) {
    std::size_t count = 0;
    // peek returns EOF at the end of input, which is not a blank, so the loop stops there.
    while (IsBlank(is.peek())) {
        is.get();
        ++count;
    }
    return count;
}

// "Text" matches at index 4; a word that matches none gives kUnknownContentType.
MimeHeader::ContentType MatchTypeWord(const std::string& word) {
    for (int i = 0; i < 7; ++i) {
        if (EqualsIgnoringCase(word, kTypeWords[i])) return static_cast<MimeHeader::ContentType>(i);
    }
    return MimeHeader::kUnknownContentType;
}

// A "Content-Type" value taken apart; other parameters than the boundary are not kept.
class ContentTypeValue {
public:
    ContentTypeValue() = default;
    // For 'multipart/mixed; boundary="abc"' the boundary is "abc", the type word before the first
    // ';' and '/' gives kMultipart, and the subtype is "mixed". The boundary search is
    // case-sensitive, and an unquoted boundary keeps everything after "boundary=".
    explicit ContentTypeValue(const std::string& text) {
        const std::size_t at = text.find(kBoundaryParameter);
        if (at != std::string::npos) {
            const std::string rest = text.substr(at + kBoundaryParameter.size());
            if (!rest.empty() && rest[0] == '"') {
                // A quoted boundary loses its first and last characters; a lone quote gives an
                // empty boundary.
                mBoundary = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : std::string();
            } else {
                mBoundary = rest;
            }
        }
        const std::string head = text.substr(0, text.find(';'));
        const std::size_t slash = head.find('/');
        // Without a slash, the whole head is matched as a type word and the subtype stays empty.
        if (slash == std::string::npos) {
            mType = MatchTypeWord(head);
        } else {
            mType = MatchTypeWord(head.substr(0, slash));
            mSubtype = head.substr(slash + 1);
        }
    }

    // The value is written again from only three pieces: kMultipart, "mixed", "abc" gives
    // 'multipart/mixed; boundary="abc"'. Any other parameter is dropped, and a type outside the
    // word table renders as an empty word.
    std::string Render() const {
        std::string out = MimeHeader::ContentTypeWord(mType);
        if (!mSubtype.empty()) out += "/" + mSubtype;
        if (!mBoundary.empty()) out += "; boundary=\"" + mBoundary + "\"";
        return out;
    }

    void SetType(MimeHeader::ContentType type) { mType = type; }
    void SetSubtype(const std::string& subtype) { mSubtype = subtype; }
    void SetBoundary(const std::string& boundary) { mBoundary = boundary; }

private:
    MimeHeader::ContentType mType = MimeHeader::kUnknownContentType;
    std::string mSubtype;
    std::string mBoundary;
};

// Like atoi, but clamped to the int range instead of overflowing.
long ParseIntClamped(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The running value is held at INT_MAX+1, so "-2147483648" stays exact and a long digit
        // run cannot overflow. "99999999999" gives INT_MAX, "-99999999999" gives INT_MIN, "12abc"
        // gives 12, and text with no digits gives 0.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<long>(value);
}

}  // namespace

// ---- MimeHeaderField

MimeHeaderField::MimeHeaderField(const std::string& key, const std::string& value,
                                 const std::string& comment)
    : mKey(key), mValue(value), mComment(comment) {}

void MimeHeaderField::Set(const std::string& key, const std::string& value,
                          const std::string& comment) {
    mKey = key;
    mValue = value;
    mComment = comment;
}

void MimeHeaderField::Reset() {
    mKey.clear();
    mValue.clear();
    mComment.clear();
}

// Unlike the field lookups, these prefix tests are case-sensitive.
bool MimeHeaderField::IsContentField() const {
    return mKey.rfind("Content-", 0) == 0;
}

bool MimeHeaderField::IsCustomField() const {
    return mKey.rfind("X-", 0) == 0;
}

// A field with an empty key writes nothing. Key "X-A", value "1" and comment "c" give "X-A: 1
// (c)\r\n".
void MimeHeaderField::OutputToStream(std::ostream& os) const {
    if (mKey.empty()) return;
    os << mKey << ": " << mValue;
    if (!mComment.empty()) os << " (" << mComment << ")";
    os << "\r\n";
}

std::ostream& operator<<(std::ostream& os, const MimeHeaderField& field) {
    field.OutputToStream(os);
    return os;
}

// ---- MimeHeader

bool MimeHeader::HasField(const std::string& key) const {
    for (const auto& field : mFields) {
        if (EqualsIgnoringCase(field.GetKey(), key)) return true;
    }
    return false;
}

const MimeHeaderField& MimeHeader::GetField(const std::string& key) const {
    for (const auto& field : mFields) {
        if (EqualsIgnoringCase(field.GetKey(), key)) return field;
    }
    // Throws NoObjectException when no key matches, which is why the typed getters check HasField
    // first.
    throw NoObjectException();
}

MimeHeaderField& MimeHeader::GetField(const std::string& key) {
    for (auto& field : mFields) {
        if (EqualsIgnoringCase(field.GetKey(), key)) return field;
    }
    throw NoObjectException();
}

// Only the first matching field is changed; without a match the field is added at the end.
void MimeHeader::SetField(const std::string& key, const std::string& value) {
    for (auto& field : mFields) {
        if (EqualsIgnoringCase(field.GetKey(), key)) {
            field.SetValue(value);
            return;
        }
    }
    AddField(key, value);
}

// Adds without checking for an existing key, so a key can appear more than once.
void MimeHeader::AddField(const std::string& key, const std::string& value) {
    mFields.emplace_back(key, value);
}

void MimeHeader::RemoveField(const std::string& key) {
    // Removes every field whose key matches.
    std::erase_if(mFields,
                  [&key](const MimeHeaderField& f) { return EqualsIgnoringCase(f.GetKey(), key); });
}

std::string MimeHeader::ContentTypeWord(ContentType type) {
    const int index = static_cast<int>(type);
    // Any value whose index is outside 0 to 6 gives an empty word.
    return (index >= 0 && index < 7) ? kTypeWords[index] : "";
}

MimeHeader::ContentType MimeHeader::GetContentType() const {
    // A missing field gives kNoContentType. A value with no slash, or with the slash first, gives
    // kUnknownContentType, and "text/plain" gives kText.
    if (!HasField(kContentType)) return kNoContentType;
    const std::string& value = GetField(kContentType).GetValue();
    const std::size_t slash = value.find('/');
    if (slash == std::string::npos || slash == 0) return kUnknownContentType;
    return MatchTypeWord(value.substr(0, slash));
}

void MimeHeader::SetContentType(ContentType type) {
    // Rewriting keeps the subtype and the boundary but drops any other parameter.
    if (HasField(kContentType)) {
        ContentTypeValue value(GetField(kContentType).GetValue());
        value.SetType(type);
        SetField(kContentType, value.Render());
    } else {
        ContentTypeValue value;
        value.SetType(type);
        AddField(kContentType, value.Render());
    }
}

std::string MimeHeader::GetContentSubType() const {
    if (!HasField(kContentType)) return std::string();
    const std::string& value = GetField(kContentType).GetValue();
    const std::size_t slash = value.find('/');
    // Parameters stay in the result: "text/plain; charset=x" gives "plain; charset=x", and a value
    // without a slash is returned whole.
    return slash == std::string::npos ? value : value.substr(slash + 1);
}

void MimeHeader::SetContentSubType(const std::string& subtype) {
    ContentTypeValue value;
    if (HasField(kContentType)) {
        value = ContentTypeValue(GetField(kContentType).GetValue());
    } else {
        // A new Content-Type field created by setting a subtype gets type application.
        value.SetType(kApplication);
    }
    value.SetSubtype(subtype);
    SetField(kContentType, value.Render());
}

std::string MimeHeader::GetBoundary() const {
    if (!HasField(kContentType)) return std::string();
    const std::string& value = GetField(kContentType).GetValue();
    const std::size_t at = value.find(kBoundaryParameter);
    // A value that begins with "boundary=" also gives an empty string.
    if (at == std::string::npos || at == 0) return std::string();
    const std::string rest = value.substr(at + kBoundaryParameter.size());
    if (!rest.empty() && rest[0] == '"') {
        return rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : std::string();
    }
    return rest;
}

void MimeHeader::SetBoundary(const std::string& boundary) {
    ContentTypeValue value;
    if (HasField(kContentType)) {
        value = ContentTypeValue(GetField(kContentType).GetValue());
    } else {
        // A new Content-Type field created by setting a boundary gets type multipart.
        value.SetType(kMultipart);
    }
    value.SetBoundary(boundary);
    SetField(kContentType, value.Render());
}

MimeHeader::ContentTransferEncoding MimeHeader::GetContentTransferEncoding() const {
    // Both a missing field and an unrecognised word give k7Bit; "x-" must be followed by at least
    // one character to count as kXToken.
    if (!HasField(kContentTransferEncoding)) return k7Bit;
    const std::string& value = GetField(kContentTransferEncoding).GetValue();
    if (EqualsIgnoringCase(value, "7bit")) return k7Bit;
    if (EqualsIgnoringCase(value, "quoted-printable")) return kQuotedPrintable;
    if (EqualsIgnoringCase(value, "base64")) return kBase64;
    if (EqualsIgnoringCase(value, "8bit")) return k8Bit;
    if (EqualsIgnoringCase(value, "binary")) return kBinary;
    if (value.size() >= 3 && EqualsIgnoringCase(value.substr(0, 2), "x-")) return kXToken;
    return k7Bit;
}

long MimeHeader::GetContentLength() const {
    // A missing field gives -1; the value is parsed with clamping, so " 42" gives 42.
    if (!HasField(kContentLength)) return -1;
    return ParseIntClamped(GetField(kContentLength).GetValue());
}

void MimeHeader::SetContentLength(long length) {
    char digits[32];
    // Any long fits in 32 characters, so the conversion cannot run out of room.
    auto result = std::to_chars(digits, digits + sizeof(digits), length);
    SetField(kContentLength, std::string(digits, result.ptr));
}

std::string MimeHeader::GetContentID() const {
    if (!HasField(kContentID)) return std::string();
    const std::string& value = GetField(kContentID).GetValue();
    // The first and last characters are removed: "<abc@x>" gives "abc@x", and a value shorter than
    // two characters gives an empty string.
    return value.size() < 2 ? std::string() : value.substr(1, value.size() - 2);
}

void MimeHeader::SetContentID(const std::string& id) {
    SetField(kContentID, "<" + id + ">");
}

void MimeHeader::OutputToStream(std::ostream& os) const {
    for (const auto& field : mFields) field.OutputToStream(os);
    os << "\r\n";
}

void MimeHeader::InputFromStream(std::istream& is) {
    Reset();
    std::map<std::string, std::string> fields;
    ParseHeaders(is, fields);
    // Fields come back in the map's sorted key order, not in the order of the text. For a repeated
    // name only the last value survives, and keys that differ only in case fold into one field
    // through SetField.
    for (const auto& [key, value] : fields) SetField(key, value);
}

std::ostream& operator<<(std::ostream& os, const MimeHeader& header) {
    header.OutputToStream(os);
    return os;
}

std::istream& operator>>(std::istream& is, MimeHeader& header) {
    header.InputFromStream(is);
    return is;
}

// ---- ParseHeaders

std::istream& ParseHeaders(std::istream& is, std::map<std::string, std::string>& fields) {
    enum State { kLineStart, kName, kSkipLine, kAfterColon, kValue, kContinuation };
    fields.clear();
    // Empty or failed input returns right away with no fields.
    int c = is.get();
    if (c == std::char_traits<char>::eof() || !is) return is;
    State state = kLineStart;
    std::string name;
    std::string value;
    for (;;) {
        bool again = false;
        const int n = is.peek();
        switch (state) {
            case kLineStart:
                // A blank at the start of a line, after a field, continues that field's value.
                if (IsBlank(c) && !name.empty()) {
                    state = kContinuation;
                    again = true;
                    break;
                }
                // The previous field is stored only once the next line starts.
                if (!name.empty()) {
                    fields[name] = value;
                    name.clear();
                    value.clear();
                }
                // An empty line ends the header; its second break character is consumed so the
                // stream is left at the body.
                if (IsLineBreak(c, n)) {
                    is.get();
                    return is;
                }
                // A lone CR or LF at the start of a line throws ErrorException.
                if (c == kCR || c == kLF) {
                    throw ErrorException(-1, "Invalid header (newline character at start of line)");
                }
                state = kName;
                again = true;
                break;
            case kName:
                // A space or control character in the name, as in "Foo Bar: x", sends the rest of
                // the line to kSkipLine.
                if (c < 33 || c > 126) {
                    state = kSkipLine;
                    again = true;
                } else if (c == ':') {
                    // With a blank after the colon, kAfterColon skips the remaining blanks, so the
                    // value starts at its first non-blank character; trailing blanks are kept.
                    state = IsBlank(n) ? kAfterColon : kValue;
                } else {
                    name += static_cast<char>(c);
                }
                break;
            case kSkipLine:
                if (IsLineBreak(c, n)) {
                    is.get();
                    state = kLineStart;
                }
                break;
            case kAfterColon:
                SkipBlanks(is);
                state = kValue;
                break;
            case kValue:
                // Only a two-character break ends the value; a lone CR or LF stays in it.
                if (IsLineBreak(c, n)) {
                    is.get();
                    state = kLineStart;
                } else {
                    value += static_cast<char>(c);
                }
                break;
            case kContinuation:
                // The current blank and any blanks after it fold into one space: "Subject: a\r\n
                // b\r\n\r\n" gives "a b".
                SkipBlanks(is);
                value += ' ';
                state = kValue;
                break;
        }
        // When again is set, the same character is handled once more in the new state.
        if (!again) {
            c = is.get();
            // End of input returns at once, so a field with no line break after it is not stored.
            if (c == std::char_traits<char>::eof() || !is) return is;
        }
    }
}

}  // namespace KelNet
