// Readers of client text: ISO 8601 dates and durations, quantities with
// units, numbers. No crash; what reads, writes back and reads the same.
#include <KelSys/DateTime.h>
#include <KelSys/ISO8601Support.h>
#include <KelSys/Metric.h>
#include <KelSys/NumberText.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace KelSys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    DateTime dateTime = DateTime::FromISO8601String(text);
    // Only a valid time is round-tripped, and writing then reading it must give an equal DateTime.
    if (dateTime.IsValid() &&
        DateTime::FromISO8601String(dateTime.GetISO8601String()) != dateTime) {
        std::abort();
    }

    if (auto seconds = ISO8601Support::IntervalStringToSeconds(text)) {
        // The magnitude must stay within kMaxIntervalSeconds, and formatting then reparsing must
        // return the same count.
        if (std::llabs(*seconds) > ISO8601Support::kMaxIntervalSeconds) std::abort();
        if (ISO8601Support::IntervalStringToSeconds(
                ISO8601Support::SecondsToIntervalString(*seconds)) != seconds) {
            std::abort();
        }
    }

    Metric metric;
    // Millimetres act as the default unit; a parsed quantity must be finite and convertible back
    // to millimetres.
    if (Parse(text, metric, GetMillimeterUnit())) {
        if (!std::isfinite(metric.GetValue())) std::abort();
        if (!metric.Convert(GetMillimeterUnit())) std::abort();
    }

    if (auto value = NumberText::ParseDouble(text)) {
        double again = NumberText::ReadDouble(NumberText::FormatDouble(*value));
        // NaN never equals itself and infinities are skipped too, so only finite values must
        // survive formatting and reading.
        if (std::isfinite(*value) && again != *value) std::abort();
    }
    (void)NumberText::ReadInt64(text);
    return 0;
}
