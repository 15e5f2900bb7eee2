#pragma once
// Worker threads with a priority from 0 to 1, events between threads, a sleep in seconds and the
// high-resolution frame timer. Every worker thread of the program is started by StartThread.

#include "platform/win32/Types.h"

#include <cstdint>

// A started thread: its handle and id. StartThread makes one for the caller and one inside the new
// thread for the thread itself; the two are separate objects.
class Thread {
public:
    virtual ~Thread() = default;

    // Closes the handle, deletes the object and clears the holder; the thread itself runs on.
    static void Release(Thread*& holder);

    win32::HANDLE handle = nullptr;
    std::uint32_t id = 0;
};

// Runs on the new thread with its own Thread holder and the argument; the result is the exit code.
using ThreadFunction = int (*)(Thread** self, void* argument);

// Starts `function(self, argument)` at once on a new thread with PriorityFromFloat(priority).
// On success stores the caller's Thread in `out` and returns true; on failure logs, leaves `out`
// null and returns false.
bool StartThread(Thread*& out, ThreadFunction function, void* argument, float priority);

// 0 -> idle (-15); up to 0.33 -> below normal (-1); up to 0.66 -> normal (0); up to 0.99 -> above
// normal (1); exactly 1 -> time critical (15); anything else -> normal. Negative values give -1.
int PriorityFromFloat(float priority);

// A Win32 event, unnamed and not signalled at creation; manual reset unless autoReset.
class Event {
public:
    explicit Event(bool autoReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Close();
    // Waits without a time-out.
    void Wait();
    void Set();

    win32::HANDLE handle = nullptr;
};

// Sleeps seconds * 1000 milliseconds, cut towards zero; 0 yields.
void SleepSeconds(float seconds);

// Measures time back to back with the performance counter. Belongs to one thread.
class HiResTimer {
public:
    HiResTimer();
    // Takes the current counter as the last reading (nothing without a counter).
    void Start();
    // Seconds since the last reading, which then becomes now. 0 without a counter.
    float Elapsed();

    std::int64_t last = 0;
    double frequency = 0.0;
};
