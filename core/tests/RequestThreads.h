#pragma once
// Test support: waits (at most five seconds) until no web request thread runs, so none outlives the test.

#include "core/web/WebRequestClient.h"

#include <chrono>
#include <thread>

inline void WaitForRequestThreads() {
    for (int wait = 0; wait < 5000 && WebRequestClient::RunningRequestThreads() > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
