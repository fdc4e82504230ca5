// Submission, job files, job parameters, resubmission and the parameter assistant, over HTTP
// against the test service; every attack row checks on disk that nothing outside the
// served folders changed.
#include "SOAPTestHelpers.h"
#include "TestParameters.h"
#include "TestSubmission.h"

#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPRegistry.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileSpecURL.h>
#include <KelSys/TextFunctions.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SOAPTest {
namespace {

namespace fs = std::filesystem;

// This builds an xsd:boolean element. For example, BoolMember("Compound", false) gives <Compound
// xsi:type="xsd:boolean">false</Compound>.
std::string BoolMember(const std::string& name, bool value) {
    return "<" + name + " xsi:type=\"xsd:boolean\">" + (value ? "true" : "false") + "</" + name +
           ">";
}

// The arrayType count is taken from structs.size(), and each entry is wrapped as a struct named
// "item". An empty vector gives ur-type[0] with no items, which is how the empty QueueParameters
// and JobParameters arrays are sent.
std::string StructArrayMember(const std::string& name, const std::vector<std::string>& structs) {
    std::string text = "<" + name +
                       " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:ur-type[" +
                       std::to_string(structs.size()) + "]\">";
    for (const std::string& members : structs) text += StructMember("item", members);
    return text + "</" + name + ">";
}

// This makes one entry of the ResubmitFiles "Keywords" array. All three flags are false, so only
// the key name differs between entries.
std::string KeywordStruct(const std::string& key) {
    return StringMember("KeyName", key) + BoolMember("MainFile", false) +
           BoolMember("Compound", false) + BoolMember("Parameter", false);
}

// The directory flag comes from the disk. A path that does not exist, such as data_ / "missing",
// is therefore turned into a file URL.
std::string URLOf(const fs::path& path) {
    return KelSys::FileSpecURL::FromFileSpec(KelSys::FileSpec(path, fs::is_directory(path)))
        .ToString();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next request reads it. Write errors are not checked.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that is missing or unreadable gives an empty string. Outside::Intact then returns false
// instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The strings are copied in element order, so the result can be compared directly, as with the two
// URL lists in AccessCopyCycle.
std::vector<std::string> Strings(const KelSOAP::SOAPArray& array) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < array.getNumberOfElements(); ++i)
        out.push_back(array.getString(i));
    return out;
}

// Outside every served folder: must stay untouched by every attack.
class Outside {
public:
    // mkdtemp replaces the XXXXXX in place and creates a new folder with a unique name.
    // pattern.data() can be written to since C++17.
    Outside() {
        std::string pattern = (fs::temp_directory_path() / "soap-outside-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        WriteFile(root_ / "secret.txt", "secret");
        fs::create_directories(root_ / "folder");
        WriteFile(root_ / "folder" / "keep.txt", "keep");
    }
    ~Outside() {
        // Errors during cleanup are swallowed, so the destructor never throws while a failing test
        // unwinds.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& Root() const { return root_; }
    // Both planted files must still exist with their original text. A deleted, emptied or
    // rewritten file makes this false.
    bool Intact() const {
        return ReadFile(root_ / "secret.txt") == "secret" &&
               ReadFile(root_ / "folder" / "keep.txt") == "keep";
    }

private:
    fs::path root_;
};

class SubmissionTest : public SOAPServiceTest {
protected:
    // The base SetUp runs first so the service and database exist. After that the database is
    // installed with accessor_, so stored and fetched parameters go through it. Carol has no hold
    // or release right, and admin is an administrator. Q1 starts without a parameter set. Q2 is
    // enabled only for bob. Both queues record into submits_.
    void SetUp() override {
        SOAPServiceTest::SetUp();
        Vessa::InstallVessaDatabase(&Database(), &accessor_);
        TestUser carol;
        carol.password = u"carol-pw";
        carol.mayHoldOrRelease = false;
        service_->Rights().AddUser(u"carol", carol);
        TestUser admin;
        admin.password = u"admin-pw";
        admin.administrator = true;
        service_->Rights().AddUser(u"admin", admin);
        alice_ = Login("alice", "alice-pw");
        ASSERT_FALSE(alice_.empty());
        TestQueueData queue;
        queue.name = u"Proof@Brochures";
        // A null set means Q1 has no parameters. Tests that need a set swap one in with
        // ChangeTestQueue.
        queue.parameters = nullptr;
        ASSERT_TRUE(AddRecordingQueue(Database(), "Q1", queue, submits_));
        TestQueueData hidden;
        hidden.name = u"Secret";
        hidden.enabledUsers = {u"bob"};
        ASSERT_TRUE(AddRecordingQueue(Database(), "Q2", hidden, submits_));
        // These two served folders mark the boundary: base folders and file paths outside them
        // must be refused.
        data_ = service_->Server().GetDataFolder().GetPath();
        spool_ = service_->Server().GetSpoolFolder().GetPath();
    }

    SOAPAnswer Call(const std::string& operation, const std::string& members,
                    const std::string& clientID) {
        // Every request gets the ClientID first, followed by the operation's own members.
        return CallSOAP(Port(), operation, StringMember("ClientID", clientID) + members);
    }

    // A fresh place holder (its local folder), made through the operation.
    fs::path PlaceHolder() {
        // This asks GetSubmitJobPlaceHolder for Q1 and expects exactly one spool folder URL. On
        // any other count it records a failure and returns an empty path, which callers check with
        // empty().
        const SOAPAnswer answer =
            Call("GetSubmitJobPlaceHolder", StringMember("QueueID", "Q1"), alice_);
        const auto urls = Strings(
            answer.Answer().getStruct("SubmitJobPlaceHolder").getArray("SpoolFolderFileURLs"));
        if (urls.size() != 1) {
            ADD_FAILURE() << "place holder URLs: " << urls.size();
            return {};
        }
        // The URL is converted as a directory, giving the place holder folder itself.
        return KelSys::FileSpecURL(urls[0]).ConvertToFileSpec(true).GetPath();
    }

    std::string Submit(const std::string& base, const std::string& extra, bool temporary = false,
                       const std::string& owner = "", const std::string& queue = "Q1") {
        // The members are built in a fixed order with FileImportMode set to kFileImportDefault.
        // extra carries the main file, auxiliary files and any other members. An empty owner is
        // sent as an empty JobOwner string, not left out.
        return StringMember("QueueID", queue) + StringMember("BaseFolderURL", base) +
               BoolMember("TemporaryBaseFolder", temporary) +
               StringMember("FileImportMode", "kFileImportDefault") +
               StringMember("JobOwner", owner) + extra;
    }

    // accessor_ records stored parameter entries and parameter fetch calls. submits_ records every
    // submission that the recording queues launched.
    TestParametersAccessor accessor_;
    SubmitLog submits_;
    std::string alice_;
    fs::path data_;
    fs::path spool_;
};

TEST_F(SubmissionTest, EveryOperationOfTheTableIsRegistered) {
    std::set<std::string> names;
    // Each operation is called with only a ClientID. The test needs only a received reply whose
    // status is not 501, which shows the operation is dispatched, whatever its error.
    for (const Vessa::SOAPOperation& operation : Vessa::GetSOAPOperationTable()) {
        names.insert(operation.name);
        const SOAPAnswer answer = Call(operation.name, "", alice_);
        ASSERT_TRUE(answer.http.received) << operation.name;
        EXPECT_NE(answer.http.status, 501) << operation.name;
    }
    // 36 distinct names means the table has no duplicates. An operation missing from the table,
    // such as "SubmitJobs", gets HTTP 501.
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(Call("SubmitJobs", "", alice_).http.status, 501);
}

// This test uses no service fixture. It checks the process-wide registry keys against keys derived
// from these names.
TEST(SOAPRegistryKeys, AreExactlyTheThirtySixOperations) {
    const std::vector<std::string> operations = {"CreateClientContext",
                                                 "CheckClientContext",
                                                 "ReleaseClientContext",
                                                 "RefreshDatabase",
                                                 "GetPreviousJobsKelTrackParameters",
                                                 "GetJobKelTrackParameters",
                                                 "GetPreviousSubmitParameters",
                                                 "GetJobList",
                                                 "GetJobInfo",
                                                 "GetJobLog",
                                                 "GetJobRelations",
                                                 "PutJobOnHold",
                                                 "ReleaseJob",
                                                 "IncreasePriority",
                                                 "DecreasePriority",
                                                 "DeleteServerJob",
                                                 "AbortServerJob",
                                                 "GetJobAttentionOptions",
                                                 "ExecuteJobAttentionOption",
                                                 "GetJobFileKeywords",
                                                 "DoesFileKeywordExist",
                                                 "GetJobFileReferences",
                                                 "GetJobFileAccessPoint",
                                                 "ReleaseJobFileAccess",
                                                 "GetJobParameters",
                                                 "GetJobParametersFromPreviousSubmit",
                                                 "GetJobSeparations",
                                                 "GetJobLayers",
                                                 "SetJobParameters",
                                                 "GetResubmitFilesPlaceHolder",
                                                 "ResubmitFiles",
                                                 "GetQueueList",
                                                 "GetQueueParameters",
                                                 "SortSeparationList",
                                                 "GetSubmitJobPlaceHolder",
                                                 "SubmitJob"};
    std::set<std::string> expected;
    for (const std::string& name : operations) expected.insert(Vessa::MakeSOAPOperationKey(name));
    // The count of 36 shows that MakeSOAPOperationKey maps no two names to the same key.
    ASSERT_EQ(expected.size(), 36u);
    const std::vector<std::string> registered = KelSOAP::SOAPRegistry::keys();
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), expected);
    // The set comparison above would hide duplicate registrations, so the raw vector size is
    // checked too.
    EXPECT_EQ(registered.size(), 36u);
}

