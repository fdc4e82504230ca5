// Process-wide table of quantities ("LENGTH", "RESOLUTION" ...) and the unit
// each is shown in, with the number of decimals to show. Thread-safe.
#pragma once

#include <KelSys/Mutex.h>
#include <KelSys/Unit.h>

#include <map>
#include <string>
#include <string_view>

namespace KelSys {

class QuantityManager {
public:
    static QuantityManager& Instance();

    // Registers (or replaces) the unit of a quantity and its decimals.
    void SetUnit(std::string_view quantity, const Unit& unit, int decimals);
    // The registered unit; the default unit for an unknown quantity.
    Unit GetUnit(std::string_view quantity) const;
    // The registered decimals; -1 for an unknown quantity.
    int GetDecimals(std::string_view quantity) const;

private:
    QuantityManager() = default;
    struct Entry {
        Unit unit;
        int decimals = 0;
    };
    mutable Mutex mutex_;
    std::map<std::string, Entry, std::less<>> quantities_;
};

}  // namespace KelSys
