#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class NQTypesFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nqfilesXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        mDir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
    void Write(const std::string& rel, const std::string& content) {
        std::ofstream(mDir + "/" + rel) << content;
    }
    std::string mDir;
};

TEST_F(NQTypesFiles, InfoTypesChildrenAndCreateDir) {
    const NQ_TURL root = NQ_TURL::LocalToURL(NQ_TString(mDir));
    NQ_TFileInfo sub(root.Child("a/b"));
    EXPECT_FALSE(sub.Exists());
    EXPECT_EQ(sub.Type(), NQ_TFileInfo::kNone);
    EXPECT_TRUE(sub.CreateDir());
    EXPECT_EQ(sub.Type(), NQ_TFileInfo::kFolder);
    Write("z.txt", "12345");
    Write("m.pdf", "");
    const NQ_TArray kids = NQ_TFileInfo(root).ChildrenInfo();
    ASSERT_EQ(kids.Size(), 3u);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TFileInfo, kids[0]).Name(), "a");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TFileInfo, kids[0]).Type(), 0);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TFileInfo, kids[1]).Name(), "m.pdf");
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TFileInfo, kids[2]).Type(), 1);
    EXPECT_EQ(NQ_DYNAMIC_CAST(NQ_TFileInfo, kids[2]).Size(), 5u);
    EXPECT_THROW(NQ_TFileInfo(NQ_TURL(NQ_TString("http://h/x"))), NQ_ENotALocalURL);
}

TEST_F(NQTypesFiles, CopyRemoveAvailable) {
    const NQ_TURL root = NQ_TURL::LocalToURL(NQ_TString(mDir));
    Write("src", "hello");
    const NQ_TURL src = root.Child("src"), dst = root.Child("dst");
    EXPECT_TRUE(NQ_TFile::Copy(src, dst, false));
    EXPECT_FALSE(NQ_TFile::Copy(src, dst, true));  // exists
    EXPECT_TRUE(NQ_TFile::Copy(src, dst, false));
    {
        NQ_TFile f(dst, NQ_TFile::ReadOnly);
        EXPECT_EQ(f.Available(), 5u);
        EXPECT_EQ(f.Read(100), "hello");
        EXPECT_EQ(f.Available(), 0u);
    }
    EXPECT_EQ(NQ_TFile(root.Child("none")).Available(), 0u);
    EXPECT_TRUE(NQ_TFile::Remove(dst));
    EXPECT_FALSE(NQ_TFileInfo(dst).Exists());
    EXPECT_FALSE(NQ_TFile::Remove(dst));
    EXPECT_FALSE(NQ_TFile::Remove(root));  // never a folder
    // A link is removed itself; its target stays.
    ASSERT_EQ(symlink((mDir + "/src").c_str(), (mDir + "/link").c_str()), 0);
    EXPECT_TRUE(NQ_TFile::Remove(root.Child("link")));
    EXPECT_TRUE(NQ_TFileInfo(src).Exists());
}

TEST(NQTypesThread, FunctionRunnableAndStopOnDestruction) {
    struct Counter : NQ_IRunnable {
        int Run(NQ_TThread& t) override {
            while (!t.StopRequested()) NQ_TThread::Sleep(1);
            return 7;
        }
    } runnable;
    {
        NQ_TThread t(runnable);
        t.Start();
        NQ_TThread::Sleep(5);
        EXPECT_TRUE(t.IsRunning());
    }  // destructor stops and joins
    int value = 0;
    NQ_TThread f([](void* p) -> int { return *static_cast<int*>(p) = 3; }, &value);
    f.Start();
    EXPECT_EQ(f.Join(), 3);
    EXPECT_EQ(value, 3);
    NQ_TMutex m;
    {
        NQ_TScopedLock<NQ_TMutex> a(m);
        NQ_TScopedLock<NQ_TMutex> b(m);  // recursive
    }
    EXPECT_FALSE(NQ_TSocket::HostName(false).Empty());
}

}  // namespace
