// UTF-16 -> UTF-8 on any code units: 3 bytes per unit always suffice, the
// output is valid UTF-8 (it reads back without replacement characters that
// were not there), and a cut output is a whole-character prefix.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t bufferSize = data[0];
    uni16string text;
    for (size_t i = 1; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }

    std::string whole = ToUTF8(text);
    Check(whole.size() <= 3 * text.size());
    uni16string back = FromUTF8(whole);
    // Only lone surrogates change, and each becomes exactly one U+FFFD.
    Check(ToUTF8(back) == whole);
    Check(back.size() == text.size());

    std::vector<char> full(3 * text.size() + 1);
    int64_t n = Uni16CharToUTF8(text.data(), text.size(), full.data(), full.size());
    Check(n == static_cast<int64_t>(whole.size()));
    Check(std::string(full.data(), static_cast<size_t>(n)) == whole);

    if (bufferSize > 0) {
        std::vector<char> cut(bufferSize);
        int64_t m = Uni16CharToUTF8(text.data(), text.size(), cut.data(), cut.size());
        Check(m >= 0 && static_cast<size_t>(m) < bufferSize && cut[static_cast<size_t>(m)] == 0);
        std::string prefix(cut.data(), static_cast<size_t>(m));
        Check(whole.compare(0, prefix.size(), prefix) == 0);
        // Whole characters only: the prefix reads back without a new U+FFFD.
        Check(ToUTF8(FromUTF8(prefix)) == prefix);
    }
    return 0;
}
