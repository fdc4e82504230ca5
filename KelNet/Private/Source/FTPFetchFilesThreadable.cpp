/*
 * Worker-thread body: one monitored-files check at the captured check time.
 */
#include "FTPFetchFilesThreadable.h"

#include "FTPHotFolderProcessor.h"

namespace KelNet {

void* FTPFetchFilesThreadable::Run() {
    mOwner.RunThreadedCheck(mCheckTime);
    return nullptr;
}

}  // namespace KelNet
