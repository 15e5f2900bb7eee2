/*
 * Links player actions to input codes and keeps those codes in step with console variables. A
 * capture finds a code with FindCapturedCode, and BindCaptured then clears conflicts, writes the
 * variable and stores the code; a change to a variable comes back through OnChange. In play,
 * WentDown asks the input system about key presses, while GetValue and IsActive go through
 * KeyAnalogValue, which reduces keys, mouse movement and joystick axes to one scale.
 * SetBindingNames must come before Listen, and Listen must run again after a device change,
 * because the variable names are built from both.
 */
#include "core/input/KeyControl.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/input/InputSystem.h"

#include <algorithm>

namespace {

// Each END is one past the last code. Mouse movement takes 263 to 268, and each joystick then
// takes a block of 144 codes from 269 on.
constexpr std::uint32_t MOUSE_AXIS_FIRST = 263;
constexpr std::uint32_t MOUSE_AXIS_END = 269;
constexpr std::uint32_t KEY_CONTROL_JOYSTICK_FIRST = 269;
constexpr std::uint32_t KEY_CONTROL_JOYSTICK_CODES = 144;

// The local table serves while no input system exists, so stored key names can still be turned
// into codes then.
const KeyNameTable& KeyNames() {
    static const KeyNameTable table;
    return TheInputSystem != nullptr ? TheInputSystem->keyNames : table;
}

bool ValidSlot(std::int32_t slot) {
    return slot == 0 || slot == 1;
}

// The direction's share of an axis value: even offsets the negative side, odd ones the positive.
float Directed(std::uint32_t offset, float x) {
    // An axis value of -0.4 gives 0.4 for an even offset and 0 for an odd one, so the two
    // directions of an axis are not active together.
    if (offset % 2 == 0) {
        return x < 0.0f ? -x : 0.0f;
    }
    return x > 0.0f ? x : 0.0f;
}

} // namespace

// A function-local static exists before the first control's constructor finishes, whatever the
// order in which global objects are built, and it outlives the controls that unregister in their
// destructors.
std::vector<KeyControl*>& KeyControlList() {
    static std::vector<KeyControl*> list;
    return list;
}

KeyControl::KeyControl() {
    KeyControlList().push_back(this);
}

KeyControl::~KeyControl() {
    std::erase(KeyControlList(), this);
}

bool KeyControl::WentDown() {
    if (TheInputSystem == nullptr) {
        return false;
    }
    bool down = false;
    for (std::uint32_t key : keys) {
        if (key != UNBOUND_KEY && TheInputSystem->KeyWentDown(key)) {
            down = true;
        }
    }
    return down;
}

// Each slot counts separately, so two held keys give 2.0; a caller that needs at most 1 has to
// clamp.
float KeyControl::GetValue() {
    return KeyAnalogValue(keys[0]) + KeyAnalogValue(keys[1]);
}

// The threshold applies to each slot and not to the sum: two inputs at 0.04 leave the control
// inactive although GetValue returns 0.08.
bool KeyControl::IsActive() {
    return KeyAnalogValue(keys[0]) >= 0.05f || KeyAnalogValue(keys[1]) >= 0.05f;
}

bool KeyControl::IsBound() const {
    return keys[0] != UNBOUND_KEY || keys[1] != UNBOUND_KEY;
}

bool KeyControl::OnChange(const WString& variable, const WString& value) {
    // Just the last character is examined, so a name ending in "_0" selects slot 0 and an empty
    // name falls to slot 1.
    const std::int32_t slot = !variable.empty() && variable.back() == u'0' ? 0 : 1;
    std::uint32_t code = 0;
    // Names are tried before numbers: "KXK_1" yields code 2, while "285" is not a name and is read
    // as the number 285.
    if (!value.empty() && KeyNames().FindCode(value, code)) {
        keys[slot] = code;
        return true;
    }
    const std::int32_t number = ToInt(value);
    keys[slot] = number == 0 ? UNBOUND_KEY : static_cast<std::uint32_t>(number);
    return true;
}

void KeyControl::Listen() {
    if (Engine.video == nullptr) {
        return;
    }
    // Must come before the new registrations. Otherwise the previous device's variables could
    // still change this control's codes.
    ConsoleVariables.RemoveListenerFromAll(this);
    for (std::int32_t slot = 0; slot < 2; ++slot) {
        ConsoleVariables.AddListener(BindingVariable(slot), this);
    }
}

void KeyControl::Unbind(std::int32_t slot) {
    if (!ValidSlot(slot)) {
        return;
    }
    keys[slot] = UNBOUND_KEY;
    // Without a binding name the variable would be just the device and an underscore, which
    // belongs to no control.
    if (!bindingNames[slot].empty()) {
        ConsoleVariables.Set(BindingVariable(slot), WString());
    }
}

