// Readers of what the mail kit writes, for its tests and its fuzz target: quoted-printable and
// encoded words decoded, lines and multipart bodies taken apart.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mailcheck {

inline int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the writer uses upper case only
}

// Lines of CR LF text without their line ends; a final line end adds no empty line.
inline std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Strict quoted-printable reader: "=XX" escapes, "=" CR LF soft breaks; returns "<bad>" for
// anything else after "=".
inline std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (text.substr(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) return "<bad>";
        out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
        i += 2;
    }
    return out;
}

// The bytes of one "=?charset?Q?text?=" word; false when it is no such word or uses a
// character that must be escaped.
inline bool DecodeQWord(std::string_view word, const std::string& charset, std::string& out) {
    const std::string prefix = "=?" + charset + "?Q?";
    out.clear();
    if (word.substr(0, prefix.size()) != prefix || word.size() < prefix.size() + 2 ||
        word.substr(word.size() - 2) != "?=")
        return false;
    const std::string_view text = word.substr(prefix.size(), word.size() - prefix.size() - 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) return false;
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
            out += c;
        } else {
            return false;
        }
    }
    return true;
}

// Whether bytes are whole UTF-8 characters (no sequence cut at either end).
inline bool IsWholeUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct Part {
    std::map<std::string, std::string> headers;
    std::string body;  // without the line break that belongs to the next boundary
};

// The parts of a multipart body; empty when the boundaries are not where they must be.
inline std::vector<Part> SplitMultipart(const std::string& body, const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    std::vector<Part> parts;
    if (body.rfind(delimiter + "\r\n", 0) != 0) return {};
    std::size_t pos = delimiter.size() + 2;
    for (;;) {
        const auto next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos) return {};
        const auto blank = body.find("\r\n\r\n", pos);
        if (blank == std::string::npos || blank > next) return {};
        Part part;
        for (const auto& line : Lines(std::string_view(body).substr(pos, blank - pos))) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos) return {};
            part.headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
        part.body = body.substr(blank + 4, next - blank - 4);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
        if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return parts;
        if (body.compare(pos, 2, "\r\n") != 0) return {};
        pos += 2;
    }
}

}  // namespace mailcheck
