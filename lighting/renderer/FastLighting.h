#pragma once
// kxFastLighting: the deferred frame renderer, one entity in each running game's scene. In pass 1 it
// takes the geometry targets from the device's pools and has the scene draw into them (sub-passes 0
// to 2 with a technique key), in pass 3 it accumulates the lights into the light buffer, in pass 5 it
// composites the output, passes 10, 13 and 15 repeat that for the second layer, and pass 20 resolves,
// blurs, blooms and copies an off-screen output to the remembered target. Its configuration is the top
// of a stack of RenderConfig records; the bottom one follows the nine console settings. Lights and
// shadow casters reach it through its entity group on the game's scene. A host without a game sets
// `targetObject`, which then receives the sub-passes. With simultaneous targets the second layer is
// set up only when something draws into it: pass 10 arms the device's deferred set-up, and a layer
// nothing drew into is neither lit nor composited (the picture is the same). Main thread.

#include "core/Math.h"
#include "core/VarTree.h"
#include "core/objects/EngineObject.h"
#include "core/objects/Scene.h"
#include "render/DeferredDrawSetup.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "world/WorldHooks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class WorldGame;
class kxFastLight;

// A render-target texture of one level of that format and size.
inline TextureDesc RenderTargetDescription(PixelFormat format, std::int32_t width, std::int32_t height) {
    TextureDesc description;
    description.format = format;
    description.width = static_cast<std::uint32_t>(width);
    description.height = static_cast<std::uint32_t>(height);
    description.textureWidth = description.width;
    description.textureHeight = description.height;
    description.mipLevels = 1;
    description.renderTarget = 1;
    return description;
}

extern const RegistryName kxFastLightingName;

// The global blend weight of motion blur: 0 leaves frames unblurred.
float& MotionBlurAmount();

// Recomputes the format list and the multiple-targets flag of a record from its specular,
// high-quality and FSAA fields, for a device with `maxRenderTargets` simultaneous targets.
void UpdateTargetFormats(RenderConfig& config, std::uint32_t maxRenderTargets);

