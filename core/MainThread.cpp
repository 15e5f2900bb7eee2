/*
 * Runs a task at once on the main thread, or parks it in a mutex-guarded queue that
 * RunMainThreadTasks empties one task at a time.
 */
#include "core/MainThread.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id mainThreadId = std::this_thread::get_id();

struct TaskQueue {
    std::mutex lock;
    std::deque<std::function<void()>> tasks;
};

TaskQueue& Queue() {
    static TaskQueue queue;
    return queue;
}

} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

void RunOnMainThread(std::function<void()> task) {
    if (!task) {
        return;
    }
    if (IsMainThread()) {
        task();
        return;
    }
    TaskQueue& queue = Queue();
    std::lock_guard hold(queue.lock);
    queue.tasks.push_back(std::move(task));
}

void RunMainThreadTasks() {
    TaskQueue& queue = Queue();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard hold(queue.lock);
            if (queue.tasks.empty()) {
                return;
            }
            // The task is moved out so that it runs after the lock is released: std::mutex is not
            // recursive, and other threads can go on queueing during a long task.
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();
    }
}
