#pragma once
// The window the engine draws into. The window layer implements it; null until it exists and in
// console-only mode.

#include <cstdint>

class Window {
public:
    virtual ~Window() = default;
    virtual void Center(std::int32_t width, std::int32_t height) = 0;
    virtual void Show() = 0;
    // Translates and dispatches every waiting message; never waits.
    virtual void PumpMessages() = 0;
    virtual void* GetHandle() = 0;
};
