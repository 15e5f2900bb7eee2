#pragma once
// kxChopper: the helicopter a player or an AI pilot flies. It is built from its type (a
// ChopperDefinition) and a spawn record, flies by its own kinematic model (no rigid body: the physics
// space only answers its collision queries), carries the turrets its model configures, locks on to the
// best target in front of the player's aim, draws its HUD for the local player, explodes at zero
// health and waits as a wreck for a respawn. It is steered only through kxChopperInput, which its own
// player input and the AI send. Whoever constructs it enters it into a scene. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/drivers/EntityCamera.h"
#include "vehicles/ChopperHud.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class Model;
class SoundChannel;
struct ChopperDefinition;
struct RenderPassContext;
struct kxCamOrientation;
struct kxContact;
struct kxDamageMessage;
struct kxGetGeometry;
struct kxOrientation;
struct kxRespawnMessage;
struct kxTargetMessage;
struct kxVisTest;

extern const RegistryName kxChopperName;
extern const RegistryName kxChopperInputName;

// What a chopper spawn command places: the type's folder name, a reserved word, the hit points the
// editor shows (the chopper takes its type's health instead) and the placement.
struct ChopperSpawnData {
    WString type;
    std::uint32_t reserved = 0;
    float hp = 100.0f;
    float maxHp = 100.0f;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

#pragma pack(push, 1)
// The chopper's controls of one frame.
struct kxChopperInput {
    enum Button : std::uint32_t {
        FIRE_HELD = 1,          // channel 1, while held
        CHANNEL_2_RELEASED = 2, // one turret of channel 2
        CHANNEL_4_RELEASED = 4, // one turret of channel 4
    };

    kxChopperInput();

    float yaw = 0.0f;   // mouse x times 0.255025
    float pitch = 0.0f; // mouse y times -0.255025
    float forward = 0.0f;
    float reverse = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    float climb = 0.0f;
    float descend = 0.0f;
    std::uint32_t buttons = 0;
};
static_assert(sizeof(kxChopperInput) == 36);
#pragma pack(pop)

class kxChopper : public EngineObject<kxChopper, MessageHandler, kxChopperName> {
public:
    static constexpr std::uint32_t LIVES = 3;
    static constexpr float SEARCH_RADIUS = 15000.0f;
    static constexpr float AIM_RANGE = 15000.0f;
    static constexpr float DOWN_RAY_LENGTH = 1000.0f;
    static constexpr std::uint32_t BODY_CATEGORY = 4;
    static constexpr std::uint32_t BODY_COLLIDES = 1;
    static constexpr std::uint32_t SEARCH_COLLIDES = 0x10000;
    static constexpr std::uint32_t RAY_CATEGORY = 0x10;
    static constexpr std::uint32_t RAY_COLLIDES = 1;
    // The damage table's row of choppers and airplanes.
    static constexpr std::uint32_t TARGET_KIND = 3;
    static constexpr std::uint32_t EXPLOSIVE_DAMAGE_KIND = 5;
    static constexpr float MOUSE_FACTOR = 0.255025f;
    static constexpr float TURN_STEP = 0.1f;
    static constexpr float TILT = 0.4f;
    static constexpr float ROTOR_STEP = 10.0f;
    // The lock holds while the target is within these cosines of the nose, in space and level.
    static constexpr float LOCK_COSINE = 0.85f;
    static constexpr float LOCK_LEVEL_COSINE = 0.9f;
    // A candidate lies within this cosine of the aim, seen from the camera.
    static constexpr float SEARCH_COSINE = 0.9f;
    static constexpr float GROUND_MARKER_LIFT = 3.0f;
    static constexpr float SOUND_MIN_DISTANCE = 100.0f;
    static constexpr float SOUND_MAX_DISTANCE = 1000.0f;
    static constexpr float MAP_FAR = 1000.0f;
    static constexpr std::int32_t MAP_SIZE = 128;
    static constexpr std::uint32_t MAP_CAMERA_MODE = 12;
    static constexpr std::uint32_t KEY_CLIMB = 0x4F;   // numeric pad 1
    static constexpr std::uint32_t KEY_DESCEND = 0x52; // numeric pad 0
    static constexpr std::uint32_t KEY_MOUSE0 = 255;
    static constexpr std::uint32_t KEY_MOUSE1 = 256;
    static constexpr std::uint32_t KEY_MOUSE2 = 257;