TEST_F(SubmissionTest, FullSubmissionThroughAPlaceHolder) {
    const fs::path holder = PlaceHolder();
    ASSERT_FALSE(holder.empty());
    // The place holder folder holds a ".notask" file.
    EXPECT_TRUE(fs::is_regular_file(holder / ".notask"));
    // The place holder path is compared with the canonical spool path, so it must sit directly
    // inside the resolved spool folder.
    EXPECT_EQ(holder.parent_path(), fs::canonical(spool_));
    const fs::path other = PlaceHolder();
    // Each call makes a new folder.
    EXPECT_NE(holder, other);
    WriteFile(holder / "a.pdf", "pdf");
    // temporary is true, so the record must ask for the base folder to be deleted, and the place
    // holder is gone afterwards.
    const SOAPAnswer answer = Call(
        "SubmitJob",
        Submit(URLOf(holder),
               StringMember("MainJobFileURL", "a.pdf") + StringMember("MainJobName", "Leaflet") +
                   StructMember("Properties", StringMember("Client", "ACME")) +
                   StringArrayMember("JobSeparationList", {"Cyan", "Black"}),
               true),
        alice_);
    ASSERT_TRUE(answer.HasAnswer()) << answer.http.body;
    // An Error of -1 marks success here. A job ID is expected next.
    EXPECT_EQ(answer.Error(), -1) << answer.http.body;
    const std::string jobID = answer.Answer().getString("NewJobID");
    const auto records = submits_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].newJobID, jobID);
    ASSERT_EQ(records[0].mainFiles.size(), 1u);
    // The relative "a.pdf" is resolved against the place holder folder.
    EXPECT_EQ(records[0].mainFiles[0].GetPath(), holder / "a.pdf");
    EXPECT_EQ(records[0].owner, u"alice");
    EXPECT_EQ(records[0].name, u"Leaflet");
    EXPECT_TRUE(records[0].deleteBaseFolder);
    EXPECT_EQ(records[0].properties.at(u"Client"), u"ACME");
    EXPECT_EQ(records[0].separations, (std::vector<uni16string>{u"Cyan", u"Black"}));
    EXPECT_FALSE(fs::exists(holder));
    const SOAPAnswer list = Call("GetJobList", "", alice_);
    const auto jobs = Strings(list.Answer().getArray("Jobs"));
    // The new job must appear in alice's own job list.
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), jobID), jobs.end());
}

TEST_F(SubmissionTest, StoredParametersCarryTheWorkflowPartOfTheQueueName) {
    // An empty JSON array gives a set with no groups. Having any set on Q1 makes the submission
    // store one entry through accessor_.
    auto parameters = ParametersFromJson(nlohmann::json::array());
    ASSERT_TRUE(
        Database().ChangeTestQueue("Q1", [&](TestQueueData& q) { q.parameters = parameters; }));
    WriteFile(data_ / "b.pdf", "b");
    const SOAPAnswer answer =
        Call("SubmitJob",
             Submit(URLOf(data_), StringMember("MainJobFileURL", "b.pdf") +
                                      StructArrayMember("QueueParameters", {})),
             alice_);
    ASSERT_TRUE(answer.Answer().hasParameter("NewJobID")) << answer.http.body;
    const auto stored = accessor_.GetStored();
    ASSERT_EQ(stored.size(), 1u);
    // The queue name "Proof@Brochures" is stored with workflowName "Brochures", the part after the
    // "@", while queueName keeps the full text.
    EXPECT_EQ(stored[0].entry.workflowName, u"Brochures");
    EXPECT_EQ(stored[0].entry.queueName, u"Proof@Brochures");
    EXPECT_EQ(stored[0].entry.queueKind, "VessaQueue");
    EXPECT_EQ(stored[0].entry.kindNumber, 1);
    EXPECT_EQ(stored[0].entry.jobID, answer.Answer().getString("NewJobID"));
    EXPECT_EQ(stored[0].entry.serverName, u"soap-testserver");
}

