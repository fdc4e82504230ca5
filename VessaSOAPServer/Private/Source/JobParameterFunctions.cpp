// A job's parameters, separations and layers, and the resubmission of its files. Jobs are
// found and used only under the database's access mutex (the event thread deletes them under
// it); resubmitted files must lie inside the job's own resubmit place holder.
#include "SOAPHandlerFrame.h"
#include "SOAPParameterGroups.h"
#include "SOAPServedFolders.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/ParameterWireFormat.h>
#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPJobFilter.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSys/FileSpecURL.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/SubmitJob.h>
#include <Vessa/VessaParameters.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace Vessa {

namespace {

// Compared with the request's "FileImportMode" string in ResubmitFiles; any other value, including
// a missing one, passes false as "supplied" to Job::ResubmitFiles.
constexpr char kSuppliedFilesMode[] = "kFileImportUseSuppliedFiles";

// The job, when it exists and the request's filter passes it; callers hold the access mutex.
Job* FindFilteredJob(const SOAPOperationCall& call, const std::string& jobID,
                     const SOAPJobFilter& filter) {
    Job* job = call.FindJob(jobID);
    // A job that exists but fails the filter is reported the same as a missing one, so callers
    // cannot tell the two apart and answer nothing for either.
    return job != nullptr && filter.Matches(job) ? job : nullptr;
}

// Appends names in vector order. RunNameList never calls it with an empty vector.
void NamesToSOAP(const std::vector<uni16string>& names, KelSOAP::SOAPArray& array) {
    for (const uni16string& name : names) array.insertUni16String(name);
}

// "<resubmit temp>/<jobID>" as a path, whether or not it exists; empty for an unusable ID.
std::filesystem::path ResubmitPlaceHolderPath(const std::string& jobID) {
    const KelSys::FileSpec temp = GetResubmitTempFolder();
    // An invalid temp folder or an unusable ID gives an empty path, which ResubmitFiles treats as
    // having no usable holder, so it refuses every base folder.
    if (!temp.IsValid() || !IsUsableFolderName(jobID)) return {};
    // Only composes the path and makes no filesystem call; the caller checks existence itself with
    // lstat.
    return temp.GetPath() / jobID;
}

// Releases the job at the end of the scope when this call put it on hold.
class HoldForResubmit {
public:
    // held_ becomes true only when PutJobOnHold succeeds and the job was not already on hold. For
    // example, a kIdle job is held and later released, while a kHold job stays held after this
    // scope. A failed hold releases nothing.
    explicit HoldForResubmit(Job& job) : job_(job) {
        const bool wasOnHold = job_.GetRunStatus() == Job::kHold;
        held_ = job_.PutJobOnHold() == kNoError && !wasOnHold;
    }
    // Releasing in the destructor also covers the early returns and any exception thrown after the
    // hold in ResubmitFiles.
    ~HoldForResubmit() { Release(); }
    // Copying is forbidden so that only one object can release the job; a copy would release it
    // twice.
    HoldForResubmit(const HoldForResubmit&) = delete;
    HoldForResubmit& operator=(const HoldForResubmit&) = delete;

    void Release() noexcept {
        if (!held_) return;
        // held_ is cleared before ReleaseJob is called, so the explicit Release and the destructor
        // release the job at most once, even when ReleaseJob throws.
        held_ = false;
        try {
            job_.ReleaseJob();
        } catch (...) {
            // A destructor never throws; the job stays on hold for an operator.
        }
    }

private:
    // The Job must outlive this object. In ResubmitFiles the access guard is declared before the
    // hold, so it is destroyed after it, and the release always runs under the mutex.
    Job& job_;
    bool held_ = false;
};

void GetJobParameters(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                      KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        const SOAPJobFilter filter(call.request);
        // The guard lives until the lambda returns, so reading the parameters and building the
        // groups both run under the mutex.
        DatabaseAccessGuard access(call.database);
        Job* job = FindFilteredJob(call, jobID, filter);
        // A missing or filtered-out job, a failed read or null parameters all leave the answer
        // without a "JobParameters" member.
        if (job == nullptr) return;
        ParametersPtr parameters;
        if (job->GetParameters(parameters) != kNoError || !parameters) return;
        KelSOAP::SOAPArray groups;
        ParameterGroupsToSOAP(*parameters, groups, GroupToSOAPParameters);
        KelSOAP::SOAPStruct result;
        result.setArray("Groups", std::move(groups));
        call.answer.setStruct("JobParameters", std::move(result));
    };
    RunSOAPOperation("GetJobParameters", peer, request, response, steps);
}

