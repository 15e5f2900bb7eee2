// Keyboard, mouse and controller devices: objects and properties, acquisition and cooperative levels,
// buffered data and states, effects and effect files.

#include "platform/dinput8/DInput8Local.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dinput {

namespace {

// Gives keyboards, mice and controllers one device class whose objects, buffer and state are fed
// by events from the current source. A device needs a data format before Acquire succeeds, and its
// format, cooperative level and buffer size cannot change until it is unacquired. The reading
// calls first pump the source, which sends events through Deliver into the buffer and mouse
// totals, then check that the device is still acquired. Keyboard and mouse button states are
// shared by all devices, while controller states are read straight from the source. Exclusive
// holding is recorded outside the class and given back when acquisition ends.
constexpr DWORD MAX_BUFFER_SIZE = 65536;
// This is 1048576 bytes; EnumEffectsInFile rejects a longer file before parsing it.
constexpr long MAX_EFFECT_FILE_BYTES = 1 << 20;

// Indexed by axis slot, like AXIS_NAMES and the range arrays, so the order of these tables must
// stay the same.
constexpr DWORD AXIS_OFFSETS[AXIS_COUNT] = {DIJOFS_X,  DIJOFS_Y,  DIJOFS_Z,         DIJOFS_RX,
                                            DIJOFS_RY, DIJOFS_RZ, DIJOFS_SLIDER(0), DIJOFS_SLIDER(1)};
const char16_t* const AXIS_NAMES[AXIS_COUNT] = {u"X Axis",     u"Y Axis",     u"Z Axis", u"X Rotation",
                                                u"Y Rotation", u"Z Rotation", u"Slider", u"Slider 2"};

// Joins word, a space and the decimal number, so u"POV" and 1 give "POV 1". The digits are plain
// ASCII, so widening each char is enough.
std::u16string Numbered(const char16_t* word, int n) {
    std::u16string text(word);
    text += u' ';
    for (char c : std::to_string(n)) {
        text += char16_t(c);
    }
    return text;
}

// The array length is deduced, so the copy fits whichever name field is passed. A longer name is
// cut to N - 1 characters to leave room for the closing zero.
template <std::size_t N>
void CopyName(WCHAR (&out)[N], const std::u16string& name) {
    const std::size_t n = std::min(name.size(), N - 1);
    std::copy(name.begin(), name.begin() + n, out);
    out[n] = 0;
}

// Callers cast the header to the full property structure after this check, so size must be that of
// the structure they cast to.
bool ValidHeader(const DIPROPHEADER* header, DWORD size) {
    return header != nullptr && header->dwHeaderSize == sizeof(DIPROPHEADER) && header->dwSize == size;
}

} // namespace

