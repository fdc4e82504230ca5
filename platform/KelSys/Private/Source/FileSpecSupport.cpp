/*
 * Derives shared folders and file URLs from FileSpec values. GetCommonFolder narrows a running
 * prefix of parent folders element by element across all inputs. CreateURLFromRemoteFile builds a
 * file URL that carries the local host name.
 */
#include <KelSys/FileSpecSupport.h>
#include <KelSys/SharePoint.h>

namespace KelSys {
namespace FileSpecSupport {

// For "/a/b/x.txt" and "/a/c/y.txt" the result is "/a". The result is invalid for an empty list or
// for any invalid entry.
FileSpec GetCommonFolder(const std::vector<FileSpec>& files) {
    if (files.empty()) return FileSpec();
    std::filesystem::path common;
    bool first = true;
    for (const FileSpec& file : files) {
        if (!file.IsValid()) return FileSpec();
        std::filesystem::path folder = file.GetPath().parent_path();
        if (first) {
            common = folder;
            first = false;
            continue;
        }
        std::filesystem::path shared;
        auto a = common.begin();
        auto b = folder.begin();
        // Only matching leading elements are kept, so the prefix can only shrink with each file.
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        common = shared;
    }
    // The root alone is no common folder: unrelated files share only it.
    if (common.empty() || common == common.root_path()) return FileSpec();
    return FileSpec(common, true);
}

FileSpecURL CreateURLFromRemoteFile(const FileSpec& file) {
    return FileSpecURL::FromFileSpec(file, GetLocalHostName());
}

}  // namespace FileSpecSupport
}  // namespace KelSys
