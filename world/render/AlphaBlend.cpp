/*
 * Feeds shaders the matrices and the texture pointer for looking up the light buffer. The
 * constructor registers the variables and hooks into the video device. A device reset rebuilds the
 * screen matrix, each pass-0 render message with a camera rebuilds the projected one, and a lost
 * device drops the texture.
 */
#include "world/render/AlphaBlend.h"

#include "core/Engine.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"

const RegistryName kxAlphaBlendName("kxAlphaBlend");

kxAlphaBlend* CurrentAlphaBlend = nullptr;

Matrix44 ScreenBiasMatrix(std::int32_t width, std::int32_t height) {
    Matrix44 b = MATRIX44_IDENTITY;
    // Maps clip x and y from -1..1 to 0..1, with y flipped because texture rows run downwards. At
    // width 1280, x = -1 gives -0.5 + 0.5 + 0.5/1280, the centre of the first texel. A zero size
    // leaves out the half texel instead of dividing by zero.
    b.At(0, 0) = 0.5f;
    b.At(1, 1) = -0.5f;
    b.At(3, 0) = 0.5f + (width > 0 ? 0.5f / static_cast<float>(width) : 0.0f);
    b.At(3, 1) = 0.5f + (height > 0 ? 0.5f / static_cast<float>(height) : 0.0f);
    return b;
}

kxAlphaBlend::kxAlphaBlend(ShaderVarSet& scope) : variables(scope) {
    using Table = HandlerTable<kxAlphaBlend>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxAlphaBlend& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
    });
    // The record does not own what it points at: the held texture is this object's.
    lightingId = variables.AddVariable(u"AlphaLighting", SHADER_VAR_TEXTURE, false, true);
    lightMatrixId = variables.AddVariable(u"AlphaLightMatrix", 3, false, true);
    lightProjMatrixId = variables.AddVariable(u"AlphaLightProjMatrix", 3, false, true);
    CurrentAlphaBlend = this;
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        device->AddListener(this);
        // Called by hand so that the matrix is valid at once, not only after the next reset.
        OnDeviceReset(device);
    }
}

kxAlphaBlend::~kxAlphaBlend() {
    if (DeviceListener::owner != nullptr) {
        DeviceListener::owner->RemoveListener(this);
        DeviceListener::owner = nullptr;
    }
    // A newer object may have taken the pointer; it then stays.
    if (CurrentAlphaBlend == this) {
        CurrentAlphaBlend = nullptr;
    }
}

void kxAlphaBlend::OnDeviceReset(VideoDevice* device) {
    if (device == nullptr) {
        return;
    }
    lightMatrix = Matrix44Transpose(ScreenBiasMatrix(device->backBufferWidth, device->backBufferHeight));
    variables.SetMatrix(lightMatrixId, &lightMatrix);
}

void kxAlphaBlend::OnDeviceLost(VideoDevice*) {
    lightingTexture.reset();
    // The variable only points at the texture, so it must not keep the freed address.
    variables.SetPointer(lightingId, nullptr);
}

void kxAlphaBlend::OnRender(const RenderPassContext& context) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (context.pass != 0 || context.camera == nullptr || device == nullptr) {
        return;
    }
    lightProjMatrix = Matrix44Multiply(context.camera->Projection,
                                       ScreenBiasMatrix(device->backBufferWidth, device->backBufferHeight));
    variables.SetMatrix(lightProjMatrixId, &lightProjMatrix);
}
