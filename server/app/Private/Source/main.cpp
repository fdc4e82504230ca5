// dovelsrv: the middleware server "DovelServer" around the server core. Exit code 0 after an
// orderly stop, 1 after a known failure, 2 after any other.
#include <app/CrashReport.h>
#include <app/DV_TServer.h>

#include <Fsmend/Fsmend.h>
#include <KelSys/AssertListener.h>
#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <NQMWare/NQM_TServer.h>
#include <Slatewrap/TD_TTodoWrapper.h>
#include <Varrow/Varrow.h>
#include <nqenv/nqenv.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/nqtypes.h>
#include <tickets/DV_TUnitParameter.h>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kServerName = "DovelServer";
constexpr const char* kQuitting = "DovelServer - Quitting: ";
constexpr const char* kLocalizationDatabases[] = {
    "editormonitor", "monitor", "dovel", "tasks", "taskgroups", "todolist", "workflowtasks"};

// The system library's log lines, passed to the middleware server's debug output.
class DV_TDebugLog : public KelSys::DebugLog {
public:
    explicit DV_TDebugLog(NQM_TServer& server) : mServer(server) {}

protected:
    void WriteLine(const std::string& line) noexcept override {
        try {
            mServer.DBG_Type(mServer.GetDebugLevel(), NQ_TString(line));
        } catch (...) {
            // A line that cannot be written is lost; logging never fails its caller.
        }
    }
    bool WantsTimeStamp() const noexcept override { return false; }
    bool WantsSourceLocation() const noexcept override { return false; }

private:
    NQM_TServer& mServer;
};

class DovelServer : public NQM_TServer {
public:
    explicit DovelServer(const NQ_TString& name) : NQM_TServer(name, 0, 0, false) {
        mDebugLog = std::make_unique<DV_TDebugLog>(*this);
        SetDebugLevel(0);
        KelSys::DebugLog::Install(mDebugLog.get());
        KelSys::DebugLog::StartLogging();

        NQ_TDict properties;
        properties.Add(NQ_TString("loc.log.prefix"), NQ_TAny(name + NQ_TString(" - ")));
        properties.Add(NQ_TString("dev.dat.locale"),
                       NQ_TAny(NQ_TString(getenv_utf8("NQ_DAT_LOCALE").value_or(""))));
        properties.Add(NQ_TString("nq.client.root"),
                       NQ_TAny(NQ_TString(getenv_utf8("NQ_PROG_TARNVELD").value_or(""))));
        Loc::Instance().SetContextProperties(properties);
        for (const char* database : kLocalizationDatabases) {
            Loc::Instance().AddDatabase(NQ_TString(database));
        }
        InitializeParameterUnits();
    }

    // From here on the debug log writes nothing: the stop's lines stay unseen.
    ~DovelServer() override {
        KelSys::DebugLog::StopLogging();
        KelSys::DebugLog::Install(nullptr);
        mDebugLog.reset();
    }

    void SetDebugLevel(int level) override {
        NQM_TServer::SetDebugLevel(level);
        if (mDebugLog) mDebugLog->SetDefaultDebugLevel(level / 2);
        NQ_TDict properties;
        properties.Add(NQ_TString("loc.debug"), NQ_TAny(NQ_TInt32(level)));
        Loc::Instance().SetContextProperties(properties);
    }

private:
    std::unique_ptr<DV_TDebugLog> mDebugLog;
};

class AssertListener : public KelSys::AssertListener {
public:
    bool ReportFailedAssertion(const char* file, const char* expression, int line,
                               const char* function, bool& breakIntoDebugger) override {
        std::cerr << "DovelServer: ASSERT: " << expression << " (" << file << " on line " << line
                  << " in " << function << ")" << std::endl;
        breakIntoDebugger = false;
        return false;
    }
};

bool RegisterModuleClasses() {
    return __NQ_INITIALIZATION_FUNCTION_nqtypes__();
}

