// The composite of the geometry targets and the light buffer, the final pass (resolve, motion blur,
// bloom, copy) and the loading of the final and post shaders.
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/SpriteRenderer.h"
#include "render/shaders/ShaderInstance.h"

namespace {

constexpr Colour4 FAST_LIGHTING_COMPOSITE_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

FloatRect WholeOf(VideoResource* texture) {
    return texture != nullptr ? GetTextureRect(*texture) : FloatRect{};
}

} // namespace

// Runs after LightPass, once per layer. The first layer picks the output target and leaves it in
// BUFFER_OUTPUT. The second layer draws into that same target, and FinalPass later resolves,
// filters and copies it. The geometry targets and the light buffer go back at the end of each
// call, because the next layer takes its own.
void kxFastLighting::CompositePass(RenderPassContext& payload, bool secondLayer) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    if (secondLayer && layerState != Layer::DRAWN) {
        // Nothing drew into the layer: its composite would leave the output as it is. The output is
        // bound as the composite leaves it.
        DisarmLayerSetUp();
        layerState = Layer::DRAWN;
        if (offScreen == 0 || buffers[BUFFER_OUTPUT] != nullptr) {
            device->SetRenderTarget(buffers[BUFFER_OUTPUT], 0);
        }
        // A stray draw during the light accumulation may have made BeforeDraw take this buffer in
        // the ABSORBING state.
        ReleaseBuffer(BUFFER_DIFFUSE);
        return;
    }
    // With FSAA, RenderGBufferPerTarget holds back its multisampled colour surface in heldColour.
    // It has to be dealt with before the composite reads the colour target.
    ResolveHeldColour();
    if (!secondLayer) {
        if (offScreen != 0) {
            if (cfg.FSAA != 0) {
                const TextureDesc description =
                    RenderTargetDescription(PIXEL_A8R8G8B8, cfg.width, cfg.height);
                // The multisampled output cannot serve as the source of the post effects, so
                // FinalPass copies it to a plain target first.
                buffers[BUFFER_OUTPUT] = AcquireRenderTargetBuffer(device, description, cfg.FSAA, 0);
            } else {
                buffers[BUFFER_OUTPUT] = TakeTarget(PIXEL_A8R8G8B8, false);
                if (VideoResource* output = buffers[BUFFER_OUTPUT]) {
                    const WString text = ConsoleVariables.GetString(u"PIXELFILTERING", u"");
                    if (!text.empty() && ToInt(text) != 0) {
                        output->SetFilter(true, 0xFFFFFFFFu);
                    } else {
                        output->SetFilter(false, 0);
                    }
                    output->SetAddressU(3);
                    output->SetAddressV(3);
                }
            }
            if (buffers[BUFFER_OUTPUT] == nullptr) {
                LogError("kxFastLighting: no output buffer, the frame is not composited");
            }
        } else {
            // Drawing straight to the remembered target means FinalPass has nothing to copy. A
            // null pointer is valid here and stands for the back buffer, which is why the check
            // below accepts null when offScreen is 0.
            buffers[BUFFER_OUTPUT] = buffers[BUFFER_REMEMBERED];
        }
    }
    const std::uint32_t layer = secondLayer ? 1 : 0;
    if (offScreen == 0 || buffers[BUFFER_OUTPUT] != nullptr) {
        // Levels are tested from the highest down. The 14 limit is the same one LightPass uses to
        // choose between AccumulateLights and AccumulateLightsCompatible, so the two choices have
        // to change together.
        if (device->pixelShaderLevel >= 14) {
            Composite(payload, layer);
        } else if (device->pixelShaderLevel >= 11) {
            CompositePS11(payload, layer);
        } else {
            CompositeFixed(payload, layer);
        }
    }
    ReleaseBuffer(BUFFER_RENDER);
    ReleaseBuffer(BUFFER_NORMAL);
    ReleaseBuffer(BUFFER_MATERIAL);
    ReleaseBuffer(BUFFER_DIFFUSE);
}

void kxFastLighting::Composite(RenderPassContext&, std::uint32_t layer) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    Scope().SetData(ids.ambient, ambient.data(), 16);
    device->SetRenderTarget(buffers[BUFFER_OUTPUT], 0);
    BindProxy(false);
    // The index mirrors the r + 2 * h layout that LoadFinalShaders fills: specular adds 1 and high
    // quality adds 2. With high quality on and specular off, slot 2 is used.
    device->SetShader(finalShaders[(cfg.specular != 0 ? 1 : 0) + (cfg.highQuality != 0 ? 2 : 0)].get(), layer,
                      0);
    DrawRangeOf(quad);
}

