#pragma once
// DirectInput 8 as the engine uses it: the keyboard by scan code, the mouse, joysticks and game
// controllers, buffered device data, acquisition and cooperative levels, force-feedback effects and
// effect files, with the platform's names, numbers and result codes. Backed by SDL2 events, game
// controllers and haptics, or by an event source a test feeds (platform/dinput8/EventSource.h).
// No SDL type appears here. Main thread.

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

#include <cstddef>
#include <cstdint>

namespace dinput {

using win32::BOOL;
using win32::BYTE;
using win32::DWORD;
using win32::FALSE;
using win32::HINSTANCE;
using win32::HWND;
using win32::LONG;
using win32::TRUE;
using win32::UINT;
using win32::WCHAR;
using win32::WORD;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT_PTR = std::uintptr_t;

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
bool operator==(const GUID& a, const GUID& b);
using REFGUID = const GUID&;

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr int MAX_PATH = 260;

// ---- Results

constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOTATTACHED = 1;
constexpr HRESULT DI_BUFFEROVERFLOW = 1;
constexpr HRESULT DI_PROPNOEFFECT = 1;
constexpr HRESULT DI_NOEFFECT = 1;
constexpr HRESULT DI_POLLEDDEVICE = 2;
constexpr HRESULT DI_DOWNLOADSKIPPED = 3;
constexpr HRESULT DI_EFFECTRESTARTED = 4;

constexpr HRESULT MakeError(DWORD code) {
    return static_cast<HRESULT>(code);
}
constexpr HRESULT DIERR_NOTFOUND = MakeError(0x80070002);
constexpr HRESULT DIERR_OBJECTNOTFOUND = DIERR_NOTFOUND;
constexpr HRESULT DIERR_OTHERAPPHASPRIO = MakeError(0x80070005);
constexpr HRESULT DIERR_NOTACQUIRED = MakeError(0x8007000C);
constexpr HRESULT DIERR_OUTOFMEMORY = MakeError(0x8007000E);
constexpr HRESULT DIERR_NOTINITIALIZED = MakeError(0x80070015);
constexpr HRESULT DIERR_INPUTLOST = MakeError(0x8007001E);
constexpr HRESULT DIERR_INVALIDPARAM = MakeError(0x80070057);
constexpr HRESULT DIERR_ACQUIRED = MakeError(0x800700AA);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = MakeError(0x8007047E);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = MakeError(0x80070481);
constexpr HRESULT DIERR_UNSUPPORTED = MakeError(0x80004001);
constexpr HRESULT DIERR_NOINTERFACE = MakeError(0x80004002);
constexpr HRESULT DIERR_DEVICENOTREG = MakeError(0x80040154);
constexpr HRESULT DIERR_DEVICEFULL = MakeError(0x80040201);
constexpr HRESULT DIERR_MOREDATA = MakeError(0x80040202);
constexpr HRESULT DIERR_NOTDOWNLOADED = MakeError(0x80040203);
constexpr HRESULT DIERR_NOTEXCLUSIVEACQUIRED = MakeError(0x80040205);
constexpr HRESULT DIERR_INCOMPLETEEFFECT = MakeError(0x80040206);
constexpr HRESULT DIERR_NOTBUFFERED = MakeError(0x80040207);

// ---- Identifiers

extern const GUID IID_IDirectInput8W;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
// Effect types.
extern const GUID GUID_ConstantForce;
extern const GUID GUID_RampForce;
extern const GUID GUID_Square;
extern const GUID GUID_Sine;
extern const GUID GUID_Triangle;
extern const GUID GUID_SawtoothUp;
extern const GUID GUID_SawtoothDown;
extern const GUID GUID_Spring;
extern const GUID GUID_Damper;
extern const GUID GUID_Inertia;
extern const GUID GUID_Friction;
extern const GUID GUID_CustomForce;

// Device classes of EnumDevices, device types (the low byte of dwDevType), enumeration flags.
constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_DEVICE = 1;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DI8DEVTYPE_MOUSE = 0x12;
constexpr DWORD DI8DEVTYPE_KEYBOARD = 0x13;
constexpr DWORD DI8DEVTYPE_JOYSTICK = 0x14;
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;
constexpr DWORD DIEDFL_ALLDEVICES = 0x000;
constexpr DWORD DIEDFL_ATTACHEDONLY = 0x001;
constexpr DWORD DIEDFL_FORCEFEEDBACK = 0x100;
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// ---- Cooperative levels

constexpr DWORD DISCL_EXCLUSIVE = 0x01;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x02;
constexpr DWORD DISCL_FOREGROUND = 0x04;
constexpr DWORD DISCL_BACKGROUND = 0x08;
constexpr DWORD DISCL_NOWINKEY = 0x10;

// ---- Data formats and device states

// The predefined formats; a device takes only the one of its kind.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwDataSize; // the size of the state GetDeviceState fills
    DWORD kind;
};
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 bytes, 0x80 while the key of that scan code is down
extern const DIDATAFORMAT c_dfDIMouse2;    // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick2; // DIJOYSTATE2

