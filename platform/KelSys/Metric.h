// A number in a unit, conversion between compatible units, and reading a
// quantity from text.
#pragma once

#include <KelSys/Uni16.h>
#include <KelSys/Unit.h>

#include <string_view>

namespace KelSys {

class Metric {
public:
    Metric() = default;
    Metric(double value, const Unit& unit) : value_(value), unit_(unit) {}

    double GetValue() const noexcept { return value_; }
    void SetValue(double value) noexcept { value_ = value; }
    const Unit& GetUnit() const noexcept { return unit_; }

    // Converts in place; false (and unchanged) when the units are not
    // compatible.
    bool Convert(const Unit& unit) noexcept;

private:
    double value_ = 0.0;
    Unit unit_;
};

// A copy converted to `unit`; an incompatible unit leaves the copy as it was.
Metric Convert(const Metric& metric, const Unit& unit) noexcept;

// Reads "<number> [unit name]" (white space around and between allowed; the
// number in C form, "." as the decimal point, finite) into `metric`: the named
// unit, or `defaultUnit` when the text names none. False (metric unchanged)
// when the text is not such a quantity or names a unit not compatible with
// `defaultUnit`. Unit names, case-insensitive: mm cm mil in inch " pt ppi dpi
// ppmm ppcm lpi lpmm lpcm deg ° rad B KB MB GB TB %.
bool Parse(const uni16string& text, Metric& metric, const Unit& defaultUnit);
bool Parse(std::string_view text, Metric& metric, const Unit& defaultUnit);

}  // namespace KelSys
