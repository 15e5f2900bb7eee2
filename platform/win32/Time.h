#pragma once
// The high-resolution performance counter, the tick count and the local time.

#include "platform/win32/Types.h"

namespace win32 {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     // 1 = January
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// A monotonic counter in ticks of QueryPerformanceFrequency (nanoseconds here). Both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
// The current local time of the system's time zone.
void GetLocalTime(SYSTEMTIME* time);

} // namespace win32