void kxFastLighting::CompositePS11(RenderPassContext&, std::uint32_t layer) {
    VideoDevice* device = Device();
    Scope().SetData(ids.ambient, ambient.data(), 16);
    device->SetRenderTarget(buffers[BUFFER_OUTPUT], 0);
    BindProxy(false);
    device->SetShader(compatibleFinalShader.get(), layer, 0);
    DrawRangeOf(quad);
}

void kxFastLighting::CompositeFixed(RenderPassContext&, std::uint32_t layer) {
    VideoDevice* device = Device();
    Scope().SetData(ids.ambient, ambient.data(), 16);
    device->SetRenderTarget(buffers[BUFFER_OUTPUT], 0);
    // Here the second layer only gets its output bound, so that whatever is drawn next lands
    // there. No composite is drawn for it.
    if (layer != 0) {
        return;
    }
    BindProxy(false);
    device->SetShader(compatibleFinalShader.get(), 0, 0);
    DrawRangeOf(quad);
}

// Stretches the whole texture over the whole target, so differing sizes scale the image: a
// 1280x720 frame drawn into a 320x180 target shrinks to a quarter each way. The target is bound
// even when nothing can be drawn, and it stays bound on return. The texture must not be the target
// itself.
void kxFastLighting::DrawFullTarget(VideoResource* texture, VideoResource* target, const Colour4& colour,
                                    ShaderInstance* shader) {
    VideoDevice* device = Device();
    device->SetRenderTarget(target, 0);
    if (TheSpriteRenderer == nullptr || texture == nullptr) {
        return;
    }
    // The bound target's own size: the back buffer's when it is the back buffer.
    FloatRect destination = {0.0f, 0.0f, static_cast<float>(device->backBufferWidth),
                             static_cast<float>(device->backBufferHeight)};
    if (target != nullptr) {
        const Vec2 size = target->GetSize();
        destination = {0.0f, 0.0f, size.x, size.y};
    }
    TheSpriteRenderer->DrawSprite(texture, WholeOf(texture), destination, colour, shader);
}

// The order matters: the resolve comes first so that the effects can sample the frame, motion blur
// runs before bloom, and the copy to the remembered target comes last. A failed resolve leaves
// BUFFER_OUTPUT null, and each later step checks for that and is skipped.
void kxFastLighting::FinalPass(RenderPassContext& payload) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    if (cfg.FSAA != 0) {
        // The resolved frame cannot be drawn with the multisampled depth-stencil surface.
        PopFrameDepth();
        VideoResource* multisampled = buffers[BUFFER_OUTPUT];
        if (offScreen != 0 && multisampled != nullptr) {
            VideoResource* resolved = TakeTarget(PIXEL_A8R8G8B8, false);
            if (resolved != nullptr) {
                device->CopySurface(resolved, multisampled);
                // The resolved target is bound before the multisampled one goes back to the pool,
                // so that no returned surface is still bound.
                device->SetRenderTarget(resolved, 0);
            }
            ReleasePooledBuffer(multisampled);
            buffers[BUFFER_OUTPUT] = resolved;
        }
    }
    if (buffers[BUFFER_OUTPUT] != nullptr && offScreen != 0) {
        // The post effects draw into the frame buffers: a smaller bound depth-stencil surface (the
        // back buffer's) would keep them to its top-left part.
        if ((cfg.motionBlur != 0 || cfg.postEffects != 0) && !depthPushed && DepthSmallerThanFrame()) {
            buffers[BUFFER_DEPTH_STENCIL] =
                AcquireDepthStencilBuffer(device, {cfg.width, cfg.height}, PIXEL_D24S8, false, 0, 0);
            if (buffers[BUFFER_DEPTH_STENCIL] == nullptr) {
                LogError("kxFastLighting: no %dx%d depth-stencil buffer", cfg.width, cfg.height);
            } else {
                device->PushDepthStencil(buffers[BUFFER_DEPTH_STENCIL], 0);
                depthPushed = true;
            }
        }
        if (cfg.motionBlur != 0) {
            ApplyMotionBlur(payload);
        }
        if (cfg.postEffects != 0) {
            ApplyBloom(payload);
        }
    }
    // Popped before the copy, so that the remembered target is drawn with the depth-stencil
    // surface that was bound before the frame's own.
    PopFrameDepth();
    if (buffers[BUFFER_OUTPUT] != nullptr && offScreen != 0) {
        DrawFullTarget(buffers[BUFFER_OUTPUT], buffers[BUFFER_REMEMBERED], FAST_LIGHTING_COMPOSITE_WHITE,
                       SpriteRenderer::solidShader);
        // Only the off-screen output came from the pool. When offScreen is 0, BUFFER_OUTPUT is the
        // remembered target itself and is merely forgotten below.
        ReleasePooledBuffer(buffers[BUFFER_OUTPUT]);
    }
    buffers[BUFFER_OUTPUT] = nullptr;
    buffers[BUFFER_REMEMBERED] = nullptr;
}

