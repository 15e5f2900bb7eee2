// The geometry targets, filled by the scene in the renderer's sub-passes, and the light accumulation
// into the light buffer.
#include "core/Engine.h"
#include "core/Logger.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cstring>

namespace {

// D3DXMatrixInverse returns null for a matrix that has no inverse; the identity then stands in, so
// callers always get a usable matrix.
Matrix44 Inverse(const Matrix44& m) {
    d3dx::D3DXMATRIX in(m.m);
    d3dx::D3DXMATRIX out;
    if (d3dx::D3DXMatrixInverse(&out, nullptr, &in) == nullptr) {
        return MATRIX44_IDENTITY;
    }
    Matrix44 result;
    std::memcpy(result.m, &out, sizeof result.m);
    return result;
}

constexpr Colour4 TRANSPARENT_BLACK = {0.0f, 0.0f, 0.0f, 0.0f};

} // namespace

// Takes the targets and publishes each one in the shader scope, from which the light and composite
// shaders read them. With multiple targets and high quality on a device that cannot blend float
// targets, the colour target is 8-bit, because the scene is drawn into a float surface by
// BeginMultipleTargets and copied over afterwards. Otherwise the configured format is used, or 0
// when none is configured.
void kxFastLighting::TakeGeometryTargets() {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    const bool fpBlending = (device->deviceFlags & VideoDevice::DEVICE_FLOAT16_BLENDING) != 0;
    const std::int32_t renderFormat = cfg.multipleTargets != 0 && cfg.highQuality != 0 && !fpBlending
                                          ? static_cast<std::int32_t>(PIXEL_A8R8G8B8)
                                          : (cfg.formats.empty() ? 0 : cfg.formats[0]);
    ShaderVarSet& scope = Scope();
    buffers[BUFFER_RENDER] = TakeTarget(renderFormat, true);
    scope.SetPointer(ids.renderTex, buffers[BUFFER_RENDER]);
    buffers[BUFFER_NORMAL] = TakeTarget(cfg.formats.size() > 1 ? cfg.formats[1] : 0, true);
    scope.SetPointer(ids.normalTex, buffers[BUFFER_NORMAL]);
    // The material target exists only when a third format is configured; code that uses its slot
    // has to cope with null.
    if (cfg.formats.size() > 2) {
        buffers[BUFFER_MATERIAL] = TakeTarget(cfg.formats[2], true);
        scope.SetPointer(ids.materialTex, buffers[BUFFER_MATERIAL]);
    }
}

void kxFastLighting::SetFogVariables() {
    ShaderVarSet& scope = Scope();
    scope.SetFloat(ids.fogNear, fogNear);
    // The reciprocal spares the shader a division: with fogNear 100 and fogFar 600 it is 0.002, so
    // a depth of 350 gives (350 - 100) * 0.002 = 0.5.
    scope.SetFloat(ids.invFogRange, 1.0f / (fogFar - fogNear));
    scope.SetData(ids.fogColour, fogColour.data(), 16);
    scope.SetData(ids.lerpFogColour, lerpFogColour.data(), 16);
    scope.SetData(ids.reflectionColour, reflectionColour.data(), 16);
    scope.SetData(ids.colourMult, colourMultiplier.data(), 16);
}

// Fills the geometry targets for one layer, ahead of LightPass and CompositePass. The first layer,
// and any layer drawn one target at a time, is rendered at once. A second layer with multiple
// targets is deferred, so that an empty one costs no targets, lights or composite.
void kxFastLighting::GeometryPass(RenderPassContext& payload, bool secondLayer) {
    const RenderConfig& cfg = Top();
    if (secondLayer && cfg.multipleTargets != 0) {
        SetFogVariables();
        DeferSecondLayer(payload);
        return;
    }
    TakeGeometryTargets();
    SetFogVariables();
    if (buffers[BUFFER_RENDER] == nullptr || buffers[BUFFER_NORMAL] == nullptr) {
        LogError("kxFastLighting: geometry targets missing, the scene is not drawn into them");
    } else {
        // The pair is a first sub-pass and a count: {10, 3} sends passes 10, 11 and 12.
        const IntPair range = secondLayer ? IntPair{10, 3} : IntPair{0, 3};
        // The second layer leaves out CLEAR_DEPTH, so its surfaces are still tested against the
        // depth of the first.
        const std::uint8_t clearFlags =
            secondLayer ? CLEAR_COLOUR | CLEAR_STENCIL : CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL;
        const std::uint32_t stencil = secondLayer ? 255 : 0;
        if (cfg.multipleTargets != 0) {
            RenderGBufferMRT(payload, range, clearFlags, stencil);
        } else {
            RenderGBufferPerTarget(payload, range, clearFlags, stencil);
        }
    }
    if (secondLayer && cfg.FSAA != 0) {
        ReleaseBuffer(BUFFER_DEPTH_STENCIL);
    }
}

