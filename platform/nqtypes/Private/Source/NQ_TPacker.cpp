/*
 * Writes values into a caller-owned string as a byte stream. Each item starts with a one-byte tag
 * followed by one of: a fixed-width little-endian payload, a 32-bit length and bytes, or a framed
 * object. Builtin classes get a tag of kBuiltin plus their table code and pack their fields
 * straight after it. Other packable objects are written as kObject with their class name and a
 * length patched in after the body. Opaque values replay their stored name and body. NQ_PackValue
 * adds the magic prefix and the overall size check.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TUnpacker.h>

#include "NQ_Wire.h"

#include <cstring>

namespace {
template <typename U>
void PutLE(std::string& out, U v) {
    // Byte i holds bits 8i to 8i+7, so the uint16 value 0x1234 is written as 0x34 then 0x12 on any
    // host.
    for (std::size_t i = 0; i < sizeof(U); ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutName(std::string& out, std::string_view name) {
    // Names are capped at NQ_kMaxClassNameLength before the 16-bit length prefix is written.
    if (name.size() > NQ_kMaxClassNameLength)
        NQ_THROW(NQ_EException("Class or frame name too long to pack"));
    PutLE<uint16_t>(out, static_cast<uint16_t>(name.size()));
    out.append(name);
}

void PutLength(std::string& out, std::size_t n) {
    if (n > NQ_kMaxPackedSize) NQ_THROW(NQ_EException("Value too large to pack"));
    PutLE<uint32_t>(out, static_cast<uint32_t>(n));
}
}  // namespace

namespace nq_wire {
namespace {
// Index 0 stays null so code 0 can mean no builtin; the lookups below start at 1 and never pass
// the null entry to strcmp.
const char* const kBuiltinNames[kBuiltinCount] = {
    nullptr,        "NQ_TBool",   "NQ_TInt8",    "NQ_TUInt8",  "NQ_TInt16", "NQ_TUInt16",
    "NQ_TInt32",    "NQ_TUInt32", "NQ_TInt64",   "NQ_TUInt64", "NQ_TFloat", "NQ_TDouble",
    "NQ_TString",   "NQ_TDict",   "NQ_TList",    "NQ_TArray",  "NQ_TTree",  "NQ_TURL",
    "NQ_TUserInfo", "NQ_TTime",   "NQ_TInterval"};
}
const char* BuiltinName(uint8_t code) {
    return code > 0 && code < kBuiltinCount ? kBuiltinNames[code] : nullptr;
}
uint8_t BuiltinCode(const char* name) {
    for (uint8_t c = 1; c < kBuiltinCount; ++c)
        if (std::strcmp(kBuiltinNames[c], name) == 0) return c;
    return 0;
}
}  // namespace nq_wire

NQ_TPacker::NQ_TPacker(std::string& out) : mOut(&out) {}

std::string NQ_TPacker::Take() {
    // The clear is needed because a moved-from string's contents are not guaranteed; afterwards
    // the bound string is empty and ready for new output.
    std::string r = std::move(*mOut);
    mOut->clear();
    return r;
}

void NQ_TPacker::OpenFrame(std::string_view name) {
    *mOut += static_cast<char>(nq_wire::kFrameOpen);
    PutName(*mOut, name);
}
void NQ_TPacker::CloseFrame() {
    *mOut += static_cast<char>(nq_wire::kFrameClose);
}

void NQ_TPacker::PackBool(bool v) {
    *mOut += static_cast<char>(nq_wire::kBool);
    *mOut += static_cast<char>(v ? 1 : 0);
}
void NQ_TPacker::PackInt8(int8_t v) {
    *mOut += static_cast<char>(nq_wire::kInt8);
    *mOut += static_cast<char>(v);
}
void NQ_TPacker::PackUInt8(uint8_t v) {
    *mOut += static_cast<char>(nq_wire::kUInt8);
    *mOut += static_cast<char>(v);
}
void NQ_TPacker::PackInt16(int16_t v) {
    *mOut += static_cast<char>(nq_wire::kInt16);
    PutLE<uint16_t>(*mOut, static_cast<uint16_t>(v));
}
void NQ_TPacker::PackUInt16(uint16_t v) {
    *mOut += static_cast<char>(nq_wire::kUInt16);
    PutLE<uint16_t>(*mOut, v);
}
void NQ_TPacker::PackInt32(int32_t v) {
    *mOut += static_cast<char>(nq_wire::kInt32);
    PutLE<uint32_t>(*mOut, static_cast<uint32_t>(v));
}
void NQ_TPacker::PackUInt32(uint32_t v) {
    *mOut += static_cast<char>(nq_wire::kUInt32);
    PutLE<uint32_t>(*mOut, v);
}
void NQ_TPacker::PackInt64(int64_t v) {
    *mOut += static_cast<char>(nq_wire::kInt64);
    PutLE<uint64_t>(*mOut, static_cast<uint64_t>(v));
}
void NQ_TPacker::PackUInt64(uint64_t v) {
    *mOut += static_cast<char>(nq_wire::kUInt64);
    PutLE<uint64_t>(*mOut, v);
}
void NQ_TPacker::PackFloat(float v) {
    // Floats are sent as their raw bit pattern through memcpy, which keeps NaN payloads and
    // negative zero exactly.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    *mOut += static_cast<char>(nq_wire::kFloat);
    PutLE<uint32_t>(*mOut, bits);
}
void NQ_TPacker::PackDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    *mOut += static_cast<char>(nq_wire::kDouble);
    PutLE<uint64_t>(*mOut, bits);
}
void NQ_TPacker::PackText(std::string_view utf8) {
    *mOut += static_cast<char>(nq_wire::kText);
    PutLength(*mOut, utf8.size());
    mOut->append(utf8);
}
void NQ_TPacker::PackString(const NQ_TString& v) {
    PackText(v.Utf8());
}
void NQ_TPacker::PackBytes(std::string_view bytes) {
    *mOut += static_cast<char>(nq_wire::kBytes);
    PutLength(*mOut, bytes.size());
    mOut->append(bytes);
}
// Unlike text and byte lengths, a count is not checked against NQ_kMaxPackedSize.
void NQ_TPacker::PackCount(uint32_t n) {
    *mOut += static_cast<char>(nq_wire::kCount);
    PutLE<uint32_t>(*mOut, n);
}

void NQ_TPacker::PackValue(const NQ_TAny& v) {
    if (v.IsEmpty()) {
        *mOut += static_cast<char>(nq_wire::kEmpty);
    } else if (v.IsIllegal()) {
        *mOut += static_cast<char>(nq_wire::kIllegal);
    } else {
        PackObject(*v.Object());
    }
}

void NQ_TPacker::PackObject(const NQ_TObject& object) {
    // An opaque value is written under its stored class name with the saved body as is, so a class
    // unknown here round-trips unchanged.
    if (auto* opaque = dynamic_cast<const NQ_TOpaque*>(&object)) {
        *mOut += static_cast<char>(nq_wire::kObject);
        PutName(*mOut, opaque->OriginalClassName());
        PutLength(*mOut, opaque->Body().size());
        mOut->append(opaque->Body());
        return;
    }
    auto* pk = dynamic_cast<const NQ_IPackable*>(&object);
    if (pk == nullptr)
        NQ_THROW(NQ_EException(NQ_TString::Format("A %s cannot be packed", object.ClassName())));
    const uint8_t code = nq_wire::BuiltinCode(object.ClassName());
    // Builtin objects carry no name or length; their fields follow the tag byte directly.
    if (code != 0) {
        *mOut += static_cast<char>(nq_wire::kBuiltin + code);
        pk->NQ_Pack(*this);
        return;
    }
    *mOut += static_cast<char>(nq_wire::kObject);
    PutName(*mOut, object.NQ_PackClassObject()->NameString());
    // A zero placeholder reserves the length. After packing, a 10-byte body turns it into 0A 00 00
    // 00.
    const std::size_t lengthAt = mOut->size();
    PutLE<uint32_t>(*mOut, 0);
    pk->NQ_Pack(*this);
    const std::size_t body = mOut->size() - lengthAt - 4;
    if (body > NQ_kMaxPackedSize) NQ_THROW(NQ_EException("Value too large to pack"));
    for (std::size_t i = 0; i < 4; ++i)
        (*mOut)[lengthAt + i] = static_cast<char>((body >> (8 * i)) & 0xFF);
}

std::string NQ_PackValue(const NQ_TAny& value) {
    std::string out(NQ_kPackMagic);
    NQ_TPacker p(out);
    p.PackValue(value);
    // The limit is checked again on the whole output, magic included, since builtin bodies and
    // counts carry no size check of their own.
    if (out.size() > NQ_kMaxPackedSize) NQ_THROW(NQ_EException("Value too large to pack"));
    return out;
}
