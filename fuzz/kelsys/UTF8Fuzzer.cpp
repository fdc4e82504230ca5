// UTF-8 -> UTF-16 on any bytes: never reads or writes out of bounds, never
// yields a lone surrogate, agrees with the string helper, and its output
// survives a round trip unchanged.
#include <KelSys/TextFunctions.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace KelSys;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsWellFormed(const uni16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks a buffer size, the rest is the text.
    size_t bufferSize = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    uni16string whole = FromUTF8(text);
    Check(IsWellFormed(whole));
    Check(FromUTF8(ToUTF8(whole)) == whole);

    std::vector<uni16char> full(text.size() + 1);
    int64_t n = UTF8ToUni16Char(text.data(), text.size(), full.data(), full.size());
    Check(n == static_cast<int64_t>(whole.size()));
    Check(uni16string(full.data(), static_cast<size_t>(n)) == whole);

    if (bufferSize > 0) {
        std::vector<uni16char> cut(bufferSize);
        int64_t m = UTF8ToUni16Char(text.data(), text.size(), cut.data(), cut.size());
        Check(m >= 0 && static_cast<size_t>(m) < bufferSize && cut[static_cast<size_t>(m)] == 0);
        uni16string prefix(cut.data(), static_cast<size_t>(m));
        Check(whole.compare(0, prefix.size(), prefix) == 0);
        Check(IsWellFormed(prefix));
    }

    // The zero-terminated form stops at the first NUL.
    std::vector<uni16char> terminated(text.size() + 1);
    int64_t t = UTF8ToUni16Char(text.c_str(), terminated.data(), terminated.size());
    Check(t == static_cast<int64_t>(FromUTF8(std::string(text.c_str())).size()));
    return 0;
}