struct DIMOUSESTATE2 {
    LONG lX; // movement since the last read
    LONG lY;
    LONG lZ; // wheel: 120 a notch away from the user
    BYTE rgbButtons[8];
};

struct DIJOYSTATE2 {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4]; // hundredths of a degree clockwise from north; INFINITE when centred
    BYTE rgbButtons[128];
    LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
    LONG rglVSlider[2];
    LONG lAX, lAY, lAZ, lARx, lARy, lARz;
    LONG rglASlider[2];
    LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
    LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

// Offsets of the objects in the states: what buffered data names in dwOfs.
constexpr DWORD DIMOFS_X = offsetof(DIMOUSESTATE2, lX);
constexpr DWORD DIMOFS_Y = offsetof(DIMOUSESTATE2, lY);
constexpr DWORD DIMOFS_Z = offsetof(DIMOUSESTATE2, lZ);
constexpr DWORD DIMOFS_BUTTON0 = offsetof(DIMOUSESTATE2, rgbButtons);
constexpr DWORD DIJOFS_X = offsetof(DIJOYSTATE2, lX);
constexpr DWORD DIJOFS_Y = offsetof(DIJOYSTATE2, lY);
constexpr DWORD DIJOFS_Z = offsetof(DIJOYSTATE2, lZ);
constexpr DWORD DIJOFS_RX = offsetof(DIJOYSTATE2, lRx);
constexpr DWORD DIJOFS_RY = offsetof(DIJOYSTATE2, lRy);
constexpr DWORD DIJOFS_RZ = offsetof(DIJOYSTATE2, lRz);
constexpr DWORD DIJOFS_SLIDER(int n) {
    return DWORD(offsetof(DIJOYSTATE2, rglSlider) + 4 * n);
}
constexpr DWORD DIJOFS_POV(int n) {
    return DWORD(offsetof(DIJOYSTATE2, rgdwPOV) + 4 * n);
}
constexpr DWORD DIJOFS_BUTTON(int n) {
    return DWORD(offsetof(DIJOYSTATE2, rgbButtons) + n);
}
static_assert(DIMOFS_BUTTON0 == 12 && DIJOFS_POV(0) == 32 && DIJOFS_BUTTON(0) == 48);

// One buffered change: the object's offset, its new data (0x80 pressed / 0 released for keys and
// buttons; the movement for mouse axes; the position for joystick axes and POVs).
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp; // milliseconds
    DWORD dwSequence;  // increases by one for every change of every device
    UINT_PTR uAppData;
};
constexpr DWORD DIGDD_PEEK = 0x01;

// ---- Objects and properties

constexpr DWORD DIDFT_ALL = 0x00000000;
constexpr DWORD DIDFT_RELAXIS = 0x00000001;
constexpr DWORD DIDFT_ABSAXIS = 0x00000002;
constexpr DWORD DIDFT_AXIS = 0x00000003;
constexpr DWORD DIDFT_PSHBUTTON = 0x00000004;
constexpr DWORD DIDFT_TGLBUTTON = 0x00000008;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_POV = 0x00000010;
constexpr DWORD DIDFT_FFACTUATOR = 0x01000000;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) {
    return (n & 0xFFFF) << 8;
}
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) {
    return (type >> 8) & 0xFFFF;
}
constexpr DWORD DIDFT_GETTYPE(DWORD type) {
    return type & 0xFF;
}
constexpr DWORD DIDOI_FFACTUATOR = 0x00000001;

