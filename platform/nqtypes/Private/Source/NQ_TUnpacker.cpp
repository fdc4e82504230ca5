/*
 * Reads the tagged binary value encoding. Each item is a one-byte tag followed by fixed-width
 * little-endian numbers or a byte run with a u32 length, and Take is the one bounds-checked cursor
 * over mData. UnpackValue picks a path from the tag. Built-in classes read their body inline from
 * the same stream, while named classes read their sized body through a fresh unpacker that must
 * consume all of it. mDepth counts nesting across frames and sub-unpackers, up to NQ_kMaxNesting,
 * and a named class this process cannot create becomes the nearest registered exception or an
 * NQ_TOpaque.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TClass.h>
#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TUnpacker.h>

#include "NQ_Wire.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

namespace {
[[noreturn]] void Malformed(const char* what) {
    NQ_THROW(NQ_EException(NQ_TString("Malformed packed value: ") + NQ_TString(what)));
}

// A new object of the built-in class. The factories are looked up once, not per value: a
// large ticket holds many thousands of values.
NQ_TObject* CreateBuiltin(uint8_t code) {
    // Concurrent first lookups may each call Find and store; the atomic slot keeps that
    // well-defined. A class that is not registered or has no factory yields null and is looked up
    // again next time.
    static std::array<std::atomic<NQ_TClass::TFactory>, nq_wire::kBuiltinCount> factories{};
    std::atomic<NQ_TClass::TFactory>& slot = factories[code];
    NQ_TClass::TFactory factory = slot.load(std::memory_order_acquire);
    if (factory == nullptr) {
        const NQ_TClass* cls = NQ_TClass::Find(nq_wire::BuiltinName(code));
        if (cls == nullptr || cls->Factory() == nullptr) return nullptr;
        factory = cls->Factory();
        slot.store(factory, std::memory_order_release);
    }
    return factory();
}
}  // namespace

NQ_TUnpacker::NQ_TUnpacker(std::string_view data, uint32_t depth) : mData(data), mDepth(depth) {
    if (data.size() > NQ_kMaxPackedSize) Malformed("too large");
}

const char* NQ_TUnpacker::Take(std::size_t n) {
    // Written as a subtraction so a huge n cannot wrap mPos + n; the cursor advances only when n
    // bytes remain.
    if (n > mData.size() - mPos) Malformed("truncated");
    const char* p = mData.data() + mPos;
    mPos += n;
    return p;
}

uint64_t NQ_TUnpacker::Fixed(std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Take(n));
    uint64_t v = 0;
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

uint8_t NQ_TUnpacker::Tag(uint8_t expected) {
    const uint8_t t = static_cast<uint8_t>(*Take(1));
    if (t != expected) Malformed("unexpected item");
    return t;
}

std::string_view NQ_TUnpacker::Name16() {
    const std::size_t n = static_cast<std::size_t>(Fixed(2));
    if (n == 0 || n > NQ_kMaxClassNameLength) Malformed("bad name");
    return std::string_view(Take(n), n);
}

std::string_view NQ_TUnpacker::Sized32() {
    const std::size_t n = static_cast<std::size_t>(Fixed(4));
    return std::string_view(Take(n), n);
}

void NQ_TUnpacker::ExpectEnd() const {
    if (!AtEnd()) Malformed("trailing bytes");
}

void NQ_TUnpacker::OpenFrame(std::string_view name) {
    Tag(nq_wire::kFrameOpen);
    // The frame must carry exactly the expected class name, and each open frame counts toward the
    // nesting limit.
    if (Name16() != name) Malformed("unexpected frame");
    if (++mDepth > NQ_kMaxNesting) Malformed("nested too deeply");
}

void NQ_TUnpacker::CloseFrame() {
    Tag(nq_wire::kFrameClose);
    // Depth never drops below zero, even for a close with no matching open.
    if (mDepth > 0) --mDepth;
}

bool NQ_TUnpacker::UnpackBool() {
    Tag(nq_wire::kBool);
    const uint8_t v = static_cast<uint8_t>(Fixed(1));
    if (v > 1) Malformed("bad bool");
    return v == 1;
}
int8_t NQ_TUnpacker::UnpackInt8() {
    Tag(nq_wire::kInt8);
    // The low byte is reinterpreted, so 0xFF reads as -1.
    return static_cast<int8_t>(Fixed(1));
}
uint8_t NQ_TUnpacker::UnpackUInt8() {
    Tag(nq_wire::kUInt8);
    return static_cast<uint8_t>(Fixed(1));
}
int16_t NQ_TUnpacker::UnpackInt16() {
    Tag(nq_wire::kInt16);
    return static_cast<int16_t>(Fixed(2));
}
uint16_t NQ_TUnpacker::UnpackUInt16() {
    Tag(nq_wire::kUInt16);
    return static_cast<uint16_t>(Fixed(2));
}
int32_t NQ_TUnpacker::UnpackInt32() {
    Tag(nq_wire::kInt32);
    return static_cast<int32_t>(Fixed(4));
}
uint32_t NQ_TUnpacker::UnpackUInt32() {
    Tag(nq_wire::kUInt32);
    return static_cast<uint32_t>(Fixed(4));
}
int64_t NQ_TUnpacker::UnpackInt64() {
    Tag(nq_wire::kInt64);
    return static_cast<int64_t>(Fixed(8));
}
uint64_t NQ_TUnpacker::UnpackUInt64() {
    Tag(nq_wire::kUInt64);
    return Fixed(8);
}
float NQ_TUnpacker::UnpackFloat() {
    Tag(nq_wire::kFloat);
    const uint32_t bits = static_cast<uint32_t>(Fixed(4));
    float v;
    // The bits are copied, not converted, so NaN payloads and signed zeros come back as written.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
double NQ_TUnpacker::UnpackDouble() {
    Tag(nq_wire::kDouble);
    const uint64_t bits = Fixed(8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// Text and string share the kText tag and differ only in the returned type.
std::string NQ_TUnpacker::UnpackText() {
    Tag(nq_wire::kText);
    return std::string(Sized32());
}
NQ_TString NQ_TUnpacker::UnpackString() {
    Tag(nq_wire::kText);
    return NQ_TString(Sized32());
}
std::string NQ_TUnpacker::UnpackBytes() {
    Tag(nq_wire::kBytes);
    return std::string(Sized32());
}
uint32_t NQ_TUnpacker::UnpackCount(uint32_t minItemBytes) {
    Tag(nq_wire::kCount);
    // With n = 1000 and minItemBytes = 8, at least 8000 bytes must remain. A minItemBytes of 0
    // counts as 1, and the 64-bit product cannot overflow.
    const uint32_t n = static_cast<uint32_t>(Fixed(4));
    // Never size anything by a claim the remaining input cannot back.
    if (static_cast<uint64_t>(n) * (minItemBytes ? minItemBytes : 1) > Remaining())
        Malformed("count larger than the input");
    return n;
}

NQ_TAny NQ_TUnpacker::UnpackValue() {
    NQ_TAny v;
    UnpackValue(v);
    return v;
}

namespace {
// An exception of a class this process does not know: its packed body is the
// chain of superclass frames. Re-create the nearest registered exception class
// of the chain, with the message and the rest kept.
std::unique_ptr<NQ_TObject> NearestException(std::string_view body, uint32_t depth) {
    std::size_t pos = 0;
    int frames = 0;
    // Each header is the kFrameOpen tag, a little-endian u16 name length and the name. A frame of
    // an unknown or non-exception class is skipped only when the next byte opens another frame;
    // any other byte, a truncated header or more than NQ_kMaxNesting frames ends the search with
    // null.
    while (pos < body.size() && static_cast<uint8_t>(body[pos]) == nq_wire::kFrameOpen) {
        if (body.size() - pos < 3) return nullptr;
        const std::size_t n = static_cast<uint8_t>(body[pos + 1]) |
                              (static_cast<std::size_t>(static_cast<uint8_t>(body[pos + 2])) << 8);
        if (n == 0 || n > NQ_kMaxClassNameLength || body.size() - pos - 3 < n) return nullptr;
        const std::string name(body.substr(pos + 3, n));
        pos += 3 + n;
        ++frames;
        if (frames > static_cast<int>(NQ_kMaxNesting)) return nullptr;
        NQ_TClass* cls = NQ_TClass::Find(name);
        if (cls == nullptr || !cls->IsA(NQ_EException::StaticClassObject())) continue;
        std::unique_ptr<NQ_TObject> obj(NQ_TClass::Create(name));
        auto* pk = obj ? dynamic_cast<NQ_IPackable*>(obj.get()) : nullptr;
        if (pk == nullptr) return nullptr;
        // The found class reads the bytes after its own header, at a depth that counts every frame
        // passed. Then each of those frames must close, and nothing may follow.
        NQ_TUnpacker u(body.substr(pos), depth + static_cast<uint32_t>(frames));
        pk->NQ_Unpack(u);
        for (int i = 0; i < frames; ++i) u.CloseFrame();
        u.ExpectEnd();
        return obj;
    }
    return nullptr;
}
}  // namespace

void NQ_TUnpacker::UnpackValue(NQ_TAny& into) {
    const uint8_t t = static_cast<uint8_t>(*Take(1));
    // The empty and illegal markers carry no body and do not count toward nesting.
    if (t == nq_wire::kEmpty) {
        into = NQ_TAny();
        return;
    }
    if (t == nq_wire::kIllegal) {
        into = NQ_TAny::Illegal;
        return;
    }
    if (mDepth + 1 > NQ_kMaxNesting) Malformed("nested too deeply");
    // Tags kBuiltin+1 to kBuiltin+20 are built-in codes; kBuiltin itself falls through to the
    // kObject check and is rejected.
    if (t > nq_wire::kBuiltin && t < nq_wire::kBuiltin + nq_wire::kBuiltinCount) {
        std::unique_ptr<NQ_TObject> obj(CreateBuiltin(static_cast<uint8_t>(t - nq_wire::kBuiltin)));
        auto* pk = obj ? dynamic_cast<NQ_IPackable*>(obj.get()) : nullptr;
        if (pk == nullptr) Malformed("unregistered built-in class");
        // A built-in body follows inline in this same stream, so the depth is raised around the
        // object's own read.
        ++mDepth;
        pk->NQ_Unpack(*this);
        --mDepth;
        into = NQ_TAny(std::move(obj));
        return;
    }
    if (t != nq_wire::kObject) Malformed("not a value");
    const std::string name(Name16());
    const std::string_view body = Sized32();
    NQ_TClass* cls = NQ_TClass::Find(name);
    std::unique_ptr<NQ_TObject> obj;
    // Interface classes are never instantiated and take the same fallback as unknown names.
    if (cls != nullptr && !cls->IsInterface()) obj.reset(NQ_TClass::Create(name));
    if (obj) {
        auto* pk = dynamic_cast<NQ_IPackable*>(obj.get());
        if (pk == nullptr) Malformed("class is not packable");
        // The named body is already cut out by its u32 length, so a fresh unpacker reads it and
        // must consume every byte.
        NQ_TUnpacker u(body, mDepth + 1);
        pk->NQ_Unpack(u);
        u.ExpectEnd();
    } else {
        obj = NearestException(body, mDepth + 1);
        // When no registered exception class fits, the class name and the raw body are kept in an
        // NQ_TOpaque.
        if (!obj) obj.reset(new NQ_TOpaque(name, std::string(body)));
    }
    into = NQ_TAny(std::move(obj));
}

NQ_TAny NQ_UnpackValue(std::string_view packed) {
    // Exactly one value must follow the header, with no trailing bytes.
    if (packed.substr(0, NQ_kPackMagic.size()) != NQ_kPackMagic)
        NQ_THROW(NQ_EException("Malformed packed value: no packed-value header"));
    NQ_TUnpacker u(packed.substr(NQ_kPackMagic.size()));
    NQ_TAny v = u.UnpackValue();
    u.ExpectEnd();
    return v;
}