sigset_t StopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void BlockStopSignals() {
    const sigset_t signals = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The first code of the process, before the libraries' start-up code and main: from here on a
// stop signal waits for StopSignals, and every thread started later inherits the mask.
void BlockStopSignalsAtLoad(int, char**, char**) {
    BlockStopSignals();
}
__attribute__((section(".preinit_array"), used)) void (*const kBlockStopSignalsAtLoad)(
    int, char**, char**) = &BlockStopSignalsAtLoad;

// SIGINT and SIGTERM end the event loop as a stop command does, without telling the
// ServerLauncher; the orderly stop follows. Loading gives up at once, also a reload that a
// command runs on the loop's own thread. The signals are blocked in every thread and taken
// here with sigwait.
class StopSignals {
public:
    StopSignals() : mSignals(StopSignalSet()) {
        BlockStopSignals();
        mThread = std::thread([this] {
            for (;;) {
                int signalNumber = 0;
                if (sigwait(&mSignals, &signalNumber) != 0) continue;
                if (mDone.load()) return;
                std::lock_guard<std::mutex> lock(mMutex);
                mRequested = true;
                StopWatched();
            }
        });
    }
    ~StopSignals() {
        mDone.store(true);
        pthread_kill(mThread.native_handle(), SIGTERM);
        mThread.join();
    }
    // The server and core to stop; a signal that came before still stops them. Once it
    // returns, no signal reaches the ones watched before.
    void Watch(NQM_TServer* server, DV_TServer* core) {
        std::lock_guard<std::mutex> lock(mMutex);
        mServer = server;
        mCore = core;
        if (mRequested) StopWatched();
    }

private:
    // Under mMutex.
    void StopWatched() {
        if (mServer != nullptr) mServer->Shutdown();
        if (mCore != nullptr) mCore->RequestStop();
    }

    sigset_t mSignals;
    std::mutex mMutex;
    NQM_TServer* mServer = nullptr;  // under mMutex
    DV_TServer* mCore = nullptr;     // under mMutex
    bool mRequested = false;         // under mMutex
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool __NQ_INITIALIZATION_FUNCTION_dovelsrv__() {
    static std::atomic<bool> initialized{false};
    if (initialized.load()) return true;
    const bool ok = __NQ_INITIALIZATION_FUNCTION_Varrow__() &&
                    __NQ_INITIALIZATION_FUNCTION_Slatewrap__() && RegisterModuleClasses();
    initialized.store(ok);
    return ok;
}

int main() {
    // Keep the heap between large answers instead of faulting it in again page by page.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    __NQ_INITIALIZATION_FUNCTION_dovelsrv__();
    InstallCrashHandler(kServerName);
    NQ_EnvironmentSetup();
    StopSignals stopSignals;
    auto assertListener = std::make_unique<AssertListener>();
    KelSys::setAssertListener(assertListener.get());

    int exitCode = 0;
    {
        DV_TServer core;
        try {
            DovelServer server{NQ_TString(kServerName)};
            stopSignals.Watch(&server, &core);
            try {
                core.Start(server);
                server.SetProcessor(DV_TServer::CommandProcessor, &core);
                server.SetTimeOut(-1);
                server.EventLoop();
                server.DBG_Type(NQ_TString("Stopped"));
            } catch (...) {
                stopSignals.Watch(nullptr, nullptr);
                throw;
            }
            stopSignals.Watch(nullptr, nullptr);
        } catch (const NQ_EException& e) {
            std::cerr << kQuitting << e << std::endl;
            exitCode = 1;
        } catch (const std::exception& e) {
            std::cerr << kQuitting << e.what() << std::endl;
            exitCode = 1;
        } catch (...) {
            std::cerr << kQuitting << "Unknown exception" << std::endl;
            exitCode = 2;
        }
    }
    KelSys::setAssertListener(nullptr);
    return exitCode;
}
