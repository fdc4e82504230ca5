#include <KelSift/Rule.h>

namespace KelSift {

Rule::~Rule() = default;

}  // namespace KelSift