void GetJobParametersFromPreviousSubmit(const KelNet::InternetAddress& peer,
                                        const KelSOAP::SOAPBody& request,
                                        KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    RunSOAPOperation("GetJobParametersFromPreviousSubmit", peer, request, response, steps);
}

// Shared body for the separation and layer lists. "list" is the Job member function that fills the
// vector, and "member" names the answer array.
void RunNameList(const char* operation, const char* member,
                 void (Job::*list)(std::vector<uni16string>&), const KelNet::InternetAddress& peer,
                 const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // Both captures are copied into the lambda; "member" points to a string literal, which lives
    // for the whole program.
    steps.work = [member, list](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        const SOAPJobFilter filter(call.request);
        DatabaseAccessGuard access(call.database);
        Job* job = FindFilteredJob(call, jobID, filter);
        if (job == nullptr) return;
        std::vector<uni16string> names;
        (job->*list)(names);
        // An empty list sets no member at all instead of an empty array.
        if (names.empty()) return;
        KelSOAP::SOAPArray array;
        NamesToSOAP(names, array);
        call.answer.setArray(member, array);
    };
    RunSOAPOperation(operation, peer, request, response, steps);
}

void GetJobSeparations(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                       KelSOAP::SOAPBody& response) {
    // Job::GetSeparationList fills the names that are answered as "JobSeparationList".
    RunNameList("GetJobSeparations", "JobSeparationList", &Job::GetSeparationList, peer, request,
                response);
}

void GetJobLayers(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                  KelSOAP::SOAPBody& response) {
    // Job::GetLayerList fills the names that are answered as "JobLayerList".
    RunNameList("GetJobLayers", "JobLayerList", &Job::GetLayerList, peer, request, response);
}

void SetJobParameters(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                      KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // A refused call still answers Result false, so the client always receives a Result.
    steps.onRefused = [](SOAPOperationCall& call) { call.answer.setBoolean("Result", false); };
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        const SOAPJobFilter filter(call.request);
        bool result = false;
        // The size check runs before the mutex is taken, so an oversized request is answered false
        // without touching the database. It logs at the same level as catchLog.
        if (RefuseOversizedParameterArray(call, "JobParameters", 2, "WARNING: ")) {
            call.answer.setBoolean("Result", false);
            return;
        }
        {
            DatabaseAccessGuard access(call.database);
            Job* job = FindFilteredJob(call, jobID, filter);
            ParametersPtr parameters;
            if (job != nullptr && job->GetParameters(parameters) == kNoError) {
                // The client's groups are applied to the parameters read from the job. The null
                // check that follows leaves result false with no log line.
                SOAPGroupsToParameters(parameters, call.request.getArray("JobParameters"));
                if (parameters) {
                    // Result is true only when SetParameters succeeds. A missing or filtered-out
                    // job, a failed read, null parameters or a failed write all answer false.
                    result = job->SetParameters(parameters) == kNoError;
                    call.Log(2, __LINE__,
                             result ? "Set parameters on job %s done"
                                    : "Set parameters on job %s failed",
                             jobID.c_str());
                }
            }
        }
        // This runs after the guard's scope has closed, so the mutex is already released when the
        // answer is set.
        call.answer.setBoolean("Result", result);
    };
    RunSOAPOperation("SetJobParameters", peer, request, response, steps);
}

