// Four-character codes as 32-bit numbers, first character in the high byte.
#pragma once

#include <cstdint>
#include <string>

namespace KelSys {

constexpr uint32_t MakeFourCharCode(const char (&code)[5]) noexcept {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The four characters of a code, for messages.
inline std::string FourCharCodeToString(uint32_t code) {
    return std::string{static_cast<char>(code >> 24), static_cast<char>((code >> 16) & 0xFF),
                       static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

}  // namespace KelSys
