/*
 * Redirects a game frame into a texture and lets effect entities draw over the result. BeginFrame
 * binds the pooled source as render target; Render unbinds it, copies it to the target below and
 * broadcasts a message through which kxPostBloom and kxPostCartoon read the source. sourceBound
 * ties the two calls together: it is set only after a push, and Render pops only when it is set.
 * Effects come into the scene through kxCreatePostEffect, and without one in the group the frame
 * is not redirected at all.
 */
#include "lighting/effects/PostEffects.h"

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldMessages.h"

#include <atomic>

const RegistryName kxPostEffectsName("kxPostEffects");
const RegistryName kxPostRenderMessageName("kxPostRenderMessage");
const RegistryName kxPostBloomName("kxPostBloom");
const RegistryName kxPostCartoonName("kxPostCartoon");
const RegistryName kxCreatePostEffectName("kxCreatePostEffect");

namespace {

constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr Colour4 BLUR_COLOUR = {1.0f, 0.0f, 1.0f, 1.0f};
constexpr Colour4 CLEAR_OPAQUE_BLACK = {0.0f, 0.0f, 0.0f, 1.0f};

// Null when the engine has no video device; callers test for it.
VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// "PostFX" read as a decimal integer; 0 when it is absent or no number.
bool PostFxOn() {
    // Read afresh on each call, so a changed value counts from the next call of Active.
    return ToInt(ConsoleVariables.GetString(u"PostFX", u"0")) != 0;
}

ShaderInstance* LoadSpriteShader(VideoDevice& device, const char16_t* name) {
    ShaderInstance* shader = device.LoadShader(name, VarTree());
    // The sprite renderer has to exist before the effects are made, or their shaders stay without
    // a parent. The caller owns the shader returned, which may be null.
    if (shader != nullptr && TheSpriteRenderer != nullptr) {
        shader->SetParent(TheSpriteRenderer);
    }
    return shader;
}

VideoResource* MakeTarget(VideoDevice& device, const char16_t* name, std::int32_t size) {
    // Square, size by size. The caller owns the target; on null kxPostBloom::Draw does nothing.
    VideoResource* target = device.CreateTexture(RenderTargetDescription(PIXEL_A8R8G8B8, size, size));
    if (target == nullptr) {
        LogError("kxPostBloom: the render target %s could not be made", WString(name));
        return nullptr;
    }
    target->SetName(name);
    return target;
}

FloatRect SizeOf(VideoResource& texture) {
    const Vec2 size = texture.GetSize();
    return {0.0f, 0.0f, size.x, size.y};
}

// The whole texture onto the rectangle through the sprite renderer.
void DrawWhole(VideoResource* texture, const FloatRect& destination, const Colour4& colour,
               ShaderInstance* shader) {
    if (TheSpriteRenderer != nullptr && texture != nullptr) {
        TheSpriteRenderer->DrawSprite(texture, GetTextureRect(*texture), destination, colour, shader);
    }
}

// Both effect classes share these handlers, so each must offer Ignore and OnGameReset. Scene add
// and delete are handled by doing nothing.
void RegisterEffectHandlers(auto& table, auto drawHandler) {
    table.Add(kxSceneAddName.id, [](auto& self, void*, std::uint32_t, std::uint32_t) { self.Ignore(); });
    table.Add(kxSceneDelName.id, [](auto& self, void*, std::uint32_t, std::uint32_t) { self.Ignore(); });
    table.Add(kxPostRenderMessageName.id, drawHandler);
    table.Add(kxGameResetName.id,
              [](auto& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
}

} // namespace

const char16_t* PostEffectKindName(std::uint32_t kind) {
    return kind == POST_EFFECT_CARTOON ? u"Cartoon" : u"Bloom";
}

kxPostRenderMessage::kxPostRenderMessage() {
    // Messages are built again and again; the static flag lets only the first one register the
    // name.
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxPostRenderMessageName);
}

// ---- kxPostEffects ----

kxPostEffects::kxPostEffects(ShaderVarSet* worldScope) : scope(worldScope) {
    HandlerTable<kxPostEffects>::Get().FillOnce([](HandlerTable<kxPostEffects>& table) {
        table.Add(kxRenderName.id, [](kxPostEffects& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (const auto* context = PayloadAs<RenderPassContext>(payload, size)) {
                self.OnRender(*context);
            }
        });
        table.Add(kxSceneAddName.id, PlainHandler<kxPostEffects, &kxPostEffects::OnSceneAdd>);
        table.Add(kxSceneDelName.id, [](kxPostEffects&, void*, std::uint32_t, std::uint32_t) {});
    });
    if (VideoDevice* device = Device()) {
        device->AddListener(this);
        // Remembered so that the destructor removes the listener only if it was added.
        listening = true;
    }
    CurrentPostEffectsFrame() = this;
}

kxPostEffects::~kxPostEffects() {
    if (sourceBound != 0 && source != nullptr) {
        ReleasePooledBuffer(source);
    }
    if (listening && Device() != nullptr) {
        Device()->RemoveListener(this);
    }
    // A newer instance may have taken the slot already, and it stays current.
    if (CurrentPostEffectsFrame() == this) {
        CurrentPostEffectsFrame() = nullptr;
    }
}

kxPostEffects* CurrentPostEffects() {
    // The slot holds the PostEffectsFrame interface; the cast gives null for an empty slot and for
    // an object of another class.
    return dynamic_cast<kxPostEffects*>(CurrentPostEffectsFrame());
}

Scene* CurrentGameScene() {
    kxPostEffects* effects = CurrentPostEffects();
    return effects != nullptr ? effects->MessageHandler::owner : nullptr;
}

void kxPostEffects::OnRender(const RenderPassContext& payload) {
    if (payload.pass == PASS_POST_EFFECTS) {
        // Render returns at once for a skip other than 0, so this pass leaves the bound source
        // untouched.
        Render(1);
    }
}

void kxPostEffects::OnSceneAdd() {
    // Built only for its constructor, which registers the message name before the filter below
    // uses its id.
    kxPostRenderMessage registerName;
    Scene* scene = MessageHandler::owner;
    // A group that already has an owner is not added a second time.
    if (scene == nullptr || group.owner != nullptr) {
        return;
    }
    group.AddMessageFilter(kxPostRenderMessageName.id);
    scene->AddGroup(&group);
}

bool kxPostEffects::Active() const {
    return PostFxOn() && !group.members.empty();
}

void kxPostEffects::BeginFrame(std::int32_t) {
    VideoDevice* device = Device();
    // A second push before Render would leave one target on the stack, as Render pops only once;
    // hence the test of sourceBound.
    if (device == nullptr || sourceBound != 0 || !Active() || device->backBufferWidth <= 0 ||
        device->backBufferHeight <= 0) {
        return;
    }
    source = AcquireTextureBuffer(
        device, RenderTargetDescription(PIXEL_A8R8G8B8, device->backBufferWidth, device->backBufferHeight));
    // sourceBound is still 0 here, so the frame goes to the usual target and Render will not pop.
    if (source == nullptr) {
        LogError("kxPostEffects: no %dx%d source texture", device->backBufferWidth, device->backBufferHeight);
        return;
    }
    device->PushRenderTarget(source, 0);
    sourceBound = 1;
}

void kxPostEffects::Render(std::uint32_t skip) {
    if (skip != 0) {
        return;
    }
    VideoDevice* device = Device();
    const bool active = Active();
    if (sourceBound != 0 && device != nullptr) {
        // Popped before anything is drawn, so that the source is no longer the target when it is
        // read.
        device->PopRenderTarget();
        if (active && source != nullptr) {
            const FloatRect whole = {0.0f, 0.0f, static_cast<float>(device->backBufferWidth),
                                     static_cast<float>(device->backBufferHeight)};
            // The plain picture goes down first, and the effects draw on top of it. Each of them
            // reads the same unchanged source, not the result of the effect before it.
            DrawWhole(source, whole, WHITE, nullptr);
            kxPostRenderMessage message;
            message.effects = this;
            group.Broadcast(kxPostRenderMessageName.id, &message, sizeof message, 0);
        }
        // Handed back only after the broadcast, because the effects read the source while they
        // handle the message.
        ReleasePooledBuffer(source);
    }
    source = nullptr;
    sourceBound = 0;
}

// ---- kxPostBloom ----

kxPostBloom::kxPostBloom() {
    HandlerTable<kxPostBloom>::Get().FillOnce([](HandlerTable<kxPostBloom>& table) {
        RegisterEffectHandlers(table, SizedHandler<kxPostBloom, kxPostRenderMessage, &kxPostBloom::Draw>);
    });
    // Without a device the members stay null, and Draw returns early.
    if (VideoDevice* device = Device()) {
        sceneTarget.reset(MakeTarget(*device, u"PostBloomSceneRT", TARGET_SIZE));
        blurTarget.reset(MakeTarget(*device, u"PostBlurRT", TARGET_SIZE));
        bloomShader.reset(LoadSpriteShader(*device, u"kxPostBloom.KXS"));
        blurH.reset(LoadSpriteShader(*device, u"kxPostBloomBlurH.KXS"));
        blurV.reset(LoadSpriteShader(*device, u"kxPostBloomBlurV.KXS"));
    }
}

kxPostBloom::~kxPostBloom() = default;

// Shrinks the source into the scene target through the bloom shader, blurs that into the blur
// target and stretches the blur over the picture that kxPostEffects::Render has already drawn.
// Each push is matched by a pop before the next step, so the last two draws land on the target
// that was bound on entry.
void kxPostBloom::Draw(kxPostRenderMessage& message) {
    VideoDevice* device = Device();
    if (device == nullptr || message.effects == nullptr || message.effects->source == nullptr ||
        sceneTarget == nullptr || blurTarget == nullptr) {
        return;
    }
    VideoResource* source = message.effects->source;
    const FloatRect small = SizeOf(*sceneTarget);
    device->PushRenderTarget(sceneTarget.get(), 0);
    DrawWhole(source, small, WHITE, bloomShader.get());
    device->PopRenderTarget();
    device->PushRenderTarget(blurTarget.get(), 0);
    // The target is kept between frames and still holds the last blur, so it is cleared first.
    device->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, CLEAR_OPAQUE_BLACK, 1.0f, 0);
    // Both passes read the scene target; neither reads the other's output.
    DrawWhole(sceneTarget.get(), small, BLUR_COLOUR, blurH.get());
    DrawWhole(sceneTarget.get(), small, BLUR_COLOUR, blurV.get());
    device->PopRenderTarget();
    // The square blur is stretched to the source's size: for 1920 x 1080, 7.5 times across and
    // about 4.2 times down.
    const FloatRect full = SizeOf(*source);
    DrawWhole(blurTarget.get(), full, BLUR_COLOUR, blurH.get());
    DrawWhole(blurTarget.get(), full, BLUR_COLOUR, blurV.get());
}

