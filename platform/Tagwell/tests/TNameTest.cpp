/*
 * Tests TName in two parts. The scanner tests run Translate and BackTranslate over tables of
 * inputs, through a translator backed by a fixed map, and check that texts a megabyte long made of
 * marks are read in one pass. The Define and Resolve tests run against a fake CFS in this process,
 * reached through its own locator on a free port. They cover unknown trees, an unreachable
 * service, an unanswered request with a time limit, URL substitution, and translations running
 * while names are defined.
 */
#include <Tagwell/TName.h>

#include <NQMWare/NQMWare.h>
#include <NQMWare/NQM_TLocator.h>
#include <NQMWare/NQM_TServer.h>
#include <nqtypes/nqtypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers names from a fixed map; counts its calls.
class MapTranslator : public TNameTranslator {
public:
    explicit MapTranslator(std::map<std::string, std::string> names) : mNames(std::move(names)) {}
    void TranslateName(const NQ_TString& name, NQ_TString& out) override {
        // Atomic because TranslatesWhileDefining calls translators from several threads.
        ++calls;
        auto it = mNames.find(name.Utf8());
        out = it == mNames.end() ? NQ_TString() : NQ_TString(it->second);
    }
    NQ_TString StartMark() override { return NQ_TString("["); }
    NQ_TString EndMark() override { return NQ_TString("]"); }
    std::atomic<int> calls{0};

private:
    std::map<std::string, std::string> mNames;
};

// Forward and Backward are inverse maps. "Ä/1" has a slash inside, which shows that a name may
// contain '/' as long as "/>" ends the token.
MapTranslator Forward() {
    return MapTranslator({{"Std", "Standard proof"}, {"Ä/1", "Åsa's"}, {"Dup", "Same"}});
}
MapTranslator Backward() {
    return MapTranslator({{"Standard proof", "Std"}, {"Åsa's", "Ä/1"}, {"Same", "Dup"}});
}

// A fresh TName with no definitions is enough here, because the scanners never read the table.
std::string Translate(const std::string& value) {
    TName names;
    MapTranslator translator = Forward();
    NQ_TString out;
    names.Translate(NQ_TString(value), translator, out);
    return out.Utf8();
}

std::string BackTranslate(const std::string& value) {
    TName names;
    MapTranslator translator = Backward();
    NQ_TString out;
    names.BackTranslate(NQ_TString(value), translator, out);
    return out.Utf8();
}

struct Case {
    const char* in;
    const char* out;
};

