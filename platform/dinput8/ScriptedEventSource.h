#pragma once
// An event source that a test scripts in place of SDL: it presses keys, moves the mouse, attaches
// controllers and records the force feedback the devices send. dinput::SetEventSource(&scripted).

#include "platform/dinput8/EventSource.h"

#include <vector>

namespace dinput {

class ScriptedEventSource : public EventSource {
public:
    struct PlayedEffect {
        HapticEffect effect;
        int uploads = 0;
        bool running = false;
        DWORD iterations = 0;
        bool destroyed = false;
    };
    struct Controller {
        ControllerDesc desc;
        ControllerState state;
        bool attached = true;
        int openCount = 0;
        DWORD gain = DI_FFNOMINALMAX;
        bool autocenter = true;
        std::vector<PlayedEffect> effects; // by effect id
    };

    void Key(DWORD scanCode, bool down);
    void MouseMove(LONG dx, LONG dy);
    // Notches of 120, positive away from the user.
    void MouseWheel(LONG notches);
    void MouseButton(int button, bool down);
    // Attaches a controller; its index.
    int AddController(const ControllerDesc& desc);
    void RemoveController(int index);
    void SetButton(int index, int button, bool down);
    void SetAxis(int index, ControllerAxis axis, LONG raw);
    void SetPov(int index, int pov, DWORD value);
    void AdvanceTime(DWORD milliseconds) { now += milliseconds; }

    void TakeEvents(std::vector<DeviceEvent>& out) override;
    DWORD Milliseconds() override { return now; }
    int ControllerCount() override { return static_cast<int>(controllers.size()); }
    bool GetController(int index, ControllerDesc& out) override;
    bool OpenController(int index) override;
    void CloseController(int index) override;
    bool ReadController(int index, ControllerState& out) override;
    void CaptureMouse(HWND window, bool capture) override;
    int UploadEffect(int controller, int effectId, const HapticEffect& effect) override;
    bool RunEffect(int controller, int effectId, DWORD iterations) override;
    bool StopEffect(int controller, int effectId) override;
    void DestroyEffect(int controller, int effectId) override;
    bool SetGain(int controller, DWORD gain) override;
    bool SetAutocenter(int controller, bool on) override;

    // The played effect of an id, or null.
    PlayedEffect* Effect(int controller, int effectId);

    std::vector<Controller> controllers;
    std::vector<DeviceEvent> pending;
    DWORD now = 1000;
    bool mouseCaptured = false;
    HWND captureWindow = nullptr;

private:
    Controller* Find(int index);
};

} // namespace dinput
