/*
 * Plays the part of the input devices from calls made by a script, with no hardware behind it.
 * Key, mouse and controller calls append changes to one queue, which TakeEvents hands over and
 * empties. Controller calls also update a stored state that ReadController copies out, so polling
 * and queued changes agree. Force-feedback calls drive nothing; they record what was uploaded,
 * started, stopped or destroyed so that it can be looked at afterwards. No lock is taken, so all
 * calls have to come from one thread.
 */
#include "platform/dinput8/ScriptedEventSource.h"

namespace dinput {

// Scan codes are cut to a byte, so 0x1C8 arrives as 0xC8.
void ScriptedEventSource::Key(DWORD scanCode, bool down) {
    pending.push_back({DeviceKind::KEYBOARD, 0, scanCode & 0xFF, down ? 0x80u : 0u});
}

void ScriptedEventSource::MouseMove(LONG dx, LONG dy) {
    if (dx != 0) {
        pending.push_back({DeviceKind::MOUSE, 0, DIMOFS_X, static_cast<DWORD>(dx)});
    }
    if (dy != 0) {
        pending.push_back({DeviceKind::MOUSE, 0, DIMOFS_Y, static_cast<DWORD>(dy)});
    }
}

void ScriptedEventSource::MouseWheel(LONG notches) {
    pending.push_back({DeviceKind::MOUSE, 0, DIMOFS_Z, static_cast<DWORD>(notches * 120)});
}

// Masked to the eight mouse buttons: 8 wraps round to button 0.
void ScriptedEventSource::MouseButton(int button, bool down) {
    pending.push_back({DeviceKind::MOUSE, 0, DIMOFS_BUTTON0 + DWORD(button & 7), down ? 0x80u : 0u});
}

int ScriptedEventSource::AddController(const ControllerDesc& desc) {
    Controller c;
    c.desc = desc;
    controllers.push_back(c);
    return static_cast<int>(controllers.size()) - 1;
}

// Marks the slot and keeps it, so the indexes given out by AddController stay valid.
void ScriptedEventSource::RemoveController(int index) {
    if (Controller* c = Find(index)) {
        c->attached = false;
    }
}

void ScriptedEventSource::SetButton(int index, int button, bool down) {
    Controller* c = Find(index);
    if (c == nullptr || button < 0 || button >= MAX_CONTROLLER_BUTTONS) {
        return;
    }
    // The state changes even while nobody has the controller open; only the queued change depends
    // on that. A device that opens it later reads the button as held but gets no event for the
    // earlier press. SetAxis and SetPov work the same way.
    c->state.buttons[button] = down ? 0x80 : 0;
    if (c->openCount > 0) {
        pending.push_back({DeviceKind::CONTROLLER, index, DIJOFS_BUTTON(button), down ? 0x80u : 0u});
    }
}

void ScriptedEventSource::SetAxis(int index, ControllerAxis axis, LONG raw) {
    // In the order of ControllerAxis, which also indexes the state's axes.
    static constexpr DWORD OFFSETS[AXIS_COUNT] = {DIJOFS_X,  DIJOFS_Y,  DIJOFS_Z,         DIJOFS_RX,
                                                  DIJOFS_RY, DIJOFS_RZ, DIJOFS_SLIDER(0), DIJOFS_SLIDER(1)};
    Controller* c = Find(index);
    if (c == nullptr || axis < 0 || axis >= AXIS_COUNT) {
        return;
    }
    c->state.axes[axis] = raw;
    if (c->openCount > 0) {
        pending.push_back({DeviceKind::CONTROLLER, index, OFFSETS[axis], static_cast<DWORD>(raw)});
    }
}

void ScriptedEventSource::SetPov(int index, int pov, DWORD value) {
    Controller* c = Find(index);
    if (c == nullptr || pov < 0 || pov >= MAX_CONTROLLER_POVS) {
        return;
    }
    c->state.povs[pov] = value;
    if (c->openCount > 0) {
        pending.push_back({DeviceKind::CONTROLLER, index, DIJOFS_POV(pov), value});
    }
}

void ScriptedEventSource::TakeEvents(std::vector<DeviceEvent>& out) {
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
}

bool ScriptedEventSource::GetController(int index, ControllerDesc& out) {
    Controller* c = Find(index);
    if (c == nullptr || !c->attached) {
        return false;
    }
    out = c->desc;
    return true;
}

bool ScriptedEventSource::OpenController(int index) {
    Controller* c = Find(index);
    if (c == nullptr || !c->attached) {
        return false;
    }
    ++c->openCount;
    return true;
}

// Works on a removed controller too, so opens and closes still pair up after RemoveController.
void ScriptedEventSource::CloseController(int index) {
    if (Controller* c = Find(index); c != nullptr && c->openCount > 0) {
        --c->openCount;
    }
}

bool ScriptedEventSource::ReadController(int index, ControllerState& out) {
    Controller* c = Find(index);
    if (c == nullptr || !c->attached) {
        return false;
    }
    out = c->state;
    return true;
}

// Only recorded; a release also clears the window.
void ScriptedEventSource::CaptureMouse(HWND window, bool capture) {
    mouseCaptured = capture;
    captureWindow = capture ? window : nullptr;
}

int ScriptedEventSource::UploadEffect(int controller, int effectId, const HapticEffect& effect) {
    Controller* c = Find(controller);
    // The type's bit must be set in the description: a controller with effectTypes 1 takes
    // CONSTANT (type 0) and refuses the rest.
    if (c == nullptr || !c->attached || !c->desc.forceFeedback ||
        (c->desc.effectTypes & (1u << effect.type)) == 0) {
        return -1;
    }
    // An id is the position in the controller's effect list. Destroyed entries stay there, so ids
    // are not reused and an old id is refused.
    if (effectId < 0) {
        c->effects.push_back({});
        effectId = static_cast<int>(c->effects.size()) - 1;
    } else if (effectId >= static_cast<int>(c->effects.size()) || c->effects[effectId].destroyed) {
        return -1;
    }
    c->effects[effectId].effect = effect;
    // Counts the first upload and each later change.
    ++c->effects[effectId].uploads;
    return effectId;
}

bool ScriptedEventSource::RunEffect(int controller, int effectId, DWORD iterations) {
    PlayedEffect* e = Effect(controller, effectId);
    if (e == nullptr) {
        return false;
    }
    e->running = true;
    e->iterations = iterations;
    return true;
}

bool ScriptedEventSource::StopEffect(int controller, int effectId) {
    PlayedEffect* e = Effect(controller, effectId);
    if (e == nullptr) {
        return false;
    }
    e->running = false;
    return true;
}

void ScriptedEventSource::DestroyEffect(int controller, int effectId) {
    if (PlayedEffect* e = Effect(controller, effectId)) {
        e->running = false;
        e->destroyed = true;
    }
}

bool ScriptedEventSource::SetGain(int controller, DWORD gain) {
    Controller* c = Find(controller);
    if (c == nullptr || !c->desc.gain) {
        return false;
    }
    // Kept as given, without scaling or a limit.
    c->gain = gain;
    return true;
}

bool ScriptedEventSource::SetAutocenter(int controller, bool on) {
    Controller* c = Find(controller);
    if (c == nullptr || !c->desc.autocenter) {
        return false;
    }
    c->autocenter = on;
    return true;
}

// Null for an unknown controller, an id out of range or a destroyed effect. The pointer lasts only
// until the next upload or AddController, which may move the entries.
ScriptedEventSource::PlayedEffect* ScriptedEventSource::Effect(int controller, int effectId) {
    Controller* c = Find(controller);
    if (c == nullptr || effectId < 0 || effectId >= static_cast<int>(c->effects.size()) ||
        c->effects[effectId].destroyed) {
        return nullptr;
    }
    return &c->effects[effectId];
}

// Checks the range only. Removed controllers are found as well, so callers that must refuse them
// test `attached` themselves.
ScriptedEventSource::Controller* ScriptedEventSource::Find(int index) {
    return index >= 0 && index < static_cast<int>(controllers.size()) ? &controllers[index] : nullptr;
}

} // namespace dinput
