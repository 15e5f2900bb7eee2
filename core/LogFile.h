#pragma once
// A plain text log file below WritePath, with an optional local-time prefix on every line. Each log
// file belongs to one owner and takes no lock.

#include "core/EngineString.h"
#include "core/Format.h"
#include "core/Secrets.h"
#include "platform/win32/Types.h"

#include <string>

class LogFile {
public:
    // Opens (append: keeps what is there and writes at the end) or creates the file; `raw` skips the
    // WritePath prefix. The time prefix is on unless the console variable LogAutoTime is 0. A file
    // that does not open writes nothing.
    LogFile(const WString& path, bool append, bool raw = false);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // With the time prefix: "%d-%02d-%02d %02d:%02d:%02d.%03d - %s\r\n"; without: the bytes as given.
    // Secret values are masked first (core/Secrets.h). With echo on, the text also goes to the global
    // logger at level 0.
    void Write(const std::string& text);
    // The low byte of each character, secret values masked, then as Write.
    void WriteLine(const WString& text);
    void WriteMasked(const MaskedText& text);
    void WriteRaw(const void* bytes, std::uint32_t count);
    void Close();
    bool IsOpen() const;

    // Formats with secret values in the arguments masked (FormatMasked), then WriteMasked.
    template <typename... Args>
    void Printf(const char* format, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        WriteMasked(FormatMasked(format, FormatArgs(list, sizeof...(Args))));
    }

    win32::HANDLE file;
    bool autoTime = true;
    bool echo = false;

private:
    // The bytes to the file (with the time prefix when on), the text to the logger when echo is on.
    void WriteBytes(const std::string& bytes, const MaskedText& echoText);
};

// Formats with the engine formatter and writes the text to the log file, one byte per character.
template <typename... Args>
void FormatNarrow(LogFile& logFile, const char* format, const Args&... args) {
    logFile.Printf(format, args...);
}
