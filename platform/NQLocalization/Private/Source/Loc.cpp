/*
 * Loc keeps localised texts from JSON files found in a locale folder. That folder is resolved from
 * a context property, falling back to an environment variable. Databases load when registered and
 * reload whenever a property change moves the folder. Lookups search them in registration order,
 * and a key no database holds answers itself. One mutex guards the properties and the databases:
 * loading happens with it held, so lookups wait while a file is read. Find hands out a pointer
 * into a database, which is only used while that lock is held.
 */
#include <NQLocalization/Loc.h>

#include <Fsmend/Fsmend.h>
#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kCategory = "NQLocalization";
constexpr const char* kUnit = "platform/NQLocalization/Private/Source/Loc";
constexpr const char* kFolderProperty = "dev.dat.locale";
constexpr const char* kFolderVariable = "NQ_DAT_LOCALE";

// Refuses empty names, a leading dot (which covers "." and ".."), control characters, DEL and both
// slashes. This way the path Load joins names a file directly inside the folder.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

// The text a parameter stands for: texts as they are, other values in their plain form.
std::string ParameterText(const NQ_TAny& value) {
    // Texts, URLs and user infos give their own text; any other value goes through ToString.
    if (const auto* text = value.TryCast<NQ_TString>()) return text->Utf8();
    if (const auto* url = value.TryCast<NQ_TURL>()) return url->ToString().Utf8();
    if (const auto* user = value.TryCast<NQ_TUserInfo>()) return user->ToString().Utf8();
    std::string typed = value.ToString();
    // Scalars print as "i32:5": drop the kind.
    const std::size_t colon = typed.find(':');
    // Drops a prefix of one to four lowercase letters or digits before the first colon. For
    // example, "i32:5" becomes "5", while "Ab:x" or a colon at index 0 keeps the whole text.
    if (colon != std::string::npos && colon > 0 && colon < 5) {
        bool prefix = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = typed[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) prefix = false;
        }
        if (prefix) typed.erase(0, colon + 1);
    }
    return typed;
}

// One pass, so that a parameter's own "%2" is never filled in again.
std::string Fill(const std::string& text, const NQ_TArray& parameters) {
    // Text copied from a parameter is never scanned again, so a parameter containing "%1" stays as
    // it is.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only '%' followed by 1 to 9 starts a placeholder. "%0", "%x" and a trailing '%' are
        // copied as they are.
        if (text[i] != '%' || i + 1 >= text.size() || text[i + 1] < '1' || text[i + 1] > '9') {
            out += text[i];
            continue;
        }
        std::size_t end = i + 1;
        std::size_t index = 0;
        // Stops taking digits once index passes 99999, which keeps it from overflowing. With
        // "%1234567", the index 123456 matches nothing, so "%123456" is copied and the "7" follows
        // as plain text.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && index <= 99999) {
            index = index * 10 + static_cast<std::size_t>(text[end] - '0');
            ++end;
        }
        // Placeholders count from 1: with two parameters "%3" stays "%3".
        if (index >= 1 && index <= parameters.Size()) {
            out += ParameterText(parameters[static_cast<uint32_t>(index - 1)]);
        } else {
            out.append(text, i, end - i);
        }
        // Continues after the last digit read, since the loop adds 1.
        i = end - 1;
    }
    return out;
}

}  // namespace

Loc& Loc::Instance() {
    // Created on the first call and shared by every later one.
    static Loc instance;
    return instance;
}

std::string Loc::LocaleFolderLocked() const {
    // A non-empty string property wins. An empty or non-string value falls back to the environment
    // variable, and with neither the answer is "".
    const NQ_TAny& property = mProperties[NQ_TString(kFolderProperty)];
    if (const auto* text = property.TryCast<NQ_TString>(); text != nullptr && !text->Empty())
        return text->Utf8();
    return getenv_utf8(kFolderVariable).value_or(std::string());
}

std::string Loc::LocaleFolder() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return LocaleFolderLocked();
}

void Loc::Load(Database& database, const std::string& folder) const {
    // Cleared first, so a database whose file is missing, too large or not a JSON object ends with
    // no texts. Its keys then fall through to later databases or to the key itself.
    database.texts.clear();
    if (folder.empty()) return;
    const std::filesystem::path path = std::filesystem::path(folder) / (database.name + ".json");
    std::error_code error;
    // A missing file is not logged.
    if (!std::filesystem::is_regular_file(path, error)) return;
    const auto size = std::filesystem::file_size(path, error);
    // A size that cannot be read takes the same path as one over the limit.
    if (error || size > kMaxDatabaseBytes) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "WARNING: Localisation database %s is too large", path.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // Parses without exceptions: text that is not JSON gives a discarded value instead.
    const nlohmann::json document = nlohmann::json::parse(content, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "WARNING: Localisation database %s is not a JSON object",
                              path.c_str());
        return;
    }
    for (const auto& [key, value] : document.items()) {
        // Only string values become texts; all others are skipped.
        if (value.is_string()) database.texts[key] = value.get<std::string>();
    }
    KelSys::DebugLog::Log(kCategory, 3, kUnit, __LINE__, "Localisation database %s: %zu texts",
                          path.c_str(), database.texts.size());
}

void Loc::AddDatabase(const NQ_TString& name) {
    const std::string text = name.Utf8();
    // The name is checked before the lock is taken, since the check needs no shared state.
    if (text.empty()) return;  // no database named: nothing to add
    if (!IsPlainFileName(text)) {
        KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__,
                              "WARNING: Refused localisation database name %s", text.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Database& database : mDatabases) {
        // A name already registered keeps its place and its texts.
        if (database.name == text) return;
    }
    Database database;
    database.name = text;
    Load(database, LocaleFolderLocked());
    mDatabases.push_back(std::move(database));
}

void Loc::SetContextProperties(const NQ_TDict& properties) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Reloads only when the resolved folder changes. Setting the property to the folder the
    // environment variable already names reads nothing again.
    const std::string before = LocaleFolderLocked();
    for (NQ_TDict::NQ_TConstIterator it(properties); !it.IsDone(); ++it) {
        mProperties[it.Key()] = it.Value();
    }
    const std::string after = LocaleFolderLocked();
    if (after == before) return;
    for (Database& database : mDatabases) Load(database, after);
}

NQ_TAny Loc::GetContextProperty(const NQ_TString& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<const NQ_TDict&>(mProperties)[key];
}

// The first database in registration order that holds the key wins. The pointer stays valid only
// while the lock is held, so both Translate overloads copy before they unlock.
const std::string* Loc::Find(const std::string& key) const {
    for (const Database& database : mDatabases) {
        auto it = database.texts.find(key);
        if (it != database.texts.end()) return &it->second;
    }
    return nullptr;
}

NQ_TString Loc::Translate(const NQ_TString& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string* text = Find(key.Utf8());
    // An unknown key is returned unchanged.
    return text == nullptr ? key : NQ_TString(*text);
}

NQ_TString Loc::Translate(const NQ_TString& key, const NQ_TArray& parameters) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string* text = Find(key.Utf8());
    // Placeholders are filled even when the key itself is used as the text, so a text translated
    // earlier still takes its parameters.
    return NQ_TString(Fill(text == nullptr ? key.Utf8() : *text, parameters));
}
