#pragma once
// Water surfaces. kxOcean is a placed world object for a horizontal water plane: before each part is
// drawn it publishes its plane to the water shaders, it picks its technique "Water%d" from
// ReflectionQuality whenever the graphics settings change, and it answers what touches it (a car
// splashes and is reset, a destructible object is destroyed, nothing is pushed back). kxWaterEffect
// is the companion shared by the surfaces of one plane: the visibility system's occlusion view of
// the reflected camera. The water target, its depth-stencil surface and the list of water effects
// are process-wide and client only (nothing here is made without a video device); main thread.

#include "core/objects/EngineObject.h"
#include "world/VisibleSet.h"
#include "world/objects/WorldObject.h"

#include <cstdint>
#include <vector>

class GameWorld;
class ShaderVarSet;
class VideoResource;
class WorldGame;
class kxCamera;
struct kxTriangleContact;

extern const RegistryName kxOceanName;
extern const RegistryName kxWaterEffectName;

// What the visibility system asks of a special view: reflect a camera, name the occlusion technique
// of a kind (false when it has none), draw the occlusion of a kind. The defaults do nothing.
class OcclusionView {
public:
    virtual ~OcclusionView() = default;
    virtual void ReflectCamera(kxCamera& camera) { (void)camera; }
    virtual bool GetOcclusionTechnique(std::uint32_t& kind) {
        (void)kind;
        return false;
    }
    virtual void RenderOcclusion(kxCamera& camera, std::uint32_t kind, kxVisibleSet& set) {
        (void)camera, (void)kind, (void)set;
    }
};

class kxWaterEffect : public EngineObject<kxWaterEffect, MessageHandler, kxWaterEffectName>,
                      public OcclusionView {
public:
    static constexpr std::int32_t TARGET_WIDTH = 800;
    static constexpr std::int32_t TARGET_HEIGHT = 600;

    // The live effect of a plane within 0.0001 per normal component and 1.0 in distance, or a new one
    // entered into the game's scene; the owner joins its owners.
    static kxWaterEffect* Acquire(GameWorld& world, std::uint32_t ownerId, const Vec4& plane);
    kxWaterEffect(GameWorld& world, const Vec4& plane);
    ~kxWaterEffect() override;

    void ReflectCamera(kxCamera& camera) override;
    // Kind 1: the reflected depth fill, kind 2: the reflected test.
    bool GetOcclusionTechnique(std::uint32_t& kind) override;
    // Kind 0: the owners marked in the stencil buffer; kind 1: depth of the reflected view.
    void RenderOcclusion(kxCamera& camera, std::uint32_t kind, kxVisibleSet& set) override;

    // The shared target ("WaterEffect", cleared once when made) and its depth-stencil surface.
    static VideoResource* Target();
    static VideoResource* DepthStencil();
    // Every live water effect, in creation order.
    static std::vector<kxWaterEffect*>& Live();

    GameWorld& world;
    ShaderVarSet& variables;
    Vec4 plane; // normal and distance (a x + b y + c z + d = 0)
    std::uint32_t techniqueKey = 0;
    std::uint32_t effectTexId = 0;
    std::uint32_t planeId = 0;
    Vec4 clipPlane;
    kxVisibleSet visibleSet;
    std::uint32_t stencilSetKey = 0;
    std::uint32_t depthFillKey = 0;
    std::uint32_t reflectedDepthFillKey = 0;
    std::uint32_t reflectedTestKey = 0;
    std::vector<std::uint32_t> owners;
    std::uint32_t lastVisibleFrame = 0;
};

class kxOcean : public EngineObject<kxOcean, kxWorldObject, kxOceanName> {
public:
    static constexpr float SPLASH_MIN_DISTANCE = 100.0f;
    static constexpr float SPLASH_MAX_DISTANCE = 1000.0f;
    static constexpr float DESTROYING_DAMAGE = 1.0e16f;

    explicit kxOcean(WorldGame& game);

    void OnVisTest(kxVisTest& test) override;
    void SetupShader(ShaderInstance* shader) override;
    void OnSceneAdd();
    void OnUpdate();
    void OnTriangleContact(kxTriangleContact& contact);

    WorldGame& game;
    std::uint32_t settingsCounter = 0;
    kxWaterEffect* waterEffect = nullptr;
};
