// Helpers over sets of FileSpecs.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>

#include <vector>

namespace KelSys {
namespace FileSpecSupport {

// The deepest folder that holds every file (for one file, its folder).
// Invalid when the list is empty, any spec is invalid, or the only common
// folder is "/".
FileSpec GetCommonFolder(const std::vector<FileSpec>& files);

// A URL for a file: "file://<host><path>" with the host name of this
// machine and the path percent-encoded. Invalid for an invalid spec.
FileSpecURL CreateURLFromRemoteFile(const FileSpec& file);

}  // namespace FileSpecSupport

}  // namespace KelSys

// Callers also write FileSpecSupport:: without the library namespace.
namespace FileSpecSupport = KelSys::FileSpecSupport;