void GetResubmitFilesPlaceHolder(const KelNet::InternetAddress& peer,
                                 const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        call.Log(4, __LINE__, "JobID = %s", jobID.c_str());
        DatabaseAccessGuard access(call.database);
        SOAPServer* server = call.server;
        // Only the job's existence is checked here; no client filter is applied, unlike the other
        // operations in this file.
        if (call.FindJob(jobID) == nullptr) {
            call.Log(2, __LINE__, "WARNING: JobID = %s does not map to an existing jo",
                     jobID.c_str());
            return;
        }
        const KelSys::FileSpec temp = GetResubmitTempFolder();
        const KelSys::FileSpec folder = MakeJobFolder(temp, jobID);
        // A missing server or an invalid job folder is logged, and the answer is left without a
        // place holder.
        if (server == nullptr || !folder.IsValid()) {
            call.Log(2, __LINE__, "WARNING: Could not create resubmitFilesTempFolder");
            return;
        }
        // Each URL through which the server exposes the folder is returned. The first becomes
        // "SpoolFolderFileURL", and all of them, the first included, form "SpoolFolderFileURLs".
        // With two URLs, the string and a two-element array are answered.
        const std::vector<KelSys::FileSpecURL> urls = server->GetURLs(folder);
        if (urls.empty()) {
            call.Log(2, __LINE__, "WARNING: No URL reaches the resubmit folder of job %s",
                     jobID.c_str());
            return;
        }
        KelSOAP::SOAPStruct holder;
        const std::string first = urls.front().ToString();
        call.Log(4, __LINE__, "SpoolFolderFileURL = %s", first.c_str());
        holder.setString("SpoolFolderFileURL", first);
        KelSOAP::SOAPArray all;
        for (const KelSys::FileSpecURL& url : urls) all.insertString(url.ToString());
        holder.setArray("SpoolFolderFileURLs", all);
        call.answer.setStruct("ResubmitFilesPlaceHolder", holder);
    };
    RunSOAPOperation("GetResubmitFilesPlaceHolder", peer, request, response, steps);
}

