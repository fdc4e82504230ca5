/*
 * Checks FileSpec and the helpers around it: lexical path normalisation, equality and ordering,
 * name parts, steps to a child or parent, containment, disk queries, common folders, folder
 * listing, the temporary folder and share points. Most cases work on text only, without touching
 * the disk; DiskQueries and FileEnumeration use a real TempFolder, and the temporary-folder and
 * share point tests change process-wide settings and then restore them.
 */
#include <KelSys/FileEnumeration.h>
#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecSupport.h>
#include <KelSys/FourCharCode.h>
#include <KelSys/FileSupport.h>
#include <KelSys/SharePoint.h>
#include <KelSys/TextFunctions.h>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

using namespace KelSys;

TEST(FileSpec, NormalisesLexically) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b"},         {"//a//b", "/a/b"}, {"/", "/"},
        {"/..", "/"},          {"/a/b/c/../../d/", "/a/d"},
    };
    // ".", ".." and repeated or trailing separators are folded away on text alone; ".." at the
    // root stays at the root.
    for (const auto& c : cases) EXPECT_EQ(FileSpec(c.in).GetFullPathUTF8(), c.out) << c.in;
    FileSpec relative("x/y");
    ASSERT_TRUE(relative.IsValid());
    // A relative path is joined to the current working directory.
    EXPECT_EQ(relative.GetPath(), std::filesystem::current_path() / "x/y");
}

TEST(FileSpec, EqualityIsLexicalAndCaseSensitive) {
    // Two specs are equal when their normalised paths are equal, so "/a/b/" and "/a/./b" match
    // while a difference in case does not.
    EXPECT_EQ(FileSpec("/a/b/"), FileSpec("/a/./b"));
    EXPECT_FALSE(FileSpec("/a/B") == FileSpec("/a/b"));
    EXPECT_EQ(FileSpec(), FileSpec(""));
    // The length 8 keeps the embedded NUL in the text, and a path holding a NUL is invalid.
    EXPECT_FALSE(FileSpec(uni16string(u"/tmp/a\0b", 8)).IsValid());
    EXPECT_FALSE(FileSpec::FromUTF8(std::string_view("/tmp/a\0b", 8)).IsValid());
    EXPECT_FALSE(FileSpec() == FileSpec("/"));
    FileSpec copy = FileSpec(u"/x/\u00E4.pdf");
    FileSpec other = copy;
    EXPECT_EQ(copy, other);
    other.MakeInvalid();
    EXPECT_FALSE(other.IsValid());
    EXPECT_TRUE(other.GetFullPath().empty());
    // Ordering agrees with normalised equality, so "/a/b" and "/a/b/" take one place in the set,
    // which leaves two.
    std::set<FileSpec> unique = {FileSpec("/a/b"), FileSpec("/a/b/"), FileSpec("/a/c")};
    EXPECT_EQ(unique.size(), 2u);
}

TEST(FileSpec, Names) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* stem;
    } cases[] = {
        {u"/x/report.pdf", u"report.pdf", u"report"},
        {u"/x/a.tar.gz", u"a.tar.gz", u"a.tar"},
        {u"/x/.hidden", u".hidden", u".hidden"},
        {u"/x/noext", u"noext", u"noext"},
        {u"/x/Folder/", u"Folder", u"Folder"},
        {u"/x/\u00C4rger.txt", u"\u00C4rger.txt", u"\u00C4rger"},
    };
    for (const auto& c : cases) {
        FileSpec spec(c.path);
        EXPECT_EQ(spec.GetName(), c.name);
        EXPECT_EQ(spec.GetFolderName(), c.name);
        // Only the last extension is removed, and a name that is just a leading dot and a word is
        // kept whole.
        EXPECT_EQ(FileSpecBase::RemoveExtensionFromName(spec.GetName()), c.stem);
    }
    // The root has an empty name.
    EXPECT_EQ(FileSpec("/").GetName(), u"");
    EXPECT_EQ(FileSpec("/x/a.tar.gz").GetExtension(), u"gz");
}

TEST(FileSpec, ChildStepRefusesEscapes) {
    FileSpec base("/srv/upload");
    EXPECT_EQ(base.GetChild(u"Job 12", true).GetFullPathUTF8(), "/srv/upload/Job 12");
    EXPECT_TRUE(base.GetChild(u"Job 12", true).IsMadeAsFolder());
    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"/etc"}) {
        FileSpec child = base;
        // Empty, ".", "..", nested and absolute names are refused, and a failed step leaves the
        // spec invalid.
        EXPECT_FALSE(child.ToChild(uni16string(bad), true)) << ToUTF8(bad);
        EXPECT_FALSE(child.IsValid());
    }
    FileSpec withNul = base;
    EXPECT_FALSE(withNul.ToChild(uni16string(u"a\0b", 3)));
    FileSpec invalid;
    EXPECT_FALSE(invalid.ToChild(u"x"));
    EXPECT_EQ(FileSpec("/a/b").GetParent(), FileSpec("/a"));
    // The parent of the root is the root.
    EXPECT_EQ(FileSpec("/").GetParent(), FileSpec("/"));
}

TEST(FileSpec, InsideIsByWholeComponents) {
    EXPECT_TRUE(FileSpec("/srv/up/x").IsInside(FileSpec("/srv/up")));
    EXPECT_TRUE(FileSpec("/srv/up").IsInside(FileSpec("/srv/up")));
    EXPECT_FALSE(FileSpec("/srv/upload").IsInside(FileSpec("/srv/up")));
    // "/srv/up/../x" normalises to "/srv/x", so it is not inside.
    EXPECT_FALSE(FileSpec("/srv/up/../x").IsInside(FileSpec("/srv/up")));
    EXPECT_FALSE(FileSpec().IsInside(FileSpec("/")));
}

