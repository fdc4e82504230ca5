/*
 * Checks how GetUserLanguagesVector builds the language list from the locale environment. Each
 * case runs in its own scope, so ScopedEnvironment restores the variables afterwards.
 */
#include <KelSys/LocalizationSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using KelSys::LocalizationSupport::GetUserLanguagesVector;

namespace {

class ScopedEnvironment {
public:
    // All four variables are cleared before the given ones are set, so the shell's values never
    // reach a case. nullopt marks variables that were unset, so the destructor unsets them rather
    // than setting them empty.
    explicit ScopedEnvironment(const std::map<std::string, const char*>& values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value, 1);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(LocalizationSupport, UserLanguages) {
    using List = std::vector<std::string>;
    {
        ScopedEnvironment env({});
        EXPECT_EQ(GetUserLanguagesVector(), List{"en"});
    }
    {
        // An empty LC_MESSAGES is skipped and the encoding suffix is dropped.
        ScopedEnvironment env({{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", ""}});
        EXPECT_EQ(GetUserLanguagesVector(), List{"de_DE"});
    }
    {
        // LC_ALL outranks LANG, and the @ modifier is dropped.
        ScopedEnvironment env({{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR@euro"}});
        EXPECT_EQ(GetUserLanguagesVector(), List{"fr_FR"});
    }
    {
        // LANGUAGE is read as a colon list, kept in order without the repeated entry.
        ScopedEnvironment env({{"LANGUAGE", "nl:de_DE:nl"}, {"LANG", "C"}});
        EXPECT_EQ(GetUserLanguagesVector(), (List{"nl", "de_DE"}));
    }
    {
        ScopedEnvironment env({{"LANG", "POSIX"}, {"LC_MESSAGES", ""}});
        EXPECT_EQ(GetUserLanguagesVector(), List{"en"});
    }
}
