#pragma once
// Key controls: named player actions with two bound inputs, a primary (slot 0) and a secondary
// (slot 1) key code of the input system, ~0 when unbound. Game code asks them whether the action went
// down this frame and how strongly it is held. The bindings live in the console variables
// "<InputDevice>_<binding name>"; a control listens to the two of the current device and keeps its
// codes equal to them. Every control is a static object in one global list; the options pages name
// them, register them as menu functions and bind them by capture. Main thread only.

#include "core/EngineString.h"
#include "core/VarTree.h"

#include <cstdint>
#include <vector>

constexpr std::uint32_t UNBOUND_KEY = ~0u;
// The codes a capture scans: the keyboard, the mouse and joysticks 0 to 8.
constexpr std::uint32_t CAPTURE_CODE_COUNT = 1565;

class KeyControl : public VarListener {
public:
    KeyControl();
    ~KeyControl() override;
    KeyControl(const KeyControl&) = delete;
    KeyControl& operator=(const KeyControl&) = delete;

    // Either key went down this frame.
    virtual bool WentDown();
    // The sum of both keys' analog values (up to 2.0).
    float GetValue();
    // Either key's analog value is at least 0.05.
    bool IsActive();
    bool IsBound() const;

    // OnVarChanged: the slot of a binding variable (its name ending in "0": slot 0, else 1) takes the
    // value's code: a key name, else a decimal code; 0 or a text that is neither unbinds. Accepts.
    bool OnChange(const WString& variable, const WString& value) override;
    // Leaves every console variable, then listens to both binding variables of the current device,
    // which loads their stored codes. Nothing while no video device exists.
    void Listen();
    // The slot's key becomes ~0 and its binding variable empty.
    void Unbind(std::int32_t slot);
    // Unless this control is exempt, every control that is not exempt (this one included) loses the
    // bindings equal to the code.
    void ClearKeyConflicts(std::uint32_t code);
    // The captured code in the slot: conflicts cleared, the binding variable set to the key's name
    // (else its decimal code) and the slot's key set. A slot outside 0 and 1 binds nothing (false).
    bool BindCaptured(std::int32_t slot, std::uint32_t code);
    // The binding names "<name>_0" and "<name>_1".
    void SetBindingNames(const WString& controlName);
    // "<InputDevice>_<binding name>" of the slot.
    WString BindingVariable(std::int32_t slot) const;

    WString name;
    WString bindingNames[2];
    std::int32_t captureSlot = -1;
    std::uint32_t keys[2] = {UNBOUND_KEY, UNBOUND_KEY};
    std::uint8_t exempt = 0;
};

// Every constructed key control, in construction order.
std::vector<KeyControl*>& KeyControlList();

// The analog value of one key code: 0.0 unbound or idle, 1.0 held; a mouse axis direction the frame's
// movement / 5 (clamped to 1); a joystick axis direction the axis value. Negative directions (even
// offsets) count values below 0, positive ones values above 0, as a magnitude.
float KeyAnalogValue(std::uint32_t code);
// A capture's first counting code this frame: codes below 263 that went down, higher codes whose
// analog value passes 0.5. False when none counts.
bool FindCapturedCode(std::uint32_t& outCode);

extern KeyControl ForwardKey, ReverseKey, LeftKey, RightKey, HandBrakeKey, ShiftUpKey, ShiftDownKey, BoostKey,
    HornKey, ToggleLightsKey, ChangeCameraKey, LookBackKey, PrevTrackKey, NextTrackKey, RespawnKey, Clutch,
    SwitchEntityKey, JumpKey, WalkKey;
extern KeyControl GearKeys[7];
extern KeyControl MenuKeys[12];
extern KeyControl CharacterKeys[4];
extern KeyControl FireKeys[3];

// The 45 controls in the options' order of naming, with the names they are registered under.
struct NamedKeyControl {
    const char16_t* name;
    KeyControl* control;
};
const std::vector<NamedKeyControl>& KeyControlTable();

// A per-device setting read by game code: the console variable's name, set when the device changes
// ("<InputDevice>_InputType", "<InputDevice>_FFLevel"); empty until then.
struct DeviceSetting {
    WString variable;
};
extern DeviceSetting InputTypeSetting;
extern DeviceSetting FFLevelSetting;
// The variable's integer (non-zero: analog input) or float value; 0 when it is not set.
std::int32_t ReadIntSetting(const DeviceSetting& setting);
float ReadFloatSetting(const DeviceSetting& setting);
// "<InputDevice>_<suffix>", with an empty device when InputDevice is unset.
WString DeviceVariable(const WString& suffix);