kxFastLighting::Technique kxFastLighting::MultipleTargetsTechnique() const {
    const RenderConfig& cfg = Top();
    return cfg.specular != 0 ? (cfg.highQuality != 0 ? KEY_3MRT_HQ : KEY_3MRT_LQ)
                             : (cfg.highQuality != 0 ? KEY_2MRT_HQ : KEY_2MRT_LQ);
}

// Binds all three targets before the clear, so that the one call covers them. Each call needs a
// matching EndMultipleTargets, which unbinds slots 1 and 2 and moves the float colour into the
// real colour target.
void kxFastLighting::BeginMultipleTargets(std::uint8_t clearFlags, std::uint32_t clearStencil) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    const bool fpBlending = (device->deviceFlags & VideoDevice::DEVICE_FLOAT16_BLENDING) != 0;
    // Reset first, because EndMultipleTargets uses this pointer to tell whether there is a float
    // surface to copy.
    colourSurface = nullptr;
    if (cfg.highQuality != 0 && !fpBlending) {
        const TextureDesc description = RenderTargetDescription(PIXEL_A16B16G16R16F, cfg.width, cfg.height);
        colourSurface = AcquireRenderTargetBuffer(device, description, 0, 0);
        if (colourSurface == nullptr) {
            LogError("kxFastLighting: no float colour surface, the colour target is drawn directly");
        }
    }
    device->SetRenderTarget(colourSurface != nullptr ? colourSurface : buffers[BUFFER_RENDER], 0);
    device->SetRenderTarget(buffers[BUFFER_NORMAL], 1);
    device->SetRenderTarget(buffers[BUFFER_MATERIAL], 2);
    device->Clear(clearFlags, TRANSPARENT_BLACK, 1.0f, clearStencil);
}

// Ends with the colour target alone bound, whichever way the colour was drawn. Targets 1 and 2
// must be unbound before their textures are sampled by the light pass.
void kxFastLighting::EndMultipleTargets() {
    VideoDevice* device = Device();
    device->SetRenderTarget(nullptr, 1);
    device->SetRenderTarget(nullptr, 2);
    if (colourSurface != nullptr) {
        device->CopySurface(buffers[BUFFER_RENDER], colourSurface);
        // Takes the float surface off the device before it goes back to the pool.
        device->SetRenderTarget(buffers[BUFFER_RENDER], 0);
        ReleasePooledBuffer(colourSurface);
        colourSurface = nullptr;
    } else {
        device->SetRenderTarget(buffers[BUFFER_RENDER], 0);
    }
}

void kxFastLighting::RenderGBufferMRT(RenderPassContext& payload, const IntPair& passes,
                                      std::uint8_t clearFlags, std::uint32_t clearStencil) {
    const Technique slot = MultipleTargetsTechnique();
    SetCameraDepthVariables(payload.camera);
    BeginMultipleTargets(clearFlags, clearStencil);
    for (std::int32_t p = passes[0]; p < passes[0] + passes[1]; ++p) {
        SendSubPass(payload, p, techniqueKeys[slot]);
    }
    EndMultipleTargets();
}