TEST(TNameScanner, TranslatesStoredTokens) {
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<Std/>", "[Standard proof]"},
        {"a <Std/> b <Ä/1/>.", "a [Standard proof] b [Åsa's]."},
        {"<Std/><Std/>", "[Standard proof][Standard proof]"},
        {"<Gone/>", "<Gone/>"},  // unknown: kept for the round trip
        {"<<Std/>", "<[Standard proof]"},
        {"<Std/", "<Std/"},
        {"<Std>", "<Std>"},
        {"</>", "</>"},
        {"<>", "<>"},
        {"x>y/><", "x>y/><"},
        {"[OrderId]_<Std/>", "[OrderId]_[Standard proof]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Translate(c.in), c.out) << c.in;
}

TEST(TNameScanner, BackTranslatesDisplayTokens) {
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"[Standard proof]", "<Std/>"},
        {"a [Standard proof] b [Åsa's].", "a <Std/> b <Ä/1/>."},
        {"[OrderId]_[JobName]", "[OrderId]_[JobName]"},  // unknown: kept
        {"[[Standard proof]", "[<Std/>"},
        {"[Standard proof", "[Standard proof"},
        {"]Standard proof[", "]Standard proof["},
        {"[]", "[]"},
        {"[Same]][Same]", "<Dup/>]<Dup/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(BackTranslate(c.in), c.out) << c.in;
}

TEST(TNameScanner, RoundTripKeepsUnknownNames) {
    const std::string stored = "Proof <Std/> then <Gone/> [raw] <Ä/1/>";
    // Unknown stored names and the plain "[raw]" survive the trip: Translate keeps "<Gone/>", and
    // BackTranslate gets no answer for "raw".
    EXPECT_EQ(BackTranslate(Translate(stored)), stored);
}

TEST(TNameScanner, MegabyteTextsOfMarksAreReadInOnePass) {
#if defined(__SANITIZE_THREAD__)
    // The thread-checking build runs this program for its threaded cases; a megabyte per
    // pattern there costs minutes and shows nothing more than 64 KiB does.
    const std::size_t size = 1 << 16;
#else
    const std::size_t size = 1 << 20;
#endif
    // Texts of one repeated mark each, which would cost quadratic time if a scanner restarted its
    // search for each mark.
    const std::string patterns[] = {std::string(size, '<'), std::string(size, '['),
                                    std::string(size, ']'), std::string(size, '>')};
    for (const std::string& text : patterns) {
        EXPECT_EQ(Translate(text), text);
        EXPECT_EQ(BackTranslate(text), text);
    }
    std::string lessThanNames, openNames, tokens;
    while (lessThanNames.size() < size) lessThanNames += "<a/";
    while (openNames.size() < size) openNames += "[a";
    while (tokens.size() < size) tokens += "[x]<y/>";
    // "<a/<a/...": each '<' meets the next '<' before any '>', so each one is copied as text.
    EXPECT_EQ(Translate(lessThanNames), lessThanNames);
    EXPECT_EQ(BackTranslate(openNames), openNames);
    TName names;
    MapTranslator translator = Forward();
    NQ_TString out;
    names.BackTranslate(NQ_TString(tokens), translator, out);
    EXPECT_EQ(out.Utf8(), tokens);
    // "[x]<y/>" is 7 characters. Each copy holds one display token "[x]", which Forward does not
    // know, so there is exactly one call per copy.
    EXPECT_EQ(translator.calls.load(), static_cast<int>(tokens.size() / 7));
}

// A configuration service "CFS" answering "[]" from a tree, on a locator of its own.
class FakeCfs {
public:
    // Port 0 gives the locator a free port, and that port is published so that the clients TName
    // creates find this fake CFS.
    explicit FakeCfs(NQ_TTree tree) : mTree(std::move(tree)) {
        mLocator = std::make_unique<NQM_TLocator>(0);
        NQM_SetLocatorPort(mLocator->Port());
        Start();
    }
    ~FakeCfs() {
        Stop();
        mLocator.reset();
        // Puts the locator port back to 0 so that later tests do not reach the destroyed locator.
        NQM_SetLocatorPort(0);
    }
    void Start() {
        mServer = std::make_unique<NQM_TServer>(NQ_TString("CFS"));
        mServer->SetProcessor(&Process, this);
        // EventLoop runs on its own thread until Shutdown, and Stop waits on the future.
        mLoop = std::async(std::launch::async, [this] { mServer->EventLoop(); });
    }
    void Stop() {
        if (!mServer) return;
        // Releases any stalled request first, because Shutdown cannot finish while the handler is
        // still waiting.
        Release();
        mServer->Shutdown();
        mLoop.wait();
        mServer.reset();
    }
    std::atomic<int> requests{0};

    // Until Release, every request is taken and left unanswered.
    void Stall() {
        std::lock_guard<std::mutex> lock(mStallMutex);
        mStalled = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mStallMutex);
        mStalled = false;
        mReleased.notify_all();
    }

private:
    static void Process(NQM_TServer&, const NQ_TDict& request, NQ_TAny& answer, void* user) {
        auto* self = static_cast<FakeCfs*>(user);
        ++self->requests;
        {
            std::unique_lock<std::mutex> lock(self->mStallMutex);
            // Bounded only so that a caller without a time limit cannot stall the test for ever.
            self->mReleased.wait_for(lock, std::chrono::seconds(60),
                                     [self] { return !self->mStalled; });
        }
        if (NQ_DYNAMIC_CAST(NQ_TString, request["M"]) != "[]")
            NQ_THROW(NQ_EException("No such method"));
        const NQ_TString& path = NQ_DYNAMIC_CAST(NQ_TString, request["P1"]);
        // A path that is not in the tree is refused with an exception while the connection stays
        // up, so Define returns false instead of throwing.
        if (!self->mTree.Contains(path)) NQ_THROW(NQ_EException("No such configuration path"));
        answer = self->mTree[path];
    }

    NQ_TTree mTree;
    std::mutex mStallMutex;
    std::condition_variable mReleased;
    bool mStalled = false;
    std::unique_ptr<NQM_TLocator> mLocator;
    std::unique_ptr<NQM_TServer> mServer;
    std::future<void> mLoop;
};

