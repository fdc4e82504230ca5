// What a packable object writes its content into. Every item is tagged on the
// wire, so an unpacker checks each read against what was written.
#pragma once

#include <cstdint>
#include <string_view>

class NQ_TAny;
class NQ_TString;

class NQ_IPacking {
public:
    virtual ~NQ_IPacking() = default;

    // Frames nest; each class level packs its superclass's part inside a frame
    // named after the superclass.
    virtual void OpenFrame(std::string_view name) = 0;
    virtual void CloseFrame() = 0;

    virtual void PackBool(bool v) = 0;
    virtual void PackInt8(int8_t v) = 0;
    virtual void PackUInt8(uint8_t v) = 0;
    virtual void PackInt16(int16_t v) = 0;
    virtual void PackUInt16(uint16_t v) = 0;
    virtual void PackInt32(int32_t v) = 0;
    virtual void PackUInt32(uint32_t v) = 0;
    virtual void PackInt64(int64_t v) = 0;
    virtual void PackUInt64(uint64_t v) = 0;
    virtual void PackFloat(float v) = 0;
    virtual void PackDouble(double v) = 0;
    // UTF-8 text.
    virtual void PackText(std::string_view utf8) = 0;
    virtual void PackString(const NQ_TString& v) = 0;
    // Raw bytes.
    virtual void PackBytes(std::string_view bytes) = 0;
    // Number of items that follow (containers).
    virtual void PackCount(uint32_t n) = 0;
    // A nested value with its class.
    virtual void PackValue(const NQ_TAny& v) = 0;
};
