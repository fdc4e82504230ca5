// The job-file operations: keywords, references, access points and their release. Each holds
// the database's access mutex for its whole work (the frame takes it), copies included, so
// access copies are made, found and released one at a time.
#include "JobFileFunctions.h"
#include "SOAPHandlerFrame.h"
#include "SOAPJobLookup.h"
#include "SOAPServedFolders.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/JobReference.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Vessa {

namespace {

// (keyword, job ID) of every access copy made with a hold; there is at most one copy a pair
// at a time, as a second request finds the first. Names, not pointers: a copy released by
// its client is found no more.
struct HeldCopies {
    // Guards only keys. Within this file it may be taken while the access mutex is held, but the
    // access mutex is never taken while this one is held.
    std::mutex mutex;
    // A set, so a second emplace of the same pair changes nothing.
    std::set<std::pair<std::string, std::string>> keys;
};

// A function-local static, built on the first call (thread-safe since C++11), so it exists
// whenever a copy is made or released.
HeldCopies& heldCopies() {
    static HeldCopies held;
    return held;
}

// The file of a reference does not exist or no URL reaches it; also a copy without source.
constexpr int kFileUnavailable = 200;
// The access copy's folder cannot be had.
constexpr int kAccessCopyFolderInvalid = 403;

}  // namespace

int JobReferenceToSOAP(const SOAPOperationCall& call, const JobReference& reference,
                       KelSOAP::SOAPStruct& target) {
    // Without a service object, or when the file is gone, the target is left untouched and 200 is
    // answered.
    if (call.server == nullptr || !reference.GetFileSpec().DoesExist()) return kFileUnavailable;
    const std::vector<KelSys::FileSpecURL> urls = call.server->GetURLs(reference.GetFileSpec());
    // Every URL the service offers for the file is listed, in the order GetURLs gives.
    if (urls.empty()) return kFileUnavailable;
    KelSOAP::SOAPArray texts;
    for (const KelSys::FileSpecURL& url : urls) texts.insertString(url.ToString());
    // True only for a plain job-file reference; an access copy answers false.
    target.setBoolean("UseFileDirectly", reference.GetType() == JobReference::kJobFileReference);
    target.setArray("URLs", texts);
    return kNoError;
}

int CreateJobFileAccessPoint(const SOAPOperationCall& call, const std::string& jobID,
                             const std::string& keyword, const JobReferencePtr& source,
                             JobReferencePtr& copy) {
    // The folder name is "Job " plus the ID, cut to kAccessCopyFolderNameLength characters, so a
    // long ID never makes the name longer than that.
    std::string name = "Job " + jobID;
    if (name.size() > kAccessCopyFolderNameLength) name.resize(kAccessCopyFolderNameLength);
    // The ID must not steer the folder: a "/" would step into another folder.
    const KelSys::FileSpec folder = IsUsableFolderName(jobID)
                                        ? MakeJobFolder(GetResubmitTempFolder(), name)
                                        : KelSys::FileSpec();
    // The folder is checked first, so an unusable ID answers 403 even when the source is missing
    // too.
    if (!folder.IsValid()) return kAccessCopyFolderInvalid;
    if (!source || !source->GetFileSpec().IsValid()) return kFileUnavailable;
    const std::string fileName = source->GetFileSpec().GetNameUTF8();
    // The file name must pass the same folder-name check and must not be the job-folder marker;
    // otherwise 200 is answered before anything is copied.
    if (!IsUsableFolderName(fileName) || fileName == kJobFolderMarker) return kFileUnavailable;
    const KelSys::FileSpec target(folder.GetPath() / fileName, false);
    // The copy goes into the job folder under the source's own name, and a failed copy answers
    // 200.
    if (!CopyFileNoFollow(source->GetFileSpec(), target)) return kFileUnavailable;
    if (call.database == nullptr) return kFileUnavailable;
    // The new reference names the copy, keyword and ID with kind kAccessCopy in the call's
    // database, which is what FindJobReference later looks up.
    copy = JobReferencePtr(
        new JobReference(target, keyword, jobID, JobReference::kAccessCopy, *call.database));
    // The hold that keeps the copy registered until the client releases it.
    copy->AddRef();
    // The pair is recorded after the hold is taken, so shutdown can give the hold back if the
    // client never does.
    HeldCopies& held = heldCopies();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.keys.emplace(keyword, jobID);
    return kNoError;
}

