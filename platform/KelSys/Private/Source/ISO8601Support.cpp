/*
 * Converts between signed second counts and ISO 8601 duration text such as "P1DT2H3M4S".
 * Formatting splits the magnitude into days, hours, minutes and seconds and leaves out zero
 * fields. Parsing accepts an optional leading minus, then 'P'. It takes weeks and days before an
 * optional 'T' and hours, minutes and seconds after it, each designator at most once and in that
 * order. It rejects any total above kMaxIntervalSeconds. The two functions share no state.
 */
#include <KelSys/ISO8601Support.h>

namespace KelSys {
namespace ISO8601Support {

std::string SecondsToIntervalString(int64_t seconds) {
    if (seconds == 0) return "PT0S";
    std::string text;
    uint64_t rest;
    if (seconds < 0) {
        text = "-";
        // Negating seconds + 1 and then adding 1 keeps INT64_MIN from overflowing: for -5, -(-4)
        // is 4, plus 1 gives 5.
        rest = static_cast<uint64_t>(-(seconds + 1)) + 1;
    } else {
        rest = static_cast<uint64_t>(seconds);
    }
    text += 'P';
    // Worked example: 90061 gives 1 day, 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1 second, so
    // "P1DT1H1M1S". 86400 alone gives "P1D" with no 'T'.
    uint64_t days = rest / 86400;
    uint64_t hours = rest / 3600 % 24;
    uint64_t minutes = rest / 60 % 60;
    uint64_t secs = rest % 60;
    if (days) text += std::to_string(days) + "D";
    if (hours || minutes || secs) {
        text += 'T';
        if (hours) text += std::to_string(hours) + "H";
        if (minutes) text += std::to_string(minutes) + "M";
        if (secs) text += std::to_string(secs) + "S";
    }
    return text;
}

std::optional<int64_t> IntervalStringToSeconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // 'P' is matched in either case; a bare "P" or "-P" is refused by the next check.
    if (text.empty() || (text[0] != 'P' && text[0] != 'p')) return std::nullopt;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t total = 0;
    bool inTime = false;
    bool any = false;
    // Designators must come in this order, each at most once.
    const std::string_view dateOrder = "WD";
    const std::string_view timeOrder = "HMS";
    size_t nextDate = 0;
    size_t nextTime = 0;
    while (!text.empty()) {
        char c = text[0];
        if (c == 'T' || c == 't') {
            if (inTime) return std::nullopt;
            inTime = true;
            text.remove_prefix(1);
            // A 'T' must be followed by at least one field, so "PT" and "P1DT" fail.
            if (text.empty()) return std::nullopt;
            continue;
        }
        int64_t value = 0;
        size_t digits = 0;
        while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
            value = value * 10 + (text[0] - '0');
            // Checking after every digit keeps value from overflowing int64 however many digits
            // follow.
            if (value > kMaxIntervalSeconds) return std::nullopt;
            ++digits;
            text.remove_prefix(1);
        }
        if (digits == 0 || text.empty()) return std::nullopt;
        // Clearing bit 0x20 upper-cases an ASCII letter, so 'd' and 'D' name the same designator.
        char designator = static_cast<char>(text[0] & ~0x20);
        text.remove_prefix(1);
        int64_t unit = 0;
        if (!inTime) {
            // Searching from nextDate requires each designator to come after the last one used, so
            // "P1D2W" fails because 'W' lies before 'D'.
            size_t at = dateOrder.find(designator, nextDate);
            if (at == std::string_view::npos) return std::nullopt;
            nextDate = at + 1;
            unit = designator == 'W' ? 604800 : 86400;
        } else {
            size_t at = timeOrder.find(designator, nextTime);
            if (at == std::string_view::npos) return std::nullopt;
            nextTime = at + 1;
            unit = designator == 'H' ? 3600 : designator == 'M' ? 60 : 1;
        }
        // Dividing the limit instead of multiplying value keeps value * unit from overflowing.
        if (value > kMaxIntervalSeconds / unit) return std::nullopt;
        total += value * unit;
        if (total > kMaxIntervalSeconds) return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    return negative ? -total : total;
}

}  // namespace ISO8601Support
}  // namespace KelSys
