/*
 * Adapts the Vessa SOAP server to the Dovel job database: it maps local files to the URLs of the
 * database's job containers, hands out tagged place-holder folders for submissions in the upload
 * folder, and sweeps such folders once orphaned. The container list, the upload folder and the URL
 * cache share mFolderMutex, and a containers-changed message from the database refreshes them
 * through ReadDatabaseFolders. The constructor starts a thread that runs Run until the destructor
 * raises mStopping. That thread purges stale clients every purge interval and sweeps the upload
 * folder at the slower sweep interval.
 */
#include <app/DV_TSOAPServer.h>

#include <VessaSOAPServer/SOAPClient.h>

#include <KelNet/InternetAddress.h>
#include <KelSys/DebugLog.h>
#include <KelSys/FileEnumeration.h>
#include <KelSys/FileSpecFunctions.h>
#include <KelSys/FileSpecSupport.h>
#include <KelSys/TextFunctions.h>
#include <KelSys/Uni16.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TFileInfo.h>
#include <nqtypes/NQ_TSocket.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "dv_tserver";
#define DV_LOG(level, ...) KelSys::DebugLog::Log(kCategory, level, kUnit, __LINE__, __VA_ARGS__)

// Fresh names for a place holder before giving up (a clash of random names is a fault).
constexpr int kPlaceHolderAttempts = 4;

using Clock = std::chrono::system_clock;

// lstat does not follow symbolic links, so a link to a folder or file passes neither IsRealFolder
// nor IsRealFile.
bool LStat(const std::filesystem::path& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsRealFolder(const std::filesystem::path& path) {
    struct stat info {};
    return LStat(path, info) && S_ISDIR(info.st_mode);
}

bool IsRealFile(const std::filesystem::path& path) {
    struct stat info {};
    return LStat(path, info) && S_ISREG(info.st_mode);
}

int64_t Seconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec);
}

// When the entry was made: its birth time where the file system keeps one, else its status
// change time.
int64_t MadeAt(const std::filesystem::path& path) {
    // Zero when statx fails, which the age test in RemoveOrphanFolders treats as made long ago.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) ==
        0) {
        if (info.stx_mask & STATX_BTIME) return info.stx_btime.tv_sec;
        return info.stx_ctime.tv_sec;
    }
    return 0;
}

// The latest change of the folder or anything inside it (links not followed).
int64_t LatestChangeInside(const std::filesystem::path& folder) {
    // A walk that hits an error stops early and returns the latest time seen so far; symbolic
    // links to folders are not descended into.
    int64_t latest = 0;
    struct stat info {};
    if (LStat(folder, info)) latest = std::max(Seconds(info.st_mtim), Seconds(info.st_ctim));
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator
             it(folder, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        if (LStat(it->path(), info)) {
            latest = std::max({latest, Seconds(info.st_mtim), Seconds(info.st_ctim)});
        }
    }
    return latest;
}

}  // namespace

// Returns an invalid FileSpec when the URL cannot be turned into a folder; the exception is
// logged, not passed on. A URL that is not local, or whose local path gives no valid spec, is
// retried as an smb URL with a trailing slash.
KelSys::FileSpec MakeFolderSpec(const NQ_TURL& url, bool create) {
    KelSys::FileSpec folder;
    try {
        if (create) {
            NQ_TFileInfo info(url);
            if (!info.Exists()) info.CreateDir();
        }
        try {
            folder = KelSys::FileSpec::FromUTF8(url.LocalName().Utf8(), true);
        } catch (const NQ_ENotALocalURL&) {
        }
        if (!folder.IsValid()) {
            NQ_TURL shared(url);
            shared.SetProtocol(NQ_TString("smb"));
            const KelSys::FileSpecURL text((shared.ToString(true) + NQ_TString("/")).U16());
            folder = text.ConvertToFileSpec(false);
        }
    } catch (const NQ_EException& e) {
        DV_LOG(0, "Invalid folder: %s (%s)", url.ToString(true).c_str(), e.NQ_Message().c_str());
    }
    return folder;
}

DV_TSOAPServer::DV_TSOAPServer(DV_TDatabase* database, uint16_t port, const Modes& modes,
                               const MaintenanceTimes& times)
    : Vessa::SOAPServer(KelNet::InternetAddress::AnyAddress(port),
                        KelSys::FromUTF8(NQ_TSocket::HostName(false).Utf8()),
                        Vessa::SOAPServer::kDefaultWorkers, false),
      mDatabase(database),
      mModes(modes),
      mTimes(times) {
    // Without a database, as for the start-up sweep, the container list stays empty and GetURLs
    // maps no local file.
    if (mDatabase != nullptr) mDataFolders = mDatabase->GetJobContainers();
    // With an empty submit-folder name, place holders are named by the bare ID unless a name is
    // set later.
    SetSubmitFolderName(KelSys::uni16string());
    mThread = std::make_unique<NQ_TThread>(*this);
    mThread->Start();
}

