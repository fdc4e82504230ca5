/*
 * Converts between bytes and base64 text. getByte pulls input through a fixed chunk buffer that
 * fillBuffer refills, and putBytes appends to the caller's output vector. encode and decode each
 * first load table_ for their own direction: encode maps index to character, and decode maps
 * character to value. So one object runs only one of them. Both return false on success, and
 * encode always does.
 */
#include <KelSOAP/Base64Codec.h>

#include <cstring>

namespace KelSOAP {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

Base64Codec::Base64Codec(const std::vector<unsigned char>& input,
                         std::vector<unsigned char>& output)
    : input_(&input), output_(&output) {}

int Base64Codec::fillBuffer() {
    // end_ latches once the input is used up, so later calls return 0 without reading again.
    if (end_ != 0) return 0;
    const std::size_t left = input_->size() - inputOffset_;
    const std::size_t n = left < kChunkSize ? left : kChunkSize;
    if (n < 1) {
        end_ = 1;
        return 0;
    }
    std::memcpy(chunk_, input_->data() + inputOffset_, n);
    inputOffset_ += n;
    chunkFill_ = n;
    chunkPosition_ = 0;
    return 1;
}

int Base64Codec::getByte() {
    // chunkPosition_ starts at kChunkSize, past a chunkFill_ of 0, so the very first call fills
    // the chunk.
    if (chunkPosition_ >= chunkFill_ && fillBuffer() == 0) return -1;
    return chunk_[chunkPosition_++];
}

int Base64Codec::putBytes(const unsigned char* bytes, int count) {
    if (count < 1) return count;
    output_->insert(output_->end(), bytes, bytes + count);
    return count;
}

bool Base64Codec::encode() {
    std::memcpy(table_, kAlphabet, 64);
    for (;;) {
        unsigned char group[3] = {0, 0, 0};
        int read = 0;
        while (read < 3) {
            const int c = getByte();
            if (c < 0) break;
            group[read++] = static_cast<unsigned char>(c);
        }
        // Input that is empty, or whose length is a multiple of three, ends here and gets only the
        // final CR LF.
        if (read == 0) break;
        unsigned char text[4] = {
            table_[group[0] >> 2],
            table_[((group[0] & 0x03) << 4) | (group[1] >> 4)],
            table_[((group[1] & 0x0F) << 2) | (group[2] >> 6)],
            table_[group[2] & 0x3F],
        };
        // A single byte "M" (0x4D) gives indices 19 and 16 and then two pads, so it encodes as
        // "TQ==".
        if (read < 3) text[3] = '=';
        if (read < 2) text[2] = '=';
        putBytes(text, 4);
        if (read < 3) break;
    }
    const unsigned char lineEnd[2] = {'\r', '\n'};
    putBytes(lineEnd, 2);
    return false;
}

bool Base64Codec::decode() {
    std::memset(table_, kInvalid, sizeof(table_));
    for (int i = 0; i < 64; ++i)
        table_[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    // '=' counts as value 0, so a padded group decodes with zero bits. Where the '=' sits then
    // picks the byte count: "TQ==" gives 0x4D with count 1, and decoding stops there.
    table_[static_cast<unsigned char>('=')] = 0;

    for (;;) {
        unsigned char values[4] = {};
        unsigned char characters[4] = {};
        int counted = 0;
        while (counted < 4) {
            const int c = getByte();
            if (c < 0) {
                // The input ended: fine between groups, a failure inside one.
                return counted != 0 && strict_ != 0;
            }
            if (c <= 0x20) continue;
            const unsigned char value = table_[c];
            if (value == kInvalid) {
                if (strict_ != 0) return true;
                continue;
            }
            characters[counted] = static_cast<unsigned char>(c);
            values[counted++] = value;
        }
        const unsigned char bytes[3] = {
            static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
            static_cast<unsigned char>((values[1] << 4) | (values[2] >> 2)),
            static_cast<unsigned char>((values[2] << 6) | values[3]),
        };
        int count = 3;
        if (characters[2] == '=') {
            count = 1;
        } else if (characters[3] == '=') {
            count = 2;
        }
        putBytes(bytes, count);
        if (count != 3) return false;
    }
}

}  // namespace KelSOAP
