/*
 * Implements NQ_TAny, a value holder with three states: Empty, Illegal, and Object (owning one
 * packable NQ_TObject). Copies clone the object through NQ_IPackable::NQ_Clone. Moves hand the
 * object over and leave the source Empty. Scalar and text constructors wrap their argument in the
 * matching NQ_T class and pass it to the unique_ptr constructor, which turns away objects that are
 * not packable. Equality checks state first, then class, then NQ_IsIdent.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TString.h>

#include <ostream>
#include <sstream>

namespace {
// Converts to the wrapper's own ValueType before construction, so a long goes into an NQ_TInt64
// with no implicit narrowing inside the wrapper.
template <class T, class V>
std::unique_ptr<NQ_TObject> Make(V v) {
    return std::unique_ptr<NQ_TObject>(new T(static_cast<typename T::ValueType>(v)));
}
}  // namespace

// No public constructor yields the Illegal state, so the shared constant is built through
// MakeIllegal.
const NQ_TAny NQ_TAny::Illegal = NQ_TAny::MakeIllegal();

NQ_TAny NQ_TAny::MakeIllegal() {
    NQ_TAny a;
    a.mState = State::Illegal;
    return a;
}

NQ_TAny::NQ_TAny() noexcept : mState(State::Empty) {}

// The state is copied as it stands. Empty and Illegal values hold no object, so nothing is cloned
// for them.
NQ_TAny::NQ_TAny(const NQ_TAny& other) : mState(other.mState) {
    if (other.mObject) {
        auto* pk = dynamic_cast<const NQ_IPackable*>(other.mObject.get());
        mObject.reset(dynamic_cast<NQ_TObject*>(pk->NQ_Clone()));
    }
}

// The source is set to Empty so that it no longer claims an object it has given away.
NQ_TAny::NQ_TAny(NQ_TAny&& other) noexcept
    : mState(other.mState), mObject(std::move(other.mObject)) {
    other.mState = State::Empty;
}

// Copy first, then move in: if cloning throws, *this is left untouched.
NQ_TAny& NQ_TAny::operator=(const NQ_TAny& other) {
    if (this != &other) {
        NQ_TAny copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NQ_TAny& NQ_TAny::operator=(NQ_TAny&& other) noexcept {
    if (this != &other) {
        // `other` may live inside the object we are about to drop.
        std::unique_ptr<NQ_TObject> old = std::move(mObject);
        // `old` is destroyed only when this block ends, after the new object is already in place.
        mState = other.mState;
        mObject = std::move(other.mObject);
        other.mState = State::Empty;
    }
    return *this;
}

NQ_TAny::~NQ_TAny() = default;

// A null pointer gives an Empty value, not an Illegal one.
NQ_TAny::NQ_TAny(std::unique_ptr<NQ_TObject> object) : mState(State::Empty) {
    if (!object) return;
    if (dynamic_cast<NQ_IPackable*>(object.get()) == nullptr) {
        NQ_THROW(NQ_EException(
            NQ_TString::Format("A %s cannot be held as a value", object->ClassName())));
    }
    mObject = std::move(object);
    mState = State::Object;
}

// The argument is cloned, not adopted, so the caller keeps ownership of its own object.
NQ_TAny::NQ_TAny(const NQ_TObject& object) : mState(State::Empty) {
    auto* pk = dynamic_cast<const NQ_IPackable*>(&object);
    if (pk == nullptr) {
        NQ_THROW(NQ_EException(
            NQ_TString::Format("A %s cannot be held as a value", object.ClassName())));
    }
    mObject.reset(dynamic_cast<NQ_TObject*>(pk->NQ_Clone()));
    mState = State::Object;
}

NQ_TAny::NQ_TAny(bool v) : NQ_TAny(Make<NQ_TBool>(v)) {}
NQ_TAny::NQ_TAny(int8_t v) : NQ_TAny(Make<NQ_TInt8>(v)) {}
NQ_TAny::NQ_TAny(uint8_t v) : NQ_TAny(Make<NQ_TUInt8>(v)) {}
NQ_TAny::NQ_TAny(int16_t v) : NQ_TAny(Make<NQ_TInt16>(v)) {}
NQ_TAny::NQ_TAny(uint16_t v) : NQ_TAny(Make<NQ_TUInt16>(v)) {}
NQ_TAny::NQ_TAny(int32_t v) : NQ_TAny(Make<NQ_TInt32>(v)) {}
NQ_TAny::NQ_TAny(uint32_t v) : NQ_TAny(Make<NQ_TUInt32>(v)) {}
// long and long long both map to NQ_TInt64 (and the unsigned forms to NQ_TUInt64). This lets
// int64_t and uint64_t match whichever of the two types the platform uses for them.
NQ_TAny::NQ_TAny(long v) : NQ_TAny(Make<NQ_TInt64>(v)) {}
NQ_TAny::NQ_TAny(unsigned long v) : NQ_TAny(Make<NQ_TUInt64>(v)) {}
NQ_TAny::NQ_TAny(long long v) : NQ_TAny(Make<NQ_TInt64>(v)) {}
NQ_TAny::NQ_TAny(unsigned long long v) : NQ_TAny(Make<NQ_TUInt64>(v)) {}
NQ_TAny::NQ_TAny(float v) : NQ_TAny(Make<NQ_TFloat>(v)) {}
NQ_TAny::NQ_TAny(double v) : NQ_TAny(Make<NQ_TDouble>(v)) {}
// Text arguments become NQ_TString values, so NQ_TString's UTF-8 rules apply, including invalid
// bytes turning into U+FFFD.
NQ_TAny::NQ_TAny(const char* utf8) : NQ_TAny(std::unique_ptr<NQ_TObject>(new NQ_TString(utf8))) {}
NQ_TAny::NQ_TAny(const std::string& utf8)
    : NQ_TAny(std::unique_ptr<NQ_TObject>(new NQ_TString(utf8))) {}
NQ_TAny::NQ_TAny(const wchar_t* wide)
    : NQ_TAny(std::unique_ptr<NQ_TObject>(new NQ_TString(wide))) {}
NQ_TAny::NQ_TAny(const std::wstring& wide)
    : NQ_TAny(std::unique_ptr<NQ_TObject>(new NQ_TString(wide))) {}
NQ_TAny::NQ_TAny(const std::u16string& text)
    : NQ_TAny(std::unique_ptr<NQ_TObject>(new NQ_TString(text))) {}

void NQ_TAny::Clear() {
    mObject.reset();
    mState = State::Empty;
}

// An Illegal value also becomes Empty here, and the returned pointer is null for both Empty and
// Illegal.
std::unique_ptr<NQ_TObject> NQ_TAny::Release() {
    mState = State::Empty;
    return std::move(mObject);
}

const char* NQ_TAny::ClassName() const {
    switch (mState) {
        case State::Empty:
            return "";
        case State::Illegal:
            return "NQ_TAny::Illegal";
        case State::Object:
            break;
    }
    return mObject->ClassName();
}

// With no object held, the illegal-cast error names the held class as "" (Empty) or
// "NQ_TAny::Illegal".
NQ_TObject& NQ_TAny::DynamicCast(const char* className, const char* file, int line) {
    if (!mObject) NQ_ThrowIllegalCast(className ? className : "", ClassName(), file, line);
    return mObject->DynamicCast(className, file, line);
}

const NQ_TObject& NQ_TAny::DynamicCast(const char* className, const char* file, int line) const {
    if (!mObject) NQ_ThrowIllegalCast(className ? className : "", ClassName(), file, line);
    // The cast to const makes the call pick the object's const DynamicCast overload.
    return static_cast<const NQ_TObject&>(*mObject).DynamicCast(className, file, line);
}

// Two Empty values are equal, and so are two Illegal ones, but Empty never equals Illegal. The
// class check comes before NQ_IsIdent, so NQ_TInt32 5 and NQ_TInt64 5 are unequal.
bool NQ_TAny::operator==(const NQ_TAny& other) const {
    if (mState != other.mState) return false;
    if (mState != State::Object) return true;
    if (mObject->ClassObject() != other.mObject->ClassObject()) return false;
    auto* a = dynamic_cast<const NQ_IPackable*>(mObject.get());
    auto* b = dynamic_cast<const NQ_IPackable*>(other.mObject.get());
    return a->NQ_IsIdent(*b);
}

void NQ_TAny::PrintOn(std::ostream& out) const {
    switch (mState) {
        case State::Empty:
            out << "empty";
            return;
        case State::Illegal:
            out << "illegal";
            return;
        case State::Object:
            break;
    }
    // An object that is not printable is written as "ClassName:<object>".
    if (auto* pr = dynamic_cast<const NQ_IPrintable*>(mObject.get())) {
        pr->PrintOn(out);
    } else {
        out << mObject->ClassName() << ":<object>";
    }
}

std::string NQ_TAny::ToString() const {
    std::ostringstream s;
    PrintOn(s);
    return s.str();
}

std::ostream& operator<<(std::ostream& out, const NQ_TAny& value) {
    value.PrintOn(out);
    return out;
}
