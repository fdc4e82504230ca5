#include <transferkit/NetCode.h>

#include <array>
#include <cstdint>

namespace transferkit {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;
constexpr int kSkipped = -2;
constexpr int kPadding = -3;

constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = kNotBase64;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table[' '] = kSkipped;
    table['\t'] = kSkipped;
    table['\r'] = kSkipped;
    table['\n'] = kSkipped;
    table['='] = kPadding;
    return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string NetCode::EncodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string NetCode::DecodeBase64(std::string_view text, bool* ok) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool wellFormed = true;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kSkipped) continue;
        if (value < 0) break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // A partial group of 2 or 3 characters still carries 1 or 2 bytes.
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    } else if (count == 1) {
        wellFormed = false;
    }
    // What stops the loop must be correct padding up to the end.
    int padding = 0;
    for (; i < text.size(); ++i) {
        const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kSkipped) continue;
        if (value == kPadding && padding < 2) {
            ++padding;
            continue;
        }
        wellFormed = false;
        break;
    }
    if (padding > 0 && (count + padding) != 4) wellFormed = false;
    if (padding == 0 && count != 0) wellFormed = false;
    if (ok != nullptr) *ok = wellFormed;
    return out;
}

}  // namespace transferkit
