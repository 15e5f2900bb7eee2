#pragma once
// Threads, events, waits, critical sections and Sleep with their Win32 meanings, over the C++ library.

#include "platform/win32/Types.h"

namespace win32 {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts a thread running `start(parameter)` at once (creation flags and stack size are ignored).
// Writes the new thread's id to `threadId` when it is not null. Returns null when the thread
// could not be started. The handle stays valid until CloseHandle, even after the thread ended.
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// The pseudo-handle of the calling thread; CloseHandle on it does nothing.
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
// Records the priority of the thread (Linux threads of one process share one scheduling class;
// lower priorities are also applied as a nice value where the system allows it).
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// The thread's exit code, or STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// An unnamed event (the name must be null). Manual-reset events stay signalled until ResetEvent.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event to be signalled or a thread to end. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Releases a handle of CreateThread or CreateEventW (or of the file layer). FALSE for a bad handle.
BOOL CloseHandle(HANDLE object);

// Suspends the calling thread; 0 gives up the rest of its time slice.
void Sleep(DWORD milliseconds);

// A re-entrant lock: the thread that holds it may enter it again and must leave as often.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

} // namespace win32
