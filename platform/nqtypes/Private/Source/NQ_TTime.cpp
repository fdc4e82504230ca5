/*
 * Represents a UTC instant as seconds since the Unix epoch plus a microsecond part, parsed from
 * and printed as ISO 8601 with a Z suffix. Calendar fields and formatting all go through gmtime_r
 * on the seconds, in the C locale, so results do not follow the process time zone or locale.
 * Packing writes the same int64 and uint32 pair as the interval type.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TTime.h>

#include "NQ_TimeParts.h"

#include <KelSys/CivilDate.h>

#include <locale.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <ostream>

NQ_DEFINE_CLASS(NQ_TTime, "NQ_TTime", NQ_TObject)

using nq_time::kMicrosPerSecond;

namespace {
constexpr std::size_t kMaxFormatted = 512;

struct tm Utc(int64_t seconds) {
    struct tm t {};
    const time_t s = static_cast<time_t>(seconds);
    // If gmtime_r fails, the zero-filled struct is returned as is.
    gmtime_r(&s, &t);
    return t;
}
}  // namespace

NQ_TTime::NQ_TTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    mSeconds = us / kMicrosPerSecond;
    // The epoch clock is split into whole seconds and the remaining microseconds.
    mMicros = static_cast<uint32_t>(us % kMicrosPerSecond);
}

NQ_TTime::NQ_TTime(int64_t epochSeconds, int64_t micros) {
    nq_time::Normalize(epochSeconds, micros);
    mSeconds = epochSeconds;
    mMicros = static_cast<uint32_t>(micros);
}

NQ_TTime NQ_TTime::FromISO8601(const NQ_TString& text) {
    const std::string& s = text.Utf8();
    int y, mo, d, h, mi, se, n = 0;
    // %n records how many characters the date and time used; requiring 19 rejects fields written
    // with fewer digits, such as 2024-1-05.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &n) != 6 ||
        n != 19 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60 || h < 0 ||
        mi < 0 || se < 0) {
        NQ_THROW(NQ_EException(NQ_TString("Not a time: ") + text));
    }
    std::size_t i = 19;
    int64_t micros = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits past the sixth are read but dropped, and shorter fractions are scaled up: .5
            // becomes 500000, and .1234567 becomes 123456.
            if (digits < 6) micros = micros * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) NQ_THROW(NQ_EException(NQ_TString("Not a time: ") + text));
        for (int k = digits; k < 6; ++k) micros *= 10;
    }
    // Only a single Z may follow, so offsets such as +02:00 are refused.
    if (i + 1 != s.size() || s[i] != 'Z')
        NQ_THROW(NQ_EException(NQ_TString("Not a time: ") + text));
    // A day past the month's end counts on into the next month.
    const int64_t days =
        KelSys::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // A second value of 60 simply adds to the total and rolls into the next minute.
    return NQ_TTime(days * 86400 + h * 3600 + mi * 60 + se, micros);
}

NQ_TString NQ_TTime::Format(const char* pattern) const {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const struct tm t = Utc(mSeconds);
    char buf[kMaxFormatted];
    // strftime_l returns 0 when the result does not fit in 512 bytes, which gives an empty string;
    // a null pattern formats as empty.
    const std::size_t n = strftime_l(buf, sizeof buf, pattern ? pattern : "", &t, cLocale);
    return NQ_TString(buf, n);
}

int NQ_TTime::Year() const {
    return Utc(mSeconds).tm_year + 1900;
}
int NQ_TTime::Month() const {
    return Utc(mSeconds).tm_mon + 1;
}
int NQ_TTime::Day() const {
    return Utc(mSeconds).tm_mday;
}
int NQ_TTime::Hour() const {
    return Utc(mSeconds).tm_hour;
}
int NQ_TTime::Minute() const {
    return Utc(mSeconds).tm_min;
}
int NQ_TTime::Second() const {
    return Utc(mSeconds).tm_sec;
}

bool NQ_TTime::operator<(const NQ_TTime& o) const {
    // Compares seconds first and micros only on a tie, which orders correctly because micros stay
    // below one second.
    return mSeconds < o.mSeconds || (mSeconds == o.mSeconds && mMicros < o.mMicros);
}

void NQ_TTime::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackInt64(mSeconds);
    packer.PackUInt32(mMicros);
}

void NQ_TTime::NQ_Unpack(NQ_IUnpacking& unpacker) {
    const int64_t s = unpacker.UnpackInt64();
    const uint32_t us = unpacker.UnpackUInt32();
    if (us >= kMicrosPerSecond) NQ_THROW(NQ_EException("Malformed packed value: bad time"));
    mSeconds = s;
    mMicros = us;
}

bool NQ_TTime::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TTime*>(&other);
    return o != nullptr && *this == *o;
}

void NQ_TTime::PrintOn(std::ostream& out) const {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06u", mMicros);
    // For 1.5 seconds after the epoch this prints time:1970-01-01T00:00:01.500000Z.
    out << "time:" << Format("%Y-%m-%dT%H:%M:%S").Utf8() << frac << 'Z';
}
