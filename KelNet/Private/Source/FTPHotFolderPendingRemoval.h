// An entry of the FTP hot folder whose removal on the server failed, kept to be retried.
#pragma once

#include "FTPHotFolderItem.h"

#include <string>

namespace KelNet {

struct FTPHotFolderPendingRemoval {
    // The entry's folder relative to the remote folder: "" or names each followed by "/".
    std::string folderPath;
    FTPHotFolderItem item;
};

}  // namespace KelNet