// An exempt control neither takes keys from others nor loses its own here, so it can share a code
// with another control.
void KeyControl::ClearKeyConflicts(std::uint32_t code) {
    if (exempt != 0) {
        return;
    }
    for (KeyControl* control : KeyControlList()) {
        if (control->exempt != 0) {
            continue;
        }
        // Both slots are checked, since one control may hold the code twice. Capturing a key
        // already in this control's other slot therefore moves it.
        for (std::int32_t slot = 0; slot < 2; ++slot) {
            if (control->keys[slot] == code) {
                control->Unbind(slot);
            }
        }
    }
}

bool KeyControl::BindCaptured(std::int32_t slot, std::uint32_t code) {
    if (!ValidSlot(slot)) {
        return false;
    }
    // Has to precede the store below, because this control is searched too and would lose the
    // binding just made.
    ClearKeyConflicts(code);
    WString keyName;
    // Code 30 is stored as KXK_A. Code 285 has no name and is stored as "285", which OnChange
    // reads back as the same code.
    if (!KeyNames().FindName(code, keyName)) {
        keyName = FormatW(u"%d", static_cast<std::int32_t>(code));
    }
    ConsoleVariables.Set(BindingVariable(slot), keyName);
    // Sets the code directly as well, so the binding holds even when this control is not listening
    // to the variable.
    keys[slot] = code;
    return true;
}

void KeyControl::SetBindingNames(const WString& controlName) {
    name = controlName;
    bindingNames[0] = FormatW(u"%s_0", controlName);
    bindingNames[1] = FormatW(u"%s_1", controlName);
}

// A slot other than 0 or 1 yields the device and an underscore with no binding name, and does not
// index the array.
WString KeyControl::BindingVariable(std::int32_t slot) const {
    return DeviceVariable(ValidSlot(slot) ? bindingNames[slot] : WString());
}

float KeyAnalogValue(std::uint32_t code) {
    // The unbound value must be caught first; as a number it lies above 269 and would be taken for
    // a joystick code.
    if (code == UNBOUND_KEY || TheInputSystem == nullptr) {
        return 0.0f;
    }
    if (TheInputSystem->KeyState(code) != 0) {
        return 1.0f;
    }
    if (code >= MOUSE_AXIS_FIRST && code < MOUSE_AXIS_END) {
        const float* move = TheInputSystem->GetMouseMove();
        if (move == nullptr) {
            return 0.0f;
        }
        // Two codes share one axis. Code 266 has offset 3, so it reads the positive side of
        // move[1]; a movement of 2.5 gives 0.5.
        const std::uint32_t offset = code - MOUSE_AXIS_FIRST;
        const float x = std::clamp(move[offset / 2] / 5.0f, -1.0f, 1.0f);
        return Directed(offset, x);
    }
    if (code < KEY_CONTROL_JOYSTICK_FIRST) {
        return 0.0f;
    }
    // Code 541 is 272 past the first joystick code: 272 / 144 is joystick 1 and the remainder 128
    // is its element, the negative side of axis 0.
    const std::uint32_t joystick = (code - KEY_CONTROL_JOYSTICK_FIRST) / KEY_CONTROL_JOYSTICK_CODES;
    const std::int32_t count = TheInputSystem->JoystickCount();
    // The sign is tested before the cast, as a negative count would turn into a huge unsigned one
    // and let any joystick through.
    if (count <= 0 || joystick >= static_cast<std::uint32_t>(count)) {
        return 0.0f;
    }
    const std::uint32_t element = (code - KEY_CONTROL_JOYSTICK_FIRST) % KEY_CONTROL_JOYSTICK_CODES;
    const auto index = static_cast<std::int32_t>(joystick);
    if (element >= 128 && element < 134) {
        const float* axes = TheInputSystem->GetJoystickAxes(index);
        if (axes == nullptr) {
            return 0.0f;
        }
        const std::uint32_t offset = element - 128;
        return Directed(offset, axes[offset / 2]);
    }
    // Elements 134 to 143 are five more axes in pairs of directions, numbered 0 to 4 for this
    // call.
    if (element >= 134) {
        const std::uint32_t offset = element - 134;
        return Directed(offset,
                        TheInputSystem->GetJoystickAxis(index, static_cast<std::int32_t>(offset / 2)));
    }
    // Elements below 128 have no analog reading; a held one has already returned 1.0 above.
    return 0.0f;
}

