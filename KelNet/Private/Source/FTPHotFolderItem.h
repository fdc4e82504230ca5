// One entry of the FTP hot folder's monitored tree. Not part of the library's interface.
#pragma once

#include <KelNet/FTPFileInfo.h>

#include <string>
#include <vector>

namespace KelNet {

class FTPHotFolderItem {
public:
    FTPHotFolderItem() = default;
    explicit FTPHotFolderItem(const FTPFileInfo& info) : info(info) {}
    // The entry with its state but without its children.
    static FTPHotFolderItem ShallowCopyOf(const FTPHotFolderItem& other);

    std::string GetName() const { return info.GetName(); }
    bool IsFolder() const { return info.IsDirectory(); }

    FTPFileInfo info;
    // Found settled once; a changed entry is a new item, so this is never cleared.
    bool settled = false;
    std::vector<FTPHotFolderItem> children;
    // The check time since which the entry's listing time has stayed the same.
    unsigned stableSince = 0;
};

}  // namespace KelNet
