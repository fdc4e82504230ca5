#include <KelSys/FileSupport.h>

#include <cstdlib>

namespace KelSys {
namespace FileSupport {

FileSpec GetPredefinedFolder(uint32_t folderType) {
    if (folderType != kTemporaryFolderType) return FileSpec();
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment && fromEnvironment[0] == '/') {
        FileSpec folder(fromEnvironment, true);
        if (folder.IsValid() && folder.IsAFolder() && !folder.IsASymlink()) return folder;
    }
    return FileSpec("/tmp", true);
}

}  // namespace FileSupport
}  // namespace KelSys
