// Intrusively counted object. The count starts at 0; the first RefPointer
// takes it to 1 and the last one destroys the object. AddRef/Release are
// public for callers that hold an extra reference by hand.
#pragma once

#include <atomic>
#include <cstdint>

namespace KelSys {

class RefObject {
public:
    void AddRef() const noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }
    // Destroys the object when the last reference goes.
    void Release() const noexcept {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    uint32_t GetRefCount() const noexcept { return refCount_.load(std::memory_order_acquire); }

protected:
    RefObject() noexcept = default;
    // A copy is a new object with its own count.
    RefObject(const RefObject&) noexcept {}
    RefObject& operator=(const RefObject&) noexcept { return *this; }
    virtual ~RefObject() = default;

private:
    mutable std::atomic<uint32_t> refCount_{0};
};

}  // namespace KelSys
