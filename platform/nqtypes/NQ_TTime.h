// A point in time: seconds since 1970-01-01T00:00:00Z and a microsecond part.
// A default-constructed time is the current time.
#pragma once

#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>

class NQ_TTime final : public NQ_TObject,
                       public virtual NQ_IPackable,
                       public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TTime)
public:
    NQ_TTime();
    // `micros` from 0 to 999999 (larger values carry into the seconds).
    explicit NQ_TTime(int64_t epochSeconds, int64_t micros = 0);
    static NQ_TTime Now() { return NQ_TTime(); }
    // Parses "YYYY-MM-DDTHH:MM:SS[.ffffff]Z"; throws NQ_EException otherwise.
    static NQ_TTime FromISO8601(const NQ_TString& text);

    int64_t Seconds() const { return mSeconds; }
    // The microsecond part of the second (0..999999).
    uint32_t Micros() const { return mMicros; }
    // strftime-style pattern in UTC with the C locale's names
    // ("%d %b %H:%M:%S", "%Y-%m-%dT%H:%M:%SZ").
    NQ_TString Format(const char* pattern) const;
    // Calendar fields in UTC.
    int Year() const;
    int Month() const;  // 1..12
    int Day() const;    // 1..31
    int Hour() const;
    int Minute() const;
    int Second() const;

    bool operator==(const NQ_TTime& o) const {
        return mSeconds == o.mSeconds && mMicros == o.mMicros;
    }
    bool operator!=(const NQ_TTime& o) const { return !(*this == o); }
    bool operator<(const NQ_TTime& o) const;

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    int64_t mSeconds = 0;
    uint32_t mMicros = 0;
};
