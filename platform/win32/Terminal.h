#pragma once
// The terminal the program runs in: standard input read with a timeout, and the standard streams kept
// open. Any thread.

#include <cstddef>

namespace win32 {

enum TerminalRead {
    TERMINAL_DATA,    // bytes were read
    TERMINAL_TIMEOUT, // nothing arrived in time (or a signal interrupted the wait)
    TERMINAL_END,     // the input has ended or cannot be read
};

// Waits at most `milliseconds` for standard input, then reads up to `capacity` bytes into `buffer`;
// `outCount` holds how many (0 unless TERMINAL_DATA).
TerminalRead ReadStandardInput(char* buffer, std::size_t capacity, int milliseconds, std::size_t& outCount);

// A standard stream that is closed would hand its number to the next file opened, and the console
// would then read or write that file: each closed one is opened on the null device.
void KeepStandardStreamsOpen();

} // namespace win32
