/*
 * Saves a date-time rule's operator, interval and unit as text values of a preferences group and
 * reads them back. Read parses all three before it assigns any field, so a failed read leaves the
 * rule as it was.
 */
#include <KelSift/DateTimeRule.h>

#include <KelSys/PreferencesStream.h>

#include <charconv>
#include <string>

namespace KelSift {

namespace {

// Packs exactly four characters with the first in the high byte: 'days' gives 0x64617973. Any
// other length fails.
bool CodeFromText(const std::string& text, std::uint32_t& code) {
    if (text.size() != 4) return false;
    code = 0;
    // Each step shifts the earlier bytes up by eight bits. The unsigned char cast stops a byte
    // above 0x7F from sign-extending into the upper bits.
    for (const char c : text) code = (code << 8) | static_cast<unsigned char>(c);
    return true;
}

}  // namespace

void DateTimeRule::Write(KelSys::PreferencesGroup& group) const {
    group.SetValue("Operator", KelSys::FourCharCodeToString(operator_));
    group.SetValue("Interval", std::to_string(interval_));
    group.SetValue("Unit", KelSys::FourCharCodeToString(unit_));
}

bool DateTimeRule::Read(const KelSys::PreferencesGroup& group) {
    std::string opText;
    std::string intervalText;
    std::string unitText;
    if (!group.GetValue("Operator", opText) || !group.GetValue("Interval", intervalText) ||
        !group.GetValue("Unit", unitText)) {
        return false;
    }
    std::uint32_t op = 0;
    std::uint32_t unit = 0;
    std::int64_t interval = 0;
    const char* end = intervalText.data() + intervalText.size();
    const auto [stop, error] = std::from_chars(intervalText.data(), end, interval);
    // stop != end rejects trailing text such as "1x". An empty Interval fails with
    // invalid_argument, and a value beyond int64 fails with result_out_of_range.
    if (error != std::errc() || stop != end || !CodeFromText(opText, op) ||
        !CodeFromText(unitText, unit)) {
        return false;
    }
    operator_ = op;
    interval_ = interval;
    unit_ = unit;
    return true;
}

std::unique_ptr<Rule> DateTimeRule::Copy() const {
    return std::make_unique<DateTimeRule>(*this);
}

}  // namespace KelSift
