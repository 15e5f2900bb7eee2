/*
 * Emulates a registry with a single key whose default value is built anew on each query from a
 * search of PATH. RegOpenKeyExW matches the name and hands out the address of a static integer;
 * the query and close calls just compare their handle with that address. No record of an opening
 * is kept, so closing changes nothing and the handle stays usable. Outcomes travel as return
 * codes, not through the last error.
 */
#include "platform/win32/Registry.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace win32 {

namespace {

// The one key there is; its address is its handle.
int browserCommandKey = 0;

// Folds ASCII capitals and turns '/' into '\' on both sides, so "HTTP/Shell/Open/Command" matches.
// Each unit maps to one unit, which is why unequal lengths can be refused first.
bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? char16_t(a[i] + 32) : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? char16_t(b[i] + 32) : b[i];
        if (x == u'/') {
            x = u'\\';
        }
        if (y == u'/') {
            y = u'\\';
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The first executable "xdg-open" in PATH's absolute folders.
std::string FindUrlOpener() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    // With "/usr/bin:/bin" the start moves through 0 and 9 to 14, past the size of 13, which ends
    // the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are skipped because they would depend on the current folder.
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate = folder + "/xdg-open";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

} // namespace

LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, DWORD, HKEY* result) {
    if (result == nullptr || subKey == nullptr) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    // The result is already null here, so a failed open leaves no stale handle with the caller.
    if (key != HKEY_CLASSES_ROOT || !SameNameNoCase(subKey, u"http\\shell\\open\\command")) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    *result = &browserCommandKey;
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (key != &browserCommandKey) {
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    if (valueName != nullptr && valueName[0] != u'\0') {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    // PATH is searched on every query, so the size can differ between a sizing call and the call
    // that fetches the text.
    const std::string opener = FindUrlOpener();
    if (opener.empty()) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    const std::u16string value = u"\"" + FromUtf8(opener) + u"\" \"%1\"";
    // Bytes, not characters, with the terminating zero: "/usr/bin/xdg-open" has 17 characters, the
    // quoted command 24, so 50 bytes are needed.
    const auto needed = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    if (type != nullptr) {
        *type = REG_SZ;
    }
    // Without a size the call can just confirm that the value exists; a buffer of unknown length
    // is refused.
    if (dataSize == nullptr) {
        return data == nullptr ? static_cast<LONG>(ERROR_SUCCESS)
                               : static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    // The caller's room must be read before the needed size overwrites it, or the fit test below
    // would always pass.
    const DWORD room = *dataSize;
    *dataSize = needed;
    if (data == nullptr) {
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    // Nothing is copied, but the needed size is already stored, so the caller can retry with a
    // larger buffer.
    if (room < needed) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.c_str(), needed);
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
    return key == &browserCommandKey ? static_cast<LONG>(ERROR_SUCCESS)
                                     : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

} // namespace win32
