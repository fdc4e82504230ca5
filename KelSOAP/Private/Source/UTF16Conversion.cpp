#include <KelSOAP/UTF16Conversion.h>

#include <KelSys/TextFunctions.h>

#include <memory>

namespace KelSOAP {

std::string Uni16ToUTF8String(const KelSys::uni16string& text) {
    const std::size_t size = 3 * text.size() + 1;
    auto buffer = std::make_unique<char[]>(size);
    if (KelSys::Uni16CharToUTF8(text.c_str(), buffer.get(), size) < 0) return std::string();
    return std::string(buffer.get());
}

int Uni16ToUTF8Buffer(const KelSys::uni16string& text, char*& out) {
    const std::size_t size = 3 * text.size() + 1;
    out = new char[size];
    return static_cast<int>(KelSys::Uni16CharToUTF8(text.c_str(), out, size));
}

KelSys::uni16string UTF8ToUni16String(const std::string& text) {
    const std::size_t size = text.size() + 1;
    auto buffer = std::make_unique<KelSys::uni16char[]>(size);
    const std::int64_t count = KelSys::UTF8ToUni16Char(text.c_str(), buffer.get(), size);
    if (count <= 0) return KelSys::uni16string();
    return KelSys::uni16string(buffer.get(), static_cast<std::size_t>(count));
}

}  // namespace KelSOAP