DV_TSOAPServer::~DV_TSOAPServer() {
    {
        std::lock_guard<std::mutex> lock(mStopMutex);
        // Set under mStopMutex so Run's predicate cannot miss it between its check and its wait;
        // mThread is released after the notify, once Run can return 0.
        mStopping = true;
    }
    mStopCondition.notify_all();
    mThread.reset();
}

bool DV_TSOAPServer::CanUseFileDirectly(const Vessa::JobReferencePtr&) const {
    return true;
}

bool DV_TSOAPServer::IsServerCopyEnabled() const {
    return false;
}

// Copies the locations under the lock so callers never iterate a list that SetDataFolders may
// replace.
std::vector<KelSys::FileSpecURL> DV_TSOAPServer::GetDataFolders() {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    std::vector<KelSys::FileSpecURL> folders;
    folders.reserve(mDataFolders.size());
    for (const DV_TDatabase::JobContainer& container : mDataFolders) {
        folders.push_back(container.location);
    }
    return folders;
}

std::vector<KelSys::FileSpec> DV_TSOAPServer::GetSpoolFolders(Vessa::Queue*) {
    const std::optional<KelSys::FileSpec> upload = GetUploadFolder();
    if (!upload) return {};
    // A missing upload folder is only logged and is still returned.
    if (!upload->DoesExist()) {
        DV_LOG(0, "Upload folder does not exist: %s", upload->GetFullPathUTF8().c_str());
    }
    return {*upload};
}

std::vector<KelSys::FileSpecURL> DV_TSOAPServer::GetURLs(const KelSys::FileSpec& file) {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    // Results are cached per file, empty ones too, until SetDataFolders clears the cache.
    if (const auto cached = mURLCache.find(file); cached != mURLCache.end()) {
        return cached->second;
    }
    std::vector<KelSys::FileSpecURL> urls;
    if (file.IsValid()) {
        const KelSys::FileSpecURL remote = FileSpecSupport::CreateURLFromRemoteFile(file);
        // A file already reachable by a non-file protocol keeps that URL; local files on
        // shared-folder paths get none.
        if (remote.GetProtocol() != "file") {
            urls.push_back(remote);
        } else if (!file.IsASharedFolderPath()) {
            const NQ_TURL local = NQ_TURL::LocalToURL(NQ_TString(file.GetFullPathUTF8()));
            for (const DV_TDatabase::JobContainer& container : mDataFolders) {
                try {
                    // A container yields a URL only when its description's URL contains the file's
                    // URL and mapping through its local folder succeeds; a file inside two
                    // containers gets two URLs.
                    const NQ_TURL containerURL =
                        NQ_DYNAMIC_CAST(NQ_TURL, container.description["URL"]);
                    if (!containerURL.Contains(local)) continue;
                    const NQ_TString localFolder =
                        NQ_DYNAMIC_CAST(NQ_TString, container.description["URLtoLocalString"]);
                    KelSys::FileSpecURL mapped;
                    if (mapped.MapFromFileSpec(file,
                                               KelSys::FileSpec::FromUTF8(localFolder.Utf8(), true),
                                               container.location)) {
                        urls.push_back(mapped);
                    }
                } catch (const NQ_EException&) {
                    // A container without a usable description serves no file.
                }
            }
        }
    }
    // When the cache already holds kURLCacheLimit entries, a miss empties it without storing its
    // own result, so the cache never grows past the limit.
    if (mURLCache.size() < kURLCacheLimit) {
        mURLCache.emplace(file, urls);
    } else {
        mURLCache.clear();
    }
    return urls;
}

