// Localised texts by key and domain. The program registers the texts it has;
// a text that is not registered comes back as the caller's default, or, when
// that is empty, as the key itself.
#pragma once

#include <KelSys/Uni16.h>

#include <string_view>

namespace KelSys {
namespace Localization {

uni16string GetString(std::string_view key, std::string_view domain,
                      const uni16string& defaultText);
// Registers (or replaces) the text of `key` in `domain`.
void SetString(std::string_view key, std::string_view domain, const uni16string& text);

}  // namespace Localization
}  // namespace KelSys
