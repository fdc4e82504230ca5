#include "SOAPServedFolders.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Per-job folders and the copies in them take the configured modes exactly, whatever the
// umask; the defaults come back when set again.
TEST(SOAPServedFoldersTest, JobFoldersAndCopiesTakeTheConfiguredModes) {
    const testsupport::TempDir temp("job-modes");
    const std::filesystem::path& root = temp.Path();
    {
        std::FILE* source = std::fopen((root / "source.pdf").c_str(), "w");
        ASSERT_NE(source, nullptr);
        std::fputs("%PDF-1.4\n", source);
        std::fclose(source);
    }
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    const struct {
        mode_t folder;
        mode_t file;
    } cases[] = {
        {0750, 0640}, {02770, 0600}, {Vessa::kDefaultJobFolderMode, Vessa::kDefaultJobFileMode}};
    int n = 0;
    for (const auto& c : cases) {
        Vessa::SetJobFolderModes(c.folder, c.file);
        const std::string name = "Job " + std::to_string(n++);
        const KelSys::FileSpec folder = Vessa::MakeJobFolder(HolderAt(root), name);
        ASSERT_TRUE(folder.IsValid()) << name;
        EXPECT_EQ(modeOf(root / name), c.folder) << name;
        const KelSys::FileSpec copy(root / name / "copy.pdf", false);
        ASSERT_TRUE(Vessa::CopyFileNoFollow(KelSys::FileSpec(root / "source.pdf", false), copy));
        EXPECT_EQ(modeOf(root / name / "copy.pdf"), c.file) << name;
    }
    EXPECT_EQ(Vessa::GetJobFolderMode(), 02770u);
    EXPECT_EQ(Vessa::GetJobFileMode(), 0660u);
}

}  // namespace
