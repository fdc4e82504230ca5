// GetSubmitJobPlaceHolder and SubmitJob. Every path a client names must resolve inside the
// folders the server serves; a base folder is deleted or handed to the task only when it is a
// place holder this server made. SubmitJob holds the access mutex from the queue look-up until
// the submission has executed, so the queue cannot go away under it; the client's parameter
// values are laid over a copy of the queue's parameters before that, without the mutex.
#include "SOAPHandlerFrame.h"
#include "SOAPParameterGroups.h"
#include "SOAPQueueVisibility.h"
#include "SOAPServedFolders.h"

#include <VessaSOAPServer/KelTrackParametersAccessor.h>
#include <VessaSOAPServer/ParameterWireFormat.h>
#include <VessaSOAPServer/SOAPAccessRights.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPDataTypes.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSys/DateTime.h>
#include <KelSys/FileSupport.h>
#include <KelSys/TextFunctions.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>
#include <Vessa/Queue.h>
#include <Vessa/SubmitJob.h>
#include <Vessa/VessaParameters.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace Vessa {

namespace {

constexpr char kSuppliedFilesMode[] = "kFileImportUseSuppliedFiles";
// The base folder cannot be reached (missing, or outside the served folders).
constexpr int kBaseFolderUnreachable = 200;

// Makes a place holder in the folder and appends its URLs; answers the place holder.
KelSys::FileSpec AddPlaceHolderURLs(const SOAPOperationCall& call, SOAPServer& server,
                                    const KelSys::FileSpec& folder,
                                    std::vector<KelSys::FileSpecURL>& urls) {
    const KelSys::FileSpec placeHolder = server.CreateSubmitJobPlaceHolder(folder);
    if (!placeHolder.IsValid()) return placeHolder;
    for (const KelSys::FileSpecURL& url : server.GetURLs(placeHolder)) {
        const std::string text = url.ToString();
        call.Log(3, __LINE__, "URL = %s", text.c_str());
        urls.push_back(url);
    }
    return placeHolder;
}

void GetSubmitJobPlaceHolder(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                             KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    steps.onRefused = [](SOAPOperationCall& call) {
        call.answer.setStruct("SubmitJobPlaceHolder", KelSOAP::SOAPStruct());
        call.answer.setBoolean("ServerCopySupported",
                               call.server != nullptr && call.server->IsServerCopyEnabled());
    };
    steps.work = [](SOAPOperationCall& call) {
        const std::string queueID = call.request.getString("QueueID");
        call.Log(4, __LINE__, "QueueID = %s", queueID.c_str());
        SOAPServer* server = call.server;
        KelSOAP::SOAPStruct holder;
        KelSOAP::SOAPArray dataURLs;
        if (server != nullptr) {
            for (const KelSys::FileSpecURL& url : server->GetDataFolders()) {
                const std::string text = url.ToString();
                call.Log(4, __LINE__, "Data folder URL: %s", text.c_str());
                dataURLs.insertString(text);
            }
        }
        holder.setArray("DataFolderURLs", dataURLs);
        const bool spool = !call.request.isParameterPresent("SpoolFolders") ||
                           call.request.getBoolean("SpoolFolders");
        if (spool && server != nullptr) {
            const std::string clientID = call.request.getString("ClientID");
            std::vector<KelSys::FileSpec> folders;
            {
                DatabaseAccessGuard access(call.database);
                Queue* queue = call.FindQueue(queueID);
                // A queue the client may not see counts as no particular queue.
                if (queue != nullptr && !MaySeeQueue(clientID, *queue)) queue = nullptr;
                folders = server->GetSpoolFolders(queue);
            }
            std::vector<KelSys::FileSpecURL> urls;
            for (const KelSys::FileSpec& folder : folders) {
                if (!folder.IsValid()) continue;
                const std::string path = folder.GetFullPathUTF8();
                call.Log(3, __LINE__, "Spool folder: %s", path.c_str());
                AddPlaceHolderURLs(call, *server, folder, urls);
            }
            if (urls.empty()) {
                const KelSys::FileSpec temp = KelSys::FileSupport::GetPredefinedFolder(
                    KelSys::FileSupport::kTemporaryFolderType);
                const std::string path = temp.GetFullPathUTF8();
                call.Log(2, __LINE__, "Spool folder: %s (using temp folder)", path.c_str());
                const KelSys::FileSpec placeHolder = AddPlaceHolderURLs(call, *server, temp, urls);
                RememberFallbackPlaceHolder(placeHolder);
            }
            KelSOAP::SOAPArray spoolURLs;
            for (const KelSys::FileSpecURL& url : urls) {
                const std::string text = url.ToString();
                call.Log(4, __LINE__, "URL to submit to: %s", text.c_str());
                spoolURLs.insertString(text);
            }
            holder.setArray("SpoolFolderFileURLs", spoolURLs);
        }
        call.answer.setStruct("SubmitJobPlaceHolder", holder);
        call.answer.setBoolean("ServerCopySupported",
                               server != nullptr && server->IsServerCopyEnabled());
    };
    RunSOAPOperation("GetSubmitJobPlaceHolder", peer, request, response, steps);
}

// Resolves a client's file URL (relative ones against the base folder) to an existing local
// file inside one of the allowed folders; invalid otherwise. `converted` tells whether the
// URL converted to a local file at all.
KelSys::FileSpec ResolveFileURL(const std::string& text, const KelSys::FileSpec& baseFolder,
                                const std::vector<KelSys::FileSpec>& allowed, bool& converted) {
    KelSys::FileSpecURL url(text);
    if (url.IsRelative()) url.MakeAbsoluteFrom(baseFolder);
    KelSys::FileSpec file = url.ConvertToFileSpec(false);
    converted = file.IsValid();
    if (!file.IsValid() || !file.DoesExist() || !IsInsideAnyFolder(file, allowed)) {
        file.MakeInvalid();
    }
    return file;
}

// One SubmitJob call, as its steps: find the queue and make the submission; check the base
// folder and the owner's right; read the job's files and parameters; build the submission,
// execute it and remember its parameters. A step that refuses sets "Error", logs why and
// answers false. The queue's parameters are copied under the access mutex and the client's
// values laid over the copy without it; the rest, up to the execution, runs under the mutex
// again, with the queue found anew, so it cannot go away.
class SubmitJobWork {
public:
    explicit SubmitJobWork(SOAPOperationCall& call) : call_(call), request_(call.request) {}

