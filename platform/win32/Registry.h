#pragma once
// A read-only registry with the one key the engine reads: the default value of
// "http\shell\open\command" under HKEY_CLASSES_ROOT is the desktop's URL opener ("xdg-open" found on
// PATH, as "\"<path>\" \"%1\""), absent when none is installed. Every other key is missing.

#include "platform/win32/Types.h"

#include <cstdint>

namespace win32 {

using HKEY = void*;
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000u));

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD REG_SZ = 1;
constexpr LONG ERROR_MORE_DATA = 234;

// ERROR_SUCCESS and the key in `result`, else ERROR_FILE_NOT_FOUND (the key is missing) or
// ERROR_INVALID_PARAMETER. Names ignore case; '\' separates.
LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, DWORD samDesired, HKEY* result);
// A value of an opened key; a null or empty name is the default value. The text is copied with its
// terminating zero into `data` when it fits in `*dataSize` bytes (ERROR_MORE_DATA when not); `*dataSize`
// becomes the bytes needed. ERROR_FILE_NOT_FOUND when the value is absent.
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegCloseKey(HKEY key);

} // namespace win32
