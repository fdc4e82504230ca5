/*
 * Reads and writes header fields kept as name-value pairs, with helpers for the Authorization and
 * Content-Length fields.
 */
#include <KelNet/HTTPHeader.h>

#include <KelNet/MimeHeader.h>

#include <charconv>
#include <climits>

namespace KelNet {

void HTTPHeader::SetAuthorization(const std::string& value) {
    // An empty value removes the field instead of storing an empty one.
    if (value.empty()) {
        mFields.erase("Authorization");
    } else {
        mFields["Authorization"] = value;
    }
}

void HTTPHeader::SetContentLength(long length) {
    // Any long fits: at most 19 digits and a sign.
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof(digits), length);
    mFields["Content-Length"] = std::string(digits, result.ptr);
}

// Reads the number as a stream would: leading whitespace, an optional sign, then digits up to the
// first other character. So " 42;x" gives 42 and "-7" gives -7, while a missing field, no digit or
// a value past LONG_MAX gives -1.
long HTTPHeader::GetContentLength() const {
    const auto found = mFields.find("Content-Length");
    if (found == mFields.end()) return -1;
    const std::string& text = found->second;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Out of range: a stream extraction fails, which leaves -1.
        if (value > (LONG_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::ostream& operator<<(std::ostream& os, const HTTPHeader& header) {
    // Writes one "name: value" line with CR LF per field, with no closing empty line.
    for (const auto& [name, value] : header.GetFields()) os << name << ": " << value << "\r\n";
    return os;
}

std::istream& operator>>(std::istream& is, HTTPHeader& header) {
    header.Reset();
    ParseHeaders(is, header.GetFields());
    return is;
}

}  // namespace KelNet
