// The job service's service object: owns the SOAP-over-HTTP front and supplies folders, URLs
// and place holders through virtual operations that the server program overrides.
#pragma once

#include <KelNet/HTTPServer.h>
#include <KelNet/InternetAddress.h>
#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <KelSys/Uni16.h>
#include <Vessa/VessaTypes.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KelSOAP {
class SOAPServer;
}

namespace Vessa {

class SOAPServer {
public:
    // Workers of the front in the server program.
    static constexpr std::size_t kDefaultWorkers = 5;
    // Rows one multi-item parameter of a request may carry (SubmitJob, SetJobParameters); a
    // request with more is refused before it reaches the database. Beside the front's limit
    // on a request's size (KelNet::HTTPServerLimits::maxRequestLength).
    static constexpr unsigned int kMaxParameterRows = 10000;

    SOAPServer(const KelNet::InternetAddress& address, const uni16string& serverName,
               std::size_t workers, bool startNow);
    // Stops the front (accepting ends, busy workers finish) before it is deleted.
    virtual ~SOAPServer();
    SOAPServer(const SOAPServer&) = delete;
    SOAPServer& operator=(const SOAPServer&) = delete;
    // Moving hands the front over; the source is left without one.
    SOAPServer(SOAPServer&& other) noexcept;
    SOAPServer& operator=(SOAPServer&& other) noexcept;

    // Deletes the folder with its contents (symlinks are not followed).
    virtual void CleanSubmitFolder(const KelSys::FileSpec& folder);
    virtual bool CanUseFileDirectly(const JobReferencePtr& reference) const;
    virtual bool IsServerCopyEnabled() const;
    virtual std::vector<KelSys::FileSpecURL> GetDataFolders() = 0;
    virtual std::vector<KelSys::FileSpec> GetSpoolFolders(Queue* queue) = 0;
    // The URLs under which clients reach a file: through the share points, else the
    // remote-file URL when it is valid.
    virtual std::vector<KelSys::FileSpecURL> GetURLs(const KelSys::FileSpec& file);
    // A child of the folder under a name not used there yet (the folder is not created).
    virtual KelSys::FileSpec CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder);
    // True only for a place holder this server made: a folder that is no symlink, a direct
    // child of one of its upload folders, tagged. Only such a base folder is deleted or
    // handed to a task. The base knows no place holders.
    virtual bool IsSubmitPlaceHolder(const KelSys::FileSpec& folder);

    uni16string GetServerName() const { return serverName_; }
    const std::string& GetHostName() const { return hostName_; }
    void SetSubmitFolderName(const uni16string& name) { submitFolderName_ = name; }
    uni16string GetSubmitFolderName() const { return submitFolderName_; }

    bool IsRunning() const;
    void StartAccepting();
    // Accepts no more and waits for the requests in progress: the first step of a stop,
    // before the contexts are dropped.
    void StopAccepting();
    // The address the front listens on (port 0 resolved).
    KelNet::InternetAddress GetListeningAddress() const;
    // What the front has done so far (all zero without a front).
    KelNet::HTTPServerStatistics GetFrontStatistics() const;
    void PurgeStaleClients();

private:
    std::unique_ptr<KelSOAP::SOAPServer> front_;
    std::string hostName_;
    uni16string serverName_;
    uni16string submitFolderName_;
};

// False for null or while another object is installed.
bool InstallSOAPServer(SOAPServer* server);
// Drops every client context (logging each out of the rights), then clears the pointer.
bool UninstallSOAPServer();
SOAPServer* GetInstalledSOAPServer();

// The local file that a client's URL names, through a folder and the URLs under which
// clients reach it; invalid when none maps.
KelSys::FileSpec MapURLToFileSpec(const KelSys::FileSpecURL& url, const KelSys::FileSpec& folder,
                                  const std::vector<KelSys::FileSpecURL>& folderURLs);

}  // namespace Vessa