// Sends sub-passes 10 to 12 without taking targets first. The state goes to WAITING and this
// object is armed as the draw set-up, so the first real draw reaches BeforeDraw, which takes,
// binds and clears the targets. If nothing draws, the state is still WAITING afterwards, and
// LightPass and CompositePass skip their work for the layer.
void kxFastLighting::DeferSecondLayer(RenderPassContext& payload) {
    // The stencil as the set-up leaves it, for whatever draws after the layer.
    Device()->Clear(CLEAR_STENCIL, TRANSPARENT_BLACK, 1.0f, 255);
    const Technique slot = MultipleTargetsTechnique();
    SetCameraDepthVariables(payload.camera);
    layerState = Layer::WAITING;
    ArmLayerSetUp();
    // Tells BeforeDraw that the draw belongs to these sub-passes, so the targets stay bound for
    // the draws that follow and are ended below rather than there.
    layerSubPasses = true;
    for (std::int32_t p = 10; p < 13; ++p) {
        SendSubPass(payload, p, techniqueKeys[slot]);
    }
    layerSubPasses = false;
    // The same test BeforeDraw makes before BeginMultipleTargets, so that the end runs only when
    // there was a begin.
    if (layerState == Layer::DRAWN && buffers[BUFFER_RENDER] != nullptr &&
        buffers[BUFFER_NORMAL] != nullptr) {
        EndMultipleTargets();
    }
}

// There is a single slot, so arming replaces whatever was armed before.
void kxFastLighting::ArmLayerSetUp() {
    ArmedDrawSetup() = this;
}

void kxFastLighting::DisarmLayerSetUp() {
    // Clears the slot only when this object holds it, so another owner's set-up survives.
    if (ArmedDrawSetup() == this) {
        ArmedDrawSetup() = nullptr;
    }
}

// Called for a draw while this object is armed, and acts on the layer's state. WAITING turns into
// DRAWN even when the targets are missing, so the attempt and its error message come once per
// layer. In the DRAWN state a further call changes nothing.
void kxFastLighting::BeforeDraw() {
    switch (layerState) {
        case Layer::WAITING:
            // What pass 10 would have done with nothing drawn before this draw.
            TakeGeometryTargets();
            if (buffers[BUFFER_RENDER] == nullptr || buffers[BUFFER_NORMAL] == nullptr) {
                LogError("kxFastLighting: geometry targets missing, the scene is not drawn into them");
            } else {
                BeginMultipleTargets(CLEAR_COLOUR | CLEAR_STENCIL, 255);
                // A draw that arrives after the sub-passes has no DeferSecondLayer left to end the
                // targets, so they are ended here and the draw goes to the colour target alone.
                if (!layerSubPasses) {
                    EndMultipleTargets();
                }
            }
            layerState = Layer::DRAWN;
            break;
        case Layer::ABSORBING:
            // The light buffer of a layer with nothing in it: what lands there is never shown.
            buffers[BUFFER_DIFFUSE] = TakeTarget(PIXEL_A8R8G8B8, false);
            Device()->SetRenderTarget(buffers[BUFFER_DIFFUSE], 0);
            break;
        case Layer::DRAWN:
            break;
    }
}

