// GetSubmitJobPlaceHolder and SubmitJob. Every path a client names must resolve inside the
// folders the server serves; a base folder is deleted or handed to the task only when it is a
// place holder this server made. SubmitJob holds the access mutex from the queue look-up until
// the submission has executed, so the queue cannot go away under it.
#include "SOAPHandlerFrame.h"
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

void SubmitJobHandler(const KelNet::InternetAddress& peer, const KelSOAP::SOAPBody& request,
                      KelSOAP::SOAPBody& response) {
    SOAPOperationSteps steps;
    steps.catchLog = {0, "ERROR: %s"};
    steps.work = [](SOAPOperationCall& call) {
        const std::string clientID = call.request.getString("ClientID");
        const std::string queueID = call.request.getString("QueueID");
        call.Log(4, __LINE__, "QueueID = %s", queueID.c_str());
        DatabaseAccessGuard access(call.database);
        SOAPServer* server = call.server;
        Queue* queue = call.FindQueue(queueID);
        // A queue the client may not see answers as an unknown one.
        if (queue == nullptr || server == nullptr || !MaySeeQueue(clientID, *queue)) {
            call.Log(1, __LINE__, "WARNING: QueueID = %s does not map to an existing queue",
                     queueID.c_str());
            call.SetError(kQueueNotFound);
            return;
        }
        SubmitJobPtr submission = queue->CreateSubmitJob();
        if (!submission) {
            call.Log(0, __LINE__, "ERROR: Failed to launch new task");
            call.SetError(kUnknownError);
            return;
        }

        const std::string baseText = call.request.getString("BaseFolderURL");
        call.Log(4, __LINE__, "BaseFolderURL = %s", baseText.c_str());
        const KelSys::FileSpecURL baseURL(baseText);
        KelSys::FileSpec baseFolder = baseURL.ConvertToFileSpec(false);
        const std::vector<KelSys::FileSpec> spoolFolders = GetUploadFolderSpecs(*server, queue);
        if (!baseFolder.IsValid()) {
            for (const KelSys::FileSpec& folder : spoolFolders) {
                baseFolder = MapURLToFileSpec(baseURL, folder, server->GetURLs(folder));
                if (baseFolder.IsValid()) break;
            }
        }
        const std::vector<KelSys::FileSpec> dataFolders = GetDataFolderSpecs(*server);
        std::vector<KelSys::FileSpec> servedFolders = dataFolders;
        servedFolders.insert(servedFolders.end(), spoolFolders.begin(), spoolFolders.end());
        for (const KelSys::FileSpec& folder : GetUploadFolderSpecs(*server, nullptr)) {
            servedFolders.push_back(folder);
        }
        if (!baseFolder.IsValid() || !baseFolder.DoesExist() || !baseFolder.IsAFolder() ||
            !(IsInsideAnyFolder(baseFolder, servedFolders) || IsFallbackPlaceHolder(baseFolder))) {
            call.Log(0, __LINE__, "ERROR: Cannot access %s (needs mounting?)", baseText.c_str());
            call.SetError(kBaseFolderUnreachable);
            return;
        }

        const bool temporary = call.request.getBoolean("TemporaryBaseFolder");
        const SubmitJob::FileImportMode mode =
            call.request.getString("FileImportMode") == kSuppliedFilesMode
                ? SubmitJob::kFileImportUseSuppliedFiles
                : SubmitJob::kFileImportDefault;
        uni16string owner = call.request.getUni16String("JobOwner");
        uni16string misJobID;
        uni16string misJobPartID;
        if (call.request.isParameterPresent("MISJobID")) {
            misJobID = call.request.getUni16String("MISJobID");
        }
        if (call.request.isParameterPresent("MISJobPartID")) {
            misJobPartID = call.request.getUni16String("MISJobPartID");
        }
        const uni16string user = GetUserNameFromSOAPClientID(clientID);
        if (owner.empty()) owner = user;
        if (owner != user && !GetAccessRights().MaySubmitForOwner(clientID, owner)) {
            const std::string text = KelSys::ToUTF8(owner);
            call.Log(1, __LINE__, "WARNING: Not allowed to submit for job owner %s", text.c_str());
            call.SetError(kSOAPNoRights);
            return;
        }
        if (call.request.isParameterPresent("Properties")) {
            const KelSOAP::SOAPStruct& properties = call.request.getStruct("Properties");
            for (auto it = properties.getStringsBegin(); it != properties.getStringsEnd(); ++it) {
                submission->SetProperty(UTF8ToUni16String(it->first),
                                        UTF8ToUni16String(it->second.getValueRef()));
            }
        }
        std::string outputsText;
        if (call.request.isParameterPresent("OutputsFolderURL")) {
            outputsText = call.request.getString("OutputsFolderURL");
        }

        std::vector<std::string> mainURLs;
        if (call.request.isParameterPresent("MainJobFileURL")) {
            mainURLs.push_back(call.request.getString("MainJobFileURL"));
            call.Log(4, __LINE__, "MainJobFileURL = %s", mainURLs.back().c_str());
        } else if (call.request.isParameterPresent("MainJobFileURLs")) {
            const KelSOAP::SOAPArray& list = call.request.getArray("MainJobFileURLs");
            for (unsigned int i = 0; i < list.getNumberOfElements(); ++i) {
                mainURLs.push_back(list.getString(i));
                call.Log(4, __LINE__, "MainJobFileURL %u = %s", i + 1, mainURLs.back().c_str());
            }
        }
        // Files may come from the base folder or from a data folder.
        std::vector<KelSys::FileSpec> fileFolders = dataFolders;
        fileFolders.push_back(baseFolder);
        std::vector<KelSys::FileSpec> mainFiles;
        int failure = kNoError;
        const std::string basePath = baseFolder.GetFullPathUTF8();
        for (const std::string& text : mainURLs) {
            bool converted = false;
            const KelSys::FileSpec file = ResolveFileURL(text, baseFolder, fileFolders, converted);
            if (!file.IsValid()) {
                if (converted) {
                    call.Log(1, __LINE__, "ERROR: MainJobFileURL does not exist: %s", text.c_str());
                } else {
                    call.Log(1, __LINE__, "ERROR: Invalid MainJobFileURL: %s (base folder = %s)",
                             text.c_str(), basePath.c_str());
                }
                failure = kMainFileMissing;
                break;
            }
            mainFiles.push_back(file);
        }
        if (call.request.isParameterPresent("MainJobName")) {
            submission->SetName(call.request.getUni16String("MainJobName"));
        }
        std::vector<std::pair<uni16string, KelSys::FileSpec>> auxFiles;
        if (failure == kNoError && call.request.isParameterPresent("AuxJobFileURLs")) {
            const KelSOAP::SOAPArray& list = call.request.getArray("AuxJobFileURLs");
            for (unsigned int i = 0; i < list.getNumberOfElements(); ++i) {
                const KelSOAP::SOAPStruct& entry = list.getStruct(i);
                const uni16string identifier = entry.getUni16String("Identifier");
                const std::string text = entry.getString("URL");
                bool converted = false;
                const KelSys::FileSpec file =
                    ResolveFileURL(text, baseFolder, fileFolders, converted);
                if (!file.IsValid()) {
                    call.Log(2, __LINE__,
                             converted ? "WARNING: AuxFileURL %s does not exist"
                                       : "WARNING: Could not convert AuxFileURL %s to an FileSpec",
                             text.c_str());
                    failure = kAuxiliaryFileMissing;
                    break;
                }
                auxFiles.emplace_back(identifier, file);
            }
        }
        if (failure != kNoError) {
            call.SetError(failure);
            return;
        }

        ParametersPtr parameters;
        const bool withParameters = call.request.isParameterPresent("QueueParameters");
        if (withParameters) {
            const VessaError code = queue->GetParameters(parameters);
            if (code != kNoError) {
                call.Log(0, __LINE__, "ERROR: Failed to launch new task");
                call.SetError(code);
                return;
            }
            SOAPGroupsToParameters(parameters, call.request.getArray("QueueParameters"));
        }
        if (!owner.empty()) submission->SetJobOwner(owner);
        if (!misJobID.empty()) submission->SetMISJobID(misJobID);
        if (!misJobPartID.empty()) submission->SetMISJobPartID(misJobPartID);
        if (!outputsText.empty()) {
            bool converted = false;
            KelSys::FileSpecURL url(outputsText);
            if (url.IsRelative()) url.MakeAbsoluteFrom(baseFolder);
            const KelSys::FileSpec outputs = url.ConvertToFileSpec(false);
            converted = outputs.IsValid();
            if (converted && IsInsideAnyFolder(outputs, dataFolders)) {
                submission->SetOutputsFolder(outputs);
            } else {
                call.Log(0, __LINE__, "ERROR: Invalid outputs folder: %s", outputsText.c_str());
            }
        }
        for (const KelSys::FileSpec& file : mainFiles) submission->AddMainFile(file);
        for (const auto& [identifier, file] : auxFiles) {
            submission->AddAuxiliaryFile(identifier, file);
        }
        submission->SetFileImportMode(mode);
        if (parameters) submission->SetParameters(parameters);
        std::vector<uni16string> separations;
        if (call.request.isParameterPresent("JobSeparationList")) {
            const KelSOAP::SOAPArray& list = call.request.getArray("JobSeparationList");
            for (unsigned int i = 0; i < list.getNumberOfElements(); ++i) {
                separations.push_back(list.getUni16String(i));
            }
        }
        submission->SetSeparationList(separations);
        bool deleteBase = false;
        if (temporary) {
            deleteBase =
                server->IsSubmitPlaceHolder(baseFolder) || IsFallbackPlaceHolder(baseFolder);
            if (!deleteBase) {
                call.Log(1, __LINE__, "WARNING: Base folder %s is no place holder; it is kept",
                         basePath.c_str());
            }
        }
        submission->SetBaseFolder(baseFolder, deleteBase);

        Job* job = nullptr;
        const VessaError code = submission->Execute(&job);
        if (code != kNoError) call.SetError(code);
        if (job == nullptr) {
            call.Log(0, __LINE__, "ERROR: Failed to launch new task");
            if (code == kNoError) call.SetError(kUnknownError);
            return;
        }
        const std::string jobID = job->GetJobID();
        call.Log(4, __LINE__, "NewJobID = %s", jobID.c_str());
        call.answer.setString("NewJobID", jobID);

        KelTrackParametersAccessor* accessor = call.accessor;
        if (!withParameters || !parameters || accessor == nullptr) return;
        KelTrackParameters::JobEntryFetchResult entry;
        entry.fileName = submission->GetName();
        entry.userName = owner;
        entry.queueName = queue->GetName();
        const std::size_t at = entry.queueName.find(u'@');
        entry.workflowName =
            at == uni16string::npos ? entry.queueName : entry.queueName.substr(at + 1);
        entry.serverName = server->GetServerName();
        entry.queueKind = "VessaQueue";
        entry.kindNumber = 1;
        entry.dateTime = KelSys::DateTime::Now();
        entry.jobID = jobID;
        if (!accessor->StoreSubmitParameters(entry, call.request.getArray("QueueParameters"))) {
            std::string text;
            accessor->GetLastErrorMessage(text);
            call.Log(1, __LINE__, "WARNING: %s", text.c_str());
        }
    };
    RunSOAPOperation("SubmitJob", peer, request, response, steps);
}

const KelSOAP::RegisterClass gRegisterGetSubmitJobPlaceHolder(
    MakeSOAPOperationKey("GetSubmitJobPlaceHolder"), GetSubmitJobPlaceHolder);
const KelSOAP::RegisterClass gRegisterSubmitJob(MakeSOAPOperationKey("SubmitJob"),
                                                SubmitJobHandler);

}  // namespace

}  // namespace Vessa
