/*
 * Sends http and https addresses to the user's browser. OpenWebPage refuses other addresses, finds
 * the browser's program through ReadBrowserCommand and BrowserProgram, and hands program and
 * address to the current launcher, which is ShellLauncher unless SetWebPageLauncher replaced it.
 * The program is looked up at the first accepted address and kept for the run.
 */
#include "ui/WebPage.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/Window.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Shell.h"

#include <cstdint>

namespace {

bool ShellLauncher(const WString& program, const WString& address) {
    const win32::HINSTANCE result = win32::ShellExecuteW(nullptr, u"open", program.c_str(), address.c_str(),
                                                         nullptr, win32::SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; lower ones are error codes.
    return reinterpret_cast<std::intptr_t>(result) > 32;
}

WebPageLauncher launcher = &ShellLauncher;

WString ReadBrowserCommand() {
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExW(win32::HKEY_CLASSES_ROOT, u"http\\shell\\open\\command", 0, win32::KEY_READ,
                             &key) != 0) {
        return {};
    }
    WString command;
    win32::DWORD size = 0;
    // Without a buffer this query only asks for the size, which counts bytes: 2 is one UTF-16
    // character.
    if (win32::RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size) == 0 && size >= 2) {
        command.assign(size / 2, u'\0');
        if (win32::RegQueryValueExW(key, nullptr, nullptr, nullptr,
                                    reinterpret_cast<win32::BYTE*>(command.data()), &size) != 0) {
            command.clear();
        }
        // The stored size normally includes the terminating null, which would otherwise stay in
        // the command as a character.
        while (!command.empty() && command.back() == u'\0') {
            command.pop_back();
        }
    }
    win32::RegCloseKey(key);
    return command;
}

bool StartsWithNoCase(const WString& text, const char16_t* prefix) {
    const WString start(prefix);
    return text.size() > start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

} // namespace

WString BrowserProgram(const WString& command) {
    std::size_t start = command.find_first_not_of(u' ');
    if (start == WString::npos) {
        return {};
    }
    WString program;
    if (command[start] == u'"') {
        const std::size_t end = command.find(u'"', start + 1);
        // Without a closing quote the rest of the command is the program.
        program = command.substr(start + 1, end == WString::npos ? WString::npos : end - start - 1);
    } else {
        const std::size_t end = command.find(u' ', start);
        program = command.substr(start, end == WString::npos ? WString::npos : end - start);
    }
    // The quotes were cut off above: "C:\A B\b.exe" -x gives C:\A B\b.exe, which is quoted again
    // here.
    if (program.find(u' ') != WString::npos) {
        program = FormatW(u"\"%s\"", program);
    }
    return program;
}

bool IsWebAddress(const WString& address) {
    return StartsWithNoCase(address, u"http://") || StartsWithNoCase(address, u"https://");
}

void SetWebPageLauncher(WebPageLauncher replacement) {
    launcher = replacement != nullptr ? replacement : &ShellLauncher;
}

bool OpenWebPage(const WString& address) {
    if (!IsWebAddress(address)) {
        LogPrintf("OpenWebPage: %s is not a web address", address);
        return false;
    }
    static const WString program = BrowserProgram(ReadBrowserCommand());
    if (!launcher(program, address)) {
        LogPrintf("OpenWebPage: no browser started for %s", address);
        return false;
    }
    if (Engine.window != nullptr) {
        win32::ShowWindow(Engine.window->GetHandle(), win32::SW_MINIMIZE);
    }
    return true;
}