    // The type named by the record (the first type for an unknown name), its turrets, its engine
    // sound, the HUD and the respawn at the record's placement. Without any chopper type nothing is
    // built (IsBuilt is false) and the chopper stays inert.
    kxChopper(GameMLP* game, const ChopperSpawnData& spawn);
    // Frees the HUD resources, the geometries, the model instance and the engine sound; the turrets
    // are scene entities of their own.
    ~kxChopper() override;
    kxChopper(const kxChopper&) = delete;
    kxChopper& operator=(const kxChopper&) = delete;

    bool IsBuilt() const { return definition != nullptr; }

    virtual void OnGameReset();
    virtual void OnRespawn(const kxRespawnMessage& respawn);
    // kxHumanInput: the player's keys and mouse as a kxChopperInput, sent to itself when it changed.
    virtual void OnHumanInput();
    // kxHumanRender: the HUD in pass 31.
    virtual void OnHumanRender(const RenderPassContext& context);
    virtual void OnCamOrientation(kxCamOrientation& orientation);
    virtual void OnCamMode(kxCamMode& mode);
    virtual void OnCamEdit(kxCamEdit& edit);
    virtual void OnCamSave();
    virtual void OnChopperInput(const kxChopperInput& input);
    virtual void OnSceneAdd();
    virtual void OnSceneDel();
    virtual void OnUpdate(float dt);
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnDamage(const kxDamageMessage& damage);
    virtual void OnContact(kxContact& contact);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(const RenderPassContext& context);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnAddEntityListener(std::uint32_t listener);
    virtual void OnDelEntityListener(std::uint32_t listener);
    // kxAITarget from its pilot: from then on the pilot's target is the turrets' and no search runs.
    virtual void OnAITarget(std::uint32_t target);

    // The rows of the flight orientation's rotation: the chopper's own x, y and z axes.
    Vec3 Axis(int row) const;
    // A vector of the chopper's frame in world space, through the flight orientation.
    Vec3 ToWorld(const Vec3& local) const;
    // The weapons of the channel that can fire now, as the turrets answer kxWeaponGetAmmo.
    std::int32_t ReadyWeapons(std::uint32_t channel);
    // Whether the point lies within the lock's cosines of the nose, in space and level.
    bool InLockCone(const Vec3& point) const;

    GameMLP* game = nullptr;
    std::unique_ptr<Model> model;
    SoundChannel* engineSound = nullptr; // null without an audio device
    ChopperHud hud;
    kxEntityCamera mapCamera;
    std::vector<std::uint32_t> killListeners;
    Vec2 cursor;
    Vec3 aimDirection;
    ChopperDefinition* definition = nullptr; // not owned
    std::uint32_t aiId = 0;
    // Set by the first kxAITarget; the pilot's last target.
    std::uint8_t piloted = 0;
    std::uint32_t pilotTarget = 0;
    std::vector<MessageHandler*> turrets;
    BoxGeom bodyBox{Vec3{1.0f, 1.0f, 1.0f}};
    SphereGeom searchSphere{1.0f};
    RayGeom aimRay{1.0f};
    RayGeom downRay{1.0f};
    Vec3 groundPosition;
    Quat groundRotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t target = 0;
    float targetCosine = -1.0f;
    float targetValue = 0.0f;
    Vec3 aimPoint;
    Vec3 position;
    Quat orientation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 localVelocity;
    Vec3 worldVelocity;
    std::int32_t lives = 0;
    float health = 0.0f;
    float maxHealth = 0.0f;
    std::uint8_t wreck = 0;
    float inputA = 0.0f; // reverse - forward
    float inputB = 0.0f; // left - right
    float inputC = 0.0f; // climb - descend
    float smoothedYaw = 0.0f;
    float laggedA = 0.0f; // D
    float laggedB = 0.0f; // E
    Quat visualOrientation{0.0f, 0.0f, 0.0f, 1.0f};
    kxChopperInput lastInput;

private:
    void SendToTurrets(NameId message, void* payload, std::uint32_t size);
    void FireOneTurret(std::uint32_t channel);
    void AddExplosion(std::uint32_t source);
    void Search();
    void Fly(float dt);
    void AimForPilot();
    bool LockHolds();
    void TurnRotors();
    void AnnounceGeometries(bool add);
};
