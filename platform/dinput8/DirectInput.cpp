// The DirectInput object, the identifiers and data formats, the current event source and the live
// devices that its changes are handed to.

#include "platform/dinput8/DInput8.h"
#include "platform/dinput8/DInput8Local.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace dinput {

// Creates and lists devices, chooses the event source and passes its changes on to the live
// devices. PumpDevices takes the source's events, updates the shared key and mouse button states,
// numbers each event and offers it to every live device, which decides whether to keep it. The
// lists and holders are plain pointers without ownership: devices add themselves when constructed
// and must remove themselves before they are freed. None of this shared state is locked.
bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const GUID IID_IDirectInput8W = {
    0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
namespace {

// The effect types' identifiers differ in their first word only.
constexpr GUID EffectGuid(DWORD n) {
    // EffectGuid(3), for example, has the first word 0x13541C23.
    return {0x13541C20 + n, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
}

} // namespace

// EffectGuid is constexpr, so these identifiers are ready before any constructor of a static
// object runs.
const GUID GUID_ConstantForce = EffectGuid(0);
const GUID GUID_RampForce = EffectGuid(1);
const GUID GUID_Square = EffectGuid(2);
const GUID GUID_Sine = EffectGuid(3);
const GUID GUID_Triangle = EffectGuid(4);
const GUID GUID_SawtoothUp = EffectGuid(5);
const GUID GUID_SawtoothDown = EffectGuid(6);
const GUID GUID_Spring = EffectGuid(7);
const GUID GUID_Damper = EffectGuid(8);
const GUID GUID_Inertia = EffectGuid(9);
const GUID GUID_Friction = EffectGuid(10);
const GUID GUID_CustomForce = EffectGuid(11);

// The second value is the state size that GetDeviceState insists on, here one byte per scan code.
// The third ties the format to one device kind.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 256, static_cast<DWORD>(DeviceKind::KEYBOARD)};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIMOUSESTATE2),
                                   static_cast<DWORD>(DeviceKind::MOUSE)};
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIJOYSTATE2),
                                      static_cast<DWORD>(DeviceKind::CONTROLLER)};

bool EffectTypeOf(REFGUID guid, HapticEffect::Type& outType) {
    // The index found becomes the effect type, so the table must follow the order of
    // HapticEffect::Type. That is not the order of the identifiers: GUID_Sine stands at index 2
    // but was made with 3, so the type cannot be computed from the first word.
    const GUID* types[HapticEffect::TYPE_COUNT] = {
        &GUID_ConstantForce, &GUID_RampForce, &GUID_Sine,   &GUID_Square,  &GUID_Triangle, &GUID_SawtoothUp,
        &GUID_SawtoothDown,  &GUID_Spring,    &GUID_Damper, &GUID_Inertia, &GUID_Friction, &GUID_CustomForce,
    };
    for (int i = 0; i < HapticEffect::TYPE_COUNT; ++i) {
        if (*types[i] == guid) {
            outType = static_cast<HapticEffect::Type>(i);
            return true;
        }
    }
    return false;
}