TEST(FileSpec, DiskQueries) {
    TempFolder temp;
    ASSERT_TRUE(temp.Get().IsValid());
    temp.WriteFile("f.txt", "x");
    ASSERT_EQ(::symlink("/nonexistent-target", temp.Path("dangling").c_str()), 0);
    FileSpec file = temp.Get().GetChild("f.txt");
    EXPECT_TRUE(file.DoesExist());
    EXPECT_TRUE(file.IsAFile());
    EXPECT_FALSE(file.IsAFolder());
    EXPECT_TRUE(temp.Get().IsAFolder());
    FileSpec dangling = temp.Get().GetChild("dangling");
    // A dangling symlink exists as an entry but is not a folder, because its target is missing.
    EXPECT_TRUE(dangling.DoesExist());
    EXPECT_TRUE(dangling.IsASymlink());
    EXPECT_FALSE(dangling.IsAFolder());
    EXPECT_FALSE(temp.Get().GetChild("missing").DoesExist());
    EXPECT_FALSE(temp.Get().GetChild("missing", true).IsAFolder());
    // Made-as-folder is a flag on the spec alone; it does not depend on anything existing on disk.
    EXPECT_TRUE(temp.Get().GetChild("missing", true).IsMadeAsFolder());
    EXPECT_FALSE(FileSpec().DoesExist());
}

TEST(FileSpecSupport, CommonFolder) {
    struct Case {
        std::vector<const char*> files;
        const char* common;  // null: invalid
    } cases[] = {
        {{"/a/x", "/b/y"}, nullptr},
        {{"/x"}, nullptr},
        {{"/a/x"}, "/a"},
        {{"/data/jobs/a.pdf"}, "/data/jobs"},
        {{"/data/jobs/a.pdf", "/data/jobs/b.pdf"}, "/data/jobs"},
        {{"/data/jobs/sub/a.pdf", "/data/jobs/b.pdf"}, "/data/jobs"},
        {{"/data/jobsA/a.pdf", "/data/jobsB/b.pdf"}, "/data"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<FileSpec> files;
        for (const char* f : c.files) files.emplace_back(f);
        // The result is the deepest folder shared by whole components, so jobsA and jobsB give
        // /data; a result that would be the root, no files, or any invalid file gives an invalid
        // spec.
        FileSpec common = FileSpecSupport::GetCommonFolder(files);
        if (c.common) {
            EXPECT_EQ(common, FileSpec(c.common));
            EXPECT_TRUE(common.IsValid());
        } else {
            EXPECT_FALSE(common.IsValid());
        }
    }
    EXPECT_FALSE(FileSpecSupport::GetCommonFolder({FileSpec("/a/x"), FileSpec()}).IsValid());
    EXPECT_EQ(FileSpecSupport::GetCommonFolder({FileSpec("/data/jobs/a.pdf")}).GetFolderName(),
              u"jobs");
}

TEST(FileEnumeration, ListsEntriesWithoutDots) {
    TempFolder temp;
    temp.WriteFile("a", "1");
    ::mkdir(temp.Path("sub").c_str(), 0755);
    ::symlink("/", temp.Path("link").c_str());
    FileEnumeration enumeration(temp.Get());
    ASSERT_TRUE(enumeration.IsValid());
    std::set<std::string> names;
    FileSpec entry;
    while (enumeration.Next(entry)) names.insert(entry.GetNameUTF8());
    EXPECT_EQ(names, (std::set<std::string>{"a", "link", "sub"}));
    FileEnumeration empty(temp.Get().GetChild("sub"));
    EXPECT_TRUE(empty.IsValid());
    EXPECT_FALSE(empty.Next(entry));
    FileEnumeration missing(temp.Get().GetChild("none"));
    // A missing folder gives an invalid enumeration, and Next returns false right away.
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(missing.Next(entry));
}

TEST(FileSupport, TemporaryFolder) {
    FileSpec temp = FileSupport::GetPredefinedFolder(FileSupport::kTemporaryFolderType);
    ASSERT_TRUE(temp.IsValid());
    EXPECT_TRUE(temp.IsAFolder());
    EXPECT_FALSE(FileSupport::GetPredefinedFolder(MakeFourCharCode("xxxx")).IsValid());
    TempFolder folder;
    const char* before = std::getenv("TMPDIR");
    std::string saved = before ? before : "";
    ::setenv("TMPDIR", folder.Path().c_str(), 1);
    // TMPDIR is used when it names an existing folder; when it does not, /tmp is used. The old
    // TMPDIR is put back, or removed, afterwards.
    EXPECT_EQ(FileSupport::GetPredefinedFolder(FileSupport::kTemporaryFolderType), folder.Get());
    ::setenv("TMPDIR", "/nonexistent-tmp", 1);
    EXPECT_EQ(FileSupport::GetPredefinedFolder(FileSupport::kTemporaryFolderType),
              FileSpec("/tmp"));
    if (before) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(FileSpec, SharedFolderPath) {
    // A path counts as shared only when a share point's folder contains it by whole components;
    // clearing the list makes every path unshared.
    SetSharePoints({SharePoint{FileSpec("/srv/share"), {"smb://{host}/share/"}}});
    EXPECT_TRUE(FileSpec("/srv/share/x/y").IsASharedFolderPath());
    EXPECT_FALSE(FileSpec("/srv/shared").IsASharedFolderPath());
    SetSharePoints({});
    EXPECT_FALSE(FileSpec("/srv/share/x/y").IsASharedFolderPath());
}
