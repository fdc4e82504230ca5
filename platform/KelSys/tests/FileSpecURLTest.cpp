/*
 * Exercises FileSpecURL parsing, conversion between URLs and local FileSpec paths,
 * relative-reference resolution, and the share-point table that lets non-file schemes reach local
 * folders. Refusals show up as IsValid() false, a false return, or an output object left as it
 * was. The share table is process-wide state set through SetSharePoints, so tests that install one
 * clear it again, through ShareTable or by hand.
 */
#include <KelSys/FileSpecSupport.h>
#include <KelSys/FileSpecURL.h>
#include <KelSys/SharePoint.h>

#include <gtest/gtest.h>

using namespace KelSys;

namespace {

// Installs a share table for one test.
class ShareTable {
public:
    explicit ShareTable(std::vector<SharePoint> shares) { SetSharePoints(std::move(shares)); }
    // Clearing on destruction keeps the table out of later tests, where smb and afp URLs would
    // otherwise start converting.
    ~ShareTable() { SetSharePoints({}); }
};

}  // namespace

TEST(FileSpecURL, ParsesParts) {
    // The scheme comes back lowercased while the host keeps its case, and only the decoded path
    // turns %20 into a space.
    FileSpecURL url("SMB://user@Host.example:445/share/a%20b/c.pdf?q=1#frag");
    ASSERT_TRUE(url.IsValid());
    EXPECT_EQ(url.GetProtocol(), "smb");
    EXPECT_EQ(url.GetHost(), "Host.example");
    EXPECT_EQ(url.GetPort(), 445);
    EXPECT_EQ(url.GetEncodedPath(), "/share/a%20b/c.pdf");
    EXPECT_EQ(url.GetDecodedPath(), "/share/a b/c.pdf");
    EXPECT_EQ(url.ToString(), "smb://user@Host.example:445/share/a%20b/c.pdf?q=1#frag");
    EXPECT_FALSE(url.IsRelative());
    EXPECT_EQ(FileSpecURL("http://[::1]:8080/x").GetHost(), "[::1]");
    EXPECT_TRUE(FileSpecURL("a/b").IsRelative());
    EXPECT_EQ(FileSpecURL(u"file:///x").GetFullPath(), u"file:///x");
}

TEST(FileSpecURL, RefusesMalformedText) {
    // Refused in turn: empty text, an oversized port, a port with a letter, a scheme starting with
    // a digit, a space in the host, an unclosed bracket, a line break and a second colon in the
    // authority.
    for (const char* bad : {"", "http://host:99999/", "http://host:12a/", "1ab://x", "file://a b/",
                            "http://[::1/x", "line\nbreak", "smb://h:e:/x"}) {
        EXPECT_FALSE(FileSpecURL(bad).IsValid()) << bad;
    }
    // One character past kMaxURLLength is refused even though every character is legal.
    EXPECT_FALSE(FileSpecURL(std::string(FileSpecURL::kMaxURLLength + 1, 'a')).IsValid());
}

TEST(FileSpecURL, FileURLsConvertWithDecoding) {
    // With true, as in the last check of this test, a path that does not exist also fails.
    FileSpec spec = FileSpecURL("file:///srv/data/My%20Job/a.pdf").ConvertToFileSpec(false);
    EXPECT_EQ(spec.GetFullPathUTF8(), "/srv/data/My Job/a.pdf");
    // localhost counts as this machine, and encoded bytes are read as UTF-8 into one UTF-16
    // character.
    EXPECT_EQ(FileSpecURL("file://localhost/x/%C3%A4").ConvertToFileSpec().GetFullPath(),
              u"/x/\u00E4");
    EXPECT_EQ(FileSpecURL("file:///a/b/../c").ConvertToFileSpec().GetFullPathUTF8(), "/a/c");
    // Climbing above the root, encoded separators and NULs do not map.
    for (const char* bad : {"file:///../etc/passwd", "file:///a/%2E%2E/%2E%2E/etc", "file:///a%2Fb",
                            "file:///a%00b", "file://otherhost.invalid/x", "relative/path"}) {
        // Encoding does not hide dots, slashes or NUL from these refusals, and each one gives an
        // invalid FileSpec.
        EXPECT_FALSE(FileSpecURL(bad).ConvertToFileSpec().IsValid()) << bad;
    }
    EXPECT_FALSE(FileSpecURL("file:///nonexistent-kelsys/x").ConvertToFileSpec(true).IsValid());
}