void ResubmitFiles(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                   KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {2, "WARNING: %s"};
    // A refused call still answers Result false.
    steps.onRefused = [](SOAPOperationCall& call) { call.answer.setBoolean("Result", false); };
    steps.work = [](SOAPOperationCall& call) {
        const std::string jobID = call.request.getString("JobID");
        call.Log(4, __LINE__, "JobID = %s", jobID.c_str());
        DatabaseAccessGuard access(call.database);
        Job* job = call.FindJob(jobID);
        if (job == nullptr) {
            call.Log(2, __LINE__, "WARNING: JobID = %s does not map to an existing job",
                     jobID.c_str());
            call.answer.setBoolean("Result", false);
            return;
        }
        // The right is checked before any hold, so a client without the right leaves the job
        // untouched and gets kSOAPNoRights.
        if (!CheckHoldOrReleaseRight(job, call.request)) {
            call.answer.setBoolean("Result", false);
            call.SetError(kSOAPNoRights);
            return;
        }
        // The hold is taken before the base folder and files are checked, so the job stays on hold
        // through the whole resubmission.
        HoldForResubmit hold(*job);

        const std::string baseText = call.request.getString("BaseFolderURL");
        call.Log(4, __LINE__, "BaseFolderURL = %s", baseText.c_str());
        const KelSys::FileSpecURL baseURL(baseText);
        const KelSys::FileSpec temp = GetResubmitTempFolder();
        SOAPServer* server = call.server;
        KelSys::FileSpec baseFolder;
        // Starts out invalid, so a missing temp folder or server leaves it invalid and the request
        // fails later.
        baseFolder.MakeInvalid();
        if (temp.IsValid() && server != nullptr) {
            // The client's URL is mapped through the URLs by which the server exposes the resubmit
            // temp folder.
            baseFolder = MapURLToFileSpec(baseURL, temp, server->GetURLs(temp));
        }
        // Only the job's own place holder (or a folder in it) may serve as base folder.
        const std::filesystem::path holderPath = ResubmitPlaceHolderPath(jobID);
        struct stat holderInfo {};
        // lstat does not follow symbolic links, so a link at the holder path fails S_ISDIR and
        // makes the holder unusable.
        const bool holderUsable = !holderPath.empty() &&
                                  ::lstat(holderPath.c_str(), &holderInfo) == 0 &&
                                  S_ISDIR(holderInfo.st_mode);
        const KelSys::FileSpec holder(holderPath, true);
        const std::vector<KelSys::FileSpec> allowed{holder};
        // An unmappable URL, an unusable holder or a base folder outside the holder each
        // invalidate the base folder. Because of this, the temporary delete below never reaches a
        // folder outside the holder.
        if (!baseFolder.IsValid() || !holderUsable || !IsInsideAnyFolder(baseFolder, allowed)) {
            call.Log(1, __LINE__, "WARNING: Could not map BaseFolderURL %s to an FileSpec",
                     baseText.c_str());
            baseFolder.MakeInvalid();
        }
        const bool temporary = call.request.getBoolean("TemporaryBaseFolder");
        const bool supplied = call.request.getString("FileImportMode") == kSuppliedFilesMode;
        std::vector<JobFileKeyword> keywords;
        FileKeywordsFromSOAP(call.request.getArray("Keywords"), keywords);
        const KelSOAP::SOAPArray& fileURLs = call.request.getArray("Files");
        std::vector<KelSys::FileSpec> files;
        bool result = false;
        // Keywords and files pair one to one. For example, 2 keywords and 3 files are logged,
        // answer false and resubmit nothing.
        if (keywords.size() != fileURLs.getNumberOfElements()) {
            call.Log(2, __LINE__, "WARNING: %zu keywords but %u files to resubmit to job %s",
                     keywords.size(), fileURLs.getNumberOfElements(), jobID.c_str());
        } else if (!baseFolder.IsValid() || !JobFileURLsToFileSpecs(fileURLs, baseFolder, files) ||
                   [&] {
                       for (const KelSys::FileSpec& file : files) {
                           if (!IsInsideAnyFolder(file, allowed)) return true;
                       }
                       return false;
                   }()) {
            call.Log(2, __LINE__, "Resubmit of job %s failed", jobID.c_str());
        } else {
            // The job is changed here and nowhere else in this operation.
            result = job->ResubmitFiles(keywords, files, supplied) == kNoError;
            call.Log(2, __LINE__, result ? "Resubmit of job %s done" : "Resubmit of job %s failed",
                     jobID.c_str());
        }
        // Released before the temporary folder is deleted and the answer is set; the destructor
        // then does nothing.
        hold.Release();
        // Runs whether or not the resubmission succeeded, but only for a base folder that passed
        // the holder check.
        if (temporary && baseFolder.IsValid()) DeleteFolderNoFollow(baseFolder);
        call.answer.setBoolean("Result", result);
    };
    RunSOAPOperation("ResubmitFiles", peer, request, response, steps);
}

// Each object binds the key made from an operation name to its handler; the name is the same
// string the handler passes to RunSOAPOperation.
const KelSOAP::RegisterClass gRegisterGetJobParameters(MakeSOAPOperationKey("GetJobParameters"),
                                                       GetJobParameters);
const KelSOAP::RegisterClass gRegisterGetJobParametersFromPreviousSubmit(
    MakeSOAPOperationKey("GetJobParametersFromPreviousSubmit"), GetJobParametersFromPreviousSubmit);
const KelSOAP::RegisterClass gRegisterGetJobSeparations(MakeSOAPOperationKey("GetJobSeparations"),
                                                        GetJobSeparations);
const KelSOAP::RegisterClass gRegisterGetJobLayers(MakeSOAPOperationKey("GetJobLayers"),
                                                   GetJobLayers);
const KelSOAP::RegisterClass gRegisterSetJobParameters(MakeSOAPOperationKey("SetJobParameters"),
                                                       SetJobParameters);
const KelSOAP::RegisterClass gRegisterGetResubmitFilesPlaceHolder(
    MakeSOAPOperationKey("GetResubmitFilesPlaceHolder"), GetResubmitFilesPlaceHolder);
const KelSOAP::RegisterClass gRegisterResubmitFiles(MakeSOAPOperationKey("ResubmitFiles"),
                                                    ResubmitFiles);

}  // namespace

}  // namespace Vessa
