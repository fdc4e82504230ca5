/*
 * Locates predefined folders. Only the temporary folder type is supported, and every other type
 * yields an invalid spec.
 */
#include <KelSys/FileSupport.h>

#include <cstdlib>
#include <sys/stat.h>

namespace KelSys {
namespace FileSupport {

FileSpec GetPredefinedFolder(uint32_t folderType) {
    if (folderType != kTemporaryFolderType) return FileSpec();
    const char* fromEnvironment = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute and lstat finds a real folder, so a symlink or a
    // missing path falls back to /tmp.
    if (fromEnvironment && fromEnvironment[0] == '/') {
        struct stat info;
        if (::lstat(fromEnvironment, &info) == 0 && S_ISDIR(info.st_mode)) {
            return FileSpec(fromEnvironment, true);
        }
    }
    return FileSpec("/tmp", true);
}

}  // namespace FileSupport
}  // namespace KelSys
