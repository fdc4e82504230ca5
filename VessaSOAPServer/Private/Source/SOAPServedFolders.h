// The folders the job service serves, and the checks that keep every client path inside
// them: containment on canonical paths (symlinks resolved), per-job folders that refuse
// symlinks, and copies written without following a link.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecURL.h>
#include <VessaSOAPServer/JobFolderModes.h>

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace Vessa {

class Queue;
class SOAPServer;

// Marks access-copy and resubmit folders; it is not the place-holder tag, so such a folder is
// never taken for a place holder.
inline constexpr char kJobFolderMarker[] = ".jobfolder";
// Longest name of an access-copy folder ("Job <id>").
inline constexpr std::size_t kAccessCopyFolderNameLength = 127;

// The canonical path (symlinks resolved, a missing tail kept as written); empty when the
// file is invalid or the path cannot be resolved.
std::filesystem::path CanonicalPathOf(const KelSys::FileSpec& file);
// The path is the folder or lies below it (both canonical).
bool IsPathInside(const std::filesystem::path& path, const std::filesystem::path& folder);
// The file lies inside (or is) one of the folders, compared canonically.
bool IsInsideAnyFolder(const KelSys::FileSpec& file, const std::vector<KelSys::FileSpec>& folders);

// The server's data folders as local folders (those whose URLs convert).
std::vector<KelSys::FileSpec> GetDataFolderSpecs(SOAPServer& server);
// The server's upload folders for the queue (null: for no particular queue), the valid ones.
std::vector<KelSys::FileSpec> GetUploadFolderSpecs(SOAPServer& server, Queue* queue);

// Place holders made in the temporary folder when no upload folder gave one: served like
// those in upload folders, while the temporary folder itself is not. The last
// kMaxFallbackPlaceHolders are remembered; remembering one more forgets the oldest.
inline constexpr std::size_t kMaxFallbackPlaceHolders = 4096;
void RememberFallbackPlaceHolder(const KelSys::FileSpec& folder);
bool IsFallbackPlaceHolder(const KelSys::FileSpec& folder);

// The folder of access copies and resubmit place holders: the first valid upload folder of
// no particular queue, else the system's temporary folder.
KelSys::FileSpec GetResubmitTempFolder();

// A job ID that may name a folder: no "/", no NUL, not "." or "..", not empty.
bool IsUsableFolderName(const std::string& name);
// The per-job folder of that name in the parent, made (with its marker) when missing. Invalid
// when the name is unusable, the path is a symlink or no folder, or it cannot be made.
KelSys::FileSpec MakeJobFolder(const KelSys::FileSpec& parent, const std::string& name);
// Copies a file into the folder under the same name, never following a link at the target.
bool CopyFileNoFollow(const KelSys::FileSpec& from, const KelSys::FileSpec& to);
// Deletes a folder and its contents without following symlinks.
bool DeleteFolderNoFollow(const KelSys::FileSpec& folder);

}  // namespace Vessa
