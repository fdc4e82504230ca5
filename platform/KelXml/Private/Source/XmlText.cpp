/*
 * Escapes text and names as XML for two outputs, an OutStream or a string, sharing one algorithm
 * through sink templates. Escaping copies runs of printable ASCII unchanged using a compile-time
 * table, writes a policy's references for reserved characters, and checks every other byte as
 * UTF-8. Malformed sequences and code points XML does not allow become the replacement character.
 * Names are copied as they are when they are plain ASCII XML names; otherwise they are rebuilt
 * code point by code point with '_' for anything refused.
 */
#include "XmlText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Xml::Text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

bool isXmlChar(std::uint32_t cp) {
    // Below 0x20 only TAB, LF and CR are allowed, and U+FFFE and U+FFFF are refused.
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;  // surrogates never decode
}

// Length of the well-formed UTF-8 sequence at data[i] (0 when there is none), with its
// code point.
std::size_t validSequence(std::string_view data, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(data[i]);
    const std::size_t left = data.size() - i;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // lo and hi bound the second byte: E0 needs at least A0 and F0 at least 90, refusing overlong
    // forms; ED allows at most 9F; F4 allows at most 8F, staying at or below U+10FFFF. C0, C1 and
    // F5 upward never start a sequence.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    std::size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (left < length) return 0;
    const auto b1 = static_cast<unsigned char>(data[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    // Each byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < length; ++k) {
        const auto b = static_cast<unsigned char>(data[i + k]);
        if (!isContinuation(b)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return length;
}

// The reference that stands for a character in text, or empty where it is written as is.
constexpr std::string_view charDataRef(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '\r':
            return "&#13;";
        default:
            return {};
    }
}

// In an attribute value the quote too, and the white space a reader would normalise.
constexpr std::string_view attributeRef(char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        default:
            return charDataRef(c);
    }
}

// Bytes that may stand in text unexamined: printable ASCII without a reference of its own.
template <std::string_view (*ref)(char)>
struct Escape {
    static constexpr std::string_view reference(char c) { return ref(c); }
    // Only bytes 0x20 to 0x7F can be plain; control bytes and bytes from 0x80 up take the slow
    // path in writeEscaped, where they are checked as UTF-8.
    static constexpr std::array<bool, 256> plain = [] {
        std::array<bool, 256> table{};
        for (int b = 0x20; b < 0x80; ++b) table[b] = ref(static_cast<char>(b)).empty();
        return table;
    }();
};
using CharDataEscape = Escape<charDataRef>;
using AttributeEscape = Escape<attributeRef>;

// Where text goes: a stream, or the end of a string.
struct StreamSink {
    OutStream& out;
    void put(const char* data, std::size_t length) { out.putChars(data, length); }
    void put(char c) { out.putChar(c); }
};

struct StringSink {
    std::string& out;
    void put(const char* data, std::size_t length) { out.append(data, length); }
    void put(char c) { out.push_back(c); }
};

template <class Sink>
void put(Sink& sink, std::string_view text) {
    sink.put(text.data(), text.size());
}

template <class Policy, class Sink>
void writeEscaped(Sink& sink, std::string_view text) {
    constexpr const std::array<bool, 256>& plain = Policy::plain;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // runStart marks where the pending unchanged run begins; every reference or replacement
    // flushes it first, so output keeps the input's order.
    std::size_t runStart = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > runStart) sink.put(text.data() + runStart, end - runStart);
    };
    while (i < size) {
        // Runs of plain bytes are copied in one piece.
        while (i < size && plain[bytes[i]]) ++i;
        if (i == size) break;
        const unsigned char b = bytes[i];
        // A printable ASCII byte that is not plain has a reference of its own.
        if (b >= 0x20 && b < 0x80) {
            flush(i);
            put(sink, Policy::reference(static_cast<char>(b)));
            runStart = ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = validSequence(text, i, cp);
        // A malformed byte is replaced on its own, and a well-formed but refused character as a
        // whole: "a\x01b" becomes "a", the replacement, "b".
        if (length == 0 || !isXmlChar(cp)) {
            flush(i);
            put(sink, kReplacement);
            i += (length == 0) ? 1 : length;
            runStart = i;
            continue;
        }
        // TAB, LF and CR pass isXmlChar, and the policy decides on a reference: LF stays literal
        // in character data but becomes &#10; in an attribute.
        if (length == 1) {  // TAB, LF or CR
            const std::string_view ref = Policy::reference(static_cast<char>(b));
            if (!ref.empty()) {
                flush(i);
                put(sink, ref);
                runStart = i + 1;
            }
        }
        // Valid multibyte characters are not flushed; they stay in the run and are copied with it.
        i += length;
    }
    flush(size);
}

constexpr bool isNameStart(std::uint32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_' || cp == ':' ||
           (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) ||
           (cp >= 0xF8 && cp <= 0x2FF) || (cp >= 0x370 && cp <= 0x37D) ||
           (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
           (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) ||
           (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
           (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

constexpr bool isNameChar(std::uint32_t cp) {
    return isNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
           (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// ASCII bytes that may start a name, and those that may continue one.
struct NameBytes {
    bool start[128] = {};
    bool rest[128] = {};
    constexpr NameBytes() {
        for (std::uint32_t b = 0; b < 128; ++b) {
            start[b] = isNameStart(b);
            rest[b] = isNameChar(b);
        }
    }
};
// Built at compile time from the same predicates, so the ASCII fast path agrees with the full
// check.
constexpr NameBytes kNameBytes;

// True only for a non-empty, all-ASCII name whose every byte is allowed where it stands; anything
// else goes the slow way in writeNameTo.
bool isPlainName(std::string_view name) {
    if (name.empty()) return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (first >= 0x80 || !kNameBytes.start[first]) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || !kNameBytes.rest[b]) return false;
    }
    return true;
}

template <class Sink>
void writeNameTo(Sink& sink, std::string_view name) {
    if (isPlainName(name)) {
        put(sink, name);
        return;
    }
    // An empty name would leave a tag with no name, so "_" is written.
    if (name.empty()) {
        sink.put('_');
        return;
    }
    std::size_t i = 0;
    while (i < name.size()) {
        std::uint32_t cp = 0;
        const std::size_t length = validSequence(name, i, cp);
        // Each well-formed code point is kept if allowed at its place, else replaced by one '_';
        // each malformed byte gives its own '_'. "1a b" becomes "_a_b".
        const bool ok = length != 0 && (i == 0 ? isNameStart(cp) : isNameChar(cp));
        if (ok) {
            sink.put(name.data() + i, length);
        } else {
            sink.put('_');
        }
        i += (length == 0) ? 1 : length;
    }
}

}  // namespace

// The stream and string forms differ only in the sink each builds on the stack around the caller's
// output.
void writeCharData(OutStream& out, std::string_view text) {
    StreamSink sink{out};
    writeEscaped<CharDataEscape>(sink, text);
}

void writeAttributeValue(OutStream& out, std::string_view text) {
    StreamSink sink{out};
    writeEscaped<AttributeEscape>(sink, text);
}

void writeName(OutStream& out, std::string_view name) {
    StreamSink sink{out};
    writeNameTo(sink, name);
}

void appendCharData(std::string& out, std::string_view text) {
    StringSink sink{out};
    writeEscaped<CharDataEscape>(sink, text);
}

void appendAttributeValue(std::string& out, std::string_view text) {
    StringSink sink{out};
    writeEscaped<AttributeEscape>(sink, text);
}

void appendName(std::string& out, std::string_view name) {
    StringSink sink{out};
    writeNameTo(sink, name);
}

}  // namespace Xml::Text
