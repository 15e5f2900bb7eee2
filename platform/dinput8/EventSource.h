#pragma once
// Where the DirectInput stand-in's input comes from: SDL (the default, fed by the window layer's
// message pump) or a source that a test scripts (platform/dinput8/ScriptedEventSource.h). Devices read
// the current source; engine code is the same with either. Main thread.

#include "platform/dinput8/DInput8.h"

#include <string>
#include <vector>

namespace dinput {

enum class DeviceKind {
    KEYBOARD,
    MOUSE,
    CONTROLLER,
};

// One change of a device, in DirectInput's terms. Keyboard: offset = scan code, data 0x80 pressed or
// 0 released. Mouse: DIMOFS_X, DIMOFS_Y, DIMOFS_Z with the movement as a LONG (the wheel 120 a notch,
// positive away from the user); DIMOFS_BUTTON0 + n with 0x80 or 0. Controller: DIJOFS_* offsets, axes
// as raw positions -32768..32767, POVs in hundredths of a degree (INFINITE when centred), buttons
// 0x80 or 0.
struct DeviceEvent {
    DeviceKind device;
    int controller; // index in the source's controller list
    DWORD offset;
    DWORD data;
};

// Axis slots, in the order of DIJOYSTATE2's axes.
enum ControllerAxis {
    AXIS_X,
    AXIS_Y,
    AXIS_Z,
    AXIS_RX,
    AXIS_RY,
    AXIS_RZ,
    AXIS_SLIDER0,
    AXIS_SLIDER1,
    AXIS_COUNT,
};
constexpr int MAX_CONTROLLER_BUTTONS = 128;
constexpr int MAX_CONTROLLER_POVS = 4;

// A force-feedback effect as the device receives it. Levels are on -10000..10000 (magnitudes,
// saturations and dead bands 0..10000), times in microseconds, the direction polar in hundredths of
// a degree; the effect's gain is still to be applied by the source.
struct HapticEffect {
    enum Type {
        CONSTANT,
        RAMP,
        SINE,
        SQUARE,
        TRIANGLE,
        SAWTOOTH_UP,
        SAWTOOTH_DOWN,
        SPRING,
        DAMPER,
        INERTIA,
        FRICTION,
        CUSTOM,
        TYPE_COUNT,
    };
    struct Condition {
        LONG offset = 0;
        LONG positiveCoefficient = 0;
        LONG negativeCoefficient = 0;
        DWORD positiveSaturation = 0;
        DWORD negativeSaturation = 0;
        LONG deadBand = 0;
    };

    Type type = CONSTANT;
    DWORD duration = INFINITE;
    DWORD startDelay = 0;
    DWORD gain = DI_FFNOMINALMAX;
    DWORD axes = 1;
    LONG direction = 0;
    LONG level = 0;     // constant
    LONG rampStart = 0; // ramp
    LONG rampEnd = 0;
    DWORD magnitude = 0; // periodic
    LONG offset = 0;
    DWORD phase = 0;
    DWORD period = 0;
    Condition conditions[2]; // one per axis
    bool envelope = false;
    DWORD attackLevel = 0;
    DWORD attackTime = 0;
    DWORD fadeLevel = 0;
    DWORD fadeTime = 0;
    DWORD channels = 1; // custom
    DWORD samplePeriod = 0;
    std::vector<LONG> samples;
};

struct ControllerDesc {
    std::u16string name;
    GUID product{};
    GUID instance{};
    bool gamepad = false;
    DWORD axisMask = 0; // bit i: axis slot i exists
    int buttons = 0;
    int povs = 0;
    bool forceFeedback = false;
    int forceFeedbackAxes = 0;
    DWORD effectTypes = 0;   // bit i: HapticEffect::Type i can play
    bool gain = false;       // the device gain can be set
    bool autocenter = false; // auto-centring can be switched
};

struct ControllerState {
    LONG axes[AXIS_COUNT] = {}; // raw -32768..32767
    DWORD povs[MAX_CONTROLLER_POVS] = {INFINITE, INFINITE, INFINITE, INFINITE};
    BYTE buttons[MAX_CONTROLLER_BUTTONS] = {};
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // Appends every change since the last call to `out`, oldest first.
    virtual void TakeEvents(std::vector<DeviceEvent>& out) = 0;
    // The time stamp of changes, in milliseconds.
    virtual DWORD Milliseconds() = 0;

    // The controllers, looked up afresh; an index keeps naming the same controller, and a removed
    // one stays in the list and answers false.
    virtual int ControllerCount() = 0;
    virtual bool GetController(int index, ControllerDesc& out) = 0;
    // Starts and stops reading a controller (its changes and state); calls pair up.
    virtual bool OpenController(int index) = 0;
    virtual void CloseController(int index) = 0;
    virtual bool ReadController(int index, ControllerState& out) = 0;

    // An exclusive mouse: the pointer hidden and held in the window, relative movement only.
    virtual void CaptureMouse(HWND window, bool capture) = 0;

    // Force feedback on an open controller: a new effect (effectId -1) or a changed one; the effect's
    // id, or -1 when the device cannot take it.
    virtual int UploadEffect(int controller, int effectId, const HapticEffect& effect) = 0;
    virtual bool RunEffect(int controller, int effectId, DWORD iterations) = 0;
    virtual bool StopEffect(int controller, int effectId) = 0;
    virtual void DestroyEffect(int controller, int effectId) = 0;
    // Gain 0..10000.
    virtual bool SetGain(int controller, DWORD gain) = 0;
    virtual bool SetAutocenter(int controller, bool on) = 0;
};

// Every device reads `source` from now on; null returns to SDL. Not owned; set it before devices are
// created and keep it alive while they exist.
void SetEventSource(EventSource* source);
EventSource& CurrentEventSource();

} // namespace dinput
