/*
 * Exercises FileSpecFunctions and FileDescriptor against real files in TempFolder trees: deleting,
 * copying, setting permissions, unique names, creating folders, path containment and canonical
 * paths. Most tests place a symlink that points into a second TempFolder and then check that the
 * operation acts on the link itself and leaves the target unchanged. The helpers use lstat so that
 * they report on links rather than on what the links point to. Failures are read through
 * GetLastError, which holds an errno value from the call just before it.
 */
#include <KelSys/FileDescriptor.h>
#include <KelSys/FileSpecFunctions.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

using namespace KelSys;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow the last link, so a dangling symlink still counts as existing.
bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Keeps only the permission, setuid, setgid and sticky bits, and gives 0 when the path is missing.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

TEST(DeleteFolder, NeverFollowsSymlinks) {
    TempFolder outside;
    outside.WriteFile("precious.txt", "keep me");
    ::mkdir(outside.Path("deep").c_str(), 0755);
    outside.WriteFile("deep/also.txt", "keep me too");

    TempFolder temp;
    std::string tree = temp.Path("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    temp.WriteFile("tree/sub/file.txt", "x");
    // One link points to a whole folder outside the tree and one to a single file outside it;
    // deleting the tree must remove both links and leave both targets intact.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path("precious.txt").c_str(), (tree + "/file-link").c_str()), 0);
    ::mkdir((tree + "/locked").c_str(), 0755);

    EXPECT_TRUE(FileSpecFunctions::DeleteFolder(FileSpec(tree.c_str()), false, false));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFile(outside.Path("precious.txt")), "keep me");
    EXPECT_EQ(ReadFile(outside.Path("deep/also.txt")), "keep me too");
}

TEST(DeleteFolder, OnASymlinkRemovesOnlyTheLink) {
    TempFolder outside;
    outside.WriteFile("precious.txt", "keep me");
    TempFolder temp;
    std::string link = temp.Path("link");
    ASSERT_EQ(::symlink(outside.Path().c_str(), link.c_str()), 0);
    // With the second argument true the call is refused on a symlink; with it false, only the link
    // is removed.
    EXPECT_FALSE(FileSpecFunctions::DeleteFolder(FileSpec(link.c_str()), true, false));
    EXPECT_TRUE(FileSpecFunctions::DeleteFolder(FileSpec(link.c_str()), false, false));
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadFile(outside.Path("precious.txt")), "keep me");
}

TEST(DeleteFolder, ContentsOnlyKeepsTheFolder) {
    TempFolder temp;
    temp.WriteFile("a", "1");
    ::mkdir(temp.Path("b").c_str(), 0755);
    temp.WriteFile("b/c", "2");
    // With the second argument true, the folder's files and subfolders are removed but the folder
    // itself stays.
    EXPECT_TRUE(FileSpecFunctions::DeleteFolder(temp.Get(), true, false));
    EXPECT_TRUE(Exists(temp.Path()));
    EXPECT_FALSE(Exists(temp.Path("a")));
    EXPECT_FALSE(Exists(temp.Path("b")));
}

TEST(DeleteFolder, InvalidSpecIsANoOp) {
    TempFolder temp;
    temp.WriteFile("stay", "1");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    // Changing into the temp folder puts "stay" where a relative or empty path would land, so its
    // survival shows that an empty spec touched nothing; the old directory is restored before any
    // check can stop the test.
    ASSERT_EQ(::chdir(temp.Path().c_str()), 0);
    bool result = FileSpecFunctions::DeleteFolder(FileSpec(), false, false);
    bool fromEmpty = FileSpecFunctions::DeleteFolder(FileSpec(""), false, false);
    int error = FileSpecFunctions::GetLastError();
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_FALSE(result);
    EXPECT_FALSE(fromEmpty);
    // Both the default spec and one built from empty text are refused with EINVAL.
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(Exists(temp.Path("stay")));
}

TEST(DeleteFolder, MissingFolderFails) {
    TempFolder temp;
    EXPECT_FALSE(FileSpecFunctions::DeleteFolder(temp.Get().GetChild("none"), false, false));
    // A missing folder fails with ENOENT, and a second attempt fails the same way.
    EXPECT_EQ(FileSpecFunctions::GetLastError(), ENOENT);
    EXPECT_FALSE(FileSpecFunctions::DeleteFolder(temp.Get().GetChild("none"), false, false));
}

