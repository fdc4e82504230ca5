/*
 * Converts a ticket value between its stored form and the form shown to users, using the
 * process-wide smart-name table. An empty value passes through untouched. If the table cannot be
 * obtained, the value is returned unchanged after a log entry.
 */
#include <tickets/DV_TSimpleParameter.h>
#include <tickets/DV_TTagwell.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_tparameters";

}  // namespace

Vessa::uni16string TranslateSmartValue(const Vessa::uni16string& value, bool toDisplay) {
    if (value.empty()) return value;
    try {
        const auto table = DV_TTagwell::Instance();
        return toDisplay ? table->TranslateValue(value) : table->BackTranslateValue(value);
    } catch (const NQ_EException& e) {
        // Without a table the value stays as written, so a round trip loses nothing.
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Smart names are not available: %s",
                              e.what());
        return value;
    }
}
