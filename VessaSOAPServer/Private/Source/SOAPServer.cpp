/*
 * Wraps a KelSOAP server front end with the names and URL mapping the job service needs. The
 * constructor resolves the listening address to a host name and links the client, database, job,
 * job log and queue operations. GetURLs turns a local file into URLs through the machine's share
 * points, and MapURLToFileSpec does the reverse against one folder's URLs. One server at a time
 * can be installed process-wide in SOAPServiceState, and uninstalling it also clears the client
 * registry. Every query of the front end checks front_ first, since a moved-from server has none.
 */
#include <VessaSOAPServer/SOAPServer.h>

#include "SOAPServiceState.h"

#include <VessaSOAPServer/SOAPClient.h>
#include <VessaSOAPServer/SOAPOperation.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSOAP_Server/SOAPServer.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FileSpecSupport.h>
#include <KelSys/SharePoint.h>
#include <KelSys/TextFunctions.h>

namespace Vessa {

SOAPServer::SOAPServer(const KelNet::InternetAddress& address, const uni16string& serverName,
                       std::size_t workers, bool startNow)
    : front_(std::make_unique<KelSOAP::SOAPServer>(address, workers, startNow)),
      serverName_(serverName),
      submitFolderName_(u"SubmitJob") {
    // Fills hostName_ from the address; it can stay empty, which GetURLs handles by falling back
    // to the local host name.
    address.GetDNSAddress(hostName_, false, true);
    LinkClientFunctions();
    LinkDatabaseFunctions();
    LinkJobFunctions();
    LinkJobLogFunctions();
    LinkQueueFunctions();
}

SOAPServer::~SOAPServer() = default;

// Only front_ is moved; the three names are copied, so the source keeps its names but loses its
// front end.
SOAPServer::SOAPServer(SOAPServer&& other) noexcept
    : front_(std::move(other.front_)),
      hostName_(other.hostName_),
      serverName_(other.serverName_),
      submitFolderName_(other.submitFolderName_) {}

SOAPServer& SOAPServer::operator=(SOAPServer&& other) noexcept {
    if (this != &other) {
        front_ = std::move(other.front_);
        hostName_ = other.hostName_;
        serverName_ = other.serverName_;
        submitFolderName_ = other.submitFolderName_;
    }
    return *this;
}

void SOAPServer::CleanSubmitFolder(const KelSys::FileSpec& folder) {
    KelSys::FileSpecFunctions::DeleteFolder(folder, false, false);
}

bool SOAPServer::CanUseFileDirectly(const JobReferencePtr& /*reference*/) const {
    return false;
}

bool SOAPServer::IsServerCopyEnabled() const {
    return true;
}

std::vector<KelSys::FileSpecURL> SOAPServer::GetURLs(const KelSys::FileSpec& file) {
    std::vector<KelSys::FileSpecURL> urls;
    // An any-address server has no name of its own; clients then reach it by the machine's.
    const std::string host = hostName_.empty() ? KelSys::GetLocalHostName() : hostName_;
    const uni16string host16 = KelSys::FromUTF8(host);
    for (const KelSys::SharePoint& share : KelSys::GetSharePoints()) {
        // Each share point yields URL prefixes for this host. A file outside that share's folder
        // fails to map and adds nothing, while a file under several shares or prefixes gets one
        // URL per match.
        for (const KelSys::FileSpecURL& prefix : KelSys::GetURLs(share, host16)) {
            KelSys::FileSpecURL url;
            if (url.MapFromFileSpec(file, share.folder, prefix)) urls.push_back(url);
        }
    }
    // When no share covers the file, a single remote-file URL is tried as the only answer.
    if (urls.empty()) {
        KelSys::FileSpecURL remote = FileSpecSupport::CreateURLFromRemoteFile(file);
        if (remote.IsValid()) urls.push_back(remote);
    }
    return urls;
}

KelSys::FileSpec SOAPServer::CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder) {
    KelSys::FileSpec result(folder);
    // A place holder's URL is all a client needs to reach it, so its name must not be guessable.
    uni16string name = submitFolderName_ + u" " + KelSys::FromUTF8(SOAPClient::MakeClientID());
    DatabaseAccessGuard access;
    // The name is made unique within folder and the child is entered while the database access
    // mutex is held. If either step fails, the caller gets an invalid FileSpec to test with
    // IsValid.
    if (!KelSys::FileSpecFunctions::MakeUniqueName(folder, name, false, 1, true) ||
        !result.ToChild(name, true)) {
        result.MakeInvalid();
    }
    return result;
}

bool SOAPServer::IsSubmitPlaceHolder(const KelSys::FileSpec& /*folder*/) {
    return false;
}

bool SOAPServer::IsRunning() const {
    return front_ && front_->IsRunning();
}

void SOAPServer::StartAccepting() {
    if (front_) front_->StartAccepting();
}

void SOAPServer::StopAccepting() {
    if (front_) front_->StopAccepting();
}

KelNet::InternetAddress SOAPServer::GetListeningAddress() const {
    return front_ ? front_->GetListeningAddress() : KelNet::InternetAddress::AnyAddress(0);
}

KelNet::HTTPServerStatistics SOAPServer::GetFrontStatistics() const {
    return front_ ? front_->GetStatistics() : KelNet::HTTPServerStatistics();
}

void SOAPServer::PurgeStaleClients() {
    SOAPClientRegistry::Instance().PurgeStale();
}

bool InstallSOAPServer(SOAPServer* server) {
    SOAPServiceState& state = SOAPServiceState::Instance();
    // Refuses a null server and a second installation; the first installed server stays until
    // UninstallSOAPServer.
    if (server == nullptr || state.installedServer != nullptr) return false;
    state.installedServer = server;
    return true;
}

bool UninstallSOAPServer() {
    SOAPServiceState& state = SOAPServiceState::Instance();
    if (state.installedServer == nullptr) return false;
    // Clients registered while this server was installed are cleared along with it.
    state.registry.Clear();
    state.installedServer = nullptr;
    return true;
}

SOAPServer* GetInstalledSOAPServer() {
    return SOAPServiceState::Instance().installedServer;
}

KelSys::FileSpec MapURLToFileSpec(const KelSys::FileSpecURL& url, const KelSys::FileSpec& folder,
                                  const std::vector<KelSys::FileSpecURL>& folderURLs) {
    for (const KelSys::FileSpecURL& folderURL : folderURLs) {
        // Only folder URLs of the same protocol are tried, and the first one that maps the URL to
        // a path under folder wins; no match answers an invalid FileSpec.
        if (url.GetProtocol() != folderURL.GetProtocol()) continue;
        KelSys::FileSpec spec(folder);
        if (url.MapToFileSpec(spec, folderURL, true)) return spec;
    }
    KelSys::FileSpec invalid;
    invalid.MakeInvalid();
    return invalid;
}

}  // namespace Vessa
