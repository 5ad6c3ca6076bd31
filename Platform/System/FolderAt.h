#pragma once
// Folder work on open descriptors, shared by the path functions and the
// client tree (Platform-internal: callers outside Platform use those).

namespace Platform {

// Empties the folder open as `folder` (which it closes), depth first; links
// are removed, never followed. Whatever cannot be removed stays.
void EmptyFolder(int folder);

}  // namespace Platform
