// The work of the FTP hot folder's worker thread: one monitored-files check.
#pragma once

#include <KelNet/Thread.h>

namespace KelNet {

class FTPHotFolderProcessor;

class FTPFetchFilesThreadable : public Threadable {
public:
    FTPFetchFilesThreadable(FTPHotFolderProcessor& owner, unsigned checkTime)
        : mOwner(owner), mCheckTime(checkTime) {}

    // Runs the check; whatever it throws only marks the check failed. Null exit value.
    void* Run() override;

private:
    FTPHotFolderProcessor& mOwner;
    // Handed over by value: the owner's own field belongs to the framework's thread.
    const unsigned mCheckTime;
};

}  // namespace KelNet