    void Run() {
        if (RefuseOversizedParameterArray(call_, "QueueParameters", 0, "ERROR: ")) return;
        clientID_ = request_.getString("ClientID");
        queueID_ = request_.getString("QueueID");
        call_.Log(4, __LINE__, "QueueID = %s", queueID_.c_str());
        {
            DatabaseAccessGuard access(call_.database);
            if (!FindQueue()) return;
            CopyQueueParameters();
        }
        ApplyQueueParameters();
        {
            DatabaseAccessGuard access(call_.database);
            if (!FindQueue()) return;
            if (!CreateSubmission()) return;
            if (!CheckBaseFolder()) return;
            if (!CheckOwner()) return;
            ReadPropertiesAndOutputsFolder();
            if (!ResolveFiles()) return;
            if (!ReadQueueParameters()) return;
            BuildSubmission();
            if (!Execute()) return;
            queueName_ = queue_->GetName();
            jobName_ = submission_->GetName();
        }
        RememberParameters();
    }

private:
    bool Refuse(int code) {
        call_.SetError(code);
        return false;
    }

    // A queue the client may not see answers as an unknown one. Callers hold the access mutex.
    bool FindQueue() {
        queue_ = call_.FindQueue(queueID_);
        server_ = call_.server;
        if (queue_ == nullptr || server_ == nullptr || !MaySeeQueue(clientID_, *queue_)) {
            call_.Log(1, __LINE__, "WARNING: QueueID = %s does not map to an existing queue",
                      queueID_.c_str());
            return Refuse(kQueueNotFound);
        }
        return true;
    }

    // Under the access mutex: the queue's parameters, a set of their own (made anew for
    // every request), when the client sent values for them.
    void CopyQueueParameters() {
        withParameters_ = request_.isParameterPresent("QueueParameters");
        if (withParameters_) parametersResult_ = queue_->GetParameters(parameters_);
    }

