// Smart pointer to an intrusively counted object (RefObject and friends).
#pragma once

#include <KelSys/RefObject.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace KelSys {

// Counts through the object's own AddRef/Release.
struct IntrusiveRefCountingPolicy {
    // T needs callable AddRef and Release; for a RefObject, a Release that drops the count from 1
    // deletes it.
    template <typename T>
    static void AddRef(T* object) noexcept {
        object->AddRef();
    }
    template <typename T>
    static void Release(T* object) noexcept {
        object->Release();
    }
};

template <typename T, typename Policy = IntrusiveRefCountingPolicy>
class RefPointer {
public:
    RefPointer() noexcept = default;
    RefPointer(std::nullptr_t) noexcept {}
    // Takes a reference to `object` (a fresh object's count goes to 1).
    RefPointer(T* object) noexcept : object_(object) {
        // Null is stored without any counting.
        if (object_) Policy::AddRef(object_);
    }
    // Delegating to the raw-pointer constructor adds one reference for the copy.
    RefPointer(const RefPointer& other) noexcept : RefPointer(other.object_) {}
    // A move takes over the reference without touching the count and leaves `other` null.
    RefPointer(RefPointer&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // Only compiles when U* converts to T*; it adds its own reference.
    template <typename U>
    RefPointer(const RefPointer<U, Policy>& other) noexcept : RefPointer(other.Get()) {}
    ~RefPointer() {
        // May destroy the object when this held its last reference.
        if (object_) Policy::Release(object_);
    }

    RefPointer& operator=(const RefPointer& other) noexcept {
        // Copy-and-swap: the temporary takes the new reference before the old one is released in
        // the temporary's destructor, so self-assignment, and assigning an object held only
        // through this pointer, stay correct.
        RefPointer(other).Swap(*this);
        return *this;
    }
    RefPointer& operator=(RefPointer&& other) noexcept {
        RefPointer(std::move(other)).Swap(*this);
        return *this;
    }
    RefPointer& operator=(T* object) noexcept {
        // Assigning a fresh RefObject (count 0) takes its count to 1.
        RefPointer(object).Swap(*this);
        return *this;
    }

    void Reset() noexcept { RefPointer().Swap(*this); }
    void Swap(RefPointer& other) noexcept { std::swap(object_, other.object_); }

    T* Get() const noexcept { return object_; }
    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    // Requires a non-null object.
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool IsNull() const noexcept { return object_ == nullptr; }

    friend bool operator==(const RefPointer& a, const RefPointer& b) noexcept {
        return a.object_ == b.object_;
    }
    friend bool operator==(const RefPointer& a, std::nullptr_t) noexcept {
        return a.object_ == nullptr;
    }
    friend bool operator<(const RefPointer& a, const RefPointer& b) noexcept {
        // std::less gives a total order even for unrelated pointers, so RefPointers can key
        // ordered containers.
        return std::less<T*>()(a.object_, b.object_);
    }

private:
    // Holds one counted reference whenever it is non-null.
    T* object_ = nullptr;
};

}  // namespace KelSys
