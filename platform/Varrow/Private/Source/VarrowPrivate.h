// Helpers shared by the units of the ticket library (private).
#pragma once

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/TK_ETicketException.h>

#include <cstdint>
#include <iosfwd>
#include <string>

class TK_ITypeInfo;

// Registers a type class under its own name with TK_ITypeInfo as interface.
#define TK_DEFINE_TYPE_CLASS(Class)                                                            \
    NQ_TClass* Class::StaticClassObject() {                                                    \
        static NQ_TClass* const cls = [] {                                                     \
            NQ_TClass* c = NQ_MakeClassObject<Class>(#Class, NQ_TObject::StaticClassObject()); \
            c->AddInterface(TK_ITypeInfo::StaticClassObject());                                \
            return c;                                                                          \
        }();                                                                                   \
        return cls;                                                                            \
    }                                                                                          \
    NQ_TClass* Class::ClassObject() const {                                                    \
        return StaticClassObject();                                                            \
    }

namespace Varrow {

// First item of every packed object of the library; a different number is a
// packing this library cannot read.
constexpr uint8_t kPackVersion = 1;

void PackVersion(NQ_IPacking& packer);
void UnpackVersion(NQ_IUnpacking& unpacker, const char* className);

[[noreturn]] void ThrowNotATicket(const std::string& message, const char* file, int line);
#define VARROW_NOT_A_TICKET(message) ::Varrow::ThrowNotATicket((message), __FILE__, __LINE__)

// Runs `body` (which unpacks into a fresh object and assigns it at its end);
// a failure of the packed input becomes TK_ENotATicket naming the class.
template <class F>
void GuardedUnpack(const char* className, F&& body) {
    try {
        body();
    } catch (const TK_ETicketException&) {
        throw;
    } catch (const NQ_EException& e) {
        ThrowNotATicket(std::string("Malformed packed ") + className + ": " + e.NQ_Message().Utf8(),
                        __FILE__, __LINE__);
    }
}

// The object in the ticket-file notation, on one line (the printable form of
// the library's classes).
void PrintObject(std::ostream& out, const NQ_TObject& object);

}  // namespace Varrow