TEST_F(SubmissionTest, AttackTableAnswersAndLeavesOutsideIntact) {
    // Outside makes a folder outside both served folders. Every row checks it afterwards.
    Outside outside;
    const fs::path holder = PlaceHolder();
    WriteFile(holder / "ok.pdf", "ok");
    // link.pdf has a name inside the place holder but points to the outside secret. The "main
    // symlink outside" row expects it to be refused with 401.
    fs::create_symlink(outside.Root() / "secret.txt", holder / "link.pdf");
    fs::create_directories(data_ / "keepme");
    WriteFile(data_ / "keepme" / "c.pdf", "c");
    struct Row {
        const char* name;
        std::string base;
        std::string extra;
        bool temporary;
        int error;  // -1: submitted
    };
    const std::string holderURL = URLOf(holder);
    // Expected errors by kind: 200 for a refused base folder, 401 for a refused main file, 402 for
    // a refused auxiliary file. "base climbing" adds "../../../" to the place holder URL to get
    // above the spool folder. The last row is the only one that submits.
    const Row rows[] = {
        {"base /etc", "file:///etc", StringMember("MainJobFileURL", "passwd"), false, 200},
        {"base outside", URLOf(outside.Root()), StringMember("MainJobFileURL", "secret.txt"), true,
         200},
        {"base climbing", holderURL + "../../../", StringMember("MainJobFileURL", "ok.pdf"), true,
         200},
        {"main ../../etc/passwd", holderURL,
         StringMember("MainJobFileURL", "../../../../../../etc/passwd"), false, 401},
        {"main absolute outside", holderURL,
         StringMember("MainJobFileURL", URLOf(outside.Root() / "secret.txt")), false, 401},
        {"main symlink outside", holderURL, StringMember("MainJobFileURL", "link.pdf"), false, 401},
        {"aux outside", holderURL,
         StringMember("MainJobFileURL", "ok.pdf") +
             StructArrayMember("AuxJobFileURLs",
                               {StringMember("Identifier", "x") +
                                StringMember("URL", URLOf(outside.Root() / "secret.txt"))}),
         false, 402},
        {"smb other host", "smb://elsewhere.invalid/share/",
         StringMember("MainJobFileURL", "a.pdf"), false, 200},
        {"main smb other host", holderURL,
         StringMember("MainJobFileURL", "smb://elsewhere.invalid/share/a.pdf"), false, 401},
        {"temporary data folder", URLOf(data_ / "keepme"), StringMember("MainJobFileURL", "c.pdf"),
         true, -1},
    };
    for (const Row& row : rows) {
        // The record count is taken before each row, so a refused row must launch nothing and an
        // accepted one exactly one.
        const std::size_t before = submits_.Records().size();
        const SOAPAnswer answer =
            Call("SubmitJob", Submit(row.base, row.extra, row.temporary), alice_);
        ASSERT_TRUE(answer.HasAnswer()) << row.name << answer.http.body;
        EXPECT_EQ(answer.Error(), row.error) << row.name;
        // A NewJobID must come back exactly when the row expects success.
        EXPECT_EQ(answer.Answer().hasParameter("NewJobID"), row.error == -1) << row.name;
        EXPECT_EQ(submits_.Records().size(), before + (row.error == -1 ? 1 : 0)) << row.name;
        EXPECT_TRUE(outside.Intact()) << row.name;
    }
    // The last record is from the "temporary data folder" row. Although temporary was sent, the
    // data folder's subfolder is recorded with deleteBaseFolder false and is still on disk.
    EXPECT_FALSE(submits_.Records().back().deleteBaseFolder);
    EXPECT_TRUE(fs::exists(data_ / "keepme" / "c.pdf"));
    // No row submitted the place holder as a temporary base, so its file remains.
    EXPECT_TRUE(fs::exists(holder / "ok.pdf"));
}

TEST_F(SubmissionTest, OwnerVisibilityAndRequiredFields) {
    WriteFile(data_ / "d.pdf", "d");
    const std::string main = StringMember("MainJobFileURL", "d.pdf");
    // alice may not submit for another owner (600). The administrator may, and the record then
    // carries bob as owner.
    EXPECT_EQ(Call("SubmitJob", Submit(URLOf(data_), main, false, "bob"), alice_).Error(), 600);
    const std::string admin = Login("admin", "admin-pw");
    const SOAPAnswer forBob = Call("SubmitJob", Submit(URLOf(data_), main, false, "bob"), admin);
    EXPECT_TRUE(forBob.Answer().hasParameter("NewJobID")) << forBob.http.body;
    EXPECT_EQ(submits_.Records().back().owner, u"bob");
    // Q2 exists but is enabled only for bob. It gets the same 400 as the queue "none", which does
    // not exist.
    EXPECT_EQ(Call("SubmitJob", Submit(URLOf(data_), main, false, "", "Q2"), alice_).Error(), 400);
    EXPECT_EQ(Call("SubmitJob", Submit(URLOf(data_), main, false, "", "none"), alice_).Error(),
              400);
    // JobOwner is left out entirely, which gives Error 1, unlike an empty owner.
    const std::string noOwner =
        StringMember("QueueID", "Q1") + StringMember("BaseFolderURL", URLOf(data_)) +
        BoolMember("TemporaryBaseFolder", false) + StringMember("FileImportMode", "x") + main;
    EXPECT_EQ(Call("SubmitJob", noOwner, alice_).Error(), 1);
    // A base folder that does not exist is refused like one outside the served folders (200).
    EXPECT_EQ(Call("SubmitJob", Submit(URLOf(data_ / "missing"), main), alice_).Error(), 200);
    const std::size_t before = submits_.Records().size();
    // The first main file missing: the auxiliary files are not even read.
    const SOAPAnswer missing =
        Call("SubmitJob",
             Submit(URLOf(data_), StringArrayMember("MainJobFileURLs", {"none.pdf", "d.pdf"}) +
                                      StringMember("AuxJobFileURLs", "not an array")),
             alice_);
    // 401 for the missing first main file, not a complaint about the malformed AuxJobFileURLs
    // string, shows that main files are checked first and the check stops there.
    EXPECT_EQ(missing.Error(), 401);
    EXPECT_EQ(submits_.Records().size(), before);
}

TEST_F(SubmissionTest, PlaceHolderWithoutSpoolFolders) {
    const SOAPAnswer answer =
        Call("GetSubmitJobPlaceHolder",
             StringMember("QueueID", "Q1") + BoolMember("SpoolFolders", false), alice_);
    const KelSOAP::SOAPStruct& holder = answer.Answer().getStruct("SubmitJobPlaceHolder");
    EXPECT_EQ(Strings(holder.getArray("DataFolderURLs")).size(), 1u);
    EXPECT_FALSE(holder.hasParameter("SpoolFolderFileURLs"));
    std::size_t entries = 0;
    // The spool folder must stay empty, so no place holder folder was created for this request.
    for (const auto& entry : fs::directory_iterator(spool_)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 0u);
}

