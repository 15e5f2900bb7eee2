#include "core/Thread.h"

#include "core/Logger.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Time.h"

namespace {

struct StartRecord {
    ThreadFunction function;
    void* argument;
    float priority;
};

win32::DWORD ThreadTrampoline(void* parameter) {
    auto* record = static_cast<StartRecord*>(parameter);
    ThreadFunction function = record->function;
    void* argument = record->argument;
    float priority = record->priority;
    delete record;

    auto* self = new Thread();
    self->handle = win32::GetCurrentThread();
    self->id = win32::GetCurrentThreadId();
    win32::SetThreadPriority(self->handle, PriorityFromFloat(priority));
    int result = function(&self, argument);
    if (self != nullptr) {
        win32::CloseHandle(self->handle);
        delete self;
    }
    return static_cast<win32::DWORD>(result);
}

} // namespace

void Thread::Release(Thread*& holder) {
    if (holder == nullptr) {
        return;
    }
    win32::CloseHandle(holder->handle);
    delete holder;
    holder = nullptr;
}

bool StartThread(Thread*& out, ThreadFunction function, void* argument, float priority) {
    out = nullptr;
    auto* thread = new Thread();
    auto* record = new StartRecord{function, argument, priority};
    win32::DWORD id = 0;
    win32::HANDLE handle = win32::CreateThread(nullptr, 0, ThreadTrampoline, record, 0, &id);
    if (handle == nullptr) {
        delete record;
        delete thread;
        LogError("StartThread: the thread could not be started");
        return false;
    }
    thread->id = id;
    thread->handle = handle;
    out = thread;
    return true;
}

int PriorityFromFloat(float priority) {
    if (priority == 0.0f) {
        return win32::THREAD_PRIORITY_IDLE;
    }
    if (priority <= 0.33f) {
        return win32::THREAD_PRIORITY_BELOW_NORMAL;
    }
    if (priority <= 0.66f) {
        return win32::THREAD_PRIORITY_NORMAL;
    }
    if (priority <= 0.99f) {
        return win32::THREAD_PRIORITY_ABOVE_NORMAL;
    }
    if (priority == 1.0f) {
        return win32::THREAD_PRIORITY_TIME_CRITICAL;
    }
    return win32::THREAD_PRIORITY_NORMAL;
}

Event::Event(bool autoReset) {
    handle = win32::CreateEventW(nullptr, autoReset ? win32::FALSE : win32::TRUE, win32::FALSE, nullptr);
}

Event::~Event() {
    Close();
}

void Event::Close() {
    if (handle != nullptr) {
        win32::CloseHandle(handle);
        handle = nullptr;
    }
}

void Event::Wait() {
    win32::WaitForSingleObject(handle, win32::INFINITE);
}

void Event::Set() {
    win32::SetEvent(handle);
}

void SleepSeconds(float seconds) {
    float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) {
        win32::Sleep(0);
    } else if (ms >= 4294967040.0f) {
        win32::Sleep(win32::INFINITE - 1);
    } else {
        win32::Sleep(static_cast<win32::DWORD>(ms));
    }
}

HiResTimer::HiResTimer() {
    win32::LARGE_INTEGER f{};
    if (win32::QueryPerformanceFrequency(&f)) {
        frequency = static_cast<double>(f.QuadPart);
    }
}

void HiResTimer::Start() {
    if (frequency > 0.0) {
        win32::LARGE_INTEGER now{};
        win32::QueryPerformanceCounter(&now);
        last = now.QuadPart;
    }
}

float HiResTimer::Elapsed() {
    if (frequency <= 0.0) {
        return 0.0f;
    }
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    double seconds = static_cast<double>(now.QuadPart - last) / frequency;
    last = now.QuadPart;
    return static_cast<float>(seconds);
}