TEST(DeleteFile, RemovesFilesAndLinksOnly) {
    TempFolder outside;
    outside.WriteFile("target", "keep");
    TempFolder temp;
    temp.WriteFile("f", "x");
    ::symlink(outside.Path("target").c_str(), temp.Path("l").c_str());
    EXPECT_TRUE(FileSpecFunctions::DeleteFile(temp.Get().GetChild("f")));
    // Deleting a symlink removes only the link, so the target file keeps its text.
    EXPECT_TRUE(FileSpecFunctions::DeleteFile(temp.Get().GetChild("l")));
    EXPECT_EQ(ReadFile(outside.Path("target")), "keep");
    EXPECT_FALSE(FileSpecFunctions::DeleteFile(temp.Get().GetChild("f")));
    EXPECT_EQ(FileSpecFunctions::GetLastError(), ENOENT);
    // With the second argument true, a file that is already gone counts as success rather than
    // ENOENT.
    EXPECT_TRUE(FileSpecFunctions::DeleteFile(temp.Get().GetChild("f"), true));
    // A folder is not deleted by DeleteFile.
    EXPECT_FALSE(FileSpecFunctions::DeleteFile(temp.Get()));  // a folder
}

TEST(FileSpecFunctions, ModificationTimeHasNanoseconds) {
    TempFolder temp;
    temp.WriteFile("f", "x");
    FileSpec file = temp.Get().GetChild("f");
    // UTIME_OMIT leaves the access time as it is, while the modification time is set to 1700000000
    // s and 123456789 ns.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.Path("f").c_str(), times, 0), 0);
    // The result combines both parts into nanoseconds: 1700000000 × 10^9 + 123456789.
    EXPECT_EQ(FileSpecFunctions::GetFileLastModificationTime(file), 1700000000123456789LL);
    times[1].tv_nsec = 123456790;
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.Path("f").c_str(), times, 0), 0);
    // A change of one nanosecond shows up, so the value keeps full nanosecond precision.
    EXPECT_EQ(FileSpecFunctions::GetFileLastModificationTime(file), 1700000000123456790LL);
    // A missing file and an invalid spec both give 0.
    EXPECT_EQ(FileSpecFunctions::GetFileLastModificationTime(temp.Get().GetChild("none")), 0);
    EXPECT_EQ(FileSpecFunctions::GetFileLastModificationTime(FileSpec()), 0);
    EXPECT_EQ(FileSpecFunctions::GetFileSize(file), 1);
}

TEST(CopyFile, CopiesBytesAndMode) {
    TempFolder temp;
    std::string content(200000, '\0');
    // The byte pattern includes zero bytes and all other byte values, so a copy that stopped at a
    // NUL or changed any byte would not match.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    temp.WriteFile("src", content);
    ::chmod(temp.Path("src").c_str(), 0640);
    FileSpec source = temp.Get().GetChild("src");
    FileSpec target = temp.Get().GetChild("dst");
    EXPECT_TRUE(FileSpecFunctions::CopyFile(source, target, false));
    EXPECT_EQ(ReadFile(temp.Path("dst")), content);
    // The source's 0640 mode is carried over to the copy.
    EXPECT_EQ(ModeOf(temp.Path("dst")), 0640u);
    // Without overwrite, an existing target is refused with EEXIST.
    EXPECT_FALSE(FileSpecFunctions::CopyFile(source, target, false));
    EXPECT_EQ(FileSpecFunctions::GetLastError(), EEXIST);
    temp.WriteFile("src", "new");
    EXPECT_TRUE(FileSpecFunctions::CopyFile(source, target, true));
    EXPECT_EQ(ReadFile(temp.Path("dst")), "new");
    // A missing source or a folder as source fails, and the existing target keeps its contents.
    EXPECT_FALSE(FileSpecFunctions::CopyFile(temp.Get().GetChild("none"), target, true));
    EXPECT_FALSE(FileSpecFunctions::CopyFile(temp.Get(), target, true));
    EXPECT_EQ(ReadFile(temp.Path("dst")), "new");
}

