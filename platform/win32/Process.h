#pragma once
// Starting processes with the Win32 meaning, over posix_spawn.

#include "platform/win32/Types.h"

namespace win32 {

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts `applicationName` (an engine path, mapped; without one the command line names the program)
// as a new process and returns at once, without waiting for it. Linux has no command-line string: the
// command line is handed over whole as the argument zero, so nothing in it can add arguments. The
// process attributes, inheritance, creation flags, environment and start-up information are ignored
// (the child inherits the environment and the open descriptors that are not close-on-exec), and
// `currentDirectory` must be null: the child starts in the current folder. Without an application name
// the whole command line is the program. The returned handles are null and the child is never waited
// for. FALSE with the last error when the program cannot be started.
BOOL CreateProcessW(const WCHAR* applicationName, const WCHAR* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const WCHAR* currentDirectory, void* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// The calling process's id.
DWORD GetCurrentProcessId();

} // namespace win32
