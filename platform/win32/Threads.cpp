/*
 * Builds Win32 threads, events and critical sections on the C++ library. Handles are keys of one
 * table, guarded by one mutex, whose entries share ownership of kernel objects; a wait looks the
 * object up, lets go of the table and then blocks on the object's own mutex and condition
 * variable. A created thread holds a reference to its object as well, so closing the handle does
 * not disturb it. Critical sections stay outside the table and own a recursive mutex directly.
 */
#include "platform/win32/Threads.h"

#include "platform/win32/Win32Local.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace win32 {

namespace {

std::mutex& ThreadsHandleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<HANDLE, std::shared_ptr<KernelObject>>& HandleTable() {
    // Allocated and never deleted, so that detached threads still running at process exit do not
    // find the table destroyed.
    static auto* table = new std::unordered_map<HANDLE, std::shared_ptr<KernelObject>>();
    return *table;
}

// Changed only under the table's mutex. Handles run 0x100, 0x104, 0x108 and so on, and a closed
// one is not handed out again.
std::uintptr_t nextHandle = 0x100;

// All bits set but the lowest. Table handles are multiples of 4, so none can equal it.
HANDLE const CURRENT_THREAD_PSEUDO_HANDLE = reinterpret_cast<HANDLE>(~std::uintptr_t(1));

// Waits on a condition with the Win32 time-out rules.
template <typename Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Pred pred) {
    // INFINITE needs its own branch: taken as a number it would end the wait after about 49.7
    // days. In both branches the predicate is tested first and after each wake-up, so spurious
    // wake-ups do no harm and a time-out of 0 merely polls.
    if (milliseconds == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
}

// The end of a thread as something to wait for. The finished flag is never cleared, so waits that
// begin after the end succeed at once. The mutex guards the exit code, priority and tid, which
// other threads read through the handle.
class ThreadObject : public KernelObject {
public:
    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex);
        return WaitFor(done, lock, milliseconds, [this] { return finished; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    void Finish(DWORD code) {
        std::lock_guard lock(mutex);
        exitCode = code;
        finished = true;
        done.notify_all();
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    // Stays 0 until the new thread has stored its own kernel id.
    pid_t tid = 0;
};

// An event is a flag under a mutex. Setting it twice before a wait counts as one signal, since
// nothing is counted.
class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex);
        if (!WaitFor(changed, lock, milliseconds, [this] { return signalled; })) {
            return WAIT_TIMEOUT;
        }
        // An auto-reset event is cleared under the same lock that saw it signalled, so one Set
        // lets just one waiter through.
        if (!manualReset) {
            signalled = false;
        }
        return WAIT_OBJECT_0;
    }

    void Set() {
        std::lock_guard lock(mutex);
        signalled = true;
        if (manualReset) {
            changed.notify_all();
        } else {
            changed.notify_one();
        }
    }

    void Reset() {
        std::lock_guard lock(mutex);
        signalled = false;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool manualReset;
    bool signalled;
};

// CreateThread and GetCurrentThreadId draw from this one counter. It starts at 1, which leaves 0
// to mean that a thread has no id yet.
std::atomic<DWORD> nextThreadId{1};

thread_local DWORD currentThreadId = 0;
thread_local std::shared_ptr<ThreadObject> currentThread;
thread_local int currentPriority = THREAD_PRIORITY_NORMAL;

// Nice values for the lowered priorities; raising a priority needs rights a game does not have.
void ApplyNice(pid_t tid, int priority) {
    int nice = 0;
    if (priority <= THREAD_PRIORITY_IDLE) {
        nice = 19;
    } else if (priority < THREAD_PRIORITY_NORMAL) {
        nice = 5;
    }
    if (nice > 0) {
        // On Linux a thread id given here changes that thread alone. Priorities -1 and -2 give
        // nice 5, and -15 gives 19. The result is ignored because the nice value is only an extra.
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
}

} // namespace

// The default for kinds of object that cannot be waited on; threads and events override it.
DWORD KernelObject::Wait(DWORD) {
    return WAIT_FAILED;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(ThreadsHandleMutex());
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle);
    nextHandle += 4;
    HandleTable().emplace(handle, std::move(object));
    return handle;
}

