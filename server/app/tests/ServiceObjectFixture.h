// A temporary folder tree and helpers for the service object's tests.
#pragma once

#include <app/DV_TSOAPServer.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace AppTest {

namespace fs = std::filesystem;

// Makes a unique folder under the system temp folder and deletes it with all its contents when the
// tree goes out of scope.
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "dovelapp-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, so on success pattern holds the
        // created path.
        if (::mkdtemp(pattern.data()) != nullptr) mRoot = pattern;
    }
    ~TempTree() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code error;
        fs::remove_all(mRoot, error);
    }
    const fs::path& Root() const { return mRoot; }
    // Creates every missing level; a folder that already exists is no error.
    fs::path Folder(const std::string& relative) const {
        fs::create_directories(mRoot / relative);
        return mRoot / relative;
    }
    fs::path File(const std::string& relative, const std::string& text = "x") const {
        fs::create_directories((mRoot / relative).parent_path());
        // Creates the parent folders, then writes text (by default "x"), replacing any earlier
        // content.
        std::ofstream(mRoot / relative) << text;
        return mRoot / relative;
    }

private:
    fs::path mRoot;
};

inline NQ_TURL FolderURL(const fs::path& folder) {
    return NQ_TURL::LocalToURL(NQ_TString(folder.string()));
}

// A job container as the ContainerServer describes one (its URL without a closing "/": the
// container's location adds one).
inline DV_TDatabase::JobContainer Container(const std::string& name, const fs::path& folder) {
    NQ_TDict description;
    description.Add(NQ_TString("Name"), NQ_TAny(NQ_TString(name)));
    description.Add(NQ_TString("URL"), NQ_TAny(FolderURL(folder)));
    description.Add(NQ_TString("URLtoLocalString"), NQ_TAny(NQ_TString(folder.string())));
    return DV_TDatabase::JobContainer(description);
}

inline KelSys::FileSpec Spec(const fs::path& path, bool folder = false) {
    return KelSys::FileSpec(path, folder);
}

inline mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // lstat reads a link's own mode, not its target's. The mask keeps the setuid, setgid and
    // sticky bits with the permissions, so modes such as 02770 compare directly.
    return info.st_mode & 07777;
}

// Polls until the condition holds; a hang guard, not a timing assumption.
inline bool Eventually(const std::function<bool()>& condition, int ms = 20000) {
    // Polls every 5 ms for up to 20 s by default, and checks once more after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace AppTest
