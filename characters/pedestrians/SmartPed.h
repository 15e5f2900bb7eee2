#pragma once
// kxSmartPed: a pedestrian of a PedDefinition kind, with its own skeleton over the kind's body, a box
// that is both its collision geometry and its placement, nine states with an animation each, steering
// toward a target entity or along path nodes, a simple fall and ground-contact step that never lets the
// physics push it, health and death. kxScriptPed is the class that is created. Thread of its game.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/Geometry.h"
#include "render/OcclusionQuery.h"
#include "triggers/TriggerHooks.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class Frustum;
class GameMLP;
class Skeleton;
struct PedDefinition;
struct RenderPassContext;
struct WorldPathNode;
struct kxContact;
struct kxDamageMessage;
struct kxVisTest;

extern const RegistryName kxSmartPedName;

// A ground plane met in one fall step and how deep the box sank into it.
struct PedContactPlane {
    Plane plane;
    float depth = 0.0f;
};

// Keeps pedestrians from all crying at once: a sound plays only while the timer is below 0, and then
// sets it anew. Lowered by the frame time once per engine frame. One per thread: server games run on
// worker threads of their own.
struct PedSoundClock {
    float timer = 0.0f;
    std::int32_t frame = -1; // the engine frame of the last decrease
};
PedSoundClock& PedSoundTimer();

class kxSmartPed : public BoxGeom,
                   public OcclusionQuery,
                   public EngineObject<kxSmartPed, MessageHandler, kxSmartPedName>,
                   public TriggerPed {
public:
    enum State : std::uint32_t {
        STATE_IDLE = 0,
        STATE_WALK = 1,
        STATE_RUN = 2,
        STATE_STAND_SHOOT = 3,
        STATE_WALK_SHOOT = 4,
        STATE_RUN_SHOOT = 5,
        STATE_STRAFE_SHOOT = 6,
        STATE_DEAD = 7,
        STATE_NOT_STARTED = 8,
    };
    static constexpr std::uint32_t CATEGORY_BITS = 0x1004;
    static constexpr std::uint32_t COLLIDE_BITS = 0x1202;
    static constexpr std::uint32_t FALL_COLLIDE_BITS = 0x1203;
    static constexpr float GRAVITY = 275.0f;
    static constexpr float STANDING_FALL_SPEED = 10.0f;
    static constexpr float WALKABLE_NORMAL_Y = 0.707f;

    // The fields at their initial values; Init gives the kind.
    kxSmartPed();
    // Unregisters the occlusion query; the skeleton goes with the pedestrian.
    ~kxSmartPed() override;

    // The box's centre sits above the logical position by (boxCentre.y + 10) x PedScale; these set and
    // read the logical position.
    void SetPosition(const Vec3& position) override;
    const float* GetPosition() override;
    Vec3 Position();
    // The box's rotation.
    Quat Rotation();
    // Where the body is drawn: 10 x PedScale above the logical position.
    Vec3 RenderOrigin();

    virtual void Init(PedDefinition* kind);
    virtual void OnGameReset();
    virtual void OnSceneAdd();
    virtual void OnSceneDel();
    virtual void SetState(std::uint32_t newState);
    // The point to walk to and the point to look at.
    virtual void GetTargets(Vec3& move, Vec3& look, float dt);
    virtual float GetStateSpeed(float dt);
    // Given the plane of every contact with the world's static geometry (category 0x1).
    virtual void OnGroundContact(const Plane& plane);
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);
    virtual void OnContact(kxContact& contact);
    virtual void OnDamageMessage(kxDamageMessage& damage);
    // The payload with the size it came with: the blow's direction follows the damage record.
    virtual void OnExtDamageMessage(void* payload, std::uint32_t size);

    void StartFalling();
    void StopFalling();
    // Health 0, falling, box disabled, state 7; `atEnd` shows the last moment of the fall, silently.
    void Die(bool atEnd);

    enum SkeletonStep {
        SKELETON_BY_UPDATE,
        SKELETON_BY_VIEW
    };
    // Advances the skeleton at most once per engine frame: the update always unless a view already
    // did in this frame, a view only when neither did.
    void AdvanceSkeleton(float seconds, SkeletonStep by);
    // Turns the box toward `look` seen from `from`, by the slerp weight.
    void TurnToward(const Vec3& from, const Vec3& look, float weight);
    // TriggerPed. A plain pedestrian has no priority: 0, and setting it changes nothing.
    float PedHealth() const override { return health; }
    float PedPriority() const override { return 0.0f; }
    void SetPedPriority(float) override {}
    WString PedKind() const override;
    Vec3 PedBoxSize() const override;
    Skeleton* PedSkeleton() override { return skeleton.get(); }

    // A random sound of the list at the position, when the shared timer allows it.
    void PlayPedSound(const DynArray<WString>& sounds);
    // The bounding sphere of the visibility tests.
    Sphere VisSphere();

    Vec3 cachedPosition;
    GameMLP* game = nullptr;
    PedDefinition* definition = nullptr;
    std::unique_ptr<Skeleton> skeleton;
    float health = 0.0f;
    float maxHealth = 25.0f;
    WorldPathNode* previousNode = nullptr;
    WorldPathNode* currentNode = nullptr;
    float sideOffset = 0.0f;
    std::uint32_t targetId = 0;
    float sightTimer = 0.0f;
    bool targetInSight = false;
    float arrivalFactor = 1.0f;
    Vec3 velocity;
    std::uint32_t state = STATE_NOT_STARTED;
    bool animateWhenHidden = false;
    bool falling = false;
    float fallSpeed = 0.0f;
    std::vector<PedContactPlane> contacts;
    // Set while the fall step collides the box: its own contacts are not vetoed.
    bool inFallStep = false;
    std::int32_t updateAdvancedFrame = -1;
    std::int32_t viewAdvancedFrame = -1;
    // The box centre's height above the logical position.
    float boxOffset = 0.0f;

protected:
    void FillHandlers();
};

// Whether the sphere lies at least partly inside the six planes.
bool SphereInFrustum(const Frustum& frustum, const Sphere& sphere);
