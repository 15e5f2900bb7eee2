#pragma once
// The engine's lock: a re-entrant critical section created by Init. A section that was never
// initialised (or was deleted) locks nothing, so locks of code that runs before start-up are harmless.

namespace win32 {
struct CRITICAL_SECTION;
}

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { Delete(); }

    void Init();
    void Delete();
    void Enter();
    void Leave();
    bool IsInitialized() const { return section != nullptr; }

private:
    win32::CRITICAL_SECTION* section = nullptr;
};

// A section initialised when it is made: the lock of program-wide state, as a function-local static
// (made on first use, so it also serves code that runs before start-up).
class InitializedCriticalSection : public CriticalSection {
public:
    InitializedCriticalSection() { Init(); }
};

// Holds a section for the scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& s) : lock(s) { lock.Enter(); }
    ~CriticalSectionLock() { lock.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& lock;
};
