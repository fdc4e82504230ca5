// One watched place, driven by a Manager: at every due tick the manager calls
// CheckForNewFiles and then ProcessMonitoredFiles with the same check time. Check times
// and the settling time are seconds.
#pragma once

#include <hotfolder/Manager.h>
#include <hotfolder/ProcessorItemInfo.h>

#include <atomic>

namespace HotFolder {

class Processor {
public:
    // Registers with `manager`, which must outlive the processor; its checks start with
    // StartChecks.
    Processor(Manager& manager, unsigned checkInterval, unsigned settlingTime);
    // Unregisters (see Unregister).
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    Manager& GetManager() const { return mManager; }

    // May be called from any thread (a processor's worker included).
    unsigned GetSettlingTime() const { return mSettlingTime.load(); }
    void SetSettlingTime(unsigned seconds) { mSettlingTime.store(seconds); }
    unsigned GetCheckInterval() const { return mCheckInterval.load(); }
    void SetCheckInterval(unsigned seconds) { mCheckInterval.store(seconds); }

    // The manager's policy decides what happens to an item (see Manager::ItemAction).
    Manager::ItemAction FoundItem(const ProcessorItemInfo& info);
    Manager::ItemAction FoundItemAsFile(const ProcessorItemInfo& info,
                                        const KelSys::FileSpec& file);

    virtual void CheckForNewFiles(unsigned checkTime) = 0;
    virtual void ProcessMonitoredFiles(unsigned checkTime) = 0;
    // Called by a processor's worker when a threaded check has ended.
    virtual void FetchFinished() {}

protected:
    // From now on the manager's ticks check the processor. The most derived constructor calls
    // it last: a timer-mode tick must not reach an object still being built.
    void StartChecks();
    // Takes the processor off its manager: no check of it starts afterwards, and one running
    // on another thread has ended. A derived destructor calls it first, before its own
    // members go; the base destructor calls it as a last resort.
    void Unregister();

private:
    Manager& mManager;
    bool mRegistered = true;
    std::atomic<unsigned> mCheckInterval;
    std::atomic<unsigned> mSettlingTime;
};

}  // namespace HotFolder