// Scans upward, so the lowest code wins when several count. The limit of 0.5 is well above
// IsActive's 0.05, which keeps slight axis movement from being captured; the mouse must move more
// than 2.5 in the frame. Joystick buttons count while held, not just when they go down.
bool FindCapturedCode(std::uint32_t& outCode) {
    if (TheInputSystem == nullptr) {
        return false;
    }
    for (std::uint32_t code = 0; code < CAPTURE_CODE_COUNT; ++code) {
        const bool counts =
            code < MOUSE_AXIS_FIRST ? TheInputSystem->KeyWentDown(code) : KeyAnalogValue(code) > 0.5f;
        if (counts) {
            outCode = code;
            return true;
        }
    }
    return false;
}

// These constructors add the controls to the global list in the order of declaration, which
// differs from the order of the table below.
KeyControl ForwardKey, ReverseKey, LeftKey, RightKey, HandBrakeKey, ShiftUpKey, ShiftDownKey, BoostKey,
    HornKey, ToggleLightsKey, ChangeCameraKey, LookBackKey, PrevTrackKey, NextTrackKey, RespawnKey, Clutch,
    SwitchEntityKey, JumpKey, WalkKey;
KeyControl GearKeys[7];
KeyControl MenuKeys[12];
KeyControl CharacterKeys[4];
KeyControl FireKeys[3];

// The entries point to the global controls and own nothing. The names are plain text, so a renamed
// control or a resized array needs its rows changed by hand.
const std::vector<NamedKeyControl>& KeyControlTable() {
    static const std::vector<NamedKeyControl> table = {
        {u"ForwardKey", &ForwardKey},
        {u"ReverseKey", &ReverseKey},
        {u"LeftKey", &LeftKey},
        {u"RightKey", &RightKey},
        {u"HandBrakeKey", &HandBrakeKey},
        {u"ShiftUpKey", &ShiftUpKey},
        {u"ShiftDownKey", &ShiftDownKey},
        {u"BoostKey", &BoostKey},
        {u"HornKey", &HornKey},
        {u"ToggleLightsKey", &ToggleLightsKey},
        {u"ChangeCameraKey", &ChangeCameraKey},
        {u"LookBackKey", &LookBackKey},
        {u"PrevTrackKey", &PrevTrackKey},
        {u"NextTrackKey", &NextTrackKey},
        {u"RespawnKey", &RespawnKey},
        {u"GearKeys[0]", &GearKeys[0]},
        {u"GearKeys[1]", &GearKeys[1]},
        {u"GearKeys[2]", &GearKeys[2]},
        {u"GearKeys[3]", &GearKeys[3]},
        {u"GearKeys[4]", &GearKeys[4]},
        {u"GearKeys[5]", &GearKeys[5]},
        {u"GearKeys[6]", &GearKeys[6]},
        {u"Clutch", &Clutch},
        {u"MenuKeys[0]", &MenuKeys[0]},
        {u"MenuKeys[1]", &MenuKeys[1]},
        {u"MenuKeys[2]", &MenuKeys[2]},
        {u"MenuKeys[3]", &MenuKeys[3]},
        {u"MenuKeys[4]", &MenuKeys[4]},
        {u"MenuKeys[5]", &MenuKeys[5]},
        {u"MenuKeys[6]", &MenuKeys[6]},
        {u"MenuKeys[7]", &MenuKeys[7]},
        {u"MenuKeys[8]", &MenuKeys[8]},
        {u"MenuKeys[9]", &MenuKeys[9]},
        {u"MenuKeys[10]", &MenuKeys[10]},
        {u"MenuKeys[11]", &MenuKeys[11]},
        {u"CharacterKeys[0]", &CharacterKeys[0]},
        {u"CharacterKeys[1]", &CharacterKeys[1]},
        {u"CharacterKeys[2]", &CharacterKeys[2]},
        {u"CharacterKeys[3]", &CharacterKeys[3]},
        {u"SwitchEntityKey", &SwitchEntityKey},
        {u"JumpKey", &JumpKey},
        {u"WalkKey", &WalkKey},
        {u"FireKeys[0]", &FireKeys[0]},
        {u"FireKeys[1]", &FireKeys[1]},
        {u"FireKeys[2]", &FireKeys[2]},
    };
    return table;
}

DeviceSetting InputTypeSetting;
DeviceSetting FFLevelSetting;

std::int32_t ReadIntSetting(const DeviceSetting& setting) {
    const VarEntry& entry = ConsoleVariables.Get(setting.variable);
    return entry.isSet ? ToInt(entry.value) : 0;
}

float ReadFloatSetting(const DeviceSetting& setting) {
    return ConsoleVariables.Get(setting.variable).GetFloat(0.0f);
}

// InputDevice is read on each call, so the same suffix leads to another variable once the device
// changes. With InputDevice set to "Pad", "FFLevel" gives "Pad_FFLevel".
WString DeviceVariable(const WString& suffix) {
    return FormatW(u"%s_%s", ConsoleVariables.GetString(u"InputDevice", WString()), suffix);
}