class JobFilesTest : public SubmissionTest {
protected:
    // Every job shares one file map. "Art" is an existing file, "Pages" an existing folder, and
    // "Gone" a file that is never written. The 200-character ID and "a/b" test how access copy
    // folders are named. J2 starts on hold for the resubmission tests.
    void SetUp() override {
        SubmissionTest::SetUp();
        WriteFile(data_ / "art.pdf", "art");
        fs::create_directories(data_ / "pages");
        FileJobData files;
        files.files["Art"] = KelSys::FileSpec(data_ / "art.pdf");
        files.files["Pages"] = KelSys::FileSpec(data_ / "pages", true);
        files.files["Gone"] = KelSys::FileSpec(data_ / "gone.pdf");
        TestJobData data;
        data.owner = u"alice";
        data.fileKeywords = {Vessa::JobFileKeyword("Art", true, false),
                             Vessa::JobFileKeyword("Pages", false, false),
                             Vessa::JobFileKeyword("Gone", false, false)};
        data.separations = {u"Cyan"};
        ASSERT_EQ(AddFileTestJob(Database(), "J1", data, files), "J1");
        ASSERT_EQ(AddFileTestJob(Database(), std::string(200, 'x'), data, files),
                  std::string(200, 'x'));
        ASSERT_EQ(AddFileTestJob(Database(), "a/b", data, files), "a/b");
        TestJobData held = data;
        held.runStatus = Vessa::Job::kHold;
        ASSERT_EQ(AddFileTestJob(Database(), "J2", held, files), "J2");
    }

    void TearDown() override {
        // Access copies are held until released; give back those the tests left.
        if (service_) {
            // Only J1 and the long ID are released here. The lookup repeats until none is left,
            // and it happens before the base TearDown runs. The service_ check skips it when there
            // is no service.
            AccessGuard access(Database());
            for (const std::string& id : {std::string("J1"), std::string(200, 'x')}) {
                while (auto* copy = Database().FindJobReference("Art", id,
                                                                Vessa::JobReference::kAccessCopy)) {
                    copy->Release();
                }
            }
        }
        SubmissionTest::TearDown();
    }

    SOAPAnswer AccessPoint(const std::string& jobID, const std::string& keyword) {
        return Call("GetJobFileAccessPoint",
                    StringMember("JobID", jobID) + StringMember("Keyword", keyword), alice_);
    }

    // f runs on the event thread with the job cast to FileTestJob. An ASSERT inside the lambda
    // only leaves the lambda, so the outer ASSERT_TRUE checks that the event-thread call itself
    // succeeded.
    template <typename F>
    void WithJob(const std::string& id, F f) {
        ASSERT_TRUE(Database().RunOnEventThread([&](TestDatabase& database) {
            auto* job = dynamic_cast<FileTestJob*>(database.GetJob(id));
            ASSERT_NE(job, nullptr);
            f(*job);
        }));
    }
};

TEST_F(JobFilesTest, AccessCopyCycle) {
    const SOAPAnswer first = AccessPoint("J1", "Art");
    ASSERT_EQ(first.Error(), 0) << first.http.body;
    // A single file is copied, not used directly. The copy goes into a "Job J1" folder in the
    // resolved spool folder.
    EXPECT_FALSE(first.Answer().getBoolean("UseFileDirectly"));
    const auto urls = Strings(first.Answer().getArray("URLs"));
    ASSERT_FALSE(urls.empty());
    const fs::path copy = KelSys::FileSpecURL(urls[0]).ConvertToFileSpec(true).GetPath();
    EXPECT_EQ(copy, fs::canonical(spool_) / "Job J1" / "art.pdf");
    EXPECT_EQ(ReadFile(copy), "art");
    WriteFile(data_ / "art.pdf", "changed");
    // After the source changes, a second request returns the same URLs and the copy keeps the old
    // text, so an existing copy is reused, not refreshed.
    const SOAPAnswer second = AccessPoint("J1", "Art");
    EXPECT_EQ(Strings(second.Answer().getArray("URLs")), urls);
    EXPECT_EQ(ReadFile(copy), "art");
    const std::string release = StringMember("JobID", "J1") + StringMember("Keyword", "Art");
    // Two grants are followed by two releases, both answered -1. Afterwards no access copy
    // reference remains, and the next request copies again, now picking up "changed".
    EXPECT_EQ(Call("ReleaseJobFileAccess", release, alice_).Error(), -1);
    EXPECT_EQ(Call("ReleaseJobFileAccess", release, alice_).Error(), -1);
    EXPECT_EQ(Database().FindJobReference("Art", "J1", Vessa::JobReference::kAccessCopy), nullptr);
    AccessPoint("J1", "Art");
    EXPECT_EQ(ReadFile(copy), "changed");

    const SOAPAnswer folder = AccessPoint("J1", "Pages");
    EXPECT_EQ(folder.Error(), 0);
    // A folder keyword is served in place (UseFileDirectly). A missing file gives 200, and an
    // unknown job gives 203.
    EXPECT_TRUE(folder.Answer().getBoolean("UseFileDirectly"));
    EXPECT_EQ(AccessPoint("J1", "Gone").Error(), 200);
    EXPECT_EQ(AccessPoint("nope", "Art").Error(), 203);

    const SOAPAnswer longID = AccessPoint(std::string(200, 'x'), "Art");
    EXPECT_EQ(longID.Error(), 0);
    // The folder for the 200-character ID is named "Job " plus 123 characters, 127 in all. The ID
    // "a/b" is refused with 403, and no folder "Job a" is made.
    EXPECT_TRUE(fs::is_directory(spool_ / ("Job " + std::string(123, 'x'))));
    EXPECT_EQ(AccessPoint("a/b", "Art").Error(), 403);
    EXPECT_FALSE(fs::exists(spool_ / "Job a"));
}

TEST_F(JobFilesTest, CopiesNoClientReleasedGoWithTheService) {
    ASSERT_EQ(AccessPoint("J1", "Art").Error(), 0);
    ASSERT_EQ(AccessPoint(std::string(200, 'x'), "Art").Error(), 0);
    // Released by its client: not released a second time at the end.
    ASSERT_EQ(AccessPoint("J2", "Art").Error(), 0);
    Call("ReleaseJobFileAccess", StringMember("JobID", "J2") + StringMember("Keyword", "Art"),
         alice_);
    // Uninstalling the service must release the copies that clients still held. The check then
    // finds no access copy reference for any of the three jobs.
    Vessa::UninstallVessaDatabase();
    for (const std::string& id : {std::string("J1"), std::string(200, 'x'), std::string("J2")}) {
        EXPECT_EQ(Database().FindJobReference("Art", id, Vessa::JobReference::kAccessCopy), nullptr)
            << id;
    }
    // A later service starts with nothing held.
    Vessa::InstallVessaDatabase(&Database(), nullptr);
    Vessa::UninstallVessaDatabase();
}

