#pragma once
// The shell's special folders and its open operation.

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

#include <string>

namespace win32 {

// The user's documents folder (the shell's personal folder) as a Linux path, never created: the
// environment's XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of the user-dirs.dirs file in the
// XDG configuration folder, else $HOME/Documents. FALSE (and `out` unchanged) when no such folder
// exists.
BOOL GetPersonalFolder(std::u16string& out);

// The effective user's account name with its terminator into `buffer`; `size` holds the buffer's
// length in characters and receives the characters written, the terminator counted. When it does not
// fit, FALSE with ERROR_INSUFFICIENT_BUFFER and `size` the length needed; FALSE with
// ERROR_INVALID_PARAMETER for a null size, and with ERROR_NOT_FOUND when the account has no name.
BOOL GetUserNameW(WCHAR* buffer, DWORD* size);

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_NOASSOC = 31;

// The "open" operation (or a null one) on a program: `file` (an engine path, mapped; one pair of
// surrounding double quotes is dropped) starts without a shell and without waiting, with the parameter
// line handed over whole as its one argument (none when it is null or empty). The window, folder and
// show command are ignored. A value above 32 on success, else SE_ERR_FNF (no such program),
// SE_ERR_ACCESSDENIED or SE_ERR_NOASSOC (another operation, or no file).
HINSTANCE ShellExecuteW(HWND window, const WCHAR* operation, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int showCommand);

} // namespace win32
