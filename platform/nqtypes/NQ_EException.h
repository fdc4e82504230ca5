// The exception of the middleware and of every program that uses it. Not a
// std::exception. Subclasses are registered by class name, so a remote
// exception is re-created as its own class (see NQ_EIllegalCast etc. below).
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <iosfwd>
#include <string>

// Inside an exception class body: class object, copy and rethrow as own class.
#define NQ_DECLARE_EXCEPTION(Class)               \
    NQ_DECLARE_PACKABLE(Class)                    \
public:                                           \
    [[noreturn]] void NQ_Throw() const override { \
        throw Class(*this);                       \
    }                                             \
                                                  \
private:

class NQ_EException : public NQ_TObject,
                      public virtual NQ_IThrowable,
                      public virtual NQ_IPackable,
                      public virtual NQ_IPrintable {
    NQ_DECLARE_EXCEPTION(NQ_EException)
public:
    NQ_EException() = default;
    explicit NQ_EException(const NQ_TString& message);
    NQ_EException(const NQ_TString& message, const NQ_TAny& data);
    NQ_EException(const NQ_EException&) = default;
    NQ_EException& operator=(const NQ_EException&) = default;
    ~NQ_EException() override;

    const NQ_TString& NQ_Message() const { return mMessage; }
    NQ_TString& NQ_Message() { return mMessage; }
    // Attached data, e.g. the command name after "No such method".
    const NQ_TAny& NQ_Data() const { return mData; }
    NQ_TAny& NQ_Data() { return mData; }
    const NQ_TString& NQ_ExceptionFile() const { return mFile; }
    int32_t NQ_ExceptionLine() const { return mLine; }
    const NQ_TString& NQ_StackTrace() const { return mStackTrace; }
    // The message as UTF-8 (for log lines).
    const char* what() const { return mMessage.c_str(); }

    // Records where the exception is thrown and the calling stack.
    void NQ_SetThrowPoint(const char* file, int line);

    // NQ_EException's own part: message, data, file, line, stack trace.
    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    // "Class: message (file:line)" plus the data when there is some.
    void PrintOn(std::ostream& out) const override;
    std::string ToString() const;

private:
    NQ_TString mMessage;
    NQ_TAny mData;
    NQ_TString mFile;
    int32_t mLine = 0;
    NQ_TString mStackTrace;
};

std::ostream& operator<<(std::ostream& out, const NQ_EException& e);

// Records file and line on an exception object before it is thrown:
//   NQ_EException e("text"); __PREPARE_FOR_THROW__(e); throw e;
#define __PREPARE_FOR_THROW__(e) (e).NQ_SetThrowPoint(__FILE__, __LINE__)
// Throws the exception made by `expr` (its own class) with file and line.
#define NQ_THROW(expr)                                   \
    do {                                                 \
        auto nq_thrown_ = (expr);                        \
        nq_thrown_.NQ_SetThrowPoint(__FILE__, __LINE__); \
        throw nq_thrown_;                                \
    } while (0)

// A registered subclass with no data of its own. Its packed form is its
// superclass's part inside a frame named after the superclass.
#define NQ_DECLARE_EXCEPTION_SUBCLASS(Class, Super)                                     \
    class Class : public Super {                                                        \
        NQ_DECLARE_EXCEPTION(Class)                                                     \
    public:                                                                             \
        Class() = default;                                                              \
        Class(const Class&) = default;                                                  \
        Class& operator=(const Class&) = default;                                       \
        explicit Class(const NQ_TString& message) : Super(message) {}                   \
        Class(const NQ_TString& message, const NQ_TAny& data) : Super(message, data) {} \
        void NQ_Pack(NQ_IPacking& packer) const override;                               \
        void NQ_Unpack(NQ_IUnpacking& unpacker) override;                               \
    };

// In one source file: registration and the framed packing of such a subclass.
#define NQ_DEFINE_EXCEPTION_SUBCLASS(Class, Super)                    \
    NQ_DEFINE_CLASS(Class, #Class, Super)                             \
    void Class::NQ_Pack(NQ_IPacking& packer) const {                  \
        packer.OpenFrame(Super::StaticClassObject()->NameString());   \
        Super::NQ_Pack(packer);                                       \
        packer.CloseFrame();                                          \
    }                                                                 \
    void Class::NQ_Unpack(NQ_IUnpacking& unpacker) {                  \
        unpacker.OpenFrame(Super::StaticClassObject()->NameString()); \
        Super::NQ_Unpack(unpacker);                                   \
        unpacker.CloseFrame();                                        \
    }

// A checked cast failed; the data holds the expected class name.
NQ_DECLARE_EXCEPTION_SUBCLASS(NQ_EIllegalCast, NQ_EException)
// The LogonServer does not know the user.
NQ_DECLARE_EXCEPTION_SUBCLASS(NQ_ENoSuchUser, NQ_EException)
// The LogonServer refused the password.
NQ_DECLARE_EXCEPTION_SUBCLASS(NQ_EThreadIllegalUserOrPassword, NQ_EException)
// NQ_TURL::LocalName of a URL that names no local file.
NQ_DECLARE_EXCEPTION_SUBCLASS(NQ_ENotALocalURL, NQ_EException)
