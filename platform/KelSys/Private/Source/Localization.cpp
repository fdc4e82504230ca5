/*
 * Keeps a process-wide, mutex-guarded table of texts keyed by domain and key. SetString adds or
 * replaces an entry. GetString returns the stored text if there is one, else the given default,
 * else the key itself converted from UTF-8.
 */
#include <KelSys/Localization.h>
#include <KelSys/Mutex.h>
#include <KelSys/TextFunctions.h>

#include <map>
#include <string>
#include <utility>

namespace KelSys {
namespace Localization {

namespace {

struct Texts {
    Mutex mutex;
    std::map<std::pair<std::string, std::string>, uni16string> byKey;
};

Texts& GetTexts() {
    static Texts texts;
    return texts;
}

}  // namespace

uni16string GetString(std::string_view key, std::string_view domain,
                      const uni16string& defaultText) {
    Texts& texts = GetTexts();
    {
        MutexGuard guard(texts.mutex);
        // The domain comes first in the key, so the same key in two domains holds two separate
        // texts.
        auto it = texts.byKey.find({std::string(domain), std::string(key)});
        if (it != texts.byKey.end()) return it->second;
    }
    // The lock has already been released here, so building the fallback does not hold it.
    return defaultText.empty() ? FromUTF8(key) : defaultText;
}

void SetString(std::string_view key, std::string_view domain, const uni16string& text) {
    Texts& texts = GetTexts();
    MutexGuard guard(texts.mutex);
    texts.byKey[{std::string(domain), std::string(key)}] = text;
}

}  // namespace Localization
}  // namespace KelSys
