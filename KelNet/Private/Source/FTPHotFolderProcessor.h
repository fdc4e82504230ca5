// Watches a folder on an FTP server for the hot-folder framework: every new-files check lists
// the remote tree and merges it into the monitored tree; every monitored-files check offers
// the entries whose listing time has stayed the same past the settling time, fetches them
// into the local folder under unique names and removes them on the server. Failed removals
// are retried at the next check. Not part of the library's interface.
//
// Every listing, fetch and removal uses a connection of its own from the connection factory.
// Settings change only between checks (never while IsFetching).
#pragma once

#include "FTPConnectionFactory.h"
#include "FTPHotFolderErrorReporter.h"
#include "FTPHotFolderItem.h"
#include "FTPHotFolderPendingRemoval.h"

#include <KelNet/FTPConnection.h>
#include <KelNet/Thread.h>
#include <KelSys/FileSpec.h>
#include <hotfolder/Processor.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KelNet {

class Exception;
class FTPFetchFilesThreadable;

class FTPHotFolderProcessor : public HotFolder::Processor {
public:
    // What the processor asks of its framework base: check interval and settling time.
    static constexpr unsigned kBaseCheckInterval = 15;
    static constexpr unsigned kBaseSettlingTime = 60;
    // An entry settles only after at least this long, whatever the settling time.
    static constexpr unsigned kMinimumSettlingTime = 60;
    static constexpr unsigned kDefaultCheckIntervalLimit = 15;
    static constexpr std::uint16_t kDefaultServerPort = 21;
    static constexpr std::uint32_t kDefaultConnectionTimeout = 60000;
    // Deepest folder level listed below the remote folder; a deeper tree fails the check.
    static constexpr int kMaxListingDepth = 64;
    // The item modes: files at every level; the same, removing emptied sub-folders; every
    // entry of the remote folder itself, a folder as one item.
    enum ItemMode : int { kFileItems = 0, kFileItemsRemovingFolders = 1, kTopLevelItems = 2 };

    // Fixed report texts; "__SERVER__" stands for the server.
    static constexpr const char* kInvalidAddressText = "INVALID SERVER ADDRESS __SERVER__";
    static constexpr const char* kTimedOutText = "OPERATION TIMED OUT __SERVER__";

    // No server yet (SetServer gives one).
    FTPHotFolderProcessor(HotFolder::Manager& manager, const KelSys::FileSpec& localFolder);
    // No local folder yet (SetLocalFolder gives one).
    FTPHotFolderProcessor(HotFolder::Manager& manager,
                          std::shared_ptr<FTPConnectionFactory> connectionFactory,
                          const std::string& serverHost, const std::string& userName,
                          const std::string& password, const std::string& remoteFolder,
                          std::uint16_t serverPort, std::uint32_t connectionTimeout);
    // Leaves the manager, then waits for a running worker (its check is completed).
    ~FTPHotFolderProcessor() override;

    // Lists the remote tree (after retrying pending removals) and merges it. Throws
    // ErrorException "Check for new files failed" when the listing failed. Returns at once,
    // touching nothing, while a worker runs.
    void CheckForNewFiles(unsigned checkTime) override;
    // Offers the settled entries, here or on the worker. Does nothing until a new-files check
    // has succeeded, or while a worker runs. Run here, throws ErrorException "Check monitored
    // files failed" after a failed fetch or removal.
    void ProcessMonitoredFiles(unsigned checkTime) override;
    void FetchFinished() override {}
    bool IsFetching() const;

    // Settings.
    void SetServer(std::shared_ptr<FTPConnectionFactory> connectionFactory,
                   const std::string& serverHost, const std::string& userName,
                   const std::string& password, const std::string& remoteFolder,
                   std::uint16_t serverPort, std::uint32_t connectionTimeout);
    void SetLocalFolder(const KelSys::FileSpec& localFolder) { mLocalFolder = localFolder; }
    void SetNotifier(std::shared_ptr<FTPNotifier> notifier) { mNotifier = std::move(notifier); }
    void SetErrorReporter(std::shared_ptr<FTPHotFolderErrorReporter> reporter) {
        mErrorReporter = std::move(reporter);
    }
    void SetPassiveMode(bool passive) { mPassiveMode = passive; }
    void SetItemMode(int mode) { mItemMode = mode; }
    void SetServerEncoding(EncodingTypes encoding) { mServerEncoding = encoding; }
    void SetUseWorkerThread(bool use) { mUseWorkerThread = use; }
    void SetCheckIntervalLimit(unsigned seconds) { mCheckIntervalLimit = seconds; }

