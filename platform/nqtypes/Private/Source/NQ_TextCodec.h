// UTF-8 <-> code points (private). Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace nq_text {
// `replaced`, when given, tells whether invalid input was replaced.
std::wstring Utf8ToWide(std::string_view utf8, bool* replaced = nullptr);
std::string WideToUtf8(std::wstring_view wide);
void AppendUtf8(std::string& out, char32_t cp);
}  // namespace nq_text
