#pragma once
// Work on open descriptors shared by the path functions, File and the
// client tree (Platform-internal: callers outside Platform use those).
#include "Platform/System/File.h"

namespace Platform {

// Empties the folder open as `folder` (which it closes), depth first; links
// are removed, never followed. Whatever cannot be removed stays.
void EmptyFolder(int folder);

// The open(2) flags of an access and a disposition (O_CLOEXEC included);
// -1 for a value outside the enumerations.
int OpenFlagsOf(FileAccess access, FileDisposition disposition);

}  // namespace Platform
