// Wide text of the system: UTF-16 code units in standard strings.
#pragma once

#include <string>
#include <string_view>

namespace KelSys {

using uni16char = char16_t;
using uni16string = std::u16string;
using uni16string_view = std::u16string_view;

namespace Core {
// Compares over the common length, then the shorter text first.
using uni16char_traits = std::char_traits<char16_t>;
}  // namespace Core

}  // namespace KelSys
