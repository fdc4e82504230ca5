/*
 * Watches a remote FTP folder and hands its settled entries to a hot-folder manager. The new-files
 * check lists the remote tree over one connection and leaves out entries whose removal is still
 * pending. It then merges the listing into mMonitoredRoot so unchanged entries keep their
 * stableSince. The monitored-files check runs only after a successful new-files check, inline or
 * on a worker thread. It walks that tree, offers each entry once its listing time has held for the
 * settling time, fetches it locally when the manager asks, and deletes it on the server once
 * handled; failed removals wait in mPendingRemovals to be retried before the next listing. While a
 * worker runs, both checks return at once, since the tree and the queue are then the worker's.
 */
#include "FTPHotFolderProcessor.h"

#include "FTPFetchFilesThreadable.h"

#include <KelNet/Exception.h>
#include <KelNet/FTPException.h>
#include <KelNet/InternetAddress.h>
#include <KelSys/Clock.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/TextFunctions.h>

#include <algorithm>
#include <filesystem>

namespace KelNet {

namespace {

const char* const kLogCategory = "FTPHotFolder";
const char* const kLogUnit = "FTPHotFolderProcessor";

bool SameListingTime(const FTPFileInfo& a, const FTPFileInfo& b) {
    // Seconds and year are left out: listings show one or the other depending on the age.
    const std::tm& x = a.GetTime();
    const std::tm& y = b.GetTime();
    // An entry listed at 10:42 on one day compares equal whether the listing shows its year or its
    // seconds.
    return x.tm_min == y.tm_min && x.tm_hour == y.tm_hour && x.tm_mday == y.tm_mday &&
           x.tm_mon == y.tm_mon;
}

bool NameLess(const FTPHotFolderItem& a, const FTPHotFolderItem& b) {
    return FTPFileInfo::NameLess(a.info, b.info);
}

}  // namespace

FTPHotFolderProcessor::FTPHotFolderProcessor(HotFolder::Manager& manager,
                                             const KelSys::FileSpec& localFolder)
    : HotFolder::Processor(manager, kBaseCheckInterval, kBaseSettlingTime),
      mLocalFolder(localFolder) {
    StartChecks();
}

FTPHotFolderProcessor::FTPHotFolderProcessor(
    HotFolder::Manager& manager, std::shared_ptr<FTPConnectionFactory> connectionFactory,
    const std::string& serverHost, const std::string& userName, const std::string& password,
    const std::string& remoteFolder, std::uint16_t serverPort, std::uint32_t connectionTimeout)
    : HotFolder::Processor(manager, kBaseCheckInterval, kBaseSettlingTime) {
    SetServer(std::move(connectionFactory), serverHost, userName, password, remoteFolder,
              serverPort, connectionTimeout);
    StartChecks();
}

FTPHotFolderProcessor::~FTPHotFolderProcessor() {
    // The worker is joined here so that no check still uses members that are about to be
    // destroyed.
    WaitForWorker();
}

void FTPHotFolderProcessor::WaitForWorker() {
    Unregister();
    if (mWorkerThread) {
        // The work does not poll the request: the running check is completed.
        if (!mWorkerThread->Finished()) mWorkerThread->Terminate(false);
        mWorkerThread->Join();
        mWorkerThread.reset();
    }
    mFetchWork.reset();
}

void FTPHotFolderProcessor::SetServer(std::shared_ptr<FTPConnectionFactory> connectionFactory,
                                      const std::string& serverHost, const std::string& userName,
                                      const std::string& password, const std::string& remoteFolder,
                                      std::uint16_t serverPort, std::uint32_t connectionTimeout) {
    // Every fetch, listing and removal opens a new connection, so these settings apply from the
    // next one on.
    mConnectionFactory = std::move(connectionFactory);
    mServerHost = serverHost;
    mUserName = userName;
    mPassword = password;
    mRemoteFolder = remoteFolder;
    mServerPort = serverPort;
    mConnectionTimeout = connectionTimeout;
}

bool FTPHotFolderProcessor::WorkerRunning() const {
    return mWorkerThread && !mWorkerThread->Finished();
}

bool FTPHotFolderProcessor::IsFetching() const {
    // mFetching is set before the worker thread exists, which closes the gap before WorkerRunning
    // turns true.
    return mFetching.load() || WorkerRunning();
}

// New-files check.

void FTPHotFolderProcessor::CheckForNewFiles(unsigned checkTime) {
    // The monitored tree and the pending removals belong to a running worker.
    if (WorkerRunning()) return;
    // mNewFilesChecked stays false unless the listing and the merge both succeed, and
    // ProcessMonitoredFiles does nothing until it is true.
    mCheckTime = checkTime;
    mNewFilesChecked = false;
    // Removals that succeed now take their entries off the server before the listing below.
    RetryPendingRemovals();
    try {
        std::shared_ptr<FTPConnection> connection = OpenConnection();
        if (connection) {
            connection->SetTransferType(kFTPTransferASCII);
            std::tm noTime{};
            FTPHotFolderItem listing(FTPFileInfo(mRemoteFolder, std::string(), noTime));
            listing.children = ListRemoteTree(*connection, mRemoteFolder, checkTime, 0);
            connection->Disconnect();

            // A queued entry that is found is dropped from this listing and stays queued, so it is
            // not offered again. One gone from the server, or a folder that has gained entries and
            // so stays listed, leaves the queue.
            for (auto pending = mPendingRemovals.begin(); pending != mPendingRemovals.end();) {
                if (DropPendingFromListing(listing, pending->item, pending->folderPath))
                    ++pending;
                else
                    pending = mPendingRemovals.erase(pending);
            }
            mMonitoredRoot.children = MergeListing(mMonitoredRoot.children, listing.children);
            // While entries are watched, checks come every settling time (at least
            // kMinimumSettlingTime), capped by mCheckIntervalLimit.
            if (!mMonitoredRoot.children.empty())
                SetCheckInterval(std::min(mCheckIntervalLimit,
                                          std::max(GetSettlingTime(), kMinimumSettlingTime)));
            mNewFilesChecked = true;
        }
    } catch (const Exception& failure) {
        // The failure is logged and reported; the throw below then tells the caller that the check
        // failed.
        ReportFailure(failure, "Listing");
    }
    // A missing factory or connection also ends here as a failed check.
    if (!mNewFilesChecked) throw ErrorException(0, "Check for new files failed");
}

void FTPHotFolderProcessor::RetryPendingRemovals() {
    for (auto pending = mPendingRemovals.begin(); pending != mPendingRemovals.end();) {
        // queueOnFailure is false, so a failed retry stays where it is rather than being queued
        // twice.
        if (RemoveRemoteItem(pending->item, pending->folderPath, false))
            pending = mPendingRemovals.erase(pending);
        else
            ++pending;
    }
}

std::shared_ptr<FTPConnection> FTPHotFolderProcessor::OpenConnection() {
    // Null when no factory is set or the factory makes no connection; each caller counts that as a
    // failure.
    if (!mConnectionFactory) return nullptr;
    std::shared_ptr<FTPConnection> connection =
        mConnectionFactory->CreateConnection(mNotifier.get(), mConnectionTimeout);
    if (!connection) return nullptr;
    connection->Connect(InternetAddress(mServerHost, mServerPort), mUserName, mPassword,
                        std::string(), KelSys::kNoTimeLimit);
    connection->SetPassiveMode(mPassiveMode);
    connection->SetServerEncoding(mServerEncoding);
    return connection;
}

void FTPHotFolderProcessor::ChangeIntoRemoteFolder(FTPConnection& connection) {
    // An empty remote folder is the folder the login starts in.
    if (!mRemoteFolder.empty()) connection.ChangeRemoteDirectory(mRemoteFolder);
}

std::string FTPHotFolderProcessor::RemotePath(const std::string& path,
                                              const std::string& name) const {
    // ("", "a") gives "a", ("in/", "a") gives "in/a", and ("in", "a") gives "in/a".
    if (path.empty()) return name;
    if (path.back() == '/') return path + name;
    return path + "/" + name;
}

std::vector<FTPHotFolderItem> FTPHotFolderProcessor::ListRemoteTree(FTPConnection& connection,
                                                                    const std::string& path,
                                                                    unsigned checkTime, int depth) {
    // kMaxListingDepth bounds the recursion, so folders nested without end throw instead of
    // exhausting the stack.
    if (depth >= kMaxListingDepth) throw ErrorException(0, "Remote folder nested too deeply");
    std::vector<FTPHotFolderItem> items;
    for (const FTPFileInfo& entry : connection.GetList(path)) {
        const std::string name = entry.GetName();
        if (name == "." || name == "..") continue;
        FTPHotFolderItem item(entry);
        // Every listed entry starts stable at this check time. MergeListing keeps the older item
        // and its stableSince when the listing time is unchanged.
        item.stableSince = checkTime;
        if (item.IsFolder())
            item.children =
                ListRemoteTree(connection, RemotePath(path, name), checkTime, depth + 1);
        items.push_back(std::move(item));
    }
    // MergeListing's walk needs name order; the stable sort keeps duplicate names in listing
    // order.
    std::stable_sort(items.begin(), items.end(), NameLess);
    return items;
}

bool FTPHotFolderProcessor::DropPendingFromListing(FTPHotFolderItem& tree,
                                                   const FTPHotFolderItem& item,
                                                   const std::string& folderPath) {
    // folderPath is consumed one name at a time. For "a/b/" and item x, head is "a" with rest
    // "b/", then "b" with rest "", and then x itself among b's children.
    const std::size_t slash = folderPath.find('/');
    const std::string head = folderPath.substr(0, slash);
    const std::string rest =
        slash == std::string::npos ? std::string() : folderPath.substr(slash + 1);
    const std::string& name = head.empty() ? item.GetName() : head;
    auto found =
        std::find_if(tree.children.begin(), tree.children.end(),
                     [&](const FTPHotFolderItem& child) { return child.GetName() == name; });
    if (found == tree.children.end()) return false;
    if (!head.empty()) return DropPendingFromListing(*found, item, rest);
    // A file or an empty folder is always dropped; a non-empty folder is dropped only under the
    // rule below.
    const bool emptyOrFile = !found->IsFolder() || found->children.empty();
    // A folder item whose removal failed because new entries arrived must be offered again
    // with them, not hidden for ever.
    if (emptyOrFile || (mItemMode == kTopLevelItems && !ListingHoldsMore(*found, item))) {
        tree.children.erase(found);
        return true;
    }
    return false;
}

bool FTPHotFolderProcessor::ListingHoldsMore(const FTPHotFolderItem& listed,
                                             const FTPHotFolderItem& pending) {
    // True as soon as any listed child, matched by name and by being a folder, is missing from the
    // pending copy at any depth. Children found only in the pending copy do not count.
    for (const FTPHotFolderItem& child : listed.children) {
        auto known = std::find_if(
            pending.children.begin(), pending.children.end(), [&](const FTPHotFolderItem& p) {
                return p.GetName() == child.GetName() && p.IsFolder() == child.IsFolder();
            });
        if (known == pending.children.end()) return true;
        if (child.IsFolder() && ListingHoldsMore(child, *known)) return true;
    }
    return false;
}

std::vector<FTPHotFolderItem> FTPHotFolderProcessor::MergeListing(
    const std::vector<FTPHotFolderItem>& oldItems, const std::vector<FTPHotFolderItem>& newItems) {
    // Both inputs must be in NameLess order; this is a sorted merge whose result follows the new
    // listing.
    std::vector<FTPHotFolderItem> merged;
    merged.reserve(newItems.size());
    auto o = oldItems.begin();
    auto n = newItems.begin();
    while (o != oldItems.end() && n != newItems.end()) {
        // A name found only in the new listing is taken as listed, with this check as its
        // stableSince.
        if (NameLess(*n, *o)) {
            merged.push_back(*n++);
        } else if (NameLess(*o, *n)) {
            ++o;  // gone from the server
        } else if (o->IsFolder() != n->IsFolder()) {
            merged.push_back(*n);  // a new entry under an old name
            ++o;
            ++n;
        } else {
            // An unchanged listing time keeps the old item's settled flag and stableSince, while a
            // changed time takes the new item and restarts its settling. Children are merged
            // either way.
            FTPHotFolderItem chosen =
                FTPHotFolderItem::ShallowCopyOf(SameListingTime(o->info, n->info) ? *o : *n);
            if (n->IsFolder()) chosen.children = MergeListing(o->children, n->children);
            merged.push_back(std::move(chosen));
            ++o;
            ++n;
        }
    }
    // Old entries left over are dropped as gone from the server; new ones left over are appended.
    merged.insert(merged.end(), n, newItems.end());
    return merged;
}

// Monitored-files check.

void FTPHotFolderProcessor::ProcessMonitoredFiles(unsigned checkTime) {
    if (!mNewFilesChecked) return;
    // Nothing may be written while a worker uses the state.
    if (WorkerRunning()) return;
    // Set true here and cleared by any failed fetch or removal, which makes CheckMonitoredFiles
    // throw at its end.
    mMonitoredChecked = true;
    mCheckTime = checkTime;
    if (!mUseWorkerThread) {
        CheckMonitoredFiles(mCheckTime);
        return;
    }
    // Set before the thread exists so that IsFetching reports true without a gap.
    mFetching = true;
    // A worker left from the last check has finished, since WorkerRunning was false; it is joined
    // and freed before a new one is made.
    if (mWorkerThread) {
        mWorkerThread->Join();
        mWorkerThread.reset();
        mFetchWork.reset();
    }
    try {
        mFetchWork = std::make_unique<FTPFetchFilesThreadable>(*this, checkTime);
        mWorkerThread = std::make_unique<Thread>(*mFetchWork, 0, 0);
        mWorkerThread->Start();
    } catch (...) {
        mWorkerThread.reset();
        mFetchWork.reset();
        mFetching = false;
        throw;
    }
}

void FTPHotFolderProcessor::RunThreadedCheck(unsigned checkTime) {
    // Nothing escapes the thread: any exception only marks the check as failed.
    try {
        CheckMonitoredFiles(checkTime);
    } catch (...) {
        mMonitoredChecked = false;
    }
    mFetching = false;
    FetchFinished();
}

void FTPHotFolderProcessor::CheckMonitoredFiles(unsigned checkTime) {
    bool stop = false;
    // kTopLevelItems offers each top-level entry, folder or file, as one item; the other modes
    // walk down to files.
    if (mItemMode == kTopLevelItems)
        WalkTopLevel(mMonitoredRoot, std::string(), stop, checkTime);
    else
        WalkFolderTree(mMonitoredRoot, std::string(), stop, checkTime);
    // With nothing left to watch, checks slow to mCheckIntervalLimit.
    if (mMonitoredRoot.children.empty()) SetCheckInterval(mCheckIntervalLimit);
    if (!mMonitoredChecked) throw ErrorException(0, "Check monitored files failed");
}

void FTPHotFolderProcessor::WalkTopLevel(FTPHotFolderItem& folder, const std::string& folderPath,
                                         bool& stop, unsigned checkTime) {
    auto& children = folder.children;
    // A handled entry is erased, so i stays put. The walk ends early once an answer carried the
    // stop bit.
    for (std::size_t i = 0; i < children.size() && !stop;) {
        if (HandleItem(children[i], folderPath, stop, checkTime))
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

bool FTPHotFolderProcessor::WalkFolderTree(FTPHotFolderItem& folder, const std::string& folderPath,
                                           bool& stop, unsigned checkTime) {
    auto& children = folder.children;
    // An empty folder reports false, so it stays both in the tree and on the server.
    if (children.empty()) return false;
    const bool removesFolders = mItemMode == kFileItemsRemovingFolders;
    bool complete = true;
    for (std::size_t i = 0; i < children.size() && !stop;) {
        FTPHotFolderItem& child = children[i];
        bool handled;
        if (child.IsFolder()) {
            handled =
                WalkFolderTree(child, folderPath + child.GetName() + "/", stop, checkTime) && !stop;
            // Its failure queues the removal; the folder leaves the tree either way.
            if (handled) RemoveRemoteItem(child, folderPath, true);
        } else {
            handled = HandleItem(child, folderPath, stop, checkTime);
        }
        if (handled) {
            // complete ends true only in kFileItemsRemovingFolders mode, and only if every child
            // visited was handled. A stop that cuts the walk short is caught by the caller's &&
            // !stop.
            complete = complete && removesFolders;
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            complete = false;
            ++i;
        }
    }
    return complete;
}

bool FTPHotFolderProcessor::IsSettled(FTPHotFolderItem& item, unsigned checkTime) const {
    if (item.settled) return true;
    const std::uint64_t settle = std::max(GetSettlingTime(), kMinimumSettlingTime);
    // The sum is done in 64 bits so it cannot wrap. With stableSince 100 and an effective settling
    // time of 30, check 130 is too early and 131 settles.
    if (static_cast<std::uint64_t>(item.stableSince) + settle >= checkTime) return false;
    // A folder also waits for all its descendants. Only then is the flag set, and it is never
    // cleared.
    if (item.IsFolder()) {
        for (FTPHotFolderItem& child : item.children)
            if (!IsSettled(child, checkTime)) return false;
    }
    item.settled = true;
    return true;
}

bool FTPHotFolderProcessor::HandleItem(FTPHotFolderItem& item, const std::string& folderPath,
                                       bool& stop, unsigned checkTime) {
    using Manager = HotFolder::Manager;
    if (!IsSettled(item, checkTime)) return false;
    // The first answer decides. Only kFetch leads to a local copy and a second answer about that
    // copy.
    Manager::ItemAction first = FoundItem(HotFolder::ProcessorItemInfo(*this));
    Manager::ItemAction second = Manager::kLeave;
    if (Manager::ActionOf(first) == Manager::kFetch) {
        KelSys::FileSpec local = mLocalFolder;
        if (FetchItem(folderPath, item, local)) {
            second = FoundItemAsFile(HotFolder::HotFolderProcessorItemInfo(*this, local), local);
            const unsigned kept = Manager::ActionOf(second);
            // A local copy that the manager leaves or discards is deleted, so only kept copies
            // stay in the local folder.
            if (kept == Manager::kLeave || kept == Manager::kDiscard) DeleteLocalItem(local);
        } else {
            // Counts as left; only the stop bit stays.
            first = static_cast<Manager::ItemAction>(first & Manager::kStop);
        }
    }
    const unsigned action = Manager::ActionOf(first);
    // Handled means the server copy may go: taken, discarded, or fetched with a second answer
    // other than kLeave.
    const bool handled =
        action == Manager::kTake || action == Manager::kDiscard ||
        (action == Manager::kFetch && Manager::ActionOf(second) != Manager::kLeave);
    if (handled) RemoveRemoteItem(item, folderPath, true);
    if (Manager::HasStop(first) || Manager::HasStop(second)) stop = true;
    return handled;
}

// Fetching.

bool FTPHotFolderProcessor::FetchItem(const std::string& folderPath, const FTPHotFolderItem& item,
                                      KelSys::FileSpec& local) {
    // On any failure local is restored to what the caller passed, and whatever this fetch created
    // is deleted.
    const KelSys::FileSpec remembered = local;
    try {
        std::shared_ptr<FTPConnection> connection = OpenConnection();
        if (connection) {
            connection->SetTransferType(kFTPTransferImage);
            ChangeIntoRemoteFolder(*connection);
            // Only the top-level name is made unique in the local folder; names below it are kept
            // by FetchTree.
            const std::string name = MakeUniqueLocalName(local, item);
            KelSys::FileSpec target = local.GetChild(KelSys::FromUTF8(name), item.IsFolder());
            // A target whose folder does not resolve inside mLocalFolder is refused before
            // anything is written.
            if (!target.IsValid() || !IsInsideLocalFolder(target))
                FTPException::Throw("Local file spec not valid");
            if (item.IsFolder()) {
                // Made here, so that a failure below removes only what this fetch made.
                if (!KelSys::FileSpecFunctions::CreateFolder(target))
                    FTPException::Throw("Could not create local folder");
                local = target;
                for (const FTPHotFolderItem& child : item.children)
                    FetchTree(*connection, folderPath + item.GetName() + "/", child, local);
            } else {
                // local is set before GetFile so that a failed or partial download is deleted
                // below.
                local = target;
                connection->GetFile(folderPath + item.GetName(), local);
            }
            connection->Disconnect();
            return true;
        }
    } catch (const Exception& failure) {
        ReportFailure(failure, "Fetch");
    }
    if (local != remembered) DeleteLocalItem(local);
    local = remembered;
    // One failed fetch marks the whole check as failed, although the walk goes on.
    mMonitoredChecked = false;
    return false;
}

void FTPHotFolderProcessor::FetchTree(FTPConnection& connection, const std::string& folderPath,
                                      const FTPHotFolderItem& item,
                                      const KelSys::FileSpec& parent) {
    // Names inside a fetched folder are kept as they are: the folder is new.
    const KelSys::FileSpec local =
        parent.GetChild(KelSys::FromUTF8(item.GetName()), item.IsFolder());
    if (!local.IsValid() || !IsInsideLocalFolder(local))
        FTPException::Throw("Local file spec not valid");
    if (item.IsFolder()) {
        if (!KelSys::FileSpecFunctions::CreateFolder(local))
            FTPException::Throw("Could not create local folder");
        for (const FTPHotFolderItem& child : item.children)
            FetchTree(connection, folderPath + item.GetName() + "/", child, local);
    } else {
        connection.GetFile(folderPath + item.GetName(), local);
    }
}

std::string FTPHotFolderProcessor::MakeUniqueLocalName(const KelSys::FileSpec& folder,
                                                       const FTPHotFolderItem& item) {
    KelSys::uni16string name = KelSys::FromUTF8(item.GetName());
    if (!folder.GetChild(name).IsValid()) FTPException::Throw("Local file spec not valid");
    if (!KelSys::FileSpecFunctions::MakeUniqueName(folder, name, true, 1, item.IsFolder()))
        FTPException::Throw("No free local name");
    return KelSys::ToUTF8(name);
}

bool FTPHotFolderProcessor::IsInsideLocalFolder(const KelSys::FileSpec& local) const {
    // The entry itself may be a link (never followed by the writes and deletes here): its
    // folder is what must lie in the local folder.
    using KelSys::FileSpecFunctions;
    const std::filesystem::path folder = FileSpecFunctions::CanonicalPath(mLocalFolder.GetPath());
    const std::filesystem::path parent =
        FileSpecFunctions::CanonicalPath(local.GetPath().parent_path());
    // An empty canonical path for either side counts as outside.
    if (folder.empty() || parent.empty()) return false;
    // The canonical parent joined with the unresolved file name places the entry without following
    // it.
    return FileSpecFunctions::IsPathInside(parent / local.GetPath().filename(), folder, true);
}

void FTPHotFolderProcessor::DeleteLocalItem(const KelSys::FileSpec& local) const {
    // Anything outside the local folder is left alone.
    if (!local.IsValid() || !IsInsideLocalFolder(local)) return;
    if (local.IsAFolder())
        KelSys::FileSpecFunctions::DeleteFolder(local, false, false);
    else if (local.DoesExist())
        KelSys::FileSpecFunctions::DeleteFile(local, false);
}

// Removing.

bool FTPHotFolderProcessor::RemoveRemoteItem(FTPHotFolderItem& item, const std::string& folderPath,
                                             bool queueOnFailure) {
    try {
        std::shared_ptr<FTPConnection> connection = OpenConnection();
        if (connection) {
            // Item paths are relative to the remote folder, so the connection changes into it
            // first.
            ChangeIntoRemoteFolder(*connection);
            DeleteRemoteTree(*connection, item, folderPath);
            connection->Disconnect();
            return true;
        }
    } catch (const Exception& failure) {
        ReportFailure(failure, "Removal");
    }
    // The item is queued with whatever children DeleteRemoteTree has not yet removed.
    if (queueOnFailure) mPendingRemovals.push_back({folderPath, item});
    mMonitoredChecked = false;
    return false;
}

void FTPHotFolderProcessor::DeleteRemoteTree(FTPConnection& connection, FTPHotFolderItem& item,
                                             const std::string& folderPath) {
    if (!item.IsFolder()) {
        connection.DeleteRemoteFile(folderPath + item.GetName());
        return;
    }
    const std::string inner = folderPath + item.GetName() + "/";
    auto& children = item.children;
    // Contents go depth first, and the folder itself goes only after all of them.
    std::size_t deleted = 0;
    try {
        for (; deleted < children.size(); ++deleted)
            DeleteRemoteTree(connection, children[deleted], inner);
    } catch (...) {
        // What is gone on the server leaves the item, so that a retry starts after it.
        children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(deleted));
        throw;
    }
    children.clear();
    connection.RemoveRemoteDirectory(folderPath + item.GetName());
}

void FTPHotFolderProcessor::ReportFailure(const Exception& failure, const char* step) const {
    std::string message;
    failure.message(message);
    KelSys::DebugLog::Log(kLogCategory, KelSys::DebugLog::kLevelWarning, kLogUnit, __LINE__,
                          "%s failed: %s", step, message.c_str());
    // FTPException failures are only logged. Others go to the reporter: address errors as
    // kInvalidAddressText, socket errors as kTimedOutText, and anything else as its own message.
    if (dynamic_cast<const FTPException*>(&failure) != nullptr || !mErrorReporter) return;
    if (dynamic_cast<const AddressException*>(&failure) != nullptr)
        mErrorReporter->ReportError(kInvalidAddressText, true);
    else if (dynamic_cast<const SocketException*>(&failure) != nullptr)
        mErrorReporter->ReportError(kTimedOutText, true);
    else
        mErrorReporter->ReportError(message, false);
}

}  // namespace KelNet
