/*
 * Runs threads, events, priorities and critical sections through the Win32 calls and checks what
 * the waits and queries report. Started threads get a pointer to a local variable of the test, so
 * the test waits for the thread to end before it reads that variable or lets it go out of scope. A
 * wait with a timeout of 0 polls the object without blocking.
 */
#include "platform/win32/Threads.h"

#include <atomic>
#include <gtest/gtest.h>
#include <utility>

using namespace win32;

TEST(ThreadsTest, ThreadRunsAndReportsExitCode) {
    std::atomic<int> ran{0};
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            // The lambda has to convert to a plain function pointer, so it captures nothing and
            // reaches the counter through p.
            static_cast<std::atomic<int>*>(p)->store(1);
            return 42;
        },
        &ran, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(CloseHandle(thread));
    // The first close ended the handle, so a second close and a wait on it both have to fail.
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

TEST(ThreadsTest, AutoResetEventReleasesOneWaitManualStaysSet) {
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    SetEvent(autoEvent);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    // The successful wait above reset the event, so this one finds it clear.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

    // Created already set, so no SetEvent is needed, and a wait does not clear it.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    CloseHandle(autoEvent);
    CloseHandle(manual);
}

TEST(ThreadsTest, PriorityIsKeptPerThread) {
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // 7 is not one of the priority levels and is refused.
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    int seen = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            *static_cast<int*>(p) = GetThreadPriority(GetCurrentThread());
            return 0;
        },
        &seen, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(seen, THREAD_PRIORITY_TIME_CRITICAL);
    // The other thread raised its own priority, and this thread's must not have moved.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(ThreadsTest, CriticalSectionIsReentrant) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner may enter again without blocking, and has to leave as many times as it entered.
    EnterCriticalSection(&section);
    // Starts as true, so the check fails if the thread never stores its result. The attempt needs
    // another thread because the owner would succeed.
    bool otherGotIt = true;
    std::pair<CRITICAL_SECTION*, bool*> args(&section, &otherGotIt);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* args = static_cast<std::pair<CRITICAL_SECTION*, bool*>*>(p);
            *args->second = TryEnterCriticalSection(args->first) != FALSE;
            return 0;
        },
        &args, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_FALSE(otherGotIt);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}
