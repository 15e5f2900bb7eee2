#include "platform/win32/Process.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <cerrno>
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
    const WCHAR* program =
        applicationName != nullptr && applicationName[0] != u'\0' ? applicationName : commandLine;
    if (program == nullptr || program[0] == u'\0' || currentDirectory != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = MapPath(program);
    std::string argumentZero = ToUtf8(commandLine != nullptr ? std::u16string_view(commandLine) : program);
    char* argv[] = {argumentZero.data(), nullptr};
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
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

} // namespace win32
