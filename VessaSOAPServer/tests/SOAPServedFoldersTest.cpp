#include "SOAPServedFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

KelSys::FileSpec HolderAt(const std::filesystem::path& path) {
    return KelSys::FileSpec(path, true);
}

// The memory is full after kMaxFallbackPlaceHolders; each new one then forgets the one
// remembered longest ago, whatever the names sort as.
TEST(SOAPServedFoldersTest, FallbackPlaceHoldersForgetTheOldestFirst) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / "fallback-order-test";
    const auto name = [&](const std::string& leaf) { return root / leaf; };
    char buffer[16];
    const auto numbered = [&](std::size_t i) {
        std::snprintf(buffer, sizeof buffer, "m%05zu", i);
        return name(buffer);
    };
    for (std::size_t i = 0; i < Vessa::kMaxFallbackPlaceHolders; ++i) {
        Vessa::RememberFallbackPlaceHolder(HolderAt(numbered(i)));
    }
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(numbered(0))));
    // The newest sorts first: a set ordered by name would drop it at the next insertion.
    Vessa::RememberFallbackPlaceHolder(HolderAt(name("a-newest")));
    Vessa::RememberFallbackPlaceHolder(HolderAt(name("z-latest")));
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(name("a-newest"))));
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(name("z-latest"))));
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(name("a-newest") / "inside")));
    EXPECT_FALSE(Vessa::IsFallbackPlaceHolder(HolderAt(numbered(0))));
    EXPECT_FALSE(Vessa::IsFallbackPlaceHolder(HolderAt(numbered(1))));
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(numbered(2))));
    EXPECT_TRUE(
        Vessa::IsFallbackPlaceHolder(HolderAt(numbered(Vessa::kMaxFallbackPlaceHolders - 1))));

    // Remembering one again keeps one entry and does not push another out.
    Vessa::RememberFallbackPlaceHolder(HolderAt(name("z-latest")));
    EXPECT_TRUE(Vessa::IsFallbackPlaceHolder(HolderAt(numbered(2))));
}

}  // namespace