KelSys::FileSpec DV_TSOAPServer::CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder) {
    const std::optional<KelSys::FileSpec> upload = GetUploadFolder();
    // Only a request for the upload folder gets a place holder; any other folder comes back
    // unchanged, and an invalid FileSpec signals failure.
    if (!upload || folder != *upload) return folder;

    // The name is a random ID: a place holder's URL is all a client needs to reach it.
    const KelSys::uni16string prefix = GetSubmitFolderName();
    KelSys::FileSpec holder;
    int error = 0;
    // Only a name clash (EEXIST) earns another of the four attempts; any other mkdir error or an
    // unusable name ends the loop at once.
    for (int attempt = 0; attempt < kPlaceHolderAttempts; ++attempt) {
        const KelSys::uni16string id = KelSys::FromUTF8(Vessa::SOAPClient::MakeClientID());
        KelSys::FileSpec candidate = folder;
        if (!candidate.ToChild(prefix.empty() ? id : prefix + u" " + id, true)) {
            error = EINVAL;
            break;
        }
        if (::mkdir(candidate.GetPath().c_str(), mModes.folder) == 0) {
            // mkdir leaves out what the umask takes away and the set-group-ID bit.
            ::chmod(candidate.GetPath().c_str(), mModes.folder);
            holder = candidate;
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (!holder.IsValid()) {
        DV_LOG(0, "Failed to create submit folder in %s (error code = %d)",
               folder.GetFullPathUTF8().c_str(), error);
        return KelSys::FileSpec();
    }

    const KelSys::FileSpec tag = GetNoTaskTagFile(holder);
    // O_EXCL and O_NOFOLLOW make the tag a regular file created here, never an existing entry or
    // the target of a link; fchmod then sets the exact mode regardless of the umask.
    const int fd = ::open(tag.GetPath().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mModes.file);
    if (fd < 0) {
        DV_LOG(0, "Failed to tag submit folder: %s (error code = %d)",
               holder.GetFullPathUTF8().c_str(), errno);
        // An untagged place holder would never be swept.
        ::rmdir(holder.GetPath().c_str());
        return KelSys::FileSpec();
    }
    ::fchmod(fd, mModes.file);
    ::close(fd);
    return holder;
}

// True only for a real folder directly inside the upload folder holding a real tag file, the same
// test RemoveOrphanFolders applies to each entry.
bool DV_TSOAPServer::IsSubmitPlaceHolder(const KelSys::FileSpec& folder) {
    const std::optional<KelSys::FileSpec> upload = GetUploadFolder();
    if (!upload || !upload->IsValid() || !folder.IsValid()) return false;
    if (folder.GetParent() != *upload) return false;
    if (!IsRealFolder(folder.GetPath())) return false;
    return IsRealFile(GetNoTaskTagFile(folder).GetPath());
}

void DV_TSOAPServer::SetDataFolders(const JobContainers& containers) {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    mDataFolders = containers;
    // Cached URLs depend on the containers, so they are dropped with the old list.
    mURLCache.clear();
}

void DV_TSOAPServer::SetUploadFolder(const std::optional<NQ_TURL>& url) {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    if (!url) {
        mUploadFolder.reset();
        return;
    }
    mUploadFolder = MakeFolderSpec(*url, true);
    // The mode is applied only to a real folder, not through a link; a folder that could not be
    // made leaves an invalid spec in mUploadFolder.
    if (mUploadFolder->IsValid() && IsRealFolder(mUploadFolder->GetPath())) {
        ::chmod(mUploadFolder->GetPath().c_str(), mModes.folder);
    }
}

std::optional<KelSys::FileSpec> DV_TSOAPServer::GetUploadFolder() const {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    return mUploadFolder;
}

std::size_t DV_TSOAPServer::GetURLCacheSize() const {
    std::lock_guard<std::mutex> lock(mFolderMutex);
    return mURLCache.size();
}

void DV_TSOAPServer::RemoveOrphanFolders(const KelSys::FileSpec& folder, bool ageTest) {
    KelSys::FileEnumeration entries(folder);
    if (!entries.IsValid()) return;
    // Example: a spare age of 3600 s at time 10000 gives 6400; a folder made at 7000 is spared,
    // and one made at 5000 whose latest change inside is 6000 is deleted.
    const int64_t spareFrom =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count() -
        mTimes.spareAge.count();
    KelSys::FileSpec entry;
    while (entries.Next(entry)) {
        const std::filesystem::path path = entry.GetPath();
        // Only tagged real folders are touched, so anything else in the folder, including links,
        // stays.
        if (!IsRealFolder(path) || !IsRealFile(GetNoTaskTagFile(entry).GetPath())) continue;
        // Without the age test, as in the start-up sweep, every tagged folder is deleted.
        if (ageTest && (MadeAt(path) >= spareFrom || LatestChangeInside(path) >= spareFrom)) {
            continue;
        }
        if (!KelSys::FileSpecFunctions::DeleteFolder(entry, false, false)) {
            DV_LOG(0, "Failed to delete orphan folder: %s (error code = %d)",
                   entry.GetFullPathUTF8().c_str(), KelSys::FileSpecFunctions::GetLastError());
        }
    }
}

int DV_TSOAPServer::Run(NQ_TThread&) {
    auto sweepStart = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mStopMutex);
            // wait_for returns true only when mStopping was set, ending the thread with 0; a
            // timeout falls through to the purge.
            if (mStopCondition.wait_for(lock, mTimes.purgeInterval, [this] { return mStopping; })) {
                return 0;
            }
        }
        PurgeStaleClients();
        // The sweep is checked only after a purge wake-up, so it runs at the first purge past the
        // sweep interval: with 60 s purges and a 90 s sweep interval, sweeps come every 120 s.
        if (std::chrono::steady_clock::now() - sweepStart > mTimes.sweepInterval) {
            if (const std::optional<KelSys::FileSpec> upload = GetUploadFolder()) {
                RemoveOrphanFolders(*upload, true);
            }
            sweepStart = std::chrono::steady_clock::now();
        }
    }
}

bool DV_TSOAPServer::ListenToMessageSelf(const Vessa::Sender* origin, Vessa::MessageCode code,
                                         KelSys::BroadcastParameter*) {
    // Only the containers-changed message of its own database triggers a reread; true is returned
    // for every message.
    if (mDatabase != nullptr && origin == mDatabase && code == kDV_ContainersChanged) {
        ReadDatabaseFolders();
    }
    return true;
}

void DV_TSOAPServer::ReadDatabaseFolders() {
    if (mDatabase == nullptr) return;
    SetDataFolders(mDatabase->GetJobContainers());
    SetUploadFolder(mDatabase->GetSpoolFolder());
}
