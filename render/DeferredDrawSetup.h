#pragma once
// Work a drawer puts off until something draws, such as binding and clearing targets that may stay
// unused: armed, it runs once just before the next draw reaches the device (the device
// implementation calls RunDeferredDrawSetup once a draw's shader pass is known to draw) and is then
// disarmed. One set-up at a time, for the process's one device; main thread.

class DeferredDrawSetup {
public:
    virtual ~DeferredDrawSetup() = default;
    virtual void BeforeDraw() = 0;
};

// The armed set-up, or null.
DeferredDrawSetup*& ArmedDrawSetup();
// Disarms the armed set-up and runs it.
void RunDeferredDrawSetup();