// Draws the scene once for each target instead of once for all: three targets and three sub-passes
// make nine SendSubPass calls. Each target may have a multisampled surface in front of it. The
// colour surface is held back unresolved in heldColour, while the others are copied to their
// textures at once.
void kxFastLighting::RenderGBufferPerTarget(RenderPassContext& payload, const IntPair& passes,
                                            std::uint8_t clearFlags, std::uint32_t clearStencil) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    ShaderVarSet& scope = Scope();
    SetCameraDepthVariables(payload.camera);
    scope.SetMatrix(ids.invViewProj, &inverseViewProjection);
    if (payload.camera != nullptr) {
        Matrix44 m = Inverse(payload.camera->View);
        // Clears the translation, so that only the rotation of the inverse view is left for
        // turning normals. Without a camera the matrix of the last call stays in use.
        m.At(3, 0) = 0.0f;
        m.At(3, 1) = 0.0f;
        m.At(3, 2) = 0.0f;
        m.At(3, 3) = 1.0f;
        normalMatrix = Matrix44Transpose(m);
    }
    const float s = 1.0f / (fogFar - fogNear);
    // Maps view depth to the fog factor in the first output component: z * s - fogNear * s. With
    // fogNear 100 and fogFar 600, s is 0.002 and a depth of 350 comes out as 0.5.
    const Matrix44 fog = {{0, 0, s, 0, 0, s, 0, 0, s, 0, 0, 0, -fogNear * s, 0, 0, 1}};
    fogMatrix = Matrix44Transpose(fog);
    scope.SetMatrix(ids.ffNormalMatrix, &normalMatrix);
    scope.SetMatrix(ids.ffFogMatrix, &fogMatrix);
    const Technique keys[3] = {KEY_TARGET0_LQ, cfg.highQuality != 0 ? KEY_TARGET1_HQ : KEY_TARGET1_LQ,
                               KEY_TARGET2_LQ};
    const FrameBuffer slots[3] = {BUFFER_RENDER, BUFFER_NORMAL, BUFFER_MATERIAL};
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (i == 2 && cfg.materialTarget == 0) {
            continue;
        }
        VideoResource* target = buffers[slots[i]];
        if (target == nullptr) {
            LogError("kxFastLighting: geometry target %u missing, not drawn", i);
            continue;
        }
        VideoResource* surface = nullptr;
        if (cfg.FSAA != 0) {
            const TextureDesc description = RenderTargetDescription(
                static_cast<PixelFormat>(i < cfg.formats.size() ? cfg.formats[i] : 0), cfg.width, cfg.height);
            surface = AcquireRenderTargetBuffer(device, description, cfg.FSAA, 0);
            if (surface == nullptr) {
                LogError("kxFastLighting: no multisampled surface, target %u drawn without", i);
            }
        }
        device->SetRenderTarget(surface != nullptr ? surface : target, 0);
        // Depth and stencil are cleared for the first target only. The later targets redraw the
        // same scene against the depth it left, so clearing colour is enough for them.
        if (i == 0) {
            device->Clear(clearFlags, TRANSPARENT_BLACK, 1.0f, clearStencil);
        } else {
            device->Clear(CLEAR_COLOUR, TRANSPARENT_BLACK, 1.0f, 0);
        }
        for (std::int32_t p = passes[0]; p < passes[0] + passes[1]; ++p) {
            SendSubPass(payload, p, techniqueKeys[keys[i]]);
        }
        if (surface != nullptr && i == 0) {
            // Kept bound below, so that draws between this pass and the light pass still land in
            // the multisampled colour. LightPass and CompositePass call ResolveHeldColour before
            // the colour is read.
            heldColour = surface;
        } else if (surface != nullptr) {
            device->CopySurface(target, surface);
            ReleasePooledBuffer(surface);
        }
    }
    device->SetRenderTarget(heldColour != nullptr ? heldColour : buffers[BUFFER_RENDER], 0);
}

// Fills the light buffer of one layer from the geometry targets. With FSAA the lights are drawn
// into a multisampled surface, and only its resolved copy is published to the shaders.
// BUFFER_DIFFUSE stays taken on return, because CompositePass reads and releases it.
void kxFastLighting::LightPass(RenderPassContext& payload, bool secondLayer) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    ShaderVarSet& scope = Scope();
    // Nothing has drawn into the layer, so there is nothing to light. Arming in the ABSORBING
    // state gives any stray draw a throwaway target in place of the one now bound.
    if (secondLayer && layerState != Layer::DRAWN) {
        layerState = Layer::ABSORBING;
        ArmLayerSetUp();
        return;
    }
    ResolveHeldColour();
    if (cfg.localShadows != 0) {
        buffers[BUFFER_LIGHT] = TakeTarget(PIXEL_A8R8G8B8, !secondLayer);
        scope.SetPointer(ids.lightTex, buffers[BUFFER_LIGHT]);
    }
    VideoResource* multisampled = nullptr;
    if (cfg.FSAA != 0) {
        const TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, cfg.width, cfg.height);
        multisampled = AcquireRenderTargetBuffer(device, description, cfg.FSAA, 0);
        buffers[BUFFER_DIFFUSE] = multisampled;
    } else {
        buffers[BUFFER_DIFFUSE] = TakeTarget(PIXEL_A8R8G8B8, !secondLayer);
        scope.SetPointer(ids.diffuseTex, buffers[BUFFER_DIFFUSE]);
    }
    if (buffers[BUFFER_DIFFUSE] == nullptr) {
        LogError("kxFastLighting: no light buffer, the lights are not drawn");
    } else if (device->pixelShaderLevel >= 14) {
        // The flags value is 2 for the first layer and 0 for the second. AccumulateLights and
        // DrawLight read it to allow local lights and dynamic shadow casters in the first layer
        // only.
        AccumulateLights(payload, secondLayer ? 0 : 2);
    } else {
        AccumulateLightsCompatible(payload);
    }
    ReleaseBuffer(BUFFER_LIGHT);
    if (multisampled != nullptr) {
        VideoResource* resolved = TakeTarget(PIXEL_A8R8G8B8, true);
        if (resolved != nullptr) {
            device->CopySurface(resolved, multisampled);
        }
        ReleasePooledBuffer(multisampled);
        // Replaces the pointer to the surface just released. It is null when no resolve target
        // could be had, and the shader variable then gets the same null.
        buffers[BUFFER_DIFFUSE] = resolved;
        scope.SetPointer(ids.diffuseTex, resolved);
    }
}

