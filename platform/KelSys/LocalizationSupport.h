// The user's preferred languages.
#pragma once

#include <string>
#include <vector>

namespace KelSys {
namespace LocalizationSupport {

// From LANGUAGE (a ":" list), else LC_ALL, LC_MESSAGES, LANG, in order of
// preference, each without encoding and modifier ("de_DE.UTF-8" -> "de_DE"),
// without duplicates; "C" and "POSIX" are skipped. {"en"} when none is set.
std::vector<std::string> GetUserLanguagesVector();

}  // namespace LocalizationSupport
}  // namespace KelSys