void ReleaseHeldJobFileAccess() {
    // Swapping empties the shared set under its lock. The lock is therefore not held while the
    // access mutex is taken below, and a later call finds nothing left.
    std::set<std::pair<std::string, std::string>> keys;
    {
        HeldCopies& held = heldCopies();
        std::lock_guard<std::mutex> guard(held.mutex);
        keys.swap(held.keys);
    }
    DatabaseAccessGuard access;
    Database* database = access.GetDatabase();
    // Without an installed database the keys are simply dropped.
    if (database == nullptr) return;
    for (const auto& [keyword, jobID] : keys) {
        // Only a copy that is still registered is released, once per pair. A copy the client
        // already gave back is not found.
        if (JobReference* copy =
                database->FindJobReference(keyword, jobID, JobReference::kAccessCopy)) {
            copy->Release();
        }
    }
}

namespace {

void GetJobFileKeywords(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                        KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        AnswerForRequestedJob(call, call.request.getString("JobID"), [&call](Job& job) {
            std::vector<JobFileKeyword> keywords;
            const VessaError code = job.GetFileKeywords(keywords);
            // Keywords are set only when the job answered kNoError, and the code itself goes back
            // as the job's result.
            if (code == kNoError) {
                KelSOAP::SOAPArray array;
                FileKeywordsToSOAP(keywords, array);
                call.answer.setArray("Keywords", array);
            }
            return code;
        });
    };
    RunSOAPOperation("GetJobFileKeywords", peer, request, response, steps);
}

void DoesFileKeywordExist(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                          KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        // Read before the job look-up; the strings are passed to the job as given.
        const std::vector<std::string> keys = call.request.getArray("Keywords").getStrings();
        AnswerForRequestedJob(call, call.request.getString("JobID"), [&call, &keys](Job& job) {
            std::vector<int> exists;
            const VessaError code = job.DoFileKeywordsExist(keys, exists);
            if (code == kNoError) {
                KelSOAP::SOAPArray array;
                // One int per entry, in the order DoFileKeywordsExist filled exists.
                for (const int value : exists) array.insertInt(value);
                call.answer.setArray("KeywordExists", array);
            }
            return code;
        });
    };
    RunSOAPOperation("DoesFileKeywordExist", peer, request, response, steps);
}

void GetJobFileReferences(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                          KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        // A missing JobID answers kJobNotFound without looking for a job.
        if (!call.request.isParameterPresent("JobID")) {
            call.Log(2, __LINE__, "WARNING: Job ID missing from GetJobFileReferences request");
            call.SetError(kJobNotFound);
            return;
        }
        const std::string jobID = call.request.getString("JobID");
        // Echoed before the look-up, so the answer names the ID even when no job is found.
        call.answer.setString("JobID", jobID);
        AnswerForRequestedJob(call, jobID, [&call, &jobID](Job& job) {
            std::vector<JobFileKeyword> keywords;
            const VessaError code = job.GetFileKeywords(keywords);
            if (code == kNoError) {
                KelSOAP::SOAPArray references;
                for (const JobFileKeyword& keyword : keywords) {
                    KelSOAP::SOAPStruct entry;
                    entry.setString("KeyName", keyword.GetKeyName());
                    JobReferencePtr reference;
                    // A keyword whose reference cannot be had, or whose file is absent or
                    // unreachable (200), is logged and left out, while the others are still
                    // listed.
                    int result = job.GetJobReference(keyword.GetKeyName(), reference);
                    KelSOAP::SOAPStruct file;
                    if (result == kNoError) {
                        result = reference ? JobReferenceToSOAP(call, *reference, file)
                                           : kFileUnavailable;
                    }
                    if (result != kNoError) {
                        call.Log(2, __LINE__,
                                 "WARNING: Error getting reference for keyword %s of job %s: %d",
                                 keyword.GetKeyName().c_str(), jobID.c_str(), result);
                        continue;
                    }
                    entry.setStruct("Reference", file);
                    references.insertStruct(entry);
                }
                // References is set whenever the keywords were read, and is empty when none
                // yielded a file.
                call.answer.setArray("References", references);
            }
            return code;
        });
    };
    RunSOAPOperation("GetJobFileReferences", peer, request, response, steps);
}

