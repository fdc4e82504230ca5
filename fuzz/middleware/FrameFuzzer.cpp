// Fuzzes the middleware's frame reader and value decoder: what a peer sends.
// First byte: 0 = a byte stream of frames (fed in pieces), else one packed value.
#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TFrame.h>
#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// Decoding what was packed again must give the same value.
void CheckRoundTrip(const NQ_TAny& v) {
    if (NQ_UnpackValue(NQ_PackValue(v)).ToString() != v.ToString()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    if (data[0] == 0) {
        NQM_TFrameReader reader(1 << 20);
        std::string payload;
        std::size_t pos = 0;
        try {
            while (pos < n) {
                // Pieces of varying size, as a socket delivers them.
                const std::size_t piece = 1 + (static_cast<unsigned char>(p[pos]) % 17);
                const std::size_t take = piece < n - pos ? piece : n - pos;
                reader.Feed(p + pos, take);
                pos += take;
                while (reader.Next(payload)) {
                    try {
                        const NQM_TMessage m = NQM_DecodeMessage(payload);
                        CheckRoundTrip(m.value);
                    } catch (const NQ_EException&) {
                    }
                }
            }
        } catch (const NQ_EException&) {
        }
        return 0;
    }
    std::string packed(NQ_kPackMagic);
    packed.append(p, n);
    try {
        CheckRoundTrip(NQ_UnpackValue(packed));
    } catch (const NQ_EException&) {
    }
    return 0;
}
