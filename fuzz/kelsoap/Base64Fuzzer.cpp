// Any text decodes without harm, and whatever it decodes to encodes and decodes back unchanged.
#include <KelSOAP/Base64Codec.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> input(data, data + size);
    std::vector<unsigned char> decoded;
    KelSOAP::Base64Codec(input, decoded).decode();
    std::vector<unsigned char> encoded;
    if (KelSOAP::Base64Codec(decoded, encoded).encode()) std::abort();
    std::vector<unsigned char> again;
    if (KelSOAP::Base64Codec(encoded, again).decode() || again != decoded) std::abort();
    return 0;
}