struct DIDEVICEOBJECTINSTANCEW {
    DWORD dwSize;
    DWORD dwOfs;
    DWORD dwType; // DIDFT_* kind | DIDFT_MAKEINSTANCE(n)
    DWORD dwFlags;
    WCHAR tszName[MAX_PATH];
};

struct DIDEVICEINSTANCEW {
    DWORD dwSize;
    GUID guidInstance; // this device
    GUID guidProduct;  // its model
    DWORD dwDevType;
    WCHAR tszInstanceName[MAX_PATH];
    WCHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj; // DIPH_DEVICE: 0; DIPH_BYOFFSET: the offset; DIPH_BYID: the object's dwType
    DWORD dwHow;
};
struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

// Properties. BUFFERSIZE (DIPROPDWORD, device): events kept between reads, 0 = unbuffered. RANGE
// (DIPROPRANGE, axes; default 0..65535). FFGAIN (DIPROPDWORD, device, 0..10000). AUTOCENTER
// (DIPROPDWORD, device, DIPROPAUTOCENTER_OFF/ON).
using DIPROPERTY = DWORD;
constexpr DIPROPERTY DIPROP_BUFFERSIZE = 1;
constexpr DIPROPERTY DIPROP_RANGE = 4;
constexpr DIPROPERTY DIPROP_FFGAIN = 7;
constexpr DIPROPERTY DIPROP_AUTOCENTER = 9;
constexpr DWORD DIPROPAUTOCENTER_OFF = 0;
constexpr DWORD DIPROPAUTOCENTER_ON = 1;

// ---- Effects

constexpr DWORD DI_FFNOMINALMAX = 10000;
constexpr DWORD DI_DEGREES = 100;
constexpr DWORD DI_SECONDS = 1000000;

struct DIENVELOPE {
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime; // microseconds
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
};
struct DICONSTANTFORCE {
    LONG lMagnitude;
};
struct DIRAMPFORCE {
    LONG lStart;
    LONG lEnd;
};
struct DIPERIODIC {
    DWORD dwMagnitude;
    LONG lOffset;
    DWORD dwPhase;  // hundredths of a degree
    DWORD dwPeriod; // microseconds
};
// One per axis of a condition effect.
struct DICONDITION {
    LONG lOffset;
    LONG lPositiveCoefficient;
    LONG lNegativeCoefficient;
    DWORD dwPositiveSaturation;
    DWORD dwNegativeSaturation;
    LONG lDeadBand;
};
struct DICUSTOMFORCE {
    DWORD cChannels;
    DWORD dwSamplePeriod;
    DWORD cSamples;     // a multiple of cChannels
    LONG* rglForceData; // -10000..10000
};

struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;    // DIEFF_OBJECTOFFSETS or DIEFF_OBJECTIDS, and DIEFF_CARTESIAN or DIEFF_POLAR
    DWORD dwDuration; // microseconds, INFINITE
    DWORD dwSamplePeriod;
    DWORD dwGain; // 0..10000
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    DWORD* rgdwAxes;
    LONG* rglDirection; // polar: hundredths of a degree from north; cartesian: one value per axis
    DIENVELOPE* lpEnvelope;
    DWORD cbTypeSpecificParams;
    void* lpvTypeSpecificParams;
    DWORD dwStartDelay; // microseconds
};
constexpr DWORD DIEFF_OBJECTIDS = 0x01;
constexpr DWORD DIEFF_OBJECTOFFSETS = 0x02;
constexpr DWORD DIEFF_CARTESIAN = 0x10;
constexpr DWORD DIEFF_POLAR = 0x20;
constexpr DWORD DIEFF_SPHERICAL = 0x40;
constexpr DWORD DIEB_NOTRIGGER = 0xFFFFFFFF;

