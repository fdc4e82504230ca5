/*
 * Process-wide registry that maps quantity names to a display unit and a number of decimals,
 * guarded by a mutex. Unknown quantities give a default Unit and -1 decimals.
 */
#include <KelSys/QuantityManager.h>

namespace KelSys {

QuantityManager& QuantityManager::Instance() {
    // Allocated once and never deleted, so the instance stays usable while static objects are
    // destroyed.
    static QuantityManager* manager = new QuantityManager;
    return *manager;
}

void QuantityManager::SetUnit(std::string_view quantity, const Unit& unit, int decimals) {
    MutexGuard guard(mutex_);
    quantities_[std::string(quantity)] = Entry{unit, decimals};
}

Unit QuantityManager::GetUnit(std::string_view quantity) const {
    MutexGuard guard(mutex_);
    auto it = quantities_.find(quantity);
    return it == quantities_.end() ? Unit() : it->second.unit;
}

int QuantityManager::GetDecimals(std::string_view quantity) const {
    MutexGuard guard(mutex_);
    auto it = quantities_.find(quantity);
    return it == quantities_.end() ? -1 : it->second.decimals;
}

}  // namespace KelSys
