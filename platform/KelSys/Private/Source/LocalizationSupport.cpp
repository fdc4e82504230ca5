/*
 * Builds the user's preferred language list from the environment. The colon-separated LANGUAGE
 * variable is used first; otherwise the first non-empty one of LC_ALL, LC_MESSAGES and LANG;
 * otherwise "en". Each entry loses any codeset or modifier suffix. Empty, "C", "POSIX" and
 * repeated names are dropped.
 */
#include <KelSys/LocalizationSupport.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace KelSys {
namespace LocalizationSupport {

namespace {

void AddLanguage(std::vector<std::string>& languages, std::string_view text) {
    // For "de_DE.UTF-8@euro" the cut at '.' leaves "de_DE".
    size_t cut = text.find_first_of(".@");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    if (text.empty() || text == "C" || text == "POSIX") return;
    std::string language(text);
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
        languages.push_back(std::move(language));
    }
}

}  // namespace

std::vector<std::string> GetUserLanguagesVector() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            AddLanguage(languages, rest.substr(0, colon));
            // With no colon left, substr already took the whole remainder, so the loop ends here.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (languages.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && value[0]) {
                AddLanguage(languages, value);
                // Only the first set variable counts, even when AddLanguage drops it as "C"; the
                // list then falls back to "en".
                break;
            }
        }
    }
    if (languages.empty()) languages.push_back("en");
    return languages;
}

}  // namespace LocalizationSupport
}  // namespace KelSys