// For a controller, the caller has already opened it at the source; controllerOpen makes the
// destructor close it again. The device starts with one reference, which belongs to the creator.
Device::Device(DeviceKind deviceKind, int controllerIndex, const ControllerDesc& controllerDesc)
    : kind(deviceKind), controller(controllerIndex), controllerOpen(deviceKind == DeviceKind::CONTROLLER),
      desc(controllerDesc) {
    // All slots get a range, even those the device lacks, so ScaleAxis has defined limits before
    // any SetProperty call.
    for (int i = 0; i < AXIS_COUNT; ++i) {
        rangeMin[i] = 0;
        rangeMax[i] = 65535;
    }
    switch (kind) {
        case DeviceKind::KEYBOARD:
            // The scan code serves as both offset and instance number, so a key is found by the
            // same code either way. Codes without a name get no object.
            for (DWORD code = 0; code < 256; ++code) {
                if (const char16_t* name = KeyboardKeyName(code)) {
                    objects.push_back({code, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(code), 0, -1, name});
                }
            }
            break;
        case DeviceKind::MOUSE:
            objects.push_back({DIMOFS_X, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), 0, -1, u"X Axis"});
            objects.push_back({DIMOFS_Y, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), 0, -1, u"Y Axis"});
            objects.push_back({DIMOFS_Z, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), 0, -1, u"Wheel"});
            // Mouse button names count from 0, whereas controller buttons and POVs below count
            // from 1 in their names and from 0 in their instances.
            for (DWORD n = 0; n < 8; ++n) {
                objects.push_back({DIMOFS_BUTTON0 + n, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(n), 0, -1,
                                   Numbered(u"Button", int(n))});
            }
            break;
        case DeviceKind::CONTROLLER: {
            DWORD instance = 0;
            // Instance numbers count the axes present, not the slots: with mask bits 0 and 2 set,
            // slot 0 gets instance 0 and slot 2 gets instance 1. The axis field keeps the slot for
            // looking up ranges.
            for (int axis = 0; axis < AXIS_COUNT; ++axis) {
                if ((desc.axisMask & (1u << axis)) == 0) {
                    continue;
                }
                // Actuators can be slots 0 and 1 at most. With one force feedback axis just slot 0
                // qualifies, and a slot missing from the mask is skipped before this.
                const bool actuator = desc.forceFeedback && axis < std::min(desc.forceFeedbackAxes, 2);
                objects.push_back(
                    {AXIS_OFFSETS[axis],
                     DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(instance++) | (actuator ? DIDFT_FFACTUATOR : 0),
                     actuator ? DIDOI_FFACTUATOR : 0, axis, AXIS_NAMES[axis]});
            }
            // The clamp turns a negative count into no objects and keeps a large one within what
            // the joystick state can hold.
            for (int n = 0; n < std::clamp(desc.povs, 0, MAX_CONTROLLER_POVS); ++n) {
                objects.push_back({DIJOFS_POV(n), DIDFT_POV | DIDFT_MAKEINSTANCE(DWORD(n)), 0, -1,
                                   Numbered(u"POV", n + 1)});
            }
            for (int n = 0; n < std::clamp(desc.buttons, 0, MAX_CONTROLLER_BUTTONS); ++n) {
                objects.push_back({DIJOFS_BUTTON(n), DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(DWORD(n)), 0, -1,
                                   Numbered(u"Button", n + 1)});
            }
            break;
        }
    }
    // Registration comes last because Deliver looks events up in the objects and scales them with
    // the ranges filled above.
    AddLiveDevice(this);
}

// Acquisition is dropped first, while the device can still give back its exclusive hold and the
// mouse capture. It then leaves the live list, so no later event reaches freed memory, and the
// controller is closed last.
Device::~Device() {
    DropAcquisition();
    RemoveLiveDevice(this);
    if (controllerOpen) {
        CurrentEventSource().CloseController(controller);
    }
}

ULONG Device::AddRef() {
    return ++references;
}

