// Counter base for classes that are held by RefPointer but are not otherwise
// RefObjects in their design. Same counting rules as RefObject.
#pragma once

#include <KelSys/RefObject.h>

namespace KelSys {

class IntrusiveRefCountedBase : public RefObject {
protected:
    IntrusiveRefCountedBase() noexcept = default;
    ~IntrusiveRefCountedBase() override = default;
};

}  // namespace KelSys
