// Modes of the per-job folders (access copies, resubmit folders) and the files copied into
// them. The server program sets them from its configuration at start.
#pragma once

#include <sys/types.h>

namespace Vessa {

inline constexpr mode_t kDefaultJobFolderMode = 02770;
inline constexpr mode_t kDefaultJobFileMode = 0660;

void SetJobFolderModes(mode_t folderMode, mode_t fileMode);
mode_t GetJobFolderMode();
mode_t GetJobFileMode();

}  // namespace Vessa
