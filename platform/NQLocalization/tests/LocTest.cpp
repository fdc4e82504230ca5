/*
 * Tests of Loc, which looks up texts by key in JSON databases read from a locale folder, fills %n
 * placeholders from parameters, and answers the key itself when no text is found. Each test gets a
 * fresh temporary folder from SetUp, writes its databases there with Write, and points a Loc at it
 * through the "dev.dat.locale" context property or the NQ_DAT_LOCALE environment variable. The
 * variable is cleared before and after every test, so a test that sets it cannot affect the next
 * one.
 */
#include <NQLocalization/Loc.h>

#include <nqtypes/NQ_TScalar.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LocTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "loc-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of the pattern in place, so the buffer becomes the
        // created folder's path; ASSERT ends the test at once if no folder could be made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::unsetenv("NQ_DAT_LOCALE");
    }
    void TearDown() override {
        ::unsetenv("NQ_DAT_LOCALE");
        fs::remove_all(folder_);
    }

    void Write(const fs::path& folder, const std::string& name, const std::string& json) {
        fs::create_directories(folder);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any later AddDatabase reads it.
        std::ofstream(folder / (name + ".json")) << json;
    }
    void UseFolder(Loc& loc, const fs::path& folder) {
        NQ_TDict properties;
        properties["dev.dat.locale"] = NQ_TString(folder.string());
        loc.SetContextProperties(properties);
    }
    // Shorthand for a translation without parameters, as UTF-8.
    static std::string T(const Loc& loc, const char* key) { return loc.Translate(key).Utf8(); }

    fs::path folder_;
};

// An absent database adds nothing, and a database written later can still be added afterwards; the
// parameters are applied even when the key itself is the answer.
TEST_F(LocTest, MissingDatabaseOrKeyAnswersTheKey) {
    Loc loc;
    UseFolder(loc, folder_);
    loc.AddDatabase("absent");
    EXPECT_EQ(T(loc, "dovel.option.None"), "dovel.option.None");
    Write(folder_, "dovel", R"({"dovel.option.None": "None"})");
    loc.AddDatabase("dovel");
    EXPECT_EQ(T(loc, "dovel.option.None"), "None");
    EXPECT_EQ(T(loc, "dovel.option.Other"), "dovel.option.Other");
    NQ_TArray parameters;
    parameters.Append(NQ_TString("x"));
    EXPECT_EQ(loc.Translate("no.such.key", parameters).Utf8(), "no.such.key");
    // A text translated earlier comes back as a key and still takes its parameters.
    EXPECT_EQ(loc.Translate("No job for %1", parameters).Utf8(), "No job for x");
}

// With "file.pdf" and -7, %1 and %2 are filled, %3 (no third parameter), %x, a lone % and %10 stay
// as written. With "%2" and 1.5, "%1%2" gives "%21.5": the inserted "%2" is not scanned again.
// Without parameters nothing is filled.
TEST_F(LocTest, ParametersFillPlaceholdersOnce) {
    Write(folder_, "tasks", R"({"msg": "%2 of %1 (%3) %x 100% %10", "percent": "%1%2"})");
    Loc loc;
    UseFolder(loc, folder_);
    loc.AddDatabase("tasks");
    NQ_TArray parameters;
    parameters.Append(NQ_TString("file.pdf"));
    parameters.Append(NQ_TInt32(-7));
    EXPECT_EQ(loc.Translate("msg", parameters).Utf8(), "-7 of file.pdf (%3) %x 100% %10");
    NQ_TArray tricky;
    tricky.Append(NQ_TString("%2"));
    tricky.Append(NQ_TDouble(1.5));
    EXPECT_EQ(loc.Translate("percent", tricky).Utf8(), "%21.5");
    EXPECT_EQ(T(loc, "msg"), "%2 of %1 (%3) %x 100% %10");
}

