/*
 * Keeps text in two forms at once, UTF-8 bytes and a wide string, and every constructor builds
 * both. Searching and substrings count wide characters, while identity and packing use the UTF-8
 * form. Appending updates both forms together so they stay in step.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TString.h>

#include <KelSys/TextFunctions.h>

#include "NQ_TextCodec.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <ostream>

NQ_DEFINE_CLASS(NQ_TString, "NQ_TString", NQ_TObject)

const NQ_TString NQ_TString::sEmpty;

NQ_TString::NQ_TString(const char* utf8, std::size_t length) {
    if (utf8 == nullptr) return;
    // npos means the text ends at the first zero byte.
    if (length == npos) length = std::strlen(utf8);
    bool replaced = false;
    mWide = nq_text::Utf8ToWide(std::string_view(utf8, length), &replaced);
    // Valid input is kept as it is; only a repaired text is encoded again.
    mUtf8 = replaced ? nq_text::WideToUtf8(mWide) : std::string(utf8, length);
}

NQ_TString::NQ_TString(const std::string& utf8) : NQ_TString(std::string_view(utf8)) {}

NQ_TString::NQ_TString(std::string_view utf8) {
    bool replaced = false;
    mWide = nq_text::Utf8ToWide(utf8, &replaced);
    mUtf8 = replaced ? nq_text::WideToUtf8(mWide) : std::string(utf8);
}

NQ_TString::NQ_TString(const wchar_t* wide, std::size_t length) {
    if (wide == nullptr) return;
    if (length == npos) length = std::wcslen(wide);
    mUtf8 = nq_text::WideToUtf8(std::wstring_view(wide, length));
    // The wide form is rebuilt from the UTF-8 result instead of copied from the input, so both
    // forms reflect the same conversion.
    mWide = nq_text::Utf8ToWide(mUtf8);
}

NQ_TString::NQ_TString(const std::wstring& wide) : NQ_TString(wide.c_str(), wide.size()) {}

NQ_TString::NQ_TString(const std::u16string& text) {
    std::wstring w;
    w.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // An unpaired surrogate becomes U+FFFD.
            c = 0xFFFD;
        }
        w += static_cast<wchar_t>(c);
    }
    mUtf8 = nq_text::WideToUtf8(w);
    mWide = std::move(w);
}

std::u16string NQ_TString::U16() const {
    std::u16string out;
    out.reserve(mWide.size());
    for (wchar_t wc : mWide) {
        char32_t c = static_cast<char32_t>(wc);
        // Code points above the 16-bit range split back into a pair: 0x1F600 leaves 0xF600, giving
        // D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

NQ_TString NQ_TString::Format(const char* format, ...) {
    // Numbers are always written the C way, whatever the process locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t old = uselocale(cLocale);
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // A copy of the arguments is kept because the first vsnprintf consumes ap, and the second pass
    // needs them again when the text did not fit.
    va_copy(ap2, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string out;
    // Results under 256 bytes come straight from the stack buffer, and longer ones are formatted
    // again into a string of the exact size. A negative n, meaning a formatting error, gives an
    // empty string.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    uselocale(old);
    return NQ_TString(out);
}

std::size_t NQ_TString::Find(wchar_t ch, std::size_t from) const {
    // A start position past the end finds nothing without searching.
    if (from >= mWide.size()) return npos;
    const std::size_t p = mWide.find(ch, from);
    return p == std::wstring::npos ? npos : p;
}

std::size_t NQ_TString::RFind(wchar_t ch, std::size_t from) const {
    if (mWide.empty()) return npos;
    const std::size_t p = mWide.rfind(ch, from);
    return p == std::wstring::npos ? npos : p;
}

NQ_TString NQ_TString::Substring(std::size_t from, std::size_t count) const {
    if (from >= mWide.size()) return NQ_TString();
    return NQ_TString(mWide.substr(from, count));
}

NQ_TString NQ_TString::operator+(const NQ_TString& o) const {
    NQ_TString r(*this);
    r += o;
    return r;
}

NQ_TString& NQ_TString::operator+=(const NQ_TString& o) {
    mUtf8 += o.mUtf8;
    mWide += o.mWide;
    return *this;
}

void NQ_TString::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackText(mUtf8);
}

void NQ_TString::NQ_Unpack(NQ_IUnpacking& unpacker) {
    *this = NQ_TString(unpacker.UnpackText());
}

bool NQ_TString::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TString*>(&other);
    // Identity compares the UTF-8 bytes only, which the wide form follows.
    return o != nullptr && o->mUtf8 == mUtf8;
}

void NQ_TString::PrintOn(std::ostream& out) const {
    // PrintOn quotes the text for diagnostics, while operator<< below writes the raw UTF-8.
    out << "str:" << KelSys::QuoteText(mUtf8);
}

std::ostream& operator<<(std::ostream& out, const NQ_TString& s) {
    return out << s.Utf8();
}
