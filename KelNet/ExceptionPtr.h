#pragma once

#include <KelNet/Exception.h>

#include <memory>

namespace KelNet {

// Carries an exception of the family out of a thread. Copying moves the held exception to
// the copy, so a rethrown holder leaves the source empty.
class ExceptionPtr : public Exception {
public:
    explicit ExceptionPtr(Exception* held = nullptr);
    ExceptionPtr(const ExceptionPtr& other);
    ExceptionPtr& operator=(const ExceptionPtr& other);
    ~ExceptionPtr() override;

    Exception* clone() const override;
    std::uint32_t family() const override;
    const char* familyName() const override;
    std::string& message(std::string& out) const override;

    bool empty() const { return !mHeld; }
    const Exception* get() const { return mHeld.get(); }
    void reset(Exception* held = nullptr) { mHeld.reset(held); }

protected:
    const char* do_name() const override;

private:
    mutable std::unique_ptr<Exception> mHeld;
};

}  // namespace KelNet
