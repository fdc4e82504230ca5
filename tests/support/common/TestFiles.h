// Files for tests: temporary folders, patterned bytes and SHA-256 digests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh folder <prefix>-XXXXXX in the temporary folder, removed with all it holds.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "dovel-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
    }
    const std::filesystem::path& Path() const { return mPath; }
    std::filesystem::path operator/(const std::string& name) const { return mPath / name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(mPath / name, std::ios::binary) << text;
    }

private:
    std::filesystem::path mPath;
};

// Bytes i % 251: every position differs from its neighbours and no power of two repeats.
inline std::string Pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// SHA-256 of a file as lower-case hex, by the system's sha256sum (empty when it fails).
inline std::string Sha256OfFile(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char buffer[65] = {};
    const std::size_t n = std::fread(buffer, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(buffer, n);
}

}  // namespace testsupport
