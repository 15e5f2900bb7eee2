#pragma once
// The main thread and the work other threads hand to it: menus, windows and the program's modules
// belong to the main thread, and a server game's worker asks for such a change through this queue.

#include <functional>

// True on the thread that started the program.
bool IsMainThread();

// On the main thread the task runs at once; on any other thread it is queued, in order, for the
// main thread's next RunMainThreadTasks.
void RunOnMainThread(std::function<void()> task);

// Runs the queued tasks in the order they came, those queued while it runs included; the engine
// frame's last step calls it. Main thread.
void RunMainThreadTasks();