TEST_F(JobFilesTest, PlantedSymlinksAreRefused) {
    Outside outside;
    // "Job J1" is planted as a symlink to the outside folder where the access copy would go. The
    // request is refused with 403.
    fs::create_directory_symlink(outside.Root() / "folder", spool_ / "Job J1");
    EXPECT_EQ(AccessPoint("J1", "Art").Error(), 403);
    // The same is done for the resubmit place holder folder, and the answer carries no place
    // holder.
    fs::create_directory_symlink(outside.Root() / "folder", spool_ / "J1");
    const SOAPAnswer holder =
        Call("GetResubmitFilesPlaceHolder", StringMember("JobID", "J1"), alice_);
    EXPECT_FALSE(holder.Answer().hasParameter("ResubmitFilesPlaceHolder"));
    EXPECT_TRUE(outside.Intact());
    // Neither a copy of art.pdf nor a ".jobfolder" file may appear in the outside folder through
    // the links.
    EXPECT_FALSE(fs::exists(outside.Root() / "folder" / "art.pdf"));
    EXPECT_FALSE(fs::exists(outside.Root() / "folder" / ".jobfolder"));
}

TEST_F(JobFilesTest, KeywordsReferencesAndExistence) {
    const SOAPAnswer references = Call("GetJobFileReferences", StringMember("JobID", "J1"), alice_);
    EXPECT_EQ(references.Error(), 0);
    EXPECT_EQ(references.Answer().getString("JobID"), "J1");
    // The missing file is left out.
    EXPECT_EQ(references.Answer().getArray("References").getNumberOfElements(), 2u);
    // Without a JobID the job is unknown (203).
    EXPECT_EQ(Call("GetJobFileReferences", "", alice_).Error(), 203);
    const SOAPAnswer exists =
        Call("DoesFileKeywordExist",
             StringArrayMember("Keywords", {"Art", "None"}) + StringMember("JobID", "J1"), alice_);
    ASSERT_EQ(exists.Error(), 0);
    // KeywordExists holds one int per requested keyword, in request order: 1 for "Art", 0 for
    // "None".
    EXPECT_EQ(exists.Answer().getArray("KeywordExists").getInt(0), 1);
    EXPECT_EQ(exists.Answer().getArray("KeywordExists").getInt(1), 0);
    const SOAPAnswer keywords = Call("GetJobFileKeywords", StringMember("JobID", "nope"), alice_);
    EXPECT_EQ(keywords.Error(), 203);
    // For an unknown job the error is 203 and the answer has no Keywords member.
    EXPECT_FALSE(keywords.Answer().hasParameter("Keywords"));
}

TEST_F(JobFilesTest, ResubmitThroughThePlaceHolder) {
    const SOAPAnswer first =
        Call("GetResubmitFilesPlaceHolder", StringMember("JobID", "J1"), alice_);
    const SOAPAnswer second =
        Call("GetResubmitFilesPlaceHolder", StringMember("JobID", "J1"), alice_);
    const KelSOAP::SOAPStruct& holder = first.Answer().getStruct("ResubmitFilesPlaceHolder");
    const std::string url = holder.getString("SpoolFolderFileURL");
    // Asking twice gives the same folder, so a resubmit place holder is reused, not made again.
    EXPECT_EQ(second.Answer().getStruct("ResubmitFilesPlaceHolder").getString("SpoolFolderFileURL"),
              url);
    const fs::path folder = KelSys::FileSpecURL(url).ConvertToFileSpec(true).GetPath();
    // The resubmit folder is named after the job ID alone, directly inside the resolved spool
    // folder.
    EXPECT_EQ(folder, fs::canonical(spool_) / "J1");
    WriteFile(folder / "new.pdf", "new");
    Outside outside;
    // The same job ID, base URL, mode, temporary flag and client are sent each time. keys and
    // files become the parallel "Keywords" and "Files" arrays.
    auto resubmit = [&](const std::string& job, const std::string& base,
                        const std::vector<std::string>& keys, const std::vector<std::string>& files,
                        const std::string& mode, bool temporary, const std::string& client) {
        std::vector<std::string> structs;
        for (const std::string& key : keys) structs.push_back(KeywordStruct(key));
        return Call("ResubmitFiles",
                    StringMember("JobID", job) + StringMember("BaseFolderURL", base) +
                        BoolMember("TemporaryBaseFolder", temporary) +
                        StringMember("FileImportMode", mode) +
                        StructArrayMember("Keywords", structs) + StringArrayMember("Files", files),
                    client);
    };
    struct Row {
        const char* name;
        std::string base;
        std::vector<std::string> keys;
        std::vector<std::string> files;
        std::string mode;
        bool result;
    };
    // Rows that must fail: two keywords for one file, a base outside the served folders, an
    // absolute outside URL, a climbing relative path, and a missing file. Only "good" may succeed.
    const Row rows[] = {
        {"length mismatch", url, {"Art", "Pages"}, {"new.pdf"}, "kFileImportDefault", false},
        {"base outside",
         URLOf(outside.Root()),
         {"Art"},
         {"secret.txt"},
         "kFileImportUseSuppliedFiles",
         false},
        {"absolute outside",
         url,
         {"Art"},
         {URLOf(outside.Root() / "secret.txt")},
         "kFileImportUseSuppliedFiles",
         false},
        {"climbing",
         url,
         {"Art"},
         {"../../../../../../" + (outside.Root() / "secret.txt").string()},
         "kFileImportUseSuppliedFiles",
         false},
        {"missing file", url, {"Art"}, {"none.pdf"}, "kFileImportDefault", false},
        {"good", url, {"Art"}, {"new.pdf"}, "kFileImportUseSuppliedFiles", true},
    };
    for (const Row& row : rows) {
        const SOAPAnswer answer =
            resubmit("J1", row.base, row.keys, row.files, row.mode, false, alice_);
        ASSERT_TRUE(answer.HasAnswer()) << row.name;
        EXPECT_EQ(answer.Answer().getBoolean("Result"), row.result) << row.name << answer.http.body;
        EXPECT_TRUE(outside.Intact()) << row.name;
    }
    WithJob("J1", [&](FileTestJob& job) {
        // Only the "good" row reached the job. It passed the supplied-files mode and resolved
        // "new.pdf" inside the place holder.
        ASSERT_EQ(job.GetResubmitCalls().size(), 1u);
        EXPECT_TRUE(job.GetResubmitCalls()[0].useSuppliedFiles);
        EXPECT_EQ(job.GetResubmitCalls()[0].files[0].GetPath(), folder / "new.pdf");
        // Every call held the job and released it again.
        EXPECT_EQ(job.GetHoldCalls().size(), 2 * std::size(rows));
        EXPECT_EQ(job.GetHoldCalls().back(), "ReleaseJob");
    });
    // Without "Keywords": Error 1, and the job is released all the same.
    const SOAPAnswer noKeywords =
        Call("ResubmitFiles",
             StringMember("JobID", "J1") + StringMember("BaseFolderURL", url) +
                 BoolMember("TemporaryBaseFolder", false) + StringMember("FileImportMode", "x") +
                 StringArrayMember("Files", {}),
             alice_);
    // A missing Keywords member gives Error 1. The job must still end released.
    EXPECT_EQ(noKeywords.Error(), 1);
    WithJob("J1", [](FileTestJob& job) { EXPECT_EQ(job.GetHoldCalls().back(), "ReleaseJob"); });
    // A job already on hold stays on hold.
    const std::string url2 =
        Call("GetResubmitFilesPlaceHolder", StringMember("JobID", "J2"), alice_)
            .Answer()
            .getStruct("ResubmitFilesPlaceHolder")
            .getString("SpoolFolderFileURL");
    WriteFile(spool_ / "J2" / "new.pdf", "new");
    EXPECT_TRUE(resubmit("J2", url2, {"Art"}, {"new.pdf"}, "x", false, alice_)
                    .Answer()
                    .getBoolean("Result"));
    WithJob("J2", [](FileTestJob& job) {
        // J2 was on hold before, so the call is recorded once as PutJobOnHold with no ReleaseJob
        // afterwards. The mode "x" still gives Result true.
        EXPECT_EQ(job.GetHoldCalls(), (std::vector<std::string>{"PutJobOnHold"}));
    });
    // No hold right: Error 600 and nothing done.
    const std::string carol = Login("carol", "carol-pw");
    // carol lacks the hold right, so the request stops with 600 and Result false.
    const SOAPAnswer refused = resubmit("J2", url2, {"Art"}, {"new.pdf"}, "x", false, carol);
    EXPECT_EQ(refused.Error(), 600);
    EXPECT_FALSE(refused.Answer().getBoolean("Result"));
    // The temporary base folder goes after the resubmission.
    EXPECT_TRUE(resubmit("J2", url2, {"Art"}, {"new.pdf"}, "x", true, alice_)
                    .Answer()
                    .getBoolean("Result"));
    // With temporary true the resubmit folder spool/J2 is removed once the resubmission is done.
    EXPECT_FALSE(fs::exists(spool_ / "J2"));
}

