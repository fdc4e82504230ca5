/*
 * Keeps a process-wide, mutex-guarded list of share points; SetSharePoints replaces the list and
 * GetSharePoints copies it out. GetURLs builds URLs from a share point's prefixes by putting a
 * host name in place of "{host}". GetLocalHostName supplies the host name, or "localhost" when it
 * cannot be read.
 */
#include <KelSys/SharePoint.h>
#include <KelSys/Mutex.h>
#include <KelSys/TextFunctions.h>

#include <climits>
#include <unistd.h>

namespace KelSys {

namespace {

struct ShareTable {
    Mutex mutex;
    std::vector<SharePoint> sharePoints;
};

ShareTable& Table() {
    static ShareTable table;
    return table;
}

}  // namespace

void SetSharePoints(std::vector<SharePoint> sharePoints) {
    ShareTable& table = Table();
    MutexGuard guard(table.mutex);
    table.sharePoints = std::move(sharePoints);
}

std::vector<SharePoint> GetSharePoints() {
    ShareTable& table = Table();
    MutexGuard guard(table.mutex);
    return table.sharePoints;
}

std::vector<FileSpecURL> GetURLs(const SharePoint& sharePoint, const uni16string& host) {
    static const std::string kHostMark = "{host}";
    std::string hostText = ToUTF8(host);
    std::vector<FileSpecURL> urls;
    // Each prefix is taken by value, so the replacement leaves the stored share point unchanged.
    // Only the first "{host}" is replaced, and invalid or relative results are skipped.
    for (std::string prefix : sharePoint.urlPrefixes) {
        size_t mark = prefix.find(kHostMark);
        if (mark != std::string::npos) prefix.replace(mark, kHostMark.size(), hostText);
        FileSpecURL url(prefix);
        if (url.IsValid() && !url.IsRelative()) urls.push_back(std::move(url));
    }
    return urls;
}

std::string GetLocalHostName() {
    // Zeroed, with one byte kept spare, so the name stays terminated even if gethostname truncates
    // it.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "localhost";
    return name;
}

}  // namespace KelSys
