// Share points: local folders that clients reach under other URLs
// (e.g. "smb://host/share/"). The table is configured by the program; the
// default is empty, so only "file" URLs map.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <KelSys/Uni16.h>

#include <string>
#include <vector>

namespace KelSys {

struct SharePoint {
    // The local root of the share.
    FileSpec folder;
    // URL prefixes under which the root is reached, each naming the root
    // folder itself; "{host}" stands for the host name given to GetURLs.
    // Example: "smb://{host}/jobs/".
    std::vector<std::string> urlPrefixes;
};

// Replaces the table (thread-safe; readers get a copy).
void SetSharePoints(std::vector<SharePoint> sharePoints);
// The share points in the order they were set.
std::vector<SharePoint> GetSharePoints();
// The URLs under which `sharePoint` is reached from `host`.
std::vector<FileSpecURL> GetURLs(const SharePoint& sharePoint, const uni16string& host);

// This machine's host name ("localhost" when it has none).
std::string GetLocalHostName();

}  // namespace KelSys