// The first database added wins for a shared key, adding "first" again does not move it behind
// "second", and a non-string value counts as missing.
TEST_F(LocTest, DatabasesAreSearchedInTheOrderAdded) {
    Write(folder_, "first", R"({"k": "from first"})");
    Write(folder_, "second", R"({"k": "from second", "only": "second only", "n": 5})");
    Loc loc;
    UseFolder(loc, folder_);
    loc.AddDatabase("first");
    loc.AddDatabase("second");
    loc.AddDatabase("first");
    EXPECT_EQ(T(loc, "k"), "from first");
    EXPECT_EQ(T(loc, "only"), "second only");
    EXPECT_EQ(T(loc, "n"), "n");  // not a text: no translation
}

TEST_F(LocTest, FolderComesFromThePropertyElseTheEnvironment) {
    const fs::path fromEnvironment = folder_ / "env";
    const fs::path fromProperty = folder_ / "prop";
    Write(fromEnvironment, "dovel", R"({"k": "environment"})");
    Write(fromProperty, "dovel", R"({"k": "property"})");
    ::setenv("NQ_DAT_LOCALE", fromEnvironment.c_str(), 1);
    Loc loc;
    loc.AddDatabase("dovel");
    // With no property set, the folder comes from NQ_DAT_LOCALE.
    EXPECT_EQ(loc.LocaleFolder(), fromEnvironment.string());
    EXPECT_EQ(T(loc, "k"), "environment");
    UseFolder(loc, fromProperty);  // read again from the new folder
    EXPECT_EQ(T(loc, "k"), "property");
    NQ_TDict other;
    other["loc.log.prefix"] = NQ_TString("DovelServer - ");
    // Properties without "dev.dat.locale" leave the folder chosen earlier in place.
    loc.SetContextProperties(other);
    EXPECT_EQ(T(loc, "k"), "property");
    EXPECT_EQ(loc.GetContextProperty("loc.log.prefix").ToString(), "str:\"DovelServer - \"");
    EXPECT_TRUE(loc.GetContextProperty("unset").IsIllegal());
}

TEST_F(LocTest, NamesThatAreNotPlainFileNamesAreRefused) {
    Write(folder_ / "inner", "secret", R"({"k": "leaked"})");
    Write(folder_, ".hidden", R"({"k": "hidden"})");
    Loc loc;
    // The folder is given as inner/.., so it is the test folder itself. Names with a separator, a
    // leading dot, an empty name or a backslash must all be refused, leaving every lookup to
    // answer the key.
    UseFolder(loc, folder_ / "inner" / "..");
    for (const char* name : {"inner/secret", "../inner/secret", ".hidden", "", "a\\b"}) {
        loc.AddDatabase(name);
    }
    EXPECT_EQ(T(loc, "k"), "k");
}

TEST_F(LocTest, UnreadableDatabasesAnswerKeys) {
    // Both a truncated object and a top-level array count as unreadable and give no texts.
    Write(folder_, "broken", R"({"k": "unfinished)");
    Write(folder_, "array", R"(["k", "v"])");
    Loc loc;
    UseFolder(loc, folder_);
    loc.AddDatabase("broken");
    loc.AddDatabase("array");
    EXPECT_EQ(T(loc, "k"), "k");
}

// Four reader threads translate while the main thread keeps switching folders and adding databases
// that do not exist. Every answer must be one of the two texts; a key or any other text counts as
// bad.
TEST_F(LocTest, TranslatesWhileDatabasesAndFoldersChange) {
    const fs::path a = folder_ / "a";
    const fs::path b = folder_ / "b";
    Write(a, "dovel", R"({"k": "A"})");
    Write(b, "dovel", R"({"k": "B"})");
    Loc loc;
    UseFolder(loc, a);
    loc.AddDatabase("dovel");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string text = loc.Translate("k").Utf8();
                if (text != "A" && text != "B") ++bad;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        UseFolder(loc, i % 2 == 0 ? b : a);
        loc.AddDatabase(NQ_TString("extra" + std::to_string(i % 10)));
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// Instance must return the same object on every call.
TEST(LocInstanceTest, IsOneObject) {
    EXPECT_EQ(&Loc::Instance(), &Loc::Instance());
}

}  // namespace
