// The mirror of NQ_IPacking. Every read checks the item's tag; a mismatch, a
// truncated input, a count larger than the remaining input or too deep a
// nesting throws NQ_EException and leaves no partial object behind for the
// caller to use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class NQ_TAny;
class NQ_TString;

class NQ_IUnpacking {
public:
    virtual ~NQ_IUnpacking() = default;

    // Throws when the next item is not a frame of that name.
    virtual void OpenFrame(std::string_view name) = 0;
    virtual void CloseFrame() = 0;

    virtual bool UnpackBool() = 0;
    virtual int8_t UnpackInt8() = 0;
    virtual uint8_t UnpackUInt8() = 0;
    virtual int16_t UnpackInt16() = 0;
    virtual uint16_t UnpackUInt16() = 0;
    virtual int32_t UnpackInt32() = 0;
    virtual uint32_t UnpackUInt32() = 0;
    virtual int64_t UnpackInt64() = 0;
    virtual uint64_t UnpackUInt64() = 0;
    virtual float UnpackFloat() = 0;
    virtual double UnpackDouble() = 0;
    virtual std::string UnpackText() = 0;
    virtual NQ_TString UnpackString() = 0;
    virtual std::string UnpackBytes() = 0;
    // A count of items each at least `minItemBytes` long on the wire; throws
    // when the remaining input cannot hold that many.
    virtual uint32_t UnpackCount(uint32_t minItemBytes = 1) = 0;
    virtual NQ_TAny UnpackValue() = 0;
    virtual void UnpackValue(NQ_TAny& into) = 0;
};