TEST(FileSpecURL, MapsThroughAShareFolder) {
    FileSpecURL share("smb://server/jobs/");
    struct Case {
        const char* url;
        const char* local;  // null: no mapping
    } cases[] = {
        {"smb://server/jobs/a%20b/c.pdf", "/srv/jobs/a b/c.pdf"},
        {"smb://SERVER/jobs/x", "/srv/jobs/x"},
        {"smb://server/jobs", "/srv/jobs"},
        {"smb://server/jobs/a/../b", "/srv/jobs/b"},
        {"smb://server/jobs/../etc/passwd", nullptr},
        {"smb://server/jobs/a/../../etc", nullptr},
        {"smb://server/jobs/%2E%2E/etc", nullptr},
        {"smb://server/jobs/a%2F..%2F..%2Fetc", nullptr},
        {"smb://server/jobsX/a", nullptr},
        {"smb://server/other/a", nullptr},
        {"smb://elsewhere/jobs/a", nullptr},
        {"file://server/jobs/a", nullptr},
        {"smb://server:139/jobs/a", nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh spec, since success overwrites it and failure is checked against
        // the original.
        FileSpec spec("/srv/jobs", true);
        bool mapped = FileSpecURL(c.url).MapToFileSpec(spec, share, true);
        // The cases show the rules: the host is compared without case, and the share root maps
        // without its trailing slash. A prefix must end at a segment boundary, so jobsX fails.
        // Scheme and port must match, and dot segments resolve but may not leave the share, plain
        // or encoded.
        EXPECT_EQ(mapped, c.local != nullptr) << c.url;
        if (c.local) {
            EXPECT_EQ(spec.GetFullPathUTF8(), c.local) << c.url;
            EXPECT_TRUE(spec.IsMadeAsFolder());
        } else {
            EXPECT_EQ(spec, FileSpec("/srv/jobs")) << "spec changed for " << c.url;
        }
    }
}

TEST(FileSpecURL, FileHostsLocalhostAndEmptyAreTheSameMachine) {
    FileSpec spec("/srv/jobs", true);
    // For file URLs, localhost and an empty host are the same machine, but a named other host is
    // not, and smb gets no such rule.
    EXPECT_TRUE(FileSpecURL("file://localhost/srv/jobs/a")
                    .MapToFileSpec(spec, FileSpecURL("file:///srv/jobs/")));
    EXPECT_EQ(spec, FileSpec("/srv/jobs/a"));
    FileSpec other("/srv/jobs", true);
    EXPECT_FALSE(FileSpecURL("file://elsewhere/srv/jobs/a")
                     .MapToFileSpec(other, FileSpecURL("file:///srv/jobs/")));
    EXPECT_FALSE(
        FileSpecURL("smb://localhost/jobs/a").MapToFileSpec(other, FileSpecURL("smb:///jobs/")));
}

TEST(FileSpecURL, SharePointTableConvertsOtherSchemes) {
    // One share point links /srv/hot to two URL templates whose {host} placeholder GetURLs fills
    // in, in table order.
    ShareTable table({SharePoint{FileSpec("/srv/hot"), {"smb://{host}/hot/", "afp://{host}/Hot"}}});
    std::vector<SharePoint> shares = GetSharePoints();
    ASSERT_EQ(shares.size(), 1u);
    std::vector<FileSpecURL> urls = GetURLs(shares[0], u"box");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].ToString(), "smb://box/hot/");
    EXPECT_EQ(urls[1].ToString(), "afp://box/Hot");

    // Non-file schemes are looked up in the table, and the rest of the path after the matching
    // template is appended to the local folder.
    EXPECT_EQ(FileSpecURL("smb://box/hot/in/a.pdf").ConvertToFileSpec().GetFullPathUTF8(),
              "/srv/hot/in/a.pdf");
    EXPECT_EQ(FileSpecURL("afp://box/Hot/x").ConvertToFileSpec().GetFullPathUTF8(), "/srv/hot/x");
    // Climbing out of the share, an unknown share name and a scheme with no template all fail.
    EXPECT_FALSE(FileSpecURL("smb://box/hot/../../etc/passwd").ConvertToFileSpec().IsValid());
    EXPECT_FALSE(FileSpecURL("smb://box/cold/x").ConvertToFileSpec().IsValid());
    EXPECT_FALSE(FileSpecURL("http://box/hot/x").ConvertToFileSpec().IsValid());
}

TEST(FileSpecURL, NoShareTableMeansNoOtherSchemes) {
    SetSharePoints({});
    EXPECT_FALSE(FileSpecURL("smb://box/hot/x").ConvertToFileSpec().IsValid());
}