// Returns a shared reference, so an object in use outlives a CloseHandle made meanwhile by another
// thread.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    std::lock_guard lock(ThreadsHandleMutex());
    auto it = HandleTable().find(handle);
    return it == HandleTable().end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object; // destroyed outside the lock
    std::lock_guard lock(ThreadsHandleMutex());
    auto it = HandleTable().find(handle);
    if (it == HandleTable().end()) {
        return false;
    }
    object = std::move(it->second);
    HandleTable().erase(it);
    return true;
}

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD,
                    DWORD* threadId) {
    if (start == nullptr) {
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    // The id is set and written out before the thread starts, so the start routine can already
    // rely on it.
    object->id = nextThreadId.fetch_add(1);
    if (threadId != nullptr) {
        *threadId = object->id;
    }
    HANDLE handle = AddHandle(object);
    try {
        // The lambda holds its own reference, which keeps the object alive when the creator closes
        // the handle early.
        std::thread([object, start, parameter] {
            currentThreadId = object->id;
            currentThread = object;
            {
                std::lock_guard lock(object->mutex);
                object->tid = static_cast<pid_t>(syscall(SYS_gettid));
            }
            DWORD code = start(parameter);
            currentThread.reset();
            // Comes after the start routine has returned, so whoever wakes from a wait finds the
            // final exit code.
            object->Finish(code);
        }).detach();
    } catch (const std::system_error&) {
        // No thread was started, so the entry added above is taken out again.
        RemoveHandle(handle);
        return nullptr;
    }
    return handle;
}

HANDLE GetCurrentThread() {
    return CURRENT_THREAD_PSEUDO_HANDLE;
}

DWORD GetCurrentThreadId() {
    // Threads not made by CreateThread, such as the main one, get their id on first request.
    if (currentThreadId == 0) {
        currentThreadId = nextThreadId.fetch_add(1);
    }
    return currentThreadId;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    bool valid = priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
                 (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
    if (!valid) {
        return FALSE;
    }
    if (thread == CURRENT_THREAD_PSEUDO_HANDLE) {
        currentPriority = priority;
        // Null in a thread that CreateThread did not make; its priority lives only in the
        // thread-local value.
        if (currentThread) {
            std::lock_guard lock(currentThread->mutex);
            currentThread->priority = priority;
        }
        ApplyNice(static_cast<pid_t>(syscall(SYS_gettid)), priority);
        return TRUE;
    }
    auto object = FindHandleAs<ThreadObject>(thread);
    if (!object) {
        return FALSE;
    }
    std::lock_guard lock(object->mutex);
    object->priority = priority;
    // The check and the call stay under one lock. Finish needs that lock too, so the thread cannot
    // end in between and leave its tid to be reused by another.
    if (object->tid != 0 && !object->finished) {
        ApplyNice(object->tid, priority);
    }
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    if (thread == CURRENT_THREAD_PSEUDO_HANDLE) {
        return currentPriority;
    }
    auto object = FindHandleAs<ThreadObject>(thread);
    if (!object) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard lock(object->mutex);
    return object->priority;
}

// A thread that itself returns 259 cannot be told from a running one by this code; a wait with
// time-out 0 can tell.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto object = FindHandleAs<ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        return FALSE;
    }
    std::lock_guard lock(object->mutex);
    *exitCode = object->exitCode;
    return TRUE;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
    if (name != nullptr) {
        return nullptr; // named events are not supported
    }
    return AddHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto object = FindHandleAs<EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = FindHandleAs<EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // Held for the whole wait, so the object survives even if its handle is closed meanwhile.
    auto target = FindHandle(object);
    if (!target) {
        return WAIT_FAILED;
    }
    return target->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE object) {
    if (object == CURRENT_THREAD_PSEUDO_HANDLE) {
        return TRUE;
    }
    // Drops only the table's reference: a running thread goes on.
    return RemoveHandle(object) ? TRUE : FALSE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Must come before any other use of the section, and be paired with one DeleteCriticalSection made
// when no thread holds the lock.
void InitializeCriticalSection(CRITICAL_SECTION* section) {
    section->impl = new std::recursive_mutex();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return static_cast<std::recursive_mutex*>(section->impl)->try_lock() ? TRUE : FALSE;
}

// Only the thread that entered may leave, once for each successful enter.
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

} // namespace win32
