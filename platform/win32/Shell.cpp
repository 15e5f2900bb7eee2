/*
 * Answers three questions of the Windows shell from Linux sources: the account name from the
 * password database, the documents folder from the environment and the user-dirs.dirs file, and
 * the start of a program through posix_spawn. The folder lookup gathers one candidate path and
 * tests it once at the end. The helpers in the unnamed namespace report a missing value as an
 * empty string, which moves the lookup on to its next source.
 */
#include "platform/win32/Shell.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace win32 {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The path must be absolute, since a relative one would depend on the working directory. stat
// follows links, so a link to a folder passes.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The documents folder named by user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..." or "/...".
std::string FromUserDirs(const std::string& home) {
    std::string config = Environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset, so the lookup goes on under the home folder.
    if (config.empty() || config[0] != '/') {
        if (home.empty()) {
            return {};
        }
        config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::size_t end = line.find('"', key.size());
        if (end == std::string::npos) {
            return {};
        }
        std::string value = line.substr(key.size(), end - key.size());
        // $HOME is replaced only as a whole path part: with home /home/u, "$HOME/Docs" gives
        // /home/u/Docs, while "$HOMEX/Docs" is returned unchanged and later fails IsFolder for
        // want of a leading slash.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            return home.empty() ? std::string() : home + value.substr(5);
        }
        return value;
    }
    return {};
}

} // namespace

BOOL GetUserNameW(WCHAR* buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    // The strings of the entry point into this buffer, so the name is copied out while it is still
    // alive.
    std::string scratch(16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        name = found->pw_name;
    }
    if (name.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    const std::u16string wide = FromUtf8(name);
    // Counted in UTF-16 units with the terminator: "root" needs 5, so a size of 4 fails and
    // receives 5.
    const DWORD needed = static_cast<DWORD>(wide.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    *size = needed;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetPersonalFolder(std::u16string& out) {
    std::string home = Environment("HOME");
    std::string folder = Environment("XDG_DOCUMENTS_DIR");
    if (folder.empty()) {
        folder = FromUserDirs(home);
    }
    if (folder.empty() && !home.empty()) {
        folder = home + "/Documents";
    }
    // Trailing slashes go, but a lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (!IsFolder(folder)) {
        return FALSE;
    }
    out = FromUtf8(folder);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND, const WCHAR* operation, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR*, int) {
    const auto result = [](int code) {
        return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
    };
    if (operation != nullptr && std::u16string_view(operation) != u"open") {
        return result(SE_ERR_NOASSOC);
    }
    std::u16string program = file != nullptr ? file : u"";
    if (program.size() >= 2 && program.front() == u'"' && program.back() == u'"') {
        program = program.substr(1, program.size() - 2);
    }
    if (program.empty()) {
        return result(SE_ERR_NOASSOC);
    }
    std::string path = MapPath(program);
    std::string argument = ToUtf8(parameters != nullptr ? std::u16string_view(parameters) : u"");
    // An empty argument becomes the null that ends the list early, so the program sees no empty
    // parameter. Parameters "-a -b" arrive as the single string argv[1].
    char* argv[] = {path.data(), argument.empty() ? nullptr : argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, and unlike posix_spawnp it does not search
    // PATH.
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        return result(error == EACCES || error == EPERM ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
    }
    // Reaped in the background, so that the caller never waits.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return result(42);
}

} // namespace win32
