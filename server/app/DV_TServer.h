// The server core: start-up from the configuration tree "Resources/Dovel/Server", the
// middleware commands of "DovelServer", and the orderly stop.
#pragma once

#include <app/DV_TSOAPServer.h>
#include <core/DV_TProxy.h>
#include <database/DV_TDatabase.h>
#include <database/DV_THistory.h>

#include <NQMWare/NQM_TServer.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TThread.h>
#include <nqtypes/NQ_TTree.h>
#include <nqtypes/NQ_TURL.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class NQM_TClient;
namespace Bonjour {
class Service;
}

// What start-up reads from the configuration tree; defaults where a key is absent or of
// another class.
struct DV_TServerSettings {
    std::optional<int32_t> debugLevel;
    uint16_t port = 5182;
    std::optional<NQ_TURL> spoolFolder;
    uint32_t maxNumberOfJobs = 0;
    bool bonjourBroadcasting = false;
    bool requireAuthentication = true;
    bool parameterAssistant = false;
    uint32_t maxHistoryResults = 5000;
    // One sibling-service call's time limit, "dv.rpc.timeout" (see ReadRPCTimeOut).
    uint32_t rpcTimeOutMs = kDefaultRPCTimeOutMs;
    // The longest pause between attempts to subscribe at the event broker again.
    uint32_t maxResubscribePauseMs = DV_TDatabase::kMaxResubscribePauseMs;
    DV_TFolderModes modes;
};

// Each reads the key as its class: true with the value stored, false (value untouched) when
// the key is absent or of another class.
bool ReadUInt16Setting(const NQ_TTree& tree, const NQ_TString& key, uint16_t& value);
bool ReadInt32Setting(const NQ_TTree& tree, const NQ_TString& key, int32_t& value);
bool ReadUInt32Setting(const NQ_TTree& tree, const NQ_TString& key, uint32_t& value);
bool ReadURLSetting(const NQ_TTree& tree, const NQ_TString& key, NQ_TURL& value);
bool ReadBoolSetting(const NQ_TTree& tree, const NQ_TString& key, bool& value);

// Reads every key, logging the level-1 line of each that falls back to its default.
DV_TServerSettings ReadServerSettings(const NQ_TTree& tree);

// True when the locator knows the service.
bool LocateServer(NQM_TClient& locator, const NQ_TString& service);
// A client of the service locator on the host (NQ_SERVER when empty).
std::unique_ptr<NQM_TClient> ConnectLocator(const NQ_TString& host);

class DV_TServer {
public:
    // Attempts and pause of the wait for a sibling service.
    static constexpr int kWaitAttempts = 20;
    static constexpr uint32_t kWaitPauseMs = 1000;

    DV_TServer();
    // Stops, then releases what is left.
    ~DV_TServer();
    DV_TServer(const DV_TServer&) = delete;
    DV_TServer& operator=(const DV_TServer&) = delete;

    // Throws NQ_EException when a sibling service does not come up; returns without starting
    // when a stop request ends the wait for one.
    void Start(NQM_TServer& server);
    // Once; nothing unless started.
    void Stop();
    // The wait for a sibling service ends at once, and loading gives up at its next page or
    // row, for good: the start-up boot and a reload that a command (on the command thread) or
    // a client started. Callable from any thread, for a stop that is on its way.
    void RequestStop();

    static void CommandProcessor(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer,
                                 void* user);
    void ProcessCommand(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer);
    // "TestPublicParameters": the ticket "P2", else the one loaded from the path "P1"; "P3"
    // throws the first invalid parameter instead of listing it.
    static NQ_TDict TestPublicParameters(const NQ_TDict& request);

    // True once the locator knows the service; false when a stop request ended the wait.
    // Throws NQ_EException "<service> is not running" after the last attempt.
    bool WaitForServer(const NQ_TString& service);
    // Asks the ServerLauncher not to relaunch this server.
    bool IgnoreServer();

    bool IsStarted() const { return mStarted; }
    DV_TDatabase* GetDatabase() const { return mDatabase.get(); }
    std::shared_ptr<DV_TSOAPServer> GetServiceObject() const { return mServiceObject; }

    // For tests: the wait's attempts and pause.
    void SetWaitForServer(int attempts, uint32_t pauseMs) {
        mWaitAttempts = attempts;
        mWaitPauseMs = pauseMs;
    }

private:
    // False when a stop request ended the pause.
    bool PauseUnlessStopped(uint32_t ms);
    bool StopRequested();

    // The parameter assistant, installed with the database; declared first, so that it goes
    // last.
    std::unique_ptr<DV_THistory> mHistory;
    std::unique_ptr<DV_TDatabase> mDatabase;
    // Guards setting and resetting mDatabase, and the stop request, against RequestStop from
    // another thread.
    std::mutex mDatabaseMutex;
    std::condition_variable mStopCondition;
    bool mStopRequested = false;  // under mDatabaseMutex
    std::unique_ptr<NQ_TThread> mBootThread;
    std::shared_ptr<DV_TSOAPServer> mServiceObject;
    std::unique_ptr<Bonjour::Service> mRegistration;
    bool mStarted = false;
    int mWaitAttempts = kWaitAttempts;
    uint32_t mWaitPauseMs = kWaitPauseMs;
};
