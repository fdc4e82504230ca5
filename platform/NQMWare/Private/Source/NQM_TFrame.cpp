/*
 * Frames messages for the middleware stream. Each frame is a four-byte little-endian length
 * followed by a payload made of one kind byte and one packed value. The encoders build the whole
 * frame in one string, and NQM_DecodeMessage checks and unpacks a payload. NQM_TFrameReader splits
 * a byte stream into payloads and validates each length before the body arrives.
 */
#include <NQMWare/NQM_TFrame.h>
#include <NQMWare/NQMWare.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TUnpacker.h>

namespace {
constexpr std::size_t kHeaderSize = 4;
// Consumed bytes are dropped from the buffer once they pass this size.
constexpr std::size_t kCompactThreshold = 1 << 16;
}  // namespace

namespace {
// Reserves the header as zeros, appends the kind byte and the packed value, then writes back the
// length of everything after the header, low byte first. For example, a kind byte plus 9 packed
// bytes gives n = 10 and the header 0A 00 00 00.
template <class F>
std::string Encode(NQM_TMessageKind kind, F pack) {
    std::string out(kHeaderSize, '\0');
    out += static_cast<char>(kind);
    NQ_TPacker packer(out);
    pack(packer);
    const std::size_t n = out.size() - kHeaderSize;
    if (n > NQM_kMaxFrameSize) NQ_THROW(NQ_EException("Message too large to send"));
    for (std::size_t i = 0; i < kHeaderSize; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}
}  // namespace

std::string NQM_EncodeFrame(NQM_TMessageKind kind, const NQ_TAny& value) {
    return Encode(kind, [&](NQ_TPacker& p) { p.PackValue(value); });
}

std::string NQM_EncodeFrame(NQM_TMessageKind kind, const NQ_TObject& object) {
    return Encode(kind, [&](NQ_TPacker& p) { p.PackObject(object); });
}

NQM_TMessage NQM_DecodeMessage(std::string_view payload) {
    // Unknown kind bytes, and any bytes left after the value (checked by ExpectEnd), raise an
    // exception instead of being guessed at.
    if (payload.empty()) NQ_THROW(NQ_EException("Malformed frame: empty"));
    NQM_TMessage m;
    const char k = payload[0];
    if (k != static_cast<char>(NQM_TMessageKind::Request) &&
        k != static_cast<char>(NQM_TMessageKind::Answer) &&
        k != static_cast<char>(NQM_TMessageKind::Exception))
        NQ_THROW(NQ_EException("Malformed frame: unknown kind"));
    m.kind = static_cast<NQM_TMessageKind>(k);
    NQ_TUnpacker u(payload.substr(1));
    u.UnpackValue(m.value);
    u.ExpectEnd();
    return m;
}

NQM_TFrameReader::NQM_TFrameReader(std::size_t maxFrame) : mMax(maxFrame) {}

// mStart marks the first unconsumed byte. The buffer is compacted only when the consumed part is
// both past the threshold and more than half of the buffer, so erasing stays rare.
void NQM_TFrameReader::Feed(const char* data, std::size_t n) {
    if (mStart > kCompactThreshold && mStart * 2 > mBuffer.size()) {
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
    mBuffer.append(data, n);
    // Check the header as soon as it is there, before buffering a huge claim.
    if (mBuffer.size() - mStart >= kHeaderSize) {
        std::size_t len = 0;
        for (std::size_t i = 0; i < kHeaderSize; ++i)
            len |= static_cast<std::size_t>(static_cast<unsigned char>(mBuffer[mStart + i]))
                   << (8 * i);
        // Zero is refused because every payload holds at least its kind byte.
        if (len == 0 || len > mMax) NQ_THROW(NQ_EException("Malformed frame: bad length"));
    }
}

bool NQM_TFrameReader::Next(std::string& payload) {
    if (mBuffer.size() - mStart < kHeaderSize) return false;
    std::size_t len = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        len |= static_cast<std::size_t>(static_cast<unsigned char>(mBuffer[mStart + i])) << (8 * i);
    if (len == 0 || len > mMax) NQ_THROW(NQ_EException("Malformed frame: bad length"));
    // An incomplete frame stays buffered and false is returned; the caller feeds more bytes and
    // tries again.
    if (mBuffer.size() - mStart - kHeaderSize < len) return false;
    payload.assign(mBuffer, mStart + kHeaderSize, len);
    mStart += kHeaderSize + len;
    // Resetting once everything is consumed keeps the buffer from growing between frames.
    if (mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    }
    return true;
}
