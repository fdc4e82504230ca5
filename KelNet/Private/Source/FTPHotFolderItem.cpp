/*
 * Copies an entry's info, settled flag and stableSince, leaving children empty.
 */
#include "FTPHotFolderItem.h"

namespace KelNet {

FTPHotFolderItem FTPHotFolderItem::ShallowCopyOf(const FTPHotFolderItem& other) {
    FTPHotFolderItem copy(other.info);
    copy.settled = other.settled;
    copy.stableSince = other.stableSince;
    return copy;
}

}  // namespace KelNet