TEST(CopyFile, NeverWritesThroughATargetSymlink) {
    TempFolder outside;
    outside.WriteFile("victim", "keep");
    TempFolder temp;
    temp.WriteFile("src", "payload");
    ::symlink(outside.Path("victim").c_str(), temp.Path("dst").c_str());
    FileSpec source = temp.Get().GetChild("src");
    FileSpec target = temp.Get().GetChild("dst");
    // A symlink at the target counts as existing, so copying without overwrite is refused.
    EXPECT_FALSE(FileSpecFunctions::CopyFile(source, target, false));
    EXPECT_EQ(ReadFile(outside.Path("victim")), "keep");
    // With overwrite, the link is replaced by a regular file holding the payload, and the file it
    // pointed to is left as it was.
    EXPECT_TRUE(FileSpecFunctions::CopyFile(source, target, true));
    EXPECT_EQ(ReadFile(outside.Path("victim")), "keep");
    EXPECT_FALSE(target.IsASymlink());
    EXPECT_EQ(ReadFile(temp.Path("dst")), "payload");
}

TEST(SetFilePermissions, SetsModesAndMakesMissingFolders) {
    TempFolder temp;
    temp.WriteFile("f", "x");
    EXPECT_TRUE(FileSpecFunctions::SetFilePermissions(temp.Get().GetChild("f"), 0604));
    EXPECT_EQ(ModeOf(temp.Path("f")), 0604u);
    FileSpec folder = temp.Get().GetChild("Job 1", true);
    // A spec made as a folder that does not exist yet is created as a folder and then given the
    // requested mode.
    EXPECT_TRUE(FileSpecFunctions::SetFilePermissions(folder, 0777));
    EXPECT_TRUE(folder.IsAFolder());
    EXPECT_EQ(ModeOf(temp.Path("Job 1")), 0777u);  // not cut by the umask
    EXPECT_FALSE(FileSpecFunctions::SetFilePermissions(temp.Get().GetChild("none"), 0600));
    EXPECT_FALSE(FileSpecFunctions::SetFilePermissions(FileSpec(), 0600));
}

TEST(SetFilePermissions, RefusesSymlinks) {
    TempFolder outside;
    outside.WriteFile("victim", "x");
    ::chmod(outside.Path("victim").c_str(), 0600);
    TempFolder temp;
    ::symlink(outside.Path("victim").c_str(), temp.Path("l").c_str());
    // A symlink is refused rather than followed, so the target keeps mode 0600.
    EXPECT_FALSE(FileSpecFunctions::SetFilePermissions(temp.Get().GetChild("l"), 0777));
    EXPECT_EQ(ModeOf(outside.Path("victim")), 0600u);
}

TEST(MakeUniqueName, ProbesNumberedNames) {
    TempFolder temp;
    uni16string name = u"Upload";
    // A free name is kept as it is.
    EXPECT_TRUE(FileSpecFunctions::MakeUniqueName(temp.Get(), name, false, 1, true));
    EXPECT_EQ(name, u"Upload");
    ::mkdir(temp.Path("Upload").c_str(), 0755);
    ::mkdir(temp.Path("Upload 1").c_str(), 0755);
    // With "Upload" and "Upload 1" both taken, probing from 1 finds "Upload 2".
    EXPECT_TRUE(FileSpecFunctions::MakeUniqueName(temp.Get(), name, false, 1, true));
    EXPECT_EQ(name, u"Upload 2");
    temp.WriteFile("a.pdf", "x");
    uni16string file = u"a.pdf";
    // The number goes in before the extension, giving "a 1.pdf".
    EXPECT_TRUE(FileSpecFunctions::MakeUniqueName(temp.Get(), file, true, 1, false));
    EXPECT_EQ(file, u"a 1.pdf");
    uni16string bad = u"../x";
    // A name that would leave the folder is refused, and the caller's string is not changed.
    EXPECT_FALSE(FileSpecFunctions::MakeUniqueName(temp.Get(), bad, false, 1, true));
    EXPECT_EQ(bad, u"../x");
}

TEST(CreateFolder, MakesParentsWhenAsked) {
    TempFolder temp;
    FileSpec deep = FileSpec::FromUTF8(temp.Path("a/b/c"), true);
    // Without parent creation, a path whose parents are missing fails; with it, the whole chain is
    // made.
    EXPECT_FALSE(FileSpecFunctions::CreateFolder(deep));
    EXPECT_TRUE(FileSpecFunctions::CreateFolder(deep, true, 0755));
    EXPECT_TRUE(deep.IsAFolder());
    // An existing folder counts as success only when parent creation is requested; with false it
    // fails.
    EXPECT_TRUE(FileSpecFunctions::CreateFolder(deep, true, 0755));
    EXPECT_FALSE(FileSpecFunctions::CreateFolder(deep, false, 0755));
}