// ---- kxPostCartoon ----

kxPostCartoon::kxPostCartoon() {
    HandlerTable<kxPostCartoon>::Get().FillOnce([](HandlerTable<kxPostCartoon>& table) {
        RegisterEffectHandlers(table, SizedHandler<kxPostCartoon, kxPostRenderMessage, &kxPostCartoon::Draw>);
    });
    if (VideoDevice* device = Device()) {
        shader.reset(LoadSpriteShader(*device, u"kxPostCartoon.KXS"));
    }
}

kxPostCartoon::~kxPostCartoon() = default;

void kxPostCartoon::Draw(kxPostRenderMessage& message) {
    if (message.effects != nullptr && message.effects->source != nullptr) {
        VideoResource* source = message.effects->source;
        // Covers the whole picture with the source again, this time through the cartoon shader.
        DrawWhole(source, SizeOf(*source), WHITE, shader.get());
    }
}

// ---- kxCreatePostEffect ----

kxCreatePostEffect::kxCreatePostEffect() {
    HandlerTable<kxCreatePostEffect>::Get().FillOnce([](HandlerTable<kxCreatePostEffect>& table) {
        table.Add(kxTriggerResetName.id, PlainHandler<kxCreatePostEffect, &kxCreatePostEffect::OnReset>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreatePostEffect, std::uint32_t, &kxCreatePostEffect::Fire>);
    });
}

void kxCreatePostEffect::Fire(std::uint32_t& value) {
    // Without a device an effect would have no targets or shaders, so none is made.
    if (Device() != nullptr && owner != nullptr) {
        MessageHandler* effect = nullptr;
        if (kind == POST_EFFECT_BLOOM) {
            effect = new kxPostBloom();
        } else if (kind == POST_EFFECT_CARTOON) {
            effect = new kxPostCartoon();
        }
        // The kind can come from saved data and hold any number; for an unknown one the pointer
        // stays null. Each firing adds a further effect and does not replace an earlier one.
        if (effect != nullptr) {
            owner->Add(effect);
        }
    }
    NetForward(value);
}

void kxCreatePostEffect::Save(SerialWriter& writer) {
    // The kind stands before the trigger's own data; Load has to read in the same order.
    writer.PutSwapped(kind);
    kxTrigger::Save(writer);
}

void kxCreatePostEffect::Load(SerialReader& reader) {
    kind = reader.ReadU32();
    kxTrigger::Load(reader);
}