TEST_F(JobFilesTest, JobParametersSeparationsAndLayers) {
    // J1 has one separation, "Cyan".
    EXPECT_EQ(Strings(Call("GetJobSeparations", StringMember("JobID", "J1"), alice_)
                          .Answer()
                          .getArray("JobSeparationList"))
                  .size(),
              1u);
    const SOAPAnswer layers = Call("GetJobLayers", StringMember("JobID", "J1"), alice_);
    // A job without layers gets no JobLayerList, yet the call is answered without error (-1).
    EXPECT_FALSE(layers.Answer().hasParameter("JobLayerList"));
    EXPECT_EQ(layers.Error(), -1);
    const SOAPAnswer filtered =
        Call("GetJobSeparations",
             StringMember("JobID", "J1") +
                 StructMember("JobFilter", StringArrayMember("JobOwners", {"bob"})),
             alice_);
    // J1 belongs to alice, so a filter on owner bob leaves it out and no list is sent.
    EXPECT_FALSE(filtered.Answer().hasParameter("JobSeparationList"));
    // This request has no members at all, not even a ClientID, and still gets the answer type with
    // Error -1.
    const SOAPAnswer previous = CallSOAP(Port(), "GetJobParametersFromPreviousSubmit", "");
    ASSERT_TRUE(previous.HasAnswer());
    EXPECT_EQ(previous.Error(), -1);
    EXPECT_EQ(previous.Answer().getString("MessageType"), "JobParametersFromPreviousSubmitAnswer");
    // No parameter set: no "JobParameters", and SetJobParameters answers false.
    EXPECT_FALSE(Call("GetJobParameters", StringMember("JobID", "J1"), alice_)
                     .Answer()
                     .hasParameter("JobParameters"));
    EXPECT_FALSE(Call("SetJobParameters",
                      StringMember("JobID", "J1") + StructArrayMember("JobParameters", {}), alice_)
                     .Answer()
                     .getBoolean("Result"));
}

TEST_F(SubmissionTest, JobParametersOfTheAssistantApplyToTheQueueSet) {
    // The value is spliced into the JSON text. set("5") gives one group "g" whose "Copies"
    // parameter has the value "5".
    const auto set = [](const std::string& value) {
        return ParametersFromJson(nlohmann::json::parse(
            R"([{"id": "g", "name": "General", "parameters": [{"id": "p", "name": "Copies",
                "type": "SimpleEdit", "value": ")" +
            value + R"("}]}])"));
    };
    ASSERT_TRUE(
        Database().ChangeTestQueue("Q1", [&](TestQueueData& q) { q.parameters = set("1"); }));
    TestJobData job;
    // The job's step and workflow names join as "Proof@Brochures", which is the name passed to the
    // accessor in the check below.
    job.workflowStepName = u"Proof";
    job.workflowName = u"Brochures";
    ASSERT_EQ(Database().AddTestJob(job, "J7"), "J7");
    KelTrackParameters::JobEntryFetchResult fill;
    fill.userName = u"bob";
    // The accessor answers with value 5 and user bob. The answer must carry both, not Q1's value
    // 1.
    accessor_.SetJobParameters(fill, set("5"), true);
    const SOAPAnswer answer =
        Call("GetJobKelTrackParameters",
             StringMember("JobID", "J7") + BoolMember("WorkflowRemainder", true), alice_);
    ASSERT_TRUE(answer.HasAnswer()) << answer.http.body;
    EXPECT_EQ(answer.Answer().getString("operatorName"), "bob");
    const KelSOAP::SOAPArray& groups = answer.Answer().getArray("Groups");
    ASSERT_EQ(groups.getNumberOfElements(), 1u);
    const KelSOAP::SOAPArray& parameters = groups.getStruct(0).getArray("GroupParameters");
    ASSERT_EQ(parameters.getNumberOfElements(), 1u);
    EXPECT_EQ(parameters.getStruct(0).getString("ParameterValue"), "5");
    EXPECT_EQ(accessor_.GetJobParametersCalls().back().queueName, u"Proof@Brochures");
    // Without a job, no queue is found: empty groups, the record's members all the same.
    accessor_.SetJobParameters(fill, set("5"), false);
    const SOAPAnswer failed =
        Call("GetJobKelTrackParameters",
             StringMember("JobID", "J7") + BoolMember("WorkflowRemainder", false), alice_);
    EXPECT_EQ(failed.Answer().getArray("Groups").getNumberOfElements(), 0u);
    EXPECT_EQ(accessor_.GetJobParametersCalls().back().queueKind, "VessaQueue");
}

