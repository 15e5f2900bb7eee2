/*
 * Writes text to a file through the Win32 API, masking secret values on the way. Write and
 * WriteLine mask their text and meet in WriteBytes, which adds the time prefix and line ending
 * when autoTime is on and then echoes to the global logger if asked. WriteRaw goes straight to the
 * file, with neither masking nor prefix.
 */
#include "core/LogFile.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "platform/win32/Files.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Time.h"

#include <algorithm>

LogFile::LogFile(const WString& path, bool append, bool raw) {
    WString fullPath = raw ? path : ConsoleVariables.GetString(u"WritePath", WString()) + path;
    // Without FILE_WRITE_DATA every write goes to the end of the file.
    win32::DWORD access =
        append ? (win32::FILE_GENERIC_WRITE & ~win32::FILE_WRITE_DATA) : win32::FILE_GENERIC_WRITE;
    file = win32::CreateFileW(fullPath.c_str(), access, win32::FILE_SHARE_READ, nullptr,
                              append ? win32::OPEN_ALWAYS : win32::CREATE_ALWAYS,
                              win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read once here: changing the variable later does not affect a file already open.
    const WString logAutoTime = ConsoleVariables.GetString(u"LogAutoTime", u"1");
    autoTime = ToInt(logAutoTime, 0) != 0;
}

LogFile::~LogFile() {
    Close();
}

bool LogFile::IsOpen() const {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so both are tested.
    return file != nullptr && file != win32::INVALID_HANDLE_VALUE;
}

void LogFile::Write(const std::string& text) {
    const WString wide =
        WidenChars(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF)));
    MaskedText masked = MaskSecrets(wide);
    // Unmasked bytes go to the file as given.
    WriteBytes(masked.Text() == wide ? text : ToNarrow(masked.Text()), masked);
}

void LogFile::WriteLine(const WString& text) {
    WriteMasked(MaskSecrets(text));
}

// Characters above U+00FF lose their high byte: U+0416 is written as 0x16.
void LogFile::WriteMasked(const MaskedText& masked) {
    const WString& text = masked.Text();
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<char>(text[i] & 0xFF);
    }
    WriteBytes(bytes, masked);
}

// The echo does not depend on the file: it is sent even when the file is not open, and without the
// time prefix.
void LogFile::WriteBytes(const std::string& text, const MaskedText& echoText) {
    if (IsOpen()) {
        if (autoTime) {
            win32::SYSTEMTIME time{};
            win32::GetLocalTime(&time);
            // The prefix alone goes through the bounded formatter; the text is appended whole, so a
            // long text is neither cut nor lost.
            std::string line =
                ToNarrow(Format("%d-%02d-%02d %02d:%02d:%02d.%03d - ", time.wYear, time.wMonth, time.wDay,
                                time.wHour, time.wMinute, time.wSecond, time.wMilliseconds));
            line += text;
            line += "\r\n";
            WriteRaw(line.data(), static_cast<std::uint32_t>(line.size()));
        } else {
            WriteRaw(text.data(), static_cast<std::uint32_t>(text.size()));
        }
    }
    if (echo) {
        GetLogger()->Deliver(0, echoText);
    }
}

void LogFile::WriteRaw(const void* bytes, std::uint32_t count) {
    if (!IsOpen() || count == 0) {
        return;
    }
    // WriteFile requires a place for the written count when no OVERLAPPED is given.
    win32::DWORD written = 0;
    win32::WriteFile(file, bytes, count, &written, nullptr);
}

void LogFile::Close() {
    if (IsOpen()) {
        win32::CloseHandle(file);
    }
    // Makes a second Close, such as the destructor's, do nothing.
    file = win32::INVALID_HANDLE_VALUE;
}