// Which parts of DIEFFECT GetParameters and SetParameters read or write.
constexpr DWORD DIEP_DURATION = 0x001;
constexpr DWORD DIEP_SAMPLEPERIOD = 0x002;
constexpr DWORD DIEP_GAIN = 0x004;
constexpr DWORD DIEP_TRIGGERBUTTON = 0x008;
constexpr DWORD DIEP_TRIGGERREPEATINTERVAL = 0x010;
constexpr DWORD DIEP_AXES = 0x020;
constexpr DWORD DIEP_DIRECTION = 0x040;
constexpr DWORD DIEP_ENVELOPE = 0x080;
constexpr DWORD DIEP_TYPESPECIFICPARAMS = 0x100;
constexpr DWORD DIEP_STARTDELAY = 0x200;
constexpr DWORD DIEP_ALLPARAMS = 0x3FF;
constexpr DWORD DIEP_START = 0x20000000;
constexpr DWORD DIEP_NORESTART = 0x40000000;
constexpr DWORD DIEP_NODOWNLOAD = 0x80000000;
constexpr DWORD DIES_SOLO = 0x01;
constexpr DWORD DIES_NODOWNLOAD = 0x80000000;

// One effect of an effect file, as EnumEffectsInFile hands it over; valid during the callback.
struct DIFILEEFFECT {
    DWORD dwSize;
    GUID GuidEffect;
    const DIEFFECT* lpDiEffect;
    char szFriendlyName[MAX_PATH];
};
constexpr DWORD DIFEF_DEFAULT = 0x00;
constexpr DWORD DIFEF_INCLUDENONSTANDARD = 0x01;
constexpr DWORD DIFEF_MODIFYIFNEEDED = 0x10;

using LPDIENUMDEVICESCALLBACKW = BOOL (*)(const DIDEVICEINSTANCEW* instance, void* context);
using LPDIENUMDEVICEOBJECTSCALLBACKW = BOOL (*)(const DIDEVICEOBJECTINSTANCEW* object, void* context);
using LPDIENUMEFFECTSINFILECALLBACK = BOOL (*)(const DIFILEEFFECT* effect, void* context);

// ---- Interfaces. Objects are reference-counted; Release deletes at zero.

class IDirectInputEffect {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetEffectGuid(GUID* outGuid) = 0;
    // Fills the parts `flags` name. DIEP_TYPESPECIFICPARAMS: DIERR_MOREDATA when cbTypeSpecificParams
    // is too small (it then holds the size needed); custom forces hand out the layer's own sample
    // array, valid until the next SetParameters. DIEP_ENVELOPE: lpEnvelope null when there is none.
    virtual HRESULT GetParameters(DIEFFECT* effect, DWORD flags) = 0;
    // Stores the parts `flags` name and downloads the effect unless DIEP_NODOWNLOAD is given or the
    // device is not acquired exclusively (DI_DOWNLOADSKIPPED then). DIERR_INVALIDPARAM for a
    // type-specific block of the wrong size for the effect type, more than two axes, a custom force
    // whose samples are not a multiple of its channels; nothing changes then.
    virtual HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) = 0;
    // Downloads when needed and plays `iterations` times (INFINITE: until stopped).
    // DIERR_NOTEXCLUSIVEACQUIRED unless the device is acquired exclusively.
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Download() = 0;
    virtual HRESULT Unload() = 0;

protected:
    virtual ~IDirectInputEffect() = default;
};

