#pragma once
// Settings and alternative implementations of the Direct3D 9 stand-in for tests: the null backend,
// the recording wrapper, lowered shader models and the device-loss hook. Engine code is unchanged by
// them: they act through Direct3DCreate9 and the interfaces of platform/d3d9/D3D9.h.

#include "platform/d3d9/D3D9.h"

#include <string>
#include <vector>

namespace d3d9 {

enum Backend {
    BACKEND_OPENGL = 0, // OpenGL 4.5 through SDL2 (SDL's offscreen driver when headless)
    BACKEND_NULL = 1,   // resources in memory, locks work, draws are counted, nothing is drawn
};

// Which implementation Direct3DCreate9 makes from now on.
void SetBackend(Backend backend);
Backend GetBackend();

// The shader model the caps present, for testing the engine's renderer selection. The default is the
// device's own (3.0). Lower models report what such a card has: 2.0 drops vertex texture fetch and
// limits constants; 1.4 and 1.1 add no float formats and one render target; NONE has neither vertex
// nor pixel shaders (transform and lighting stay). Shaders above the model fail to create. Applies to
// Direct3D objects made afterwards.
enum ShaderModel {
    SHADER_MODEL_NONE = 0,
    SHADER_MODEL_1_1 = 11,
    SHADER_MODEL_1_4 = 14,
    SHADER_MODEL_2_0 = 20,
    SHADER_MODEL_3_0 = 30,
};
void SetPresentedShaderModel(ShaderModel model);

// The reference for what the pixels of a frame cost: while on, every draw of the OpenGL backend runs
// a pixel shader that writes one constant colour to every bound target, with the draw's own vertex
// shader, targets, blending and depth state, so the same pixels are covered and written without the
// shading. Applies to draws from then on; off by default.
void SetMinimalPixelShaders(bool on);
bool MinimalPixelShaders();

// One line per call, "Name(arg, arg, ...) = result"; objects appear as "#n" (numbered in order of
// first appearance in the log) or "null".
using CallLog = std::vector<std::string>;

// A Direct3D object that logs every call to log and forwards it to inner (whose reference it takes);
// the devices it creates log their calls too. Resource methods (locks) are not logged. log must
// outlive the object and its devices.
IDirect3D9* CreateRecordingDirect3D(IDirect3D9* inner, CallLog* log);

// Makes the device lost (TestCooperativeLevel answers D3DERR_DEVICELOST, Present fails and draws do
// nothing). Works through the recording wrapper. False when the device is not one of this layer's.
bool LoseDevice(IDirect3DDevice9* device);
// Lets a lost device be reset (TestCooperativeLevel answers D3DERR_DEVICENOTRESET until Reset succeeds).
bool AllowDeviceReset(IDirect3DDevice9* device);

struct DrawCounters {
    UINT drawCalls = 0;  // successful Draw* calls
    UINT primitives = 0; // primitives of those calls, times their instance counts
    UINT clears = 0;
    UINT presents = 0;
};
// The counters of a device (any backend). False when the device is not one of this layer's.
bool GetDrawCounters(IDirect3DDevice9* device, DrawCounters* counters);

} // namespace d3d9
