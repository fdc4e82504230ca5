/*
 * Test helper that owns a uniquely named folder made by mkdtemp under the system temporary folder.
 * Copying is disabled, so only one object removes it. The destructor removes the whole tree and
 * ignores errors, and Write puts a text file into the folder.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// A fresh folder <prefix>-XXXXXX in the temporary folder, removed with all it holds.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // buffer.
        mPath = ::mkdtemp(pattern.data());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
    }
    const std::filesystem::path& Path() const { return mPath; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(mPath / name) << text;
    }

private:
    std::filesystem::path mPath;
};