namespace {

// Null selects the SDL source. The pointer is not owned, so a source must stay alive while it is
// set.
EventSource* scriptedSource = nullptr;
std::vector<Device*> liveDevices;
// Kept for all devices together and updated even while none is acquired, so a key already held
// when a keyboard is acquired shows as down.
BYTE keyboardState[256] = {};
BYTE mouseButtons[8] = {};
DWORD sequence = 0;
Device* keyboardHolder = nullptr;
Device* mouseHolder = nullptr;
// Keyed by controller index; a missing entry means that nobody holds that controller exclusively.
std::map<int, Device*> controllerHolders;

// The object has no state but its reference count. Devices do not refer back to it, so they can
// outlive it.
class DirectInput final : public IDirectInput8W {
public:
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // The new device carries one reference for the caller, and the out pointer stays null on
    // failures after the first check.
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** outDevice, void* outer) override {
        if (outDevice == nullptr || outer != nullptr) {
            return DIERR_INVALIDPARAM;
        }
        *outDevice = nullptr;
        if (guid == GUID_SysKeyboard) {
            *outDevice = new Device(DeviceKind::KEYBOARD, -1, ControllerDesc{});
            return DI_OK;
        }
        if (guid == GUID_SysMouse) {
            *outDevice = new Device(DeviceKind::MOUSE, -1, ControllerDesc{});
            return DI_OK;
        }
        EventSource& source = CurrentEventSource();
        const int count = source.ControllerCount();
        for (int i = 0; i < count; ++i) {
            ControllerDesc desc;
            // A controller that cannot be described is passed over and the search goes on.
            if (source.GetController(i, desc) && desc.instance == guid) {
                // Opening comes before the device is built, because the device's destructor closes
                // the controller. If opening fails there is nothing to close.
                if (!source.OpenController(i)) {
                    return DIERR_NOTFOUND;
                }
                *outDevice = new Device(DeviceKind::CONTROLLER, i, desc);
                return DI_OK;
            }
        }
        return DIERR_DEVICENOTREG;
    }

    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, void* context,
                        DWORD flags) override {
        if (callback == nullptr) {
            return DIERR_INVALIDPARAM;
        }
        // The list is completed before the first callback, so whatever the callback creates or
        // releases does not disturb the walk.
        std::vector<DIDEVICEINSTANCEW> found;
        auto add = [&found](REFGUID instance, DWORD type, const std::u16string& name) {
            DIDEVICEINSTANCEW d{};
            d.dwSize = sizeof(d);
            d.guidInstance = instance;
            d.guidProduct = instance;
            d.dwDevType = type;
            // At most MAX_PATH - 1 characters are copied; the zero after them comes from the
            // initialised structure.
            std::u16string cut = name.substr(0, MAX_PATH - 1);
            std::copy(cut.begin(), cut.end(), d.tszInstanceName);
            std::copy(cut.begin(), cut.end(), d.tszProductName);
            found.push_back(d);
        };
        const bool forceFeedbackOnly = (flags & DIEDFL_FORCEFEEDBACK) != 0;
        // Mouse and keyboard have no force feedback, so that filter leaves them out whatever class
        // is asked for.
        if (!forceFeedbackOnly && (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_POINTER)) {
            add(GUID_SysMouse, DI8DEVTYPE_MOUSE, u"Mouse");
        }
        if (!forceFeedbackOnly && (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_KEYBOARD)) {
            add(GUID_SysKeyboard, DI8DEVTYPE_KEYBOARD, u"Keyboard");
        }
        if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL) {
            EventSource& source = CurrentEventSource();
            const int count = source.ControllerCount();
            for (int i = 0; i < count; ++i) {
                ControllerDesc desc;
                if (!source.GetController(i, desc) || (forceFeedbackOnly && !desc.forceFeedback)) {
                    continue;
                }
                add(desc.instance, desc.gamepad ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK, desc.name);
                // The helper writes the instance identifier into both fields, which suits mouse
                // and keyboard; a controller has a product identifier of its own.
                found.back().guidProduct = desc.product;
            }
        }
        for (const DIDEVICEINSTANCEW& d : found) {
            if (callback(&d, context) == DIENUM_STOP) {
                break;
            }
        }
        return DI_OK;
    }

