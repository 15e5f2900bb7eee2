#pragma once
// kxFastLight: one dynamic light of the deferred frame renderer, directional, omni or spot. It owns
// its view camera, the 160-byte constant block the light passes upload as "Lights", the world matrix
// and scale of its volume mesh, and a table of shader variants by quality, specular, shadow and
// dynamic casters. It draws while it is in a scene whose frame renderer listed it. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/Camera.h"
#include "world/VisibleSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class GameWorld;
class MessageHandler;
class ShaderInstance;
class ShaderVarSet;
class VideoResource;
class WorldGame;
class kxFastLight;
class kxFastLighting;

extern const RegistryName kxFastLightName;
// Sent to entities that draw themselves into a light's shadow; its handlers are the shadow casters.
extern const RegistryName kxComputeShadowName;

// kxComputeShadow's payload: the asking light; the caster clears `casts` to refuse and writes its
// centre. The floats are set for the caster and not read back.
struct kxComputeShadow {
    // Registers the message name on first use.
    kxComputeShadow();

    kxFastLight* light = nullptr;
    std::uint8_t casts = 1;
    float reserved0 = 0.0f;
    float mapWidth = 512.0f;
    float mapHeight = 512.0f;
    Vec3 centre;
    float reserved1[3] = {};
    float one = 1.0f;
    float reserved2[3] = {};
};

// The pixels of a width x height light texture at which a caster's map can darken the frame: those
// whose position, rebuilt through `inverseViewProjection` (the light pass's "InvViewProj", as
// uploaded) and moved off its surface as the caster shader moves it, lies in the orthographic caster
// camera's view box from its near plane on along the light. A perspective caster camera gives the
// whole texture. False when no pixel can be darkened.
bool CasterShadowRect(const Matrix44& inverseViewProjection, const kxCamera& caster, std::int32_t width,
                      std::int32_t height, IntRect& rect);

// The "Lights" block, as the light shaders read it.
struct FastLightConstants {
    Vec3 position;
    float halfInnerAngle = 0.0f;
    Vec3 direction;
    float coneTerm = 0.0f;
    Vec3 diffuse; // colour x intensity
    float zNear = 0.0f;
    Vec3 specular; // colour x intensity
    float invRange = 0.0f;
    float fogIntensity = 0.0f;
    float fogFalloff = 0.0f;
    float reserved[2] = {};
    Matrix44 shadowMatrix;
    float shadowSize[4] = {}; // width, height, 1 / width, 1 / height
};
static_assert(sizeof(FastLightConstants) == 160);
static_assert(offsetof(FastLightConstants, halfInnerAngle) == 12);
static_assert(offsetof(FastLightConstants, direction) == 16);
static_assert(offsetof(FastLightConstants, coneTerm) == 28);
static_assert(offsetof(FastLightConstants, diffuse) == 32);
static_assert(offsetof(FastLightConstants, zNear) == 44);
static_assert(offsetof(FastLightConstants, specular) == 48);
static_assert(offsetof(FastLightConstants, invRange) == 60);
static_assert(offsetof(FastLightConstants, fogIntensity) == 64);
static_assert(offsetof(FastLightConstants, fogFalloff) == 68);
static_assert(offsetof(FastLightConstants, shadowMatrix) == 80);
static_assert(offsetof(FastLightConstants, shadowSize) == 144);

class kxFastLight : public EngineObject<kxFastLight, MessageHandler, kxFastLightName> {
public:
    enum LightType : std::int32_t {
        TYPE_NONE = -1,
        TYPE_DIRECTIONAL = 0,
        TYPE_OMNI = 1,
        TYPE_SPOT = 2
    };
    enum LightVolume : std::int32_t {
        VOLUME_NONE = 0,
        VOLUME_FULL_SCREEN = 1,
        VOLUME_SPHERE = 2,
        VOLUME_CONE = 3
    };
    // The shader variants built with "LightCount" 1, 2, ...
    using ShaderLeaf = std::vector<ShaderInstance*>;

    // An omni light, off, in no scene, without shaders.
    kxFastLight();
    // Every field but the shader table, the caster shader and the cached shadow, which stay empty.
    kxFastLight(const kxFastLight& other);
    kxFastLight& operator=(const kxFastLight&) = delete;
    ~kxFastLight() override;

