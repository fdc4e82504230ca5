// Payload of a broadcast message: a polymorphic holder of one value, read by
// receivers during the call only.
#pragma once

#include <utility>

namespace KelSys {

class BroadcastParameter {
public:
    BroadcastParameter() = default;
    BroadcastParameter(const BroadcastParameter&) = default;
    BroadcastParameter& operator=(const BroadcastParameter&) = default;
    virtual ~BroadcastParameter() = default;
};

template <typename T>
class BroadcastSingleParameter : public BroadcastParameter {
public:
    explicit BroadcastSingleParameter(T value) : value_(std::move(value)) {}
    const T& GetValue() const noexcept { return value_; }

private:
    T value_;
};

}  // namespace KelSys