ULONG Device::Release() {
    // The count is kept in a local because the member no longer exists after the delete.
    ULONG left = --references;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Returns the first match, or null. Any value of how other than by offset or by ID, DIPH_DEVICE
// included, matches nothing.
const DeviceObject* Device::FindObject(DWORD id, DWORD how) const {
    for (const DeviceObject& o : objects) {
        // An ID is compared by its low 24 bits, the kind and instance. Flags in the top byte, such
        // as DIDFT_FFACTUATOR, therefore do not prevent a match.
        if ((how == DIPH_BYOFFSET && o.offset == id) ||
            (how == DIPH_BYID && (o.type & 0x00FFFFFF) == (id & 0x00FFFFFF))) {
            return &o;
        }
    }
    return nullptr;
}

// Maps the source's -32768..32767 linearly onto the slot's range, clamping first. With a range of
// 0..65535, -32768 gives 0, 0 gives 32768 and 32767 gives 65535. The subtraction is done in double
// because the span of two LONG values can exceed a LONG.
LONG Device::ScaleAxis(int axis, LONG raw) const {
    const double t = (double(std::clamp<LONG>(raw, -32768, 32767)) + 32768.0) / 65535.0;
    return static_cast<LONG>(
        std::lround(rangeMin[axis] + t * (double(rangeMax[axis]) - double(rangeMin[axis]))));
}

HRESULT Device::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* context, DWORD flags) {
    if (callback == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    // The walk uses a copy and touches no member afterwards, so a callback that releases the
    // device does not pull the list away.
    const std::vector<DeviceObject> list = objects;
    for (const DeviceObject& o : list) {
        // A kind of zero lists everything. Otherwise one shared bit is enough, so asking for
        // DIDFT_AXIS finds both relative and absolute axes.
        if (DIDFT_GETTYPE(flags) != 0 && (DIDFT_GETTYPE(o.type) & DIDFT_GETTYPE(flags)) == 0) {
            continue;
        }
        // The actuator flag lies outside the kind bits, so it is tested separately and narrows the
        // result further.
        if ((flags & DIDFT_FFACTUATOR) != 0 && (o.type & DIDFT_FFACTUATOR) == 0) {
            continue;
        }
        DIDEVICEOBJECTINSTANCEW instance{};
        instance.dwSize = sizeof(instance);
        instance.dwOfs = o.offset;
        instance.dwType = o.type;
        instance.dwFlags = o.flags;
        CopyName(instance.tszName, o.name);
        if (callback(&instance, context) == DIENUM_STOP) {
            break;
        }
    }
    return DI_OK;
}

// A range belongs to one axis and must be asked for by object; the other properties belong to the
// whole device and require DIPH_DEVICE.
HRESULT Device::GetProperty(DIPROPERTY property, DIPROPHEADER* header) {
    if (property == DIPROP_RANGE) {
        if (!ValidHeader(header, sizeof(DIPROPRANGE))) {
            return DIERR_INVALIDPARAM;
        }
        const DeviceObject* o = FindObject(header->dwObj, header->dwHow);
        // An unknown object and a known object without a range slot are told apart by their error
        // codes.
        if (o == nullptr || o->axis < 0) {
            return o == nullptr ? DIERR_OBJECTNOTFOUND : DIERR_UNSUPPORTED;
        }
        auto* range = reinterpret_cast<DIPROPRANGE*>(header);
        range->lMin = rangeMin[o->axis];
        range->lMax = rangeMax[o->axis];
        return DI_OK;
    }
    if (!ValidHeader(header, sizeof(DIPROPDWORD)) || header->dwHow != DIPH_DEVICE) {
        return DIERR_INVALIDPARAM;
    }
    auto* value = reinterpret_cast<DIPROPDWORD*>(header);
    switch (property) {
        case DIPROP_BUFFERSIZE:
            value->dwData = bufferSize;
            return DI_OK;
        case DIPROP_FFGAIN:
            value->dwData = ffGain;
            return DI_OK;
        case DIPROP_AUTOCENTER:
            value->dwData = autocenter;
            return DI_OK;
        default:
            return DIERR_UNSUPPORTED;
    }
}

HRESULT Device::SetProperty(DIPROPERTY property, const DIPROPHEADER* header) {
    if (property == DIPROP_RANGE) {
        if (!ValidHeader(header, sizeof(DIPROPRANGE))) {
            return DIERR_INVALIDPARAM;
        }
        const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
        // An empty or reversed range is refused, so the maximum stays above the minimum for every
        // slot.
        if (range->lMin >= range->lMax) {
            return DIERR_INVALIDPARAM;
        }
        if (header->dwHow == DIPH_DEVICE) {
            if (kind != DeviceKind::CONTROLLER) {
                return DIERR_UNSUPPORTED;
            }
            // Setting the whole device fills all slots, including those missing from the axis
            // mask, which are not reported.
            std::fill(std::begin(rangeMin), std::end(rangeMin), range->lMin);
            std::fill(std::begin(rangeMax), std::end(rangeMax), range->lMax);
            return DI_OK;
        }
        const DeviceObject* o = FindObject(header->dwObj, header->dwHow);
        if (o == nullptr) {
            return DIERR_OBJECTNOTFOUND;
        }
        if (o->axis < 0) {
            return DIERR_UNSUPPORTED; // POVs keep hundredths of a degree; mouse axes are relative
        }
        rangeMin[o->axis] = range->lMin;
        rangeMax[o->axis] = range->lMax;
        return DI_OK;
    }
    if (!ValidHeader(header, sizeof(DIPROPDWORD)) || header->dwHow != DIPH_DEVICE) {
        return DIERR_INVALIDPARAM;
    }
    const DWORD data = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    switch (property) {
        case DIPROP_BUFFERSIZE:
            // Since acquisition ends with a cleared buffer, refusing the change here means a new
            // size is applied to an empty buffer.
            if (acquired) {
                return DIERR_ACQUIRED;
            }
            // A larger request is cut silently, so GetProperty then reports 65536. Zero turns
            // buffering off.
            bufferSize = std::min(data, MAX_BUFFER_SIZE);
            return DI_OK;
        case DIPROP_FFGAIN:
            // The value is checked before the device kind, so a gain that is too large is an error
            // even on a device where gain has no effect.
            if (data > DI_FFNOMINALMAX) {
                return DIERR_INVALIDPARAM;
            }
            if (kind != DeviceKind::CONTROLLER || !desc.forceFeedback) {
                return DI_PROPNOEFFECT;
            }
            // The stored gain changes after the source accepts it, so GetProperty keeps reporting
            // the last accepted value when this fails. Autocenter below works the same way.
            if (!CurrentEventSource().SetGain(controller, data)) {
                return DIERR_UNSUPPORTED;
            }
            ffGain = data;
            return DI_OK;
        case DIPROP_AUTOCENTER:
            if (data > DIPROPAUTOCENTER_ON) {
                return DIERR_INVALIDPARAM;
            }
            if (kind != DeviceKind::CONTROLLER || !desc.forceFeedback) {
                return DI_PROPNOEFFECT;
            }
            if (!CurrentEventSource().SetAutocenter(controller, data == DIPROPAUTOCENTER_ON)) {
                return DIERR_UNSUPPORTED;
            }
            autocenter = data;
            return DI_OK;
        default:
            return DIERR_UNSUPPORTED;
    }
}

// Focus is tested when a call or an event comes in, not by a notification. A background device is
// left alone whatever window is in front.
bool Device::LoseIfBackground() {
    if (!acquired || (cooperation & DISCL_FOREGROUND) == 0 || win32::GetForegroundWindow() == window) {
        return false;
    }
    DropAcquisition();
    // Set after the drop so that CheckAcquired can tell the caller once why the device is no
    // longer acquired.
    lost = true;
    return true;
}

HRESULT Device::CheckAcquired() {
    LoseIfBackground();
    if (lost) {
        // Clearing the flag makes the report a single one: the first call after the loss returns
        // DIERR_INPUTLOST, the next DIERR_NOTACQUIRED until Acquire succeeds.
        lost = false;
        return DIERR_INPUTLOST;
    }
    return acquired ? DI_OK : DIERR_NOTACQUIRED;
}

// The common end of acquisition for Unacquire, lost focus, failed controller reads and
// destruction. It does nothing on a device that is not acquired, so calling it twice is harmless.
void Device::DropAcquisition() {
    if (!acquired) {
        return;
    }
    acquired = false;
    buffer.clear();
    overflow = false;
    // The hold is cleared just when it is this device's own, so a nonexclusive device does not end
    // another's exclusive hold.
    if (ExclusiveHolder(kind, controller) == this) {
        SetExclusiveHolder(kind, controller, nullptr);
    }
    // This is the same condition under which Acquire captured the mouse. It still holds because
    // SetCooperativeLevel refuses changes while the device is acquired.
    if (kind == DeviceKind::MOUSE && (cooperation & DISCL_EXCLUSIVE) != 0 &&
        (cooperation & DISCL_FOREGROUND) != 0) {
        CurrentEventSource().CaptureMouse(window, false);
    }
}

HRESULT Device::Acquire() {
    if (format == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    if (acquired) {
        return DI_NOEFFECT;
    }
    // A foreground device can be acquired just while its window is in front, otherwise the next
    // check would take it away again.
    if ((cooperation & DISCL_FOREGROUND) != 0 &&
        (window == nullptr || win32::GetForegroundWindow() != window)) {
        return DIERR_OTHERAPPHASPRIO;
    }
    const bool exclusive = (cooperation & DISCL_EXCLUSIVE) != 0;
    // Exclusive access is weighed against other exclusive holders alone; nonexclusive devices
    // neither block it nor are blocked by it.
    if (exclusive) {
        Device* holder = ExclusiveHolder(kind, controller);
        if (holder != nullptr && holder != this) {
            return DIERR_OTHERAPPHASPRIO;
        }
    }
    PumpDevices(); // what happened before is not this device's
    if (exclusive) {
        SetExclusiveHolder(kind, controller, this);
    }
    acquired = true;
    lost = false;
    // Buffered data, overflow and mouse movement start from zero, so the first read covers just
    // what happens after this call.
    buffer.clear();
    overflow = false;
    std::fill(std::begin(mouseMoved), std::end(mouseMoved), 0);
    if (kind == DeviceKind::MOUSE && exclusive && (cooperation & DISCL_FOREGROUND) != 0) {
        CurrentEventSource().CaptureMouse(window, true);
    }
    return DI_OK;
}

HRESULT Device::Unacquire() {
    if (!acquired) {
        // Unacquiring after a loss also withdraws the pending DIERR_INPUTLOST, so the next read
        // returns DIERR_NOTACQUIRED.
        lost = false;
        return DI_NOEFFECT;
    }
    DropAcquisition();
    return DI_OK;
}

void Device::Deliver(const DeviceEvent& event, DWORD time, DWORD sequence) {
    // The focus test stands last because it can end the acquisition; events for other devices or
    // for an unacquired one do not reach it.
    if (event.device != kind || (kind == DeviceKind::CONTROLLER && event.controller != controller) ||
        !acquired || LoseIfBackground()) {
        return;
    }
    DWORD data = event.data;
    if (kind == DeviceKind::MOUSE && event.offset <= DIMOFS_Z) {
        // The axis offsets lie 4 bytes apart, so offsets 0, 4 and 8 select totals 0, 1 and 2.
        // Movement is added before the buffer checks, so GetDeviceState sees it even with no
        // buffer or a full one.
        mouseMoved[event.offset / 4] += static_cast<LONG>(data);
    } else if (kind == DeviceKind::CONTROLLER) {
        const DeviceObject* o = FindObject(event.offset, DIPH_BYOFFSET);
        // Events for controls outside the object list, such as an axis missing from the mask, are
        // dropped.
        if (o == nullptr) {
            return;
        }
        if (o->axis >= 0) {
            // Scaling happens on delivery, so entries already buffered keep the range that was set
            // when they arrived.
            data = static_cast<DWORD>(ScaleAxis(o->axis, static_cast<LONG>(data)));
        }
    }
    if (bufferSize == 0) {
        return;
    }
    // When the buffer is full the new event is dropped and the older ones stay. The flag makes the
    // next GetDeviceData report the gap.
    if (buffer.size() >= bufferSize) {
        overflow = true;
        return;
    }
    buffer.push_back({event.offset, data, time, sequence, 0});
}

HRESULT Device::GetDeviceState(DWORD size, void* state) {
    // The size must equal the one in the data format, because the copies below write a whole state
    // structure.
    if (state == nullptr || format == nullptr || size != format->dwDataSize) {
        return DIERR_INVALIDPARAM;
    }
    PumpDevices();
    HRESULT hr = CheckAcquired();
    if (FAILED(hr)) {
        return hr;
    }
    switch (kind) {
        case DeviceKind::KEYBOARD:
            std::memcpy(state, SharedKeyboardState(), 256);
            break;
        case DeviceKind::MOUSE: {
            DIMOUSESTATE2 mouse{mouseMoved[0], mouseMoved[1], mouseMoved[2], {}};
            std::memcpy(mouse.rgbButtons, SharedMouseButtons(), 8);
            std::memcpy(state, &mouse, sizeof(mouse));
            // Mouse axes are relative: each read returns the movement since the last one, so moves
            // of 3 and 4 give 7 and then 0.
            std::fill(std::begin(mouseMoved), std::end(mouseMoved), 0);
            break;
        }
        case DeviceKind::CONTROLLER: {
            ControllerState read;
            if (!CurrentEventSource().ReadController(controller, read)) {
                // A failed read ends the acquisition and reports the loss at once. The lost flag
                // stays unset, so later calls return DIERR_NOTACQUIRED.
                DropAcquisition();
                return DIERR_INPUTLOST;
            }
            DIJOYSTATE2 joy{};
            // The pointers follow the slot order of AXIS_OFFSETS, so one loop can fill fields that
            // have separate names.
            LONG* axes[AXIS_COUNT] = {&joy.lX,  &joy.lY,  &joy.lZ,           &joy.lRx,
                                      &joy.lRy, &joy.lRz, &joy.rglSlider[0], &joy.rglSlider[1]};
            for (int axis = 0; axis < AXIS_COUNT; ++axis) {
                *axes[axis] = (desc.axisMask & (1u << axis)) != 0 ? ScaleAxis(axis, read.axes[axis]) : 0;
            }
            for (int n = 0; n < MAX_CONTROLLER_POVS; ++n) {
                // A POV the controller lacks reads as INFINITE, the centred value; zero would mean
                // that it points up.
                joy.rgdwPOV[n] = n < desc.povs ? read.povs[n] : INFINITE;
            }
            // Buttons beyond the controller's count keep the zero from the initialiser and so read
            // as released.
            for (int n = 0; n < std::min(desc.buttons, MAX_CONTROLLER_BUTTONS); ++n) {
                joy.rgbButtons[n] = BYTE(read.buttons[n] & 0x80);
            }
            std::memcpy(state, &joy, sizeof(joy));
            break;
        }
    }
    return DI_OK;
}

HRESULT Device::GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* inOutCount,
                              DWORD flags) {
    if (inOutCount == nullptr || objectDataSize != sizeof(DIDEVICEOBJECTDATA)) {
        return DIERR_INVALIDPARAM;
    }
    PumpDevices();
    HRESULT hr = CheckAcquired();
    if (FAILED(hr)) {
        *inOutCount = 0;
        return hr;
    }
    if (bufferSize == 0) {
        *inOutCount = 0;
        return DIERR_NOTBUFFERED;
    }
    // On input the count is the room in data, on output the number of entries. With room for 10
    // and 4 buffered, 4 are returned.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(*inOutCount, buffer.size()));
    // A null data pointer skips the copy but not the removal, so it discards entries unless
    // DIGDD_PEEK is set.
    if (data != nullptr) {
        std::copy(buffer.begin(), buffer.begin() + count, data);
    }
    if ((flags & DIGDD_PEEK) == 0) {
        buffer.erase(buffer.begin(), buffer.begin() + count);
    }
    *inOutCount = count;
    // Overflow is a success code returned along with the entries, and this call clears the flag.
    hr = overflow ? DI_BUFFEROVERFLOW : DI_OK;
    overflow = false;
    return hr;
}

HRESULT Device::SetDataFormat(const DIDATAFORMAT* newFormat) {
    // A format carries the kind of device it describes, so a mouse format is refused by a
    // keyboard.
    if (newFormat == nullptr || newFormat->kind != static_cast<DWORD>(kind)) {
        return DIERR_INVALIDPARAM;
    }
    if (acquired) {
        return DIERR_ACQUIRED;
    }
    // The pointer is kept, not a copy, so the format must outlive its use by this device.
    format = newFormat;
    return DI_OK;
}

HRESULT Device::SetCooperativeLevel(HWND newWindow, DWORD flags) {
    const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD foreground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Exactly one flag of each pair is required: with both or neither set, the masked value equals
    // neither constant. DISCL_NOWINKEY is accepted for keyboards alone.
    if ((flags & ~DWORD(0x1F)) != 0 || (exclusive != DISCL_EXCLUSIVE && exclusive != DISCL_NONEXCLUSIVE) ||
        (foreground != DISCL_FOREGROUND && foreground != DISCL_BACKGROUND) ||
        ((flags & DISCL_NOWINKEY) != 0 && kind != DeviceKind::KEYBOARD)) {
        return DIERR_INVALIDPARAM;
    }
    if (acquired) {
        return DIERR_ACQUIRED;
    }
    const bool needsWindow = exclusive == DISCL_EXCLUSIVE || foreground == DISCL_FOREGROUND;
    // Exclusive or foreground use needs a window. One that is given must exist and have no parent,
    // even where it is optional.
    if ((newWindow == nullptr && needsWindow) ||
        (newWindow != nullptr && (!win32::IsWindow(newWindow) || win32::GetParent(newWindow) != nullptr))) {
        return DIERR_INVALIDPARAM;
    }
    window = newWindow;
    cooperation = flags;
    return DI_OK;
}

HRESULT Device::GetObjectInfo(DIDEVICEOBJECTINSTANCEW* object, DWORD objectId, DWORD how) {
    // The caller must set dwSize before the call, as for GetDeviceInfo.
    if (object == nullptr || object->dwSize != sizeof(DIDEVICEOBJECTINSTANCEW)) {
        return DIERR_INVALIDPARAM;
    }
    const DeviceObject* o = FindObject(objectId, how);
    if (o == nullptr) {
        return DIERR_OBJECTNOTFOUND;
    }
    object->dwOfs = o->offset;
    object->dwType = o->type;
    object->dwFlags = o->flags;
    CopyName(object->tszName, o->name);
    return DI_OK;
}

HRESULT Device::GetDeviceInfo(DIDEVICEINSTANCEW* instance) {
    if (instance == nullptr || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) {
        return DIERR_INVALIDPARAM;
    }
    *instance = {};
    // Clearing the structure also wiped the size the caller had set, so it is written again.
    instance->dwSize = sizeof(DIDEVICEINSTANCEW);
    switch (kind) {
        case DeviceKind::KEYBOARD:
            instance->guidInstance = instance->guidProduct = GUID_SysKeyboard;
            instance->dwDevType = DI8DEVTYPE_KEYBOARD;
            CopyName(instance->tszInstanceName, u"Keyboard");
            break;
        case DeviceKind::MOUSE:
            instance->guidInstance = instance->guidProduct = GUID_SysMouse;
            instance->dwDevType = DI8DEVTYPE_MOUSE;
            CopyName(instance->tszInstanceName, u"Mouse");
            break;
        case DeviceKind::CONTROLLER:
            instance->guidInstance = desc.instance;
            instance->guidProduct = desc.product;
            instance->dwDevType = desc.gamepad ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK;
            CopyName(instance->tszInstanceName, desc.name);
            break;
    }
    // The product name repeats the instance name for all three kinds.
    std::copy(std::begin(instance->tszInstanceName), std::end(instance->tszInstanceName),
              instance->tszProductName);
    return DI_OK;
}

HRESULT Device::CreateEffect(REFGUID effectGuid, const DIEFFECT* effect, IDirectInputEffect** outEffect,
                             void* outer) {
    if (outEffect == nullptr || outer != nullptr) {
        return DIERR_INVALIDPARAM;
    }
    *outEffect = nullptr;
    HapticEffect::Type type{};
    if (!EffectTypeOf(effectGuid, type)) {
        return DIERR_DEVICENOTREG;
    }
    // Bit n of effectTypes stands for effect type n, so type 3 needs the mask 8.
    if (kind != DeviceKind::CONTROLLER || !desc.forceFeedback || (desc.effectTypes & (1u << type)) == 0) {
        return DIERR_UNSUPPORTED;
    }
    auto* made = new Effect(this, type, effectGuid);
    if (effect != nullptr) {
        HRESULT hr = made->SetParameters(effect, DIEP_ALLPARAMS);
        if (FAILED(hr)) {
            // Releasing the sole reference destroys the effect, and the caller's pointer stays
            // null as set above.
            made->Release();
            return hr;
        }
    }
    *outEffect = made;
    return DI_OK;
}

HRESULT Device::Poll() {
    PumpDevices();
    HRESULT hr = CheckAcquired();
    if (FAILED(hr)) {
        return hr;
    }
    // Both results count as success; DI_NOEFFECT tells keyboard and mouse callers that polling was
    // not needed.
    return kind == DeviceKind::CONTROLLER ? DI_OK : DI_NOEFFECT;
}

HRESULT Device::EnumEffectsInFile(const WCHAR* fileName, LPDIENUMEFFECTSINFILECALLBACK callback,
                                  void* context, DWORD flags) {
    if (fileName == nullptr || callback == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    std::FILE* file = win32::_wfopen(fileName, u"rb");
    if (file == nullptr) {
        return DIERR_NOTFOUND;
    }
    std::string text;
    char chunk[4096];
    std::size_t n = 0;
    // Reading stops soon after the limit is passed, so a huge file is not loaded whole. The text
    // can exceed the limit by one chunk at most, which the check below detects.
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && text.size() <= MAX_EFFECT_FILE_BYTES) {
        text.append(chunk, n);
    }
    std::fclose(file);
    if (text.size() > MAX_EFFECT_FILE_BYTES) {
        return DIERR_INVALIDPARAM;
    }
    std::vector<std::unique_ptr<FileEffect>> effects;
    HRESULT hr = ParseEffectFile(text, effects);
    if (FAILED(hr)) {
        return hr;
    }
    // The clamp gives at least one axis, even for a device that reports none.
    const DWORD deviceAxes = static_cast<DWORD>(std::clamp(desc.forceFeedbackAxes, 1, 2));
    for (std::unique_ptr<FileEffect>& e : effects) {
        if (!e->standard && (flags & DIFEF_INCLUDENONSTANDARD) == 0) {
            continue;
        }
        if ((flags & DIFEF_MODIFYIFNEEDED) != 0 && e->effect.cAxes > deviceAxes) {
            e->effect.cAxes = deviceAxes;
            // A condition effect can hold one DICONDITION per axis, so when two axes become one
            // the size is halved and the second condition is left out.
            if (e->effect.cbTypeSpecificParams == 2 * sizeof(DICONDITION)) {
                e->effect.cbTypeSpecificParams = sizeof(DICONDITION);
            }
        }
        // The callback gets a pointer into the local list, so it is valid just until this function
        // returns.
        if (callback(&e->file, context) == DIENUM_STOP) {
            break;
        }
    }
    return DI_OK;
}

} // namespace dinput