// Sweeps the light list until a sweep collects no batch. Lights with a single shader are drawn on
// the spot. Of the others, the first one opens a batch, and lights with the same visibility and
// shader definition join it; the rest wait for a later sweep. Each batch marks at least one light
// as done, so the loop ends. The draw order is therefore not the list order.
void kxFastLighting::AccumulateLights(RenderPassContext& payload, std::uint32_t flags) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    device->SetRenderTarget(buffers[BUFFER_DIFFUSE], 0);
    device->Clear(CLEAR_COLOUR, TRANSPARENT_BLACK, 1.0f, 0);
    if (payload.camera != nullptr) {
        // Takes clip space back to world space, so that the light shaders can rebuild positions.
        // It is transposed for the shader and kept from the last call when there is no camera.
        inverseViewProjection =
            Matrix44Transpose(Inverse(Matrix44Multiply(payload.camera->View, payload.camera->Projection)));
    }
    Scope().SetMatrix(ids.invViewProj, &inverseViewProjection);
    // Only grows, so a shrinking light list leaves spare flags behind that are not read.
    if (doneFlags.size() < lights.size()) {
        doneFlags.resize(lights.size());
    }
    std::fill(doneFlags.begin(), doneFlags.end(), 0);
    for (;;) {
        lightBatch.clear();
        // Loads give each light its own instances: lights share a shader when they share its definition.
        const ShaderDefinition* batchShader = nullptr;
        for (std::size_t i = 0; i < lights.size(); ++i) {
            if (doneFlags[i] != 0) {
                continue;
            }
            kxFastLight* light = lights[i];
            if (!light->IsActive() || light->volume == kxFastLight::VOLUME_NONE) {
                doneFlags[i] = 1;
                continue;
            }
            // Local lights only in the first layer and with high quality.
            if (light->positional != 0 && (cfg.highQuality == 0 || flags == 0)) {
                continue;
            }
            // Without a camera each light counts as not visible and none is drawn.
            light->visibility = payload.camera != nullptr ? light->Classify(*payload.camera) : 0;
            if (light->visibility == 0) {
                doneFlags[i] = 1;
                continue;
            }
            const kxFastLight::ShaderLeaf& leaf =
                light->SelectShaders(cfg.highQuality, cfg.specular, cfg.shadows);
            if (leaf.size() > 1) {
                if (lightBatch.empty() || (lightBatch.front()->visibility == light->visibility &&
                                           batchShader == leaf[0]->definition)) {
                    if (lightBatch.empty()) {
                        batchShader = leaf[0]->definition;
                    }
                    lightBatch.push_back(light);
                    doneFlags[i] = 1;
                }
            } else {
                DrawLight(light, flags);
                doneFlags[i] = 1;
            }
        }
        if (lightBatch.empty()) {
            return;
        }
        const std::int32_t visibility = lightBatch.front()->visibility;
        // Instancing applies to lights drawn as volumes; visibility 1 is the full-screen quad,
        // which has its own batch path above it in the loop.
        const bool instanced = (visibility == 2 || visibility == 3) &&
                               (device->deviceFlags & VideoDevice::DEVICE_INSTANCING) != 0;
        std::size_t at = 0;
        while (at < lightBatch.size()) {
            const auto left = static_cast<std::uint32_t>(lightBatch.size() - at);
            std::uint32_t drawn = 0;
            if (left == 1) {
                drawn = DrawLight(lightBatch[at], flags);
            } else if (visibility == 1) {
                drawn = DrawFullScreenLightBatch(&lightBatch[at], left);
            } else if (instanced) {
                drawn = DrawInstancedLightBatch(&lightBatch[at], left);
            } else {
                drawn = DrawLight(lightBatch[at], flags);
            }
            // Each draw call returns how many lights it dealt with, which may be fewer than were
            // left. Counting at least one keeps the loop moving.
            at += std::max<std::uint32_t>(drawn, 1);
        }
    }
}

