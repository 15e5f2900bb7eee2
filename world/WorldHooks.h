#pragma once
// What folders above the world fill at start-up for the drawn world: the objects GameWorld::Init
// creates in its fixed order that the world does not build itself (effects, the HUD, the frame
// renderer, the reflection), the effects the world's own objects call, and the car blob shadow that
// the world renderer walks. An empty slot creates nothing. Filled once before any world exists; main
// thread.

#include "core/Math.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class GameWorld;
class MessageHandler;
class Model;
class WorldGame;
class VideoResource;

// The numbers of GameWorld::Init's creation steps that higher folders fill.
enum WorldInitStep : std::uint32_t {
    INIT_FIRE_MAKER = 5,
    INIT_FAST_PARTICLES = 6,
    INIT_EXPLOSIONS = 7,
    INIT_PARTICLES = 8,
    INIT_HALOS = 9,
    INIT_POST_EFFECTS = 12,
    INIT_FAST_SPARKS = 13,
    INIT_HUD = 14,
    INIT_FRAME_RENDERER = 16,
    INIT_REFLECTION = 17,
    INIT_STEP_COUNT = 18
};

// Makes the step's objects (publishing them where their folder keeps them) and returns them in the
// order the world enters them into the game's scene.
using WorldCreateHook = std::function<std::vector<MessageHandler*>(GameWorld& world)>;

// Indexed by step number, 1 to INIT_STEP_COUNT.
std::array<WorldCreateHook, INIT_STEP_COUNT + 1>& WorldInitSlots();

// The fast sparks as world objects reach them (debris throws sparks from its contacts).
class SparkSink {
public:
    virtual ~SparkSink() = default;
    // Room for `count` sparks in this frame's batch.
    virtual void LockVertices(std::uint32_t count) = 0;
    virtual void Emit(const Vec3& start, float size, float alpha, const Vec3& velocity) = 0;
    virtual void UnlockVertices() {}
};

// Null until the effects are made.
SparkSink*& PublishedSparks();

// Queues the blob-shadow quad of a record number; false when the ring has overwritten the record.
// Empty until the lighting fills it: the world renderer then keeps every number.
std::function<bool(std::int32_t record)>& CarBlobShadowQueue();

// One record of the frame renderer's configuration stack: what a special view (the reflection, the
// screenshot) draws with while it is on top.
struct RenderConfig {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> formats; // [0] RenderTex, [1] NormalTex, [2] MaterialTex
    std::uint8_t multipleTargets = 0;
    std::uint8_t localShadows = 0;
    std::uint8_t shadows = 0;
    std::uint8_t specular = 0;
    std::uint8_t highQuality = 0;
    std::uint8_t materialTarget = 0;
    std::uint8_t postEffects = 0;
    std::uint8_t motionBlur = 0;
    std::uint32_t FSAA = 0;
    std::uint8_t secondLayer = 0;
    std::uint8_t forceOffScreen = 0;
};

// What the frame renderer (an entity of the game's scene) offers special views: its configuration
// stack and the render target they draw into. Found in the scene with a cross cast.
class FrameRendererStack {
public:
    virtual ~FrameRendererStack() = default;
    // The new top record, to be filled; the renderer reads the top until it is popped.
    virtual RenderConfig& PushRenderConfig() = 0;
    virtual void PopRenderConfig() = 0;
    virtual void PushFaceTarget(VideoResource* target) = 0;
    virtual void PopFaceTarget() = 0;
};

// Raised by the options whenever graphics settings are applied; starts at 1.
std::uint32_t& GraphicsSettingsCounter();

// Makes an explosion of a kind at a position for an owner entity and a source entity; the caller
// enters it into its scene. Empty until the vehicles fill it: no explosion.
using SpawnExplosionHook = std::function<MessageHandler*(const Vec3& position, std::uint32_t owner,
                                                         std::uint32_t source, std::uint32_t kind)>;
SpawnExplosionHook& SpawnExplosion();

// The arrow direction of the last window of the race HUD's list; false while the list is empty.
// Empty until the HUD fills it.
std::function<bool(std::int32_t& direction)>& LastHudWindowDirection();

// A static light of the world file, as the placement step sets it up for the fast light: persistent
// (it survives kxGameReset) and switched on. Angles in radians; the rotation is already converted.
struct WorldLightSettings {
    // The fast light's SetType value (0 directional, 1 omni, 2 spot); -1 keeps its constructed omni.
    std::int32_t type = -1;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec4 diffuse;
    Vec4 specular;
    float innerAngle = 0.0f;
    float outerAngle = 0.0f;
    float zNear = 0.0f;
    float zFar = 0.0f;
    // 0 none, 1 cached, 2 every frame.
    std::int32_t shadowMode = 0;
    std::uint32_t shadowWidth = 0;
    std::uint32_t shadowHeight = 0;
};

// Makes the light; the world enters what it returns into the scene. Empty until the lighting fills
// it: the world's lights are read and dropped, with one log line counting them.
using WorldLightHook = std::function<MessageHandler*(GameWorld& world, const WorldLightSettings& light)>;
WorldLightHook& WorldLightCreator();

// The street lamp's halo at its head ("StreetHalo.KXT" particle group). Empty: no halo.
std::function<void(const Vec3& head)>& StreetHaloHook();
// The lamp's pool of light on the ground: a decal of the shared street-light decal renderer
// ("kxSmartDecal_Add.KXS", "Lightmap.KXT"), which the first call makes for the game. Empty: no decal.
using StreetDecalHook =
    std::function<void(WorldGame& game, const Vec3& position, const Vec3& normal, const Vec3& size)>;
StreetDecalHook& StreetLightDecal();

// The game's full-screen post effects as the game module's Render (and the world viewer's) calls them
// around the world's passes: BeginFrame(0) before the scene is drawn, Render(0) after the passes.
class PostEffectsFrame {
public:
    virtual ~PostEffectsFrame() = default;
    // While the effects run: the frame is redirected into their source texture.
    virtual void BeginFrame(std::int32_t argument) = 0;
    // With skip 0: the source is drawn over the current target and the effects draw over it.
    virtual void Render(std::uint32_t skip) = 0;
};
// The post effects made last while they live; null otherwise.
PostEffectsFrame*& CurrentPostEffectsFrame();

// A vehicle's turrets: ReadTurretConfig appends the turrets a model's configuration names (an empty name:
// the model's own) to the list, LinkTurrets ties the list to its owner once all models are read. Empty
// until the vehicles fill them: no turrets.
struct TurretHooks {
    std::function<void(WorldGame& game, Model& model, std::vector<MessageHandler*>& turrets,
                       MessageHandler& owner, const char16_t* name)>
        ReadTurretConfig;
    std::function<void(WorldGame& game, std::vector<MessageHandler*>& turrets, MessageHandler& owner)>
        LinkTurrets;
};
TurretHooks& VehicleTurretHooks();
