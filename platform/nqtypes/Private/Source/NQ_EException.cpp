/*
 * Implements the root exception type: a message, an optional data value, and the throw point
 * (file, line and raw stack addresses). NQ_SetThrowPoint fills the throw-point fields. NQ_Pack and
 * NQ_Unpack move all five fields in one fixed order. NQ_IsIdent compares the exceptions, and
 * PrintOn and ToString give one text form. The macros at the end define the exception subclasses
 * on top of this class.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>

#include <execinfo.h>

#include <cstdlib>
#include <ostream>
#include <sstream>

namespace {
constexpr int kMaxStackFrames = 24;
}

NQ_DEFINE_CLASS(NQ_EException, "NQ_EException", NQ_TObject)

NQ_EException::NQ_EException(const NQ_TString& message) : mMessage(message) {}

NQ_EException::NQ_EException(const NQ_TString& message, const NQ_TAny& data)
    : mMessage(message), mData(data) {}

NQ_EException::~NQ_EException() = default;

// A null file is kept as empty text, so PrintOn then leaves out the "(file:line)" part.
void NQ_EException::NQ_SetThrowPoint(const char* file, int line) {
    mFile = NQ_TString(file ? file : "");
    mLine = line;
    void* frames[kMaxStackFrames];
    // backtrace fills at most kMaxStackFrames addresses. Frame 0 is this function itself, so the
    // loop starts at 1, and the trace begins at the code that recorded the throw point.
    const int n = backtrace(frames, kMaxStackFrames);
    std::ostringstream s;
    s << std::hex;
    // Addresses only: resolving symbols here would cost every throw.
    for (int i = 1; i < n; ++i) s << (i > 1 ? " " : "") << frames[i];
    mStackTrace = NQ_TString(s.str());
}

// The order here (message, data, file, line, stack) must match NQ_Unpack exactly, or every later
// field is read wrongly.
void NQ_EException::NQ_Pack(NQ_IPacking& packer) const {
    packer.PackString(mMessage);
    packer.PackValue(mData);
    packer.PackString(mFile);
    packer.PackInt32(mLine);
    packer.PackString(mStackTrace);
}

// Every field is read into locals before any member is assigned, so an unpack that throws partway
// leaves this exception unchanged.
void NQ_EException::NQ_Unpack(NQ_IUnpacking& unpacker) {
    NQ_TString message = unpacker.UnpackString();
    NQ_TAny data = unpacker.UnpackValue();
    NQ_TString file = unpacker.UnpackString();
    const int32_t line = unpacker.UnpackInt32();
    NQ_TString stack = unpacker.UnpackString();
    mMessage = std::move(message);
    mData = std::move(data);
    mFile = std::move(file);
    mLine = line;
    mStackTrace = std::move(stack);
}

// The stack trace is not compared, so two throws from the same file and line with equal message
// and data count as identical. Different subclasses never match, because the class objects must be
// equal.
bool NQ_EException::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_EException*>(&other);
    return o != nullptr && o->ClassObject() == ClassObject() && o->mMessage == mMessage &&
           o->mData == mData && o->mFile == mFile && o->mLine == mLine;
}

void NQ_EException::PrintOn(std::ostream& out) const {
    out << ClassName() << ": " << mMessage.Utf8();
    if (mData.HasObject()) out << " [" << mData << ']';
    if (!mFile.Empty()) out << " (" << mFile.Utf8() << ':' << mLine << ')';
}

std::string NQ_EException::ToString() const {
    std::ostringstream s;
    PrintOn(s);
    return s.str();
}

std::ostream& operator<<(std::ostream& out, const NQ_EException& e) {
    e.PrintOn(out);
    return out;
}

NQ_DEFINE_EXCEPTION_SUBCLASS(NQ_EIllegalCast, NQ_EException)
NQ_DEFINE_EXCEPTION_SUBCLASS(NQ_ENoSuchUser, NQ_EException)
NQ_DEFINE_EXCEPTION_SUBCLASS(NQ_EThreadIllegalUserOrPassword, NQ_EException)
NQ_DEFINE_EXCEPTION_SUBCLASS(NQ_ENotALocalURL, NQ_EException)