TEST(FileSpecURL, MapsFromAFileAndBack) {
    FileSpecURL shareURL("smb://box/jobs/");
    FileSpecURL url;
    // The path relative to the local root is appended percent-encoded, so '#' becomes %23 rather
    // than starting a fragment.
    EXPECT_TRUE(
        url.MapFromFileSpec(FileSpec("/srv/jobs/My Job/a#1.pdf"), FileSpec("/srv/jobs"), shareURL));
    EXPECT_EQ(url.ToString(), "smb://box/jobs/My%20Job/a%231.pdf");
    FileSpec back("/srv/jobs", true);
    ASSERT_TRUE(url.MapToFileSpec(back, shareURL));
    EXPECT_EQ(back, FileSpec("/srv/jobs/My Job/a#1.pdf"));

    FileSpecURL untouched("smb://keep/");
    // A file outside the root fails (jobsX is not below jobs) and leaves the URL as it was.
    EXPECT_FALSE(
        untouched.MapFromFileSpec(FileSpec("/srv/jobsX/a"), FileSpec("/srv/jobs"), shareURL));
    EXPECT_EQ(untouched.ToString(), "smb://keep/");
    FileSpecURL root;
    // The root itself maps to the share URL unchanged, with no slash added.
    EXPECT_TRUE(root.MapFromFileSpec(FileSpec("/srv/jobs"), FileSpec("/srv/jobs"),
                                     FileSpecURL("smb://box/jobs")));
    EXPECT_EQ(root.ToString(), "smb://box/jobs");
}

TEST(FileSpecURL, ResolvesReferences) {
    FileSpecURL base("http://a/b/c/d;p?q");
    struct Case {
        const char* reference;
        const char* result;
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"", "http://a/b/c/d;p?q"},
    };
    for (const auto& c : cases) {
        FileSpecURL url(c.reference);
        // An empty reference does not parse, so its row is only checked for invalidity.
        if (std::string(c.reference).empty()) {
            EXPECT_FALSE(url.IsValid());
            continue;
        }
        ASSERT_TRUE(url.IsRelative()) << c.reference;
        ASSERT_TRUE(url.MakeAbsoluteFrom(base)) << c.reference;
        EXPECT_EQ(url.ToString(), c.result) << c.reference;
    }
    FileSpecURL relative("x");
    // A relative base cannot anchor a reference, so this fails and the URL keeps its text.
    EXPECT_FALSE(relative.MakeAbsoluteFrom(FileSpecURL("y")));
    EXPECT_EQ(relative.ToString(), "x");
}

TEST(FileSpecURL, ResolvesAgainstALocalFolder) {
    FileSpecURL url("sub/a%20b.pdf");
    ASSERT_TRUE(url.MakeAbsoluteFrom(FileSpec("/srv/base folder")));
    EXPECT_EQ(url.ToString(), "file:///srv/base%20folder/sub/a%20b.pdf");
    EXPECT_EQ(url.ConvertToFileSpec(), FileSpec("/srv/base folder/sub/a b.pdf"));
    FileSpecURL climbing("../../etc/passwd");
    // Resolution succeeds even when .. climbs out of the folder, and only IsInside on the
    // converted path reveals it.
    ASSERT_TRUE(climbing.MakeAbsoluteFrom(FileSpec("/srv/base")));
    EXPECT_FALSE(climbing.ConvertToFileSpec().IsInside(FileSpec("/srv/base")));
    FileSpecURL absolute("file:///x/y");
    EXPECT_TRUE(absolute.MakeAbsoluteFrom(FileSpec("/srv/base")));
    EXPECT_EQ(absolute.ToString(), "file:///x/y");
    FileSpecURL relative("x");
    EXPECT_FALSE(relative.MakeAbsoluteFrom(FileSpec()));
}

TEST(FileSpecSupport, URLForAFile) {
    // The host is the local host name, which ConvertToFileSpec accepts as this machine.
    FileSpecURL url = FileSpecSupport::CreateURLFromRemoteFile(FileSpec("/data/a b.pdf"));
    ASSERT_TRUE(url.IsValid());
    EXPECT_EQ(url.GetProtocol(), "file");
    EXPECT_EQ(url.GetHost(), GetLocalHostName());
    EXPECT_EQ(url.GetEncodedPath(), "/data/a%20b.pdf");
    EXPECT_EQ(url.ConvertToFileSpec(), FileSpec("/data/a b.pdf"));
    EXPECT_FALSE(FileSpecSupport::CreateURLFromRemoteFile(FileSpec()).IsValid());
}