TEST_F(JobFilesTest, SetJobParametersTrueOnlyForCodeZero) {
    const nlohmann::json groups = nlohmann::json::parse(
        R"([{"id": "g", "name": "General", "parameters": [{"id": "p", "name": "Copies",
            "type": "SimpleEdit", "value": "1"}]}])");
    TestJobData data;
    data.owner = u"alice";
    // A fresh set is built for each job, so P0 and P2 never share one set object.
    data.parameters = ParametersFromJson(groups);
    FileJobData accepted;
    FileJobData unsupported;
    // P2's job answers kNotSupported to SetParameters, while P0 keeps the default result.
    unsupported.setParametersResult = kNotSupported;
    ASSERT_EQ(AddFileTestJob(Database(), "P0", data, accepted), "P0");
    data.parameters = ParametersFromJson(groups);
    ASSERT_EQ(AddFileTestJob(Database(), "P2", data, unsupported), "P2");
    const SOAPAnswer read = Call("GetJobParameters", StringMember("JobID", "P0"), alice_);
    const KelSOAP::SOAPArray& answered =
        read.Answer().getStruct("JobParameters").getArray("Groups");
    ASSERT_EQ(answered.getNumberOfElements(), 1u);
    EXPECT_EQ(answered.getStruct(0).getString("GroupID"), "g");
    const std::string values = StructArrayMember(
        "JobParameters",
        {StringMember("GroupID", "g") + StringMember("GroupName", "General") +
         StructArrayMember("GroupParameters", {StringMember("ParameterID", "p") +
                                               StringMember("ParameterType", "SimpleEdit") +
                                               StringMember("ParameterValue", "3")})});
    struct Row {
        const char* job;
        bool result;
    };
    // Both jobs get exactly one SetParameters call. Result is true only where the job's result was
    // accepted.
    for (const Row row : {Row{"P0", true}, Row{"P2", false}}) {
        const SOAPAnswer answer =
            Call("SetJobParameters", StringMember("JobID", row.job) + values, alice_);
        EXPECT_EQ(answer.Answer().getBoolean("Result"), row.result) << row.job << answer.http.body;
        WithJob(row.job, [](FileTestJob& job) { EXPECT_EQ(job.GetSetParametersCount(), 1); });
    }
    // An unknown client ID is refused with 100 and Result false.
    const SOAPAnswer refused = Call("SetJobParameters", StringMember("JobID", "P0") + values, "x");
    EXPECT_EQ(refused.Error(), 100);
    EXPECT_FALSE(refused.Answer().getBoolean("Result"));
}

TEST_F(SubmissionTest, RefreshDatabaseLevels) {
    // Each level from 0 to 2 is answered -1 and refreshes exactly once.
    for (int level = 0; level <= 2; ++level) {
        const int before = Database().GetRefreshCount();
        const SOAPAnswer answer = Call("RefreshDatabase", IntMember("RefreshLevel", level), alice_);
        EXPECT_EQ(answer.Error(), -1);
        EXPECT_EQ(Database().GetRefreshCount(), before + 1) << level;
    }
    const int before = Database().GetRefreshCount();
    // Level 3 is answered -1, but the count check after the next call shows it caused no refresh.
    const SOAPAnswer three = Call("RefreshDatabase", IntMember("RefreshLevel", 3), alice_);
    EXPECT_TRUE(three.HasAnswer());
    EXPECT_EQ(three.Error(), -1);
    // A missing RefreshLevel gives no SOAP answer at all and no refresh.
    EXPECT_FALSE(Call("RefreshDatabase", "", alice_).HasAnswer());
    EXPECT_EQ(Database().GetRefreshCount(), before);
    // An unknown client is refused with 100.
    EXPECT_EQ(Call("RefreshDatabase", IntMember("RefreshLevel", 1), "unknown").Error(), 100);
    // The access mutex is free again after the failed read.
    EXPECT_TRUE(Database().RunOnEventThread([](TestDatabase&) {}));
}

TEST_F(SubmissionTest, ParameterAssistant) {
    KelTrackParameters::JobEntryFetchResult earlier;
    earlier.jobID = "77";
    earlier.fileName = u"Old";
    earlier.queueName = u"Proof@Brochures";
    // One earlier job is offered. The flag true lets the accessor return it.
    accessor_.SetPreviousJobs({earlier}, true);
    // The filter holds two criteria, a "blnr" rule on attribute 1 and a "strr" rule on attribute
    // 3.
    const std::string filter =
        "KelSift-Preferences 1\nFilter {\nCriterion {\nAttribute=1\nRuleType=blnr\nRule {\n}\n}\n"
        "Criterion {\nAttribute=3\nRuleType=strr\nRule {\nOperator=3\nString=bob\n}\n}\n}\n";
    const SOAPAnswer jobs = Call(
        "GetPreviousJobsKelTrackParameters",
        StringMember("Filter", filter) + IntMember("SkipCount", -5) + IntMember("MaxResults", 10),
        alice_);
    ASSERT_TRUE(jobs.HasAnswer()) << jobs.http.body;
    const KelSOAP::SOAPArray& list = jobs.Answer().getArray("JobList");
    ASSERT_EQ(list.getNumberOfElements(), 1u);
    EXPECT_EQ(list.getStruct(0).getString("jobID"), "77");
    const auto calls = accessor_.GetPreviousJobsCalls();
    ASSERT_EQ(calls.size(), 1u);
    // SkipCount -5 reaches the accessor as 0, and MaxResults 10 passes through unchanged.
    EXPECT_EQ(calls[0].skip, 0);
    EXPECT_EQ(calls[0].max, 10);
    // The two criteria of the filter arrive as three pairs. The first has rule type "blnr" and the
    // last is (6, "strr").
    ASSERT_EQ(calls[0].criteria.size(), 3u);
    EXPECT_EQ(calls[0].criteria[0].second, KelSys::MakeFourCharCode("blnr"));
    EXPECT_EQ(calls[0].criteria[2],
              (std::pair<unsigned long, std::uint32_t>(6, KelSys::MakeFourCharCode("strr"))));
    // A filter text that does not parse gives no SOAP answer.
    EXPECT_FALSE(
        Call("GetPreviousJobsKelTrackParameters", StringMember("Filter", "x"), alice_).HasAnswer());

    // An unknown job with "WorkflowRemainder": no queue, empty groups.
    const SOAPAnswer remainder =
        Call("GetJobKelTrackParameters",
             StringMember("JobID", "nope") + BoolMember("WorkflowRemainder", true), alice_);
    ASSERT_TRUE(remainder.HasAnswer());
    EXPECT_EQ(remainder.Answer().getArray("Groups").getNumberOfElements(), 0u);
    // An unknown job with WorkflowRemainder is fetched with queueKind "VessaRemainder".
    EXPECT_EQ(accessor_.GetJobParametersCalls().back().queueKind, "VessaRemainder");

    const SOAPAnswer submit =
        Call("GetPreviousSubmitParameters",
             StringMember("JobName", "Old") + StringMember("QueueName", "Secret"), alice_);
    ASSERT_TRUE(submit.HasAnswer());
    EXPECT_TRUE(submit.Answer().hasParameter("Groups"));
    // The queue name "Secret", which has no "@", arrives whole as workflowName. The server name is
    // added as well.
    EXPECT_EQ(accessor_.GetJobParametersCalls().back().workflowName, u"Secret");
    EXPECT_EQ(accessor_.GetJobParametersCalls().back().serverName, u"soap-testserver");
    // An unknown client is refused with 100.
    EXPECT_EQ(Call("GetPreviousSubmitParameters",
                   StringMember("JobName", "Old") + StringMember("QueueName", "Secret"), "unknown")
                  .Error(),
              100);
}

}  // namespace
}  // namespace SOAPTest

