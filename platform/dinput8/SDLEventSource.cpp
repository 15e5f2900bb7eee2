// The SDL source: the keyboard and mouse events the window layer's message pump reads, joysticks and
// game controllers, and force feedback through SDL's haptic API.

#include "platform/dinput8/DInput8Local.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/SDLWindow.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace dinput {

namespace {

// Changes kept between reads; beyond this the newest are dropped.
constexpr std::size_t MAX_PENDING = 4096;

// Game controller buttons in the numbering a DirectInput game pad gives them.
constexpr SDL_GameControllerButton PAD_BUTTONS[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};
// Bits 0 to 4, so a pad reports five axes and no RZ or sliders. Both triggers share AXIS_Z (see
// Triggers), which is why Z is here though no stick feeds it.
constexpr DWORD PAD_AXES =
    (1u << AXIS_X) | (1u << AXIS_Y) | (1u << AXIS_Z) | (1u << AXIS_RX) | (1u << AXIS_RY);

// Indexed by HapticEffect::Type, so the entries must stay in that enum's order. Attach tests these
// values as feature bits and Convert writes them as the effect's type.
constexpr Uint16 SDL_TYPES[HapticEffect::TYPE_COUNT] = {
    SDL_HAPTIC_CONSTANT, SDL_HAPTIC_RAMP,       SDL_HAPTIC_SINE,
    SDL_HAPTIC_SINE, // SDL has no square wave; the sine is the nearest
    SDL_HAPTIC_TRIANGLE, SDL_HAPTIC_SAWTOOTHUP, SDL_HAPTIC_SAWTOOTHDOWN, SDL_HAPTIC_SPRING,
    SDL_HAPTIC_DAMPER,   SDL_HAPTIC_INERTIA,    SDL_HAPTIC_FRICTION,     SDL_HAPTIC_CUSTOM,
};

// Position of an SDL button in PAD_BUTTONS, which is also its DirectInput button number. The D-pad
// buttons are not in the table and give -1, because OnEvent reports them as a POV instead.
int PadButtonIndex(Uint8 button) {
    for (int i = 0; i < int(std::size(PAD_BUTTONS)); ++i) {
        if (PAD_BUTTONS[i] == button) {
            return i;
        }
    }
    return -1;
}

// Opposite directions cancel before the angle is chosen, so left and right held together with up
// give 0 (straight up), and all four give INFINITE, the centred value. Up with right gives 4500,
// down with left 22500.
DWORD PovOf(bool up, bool right, bool down, bool left) {
    if (up == down) {
        up = down = false;
    }
    if (left == right) {
        left = right = false;
    }
    if (up) {
        return right ? 4500 : left ? 31500 : 0;
    }
    if (down) {
        return right ? 13500 : left ? 22500 : 18000;
    }
    return right ? 9000 : left ? 27000 : INFINITE;
}

DWORD PovOfHat(Uint8 hat) {
    return PovOf((hat & SDL_HAT_UP) != 0, (hat & SDL_HAT_RIGHT) != 0, (hat & SDL_HAT_DOWN) != 0,
                 (hat & SDL_HAT_LEFT) != 0);
}

// Applies the gain to a signed level and rescales -10000..10000 to SDL's -32767..32767. A level of
// 10000 at gain 5000 becomes 5000, then 16383. The arithmetic is in long long because the products
// can pass 32 bits, and the clamp keeps an out-of-range level from wrapping in the cast.
Sint16 Level(long long value, DWORD gain) {
    return static_cast<Sint16>(
        std::clamp<long long>(value * gain / DI_FFNOMINALMAX * 32767 / DI_FFNOMINALMAX, -32767, 32767));
}
// Rescales 0..10000 to SDL's unsigned 0..65535 without any gain: 5000 gives 32767. Negative values
// become 0 and values above 10000 become 65535.
Uint16 Amount(long long value) {
    return static_cast<Uint16>(std::clamp<long long>(value * 65535 / DI_FFNOMINALMAX, 0, 65535));
}
// INFINITE needs its own case: divided by 1000 it would become a finite time of about 71 minutes.
Uint32 Milliseconds32(DWORD microseconds) {
    return microseconds == INFINITE ? SDL_HAPTIC_INFINITY : microseconds / 1000;
}
// For SDL's 16-bit times. The minimum comes before the cast, so 70 seconds becomes 65535 ms and
// does not wrap to 4464. Times under a millisecond become 0.
Uint16 Milliseconds16(DWORD microseconds) {
    return static_cast<Uint16>(std::min<DWORD>(microseconds / 1000, 65535));
}

// One slot per controller seen, kept after removal so that indexes stay put. When pad is set,
// joystick is borrowed from it and is released by closing the pad; otherwise joystick is owned
// here. haptic stays null when the device has no force feedback or it could not be opened.
struct Controller {
    SDL_JoystickID id = -1;
    bool attached = true;
    // Counts the OpenController calls not yet paired with a close. It gates the queueing of
    // changes only; the SDL handles are open from Attach to Detach.
    int openCount = 0;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* pad = nullptr;
    SDL_Haptic* haptic = nullptr;
    ControllerDesc desc;
};

class SDLInput final : public EventSource {
public:
    // The hints are set before the subsystems start so that SDL sees them on initialisation: it
    // leaves the process's signal handlers alone and keeps delivering controller input while the
    // window has no focus. Haptics are tried only if controllers started. The observer is
    // registered in either case, so keyboard and mouse work even when controllers do not.
    SDLInput() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        controllersStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        hapticsStarted = controllersStarted && SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
        win32::AddSDLEventObserver(&SDLInput::Observe, this);
    }

