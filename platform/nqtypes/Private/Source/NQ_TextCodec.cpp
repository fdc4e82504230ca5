/*
 * Converts between UTF-8 and wide strings, putting U+FFFD in place of invalid input. Utf8ToWide
 * reads each lead byte to learn the sequence length, checks the continuation bytes, and rejects
 * overlong forms, surrogates and values above U+10FFFF. WideToUtf8 passes each wchar_t to
 * AppendUtf8 as one code point.
 */
#include "NQ_TextCodec.h"

namespace nq_text {

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and out-of-range values are written as U+FFFD, so a UTF-16 surrogate pair in a
    // wide string becomes two replacement characters. For example, U+00E9 gives 0xC3 0xA9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::wstring Utf8ToWide(std::string_view s, bool* replaced) {
    bool bad = false;
    std::wstring out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            out += L'\uFFFD';
            bad = true;
            ++i;
            continue;
        }
        bool ok = i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // A bad sequence is replaced by one U+FFFD and decoding resumes at the next byte. So the
        // overlong C0 80 gives two replacements, one for each byte, and a truncated E2 82 at the
        // end also gives two.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += L'\uFFFD';
            bad = true;
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    if (replaced) *replaced = bad;
    return out;
}

std::string WideToUtf8(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t c : w) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

}  // namespace nq_text
