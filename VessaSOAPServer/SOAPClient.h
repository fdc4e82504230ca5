// The context of one logged-in client: who it is, which jobs it follows and what changed
// since its last CheckClientContext.
#pragma once

#include <VessaSOAPServer/SOAPJobFilter.h>

#include <KelNet/InternetAddress.h>
#include <KelSys/Mutex.h>
#include <Vessa/VessaMessaging.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Vessa {

// Lives in a std::shared_ptr. Lock order: database access mutex, registry mutex, this mutex.
class SOAPClient : public Receiver {
public:
    // What one CheckClientContext takes out of the change records.
    struct Changes {
        bool queuesHaveChanged = false;
        std::vector<std::string> changedJobIDs;
    };

    // The unauthorized context: fresh ClientID, not logged in, empty names, last access 0.
    SOAPClient();
    // A context for a login: fresh ClientID, not logged in, last access now.
    SOAPClient(const KelNet::InternetAddress& peer, const uni16string& userName);
    // Logs a logged-in context out of the current rights; never throws.
    ~SOAPClient() override;
    SOAPClient(const SOAPClient&) = delete;
    SOAPClient& operator=(const SOAPClient&) = delete;

    const std::string& GetClientID() const { return clientID_; }
    bool IsLoggedIn() const { return loggedIn_; }
    void SetLoggedIn(bool loggedIn) { loggedIn_ = loggedIn; }
    // A copy, so that callers never share the address's look-up cache.
    KelNet::InternetAddress GetPeer() const { return peer_; }
    const uni16string& GetUserName() const { return userName_; }

    // Callers hold this context's mutex (Lock) for the application name.
    void SetApplicationName(const uni16string& name) { applicationName_ = name; }
    const uni16string& GetApplicationName() const { return applicationName_; }

    std::uint32_t GetLastAccess() const { return lastAccess_.load(); }
    void SetLastAccess(std::uint32_t seconds) { lastAccess_.store(seconds); }

    // Replaces the filter and builds, starts and follows its job collection. Callers hold the
    // database's access mutex (so that no job changes meanwhile), not this context's mutex.
    void SetJobFilter(std::unique_ptr<SOAPJobFilter> filter);

    // Under this context's mutex: renews the last access and empties the change records.
    Changes TakeChanges(std::uint32_t now);
    // Under this context's mutex (taken here).
    void MarkQueuesChanged();

    KelSys::Mutex& GetMutex() { return mutex_; }

    // Seconds since the epoch, low 32 bits, by the (test-replaceable) clock of DateTime.
    static std::uint32_t Now();

    // A fresh random (version 4) UUID in lower-case text: ClientIDs and place-holder names.
    static std::string MakeClientID();

protected:
    bool ListenToMessageSelf(const Sender* origin, MessageCode code,
                             KelSys::BroadcastParameter* parameter) override;

private:
    // Under this context's mutex.
    void RecordJob(Job* job);

    const std::string clientID_;
    bool loggedIn_ = false;
    const KelNet::InternetAddress peer_;
    const uni16string userName_;
    std::unique_ptr<SOAPJobFilter> jobFilter_;
    JobCollectionPtr jobCollection_;
    uni16string applicationName_;
    std::atomic<std::uint32_t> lastAccess_;
    bool queuesChanged_ = false;
    std::vector<std::string> changedJobIDs_;
    std::unordered_set<std::string> changedJobIDSet_;
    KelSys::Mutex mutex_;
};

using SOAPClientPtr = std::shared_ptr<SOAPClient>;

}  // namespace Vessa
