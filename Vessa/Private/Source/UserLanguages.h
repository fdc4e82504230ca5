// The user's language list, as the system library gives it.
#pragma once

#include <string>
#include <vector>

namespace Vessa {
namespace Private {

std::vector<std::string> GetUserLanguages();

}  // namespace Private
}  // namespace Vessa
