// Predefined folders of the system.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/FourCharCode.h>

#include <cstdint>

namespace KelSys {
namespace FileSupport {

// The system's temporary folder: $TMPDIR when it names an existing folder,
// else "/tmp".
inline constexpr uint32_t kTemporaryFolderType = MakeFourCharCode("temp");

// The folder of the given type; invalid for a type this system does not know.
FileSpec GetPredefinedFolder(uint32_t folderType);

}  // namespace FileSupport
}  // namespace KelSys
