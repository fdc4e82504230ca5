// Tags of the binary value encoding (private to the library).
#pragma once

#include <cstdint>

namespace nq_wire {
constexpr uint8_t kEmpty = 0x01;
constexpr uint8_t kIllegal = 0x02;
constexpr uint8_t kBool = 0x10;
constexpr uint8_t kInt8 = 0x11;
constexpr uint8_t kUInt8 = 0x12;
constexpr uint8_t kInt16 = 0x13;
constexpr uint8_t kUInt16 = 0x14;
constexpr uint8_t kInt32 = 0x15;
constexpr uint8_t kUInt32 = 0x16;
constexpr uint8_t kInt64 = 0x17;
constexpr uint8_t kUInt64 = 0x18;
constexpr uint8_t kFloat = 0x19;
constexpr uint8_t kDouble = 0x1A;
constexpr uint8_t kText = 0x20;
constexpr uint8_t kBytes = 0x21;
constexpr uint8_t kCount = 0x22;
// Object of a class given by name: name (u16 length + bytes), u32 body length, body.
constexpr uint8_t kObject = 0x30;
constexpr uint8_t kFrameOpen = 0x31;
constexpr uint8_t kFrameClose = 0x32;
// Object of a built-in class: kBuiltin + code, then its body (no name, no length).
constexpr uint8_t kBuiltin = 0x40;
constexpr uint8_t kBuiltinCount = 21;  // codes 1..20

// Class names of the built-in codes; index = code.
const char* BuiltinName(uint8_t code);
// Code of a built-in class name, 0 when not built in.
uint8_t BuiltinCode(const char* name);
}  // namespace nq_wire