TEST(IsPathInside, TableOfCases) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
        bool strictlyInside;
    };
    // Matching is by whole components after trailing and doubled separators are removed; the
    // strict form, the third argument, leaves out the folder itself.
    const Case cases[] = {
        {"/a/b/c", "/a/b", true, true},
        {"/a/b/c/d.txt", "/a/b", true, true},
        {"/a/b", "/a/b", true, false},    // the folder itself
        {"/a/bc", "/a/b", false, false},  // a prefix of the text, not a child
        {"/a/bc/d", "/a/b", false, false},
        {"/a", "/a/b", false, false},  // the parent
        {"/x/b/c", "/a/b", false, false},
        {"/a/b/", "/a/b", true, false},  // trailing separators change nothing
        {"/a/b", "/a/b/", true, false},
        {"/a/b/c/", "/a/b/", true, true},
        {"/a//b/c", "/a/b", true, true},  // doubled separators too
        {"/anything", "/", true, true},
        {"/", "/", true, false},
        {"a/b", "/a", false, false},  // relative against absolute
        {"", "/a", false, false},
        {"/a", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSpecFunctions::IsPathInside(c.path, c.folder, false), c.inside)
            << c.path << " in " << c.folder;
        EXPECT_EQ(FileSpecFunctions::IsPathInside(c.path, c.folder, true), c.strictlyInside)
            << c.path << " strictly in " << c.folder;
    }
}

TEST(IsPathInside, LinksAndDotDotCountWhereTheyLeadOnceCanonical) {
    TempFolder outside;
    TempFolder temp;
    ASSERT_EQ(::mkdir(temp.Path("served").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(temp.Path("served/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), temp.Path("served/away").c_str()), 0);
    ASSERT_EQ(::symlink(temp.Path("served/sub").c_str(), temp.Path("alias").c_str()), 0);
    // CanonicalPath resolves links and ".." in the part that exists and keeps a missing tail as
    // written, so both sides are compared in resolved form.
    const std::filesystem::path served = FileSpecFunctions::CanonicalPath(temp.Path("served"));
    ASSERT_FALSE(served.empty());

    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {temp.Path("served/sub/file.txt"), true},
        {temp.Path("served/not-yet/made.txt"), true},  // a missing tail is kept as written
        {temp.Path("served/away/file.txt"), false},    // a link inside that leads out
        {temp.Path("served/sub/../../elsewhere"), false},
        {temp.Path("alias/file.txt"), true},  // a link outside that leads in
    };
    for (const Case& c : cases) {
        // As written, the link and ".." cases look inside or outside by their text alone.
        const std::filesystem::path canonical = FileSpecFunctions::CanonicalPath(c.path);
        ASSERT_FALSE(canonical.empty()) << c.path;
        EXPECT_EQ(FileSpecFunctions::IsPathInside(canonical, served, true), c.inside) << c.path;
    }
    // On raw text the call is lexical only, so a path through a link that leads out still counts
    // as inside; this is why the cases above are canonicalised first.
    EXPECT_TRUE(FileSpecFunctions::IsPathInside(temp.Path("served/away/file.txt"),
                                                temp.Path("served"), true));
    // Empty text gives an empty path rather than the current directory.
    EXPECT_TRUE(FileSpecFunctions::CanonicalPath("").empty());
}

TEST(FileDescriptor, ClosesAtScopeEndUnlessReleasedOrClosed) {
    TempFolder temp;
    temp.WriteFile("f.txt", "x");
    const std::string path = temp.Path("f.txt");
    int seen = -1;
    {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.IsOpen());
        seen = fd.Get();
    }
    errno = 0;
    // After the descriptor leaves scope, fcntl on its number fails with EBADF, which shows the
    // destructor closed it.
    EXPECT_EQ(::fcntl(seen, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    int kept = -1;
    {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        // Release hands the open descriptor to the caller, so the destructor leaves it open and
        // the test must close it itself.
        kept = fd.Release();
        EXPECT_FALSE(fd.IsOpen());
    }
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    EXPECT_EQ(::close(kept), 0);

    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.Close());
    EXPECT_FALSE(fd.IsOpen());
    // Close on a descriptor that is already closed or was never open returns true.
    EXPECT_TRUE(fd.Close());  // nothing open: nothing to fail
    EXPECT_TRUE(FileDescriptor().Close());
}
