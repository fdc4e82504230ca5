/*
 * Ties a processor to its manager: the constructor adds it inactive, StartChecks activates it, and
 * Unregister removes it once, with mRegistered making the later call from the base destructor do
 * nothing. Item questions go on to the manager's Decide, with the file passed only by
 * FoundItemAsFile.
 */
#include <hotfolder/Processor.h>

namespace HotFolder {

Processor::Processor(Manager& manager, unsigned checkInterval, unsigned settlingTime)
    : mManager(manager), mCheckInterval(checkInterval), mSettlingTime(settlingTime) {
    mManager.AddProcessor(*this);
}

Processor::~Processor() {
    Unregister();
}

void Processor::StartChecks() {
    if (mRegistered) mManager.ActivateProcessor(*this);
}

void Processor::Unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    mManager.RemoveProcessor(*this);
}

Manager::ItemAction Processor::FoundItem(const ProcessorItemInfo& info) {
    return mManager.Decide(info, nullptr);
}

Manager::ItemAction Processor::FoundItemAsFile(const ProcessorItemInfo& info,
                                               const KelSys::FileSpec& file) {
    return mManager.Decide(info, &file);
}

}  // namespace HotFolder
