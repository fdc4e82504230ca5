// The binary value encoding: writes into a byte string.
#pragma once

#include <nqtypes/NQ_IPacking.h>

#include <string>

class NQ_TObject;

// Writes every item through mOut, which points either at its own buffer or at a string the caller
// lent.
class NQ_TPacker final : public NQ_IPacking {
public:
    NQ_TPacker() = default;
    // The caller's string must outlive the packer; its existing content is kept and new bytes
    // follow it.
    explicit NQ_TPacker(std::string& out);  // appends to `out`

    void OpenFrame(std::string_view name) override;
    void CloseFrame() override;
    void PackBool(bool v) override;
    void PackInt8(int8_t v) override;
    void PackUInt8(uint8_t v) override;
    void PackInt16(int16_t v) override;
    void PackUInt16(uint16_t v) override;
    void PackInt32(int32_t v) override;
    void PackUInt32(uint32_t v) override;
    void PackInt64(int64_t v) override;
    void PackUInt64(uint64_t v) override;
    void PackFloat(float v) override;
    void PackDouble(double v) override;
    void PackText(std::string_view utf8) override;
    void PackString(const NQ_TString& v) override;
    void PackBytes(std::string_view bytes) override;
    void PackCount(uint32_t n) override;
    void PackValue(const NQ_TAny& v) override;
    void PackObject(const NQ_TObject& object);

    // Answers whichever buffer mOut points at, the lent string or the own one.
    const std::string& Data() const { return *mOut; }
    std::string Take();

private:
    std::string mOwn;
    // Defaults to the packer's own buffer, so a default-constructed packer needs no outside
    // storage.
    std::string* mOut = &mOwn;
};

// A value as a self-contained packed byte string (starts with NQ_kPackMagic).
std::string NQ_PackValue(const NQ_TAny& value);
