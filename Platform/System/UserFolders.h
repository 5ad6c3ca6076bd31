#pragma once
// The user's well-known folders (the shell's special folders on Windows).
#include <optional>
#include <string>

namespace Platform {

// The user's Documents folder, without a trailing separator: XDG_DOCUMENTS_DIR
// of $XDG_CONFIG_HOME/user-dirs.dirs (the file xdg-user-dir reads; "$HOME"
// expanded), else $HOME/Documents. nullopt when no home folder is known.
// The folder need not exist.
std::optional<std::string> DocumentsDir();

}  // namespace Platform
