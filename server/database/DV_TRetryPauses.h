// The pauses between attempts at a service that did not answer.
#pragma once

#include <algorithm>
#include <cstdint>

// The first, then each twice the one before, up to the maximum.
class DV_TRetryPauses {
public:
    DV_TRetryPauses(uint32_t firstMs, uint32_t maxMs)
        : mMaxMs(maxMs), mMs(std::min(firstMs, maxMs)) {}
    uint32_t Ms() const { return mMs; }
    void Grow() { mMs = mMs > mMaxMs / 2 ? mMaxMs : mMs * 2; }

private:
    uint32_t mMaxMs;
    uint32_t mMs;
};