    // Without the mutex: the client's values laid over the copy, in time linear in their
    // number. A malformed member fails the call where the values are read in order.
    void ApplyQueueParameters() {
        if (!withParameters_ || parametersResult_ != kNoError) return;
        try {
            SOAPGroupsToParameters(parameters_, request_.getArray("QueueParameters"));
        } catch (const KelSOAP::Exceptions::SOAPException&) {
            parametersFailure_ = std::current_exception();
        }
    }

    bool CreateSubmission() {
        submission_ = queue_->CreateSubmitJob();
        if (!submission_) {
            call_.Log(0, __LINE__, "ERROR: Failed to launch new task");
            return Refuse(kUnknownError);
        }
        return true;
    }

    // The base folder must be an existing folder inside a served folder, or a fallback place
    // holder; a URL that names no local file is mapped through the queue's upload folders.
    bool CheckBaseFolder() {
        const std::string baseText = request_.getString("BaseFolderURL");
        call_.Log(4, __LINE__, "BaseFolderURL = %s", baseText.c_str());
        const KelSys::FileSpecURL baseURL(baseText);
        baseFolder_ = baseURL.ConvertToFileSpec(false);
        const std::vector<KelSys::FileSpec> spoolFolders = GetUploadFolderSpecs(*server_, queue_);
        if (!baseFolder_.IsValid()) {
            for (const KelSys::FileSpec& folder : spoolFolders) {
                baseFolder_ = MapURLToFileSpec(baseURL, folder, server_->GetURLs(folder));
                if (baseFolder_.IsValid()) break;
            }
        }
        dataFolders_ = GetDataFolderSpecs(*server_);
        std::vector<KelSys::FileSpec> servedFolders = dataFolders_;
        servedFolders.insert(servedFolders.end(), spoolFolders.begin(), spoolFolders.end());
        for (const KelSys::FileSpec& folder : GetUploadFolderSpecs(*server_, nullptr)) {
            servedFolders.push_back(folder);
        }
        if (!baseFolder_.IsValid() || !baseFolder_.DoesExist() || !baseFolder_.IsAFolder() ||
            !(IsInsideAnyFolder(baseFolder_, servedFolders) ||
              IsFallbackPlaceHolder(baseFolder_))) {
            call_.Log(0, __LINE__, "ERROR: Cannot access %s (needs mounting?)", baseText.c_str());
            return Refuse(kBaseFolderUnreachable);
        }
        basePath_ = baseFolder_.GetFullPathUTF8();
        return true;
    }

    // Submitting for another owner than the client's user needs the right to.
    bool CheckOwner() {
        temporary_ = request_.getBoolean("TemporaryBaseFolder");
        mode_ = request_.getString("FileImportMode") == kSuppliedFilesMode
                    ? SubmitJob::kFileImportUseSuppliedFiles
                    : SubmitJob::kFileImportDefault;
        owner_ = request_.getUni16String("JobOwner");
        if (request_.isParameterPresent("MISJobID")) {
            misJobID_ = request_.getUni16String("MISJobID");
        }
        if (request_.isParameterPresent("MISJobPartID")) {
            misJobPartID_ = request_.getUni16String("MISJobPartID");
        }
        const uni16string user = GetUserNameFromSOAPClientID(clientID_);
        if (owner_.empty()) owner_ = user;
        if (owner_ != user && !GetAccessRights().MaySubmitForOwner(clientID_, owner_)) {
            const std::string text = KelSys::ToUTF8(owner_);
            call_.Log(1, __LINE__, "WARNING: Not allowed to submit for job owner %s", text.c_str());
            return Refuse(kSOAPNoRights);
        }
        return true;
    }

    void ReadPropertiesAndOutputsFolder() {
        if (request_.isParameterPresent("Properties")) {
            const KelSOAP::SOAPStruct& properties = request_.getStruct("Properties");
            for (auto it = properties.getStringsBegin(); it != properties.getStringsEnd(); ++it) {
                submission_->SetProperty(UTF8ToUni16String(it->first),
                                         UTF8ToUni16String(it->second.getValueRef()));
            }
        }
        if (request_.isParameterPresent("OutputsFolderURL")) {
            outputsText_ = request_.getString("OutputsFolderURL");
        }
    }

