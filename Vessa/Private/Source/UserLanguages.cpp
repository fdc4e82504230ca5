/*
 * Produces the user's ordered language list. When the localization support header is available, it
 * hands the work to that library; otherwise it reads the environment itself. In that fallback,
 * LANGUAGE, a colon-separated list, is parsed first, and only if it yields nothing is the first
 * non-empty value of LC_ALL, LC_MESSAGES and LANG used. The default language is appended last if
 * nothing else was found, so the result is never empty.
 */
#include "UserLanguages.h"

#if __has_include(<KelSys/LocalizationSupport.h>)
#include <KelSys/LocalizationSupport.h>
#define VESSA_HAS_LOCALIZATION_SUPPORT 1
#else
#include <cstdlib>
#include <string_view>
#endif

namespace Vessa {
namespace Private {

#if defined(VESSA_HAS_LOCALIZATION_SUPPORT)

std::vector<std::string> GetUserLanguages() {
    return KelSys::LocalizationSupport::GetUserLanguagesVector();
}

#else

namespace {

const char* const kDefaultLanguage = "en";

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" name no language.
std::string LanguageOfLocaleName(std::string_view name) {
    // When neither '.' nor '@' occurs this is npos, and substr(0, npos) keeps the whole name.
    const auto end = name.find_first_of(".@");
    std::string language(name.substr(0, end));
    if (language == "C" || language == "POSIX") {
        language.clear();
    }
    return language;
}

}  // namespace

// From the environment, in the order the C library consults it.
std::vector<std::string> GetUserLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string language = LanguageOfLocaleName(rest.substr(0, colon));
            if (!language.empty()) {
                languages.push_back(language);
            }
            // A trailing colon, as in "de:", leaves an empty rest and ends the loop. An empty
            // entry, as in "de::fr", gives an empty name that the check above drops.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value != nullptr && *value != '\0') {
                const std::string language = LanguageOfLocaleName(value);
                if (!language.empty()) {
                    languages.push_back(language);
                }
                // Only the first variable that is set counts. If it names no language, as with
                // LC_ALL=C, the later variables are not consulted and the default applies.
                break;
            }
        }
    }
    if (languages.empty()) {
        languages.emplace_back(kDefaultLanguage);
    }
    return languages;
}

#endif

}  // namespace Private
}  // namespace Vessa
