// One middleware value of any kind. Holds nothing (empty, default), the
// Illegal marker, or one packable object: the scalar classes (NQ_TBool,
// NQ_TInt8 ... NQ_TUInt64, NQ_TFloat, NQ_TDouble), NQ_TString, containers,
// URLs, times, exceptions, or any registered packable class of another
// library. Copies are deep.
#pragma once

#include <nqtypes/NQ_TObject.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>

class NQ_TAny {
public:
    // Stands for "no value": answered for an absent dictionary key.
    static const NQ_TAny Illegal;

    NQ_TAny() noexcept;
    NQ_TAny(const NQ_TAny& other);
    NQ_TAny(NQ_TAny&& other) noexcept;
    NQ_TAny& operator=(const NQ_TAny& other);
    NQ_TAny& operator=(NQ_TAny&& other) noexcept;
    ~NQ_TAny();

    NQ_TAny(bool v);
    NQ_TAny(int8_t v);
    NQ_TAny(uint8_t v);
    NQ_TAny(int16_t v);
    NQ_TAny(uint16_t v);
    NQ_TAny(int32_t v);
    NQ_TAny(uint32_t v);
    NQ_TAny(long v);                // 64-bit
    NQ_TAny(unsigned long v);       // 64-bit
    NQ_TAny(long long v);           // 64-bit
    NQ_TAny(unsigned long long v);  // 64-bit
    NQ_TAny(float v);
    NQ_TAny(double v);
    NQ_TAny(const char* utf8);
    NQ_TAny(const std::string& utf8);
    NQ_TAny(const wchar_t* wide);
    NQ_TAny(const std::wstring& wide);
    NQ_TAny(const std::u16string& text);
    // Any other pointer would silently become a bool.
    template <class T>
    NQ_TAny(T*) = delete;

    // A copy of a packable object (throws NQ_EException when it is not packable).
    NQ_TAny(const NQ_TObject& object);
    // Takes the object over without a copy.
    template <class T, class = std::enable_if_t<std::is_base_of_v<NQ_TObject, std::decay_t<T>> &&
                                                !std::is_lvalue_reference_v<T>>>
    NQ_TAny(T&& object)
        : NQ_TAny(std::unique_ptr<NQ_TObject>(new std::decay_t<T>(std::move(object)))) {}
    explicit NQ_TAny(std::unique_ptr<NQ_TObject> object);

    static NQ_TAny MakeIllegal();

    bool IsEmpty() const { return mState == State::Empty; }
    bool IsIllegal() const { return mState == State::Illegal; }
    bool HasObject() const { return mState == State::Object; }
    void Clear();

    const NQ_TObject* Object() const { return mObject.get(); }
    NQ_TObject* Object() { return mObject.get(); }
    std::unique_ptr<NQ_TObject> Release();
    // Class name of the held object; "" when empty, "NQ_TAny::Illegal" for Illegal.
    const char* ClassName() const;

    // Checked casts: see NQ_TObject::DynamicCast. Empty and Illegal fail too.
    NQ_TObject& DynamicCast(const char* className, const char* file, int line);
    const NQ_TObject& DynamicCast(const char* className, const char* file, int line) const;
    template <class T>
    T& DynamicCast(const char* file, int line) {
        if (!mObject) NQ_ThrowIllegalCast(T::StaticClassObject()->Name(), ClassName(), file, line);
        return mObject->DynamicCast<T>(file, line);
    }
    template <class T>
    const T& DynamicCast(const char* file, int line) const {
        if (!mObject) NQ_ThrowIllegalCast(T::StaticClassObject()->Name(), ClassName(), file, line);
        return static_cast<const NQ_TObject&>(*mObject).DynamicCast<T>(file, line);
    }
    template <class T>
    const T* TryCast() const {
        return mObject ? static_cast<const NQ_TObject&>(*mObject).TryCast<T>() : nullptr;
    }
    template <class T>
    T* TryCast() {
        return mObject ? mObject->TryCast<T>() : nullptr;
    }
    template <class T>
    bool Is() const {
        return TryCast<T>() != nullptr;
    }

    // Same class and deep-equal content; Illegal equals Illegal, empty equals empty.
    bool operator==(const NQ_TAny& other) const;
    bool operator!=(const NQ_TAny& other) const { return !(*this == other); }

    // The typed text form, e.g. i32:5, str:"a", dict:{k=u8:1}.
    void PrintOn(std::ostream& out) const;
    std::string ToString() const;

private:
    enum class State : uint8_t { Empty, Illegal, Object };
    State mState;
    std::unique_ptr<NQ_TObject> mObject;
};

std::ostream& operator<<(std::ostream& out, const NQ_TAny& value);
