// The transport framing: a 32-bit little-endian payload length, then the
// payload: one kind byte and one packed value (see NQ_TPacker).
#pragma once

#include <nqtypes/NQ_TAny.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class NQM_TMessageKind : uint8_t {
    Request = 'Q',    // an NQ_TDict {"M", "P1", ...}
    Answer = 'A',     // the answer value
    Exception = 'X',  // an NQ_EException (or subclass) object
};

struct NQM_TMessage {
    NQM_TMessageKind kind = NQM_TMessageKind::Request;
    NQ_TAny value;
};

// One whole frame, length prefix included. Throws NQ_EException when too large.
std::string NQM_EncodeFrame(NQM_TMessageKind kind, const NQ_TAny& value);
// The same for a packable object, without copying it into an NQ_TAny first.
std::string NQM_EncodeFrame(NQM_TMessageKind kind, const NQ_TObject& object);
// Reads a payload (without the length prefix); throws NQ_EException when malformed.
NQM_TMessage NQM_DecodeMessage(std::string_view payload);

// Cuts a byte stream into frame payloads.
class NQM_TFrameReader {
public:
    explicit NQM_TFrameReader(std::size_t maxFrame);
    // Adds received bytes. Throws NQ_EException when a frame header announces
    // an empty or too large frame; the stream is then unusable.
    void Feed(const char* data, std::size_t n);
    // Moves the next complete payload into `payload`; false when none is complete.
    bool Next(std::string& payload);
    // True while part of a frame is buffered.
    bool HasPartial() const { return mBuffer.size() > mStart; }

private:
    std::size_t mMax;
    std::string mBuffer;
    std::size_t mStart = 0;
};
