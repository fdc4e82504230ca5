#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KelSOAP {

// Base64 of SOAP-ENC:base64 values. One object serves one conversion: build it over the
// input and output vectors, then run encode or decode once. Both return true on failure.
class Base64Codec {
public:
    static constexpr std::size_t kChunkSize = 256;

    Base64Codec(const std::vector<unsigned char>& input, std::vector<unsigned char>& output);

    // The standard alphabet with "=" padding, no line breaks, CR LF at the end.
    bool encode();
    // Skips bytes up to 0x20; a byte outside the alphabet or a group cut short is a failure;
    // decoding ends after the first group that ends in "=".
    bool decode();

    // Moves the next chunk of input into the chunk buffer; 1 when bytes were moved, 0 at the end.
    int fillBuffer();
    // Appends count bytes to the output (none for a count below 1) and returns count.
    int putBytes(const unsigned char* bytes, int count);
    int putByte(unsigned char byte) { return putBytes(&byte, 1); }
    // The next input byte through the chunk buffer; -1 at the end.
    int getByte();
    std::size_t getInputSize() const { return input_->size(); }

private:
    static constexpr unsigned char kInvalid = 0x80;

    unsigned char table_[256] = {};
    const std::vector<unsigned char>* input_;
    std::vector<unsigned char>* output_;
    std::size_t inputOffset_ = 0;
    unsigned char chunk_[kChunkSize] = {};
    std::size_t chunkFill_ = 0;
    std::size_t chunkPosition_ = kChunkSize;
    std::int32_t end_ = 0;
    std::int32_t strict_ = 1;
};

}  // namespace KelSOAP