void GetJobFileAccessPoint(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                           KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        const std::string keyword = call.request.getString("Keyword");
        // Without a database or service object the call answers kJobNotFound.
        if (call.database == nullptr || call.server == nullptr) {
            call.SetError(kJobNotFound);
            return;
        }
        // An access copy already made for this keyword and job is answered again instead of making
        // a second copy, which keeps one copy per pair.
        if (JobReference* existing =
                call.database->FindJobReference(keyword, jobID, JobReference::kAccessCopy)) {
            call.SetError(JobReferenceToSOAP(call, *existing, call.answer));
            return;
        }
        AnswerForRequestedJob(call, jobID, [&call, &jobID, &keyword](Job& job) -> int {
            JobReferencePtr reference;
            const VessaError code = job.GetJobReference(keyword, reference);
            // The job's error passes through, and a null reference with kNoError becomes 200.
            if (code != kNoError || !reference) return code != kNoError ? code : kFileUnavailable;
            JobReferencePtr used = reference;
            // A copy is made only when the service cannot offer the file directly and it is not a
            // folder; folders are answered as they are.
            if (!call.server->CanUseFileDirectly(reference) &&
                !reference->GetFileSpec().IsAFolder()) {
                JobReferencePtr copy;
                const int copied = CreateJobFileAccessPoint(call, jobID, keyword, reference, copy);
                if (copied != kNoError) return copied;
                used = copy;
            }
            // Answers either the original or the copy; for the copy, UseFileDirectly is false.
            return JobReferenceToSOAP(call, *used, call.answer);
        });
    };
    RunSOAPOperation("GetJobFileAccessPoint", peer, request, response, steps);
}

void ReleaseJobFileAccess(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                          KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        const std::string keyword = call.request.getString("Keyword");
        Database* database = call.database;
        // Without a database nothing is released and no error is set.
        if (database == nullptr) return;
        if (JobReference* copy =
                database->FindJobReference(keyword, jobID, JobReference::kAccessCopy)) {
            // The last count destroys the reference, which unregisters it.
            copy->Release();
            // The key is dropped only when the copy is gone. If the copy survives this release,
            // the pair stays and ReleaseHeldJobFileAccess releases it once more at shutdown.
            if (database->FindJobReference(keyword, jobID, JobReference::kAccessCopy) == nullptr) {
                HeldCopies& held = heldCopies();
                std::lock_guard<std::mutex> guard(held.mutex);
                held.keys.erase({keyword, jobID});
            }
        }
    };
    RunSOAPOperation("ReleaseJobFileAccess", peer, request, response, steps);
}

// The five job-file operations are registered here; the helpers above are not operations
// themselves.
const KelSOAP::RegisterClass gRegisterGetJobFileKeywords(MakeSOAPOperationKey("GetJobFileKeywords"),
                                                         GetJobFileKeywords);
const KelSOAP::RegisterClass gRegisterDoesFileKeywordExist(
    MakeSOAPOperationKey("DoesFileKeywordExist"), DoesFileKeywordExist);
const KelSOAP::RegisterClass gRegisterGetJobFileReferences(
    MakeSOAPOperationKey("GetJobFileReferences"), GetJobFileReferences);
const KelSOAP::RegisterClass gRegisterGetJobFileAccessPoint(
    MakeSOAPOperationKey("GetJobFileAccessPoint"), GetJobFileAccessPoint);
const KelSOAP::RegisterClass gRegisterReleaseJobFileAccess(
    MakeSOAPOperationKey("ReleaseJobFileAccess"), ReleaseJobFileAccess);

}  // namespace

}  // namespace Vessa