// May be called more than once in a frame, as FinalPass does: the flag lets only the first call
// pop the device's stack. The pop comes before the release, so the buffer is no longer bound when
// it goes back.
void kxFastLighting::PopFrameDepth() {
    if (depthPushed) {
        Device()->PopDepthStencil();
        depthPushed = false;
    }
    ReleaseBuffer(BUFFER_DEPTH_STENCIL);
}

// Draws the frame into finalTarget with the blur amount as alpha, then copies the result back over
// the frame. finalTarget is a member and not a pooled buffer, so its content lasts from one frame
// to the next. Two draws are needed because a texture cannot be read and written in the same draw.
void kxFastLighting::ApplyMotionBlur(RenderPassContext&) {
    if (MotionBlurAmount() == 0.0f || Top().motionBlur == 0 || finalTarget == nullptr) {
        return;
    }
    VideoResource* output = buffers[BUFFER_OUTPUT];
    DrawFullTarget(output, finalTarget.get(), {1.0f, 1.0f, 1.0f, MotionBlurAmount()}, motionBlurShader.get());
    DrawFullTarget(finalTarget.get(), output, FAST_LIGHTING_COMPOSITE_WHITE, SpriteRenderer::solidShader);
}

// Works on two buffers a quarter of the frame's width and height. The bright pass shrinks the
// frame into a, each blur pass goes from a to b and back to a, and the result is added onto the
// frame. Since each pass ends in a, the last draw is right for any pass count.
void kxFastLighting::ApplyBloom(RenderPassContext&) {
    const RenderConfig& cfg = Top();
    if (cfg.postEffects == 0 || bloomPasses == 0) {
        return;
    }
    VideoDevice* device = Device();
    const float invWidth = 1.0f / static_cast<float>(cfg.width);
    const float invHeight = 1.0f / static_cast<float>(cfg.height);
    if (blurShaders[0] != nullptr) {
        blurShaders[0]->SetFloat(blurShaders[0]->AddVariable(u"InvTexSize", 0, true, false), invWidth);
    }
    if (blurShaders[1] != nullptr) {
        blurShaders[1]->SetFloat(blurShaders[1]->AddVariable(u"Config.Res", 0, true, false), invHeight);
        // The same term under the first slot's name: a blur shader reads "InvTexSize" in either slot
        // (the lighting settings may swap the two).
        blurShaders[1]->SetFloat(blurShaders[1]->AddVariable(u"InvTexSize", 0, true, false), invHeight);
    }
    // Kept in a member because shader variables go on pointing at the data they are given; a local
    // would be gone by the time of the draw.
    brightTexel = {invWidth, invHeight};
    if (brightPassShader != nullptr) {
        brightPassShader->SetData(brightPassShader->AddVariable(u"InvTexSize", 5, true, true),
                                  brightTexel.data(), 8);
        // The shader gets the reciprocal of the range, so that it can multiply instead of divide.
        // With bloomStart 0.5 and bloomEnd 1.0 the factor is 2.
        brightPassShader->SetFloat(ShaderVarSet::GetVariableId(u"BloomStart"), bloomStart);
        brightPassShader->SetFloat(ShaderVarSet::GetVariableId(u"InvBloomRange"),
                                   1.0f / (bloomEnd - bloomStart));
    }
    const TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, cfg.width / 4, cfg.height / 4);
    VideoResource* a = AcquireTextureBuffer(device, description);
    VideoResource* b = AcquireTextureBuffer(device, description);
    if (a == nullptr || b == nullptr) {
        LogError("kxFastLighting: no bloom buffers, bloom skipped");
        // One of the two may have been acquired, so both are handed back.
        ReleasePooledBuffer(b);
        ReleasePooledBuffer(a);
        return;
    }
    for (VideoResource* texture : {a, b}) {
        texture->SetAddressU(3);
        texture->SetAddressV(3);
    }
    VideoResource* output = buffers[BUFFER_OUTPUT];
    output->SetAddressU(3);
    output->SetAddressV(3);
    DrawFullTarget(output, a, FAST_LIGHTING_COMPOSITE_WHITE, brightPassShader.get());
    // Shader 0 got the step from the frame's width and shader 1 the step from its height, so the
    // pair blurs along one axis each.
    for (std::int32_t i = 0; i < bloomPasses; ++i) {
        device->SetRenderTarget(b, 0);
        if (TheSpriteRenderer != nullptr) {
            TheSpriteRenderer->DrawSpriteUV(a, WholeOf(a), {0.0f, 0.0f}, FAST_LIGHTING_COMPOSITE_WHITE,
                                            blurShaders[0].get());
        }
        device->SetRenderTarget(a, 0);
        if (TheSpriteRenderer != nullptr) {
            TheSpriteRenderer->DrawSpriteUV(b, WholeOf(b), {0.0f, 0.0f}, FAST_LIGHTING_COMPOSITE_WHITE,
                                            blurShaders[1].get());
        }
    }
    DrawFullTarget(a, output, bloomColour, addShader.get());
    ReleasePooledBuffer(b);
    ReleasePooledBuffer(a);
}