private:
    ~DirectInput() override = default;
    std::atomic<ULONG> references{1};
};

} // namespace

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFGUID iid, void** outObject, void* outer) {
    if (outObject == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    *outObject = nullptr;
    // Just the exact version passes. A higher one means that this library is too old for the
    // caller, a lower one gets the beta error.
    if (version > DIRECTINPUT_VERSION) {
        return DIERR_OLDDIRECTINPUTVERSION;
    }
    if (version < DIRECTINPUT_VERSION) {
        return DIERR_BETADIRECTINPUTVERSION;
    }
    if (!(iid == IID_IDirectInput8W) || outer != nullptr) {
        return DIERR_NOINTERFACE;
    }
    CurrentEventSource(); // starts SDL's input when it is the source
    *outObject = static_cast<IDirectInput8W*>(new DirectInput());
    return DI_OK;
}

void SetEventSource(EventSource* source) {
    // Keys held under the old source would otherwise stay down, as their release would not arrive
    // from the new one. Setting the same source again keeps the states.
    if (source != scriptedSource) {
        std::memset(keyboardState, 0, sizeof(keyboardState));
        std::memset(mouseButtons, 0, sizeof(mouseButtons));
    }
    scriptedSource = source;
}

EventSource& CurrentEventSource() {
    // Looked up on each call, so a change of source takes effect at once, and SDL is not started
    // while another source is set.
    return scriptedSource != nullptr ? *scriptedSource : SDLSource();
}

void AddLiveDevice(Device* device) {
    liveDevices.push_back(device);
}

void RemoveLiveDevice(Device* device) {
    std::erase(liveDevices, device);
    // The holder entries are cleared along with the list entry, so no pointer to the device
    // remains here once it is freed.
    if (keyboardHolder == device) {
        keyboardHolder = nullptr;
    }
    if (mouseHolder == device) {
        mouseHolder = nullptr;
    }
    std::erase_if(controllerHolders, [device](const auto& entry) { return entry.second == device; });
}

void PumpDevices() {
    EventSource& source = CurrentEventSource();
    std::vector<DeviceEvent> events;
    source.TakeEvents(events);
    // One time is read for the whole batch, so events taken together share it and are told apart
    // by their sequence numbers.
    const DWORD time = source.Milliseconds();
    for (const DeviceEvent& event : events) {
        if (event.device == DeviceKind::KEYBOARD) {
            // The mask keeps the index within the 256 entries. The state is updated before
            // delivery and does not depend on any device accepting the event.
            keyboardState[event.offset & 0xFF] = BYTE(event.data & 0x80);
        } else if (event.device == DeviceKind::MOUSE && event.offset >= DIMOFS_BUTTON0 &&
                   event.offset < DIMOFS_BUTTON0 + 8) {
            mouseButtons[event.offset - DIMOFS_BUTTON0] = BYTE(event.data & 0x80);
        }
        // Counted once per event, not per device, so two devices that buffer the same event store
        // the same number and events of different devices can be put in order.
        ++sequence;
        // Copied for each event so that a change to the live list during delivery does not
        // invalidate the loop.
        const std::vector<Device*> devices = liveDevices;
        for (Device* device : devices) {
            device->Deliver(event, time, sequence);
        }
    }
}

const BYTE* SharedKeyboardState() {
    return keyboardState;
}

const BYTE* SharedMouseButtons() {
    return mouseButtons;
}

Device* ExclusiveHolder(DeviceKind kind, int controller) {
    switch (kind) {
        case DeviceKind::KEYBOARD:
            return keyboardHolder;
        case DeviceKind::MOUSE:
            return mouseHolder;
        case DeviceKind::CONTROLLER: {
            auto it = controllerHolders.find(controller);
            return it != controllerHolders.end() ? it->second : nullptr;
        }
    }
    return nullptr;
}

void SetExclusiveHolder(DeviceKind kind, int controller, Device* device) {
    switch (kind) {
        case DeviceKind::KEYBOARD:
            keyboardHolder = device;
            break;
        case DeviceKind::MOUSE:
            mouseHolder = device;
            break;
        case DeviceKind::CONTROLLER:
            if (device != nullptr) {
                controllerHolders[controller] = device;
            } else {
                // Erasing instead of storing null keeps the map to controllers that are held;
                // erasing a missing entry does nothing.
                controllerHolders.erase(controller);
            }
            break;
    }
}

} // namespace dinput
