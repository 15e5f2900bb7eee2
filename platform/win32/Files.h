#pragma once
// Files and folders with their Win32 and C runtime meanings. Every call takes an engine path: '\' and
// '/' both separate, each component is found ignoring case among the folder's real entries, and what
// does not exist yet is created with the case given. Narrow paths are in the ANSI code page
// (Windows-1252); paths handed to Linux are UTF-8.

#include "platform/win32/Types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct zlib_filefunc_def_s;

namespace win32 {

// ---- Path mapping

// The Linux path of an engine path. Existing components take the case found on disk (an exact match
// first, else the first entry equal ignoring case, in sorted order); missing ones keep the case given.
// A leading '\' or '/' is the root and a drive prefix such as "D:" stands for the root too; empty
// components and "." are dropped, ".." stays as it is. The empty path maps to the empty string.
std::string MapPath(std::u16string_view enginePath);
// The same for a narrow ANSI path.
std::string MapPathAnsi(std::string_view ansiPath);

// ---- Errors

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// The calling thread's last error of the calls below.
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- C runtime files (narrow ANSI paths)

// fopen of the mapped path; modes as the C library's ("rb", "wb", "ab", "r+b" ...).
FILE* fopen(const char* path, const char* mode);
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
int remove(const char* path);
// The descriptor of an open C stream, and the CRT's commit: waits until the descriptor's written bytes
// are on the disk (0, or -1 with errno).
int _fileno(FILE* stream);
int _commit(int fd);

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

struct _finddata_t {
    unsigned attrib;
    std::int64_t time_create;
    std::int64_t time_access;
    std::int64_t time_write;
    std::uint32_t size;
    char name[260]; // ANSI; characters outside the code page become '?'
};

// Folder search with the Windows wildcard rules in the last component: '*' any run of characters,
// '?' any one character (or none at the end of the name or before its extension), "*" and "*.*" every
// entry (also "." and ".."), a pattern ending in '.' names without an extension; letters match ignoring
// case. Files and folders are both found (folders carry _A_SUBDIR), in case-insensitive name order.
// -1 with errno ENOENT when nothing matches.
std::intptr_t _findfirst(const char* pattern, _finddata_t* data);
// 0 and the next entry, or -1 at the end.
int _findnext(std::intptr_t handle, _finddata_t* data);
int _findclose(std::intptr_t handle);

// ---- Win32 files and folders (wide paths)

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_GENERIC_READ = 0x00120089;
constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02; // accepted; Linux has no hidden attribute
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8; // returns once the rename is on the disk

// Opens or creates a file; INVALID_HANDLE_VALUE and GetLastError on failure. Write access that
// lacks FILE_WRITE_DATA but has FILE_APPEND_DATA writes every block at the end of the file.
// Share mode 0 takes an exclusive advisory lock on the file for as long as the handle is open: while
// another handle (of any process) holds it, an opener with share mode 0 fails with
// ERROR_SHARING_VIOLATION and the file is left as it was. Openers that share are never refused.
// The handle is closed with CloseHandle (platform/win32/Threads.h).
HANDLE CreateFileW(const WCHAR* path, DWORD desiredAccess, DWORD shareMode, void* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* bytesWritten, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE file);

// Creates one folder with the case given; FALSE with ERROR_ALREADY_EXISTS when a folder or file of
// that name (ignoring case) exists, ERROR_PATH_NOT_FOUND when its parent does not.
BOOL CreateDirectoryW(const WCHAR* path, void* security);
BOOL RemoveDirectoryW(const WCHAR* path);
BOOL DeleteFileW(const WCHAR* path);
// Renames a file; with MOVEFILE_REPLACE_EXISTING an existing target is replaced in one step.
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);
DWORD GetFileAttributesW(const WCHAR* path);

// The current folder as a Linux path. Returns its length without the terminator when it fits in
// `bufferLength` units, else the length needed with the terminator (nothing written).
DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer);
BOOL SetCurrentDirectoryW(const WCHAR* path);
// The full path of the running program (module must be null). Same length rules as above, except that
// a path that does not fit is cut and terminated, the result is the buffer's length, and the last error
// is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD bufferLength);

// ---- Zip archives

// Fills minizip's file functions so that archives are opened through the path mapping (the name
// minizip is given is an ANSI engine path). Works for unzOpen2 and zipOpen2.
void fill_win32_filefunc(zlib_filefunc_def_s* functions);

} // namespace win32
