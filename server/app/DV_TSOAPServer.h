// The server program's service object: the job service's front on the configured port, the
// data folders (the job containers), the upload folder with its tagged place holders, the URLs
// of local files, and a maintenance thread that purges idle clients and sweeps orphan place
// holders.
#pragma once

#include <database/DV_TDatabase.h>

#include <VessaSOAPServer/SOAPServer.h>

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <Vessa/VessaMessaging.h>
#include <nqtypes/NQ_TThread.h>
#include <nqtypes/NQ_TURL.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Modes of the upload folder and place holders, and of the files made in them.
struct DV_TFolderModes {
    static constexpr mode_t kDefaultFolderMode = 02770;
    static constexpr mode_t kDefaultFileMode = 0660;
    mode_t folder = kDefaultFolderMode;
    mode_t file = kDefaultFileMode;
};

struct DV_TMaintenanceTimes {
    std::chrono::milliseconds purgeInterval{60000};
    std::chrono::seconds sweepInterval{std::chrono::hours(48)};
    // The periodic sweep spares place holders made or changed within this time.
    std::chrono::seconds spareAge{std::chrono::hours(49)};
};

class DV_TSOAPServer : public Vessa::SOAPServer, public Vessa::Receiver, public NQ_IRunnable {
public:
    using JobContainers = std::vector<DV_TDatabase::JobContainer>;

    // The URL cache is emptied when it would grow beyond this.
    static constexpr std::size_t kURLCacheLimit = 256;

    using MaintenanceTimes = DV_TMaintenanceTimes;
    using Modes = DV_TFolderModes;

    // The database (not owned; may be null, then there are no data folders) outlives this
    // object. Port 0 takes a free port. The front does not accept until StartAccepting.
    DV_TSOAPServer(DV_TDatabase* database, uint16_t port, const Modes& modes = Modes(),
                   const MaintenanceTimes& times = MaintenanceTimes());
    // Ends the maintenance thread (also in the middle of its pause), then the front.
    ~DV_TSOAPServer() override;

    bool CanUseFileDirectly(const Vessa::JobReferencePtr& reference) const override;
    bool IsServerCopyEnabled() const override;
    std::vector<KelSys::FileSpecURL> GetDataFolders() override;
    std::vector<KelSys::FileSpec> GetSpoolFolders(Vessa::Queue* queue) override;
    std::vector<KelSys::FileSpecURL> GetURLs(const KelSys::FileSpec& file) override;
    KelSys::FileSpec CreateSubmitJobPlaceHolder(const KelSys::FileSpec& folder) override;
    bool IsSubmitPlaceHolder(const KelSys::FileSpec& folder) override;

    void SetDataFolders(const JobContainers& containers);
    // Reads the job containers and the spool folder from the database, as on its change message.
    void ReadDatabaseFolders();
    void SetUploadFolder(const std::optional<NQ_TURL>& url);
    std::optional<KelSys::FileSpec> GetUploadFolder() const;
    std::size_t GetURLCacheSize() const;

    // Deletes the tagged sub-folders of the folder (symlinks are never followed); with the age
    // test, those made or changed within the spare age stay.
    void RemoveOrphanFolders(const KelSys::FileSpec& folder, bool ageTest);

    int Run(NQ_TThread& thread) override;

protected:
    bool ListenToMessageSelf(const Vessa::Sender* origin, Vessa::MessageCode code,
                             KelSys::BroadcastParameter* parameter) override;

private:
    DV_TDatabase* const mDatabase;
    const Modes mModes;
    const MaintenanceTimes mTimes;

    std::optional<KelSys::FileSpec> mUploadFolder;
    JobContainers mDataFolders;
    std::map<KelSys::FileSpec, std::vector<KelSys::FileSpecURL>> mURLCache;
    // Guards the upload folder, the data folders and the cache; innermost.
    mutable std::mutex mFolderMutex;

    std::mutex mStopMutex;
    std::condition_variable mStopCondition;
    bool mStopping = false;
    std::unique_ptr<NQ_TThread> mThread;
};

// The local folder of a URL (created first when asked and missing); invalid when the URL names
// no local or shared folder.
KelSys::FileSpec MakeFolderSpec(const NQ_TURL& url, bool create);
