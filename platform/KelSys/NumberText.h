// Numbers read and written the same way under every locale (the decimal
// point is always "."), whatever LC_NUMERIC says.
#pragma once

#include <KelSys/Uni16.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KelSys {
namespace NumberText {

// Shortest text that reads back to the same double ("%.17g"-like as needed):
// "nan", "inf", with "-" when the sign bit is set.
std::string FormatDouble(double value);
// "%g"-style with the given significant digits (1..17), e.g. 6 -> "3.14159".
std::string FormatDouble(double value, int significantDigits);
std::string FormatInt(int64_t value);
std::string FormatUInt(uint64_t value);

// atof-like: skips leading white space, reads the longest number prefix
// (decimal, "inf", "nan"); 0 when there is none.
double ReadDouble(std::string_view text) noexcept;
// atoi-like: leading white space, sign, digits up to the first non-digit;
// clamps to the type's range instead of overflowing; 0 when there are none.
int32_t ReadInt32(std::string_view text) noexcept;
int64_t ReadInt64(std::string_view text) noexcept;

// Strict forms: the whole text must be the number (no white space);
// nothing on any failure, including overflow.
std::optional<double> ParseDouble(std::string_view text) noexcept;
std::optional<int64_t> ParseInt64(std::string_view text) noexcept;
std::optional<uint64_t> ParseUInt64(std::string_view text) noexcept;

// The same on wide text.
double ReadDouble(uni16string_view text) noexcept;

}  // namespace NumberText
}  // namespace KelSys
