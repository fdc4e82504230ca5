// Localised texts by key, from named databases. A database "dovel" is the JSON file
// "dovel.json" (one object: key -> text) in the locale folder: the context property
// "dev.dat.locale" when set, else the environment variable NQ_DAT_LOCALE. Texts take
// parameters as %1 .. %n. A key that no database holds (or a database that cannot be read)
// answers the key itself (with parameters filled in: callers pass texts translated earlier as
// keys). Callable from any thread.
#pragma once

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Loc {
public:
    // A database file larger than this is not read.
    static constexpr std::size_t kMaxDatabaseBytes = 16 * 1024 * 1024;

    // The one instance of the process.
    static Loc& Instance();

    Loc() = default;
    Loc(const Loc&) = delete;
    Loc& operator=(const Loc&) = delete;

    // Registers a database and reads it from the locale folder; a name registered again
    // changes nothing, and "" names none. Names that are not plain file names (".x", "a/b",
    // "..") are refused with a log line. Databases are searched in the order they were added.
    void AddDatabase(const NQ_TString& name);
    // Sets (adds or replaces) context properties; a change of "dev.dat.locale" reads every
    // registered database again from the new folder.
    void SetContextProperties(const NQ_TDict& properties);
    // The property's value; NQ_TAny::Illegal when it was never set.
    NQ_TAny GetContextProperty(const NQ_TString& key) const;

    NQ_TString Translate(const NQ_TString& key) const;
    // %1 .. %n take the parameters' texts (a text as it is, numbers in decimal); a
    // placeholder without a parameter stays as written.
    NQ_TString Translate(const NQ_TString& key, const NQ_TArray& parameters) const;

    // The folder the databases are read from ("" when neither source names one).
    std::string LocaleFolder() const;

private:
    struct Database {
        std::string name;
        std::map<std::string, std::string> texts;
    };

    std::string LocaleFolderLocked() const;
    void Load(Database& database, const std::string& folder) const;
    const std::string* Find(const std::string& key) const;

    mutable std::mutex mMutex;
    NQ_TDict mProperties;
    std::vector<Database> mDatabases;
};