// Draws one light with the first shader of its leaf and returns 1, even when its visibility has no
// range to draw, so that the batch loop passes over it. Also serves as the fallback for lights
// left over from a batch.
std::uint32_t kxFastLighting::DrawLight(kxFastLight* light, std::uint32_t flags) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    ShaderVarSet& scope = Scope();
    if (cfg.shadows != 0) {
        scope.SetPointer(ids.shadow, light->GetShadowTexture());
    }
    if (flags >= 2 && cfg.localShadows != 0) {
        light->RenderDynamicCasters();
    } else {
        // Resets the count when no casters are rendered, so a value from an earlier pass is not
        // taken for this one.
        light->castersDrawn = 0;
    }
    // Copies: the variables keep pointing at them after the light is gone.
    lightBlock.resize(sizeof light->constants);
    std::memcpy(lightBlock.data(), &light->constants, sizeof light->constants);
    lightTransform = light->lightTransform;
    lightWorld = light->worldMatrix;
    scope.SetData(ids.lights, lightBlock.data(), sizeof light->constants);
    scope.SetData(ids.lightTransform, lightTransform.data(), 16);
    scope.SetMatrix(ids.world, &lightWorld);
    BindProxy(false);
    const kxFastLight::ShaderLeaf& leaf = light->SelectShaders(cfg.highQuality, cfg.specular, cfg.shadows);
    ShaderInstance* shader = leaf.empty() ? nullptr : leaf[0];
    const DrawRange* range = RangeForVisibility(light->visibility);
    if (range != nullptr) {
        device->SetShader(shader, 0, techniqueKeys[light->visibility == 1 ? KEY_DEFAULT : KEY_SINGLE]);
        DrawRangeOf(*range);
    }
    return 1;
}

// Draws several full-screen lights in one quad. The leaf holds one shader per light count, with
// the shader for n lights at index n - 1, so its size caps the batch. With seven lights and a leaf
// of four, the first call draws four with leaf[3], and the next draws three with leaf[2].
std::uint32_t kxFastLighting::DrawFullScreenLightBatch(kxFastLight* const* batch, std::uint32_t count) {
    const RenderConfig& cfg = Top();
    const kxFastLight::ShaderLeaf& leaf = batch[0]->SelectShaders(cfg.highQuality, cfg.specular, cfg.shadows);
    if (leaf.empty()) {
        return 1;
    }
    const auto n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(leaf.size()));
    // The constants are packed 80 bytes apart, so light 2 starts at byte 160. The shader's light
    // array and the instance records rely on the same size.
    lightBlock.resize(n * 80);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::memcpy(lightBlock.data() + i * 80, &batch[i]->constants, 80);
    }
    Scope().SetData(ids.lights, lightBlock.data(), n * 80);
    BindProxy(false);
    Device()->SetShader(leaf[(n - 1) % leaf.size()], 0, techniqueKeys[KEY_DEFAULT]);
    DrawRangeOf(quad);
    return n;
}

