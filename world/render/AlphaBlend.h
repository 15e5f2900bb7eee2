#pragma once
// kxAlphaBlend: the matrices alpha-blended surfaces use to look the light buffer up in screen space:
// "AlphaLightMatrix" maps clip space to screen texture coordinates for the back buffer (set at every
// device reset), "AlphaLightProjMatrix" the same after the pass-0 camera's projection; and the
// texture variable "AlphaLighting". The last one made is the current one. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/VideoDevice.h"

#include <cstdint>
#include <memory>

class ShaderVarSet;
struct RenderPassContext;

extern const RegistryName kxAlphaBlendName;

// Clip space to screen texture coordinates for a width x height back buffer, with the half-texel
// offset (row vectors).
Matrix44 ScreenBiasMatrix(std::int32_t width, std::int32_t height);

class kxAlphaBlend : public EngineObject<kxAlphaBlend, MessageHandler, kxAlphaBlendName>,
                     public DeviceListener {
public:
    explicit kxAlphaBlend(ShaderVarSet& variables);
    ~kxAlphaBlend() override;

    void OnRender(const RenderPassContext& context);
    void OnDeviceLost(VideoDevice* device) override;
    void OnDeviceReset(VideoDevice* device) override;

    ShaderVarSet& variables;
    std::uint32_t lightingId = 0;
    std::uint32_t lightMatrixId = 0;
    Matrix44 lightMatrix = MATRIX44_IDENTITY;
    std::uint32_t lightProjMatrixId = 0;
    Matrix44 lightProjMatrix = MATRIX44_IDENTITY;
    std::unique_ptr<VideoResource> lightingTexture;
};

// The last one made; cleared when it goes.
extern kxAlphaBlend* CurrentAlphaBlend;
