/*
 * Stores a signed span as whole seconds plus a microsecond part. It is packed and checked as an
 * int64 and a uint32, and printed as a signed decimal.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TInterval.h>

#include "NQ_TimeParts.h"

#include <cstdio>
#include <ostream>

NQ_DEFINE_CLASS(NQ_TInterval, "NQ_TInterval", NQ_TObject)

using nq_time::kMicrosPerSecond;

NQ_TInterval::NQ_TInterval(int64_t seconds, int64_t micros) {
    nq_time::Normalize(seconds, micros);
    mSeconds = seconds;
    mMicros = static_cast<uint32_t>(micros);
}

void NQ_TInterval::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackInt64(mSeconds);
    packer.PackUInt32(mMicros);
}

void NQ_TInterval::NQ_Unpack(NQ_IUnpacking& unpacker) {
    const int64_t s = unpacker.UnpackInt64();
    const uint32_t us = unpacker.UnpackUInt32();
    // Rejects a micro part of a full second or more, so an unpacked value never carries one.
    if (us >= kMicrosPerSecond) NQ_THROW(NQ_EException("Malformed packed value: bad interval"));
    mSeconds = s;
    mMicros = us;
}

bool NQ_TInterval::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TInterval*>(&other);
    return o != nullptr && *this == *o;
}

void NQ_TInterval::PrintOn(std::ostream& out) const {
    // Seconds with the fraction, e.g. -1.500000 for minus one and a half seconds.
    int64_t s = mSeconds;
    uint32_t us = mMicros;
    const bool negative = s < 0;
    // A negative span with a fraction is shown as a negated whole and fraction. For example,
    // seconds -1 with 750000 micros is -0.25 s; it becomes s = 0 and us = 250000, and prints as
    // -0.250000 through the explicit minus sign.
    if (negative && us != 0) {
        s += 1;
        us = static_cast<uint32_t>(kMicrosPerSecond - us);
    }
    out << "interval:" << (negative && s == 0 ? "-" : "") << s;
    if (us) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06u", us);
        out << frac;
    }
}
