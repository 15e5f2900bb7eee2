#pragma once
// The full-screen effects over the finished picture of a game frame. kxPostEffects (one per game
// world) collects the scene's effect entities; while "PostFX" is on and it holds one, BeginFrame
// redirects the frame into a pooled back-buffer-size source texture, and Render draws that source over
// the current target and sends kxPostRenderMessage to every effect. kxPostBloom and kxPostCartoon are
// the effects; kxCreatePostEffect is the script command that makes one per firing. Main thread.

#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "render/VideoDevice.h"
#include "world/WorldHooks.h"

#include <cstdint>
#include <memory>

class ShaderInstance;
class ShaderVarSet;
class VideoResource;
struct RenderPassContext;

extern const RegistryName kxPostEffectsName;
extern const RegistryName kxPostRenderMessageName;
extern const RegistryName kxPostBloomName;
extern const RegistryName kxPostCartoonName;
extern const RegistryName kxCreatePostEffectName;

enum PostEffectKind : std::uint32_t {
    POST_EFFECT_BLOOM = 0,
    POST_EFFECT_CARTOON = 1
};
// "Cartoon" for 1, "Bloom" for any other kind.
const char16_t* PostEffectKindName(std::uint32_t kind);

class kxPostEffects;

// Sent to the effects; they read the source texture through it.
struct kxPostRenderMessage {
    kxPostRenderMessage();

    kxPostEffects* effects = nullptr;
};

class kxPostEffects : public EngineObject<kxPostEffects, MessageHandler, kxPostEffectsName>,
                      public DeviceListener,
                      public PostEffectsFrame {
public:
    static constexpr std::int32_t PASS_POST_EFFECTS = 20;

    // Registers with the video device and becomes the current post effects.
    explicit kxPostEffects(ShaderVarSet* worldScope);
    ~kxPostEffects() override;

    // Pass 20 reaches the effects before the frame renderer is done: Render with skip 1.
    void OnRender(const RenderPassContext& payload);
    // The group of the scene's entities that handle kxPostRenderMessage joins the scene.
    void OnSceneAdd();
    // True while "PostFX" is a non-zero decimal value and the group holds an effect.
    bool Active() const;

    // While active: a pooled back-buffer-size texture (format 0, render target) pushed as render
    // target 0 and the source-bound flag set. Nothing when the source is bound already.
    void BeginFrame(std::int32_t argument) override;
    // Skip 0 and active: the source popped and drawn over the current target, then the message to
    // every effect. A bound source is always popped and handed back, drawn or not.
    void Render(std::uint32_t skip) override;

    void OnDeviceLost(VideoDevice*) override { source = nullptr; }
    void OnDeviceReset(VideoDevice*) override {}

    ShaderVarSet* scope = nullptr;
    std::uint8_t sourceBound = 0;
    VideoResource* source = nullptr; // pooled, held from BeginFrame to Render
    EntityClassGroup group;

private:
    bool listening = false;
};

// The current post effects, or null.
kxPostEffects* CurrentPostEffects();
// The scene of the current post effects: the current game's scene; null without one.
Scene* CurrentGameScene();

class kxPostBloom : public EngineObject<kxPostBloom, MessageHandler, kxPostBloomName> {
public:
    static constexpr std::int32_t TARGET_SIZE = 256;

    // The two 256 x 256 targets and the three shaders (with a video device).
    kxPostBloom();
    ~kxPostBloom() override;

    void Draw(kxPostRenderMessage& message);
    void OnGameReset() { Release(); }
    void Ignore() {}

    std::unique_ptr<VideoResource> sceneTarget; // "PostBloomSceneRT"
    std::unique_ptr<VideoResource> blurTarget;  // "PostBlurRT"
    std::unique_ptr<ShaderInstance> bloomShader;
    std::unique_ptr<ShaderInstance> blurH;
    std::unique_ptr<ShaderInstance> blurV;
};

class kxPostCartoon : public EngineObject<kxPostCartoon, MessageHandler, kxPostCartoonName> {
public:
    kxPostCartoon();
    ~kxPostCartoon() override;

    void Draw(kxPostRenderMessage& message);
    void OnGameReset() { Release(); }
    void Ignore() {}

    std::unique_ptr<ShaderInstance> shader;
};

class kxCreatePostEffect : public EngineObject<kxCreatePostEffect, kxTrigger, kxCreatePostEffectName> {
public:
    kxCreatePostEffect();

    virtual void OnReset() { kind = POST_EFFECT_BLOOM; }
    // Kind 0 a bloom, 1 a cartoon, into the command's scene; any other kind nothing. The firing is
    // forwarded in every case; the targets do not fire.
    virtual void Fire(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint32_t kind = POST_EFFECT_BLOOM;
};