    // Hands over the queue and empties it under one lock, so a change that OnEvent adds meanwhile
    // falls wholly into this call or the next. What `out` already holds is kept.
    void TakeEvents(std::vector<DeviceEvent>& out) override {
        std::lock_guard<std::mutex> hold(lock);
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
    }

    DWORD Milliseconds() override { return SDL_GetTicks(); }

    // Also the place where new controllers are found: OnEvent handles removal but not arrival, so
    // a controller plugged in gets its slot on the next call here. The result counts removed slots
    // too, which makes it the upper bound for indexes, not the number connected.
    int ControllerCount() override {
        std::lock_guard<std::mutex> hold(lock);
        if (!controllersStarted) {
            return 0;
        }
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            bool known = false;
            // Only attached slots count as known. SDL's device index shifts as devices come and
            // go, so the match is on the instance id.
            for (const Controller& c : controllers) {
                known = known || (c.id == id && c.attached);
            }
            // A negative id is SDL's error value. A device that Attach fails to open gets no slot
            // and is therefore tried again on the next count.
            if (!known && id >= 0) {
                Attach(i, id);
            }
        }
        return static_cast<int>(controllers.size());
    }

    bool GetController(int index, ControllerDesc& out) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        if (c == nullptr) {
            return false;
        }
        out = c->desc;
        return true;
    }

    bool OpenController(int index) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        if (c == nullptr) {
            return false;
        }
        ++c->openCount;
        return true;
    }

    // Checks the range itself and does not use Find, as a removed controller may still be closed
    // by its device. Detach has reset that slot's count to 0, so the late call changes nothing,
    // and the count cannot go negative.
    void CloseController(int index) override {
        std::lock_guard<std::mutex> hold(lock);
        if (index >= 0 && index < int(controllers.size()) && controllers[index].openCount > 0) {
            --controllers[index].openCount;
        }
    }

    // Asks SDL for the present state and does not replay the queue, so it is right even if changes
    // were dropped. The numbering of axes, buttons and POVs has to match what OnEvent pushes, or a
    // device would see two different layouts.
    bool ReadController(int index, ControllerState& out) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        if (c == nullptr) {
            return false;
        }
        // The reset leaves whatever the device lacks at rest: axes 0, buttons up and POVs
        // INFINITE, which is not the zero that would mean "up".
        out = ControllerState{};
        if (c->pad != nullptr) {
            SDL_GameController* pad = c->pad;
            out.axes[AXIS_X] = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
            out.axes[AXIS_Y] = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
            out.axes[AXIS_Z] = Triggers(pad);
            out.axes[AXIS_RX] = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
            out.axes[AXIS_RY] = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY);
            for (int i = 0; i < int(std::size(PAD_BUTTONS)); ++i) {
                out.buttons[i] = SDL_GameControllerGetButton(pad, PAD_BUTTONS[i]) != 0 ? 0x80 : 0;
            }
            out.povs[0] = PadPov(pad);
            return true;
        }
        // The counts used below were clamped in Attach to the sizes of the arrays in
        // ControllerState, so these loops cannot run past them.
        for (int axis = 0; axis < AXIS_COUNT; ++axis) {
            out.axes[axis] =
                (c->desc.axisMask & (1u << axis)) != 0 ? SDL_JoystickGetAxis(c->joystick, axis) : 0;
        }
        for (int b = 0; b < c->desc.buttons; ++b) {
            out.buttons[b] = SDL_JoystickGetButton(c->joystick, b) != 0 ? 0x80 : 0;
        }
        for (int h = 0; h < c->desc.povs; ++h) {
            out.povs[h] = PovOfHat(SDL_JoystickGetHat(c->joystick, h));
        }
        return true;
    }

    // Relative mode belongs to SDL as a whole, so the window is not used. On a virtual desktop the
    // call does nothing. No lock is needed, since neither the queue nor the controller list is
    // touched.
    void CaptureMouse(HWND, bool capture) override {
        if (!win32::IsVirtualDesktop()) {
            SDL_SetRelativeMouseMode(capture ? SDL_TRUE : SDL_FALSE);
        }
    }

    int UploadEffect(int index, int effectId, const HapticEffect& effect) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        if (c == nullptr || c->haptic == nullptr) {
            return -1;
        }
        // Convert fills this buffer for a custom effect and stores a pointer to it in `made`, so
        // it must live until the SDL call below has returned.
        std::vector<Uint16> customData;
        SDL_HapticEffect made = Convert(effect, customData);
        if (effectId < 0) {
            return SDL_HapticNewEffect(c->haptic, &made);
        }
        // An update keeps the id the caller already holds. A refusal gives -1, which SDL also
        // returns from SDL_HapticNewEffect, so callers have one failure value for both paths.
        return SDL_HapticUpdateEffect(c->haptic, effectId, &made) == 0 ? effectId : -1;
    }

    bool RunEffect(int index, int effectId, DWORD iterations) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        return c != nullptr && c->haptic != nullptr &&
               SDL_HapticRunEffect(c->haptic, effectId,
                                   iterations == INFINITE ? SDL_HAPTIC_INFINITY : iterations) == 0;
    }

    bool StopEffect(int index, int effectId) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        return c != nullptr && c->haptic != nullptr && SDL_HapticStopEffect(c->haptic, effectId) == 0;
    }

    void DestroyEffect(int index, int effectId) override {
        std::lock_guard<std::mutex> hold(lock);
        if (Controller* c = Find(index); c != nullptr && c->haptic != nullptr) {
            SDL_HapticDestroyEffect(c->haptic, effectId);
        }
    }

    // SDL takes the gain as 0..100, so 7550 becomes 75 and anything below 100 becomes 0. Larger
    // values than the nominal maximum are cut to it first.
    bool SetGain(int index, DWORD gain) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        return c != nullptr && c->haptic != nullptr && c->desc.gain &&
               SDL_HapticSetGain(c->haptic, int(std::min(gain, DI_FFNOMINALMAX) / 100)) == 0;
    }

    // SDL takes a strength of 0..100 where DirectInput has a switch, so on is full strength and 0
    // turns centring off.
    bool SetAutocenter(int index, bool on) override {
        std::lock_guard<std::mutex> hold(lock);
        Controller* c = Find(index);
        return c != nullptr && c->haptic != nullptr && c->desc.autocenter &&
               SDL_HapticSetAutocenter(c->haptic, on ? 100 : 0) == 0;
    }

