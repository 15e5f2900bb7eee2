#pragma once
// The physics library's process-wide set-up and its one lock. Every thread that calls the library goes
// through PhysicsScope (or EnsurePhysicsThread) first, so worker threads need no set-up of their own.

#include "core/CriticalSection.h"

// Runs once per process, on whichever thread comes first: initialises the library, logs a missing
// double-precision or triangle-mesh build, sends the library's messages, debug and error reports to the
// engine log and initialises PhysicsLock. Later calls do nothing.
void InitPhysicsLibrary();

// The re-entrant lock around collision passes, pair tests, mesh builds, steps and geometry creation
// and destruction (the library is built without thread-safe collision).
CriticalSection& PhysicsLock();

// InitPhysicsLibrary, then the library's per-thread data once for the calling thread.
void EnsurePhysicsThread();

// EnsurePhysicsThread and PhysicsLock for the scope.
class PhysicsScope {
public:
    PhysicsScope() {
        EnsurePhysicsThread();
        PhysicsLock().Enter();
    }
    ~PhysicsScope() { PhysicsLock().Leave(); }
    PhysicsScope(const PhysicsScope&) = delete;
    PhysicsScope& operator=(const PhysicsScope&) = delete;
};