    // Main and auxiliary files must exist in the base folder or a data folder. The job's
    // name is set even when a main file is missing.
    bool ResolveFiles() {
        std::vector<std::string> mainURLs;
        if (request_.isParameterPresent("MainJobFileURL")) {
            mainURLs.push_back(request_.getString("MainJobFileURL"));
            call_.Log(4, __LINE__, "MainJobFileURL = %s", mainURLs.back().c_str());
        } else if (request_.isParameterPresent("MainJobFileURLs")) {
            mainURLs = request_.getArray("MainJobFileURLs").getStrings();
            for (std::size_t i = 0; i < mainURLs.size(); ++i) {
                call_.Log(4, __LINE__, "MainJobFileURL %zu = %s", i + 1, mainURLs[i].c_str());
            }
        }
        fileFolders_ = dataFolders_;
        fileFolders_.push_back(baseFolder_);
        const bool mainFound = ResolveMainFiles(mainURLs);
        if (request_.isParameterPresent("MainJobName")) {
            submission_->SetName(request_.getUni16String("MainJobName"));
        }
        if (!mainFound) return Refuse(kMainFileMissing);
        if (!ResolveAuxiliaryFiles()) return Refuse(kAuxiliaryFileMissing);
        return true;
    }

    bool ResolveMainFiles(const std::vector<std::string>& urls) {
        for (const std::string& text : urls) {
            bool converted = false;
            const KelSys::FileSpec file =
                ResolveFileURL(text, baseFolder_, fileFolders_, converted);
            if (!file.IsValid()) {
                if (converted) {
                    call_.Log(1, __LINE__, "ERROR: MainJobFileURL does not exist: %s",
                              text.c_str());
                } else {
                    call_.Log(1, __LINE__, "ERROR: Invalid MainJobFileURL: %s (base folder = %s)",
                              text.c_str(), basePath_.c_str());
                }
                return false;
            }
            mainFiles_.push_back(file);
        }
        return true;
    }

    bool ResolveAuxiliaryFiles() {
        if (!request_.isParameterPresent("AuxJobFileURLs")) return true;
        const KelSOAP::SOAPArray& list = request_.getArray("AuxJobFileURLs");
        for (unsigned int i = 0; i < list.getNumberOfElements(); ++i) {
            const KelSOAP::SOAPStruct& entry = list.getStruct(i);
            const uni16string identifier = entry.getUni16String("Identifier");
            const std::string text = entry.getString("URL");
            bool converted = false;
            const KelSys::FileSpec file =
                ResolveFileURL(text, baseFolder_, fileFolders_, converted);
            if (!file.IsValid()) {
                call_.Log(2, __LINE__,
                          converted ? "WARNING: AuxFileURL %s does not exist"
                                    : "WARNING: Could not convert AuxFileURL %s to an FileSpec",
                          text.c_str());
                return false;
            }
            auxFiles_.emplace_back(identifier, file);
        }
        return true;
    }

    // The queue's parameters with the request's values laid over them.
    bool ReadQueueParameters() {
        if (!withParameters_) return true;
        if (parametersResult_ != kNoError) {
            call_.Log(0, __LINE__, "ERROR: Failed to launch new task");
            return Refuse(parametersResult_);
        }
        if (parametersFailure_) std::rethrow_exception(parametersFailure_);
        return true;
    }

    void BuildSubmission() {
        if (!owner_.empty()) submission_->SetJobOwner(owner_);
        if (!misJobID_.empty()) submission_->SetMISJobID(misJobID_);
        if (!misJobPartID_.empty()) submission_->SetMISJobPartID(misJobPartID_);
        SetOutputsFolder();
        for (const KelSys::FileSpec& file : mainFiles_) submission_->AddMainFile(file);
        for (const auto& [identifier, file] : auxFiles_) {
            submission_->AddAuxiliaryFile(identifier, file);
        }
        submission_->SetFileImportMode(mode_);
        if (parameters_) submission_->SetParameters(parameters_);
        std::vector<uni16string> separations;
        if (request_.isParameterPresent("JobSeparationList")) {
            separations = request_.getArray("JobSeparationList").getUni16Strings();
        }
        submission_->SetSeparationList(separations);
        submission_->SetBaseFolder(baseFolder_, MayDeleteBaseFolder());
    }

