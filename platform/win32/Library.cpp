/*
 * Puts the Win32 library calls on top of dlopen, dlsym and dlclose. The handle LoadLibraryW
 * returns is dlopen's own, which the other two pass straight back, and failures are told through
 * the last error.
 */
#include "platform/win32/Library.h"

#include "platform/win32/Files.h"

#include <dlfcn.h>
#include <string>

namespace win32 {

HMODULE LoadLibraryW(const WCHAR* path) {
    // Takes a leading separator or a ':' in second place, so "D:\x.so" goes on and "x.so" does
    // not. path[0] is tested before path[1] so that an empty string is not read past its
    // terminator.
    if (path == nullptr || !(path[0] == u'\\' || path[0] == u'/' || (path[0] != 0 && path[1] == u':'))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string linuxPath = MapPath(path);
    if (linuxPath.empty() || linuxPath[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* library = ::dlopen(linuxPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return library;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace win32
