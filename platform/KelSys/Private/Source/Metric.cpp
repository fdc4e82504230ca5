/*
 * Converts a Metric between compatible units and reads a Metric from text such as "12.5 mm".
 * Parsing takes the longest leading number that NumberText accepts. It treats the trimmed rest as
 * a unit name, which must be compatible with the default unit. Without a name, the default unit is
 * used.
 */
#include <KelSys/Metric.h>
#include <KelSys/NumberText.h>
#include <KelSys/TextFunctions.h>

#include <cmath>
#include <optional>

namespace KelSys {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

}  // namespace

bool Metric::Convert(const Unit& unit) noexcept {
    if (!unit_.IsCompatibleWith(unit)) return false;
    // The value passes through the scales: 2 in a unit of scale 1000 becomes 2000 in a unit of
    // scale 1.
    value_ = value_ * unit_.GetScale() / unit.GetScale();
    unit_ = unit;
    return true;
}

Metric Convert(const Metric& metric, const Unit& unit) noexcept {
    Metric result = metric;
    // An incompatible unit leaves the copy untouched, so the result then equals the input.
    result.Convert(unit);
    return result;
}

bool Parse(std::string_view text, Metric& metric, const Unit& defaultUnit) {
    text = Trim(text);
    // The number: the longest run of number characters that reads as one.
    size_t end = 0;
    while (end < text.size() && IsNumberChar(text[end])) ++end;
    std::optional<double> value;
    // Backing off one character at a time lets "5em" read as 5 with "em" as the unit name, since
    // "5e" alone does not parse.
    while (end > 0) {
        value = NumberText::ParseDouble(text.substr(0, end));
        if (value) break;
        --end;
    }
    // Overflowing input such as "1e999" reads as infinity and is refused here.
    if (!value || !std::isfinite(*value)) return false;
    std::string_view name = Trim(text.substr(end));
    Unit unit = defaultUnit;
    if (!name.empty()) {
        if (!Unit::FromName(name, unit) || !unit.IsCompatibleWith(defaultUnit)) return false;
    }
    metric = Metric(*value, unit);
    return true;
}

bool Parse(const uni16string& text, Metric& metric, const Unit& defaultUnit) {
    return Parse(std::string_view(ToUTF8(text)), metric, defaultUnit);
}

}  // namespace KelSys
