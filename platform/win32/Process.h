#pragma once
// Starting processes with the Win32 meaning, over posix_spawn.

#include "platform/win32/Types.h"

#include <cstddef>
#include <cstdint>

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

// The pseudo handle that names the calling process.
HANDLE GetCurrentProcess();

// The fields Linux can fill; the rest are 0.
struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    std::size_t PeakWorkingSetSize;
    std::size_t WorkingSetSize;
    std::size_t QuotaPeakPagedPoolUsage;
    std::size_t QuotaPagedPoolUsage;
    std::size_t QuotaPeakNonPagedPoolUsage;
    std::size_t QuotaNonPagedPoolUsage;
    std::size_t PagefileUsage;
    std::size_t PeakPagefileUsage;
};

// Only the calling process: the working set is its resident pages (/proc/self/statm), the pagefile
// usage its virtual size. FALSE for another process, a short record or an unreadable statm.
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

// Pins the calling thread and the threads it starts later to the cores of the mask (bit n: core n).
// FALSE for another process or a mask that names no available core.
BOOL SetProcessAffinityMask(HANDLE process, std::uintptr_t mask);

} // namespace win32
