/*
 * Checks thread priorities, start and release, events, the timer and the queue that carries tasks
 * to the main thread. The tests use real threads and order them with events or a join, not with
 * delays; only the timer test sleeps.
 */
#include "core/Thread.h"

#include "core/MainThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

TEST(ThreadTest, PriorityBands) {
    struct Case {
        float p;
        int expected;
    };
    // The exact ends 0 and 1 give -15 and 15, the bands between them -1, 0 and 1. 0.995 lies
    // between the top band and 1 and gives 0, as does 2.0, yet -1.0 gives -1.
    const Case cases[] = {{0.0f, -15}, {0.2f, -1},  {0.33f, -1}, {0.5f, 0}, {0.66f, 0}, {0.7f, 1},
                          {0.99f, 1},  {0.995f, 0}, {1.0f, 15},  {2.0f, 0}, {-1.0f, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(PriorityFromFloat(c.p), c.expected) << c.p;
    }
}

TEST(ThreadTest, EventWakesAWaitingThread) {
    struct Shared {
        Event go{true};
        Event done{true};
        std::atomic<int> stage{0};
    } shared;
    Thread* thread = nullptr;
    ASSERT_TRUE(StartThread(
        thread,
        [](Thread** self, void* argument) -> int {
            auto* s = static_cast<Shared*>(argument);
            // StartThread has to fill in the caller's pointer before the body runs.
            EXPECT_NE(*self, nullptr);
            s->go.Wait();
            s->stage = 2;
            s->done.Set();
            return 7;
        },
        &shared, 0.5f));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(thread->id, 0u);
    // Set before go, so the worker's 2 comes last; a body that did not wait could leave 1 behind.
    shared.stage = 1;
    shared.go.Set();
    shared.done.Wait();
    EXPECT_EQ(shared.stage.load(), 2);
    Thread::Release(thread);
    EXPECT_EQ(thread, nullptr);
}

TEST(ThreadTest, TimerMeasuresBackToBack) {
    HiResTimer timer;
    ASSERT_GT(timer.frequency, 0.0);
    timer.Start();
    SleepSeconds(0.02f);
    float first = timer.Elapsed();
    // Elapsed restarts the measurement, so this reading covers only the moment since the first.
    float second = timer.Elapsed();
    EXPECT_GE(first, 0.015f);
    EXPECT_LT(second, first);
}

TEST(ThreadTest, TimerWithoutCounterKeepsItsReading) {
    HiResTimer timer;
    // A frequency of 0 means no counter: Start leaves last alone and Elapsed gives 0 instead of
    // dividing by zero.
    timer.frequency = 0.0;
    timer.last = 1234;
    timer.Start();
    EXPECT_EQ(timer.last, 1234);
    EXPECT_EQ(timer.Elapsed(), 0.0f);
}

// A task runs at once on the main thread; from other threads it waits, in the order it came, for the
// main thread's queue run, which runs it once.
TEST(ThreadTest, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
    EXPECT_TRUE(IsMainThread());
    std::vector<std::string> ran;
    RunOnMainThread([&] { ran.push_back("main"); });
    EXPECT_EQ(ran, std::vector<std::string>{"main"});
    ran.clear();
    std::vector<bool> onMain;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        for (const char* name : {"first", "second", "third"}) {
            // name is captured by value because the loop is over when the task runs.
            RunOnMainThread([&ran, &onMain, name] {
                ran.push_back(name);
                onMain.push_back(IsMainThread());
            });
        }
    });
    worker.join();
    EXPECT_TRUE(ran.empty());
    RunMainThreadTasks();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
    RunMainThreadTasks();
    EXPECT_EQ(ran.size(), 3u);
}