    // The state between checks.
    const FTPHotFolderItem& GetMonitoredRoot() const { return mMonitoredRoot; }
    const std::vector<FTPHotFolderPendingRemoval>& GetPendingRemovals() const {
        return mPendingRemovals;
    }

    // Merges a new listing level into the old one (both in name order): an entry whose
    // listing time agrees in minute, hour, day and month keeps its state; a new, changed or
    // retyped entry comes from the listing; entries gone from the listing are dropped.
    static std::vector<FTPHotFolderItem> MergeListing(
        const std::vector<FTPHotFolderItem>& oldItems,
        const std::vector<FTPHotFolderItem>& newItems);

protected:
    // Leaves the manager and waits for a running worker (its check is completed). A derived
    // class that overrides FetchFinished calls it first in its destructor, since the worker
    // calls FetchFinished on the whole object.
    void WaitForWorker();

private:
    friend class FTPFetchFilesThreadable;

    // The worker's body.
    void RunThreadedCheck(unsigned checkTime);
    void CheckMonitoredFiles(unsigned checkTime);
    bool WorkerRunning() const;

    // A connected connection for one step; null without a factory (or when it makes none).
    std::shared_ptr<FTPConnection> OpenConnection();
    void ChangeIntoRemoteFolder(FTPConnection& connection);
    std::string RemotePath(const std::string& path, const std::string& name) const;

    void RetryPendingRemovals();
    std::vector<FTPHotFolderItem> ListRemoteTree(FTPConnection& connection, const std::string& path,
                                                 unsigned checkTime, int depth);
    bool DropPendingFromListing(FTPHotFolderItem& tree, const FTPHotFolderItem& item,
                                const std::string& folderPath);
    static bool ListingHoldsMore(const FTPHotFolderItem& listed, const FTPHotFolderItem& pending);

    void WalkTopLevel(FTPHotFolderItem& folder, const std::string& folderPath, bool& stop,
                      unsigned checkTime);
    bool WalkFolderTree(FTPHotFolderItem& folder, const std::string& folderPath, bool& stop,
                        unsigned checkTime);
    bool IsSettled(FTPHotFolderItem& item, unsigned checkTime) const;
    bool HandleItem(FTPHotFolderItem& item, const std::string& folderPath, bool& stop,
                    unsigned checkTime);

    bool FetchItem(const std::string& folderPath, const FTPHotFolderItem& item,
                   KelSys::FileSpec& local);
    void FetchTree(FTPConnection& connection, const std::string& folderPath,
                   const FTPHotFolderItem& item, const KelSys::FileSpec& parent);
    std::string MakeUniqueLocalName(const KelSys::FileSpec& folder, const FTPHotFolderItem& item);
    void DeleteLocalItem(const KelSys::FileSpec& local) const;
    bool IsInsideLocalFolder(const KelSys::FileSpec& local) const;

    bool RemoveRemoteItem(FTPHotFolderItem& item, const std::string& folderPath,
                          bool queueOnFailure);
    void DeleteRemoteTree(FTPConnection& connection, FTPHotFolderItem& item,
                          const std::string& folderPath);

    void ReportFailure(const Exception& failure, const char* step) const;

    bool mNewFilesChecked = false;
    std::atomic<bool> mMonitoredChecked{false};
    std::string mServerHost;
    std::string mUserName;
    std::string mPassword;
    std::string mRemoteFolder;
    std::uint16_t mServerPort = kDefaultServerPort;
    std::uint32_t mConnectionTimeout = kDefaultConnectionTimeout;
    bool mPassiveMode = false;
    int mItemMode = kFileItems;
    std::shared_ptr<FTPNotifier> mNotifier;
    std::shared_ptr<FTPHotFolderErrorReporter> mErrorReporter;
    FTPHotFolderItem mMonitoredRoot;
    KelSys::FileSpec mLocalFolder;
    std::shared_ptr<FTPConnectionFactory> mConnectionFactory;
    EncodingTypes mServerEncoding = kServerEncodingDefault;
    unsigned mCheckTime = 0;
    unsigned mCheckIntervalLimit = kDefaultCheckIntervalLimit;
    bool mUseWorkerThread = false;
    std::unique_ptr<FTPFetchFilesThreadable> mFetchWork;
    std::unique_ptr<Thread> mWorkerThread;  // after the work: goes (and joins) first
    std::atomic<bool> mFetching{false};
    std::vector<FTPHotFolderPendingRemoval> mPendingRemovals;
};

}  // namespace KelNet