    // -1, 0, 1, 2 set the volume, the positional flag and the shader name; other values only the type.
    void SetType(std::int32_t newType);
    void TurnOn() { on = 1; }
    void TurnOff() { on = 0; }
    // On, and one of the diffuse, specular and fog intensities above 0.001.
    bool IsActive() const;
    // Camera, constants, world matrix and light transform from the fields.
    void UpdateView();
    // The editable fields of another light (not the type); turns on and updates the view.
    void CopyParameters(const kxFastLight& other);
    // 0 skip, 1 full screen, 2 sphere volume, 3 cone volume, for a viewer camera.
    std::int32_t Classify(const kxCamera& viewer) const;
    // Rebuilds the shader table and the caster shader for the game's settings.
    void BuildShaders(WorldGame* owningGame, ShaderVarSet* parentSet);
    // The leaf for quality, specular and shadow indices and casters drawn, each taken modulo its
    // level's count; an empty leaf when the table is not built.
    const ShaderLeaf& SelectShaders(std::uint32_t quality, std::uint32_t specularIndex,
                                    std::uint32_t shadowIndex) const;
    // The texture the light pass binds as "Shadow": mode 1 the cached shadow (null until built),
    // mode 2 this frame's map from the pools (valid until the pool hands it out again), else null.
    // Null as well without a device or a drawn world.
    VideoResource* GetShadowTexture();
    // Clears the bound target and draws the world's passes 0 and 1 from the light ("GenShadow").
    void RenderDynamicShadow();
    // Draws the world's static objects from the light into a pooled map and copies it into the
    // cached shadow.
    void RenderStaticShadow();
    // The scene fit of a directional light: the light camera's view-space box of what it sees,
    // reduced on the device, sizes its orthographic view. Nothing for omni and spot lights.
    void ShadowCalc();
    // The fit from a view-space box; an empty box (no extent) keeps the view as it is, logged.
    void ApplySceneFit(const Vec3& minimum, const Vec3& maximum);
    // Draws the dynamic casters of the renderer found in the game's scene into its light texture;
    // with none, casters drawn becomes 0.
    void RenderDynamicCasters();
    // The same for a given renderer: each caster that accepts, is in the main camera's view (and in
    // a spot light's) gets a 512 x 512 map of its own; once all are drawn, each is projected into the
    // light texture over its screen rectangle (CasterShadowRect).
    void RenderDynamicCasters(kxFastLighting& renderer);
    // One caster's map, drawn and projected into the current target.
    void RenderCasterShadow(kxFastLighting& renderer, MessageHandler* caster, kxComputeShadow& payload,
                            VideoResource* map, VideoResource* depth);
    // Draws the caster into the map (the depth surface pushed with it) from the camera.
    void RenderCasterMap(MessageHandler* caster, kxCamera& casterCamera, VideoResource* map,
                         VideoResource* depth);
    // Projects a caster's map drawn from the camera into the bound target, over the pixels it can
    // darken.
    void ProjectCasterMap(kxFastLighting& renderer, const kxCamera& casterCamera, VideoResource* map);
    // The camera a caster's map is drawn from.
    kxCamera CasterCamera(const Vec3& casterCentre) const;
    // Used counts of the table's four levels.
    const std::array<std::uint32_t, 4>& LevelCounts() const { return levelCounts; }

    WorldGame* game = nullptr;
    std::int32_t type = TYPE_OMNI;
    std::int32_t volume = VOLUME_SPHERE;
    WString shaderName = u"kxOmniLight.KXS";
    ShaderInstance* casterShader = nullptr; // owned
    std::uint32_t shadowMatrixId = 0;
    std::uint32_t shadowPosId = 0;
    std::uint32_t shadowId = 0;
    // What the caster shader's variables point at.
    Matrix44 casterMatrix = MATRIX44_IDENTITY;
    Vec3 casterPosition;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 4> diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> specular = {1.0f, 1.0f, 1.0f, 1.0f};
    std::int32_t shadowMode = 0;
    std::int32_t dynamicShadows = 0;
    std::int32_t shadowWidth = 512;
    std::int32_t shadowHeight = 512;
    std::int32_t positional = 1;
    float innerAngle = 35.0f * 3.14159265f / 180.0f;
    float outerAngle = 45.0f * 3.14159265f / 180.0f;
    float zNear = 1.0f;
    float zFar = 1000.0f;
    float fogIntensity = 0.0f;
    float fogFalloff = 1.0f;
    float orthoWidth = 10000.0f;
    float orthoHeight = 10000.0f;
    float zScale = 1.0f;
    float zBias = 0.0f;
    std::unique_ptr<VideoResource> cachedShadow;
    kxCamera camera;
    FastLightConstants constants;
    Matrix44 worldMatrix = MATRIX44_IDENTITY;
    std::array<float, 4> lightTransform = {};
    kxVisibleSet visibleSet;
    std::int32_t visibility = 0;
    std::uint8_t on = 0;
    std::int64_t creationTime = 0;
    Vec3 sceneMinimum;
    Vec3 sceneMaximum;
    std::int32_t castersDrawn = 0;
    std::uint8_t persistent = 0;
    std::uint8_t fitted = 0;

private:
    void RegisterHandlers();
    void ReleaseShaders();
    // Makes "CachedShadow" and fills it (the scene fit first, once).
    void BuildCachedShadow();
    // The drawn world of the game, or null.
    GameWorld* DrawnWorld() const;

    // [quality][specular][shadow][casters]
    std::array<std::array<std::array<std::array<ShaderLeaf, 2>, 2>, 2>, 2> shaders;
    std::array<std::uint32_t, 4> levelCounts = {0, 0, 0, 0};
};
