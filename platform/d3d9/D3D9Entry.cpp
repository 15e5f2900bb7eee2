// Direct3DCreate9 and the test settings: backend choice, presented shader model, device loss and
// counters.

#include "platform/d3d9/D3D9Local.h"

namespace d3d9 {

namespace {

// Lets a caller choose how Direct3D objects are made and steer a running device for tests. The
// setters store atomics that other threads may read at any time; Direct3DCreate9 picks the backend
// from them at the moment of the call, so SetBackend has to come first. The device functions reach
// the real device through ToDeviceBase and return false when there is none.
std::atomic<int> backend{BACKEND_OPENGL};
std::atomic<int> shaderModel{SHADER_MODEL_3_0};
std::atomic<bool> minimalPixelShaders{false};

} // namespace

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) {
        return nullptr;
    }
    return backend.load() == BACKEND_NULL ? CreateNullDirect3D() : CreateGLDirect3D();
}

void SetBackend(Backend value) {
    backend = value;
}

Backend GetBackend() {
    return Backend(backend.load());
}

void SetPresentedShaderModel(ShaderModel model) {
    shaderModel = model;
}

void SetMinimalPixelShaders(bool on) {
    minimalPixelShaders = on;
}

bool MinimalPixelShaders() {
    return minimalPixelShaders.load();
}

ShaderModel PresentedShaderModel() {
    return ShaderModel(shaderModel.load());
}

DeviceBase* ToDeviceBase(IDirect3DDevice9* device) {
    // Peels off wrappers until a DeviceBase appears. Four objects are examined at most, so a
    // device under three wrappers is found, one under four gives null, and a circular chain still
    // ends.
    for (int depth = 0; device != nullptr && depth < 4; ++depth) {
        if (auto* base = dynamic_cast<DeviceBase*>(device)) {
            return base;
        }
        auto* wrapper = dynamic_cast<DeviceWrapper*>(device);
        device = wrapper != nullptr ? wrapper->Inner() : nullptr;
    }
    return nullptr;
}

bool LoseDevice(IDirect3DDevice9* device) {
    DeviceBase* base = ToDeviceBase(device);
    if (base == nullptr) {
        return false;
    }
    base->SetLossState(D3DERR_DEVICELOST);
    return true;
}

bool AllowDeviceReset(IDirect3DDevice9* device) {
    DeviceBase* base = ToDeviceBase(device);
    if (base == nullptr) {
        return false;
    }
    // Only a lost device moves on to the resettable state; in other states nothing changes, yet
    // the result is still true.
    if (base->TestCooperativeLevel() == D3DERR_DEVICELOST) {
        base->SetLossState(D3DERR_DEVICENOTRESET);
    }
    return true;
}

bool GetDrawCounters(IDirect3DDevice9* device, DrawCounters* counters) {
    DeviceBase* base = ToDeviceBase(device);
    if (base == nullptr || counters == nullptr) {
        return false;
    }
    *counters = base->Counters();
    return true;
}

} // namespace d3d9