// A null argument leaves its field out, and the URL is stored as an NQ_TURL, not as a string.
NQ_TTree Definition(const char* file, const char* key, const char* url = nullptr) {
    NQ_TTree d;
    if (file) d.SetAt("LocalizationFile", NQ_TString(file));
    if (key) d.SetAt("Localization", NQ_TString(key));
    if (url) d.SetAt("URL", NQ_TURL(NQ_TString(url)));
    return d;
}

// "Bad" is a plain string rather than a definition, and "Plain" has no fields; T/TemplateNames and
// T/TaskTemplateNames both define "Alpha".
NQ_TTree SiteTree() {
    NQ_TTree tree;
    tree.SetAt("SmartNames/T/TaskTemplateNames/Beta", Definition("templates", "k.beta"));
    tree.SetAt("SmartNames/T/TaskTemplateNames/Alpha", Definition("templates", ""));
    tree.SetAt("SmartNames/T/TemplateNames/Alpha",
               Definition("other", "k.alpha", "file:///srv/alpha"));
    tree.SetAt("SmartNames/T/TemplateNames/Plain", Definition(nullptr, nullptr));
    tree.SetAt("SmartNames/T/TemplateNames/Bad", NQ_TString("not a definition"));
    tree.SetAt("SmartNames/U/TemplateNames/Other", Definition("templates", "k.other"));
    return tree;
}

std::vector<std::string> Names(const TName& names) {
    std::vector<std::string> out;
    const NQ_TList list = names.GetTNames();
    for (NQ_TList::NQ_TConstIterator it(list); !it.IsDone(); ++it)
        out.push_back(NQ_DYNAMIC_CAST(NQ_TString, it.Value()).Utf8());
    return out;
}

class TNameDefine : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("NQ_SERVER");
        mCfs = std::make_unique<FakeCfs>(SiteTree());
    }
    void TearDown() override { mCfs.reset(); }
    std::unique_ptr<FakeCfs> mCfs;
};

TEST_F(TNameDefine, NamesGatherOverGroupsInOrderOfDefinition) {
    TName names;
    EXPECT_TRUE(names.Define("T", "TaskTemplateNames", "*", "*", false));
    // Alpha comes before Beta although Beta was set first, so the expected order follows the
    // tree's iteration.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(names.GetLocalization("Alpha").Utf8(), "");
    EXPECT_EQ(names.GetLocalizationFile("Beta").Utf8(), "templates");
    // CFS refuses the unknown group, so the table keeps Alpha and Beta.
    EXPECT_FALSE(names.Define("T", "TaskUserTemplateNames", "*", "*", false));
    EXPECT_TRUE(names.Define("T", "TemplateNames", "*", "*", false));
    // A name defined again keeps its place and takes the new definition.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Alpha", "Beta", "Plain"}));
    EXPECT_EQ(names.GetLocalizationFile("Alpha").Utf8(), "other");
    EXPECT_EQ(names.GetLocalization("Alpha").Utf8(), "k.alpha");
    EXPECT_EQ(names.GetLocalization("Plain").Utf8(), "");
    EXPECT_EQ(names.GetLocalizationFile("Unknown").Utf8(), "");
}

