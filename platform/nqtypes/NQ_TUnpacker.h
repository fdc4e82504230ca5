// Reads the binary value encoding with a nesting limit and a size limit.
#pragma once

#include <nqtypes/NQ_IUnpacking.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Limits of one unpack.
constexpr uint32_t NQ_kMaxNesting = 64;               // values and frames inside each other
constexpr std::size_t NQ_kMaxPackedSize = 64u << 20;  // bytes of one packed value
constexpr uint16_t NQ_kMaxClassNameLength = 256;
// First bytes of a self-contained packed value (NQ_PackValue); lets tools
// tell a packed file from a text file.
constexpr std::string_view NQ_kPackMagic = "NQV1";

class NQ_TUnpacker final : public NQ_IUnpacking {
public:
    NQ_TUnpacker(std::string_view data, uint32_t depth = 0);

    void OpenFrame(std::string_view name) override;
    void CloseFrame() override;
    bool UnpackBool() override;
    int8_t UnpackInt8() override;
    uint8_t UnpackUInt8() override;
    int16_t UnpackInt16() override;
    uint16_t UnpackUInt16() override;
    int32_t UnpackInt32() override;
    uint32_t UnpackUInt32() override;
    int64_t UnpackInt64() override;
    uint64_t UnpackUInt64() override;
    float UnpackFloat() override;
    double UnpackDouble() override;
    std::string UnpackText() override;
    NQ_TString UnpackString() override;
    std::string UnpackBytes() override;
    uint32_t UnpackCount(uint32_t minItemBytes = 1) override;
    NQ_TAny UnpackValue() override;
    void UnpackValue(NQ_TAny& into) override;

    bool AtEnd() const { return mPos == mData.size(); }
    std::size_t Remaining() const { return mData.size() - mPos; }
    // Throws unless everything was read.
    void ExpectEnd() const;

private:
    friend class NQ_TUnpackerAccess;
    uint8_t Tag(uint8_t expected);
    const char* Take(std::size_t n);
    uint64_t Fixed(std::size_t n);
    std::string_view Name16();
    // A 4-byte length and that many bytes.
    std::string_view Sized32();

    std::string_view mData;
    std::size_t mPos = 0;
    uint32_t mDepth;
};

// The value of a byte string made by NQ_PackValue; throws NQ_EException on any
// malformed input.
NQ_TAny NQ_UnpackValue(std::string_view packed);
