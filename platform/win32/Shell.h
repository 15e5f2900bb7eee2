#pragma once
// The shell's special folders.

#include "platform/win32/Types.h"

#include <string>

namespace win32 {

// The user's documents folder (the shell's personal folder) as a Linux path, never created: the
// environment's XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of the user-dirs.dirs file in the
// XDG configuration folder, else $HOME/Documents. FALSE (and `out` unchanged) when no such folder
// exists.
BOOL GetPersonalFolder(std::u16string& out);

} // namespace win32
