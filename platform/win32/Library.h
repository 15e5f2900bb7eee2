#pragma once
// Run-time library loading with its Win32 meanings: a library is loaded from a full path only (mapped
// like every engine path), so the system's library search path is never used.

#include "platform/win32/Types.h"

namespace win32 {

// A loaded library; null is never one.
using HMODULE = void*;
// An export, cast by the caller to the function type it has.
using FARPROC = void (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Loads the library at `path`, a full path ('\' and '/' separate, names found ignoring case). A name
// without a folder or a relative path is refused with ERROR_INVALID_PARAMETER; a file that does not
// load gives ERROR_MOD_NOT_FOUND. Null on failure.
HMODULE LoadLibraryW(const WCHAR* path);
// The export of that name, or null with ERROR_PROC_NOT_FOUND (ERROR_INVALID_HANDLE for a null module).
FARPROC GetProcAddress(HMODULE module, const char* name);
// Unloads the library once it is freed as often as it was loaded.
BOOL FreeLibrary(HMODULE module);

} // namespace win32
