#pragma once
// Shared private declarations of the DirectInput stand-in: the device and effect objects, the list of
// live devices that changes are handed to, the effect file reader and the SDL source.
// Included only by platform/dinput8/*.cpp.

#include "platform/dinput8/DInput8.h"
#include "platform/dinput8/EventSource.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dinput {

// The SDL source: created on first use and kept until the process ends.
EventSource& SDLSource();

// The English name of a keyboard scan code; null for codes without a key.
const char16_t* KeyboardKeyName(DWORD scanCode);

// The effect type of a GUID; false for GUIDs that name none.
bool EffectTypeOf(REFGUID guid, HapticEffect::Type& outType);

// One object of a device: a key, button, axis or POV.
struct DeviceObject {
    DWORD offset;
    DWORD type; // DIDFT_* kind | DIDFT_MAKEINSTANCE(n)
    DWORD flags;
    int axis; // the axis slot for controller axes, else -1
    std::u16string name;
};

class Device final : public IDirectInputDevice8W {
public:
    // `controller` and `desc` only for controllers.
    Device(DeviceKind kind, int controller, const ControllerDesc& desc);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* context, DWORD flags) override;
    HRESULT GetProperty(DIPROPERTY property, DIPROPHEADER* header) override;
    HRESULT SetProperty(DIPROPERTY property, const DIPROPHEADER* header) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceState(DWORD size, void* state) override;
    HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* inOutCount,
                          DWORD flags) override;
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT GetObjectInfo(DIDEVICEOBJECTINSTANCEW* object, DWORD objectId, DWORD how) override;
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override;
    HRESULT CreateEffect(REFGUID effectGuid, const DIEFFECT* effect, IDirectInputEffect** outEffect,
                         void* outer) override;
    HRESULT Poll() override;
    HRESULT EnumEffectsInFile(const WCHAR* fileName, LPDIENUMEFFECTSINFILECALLBACK callback, void* context,
                              DWORD flags) override;

    // A change from the source, for this device when it is acquired and its kind.
    void Deliver(const DeviceEvent& event, DWORD time, DWORD sequence);
    bool IsExclusivelyAcquired() const { return acquired && (cooperation & DISCL_EXCLUSIVE) != 0; }
    DeviceKind Kind() const { return kind; }
    int ControllerIndex() const { return controller; }
    const ControllerDesc& Desc() const { return desc; }

private:
    ~Device() override;
    // Unacquires a foreground device whose window lost the foreground; true when it was acquired.
    bool LoseIfBackground();
    // DI_OK when acquired; DIERR_INPUTLOST once after losing the foreground, else DIERR_NOTACQUIRED.
    HRESULT CheckAcquired();
    void DropAcquisition();
    const DeviceObject* FindObject(DWORD id, DWORD how) const;
    LONG ScaleAxis(int axis, LONG raw) const;

    std::atomic<ULONG> references{1};
    DeviceKind kind;
    int controller;
    bool controllerOpen = false;
    ControllerDesc desc;
    std::vector<DeviceObject> objects;
    const DIDATAFORMAT* format = nullptr;
    DWORD cooperation = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    HWND window = nullptr;
    bool acquired = false;
    bool lost = false;
    DWORD bufferSize = 0;
    std::deque<DIDEVICEOBJECTDATA> buffer;
    bool overflow = false;
    LONG rangeMin[AXIS_COUNT];
    LONG rangeMax[AXIS_COUNT];
    LONG mouseMoved[3] = {0, 0, 0};
    DWORD ffGain = DI_FFNOMINALMAX;
    DWORD autocenter = DIPROPAUTOCENTER_ON;
};

// The live devices, which the source's changes are handed to.
void AddLiveDevice(Device* device);
void RemoveLiveDevice(Device* device);
// Takes the current source's changes and hands each to every live device.
void PumpDevices();
// The keyboard's keys (0x80 while down) and the mouse buttons as the changes left them.
const BYTE* SharedKeyboardState();
const BYTE* SharedMouseButtons();
// The device object holding a device exclusively, or null.
Device* ExclusiveHolder(DeviceKind kind, int controller);
void SetExclusiveHolder(DeviceKind kind, int controller, Device* device);

class Effect final : public IDirectInputEffect {
public:
    Effect(Device* device, HapticEffect::Type type, REFGUID guid);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetEffectGuid(GUID* outGuid) override;
    HRESULT GetParameters(DIEFFECT* effect, DWORD flags) override;
    HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) override;
    HRESULT Start(DWORD iterations, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT Download() override;
    HRESULT Unload() override;

    // What the source receives: the stored parameters in device terms.
    HapticEffect ToHaptic() const;

private:
    ~Effect() override;
    DWORD TypeSpecificSize(DWORD axes) const;

    std::atomic<ULONG> references{1};
    Device* device;
    HapticEffect::Type type;
    GUID guid;
    DWORD duration = INFINITE;
    DWORD samplePeriod = 0;
    DWORD gain = DI_FFNOMINALMAX;
    DWORD triggerButton = DIEB_NOTRIGGER;
    DWORD triggerRepeat = 0;
    DWORD startDelay = 0;
    DWORD directionFlags = DIEFF_POLAR;
    std::vector<DWORD> axes;
    std::vector<LONG> directions;
    bool hasEnvelope = false;
    DIENVELOPE envelope{};
    std::vector<BYTE> typeSpecific;
    std::vector<LONG> samples; // custom force data
    DICUSTOMFORCE customHandedOut{};
    int sourceId = -1;
    bool dirty = true;
};

// An effect file's effects, with everything their DIEFFECT points to.
struct FileEffect {
    DIFILEEFFECT file{};
    DIEFFECT effect{};
    bool standard = true;
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG directions[2] = {0, 0};
    DIENVELOPE envelope{};
    std::vector<BYTE> typeSpecific;
    std::vector<LONG> samples;
};

// Reads an effect file's text; DIERR_INVALIDPARAM (and nothing in `out`) when it is not one.
HRESULT ParseEffectFile(const std::string& text, std::vector<std::unique_ptr<FileEffect>>& out);

} // namespace dinput