// Can be called again with other names: each reset drops the earlier instance. The post shaders
// take the sprite renderer as parent because it draws them, while the final shaders loaded at the
// end take the renderer's own variables.
void kxFastLighting::LoadPostShaders(const std::array<WString, 2>& blurNames, const WString& addName) {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        blurShaders[i].reset(device->LoadShader(blurNames[i], VarTree()));
    }
    addShader.reset(device->LoadShader(addName, VarTree()));
    for (auto* shader : {blurShaders[0].get(), blurShaders[1].get(), addShader.get()}) {
        if (shader != nullptr) {
            shader->SetParent(TheSpriteRenderer);
        }
    }
    motionBlurShader.reset(device->LoadShader(u"kxMotionBlur.KXS", VarTree()));
    if (motionBlurShader != nullptr) {
        motionBlurShader->SetParent(TheSpriteRenderer);
        // The variable owns the mask texture.
        const std::uint32_t mask = motionBlurShader->AddVariable(u"BlurMask", 4, false, false);
        motionBlurShader->SetPointer(mask, device->LoadTexture(u"MotionBlurMask.KXT"));
    }
    depthOfFieldShader.reset(device->LoadShader(u"kxDOF.KXS", VarTree()));
    if (depthOfFieldShader != nullptr) {
        depthOfFieldShader->SetParent(TheSpriteRenderer);
        depthOfFieldShader->AddVariable(u"PosTex", 4, true, true);
        depthOfFieldShader->AddVariable(u"RenderTex", 4, true, true);
    }
    LoadFinalShaders();
}

// Builds the four variants of the final shader, indexed r + 2 * h as Composite expects. The fog
// switches are compiled in from the alpha of the fog colours, so moving such an alpha from 0 to
// above 0, or back, shows only after the shaders are loaded again.
void kxFastLighting::LoadFinalShaders() {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    for (int h = 0; h < 2; ++h) {
        for (int r = 0; r < 2; ++r) {
            VarTree defines;
            if (h == 1) {
                defines.Set(u"HQ_POSNORMAL", u"1");
            }
            if (r == 1) {
                defines.Set(u"REFLECTION", u"1");
            }
            if (fogColour[3] > 0.0f) {
                defines.Set(u"ADDFOG", u"1");
            }
            if (lerpFogColour[3] > 0.0f) {
                defines.Set(u"LERPFOG", u"1");
            }
            std::unique_ptr<ShaderInstance>& slot = finalShaders[static_cast<std::size_t>(r + 2 * h)];
            slot.reset(device->LoadShader(u"kxFinalRender.KXS", defines));
            if (slot != nullptr) {
                slot->SetParent(&variables);
            }
            if (h == 1) {
                // Runs for both values of r and the later load replaces the earlier, so the
                // instance that stays is the one with HQ_POSNORMAL and REFLECTION defined.
                compatibleFinalShader.reset(device->LoadShader(u"kxCompatibleFinalRender.KXS", defines));
                if (compatibleFinalShader != nullptr) {
                    compatibleFinalShader->SetParent(&variables);
                }
            }
        }
    }
}