namespace SOAPTest {
namespace {

// Group "g" with the multi-item parameter "M" carrying `rows` rows of one SimpleEdit "V".
std::string RowsMember(const std::string& name, unsigned int rows) {
    // Each row is a SOAP array holding one struct for parameter "V", so every row of the request
    // has the same text.
    const std::string row = "<item xsi:type=\"SOAP-ENC:Array\">" +
                            StructMember("item", StringMember("ParameterID", "V") +
                                                     StringMember("ParameterType", "SimpleEdit") +
                                                     StringMember("ParameterValue", "r")) +
                            "</item>";
    std::string all;
    // Space is reserved up front because the refused case repeats the row kMaxParameterRows + 1
    // times.
    all.reserve(row.size() * rows);
    for (unsigned int i = 0; i < rows; ++i) all += row;
    const std::string array = StringMember("ParameterID", "M") +
                              StringMember("ParameterType", "MultipleItems") +
                              "<ParameterArray xsi:type=\"SOAP-ENC:Dictionary\"><ArrayParameters "
                              "xsi:type=\"SOAP-ENC:Array\">" +
                              all + "</ArrayParameters></ParameterArray>";
    return StructArrayMember(name,
                             {StringMember("GroupID", "g") + StringMember("GroupName", "General") +
                              StructArrayMember("GroupParameters", {array})});
}

// The set has an expandable "M" with one row and a row template. Each call builds a new set, so
// the job and Q1 never share one.
Vessa::ParametersPtr RowsParameters() {
    return ParametersFromJson(nlohmann::json::parse(
        R"([{"id": "g", "name": "General", "parameters": [{"id": "M", "type": "MultipleItems",
            "arrayID": "MA", "expandable": true, "rows": [[{"id": "V", "value": "x"}]],
            "rowTemplate": [{"id": "V"}]}]}])"));
}

// This follows the first group and its first parameter to the multi-item array. at() throws if
// either list is empty.
unsigned int RowCount(const Vessa::ParametersPtr& set) {
    return set->GetGroupList()
        .at(0)
        ->GetParameterList()
        .at(0)
        ->GetMultiItemArray()
        ->GetNrOfParameterLists();
}

// The limit is taken; one row more is refused with "Error" 1 and one line before the access
// mutex is asked for: the refusal comes while this thread holds it.
TEST_F(SubmissionTest, RowsOverTheLimitAreRefusedBeforeTheAccessMutex) {
    constexpr unsigned int kLimit = Vessa::SOAPServer::kMaxParameterRows;
    const Vessa::ParametersPtr jobSet = RowsParameters();
    TestJobData job;
    job.owner = u"alice";
    job.parameters = jobSet;
    FileJobData files;
    ASSERT_EQ(AddFileTestJob(Database(), "R1", job, files), "R1");
    ASSERT_TRUE(Database().ChangeTestQueue(
        "Q1", [&](TestQueueData& q) { q.parameters = RowsParameters(); }));
    WriteFile(data_ / "rows.pdf", "rows");
    struct Row {
        unsigned int rows;
        bool refused;
    };
    // The first pass sends exactly kLimit rows and must be accepted. The second sends one more and
    // must be refused.
    for (const Row row : {Row{kLimit, false}, Row{kLimit + 1, true}}) {
        SCOPED_TRACE(row.rows);
        const std::size_t submitted = submits_.Records().size();
        // Info-level log lines are captured during both requests so the refusal text can be
        // counted.
        KelSys::DebugLogCapture capture(KelSys::DebugLog::kLevelInfo);
        std::optional<Vessa::DatabaseAccessGuard> held;
        // Only in the refused pass does this thread hold the access mutex during both requests.
        // They can only be answered if they stop before asking for it.
        if (row.refused) held.emplace(&Database());
        const SOAPAnswer submit =
            Call("SubmitJob",
                 Submit(URLOf(data_), StringMember("MainJobFileURL", "rows.pdf") +
                                          RowsMember("QueueParameters", row.rows)),
                 alice_);
        const SOAPAnswer set =
            Call("SetJobParameters",
                 StringMember("JobID", "R1") + RowsMember("JobParameters", row.rows), alice_);
        // The guard is let go before the checks, so later event-thread calls such as RowCount's
        // data are not blocked.
        held.reset();
        ASSERT_TRUE(submit.HasAnswer() && set.HasAnswer()) << submit.http.body << set.http.body;
        if (row.refused) {
            EXPECT_EQ(submit.Error(), 1);
            EXPECT_FALSE(submit.Answer().hasParameter("NewJobID"));
            EXPECT_EQ(submits_.Records().size(), submitted);
            EXPECT_EQ(set.Error(), 1);
            EXPECT_FALSE(set.Answer().getBoolean("Result"));
            EXPECT_EQ(RowCount(jobSet), kLimit);  // from the accepted row before
            // For example, with kLimit 1000 the expected text is "1001 rows, more than 1000:
            // request refused".
            const std::string line = std::to_string(kLimit + 1) + " rows, more than " +
                                     std::to_string(kLimit) + ": request refused";
            std::size_t lines = 0;
            for (const auto& entry : capture.GetEntries()) {
                if (entry.text.find(line) != std::string::npos) ++lines;
            }
            EXPECT_EQ(lines, 2u);  // one per request
        } else {
            EXPECT_EQ(submit.Error(), -1) << submit.http.body;
            EXPECT_TRUE(submit.Answer().hasParameter("NewJobID"));
            EXPECT_EQ(submits_.Records().size(), submitted + 1);
            EXPECT_EQ(set.Error(), -1);
            EXPECT_TRUE(set.Answer().getBoolean("Result"));
            // jobSet is the same object the job holds. It grew from its one row to kLimit, so
            // SetJobParameters wrote into the job's own set.
            EXPECT_EQ(RowCount(jobSet), kLimit);
        }
    }
}

}  // namespace
}  // namespace SOAPTest