class IDirectInputDevice8W {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Objects of the kinds in `flags` (DIDFT_ALL: every object).
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* context, DWORD flags) = 0;
    virtual HRESULT GetProperty(DIPROPERTY property, DIPROPHEADER* header) = 0;
    // DIERR_ACQUIRED for BUFFERSIZE while acquired; DIERR_OBJECTNOTFOUND for an object the device
    // lacks; DIERR_UNSUPPORTED for a property the object does not have (the range of a POV, the
    // force-feedback properties of a device without any that the backend can set); DI_PROPNOEFFECT
    // for the force-feedback properties of a device without force feedback.
    virtual HRESULT SetProperty(DIPROPERTY property, const DIPROPHEADER* header) = 0;
    // Starts delivering input. DIERR_INVALIDPARAM before SetDataFormat; DIERR_OTHERAPPHASPRIO for a
    // foreground device whose window is not the foreground window, or an exclusive device another
    // device object holds exclusively; DI_NOEFFECT when already acquired.
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    // The current state in the data format's layout. DIERR_NOTACQUIRED, or DIERR_INPUTLOST once
    // after a foreground device lost its window's foreground (it is then unacquired).
    virtual HRESULT GetDeviceState(DWORD size, void* state) = 0;
    // Takes up to *inOutCount buffered changes, oldest first (DIGDD_PEEK leaves them); *inOutCount
    // becomes the number taken. DI_BUFFEROVERFLOW when changes were lost because the buffer was full
    // (the newest are dropped). DIERR_NOTBUFFERED without a buffer size; errors as GetDeviceState.
    virtual HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* inOutCount,
                                  DWORD flags) = 0;
    // Only the predefined format of the device's kind; DIERR_ACQUIRED while acquired.
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    // Exactly one of EXCLUSIVE / NONEXCLUSIVE and one of FOREGROUND / BACKGROUND; foreground and
    // exclusive levels need a top-level window. An exclusive foreground mouse hides and holds the
    // pointer while acquired and sends only relative movement.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Keyboard keys by DIPH_BYOFFSET scan code carry the layer's English key names.
    virtual HRESULT GetObjectInfo(DIDEVICEOBJECTINSTANCEW* object, DWORD objectId, DWORD how) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) = 0;
    // DIERR_DEVICENOTREG for an effect type the layer does not know, DIERR_UNSUPPORTED for a device
    // without force feedback or without that effect type.
    virtual HRESULT CreateEffect(REFGUID effectGuid, const DIEFFECT* effect, IDirectInputEffect** outEffect,
                                 void* outer) = 0;
    virtual HRESULT Poll() = 0;
    // Reads an effect file (an engine path, see below) and hands each effect to the callback in file
    // order until it answers DIENUM_STOP. DIERR_NOTFOUND for a missing file, DIERR_INVALIDPARAM for a
    // file that is not one (nothing is enumerated then).
    //
    // Effect files (".FFE") are text, one effect per "[Effect]" section, each line "Key=Value";
    // ';' starts a comment, keys and names ignore case, numbers are decimal. Keys and defaults:
    //   Name (text, up to 259 characters), Type (ConstantForce, RampForce, Square, Sine, Triangle,
    //   SawtoothUp, SawtoothDown, Spring, Damper, Inertia, Friction, CustomForce, or a device's own
    //   effect as a GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", listed only with
    //   DIFEF_INCLUDENONSTANDARD; required), Duration (microseconds or INFINITE; INFINITE),
    //   StartDelay (0), SamplePeriod (0), Gain (0..10000; 10000), TriggerButton (a button number or
    //   NONE; NONE), TriggerRepeatInterval (0), Axes (1 or 2, the X and Y axes; 1), Direction (polar,
    //   hundredths of a degree; 0), Magnitude (constant -10000..10000, periodic 0..10000; 10000),
    //   Offset (0), Phase (0..35999; 0), Period (microseconds; 100000), Start and End (ramp; 0),
    //   PositiveCoefficient and NegativeCoefficient (-10000..10000; 10000), PositiveSaturation and
    //   NegativeSaturation (0..10000; 10000), DeadBand (0..10000; 0) (conditions, the same for each
    //   axis), Channels (1), Samples (custom force: comma-separated -10000..10000), AttackLevel,
    //   AttackTime, FadeLevel, FadeTime (an envelope when any is given; 0).
    // Numbers outside their range are clamped. With DIFEF_MODIFYIFNEEDED an effect's axes are cut to
    // the device's force-feedback axes. Files above 1 MiB or with more than 256 effects are refused.
    virtual HRESULT EnumEffectsInFile(const WCHAR* fileName, LPDIENUMEFFECTSINFILECALLBACK callback,
                                      void* context, DWORD flags) = 0;

protected:
    virtual ~IDirectInputDevice8W() = default;
};
using IDirectInputDevice8 = IDirectInputDevice8W;

class IDirectInput8W {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // GUID_SysKeyboard, GUID_SysMouse or a game controller's guidInstance; DIERR_DEVICENOTREG for
    // others.
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** outDevice, void* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, void* context,
                                DWORD flags) = 0;

protected:
    virtual ~IDirectInput8W() = default;
};
using IDirectInput8 = IDirectInput8W;

// DIERR_OLDDIRECTINPUTVERSION for a version above 0x0800, DIERR_BETADIRECTINPUTVERSION for one below
// it, DIERR_NOINTERFACE for another interface than IID_IDirectInput8W.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFGUID iid, void** outObject, void* outer);

} // namespace dinput
