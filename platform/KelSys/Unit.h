// Units of measure: a scale relative to the base units and the power of each
// base unit. Two units are compatible when their powers agree; a value
// converts between compatible units by the ratio of their scales.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KelSys {

class Unit {
public:
    // Base unit numbers.
    static constexpr int kLength = 0;       // metre
    static constexpr int kAngle = 1;        // radian
    static constexpr int kInformation = 2;  // byte
    static constexpr int kTime = 3;         // second
    static constexpr int kMass = 4;         // kilogram
    static constexpr int kPixels = 5;       // one pixel (dot)
    static constexpr int kLines = 6;        // one screen line
    static constexpr int kBaseUnitCount = 7;

    // No unit: dimensionless, scale 1.
    Unit() = default;

    double GetScale() const noexcept { return scale_; }
    void SetScale(double scale) noexcept { scale_ = scale; }
    int GetPower(int baseUnit) const noexcept;
    // Out-of-range base unit numbers are ignored.
    void SetPower(int baseUnit, int power) noexcept;

    bool IsCompatibleWith(const Unit& other) const noexcept { return powers_ == other.powers_; }
    bool IsDimensionless() const noexcept;

    friend Unit operator*(const Unit& a, const Unit& b) noexcept;
    friend Unit operator/(const Unit& a, const Unit& b) noexcept;
    friend bool operator==(const Unit& a, const Unit& b) noexcept {
        return a.scale_ == b.scale_ && a.powers_ == b.powers_;
    }

    // The name Parse reads for this unit ("mm", "lpi", "%"), "" for none.
    std::string GetName() const;
    // The unit of a name (case-insensitive, see Parse in Metric.h).
    static bool FromName(std::string_view name, Unit& unit);

private:
    double scale_ = 1.0;
    std::array<int8_t, kBaseUnitCount> powers_{};
};

Unit GetMillimeterUnit();
Unit GetCentimeterUnit();
Unit GetMilUnit();  // a thousandth of an inch
Unit GetInchUnit();
Unit GetPointUnit();  // 1/72 inch
Unit GetPixelsPerInchUnit();
Unit GetPixelsPerMillimeterUnit();
Unit GetPixelsPerCentimeterUnit();
Unit GetLinesPerInchUnit();
Unit GetLinesPerMillimeterUnit();
Unit GetDegreeUnit();
Unit GetRadianUnit();
Unit GetByteUnit();
Unit GetKilobyteUnit();  // 1024 bytes
Unit GetMegabyteUnit();
Unit GetGigabyteUnit();
Unit GetTerabyteUnit();
Unit GetPercentageUnit();

}  // namespace KelSys
