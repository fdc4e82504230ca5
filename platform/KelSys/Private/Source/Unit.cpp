/*
 * Builds units of measure from a scale in base units plus one power per base unit, combines them
 * by multiplying or dividing, and maps unit names to units in both directions. Make is the shared
 * builder, and the Get*Unit functions use it directly or divide two units, as in pixels per inch.
 * One ordered name table serves both GetName, which matches by exact unit equality, and FromName,
 * which matches names without regard to case, so the order of its rows decides which name comes
 * back.
 */
#include <KelSys/Unit.h>

#include <cctype>
#include <cmath>
#include <vector>

namespace KelSys {

namespace {

// A mil is 0.0254 / 1000 = 0.0000254 m and a point is 0.0254 / 72 ≈ 0.000352778 m.
constexpr double kMetresPerInch = 0.0254;
// Binary multiples: a megabyte is 1024² = 1048576 bytes and a gigabyte is 1024³ bytes.
constexpr double kBytesPerKilobyte = 1024.0;

// Starts from the dimensionless scale-1 unit, so an empty list gives a pure scale as in
// GetPercentageUnit; SetPower ignores an out-of-range base.
Unit Make(double scale, std::initializer_list<std::pair<int, int>> powers) {
    Unit unit;
    unit.SetScale(scale);
    for (const auto& [base, power] : powers) unit.SetPower(base, power);
    return unit;
}

}  // namespace

// An out-of-range base reads as power 0, the same as a base unit the unit does not use.
int Unit::GetPower(int baseUnit) const noexcept {
    return baseUnit >= 0 && baseUnit < kBaseUnitCount ? powers_[baseUnit] : 0;
}

void Unit::SetPower(int baseUnit, int power) noexcept {
    if (baseUnit >= 0 && baseUnit < kBaseUnitCount) powers_[baseUnit] = static_cast<int8_t>(power);
}

// Only the powers count, so the percentage unit (scale 0.01) is dimensionless too.
bool Unit::IsDimensionless() const noexcept {
    for (int8_t power : powers_) {
        if (power != 0) return false;
    }
    return true;
}

// Scales multiply and powers add; for example mm × mm gives scale 0.000001 and length power 2.
Unit operator*(const Unit& a, const Unit& b) noexcept {
    Unit result;
    result.scale_ = a.scale_ * b.scale_;
    for (int i = 0; i < Unit::kBaseUnitCount; ++i) {
        result.powers_[i] = static_cast<int8_t>(a.powers_[i] + b.powers_[i]);
    }
    return result;
}

// For example, pixels / inch gives scale 1 / 0.0254 ≈ 39.37 with pixel power 1 and length power
// -1.
Unit operator/(const Unit& a, const Unit& b) noexcept {
    Unit result;
    result.scale_ = a.scale_ / b.scale_;
    for (int i = 0; i < Unit::kBaseUnitCount; ++i) {
        result.powers_[i] = static_cast<int8_t>(a.powers_[i] - b.powers_[i]);
    }
    return result;
}

Unit GetMillimeterUnit() {
    return Make(0.001, {{Unit::kLength, 1}});
}
Unit GetCentimeterUnit() {
    return Make(0.01, {{Unit::kLength, 1}});
}
Unit GetMilUnit() {
    return Make(kMetresPerInch / 1000.0, {{Unit::kLength, 1}});
}
Unit GetInchUnit() {
    return Make(kMetresPerInch, {{Unit::kLength, 1}});
}
Unit GetPointUnit() {
    return Make(kMetresPerInch / 72.0, {{Unit::kLength, 1}});
}
Unit GetPixelsPerInchUnit() {
    return Make(1.0, {{Unit::kPixels, 1}}) / GetInchUnit();
}
Unit GetPixelsPerMillimeterUnit() {
    return Make(1.0, {{Unit::kPixels, 1}}) / GetMillimeterUnit();
}
Unit GetPixelsPerCentimeterUnit() {
    return Make(1.0, {{Unit::kPixels, 1}}) / GetCentimeterUnit();
}
Unit GetLinesPerInchUnit() {
    return Make(1.0, {{Unit::kLines, 1}}) / GetInchUnit();
}
Unit GetLinesPerMillimeterUnit() {
    return Make(1.0, {{Unit::kLines, 1}}) / GetMillimeterUnit();
}
Unit GetDegreeUnit() {
    // One degree is π / 180 ≈ 0.0174533 radian.
    return Make(M_PI / 180.0, {{Unit::kAngle, 1}});
}
Unit GetRadianUnit() {
    return Make(1.0, {{Unit::kAngle, 1}});
}
Unit GetByteUnit() {
    return Make(1.0, {{Unit::kInformation, 1}});
}
Unit GetKilobyteUnit() {
    return Make(kBytesPerKilobyte, {{Unit::kInformation, 1}});
}
Unit GetMegabyteUnit() {
    return Make(std::pow(kBytesPerKilobyte, 2), {{Unit::kInformation, 1}});
}
Unit GetGigabyteUnit() {
    return Make(std::pow(kBytesPerKilobyte, 3), {{Unit::kInformation, 1}});
}
Unit GetTerabyteUnit() {
    return Make(std::pow(kBytesPerKilobyte, 4), {{Unit::kInformation, 1}});
}
Unit GetPercentageUnit() {
    // With no powers this unit is compatible with every other dimensionless unit and converts by
    // the factor 0.01.
    return Make(0.01, {});
}

namespace {

// Stores a factory rather than a Unit, so each lookup builds its unit by the same computation as
// the public getter.
struct NamedUnit {
    const char* name;
    Unit (*make)();
};

// The first name of a unit is the one GetName gives.
const std::vector<NamedUnit>& Names() {
    // Built once on first use. Order matters: GetName returns the first equal row, so inch gives
    // "in", pixels per inch gives "ppi" and not "dpi", and degrees give "deg".
    static const std::vector<NamedUnit> names = {
        {"mm", GetMillimeterUnit},
        {"cm", GetCentimeterUnit},
        {"mil", GetMilUnit},
        {"in", GetInchUnit},
        {"inch", GetInchUnit},
        {"\"", GetInchUnit},
        {"pt", GetPointUnit},
        {"ppi", GetPixelsPerInchUnit},
        {"dpi", GetPixelsPerInchUnit},
        {"ppmm", GetPixelsPerMillimeterUnit},
        {"ppcm", GetPixelsPerCentimeterUnit},
        {"lpi", GetLinesPerInchUnit},
        {"lpmm", GetLinesPerMillimeterUnit},
        {"lpcm",
         [] {
             // Scale 1 / 0.01 = 100, with lines power 1 and length power -1.
             return Make(1.0, {{Unit::kLines, 1}}) / GetCentimeterUnit();
         }},
        {"deg", GetDegreeUnit},
        {"\xC2\xB0", GetDegreeUnit},
        {"rad", GetRadianUnit},
        {"B", GetByteUnit},
        {"KB", GetKilobyteUnit},
        {"MB", GetMegabyteUnit},
        {"GB", GetGigabyteUnit},
        {"TB", GetTerabyteUnit},
        {"%", GetPercentageUnit},
    };
    return names;
}

// Compares byte by byte; the unsigned char cast keeps bytes of 0x80 and above valid for
// std::tolower, and multi-byte names must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Unit::GetName() const {
    for (const NamedUnit& named : Names()) {
        // The test is exact, scale included, so a unit reached by other arithmetic whose scale
        // differs in its last bit gets "", as does the default unit.
        if (named.make() == *this) return named.name;
    }
    return std::string();
}

// With no match, `unit` is left untouched and false is returned; since case is ignored, "kb" reads
// as kilobytes.
bool Unit::FromName(std::string_view name, Unit& unit) {
    for (const NamedUnit& named : Names()) {
        if (SameIgnoringCase(name, named.name)) {
            unit = named.make();
            return true;
        }
    }
    return false;
}

}  // namespace KelSys