// Draws up to INSTANCE_CAPACITY light volumes in one call, with one record per light in the second
// vertex stream. The caller must pass lights that share visibility and shader definition, because
// the range and the shader are taken from the first light alone.
std::uint32_t kxFastLighting::DrawInstancedLightBatch(kxFastLight* const* batch, std::uint32_t count) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    const std::uint32_t n = std::min(count, INSTANCE_CAPACITY);
    if (instanceBuffer == nullptr || vertexBuffer == nullptr) {
        LogError("kxFastLighting: no instance buffer, %u lights drawn one by one", n);
        for (std::uint32_t i = 0; i < n; ++i) {
            DrawLight(batch[i], 0);
        }
        return n;
    }
    void* locked = nullptr;
    // Batches are appended one after another: with the position at 10 and five lights, records 10
    // to 14 are written and the next batch starts at 15. LOCK_NO_OVERWRITE promises that records
    // the GPU may still be reading are left alone. When the batch would reach the end, the
    // position returns to 0 and LOCK_DISCARD asks for fresh storage instead of waiting.
    if (instancePosition + n < INSTANCE_CAPACITY) {
        locked = instanceBuffer->Lock({instancePosition, n}, LOCK_NO_OVERWRITE);
    } else {
        instancePosition = 0;
        locked = instanceBuffer->Lock({0, n}, LOCK_DISCARD);
    }
    if (locked != nullptr) {
        auto* records = static_cast<InstanceRecord*>(locked);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::memcpy(records[i].constants, &batch[i]->constants, 80);
            records[i].world = batch[i]->worldMatrix;
            std::memcpy(records[i].transform, batch[i]->lightTransform.data(), 16);
        }
    }
    instanceBuffer->Unlock();
    // Uses the position where this batch was written, so it has to come before the position is
    // advanced.
    instanceBuffer->SetVertexOffset(instancePosition);
    instancePosition += n;
    vertexBuffer->SetFrequency(1, n);
    instanceBuffer->SetFrequency(2, 1);
    BindProxy(true);
    device->SetStreamSource(1, instanceBuffer.get());
    const kxFastLight::ShaderLeaf& leaf = batch[0]->SelectShaders(cfg.highQuality, cfg.specular, cfg.shadows);
    const DrawRange* range = RangeForVisibility(batch[0]->visibility);
    if (range != nullptr) {
        device->SetShader(leaf.empty() ? nullptr : leaf[0], 0, techniqueKeys[KEY_INSTANCED]);
        DrawRangeOf(*range);
    }
    // The second stream and the repeat count are undone, as the same vertex buffer also serves the
    // ordinary draws; they would otherwise still be repeated n times.
    device->SetStreamSource(1, nullptr);
    vertexBuffer->SetFrequency(0, 0);
    return n;
}

// The light pass for devices below shader level 14. It draws one quad per light, without batches,
// and handles only non-positional lights that cover the whole screen (visibility 1).
void kxFastLighting::AccumulateLightsCompatible(RenderPassContext& payload) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    ShaderVarSet& scope = Scope();
    if (payload.camera != nullptr) {
        inverseViewProjection =
            Matrix44Transpose(Inverse(Matrix44Multiply(payload.camera->View, payload.camera->Projection)));
    }
    scope.SetMatrix(ids.invViewProj, &inverseViewProjection);
    device->SetRenderTarget(buffers[BUFFER_DIFFUSE], 0);
    device->Clear(CLEAR_COLOUR, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0);
    BindProxy(false);
    // The reflection quad goes in first, right after the clear, and the lights are drawn after it.
    if (cfg.specular != 0) {
        device->SetShader(reflectionShader.get(), 0, 0);
        DrawRangeOf(quad);
    }
    for (kxFastLight* light : lights) {
        if (!light->IsActive() || light->positional != 0 || light->volume == kxFastLight::VOLUME_NONE) {
            continue;
        }
        light->visibility = payload.camera != nullptr ? light->Classify(*payload.camera) : 0;
        if (light->visibility != 1) {
            continue;
        }
        lightDirection = light->constants.direction;
        // Moves each component from the range -1 to 1 into 0 to 1, for shaders that can only take
        // unsigned values: (0, -1, 0) becomes (0.5, 0, 0.5).
        ffLightDirection = Vec3Scale(Vec3Add(lightDirection, {1.0f, 1.0f, 1.0f}), 0.5f);
        lightColour = light->constants.diffuse;
        // The three values are copied into members first, because the shader variables keep
        // pointing at the data. Each one passes 12 bytes, that is three floats, so only the first
        // three components of the colour are used.
        scope.SetData(ids.lightDir, &lightDirection, 12);
        scope.SetData(ids.ffLightDir, &ffLightDirection, 12);
        scope.SetData(ids.lightColour, &lightColour, 12);
        const kxFastLight::ShaderLeaf& leaf =
            light->SelectShaders(cfg.highQuality, cfg.specular, cfg.shadows);
        BindProxy(false);
        device->SetShader(leaf.empty() ? nullptr : leaf[0], 0, techniqueKeys[KEY_COMPATIBLE_DIFFUSE]);
        DrawRangeOf(quad);
    }
}