class kxFastLighting : public EngineObject<kxFastLighting, MessageHandler, kxFastLightingName>,
                       public DeviceListener,
                       public EntityGroup,
                       public VarListener,
                       public FrameRendererStack,
                       private DeferredDrawSetup {
public:
    // The frame-buffer slots, null between frames.
    enum FrameBuffer : std::uint32_t {
        BUFFER_REMEMBERED,
        BUFFER_DEPTH_STENCIL,
        BUFFER_RENDER,
        BUFFER_NORMAL,
        BUFFER_MATERIAL,
        BUFFER_LIGHT,
        BUFFER_DIFFUSE,
        BUFFER_OUTPUT,
        BUFFER_COUNT
    };
    // The technique-key slots.
    enum Technique : std::uint32_t {
        KEY_3MRT_LQ,
        KEY_3MRT_HQ,
        KEY_2MRT_LQ,
        KEY_2MRT_HQ,
        KEY_TARGET0_LQ,
        KEY_TARGET0_HQ,
        KEY_TARGET1_LQ,
        KEY_TARGET1_HQ,
        KEY_TARGET2_LQ,
        KEY_TARGET2_HQ,
        KEY_DEFAULT,
        KEY_COMPATIBLE_DIFFUSE,
        KEY_SINGLE,
        KEY_INSTANCED,
        KEY_COUNT
    };
    // A proxy mesh: {first vertex, vertex count}, {first index, index count}.
    struct DrawRange {
        IntPair vertices = {0, 0};
        IntPair indices = {0, 0};
        PrimitiveType type = PRIMITIVE_TRIANGLE_LIST;
    };
    // One instance of the instanced light draw.
    struct InstanceRecord {
        float constants[20];
        Matrix44 world;
        float transform[4];
    };
    static_assert(sizeof(InstanceRecord) == 160);

    static constexpr std::uint32_t INSTANCE_CAPACITY = 2048;

    // Without a video device the renderer draws nothing. With a game it listens to the settings and
    // joins the game's scene as its entity group.
    kxFastLighting(WorldGame* game, ShaderVarSet* parentSet);
    ~kxFastLighting() override;

    // The per-frame work of the passes it acts in; a payload with a technique key is ignored.
    void Render(RenderPassContext& payload);
    // Applies a change of one of the nine settings; the empty name applies all.
    bool OnSettingChanged(const WString& name, const WString& value);
    // Drops and, when the bottom record has motion blur, recreates "FinalRT".
    void RecreateFinalTarget();
    void LoadPostShaders(const std::array<WString, 2>& blurNames, const WString& addName);
    void LoadFinalShaders();
    // GAMESCREENSHOT: what a game screenshot captures is not settled; nothing.
    void Screenshot() {}

    // Geometry buffers and light accumulation.
    void RenderGBufferMRT(RenderPassContext& payload, const IntPair& passes, std::uint8_t clearFlags,
                          std::uint32_t clearStencil);
    void RenderGBufferPerTarget(RenderPassContext& payload, const IntPair& passes, std::uint8_t clearFlags,
                                std::uint32_t clearStencil);
    void AccumulateLights(RenderPassContext& payload, std::uint32_t flags);
    void AccumulateLightsCompatible(RenderPassContext& payload);
    std::uint32_t DrawLight(kxFastLight* light, std::uint32_t flags);
    std::uint32_t DrawFullScreenLightBatch(kxFastLight* const* batch, std::uint32_t count);
    std::uint32_t DrawInstancedLightBatch(kxFastLight* const* batch, std::uint32_t count);
    // The full-screen quad into the bound target with the shader's technique (0: its default).
    void DrawFullScreenQuad(ShaderInstance* shader, std::uint32_t technique);

    // Composite and the final pass.
    void Composite(RenderPassContext& payload, std::uint32_t layer);
    void CompositePS11(RenderPassContext& payload, std::uint32_t layer);
    void CompositeFixed(RenderPassContext& payload, std::uint32_t layer);
    void ApplyMotionBlur(RenderPassContext& payload);
    void ApplyBloom(RenderPassContext& payload);

    // EntityGroup: lights are prepared and listed, kxComputeShadow handlers listed as casters.
    void Add(MessageHandler* object) override;
    void Remove(MessageHandler* object) override;
    void Forget(MessageHandler* object) override;
    void Clear() override;
    std::uint32_t Broadcast(NameId, void*, std::uint32_t, std::uint32_t) override { return 0; }

    bool OnChange(const WString& name, const WString& value) override {
        return OnSettingChanged(name, value);
    }
    void OnDeviceLost(VideoDevice*) override {}
    void OnDeviceReset(VideoDevice*) override {}

    // FrameRendererStack.
    RenderConfig& PushRenderConfig() override;
    void PopRenderConfig() override;
    void PushFaceTarget(VideoResource* target) override;
    void PopFaceTarget() override;

    const RenderConfig& Top() const { return configs.back(); }
    RenderConfig& Bottom() { return configs.front(); }
    std::uint32_t TechniqueKey(Technique slot) const { return techniqueKeys[slot]; }
    const DrawRange& QuadRange() const { return quad; }
    const DrawRange& ConeRange() const { return cone; }
    const DrawRange& SphereRange() const { return sphere; }
    const std::vector<Vec3>& ProxyVertices() const { return proxyVertices; }
    const std::vector<std::uint16_t>& ProxyIndices() const { return proxyIndices; }

    WorldGame* game = nullptr;
    MessageHandler* targetObject = nullptr;
    std::array<VideoResource*, BUFFER_COUNT> buffers = {};
    std::unique_ptr<VideoResource> finalTarget;
    ShaderVarSet variables;
    std::array<std::unique_ptr<ShaderInstance>, 4> finalShaders;
    std::unique_ptr<ShaderInstance> compatibleFinalShader;
    std::unique_ptr<ShaderInstance> reflectionShader;
    std::unique_ptr<ShaderInstance> brightPassShader;
    std::unique_ptr<ShaderInstance> blurShaders[2];
    std::unique_ptr<ShaderInstance> addShader;
    std::unique_ptr<ShaderInstance> motionBlurShader;
    std::unique_ptr<ShaderInstance> depthOfFieldShader;
    Matrix44 inverseViewProjection = MATRIX44_IDENTITY;
    std::vector<std::uint8_t> doneFlags;
    std::vector<kxFastLight*> lightBatch;
    std::vector<RenderConfig> configs;
    std::uint8_t offScreen = 0;
    std::vector<kxFastLight*> lights;
    std::vector<MessageHandler*> shadowCasters;
    Colour4 ambient = {0.0f, 0.0f, 0.0f, 1.0f};
    float bloomStart = 0.0f;
    float bloomEnd = 1.0f;
    std::int32_t bloomPasses = 1;
    std::int32_t bloomSetting = 1; // written by the lighting settings
    Colour4 bloomColour = {1.0f, 1.0f, 1.0f, 0.0f};
    float fogNear = 0.0f;
    float fogFar = 100.0f;
    Colour4 fogColour = {0.0f, 0.0f, 0.0f, 1.0f};
    Colour4 lerpFogColour = {0.0f, 0.0f, 0.0f, 0.0f};
    Colour4 reflectionColour = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour4 colourMultiplier = {1.0f, 1.0f, 1.0f, 1.0f};
    float lightingValue = 0.0f; // written by the lighting settings

private:
    struct VariableIds {
        std::uint32_t ambient, texScale, fogNear, invFogRange, fogColour, lerpFogColour, reflectionColour,
            colourMult, zNear, zRange, invZRange, lightTransform, world, renderTex, diffuseTex, normalTex,
            materialTex, lightTex, lights, lightDir, lightColour, ffLightDir, shadow, shadowPos, invViewProj,
            ffNormalMatrix, ffFogMatrix;
    };

    VideoDevice* Device() const;
    // The set the variables live in (the parent given to the constructor): local records there are
    // invisible from the own set, so values are written there directly.
    ShaderVarSet& Scope();
    void RegisterVariables();
    void BuildProxyGeometry();
    // Pass bodies.
    void BeginFrame(RenderPassContext& payload);
    void GeometryPass(RenderPassContext& payload, bool secondLayer);
    void LightPass(RenderPassContext& payload, bool secondLayer);
    void CompositePass(RenderPassContext& payload, bool secondLayer);
    void FinalPass(RenderPassContext& payload);
    // A full-size texture of the top record from the pool; `setup` gives point filter and clamp.
    VideoResource* TakeTarget(std::int32_t format, bool setup);
    // The scene draws pass p with the technique key.
    void SendSubPass(const RenderPassContext& incoming, std::int32_t pass, std::uint32_t key);
    void SetCameraDepthVariables(const kxCamera* camera);
    void BindProxy(bool instanced);
    void DrawRangeOf(const DrawRange& range);
    const DrawRange* RangeForVisibility(std::int32_t visibility) const;
    void ReleaseBuffer(FrameBuffer slot);
    // Whether the bound depth-stencil surface is smaller than the top record's frame buffers.
    bool DepthSmallerThanFrame() const;
    // Pops the frame's own depth-stencil surface when this frame pushed one and gives it back.
    void PopFrameDepth();
    // Copies the multisampled colour surface held since the geometry pass into RenderTex.
    void ResolveHeldColour();
    // The whole texture over the whole bound target.
    void DrawFullTarget(VideoResource* texture, VideoResource* target, const Colour4& colour,
                        ShaderInstance* shader);

    VariableIds ids{};
    std::array<std::uint32_t, KEY_COUNT> techniqueKeys = {};
    std::vector<Vec3> proxyVertices;
    std::vector<std::uint16_t> proxyIndices;
    std::unique_ptr<VertexBuffer> vertexBuffer;
    std::unique_ptr<IndexBuffer> indexBuffer;
    VertexFormat* plainFormat = nullptr;
    VertexFormat* instancedFormat = nullptr;
    std::unique_ptr<VertexBuffer> instanceBuffer;
    std::uint32_t instancePosition = 0;
    DrawRange quad;
    DrawRange cone;
    DrawRange sphere;
    // The second layer this frame. DRAWN: set up as the first layer (also the state outside passes
    // 10 to 15). WAITING: nothing drew yet, the set-up is armed. ABSORBING: nothing drew in its
    // geometry passes, a draw in the light passes goes into a spare light buffer that is never used.
    enum class Layer : std::uint8_t {
        DRAWN,
        WAITING,
        ABSORBING
    };
    // DeferredDrawSetup: the first draw into the waiting second layer.
    void BeforeDraw() override;
    void ArmLayerSetUp();
    void DisarmLayerSetUp();
    // Pass 10 with simultaneous targets: the sub-passes are sent with the set-up armed.
    void DeferSecondLayer(RenderPassContext& payload);
    void TakeGeometryTargets();
    void SetFogVariables();
    Technique MultipleTargetsTechnique() const;
    // Binds the geometry targets (a float surface for RenderTex when the device cannot blend into
    // float targets) and clears them; EndMultipleTargets unbinds them and copies the surface.
    void BeginMultipleTargets(std::uint8_t clearFlags, std::uint32_t clearStencil);
    void EndMultipleTargets();

    bool listening = false;
    bool inScene = false;
    Layer layerState = Layer::DRAWN;
    // Pass 10's sub-passes are being sent.
    bool layerSubPasses = false;
    VideoResource* colourSurface = nullptr;
    // This frame pushed the depth-stencil slot's surface on the device's stack (popped in pass 20).
    bool depthPushed = false;
    // With FSAA, RenderTex's multisampled surface stays bound after the geometry targets, so the
    // scene's own draws of that pass (the sky) meet the multisampled depth; resolved by the light pass.
    VideoResource* heldColour = nullptr;
    // Float blocks kept alive while the variables point at them.
    std::array<float, 2> texScale = {1.0f, 1.0f};
    std::vector<std::uint8_t> lightBlock;
    std::array<float, 4> lightTransform = {};
    Matrix44 lightWorld = MATRIX44_IDENTITY;
    Matrix44 normalMatrix = MATRIX44_IDENTITY;
    Matrix44 fogMatrix = MATRIX44_IDENTITY;
    std::array<float, 2> brightTexel = {};
    Vec3 lightDirection;
    Vec3 lightColour;
    Vec3 ffLightDirection;
};
