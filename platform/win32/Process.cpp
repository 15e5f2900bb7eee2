/*
 * Starts child processes through posix_spawn and reads or changes the calling process through
 * getpid, /proc/self/statm and sched_setaffinity. The functions share no state of their own. The
 * two that take a process handle accept just the value GetCurrentProcess returns, so they act on
 * the caller alone. CreateProcessW explains a failure through the last error, while the memory and
 * affinity calls return a bare FALSE and set none.
 */
#include "platform/win32/Process.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <cerrno>
#include <cstdio>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace win32 {

BOOL CreateProcessW(const WCHAR* applicationName, const WCHAR* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const WCHAR* currentDirectory, void* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    (void)processAttributes;
    (void)threadAttributes;
    (void)inheritHandles;
    (void)creationFlags;
    (void)environment;
    (void)startupInfo;
    // An empty application name counts as absent, the same as null.
    const WCHAR* program =
        applicationName != nullptr && applicationName[0] != u'\0' ? applicationName : commandLine;
    if (program == nullptr || program[0] == u'\0' || currentDirectory != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = MapPath(program);
    // A named, writable string, because argv takes char* and its buffer must live until the spawn
    // returns.
    std::string argumentZero = ToUtf8(commandLine != nullptr ? std::u16string_view(commandLine) : program);
    char* argv[] = {argumentZero.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not read here. It does not search
    // PATH either: the mapped path must lead to the program.
    int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        // A path that runs through a regular file (ENOTDIR) counts as not found; other errors,
        // such as ENOMEM, end up as ERROR_INVALID_PARAMETER.
        SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND
                     : error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED
                                                         : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (processInformation != nullptr) {
        *processInformation = PROCESS_INFORMATION{nullptr, nullptr, static_cast<DWORD>(pid), 0};
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
    // A size above the record's own passes, since no more than the known record is written.
    if (process != GetCurrentProcess() || counters == nullptr || size < sizeof(PROCESS_MEMORY_COUNTERS)) {
        return FALSE;
    }
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return FALSE;
    }
    unsigned long long total = 0;
    unsigned long long resident = 0;
    // The first two numbers of statm are the total and the resident size, both in pages.
    const int read = std::fscanf(file, "%llu %llu", &total, &resident);
    std::fclose(file);
    if (read != 2) {
        return FALSE;
    }
    // Turns pages into bytes: 2560 resident pages of 4096 bytes give a working set of 10485760.
    const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    *counters = PROCESS_MEMORY_COUNTERS{};
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize = static_cast<std::size_t>(resident * page);
    // statm has no high-water mark, so both peaks repeat the value of this moment and can fall
    // between calls.
    counters->PeakWorkingSetSize = counters->WorkingSetSize;
    counters->PagefileUsage = static_cast<std::size_t>(total * page);
    counters->PeakPagefileUsage = counters->PagefileUsage;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, std::uintptr_t mask) {
    if (process != GetCurrentProcess()) {
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // The first bound avoids a shift by the mask's full width, which is undefined; the second
    // stays inside the set. Mask 0x5 selects cores 0 and 2.
    for (unsigned core = 0; core < sizeof mask * 8 && core < CPU_SETSIZE; ++core) {
        if ((mask >> core) & 1u) {
            CPU_SET(core, &set);
        }
    }
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? TRUE : FALSE;
}

} // namespace win32