    // Outputs go only to a data folder; any other folder is logged and left out.
    void SetOutputsFolder() {
        if (outputsText_.empty()) return;
        KelSys::FileSpecURL url(outputsText_);
        if (url.IsRelative()) url.MakeAbsoluteFrom(baseFolder_);
        const KelSys::FileSpec outputs = url.ConvertToFileSpec(false);
        if (outputs.IsValid() && IsInsideAnyFolder(outputs, dataFolders_)) {
            submission_->SetOutputsFolder(outputs);
        } else {
            call_.Log(0, __LINE__, "ERROR: Invalid outputs folder: %s", outputsText_.c_str());
        }
    }

    // A temporary base folder is deleted only when it is a place holder this server made.
    bool MayDeleteBaseFolder() {
        if (!temporary_) return false;
        const bool placeHolder =
            server_->IsSubmitPlaceHolder(baseFolder_) || IsFallbackPlaceHolder(baseFolder_);
        if (!placeHolder) {
            call_.Log(1, __LINE__, "WARNING: Base folder %s is no place holder; it is kept",
                      basePath_.c_str());
        }
        return placeHolder;
    }

    bool Execute() {
        Job* job = nullptr;
        const VessaError code = submission_->Execute(&job);
        if (code != kNoError) call_.SetError(code);
        if (job == nullptr) {
            call_.Log(0, __LINE__, "ERROR: Failed to launch new task");
            if (code == kNoError) call_.SetError(kUnknownError);
            return false;
        }
        jobID_ = job->GetJobID();
        call_.Log(4, __LINE__, "NewJobID = %s", jobID_.c_str());
        call_.answer.setString("NewJobID", jobID_);
        return true;
    }

    // For the parameter assistant: a submission with parameters, when one is installed.
    void RememberParameters() {
        KelTrackParametersAccessor* accessor = call_.accessor;
        if (!withParameters_ || !parameters_ || accessor == nullptr) return;
        KelTrackParameters::JobEntryFetchResult entry;
        entry.fileName = jobName_;
        entry.userName = owner_;
        entry.queueName = queueName_;
        entry.workflowName = KelTrackParameters::WorkflowPartOf(entry.queueName);
        entry.serverName = server_->GetServerName();
        entry.queueKind = KelTrackParameters::kQueueKind;
        entry.kindNumber = 1;
        entry.dateTime = KelSys::DateTime::Now();
        entry.jobID = jobID_;
        if (!accessor->StoreSubmitParameters(entry, request_.getArray("QueueParameters"))) {
            std::string text;
            accessor->GetLastErrorMessage(text);
            call_.Log(1, __LINE__, "WARNING: %s", text.c_str());
        }
    }

    SOAPOperationCall& call_;
    const KelSOAP::SOAPBody& request_;
    std::string clientID_;
    std::string queueID_;
    // Good only while the access mutex is held; found anew after it was let go.
    Queue* queue_ = nullptr;
    SOAPServer* server_ = nullptr;
    SubmitJobPtr submission_;
    KelSys::FileSpec baseFolder_;
    std::string basePath_;
    std::vector<KelSys::FileSpec> dataFolders_;
    // Where job files may come from: the data folders and the base folder.
    std::vector<KelSys::FileSpec> fileFolders_;
    bool temporary_ = false;
    SubmitJob::FileImportMode mode_ = SubmitJob::kFileImportDefault;
    uni16string owner_;
    uni16string misJobID_;
    uni16string misJobPartID_;
    std::string outputsText_;
    std::vector<KelSys::FileSpec> mainFiles_;
    std::vector<std::pair<uni16string, KelSys::FileSpec>> auxFiles_;
    bool withParameters_ = false;
    VessaError parametersResult_ = kNoError;
    std::exception_ptr parametersFailure_;
    ParametersPtr parameters_;
    std::string jobID_;
    uni16string queueName_;
    uni16string jobName_;
};

void SubmitJobHandler(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                      KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    steps.work = [](SOAPOperationCall& call) { SubmitJobWork(call).Run(); };
    RunSOAPOperation("SubmitJob", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetSubmitJobPlaceHolder(
    MakeSOAPOperationKey("GetSubmitJobPlaceHolder"), GetSubmitJobPlaceHolder);
const KelSOAP::RegisterClass gRegisterSubmitJob(MakeSOAPOperationKey("SubmitJob"),
                                                SubmitJobHandler);

}  // namespace

}  // namespace Vessa