private:
    // Bridges from the plain function pointer the window layer takes to the object; `self` is the
    // `this` given in the constructor.
    static void Observe(const SDL_Event& event, void* self) { static_cast<SDLInput*>(self)->OnEvent(event); }

    // The slot of an attached controller, or null for a bad index or a removed one. Call it with
    // the lock held, and don't keep the pointer beyond that: Attach may grow the vector and move
    // the slots.
    Controller* Find(int index) {
        return index >= 0 && index < int(controllers.size()) && controllers[index].attached
                   ? &controllers[index]
                   : nullptr;
    }

    int IndexOf(SDL_JoystickID id) {
        for (int i = 0; i < int(controllers.size()); ++i) {
            if (controllers[i].attached && controllers[i].id == id) {
                return i;
            }
        }
        return -1;
    }

    // Puts both triggers on one axis: left alone pulls it to 32767, right alone to -32767, and
    // both fully pressed cancel to 0, the same as neither.
    static Sint32 Triggers(SDL_GameController* pad) {
        return std::clamp<Sint32>(Sint32(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) -
                                      SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT),
                                  -32768, 32767);
    }

    // Reads all four D-pad buttons as they are now, since a single button event cannot tell
    // whether a diagonal is held.
    static DWORD PadPov(SDL_GameController* pad) {
        return PovOf(SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) != 0,
                     SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0,
                     SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0,
                     SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) != 0);
    }

    // Opens a device, fills in its description and appends a slot. It runs under ControllerCount's
    // lock and must not take it again. The device index is good only for the opening calls; later
    // events carry the instance id.
    void Attach(int deviceIndex, SDL_JoystickID id) {
        Controller c;
        c.id = id;
        if (SDL_IsGameController(deviceIndex)) {
            c.pad = SDL_GameControllerOpen(deviceIndex);
            c.joystick = c.pad != nullptr ? SDL_GameControllerGetJoystick(c.pad) : nullptr;
        } else {
            c.joystick = SDL_JoystickOpen(deviceIndex);
        }
        // Covers a failed open on either path. Returning before the push leaves no half-made slot
        // in the list.
        if (c.joystick == nullptr) {
            return;
        }
        ControllerDesc& d = c.desc;
        const char* name = SDL_JoystickName(c.joystick);
        if (name != nullptr) {
            WCHAR wide[MAX_PATH];
            int n = win32::MultiByteToWideChar(win32::CP_UTF8, 0, name, int(std::strlen(name)), wide,
                                               MAX_PATH - 1);
            d.name.assign(wide, wide + std::max(n, 0));
        }
        // SDL's GUID is 16 bytes, the same size as a GUID, so it can be copied whole.
        const SDL_JoystickGUID sdlGuid = SDL_JoystickGetGUID(c.joystick);
        const Uint16 vendor = SDL_JoystickGetVendor(c.joystick);
        const Uint16 product = SDL_JoystickGetProduct(c.joystick);
        if (vendor != 0 || product != 0) {
            // DirectInput's usual product form: the product id in the high word, the vendor id in
            // the low word, then the letters PIDVID. Vendor 0x1234 with product 0x5678 gives
            // 0x56781234. With neither id known, SDL's own GUID stands in below.
            d.product = {DWORD(product) << 16 | vendor, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
        } else {
            std::memcpy(&d.product, sdlGuid.data, sizeof(GUID));
        }
        // Identical controllers differ in the instance's last byte by their order of arrival.
        std::memcpy(&d.instance, sdlGuid.data, sizeof(GUID));
        BYTE twins = 0;
        for (const Controller& other : controllers) {
            twins =
                BYTE(twins + (std::memcmp(&other.desc.instance, &d.instance, sizeof(GUID) - 1) == 0 ? 1 : 0));
        }
        d.instance.Data4[7] = BYTE(d.instance.Data4[7] + twins);
        if (c.pad != nullptr) {
            d.gamepad = true;
            d.axisMask = PAD_AXES;
            d.buttons = int(std::size(PAD_BUTTONS));
            d.povs = 1;
        } else {
            // Turns a count into that many low bits: 6 axes give 0x3F. The clamp limits it to the
            // eight slots, and a negative error result becomes no axes.
            d.axisMask = (1u << std::clamp(SDL_JoystickNumAxes(c.joystick), 0, int(AXIS_COUNT))) - 1;
            d.buttons = std::clamp(SDL_JoystickNumButtons(c.joystick), 0, MAX_CONTROLLER_BUTTONS);
            d.povs = std::clamp(SDL_JoystickNumHats(c.joystick), 0, MAX_CONTROLLER_POVS);
        }
        if (hapticsStarted && SDL_JoystickIsHaptic(c.joystick) == SDL_TRUE) {
            c.haptic = SDL_HapticOpenFromJoystick(c.joystick);
        }
        if (c.haptic != nullptr) {
            const unsigned features = SDL_HapticQuery(c.haptic);
            // Each supported SDL feature sets the bit of every type mapped to it, so a device with
            // a sine reports SQUARE as well.
            for (int t = 0; t < HapticEffect::TYPE_COUNT; ++t) {
                d.effectTypes |= (features & SDL_TYPES[t]) != 0 ? 1u << t : 0;
            }
            d.forceFeedback = d.effectTypes != 0;
            // SDL's failure value -1 becomes one axis, and more than two are cut to the two that
            // HapticEffect::conditions can describe.
            d.forceFeedbackAxes = std::clamp(SDL_HapticNumAxes(c.haptic), 1, 2);
            d.gain = (features & SDL_HAPTIC_GAIN) != 0;
            d.autocenter = (features & SDL_HAPTIC_AUTOCENTER) != 0;
        }
        controllers.push_back(c);
    }

    // Closes the handles of a removed controller and leaves an empty slot, so the indexes of the
    // others don't move. An id that has no slot, such as a device never counted, is ignored.
    void Detach(SDL_JoystickID id) {
        const int index = IndexOf(id);
        if (index < 0) {
            return;
        }
        Controller& c = controllers[index];
        // The haptic device was opened from the joystick, so it has to be closed before it.
        if (c.haptic != nullptr) {
            SDL_HapticClose(c.haptic);
        }
        // Closing the pad also releases the joystick borrowed from it; the `else` prevents a
        // second close.
        if (c.pad != nullptr) {
            SDL_GameControllerClose(c.pad);
        } else if (c.joystick != nullptr) {
            SDL_JoystickClose(c.joystick);
        }
        // Clears the handles, the id and the open count. A fresh Controller counts as attached, so
        // the flag must be cleared after this line.
        c = Controller{};
        c.attached = false;
    }

    void Push(DeviceKind device, int controller, DWORD offset, DWORD data) {
        if (pending.size() < MAX_PENDING) {
            pending.push_back({device, controller, offset, data});
        }
    }

    // A change of an open controller of the right kind, or -1.
    int OpenIndex(SDL_JoystickID id, bool fromPad) {
        // For a game controller SDL sends both joystick and controller events. Requiring the
        // event's kind to match how the device was opened lets each change through once, in the
        // numbering its description promises.
        const int index = IndexOf(id);
        if (index < 0 || controllers[index].openCount == 0 ||
            (controllers[index].pad != nullptr) != fromPad) {
            return -1;
        }
        return index;
    }

    // Runs for each event the window layer's pump passes on and turns it into zero or more queued
    // changes. It holds the lock throughout, so the helpers it calls must not lock.
    void OnEvent(const SDL_Event& e) {
        std::lock_guard<std::mutex> hold(lock);
        switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // Auto-repeat is skipped, because the queue records changes and a held key has not
                // changed. A scan code of 0 means the key has no DirectInput counterpart.
                if (e.key.repeat == 0) {
                    if (const unsigned code = win32::KeyboardScanCode(e.key.keysym.scancode)) {
                        Push(DeviceKind::KEYBOARD, 0, code, e.type == SDL_KEYDOWN ? 0x80 : 0);
                    }
                }
                break;
            case SDL_MOUSEMOTION:
                // SDL also makes mouse events out of touches; those are left out here and below.
                // An axis that did not move yields no change, and a negative movement keeps its
                // bits in the DWORD: -3 reads back as -3 through a LONG.
                if (e.motion.which != SDL_TOUCH_MOUSEID) {
                    if (e.motion.xrel != 0) {
                        Push(DeviceKind::MOUSE, 0, DIMOFS_X, static_cast<DWORD>(e.motion.xrel));
                    }
                    if (e.motion.yrel != 0) {
                        Push(DeviceKind::MOUSE, 0, DIMOFS_Y, static_cast<DWORD>(e.motion.yrel));
                    }
                }
                break;
            case SDL_MOUSEWHEEL:
                if (e.wheel.which != SDL_TOUCH_MOUSEID && e.wheel.y != 0) {
                    // SDL marks a reversed scrolling direction as flipped; negating it restores
                    // positive as away from the user. One notch towards the user then gives -120.
                    const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                    Push(DeviceKind::MOUSE, 0, DIMOFS_Z, static_cast<DWORD>(notches * 120));
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button >= 1 && e.button.button <= 8) {
                    // Left, right and middle are buttons 0, 1 and 2.
                    static constexpr DWORD BUTTONS[8] = {0, 2, 1, 3, 4, 5, 6, 7};
                    // SDL counts from 1 with the middle button second, so right, SDL's 3, reads
                    // BUTTONS[2] and becomes button 1. The range test above keeps the index inside
                    // the table.
                    Push(DeviceKind::MOUSE, 0, DIMOFS_BUTTON0 + BUTTONS[e.button.button - 1],
                         e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0);
                }
                break;
            case SDL_JOYAXISMOTION:
                if (int i = OpenIndex(e.jaxis.which, false); i >= 0 && e.jaxis.axis < AXIS_COUNT) {
                    // In the order of ControllerAxis, which ReadController also uses for raw
                    // joystick axes; the two have to agree.
                    static constexpr DWORD OFFSETS[AXIS_COUNT] = {
                        DIJOFS_X,  DIJOFS_Y,  DIJOFS_Z,         DIJOFS_RX,
                        DIJOFS_RY, DIJOFS_RZ, DIJOFS_SLIDER(0), DIJOFS_SLIDER(1)};
                    Push(DeviceKind::CONTROLLER, i, OFFSETS[e.jaxis.axis],
                         static_cast<DWORD>(LONG(e.jaxis.value)));
                }
                break;
            case SDL_JOYBUTTONDOWN:
            case SDL_JOYBUTTONUP:
                if (int i = OpenIndex(e.jbutton.which, false);
                    i >= 0 && e.jbutton.button < MAX_CONTROLLER_BUTTONS) {
                    Push(DeviceKind::CONTROLLER, i, DIJOFS_BUTTON(e.jbutton.button),
                         e.type == SDL_JOYBUTTONDOWN ? 0x80 : 0);
                }
                break;
            case SDL_JOYHATMOTION:
                if (int i = OpenIndex(e.jhat.which, false); i >= 0 && e.jhat.hat < MAX_CONTROLLER_POVS) {
                    Push(DeviceKind::CONTROLLER, i, DIJOFS_POV(e.jhat.hat), PovOfHat(e.jhat.value));
                }
                break;
            case SDL_CONTROLLERAXISMOTION:
                if (int i = OpenIndex(e.caxis.which, true); i >= 0) {
                    SDL_GameController* pad = controllers[i].pad;
                    switch (e.caxis.axis) {
                        case SDL_CONTROLLER_AXIS_LEFTX:
                            Push(DeviceKind::CONTROLLER, i, DIJOFS_X,
                                 static_cast<DWORD>(LONG(e.caxis.value)));
                            break;
                        case SDL_CONTROLLER_AXIS_LEFTY:
                            Push(DeviceKind::CONTROLLER, i, DIJOFS_Y,
                                 static_cast<DWORD>(LONG(e.caxis.value)));
                            break;
                        case SDL_CONTROLLER_AXIS_RIGHTX:
                            Push(DeviceKind::CONTROLLER, i, DIJOFS_RX,
                                 static_cast<DWORD>(LONG(e.caxis.value)));
                            break;
                        case SDL_CONTROLLER_AXIS_RIGHTY:
                            Push(DeviceKind::CONTROLLER, i, DIJOFS_RY,
                                 static_cast<DWORD>(LONG(e.caxis.value)));
                            break;
                        default:
                            // Both triggers come here. The event holds just one of them, so the
                            // shared axis is worked out afresh from the pad's present state.
                            Push(DeviceKind::CONTROLLER, i, DIJOFS_Z,
                                 static_cast<DWORD>(LONG(Triggers(pad))));
                            break;
                    }
                }
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                if (int i = OpenIndex(e.cbutton.which, true); i >= 0) {
                    const Uint8 b = e.cbutton.button;
                    // The range test relies on SDL numbering the four D-pad buttons in a row. A
                    // press or a release of any of them queues the whole new angle, INFINITE once
                    // none is held.
                    if (b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
                        Push(DeviceKind::CONTROLLER, i, DIJOFS_POV(0), PadPov(controllers[i].pad));
                    } else if (int n = PadButtonIndex(b); n >= 0) {
                        Push(DeviceKind::CONTROLLER, i, DIJOFS_BUTTON(n),
                             e.type == SDL_CONTROLLERBUTTONDOWN ? 0x80 : 0);
                    }
                }
                break;
            case SDL_JOYDEVICEREMOVED:
                // For a removal, `which` is the instance id, as Detach expects.
                Detach(e.jdevice.which);
                break;
            default:
                break;
        }
    }

    // Translates an effect to SDL's units. Only custom effects use customData, and the result then
    // points into it, so the caller must keep that vector unchanged while it uses the result.
    static SDL_HapticEffect Convert(const HapticEffect& h, std::vector<Uint16>& customData) {
        SDL_HapticEffect e;
        // SDL_HapticEffect is a union, so all its bytes are cleared, and the fields not set below,
        // such as the trigger button and an absent envelope, stay 0.
        std::memset(&e, 0, sizeof(e));
        SDL_HapticDirection direction{};
        if (h.axes == 1) {
            direction.type = SDL_HAPTIC_STEERING_AXIS;
        } else {
            // SDL's polar directions are in hundredths of a degree as well, so the value passes
            // unscaled.
            direction.type = SDL_HAPTIC_POLAR;
            direction.dir[0] = h.direction;
        }
        // A single axis pushed west pushes the other way.
        const long long sign = h.axes == 1 && h.direction > 18000 ? -1 : 1;
        const Uint32 length = Milliseconds32(h.duration);
        const Uint16 delay = Milliseconds16(h.startDelay);
        // Generic because SDL's effect structs share these field names but no base type.
        // Conditions have no envelope and don't call it.
        auto envelope = [&h](auto& effect) {
            if (h.envelope) {
                effect.attack_length = Milliseconds16(h.attackTime);
                effect.attack_level = Amount(h.attackLevel);
                effect.fade_length = Milliseconds16(h.fadeTime);
                effect.fade_level = Amount(h.fadeLevel);
            }
        };
        switch (h.type) {
            case HapticEffect::CONSTANT:
                // Filled by position in SDL's field order; the zeros after the level are the
                // envelope, so the envelope call must follow. On a single axis with direction
                // 27000, a level of 8000 at full gain becomes -26213.
                e.constant = {SDL_HAPTIC_CONSTANT,           direction, length, delay, 0, 0,
                              Level(sign * h.level, h.gain), 0,         0,      0,     0};
                envelope(e.constant);
                break;
            case HapticEffect::RAMP:
                e.ramp = {SDL_HAPTIC_RAMP,
                          direction,
                          length,
                          delay,
                          0,
                          0,
                          Level(sign * h.rampStart, h.gain),
                          Level(sign * h.rampEnd, h.gain),
                          0,
                          0,
                          0,
                          0};
                envelope(e.ramp);
                break;
            case HapticEffect::SPRING:
            case HapticEffect::DAMPER:
            case HapticEffect::INERTIA:
            case HapticEffect::FRICTION:
                e.condition.type = SDL_TYPES[h.type];
                e.condition.direction = direction;
                e.condition.length = length;
                e.condition.delay = delay;
                // SDL has room for three axes; the third stays zero.
                for (int axis = 0; axis < 2; ++axis) {
                    const HapticEffect::Condition& c = h.conditions[axis];
                    // Scaled by the gain first, then to SDL's range: 10000 at gain 5000 gives
                    // 5000, then 32767. The product is at most 100,000,000 for values in range,
                    // which fits a DWORD.
                    e.condition.right_sat[axis] = Amount(c.positiveSaturation * h.gain / DI_FFNOMINALMAX);
                    e.condition.left_sat[axis] = Amount(c.negativeSaturation * h.gain / DI_FFNOMINALMAX);
                    e.condition.right_coeff[axis] = Level(c.positiveCoefficient, h.gain);
                    e.condition.left_coeff[axis] = Level(c.negativeCoefficient, h.gain);
                    // The dead band and the centre are positions, not forces, so the effect's gain
                    // must not shift them. Passing the nominal maximum as the gain makes that
                    // factor 1.
                    e.condition.deadband[axis] = Amount(c.deadBand);
                    e.condition.center[axis] = Level(c.offset, DI_FFNOMINALMAX);
                }
                break;
            case HapticEffect::CUSTOM:
                for (LONG sample : h.samples) {
                    customData.push_back(static_cast<Uint16>(Level(sample, h.gain)));
                }
                e.custom.type = SDL_HAPTIC_CUSTOM;
                e.custom.direction = direction;
                e.custom.length = length;
                e.custom.delay = delay;
                // At least 1, as the sample count below divides by it.
                e.custom.channels = static_cast<Uint8>(std::clamp<DWORD>(h.channels, 1, 2));
                e.custom.period = Milliseconds16(h.samplePeriod);
                // Counted per channel: 10 values on two channels are 5 samples.
                e.custom.samples =
                    static_cast<Uint16>(std::min<std::size_t>(customData.size() / e.custom.channels, 65535));
                // Taken after the last push_back, since growing the vector could move its buffer.
                e.custom.data = customData.empty() ? nullptr : customData.data();
                envelope(e.custom);
                break;
            default: // periodic
                e.periodic.type = SDL_TYPES[h.type];
                e.periodic.direction = direction;
                e.periodic.length = length;
                e.periodic.delay = delay;
                e.periodic.period = Milliseconds16(h.period);
                e.periodic.magnitude = Level(h.magnitude, h.gain);
                e.periodic.offset = Level(h.offset, h.gain);
                // Wraps at a full turn, so 37000 becomes 1000, and the result fits 16 bits.
                e.periodic.phase = static_cast<Uint16>(h.phase % 36000);
                envelope(e.periodic);
                break;
        }
        return e;
    }

    // Guards the queue and the controller list. It is not recursive: public methods and OnEvent
    // take it, private helpers rely on it being held.
    std::mutex lock;
    bool controllersStarted = false;
    bool hapticsStarted = false;
    std::vector<DeviceEvent> pending;
    // A slot's position is the index callers hold, so slots are appended and emptied but never
    // erased.
    std::vector<Controller> controllers;
};

} // namespace

// The first call builds the source and so starts SDL's controller and haptic subsystems. It is
// never deleted, which keeps the pointer registered with the window layer valid to the end of the
// process.
EventSource& SDLSource() {
    static SDLInput* source = new SDLInput(); // lives as long as SDL's input
    return *source;
}

} // namespace dinput
