// A time span: seconds and a microsecond part.
#pragma once

#include <nqtypes/NQ_TObject.h>

#include <cstdint>

// Packable and printable time span. Two spans compare equal only when both stored parts match.
class NQ_TInterval final : public NQ_TObject,
                           public virtual NQ_IPackable,
                           public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(NQ_TInterval)
public:
    NQ_TInterval() = default;
    // Explicit, so a bare integer never turns into an interval by accident.
    explicit NQ_TInterval(int64_t seconds, int64_t micros = 0);

    int64_t Seconds() const { return mSeconds; }
    uint32_t Micros() const { return mMicros; }

    // Compares the stored fields directly; no conversion between seconds and micros happens here.
    bool operator==(const NQ_TInterval& o) const {
        return mSeconds == o.mSeconds && mMicros == o.mMicros;
    }

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;

private:
    int64_t mSeconds = 0;
    uint32_t mMicros = 0;
};