TEST_F(TNameDefine, PatternsAndReplaceSelect) {
    TName names;
    EXPECT_TRUE(names.Define("T", "TaskTemplateNames", "B*", "*", false));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Beta"}));
    // Alpha's file "other" and Plain's missing file both fail "templ?tes", so nothing is added.
    EXPECT_FALSE(names.Define("T", "TemplateNames", "*", "templ?tes", false));
    EXPECT_TRUE(names.Define("U", "TemplateNames", "*", "templ?tes", true));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Other"}));
}

TEST_F(TNameDefine, UnknownTreesAndGroupsDefineNothing) {
    TName names;
    EXPECT_FALSE(names.Define("Nowhere", "TemplateNames", "*", "*", false));
    EXPECT_FALSE(names.Define("T", "", "*", "*", false));
    // The slash in the tree name is rejected before any request is sent.
    EXPECT_FALSE(names.Define("T/TemplateNames", "Alpha", "*", "*", false));
    EXPECT_TRUE(Names(names).empty());
}

TEST_F(TNameDefine, AnUnreachableServiceFailsDefine) {
    // With the server stopped there is no CFS to connect to, so Define throws instead of returning
    // false.
    mCfs->Stop();
    TName names;
    EXPECT_THROW(names.Define("T", "TemplateNames", "*", "*", false), NQ_EException);
    mCfs->Start();
    EXPECT_TRUE(names.Define("T", "TemplateNames", "*", "*", false));
}

TEST_F(TNameDefine, AnUnansweredRequestFailsDefineAfterTheTimeLimit) {
    TName names;
    names.SetCallTimeOut(100);
    mCfs->Stall();
    // With a 100 ms limit the stalled request throws, and no name is added.
    EXPECT_THROW(names.Define("T", "TemplateNames", "*", "*", false), NQ_EException);
    EXPECT_TRUE(Names(names).empty());
    mCfs->Release();
    // Release comes before the limit is lifted, so the next request is answered.
    names.SetCallTimeOut(TName::kNoTimeLimit);
    EXPECT_TRUE(names.Define("T", "TemplateNames", "*", "*", false));
}

TEST_F(TNameDefine, ResolveSubstitutesURLs) {
    TName names;
    names.Define("T", "TemplateNames", "*", "*", false);
    NQ_TURL url;
    EXPECT_TRUE(names.Resolve("<Alpha/>/profiles/a.icc", url));
    EXPECT_EQ(url.ToString().Utf8(), "file:///srv/alpha/profiles/a.icc");
    const NQ_TURL before = url;
    // Plain has no URL, and Gone is not defined. In both cases url keeps its earlier value.
    EXPECT_FALSE(names.Resolve("<Plain/>/x", url));  // no URL
    EXPECT_FALSE(names.Resolve("<Gone/>/x", url));
    EXPECT_EQ(url.ToString(), before.ToString());
    EXPECT_TRUE(names.Resolve("file:///plain", url));
    EXPECT_EQ(url.ToString().Utf8(), "file:///plain");
}

// Translations on one TName run while it defines more names; the translator takes no lock
// of the TName's.
TEST_F(TNameDefine, TranslatesWhileDefining) {
    TName names;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Each thread has its own translators and checks the full round trip on every pass.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            MapTranslator forward = Forward();
            MapTranslator backward = Backward();
            while (!stop.load()) {
                NQ_TString shown, stored;
                names.Translate("a <Std/> b", forward, shown);
                names.BackTranslate(shown, backward, stored);
                EXPECT_EQ(stored.Utf8(), "a <Std/> b");
                names.GetLocalization("Alpha");
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        // Even passes replace the table and odd passes merge into it, so readers meet both kinds
        // of change.
        names.Define("T", "TemplateNames", "*", "*", i % 2 == 0);
        names.GetTNames();
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(Names(names).empty());
}

}  // namespace
