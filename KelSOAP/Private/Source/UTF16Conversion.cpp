/*
 * Converts text between KelSys UTF-16 strings and UTF-8 through the KelSys text functions, copying
 * leading ASCII directly.
 */
#include <KelSOAP/UTF16Conversion.h>

#include <KelSys/TextFunctions.h>

#include <algorithm>
#include <memory>

namespace KelSOAP {

std::string Uni16ToUTF8String(const KelSys::uni16string& text) {
    // The text ends at its first NUL, as the C string it once was.
    const std::size_t length = std::min(text.find(u'\0'), text.size());
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    // Leading ASCII units are copied straight across; only the rest goes to KelSys::ToUTF8. For
    // "abé", "ab" is copied and only "é" is converted.
    for (; i < length && text[i] < 0x80; ++i) out.push_back(static_cast<char>(text[i]));
    if (i < length) out += KelSys::ToUTF8(KelSys::uni16string_view(text.data() + i, length - i));
    return out;
}

int Uni16ToUTF8Buffer(const KelSys::uni16string& text, char*& out) {
    // Three bytes per UTF-16 unit covers any text, because one unit takes at most three UTF-8
    // bytes and a surrogate pair four; the extra byte is for the terminator. The caller owns the
    // new[] buffer and must delete[] it.
    const std::size_t size = 3 * text.size() + 1;
    out = new char[size];
    return static_cast<int>(KelSys::Uni16CharToUTF8(text.c_str(), out, size));
}

KelSys::uni16string UTF8ToUni16String(const std::string& text) {
    // Each UTF-8 byte yields at most one UTF-16 unit, so the byte count plus a terminator is
    // enough. A count of zero or less, from empty or failed input, gives an empty string.
    const std::size_t size = text.size() + 1;
    auto buffer = std::make_unique<KelSys::uni16char[]>(size);
    const std::int64_t count = KelSys::UTF8ToUni16Char(text.c_str(), buffer.get(), size);
    if (count <= 0) return KelSys::uni16string();
    return KelSys::uni16string(buffer.get(), static_cast<std::size_t>(count));
}

}  // namespace KelSOAP
