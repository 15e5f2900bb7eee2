/*
 * Prepares ODE in two stages, once for the process and once for each thread that uses it.
 * EnsurePhysicsThread always passes through InitPhysicsLibrary before it allocates thread data, so
 * the lock is initialised before a PhysicsScope enters it. The library's reports all end in
 * WriteLibraryReport.
 */
#include "world/physics/PhysicsLibrary.h"

#include "core/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <ode/ode.h>

namespace {

CriticalSection physicsLock;
std::once_flag initOnce;
thread_local bool threadReady = false;

void WriteLibraryReport(const char* kind, int number, const char* message, va_list args) {
    char text[1024];
    // A report longer than 1023 characters is cut, not overrun.
    std::vsnprintf(text, sizeof(text), message, args);
    LogError("ODE %S %d: %S", kind, number, text);
}

void OnMessage(int number, const char* message, va_list args) {
    WriteLibraryReport("message", number, message, args);
}
void OnDebug(int number, const char* message, va_list args) {
    WriteLibraryReport("internal error", number, message, args);
}
void OnError(int number, const char* message, va_list args) {
    WriteLibraryReport("error", number, message, args);
}

} // namespace

void InitPhysicsLibrary() {
    std::call_once(initOnce, [] {
        physicsLock.Init();
        // The handlers go in before dInitODE2, so reports made during initialisation reach the log
        // too.
        dSetMessageHandler(OnMessage);
        dSetDebugHandler(OnDebug);
        dSetErrorHandler(OnError);
        dInitODE2(0);
        for (const char* feature : {"ODE_double_precision", "ODE_EXT_trimesh"}) {
            if (dCheckConfiguration(feature) == 0) {
                LogError("Physics library lacks %S", feature);
            }
        }
    });
}

CriticalSection& PhysicsLock() {
    return physicsLock;
}

void EnsurePhysicsThread() {
    // The flag is thread-local, so this early return needs no lock.
    if (threadReady) {
        return;
    }
    InitPhysicsLibrary();
    dAllocateODEDataForThread(dAllocateMaskAll);
    threadReady = true;
}
