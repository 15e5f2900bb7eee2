#pragma once
// kxAirplane: the airplane a player or an AI pilot flies. Arcade flight: it moves along its nose at a
// speed that follows the throttle and turns about its own axes at fixed rates, without gravity; the
// physics space only reports its contacts. The turrets of its model are its guns and launchers. Hits
// and collisions cost hit points through the damage table's row 3; at zero it explodes once, tells its
// kill listeners and stays as a wreck: not drawn, not flying, not firing, no target. Whoever
// constructs it enters it into a scene. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/drivers/EntityCamera.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class Model;
struct RenderPassContext;
struct VehicleDefinition;
struct kxContact;
struct kxDamageMessage;
struct kxGetGeometry;
struct kxOrientation;
struct kxRespawnMessage;
struct kxTargetMessage;
struct kxVisTest;

extern const RegistryName kxAirplaneName;
extern const RegistryName kxAirplaneInputName;

// What an airplane or ship spawn command places: the type's folder name, the hit points and the
// placement.
struct VehicleSpawnData {
    WString type;
    float hp = 0.0f;
    float maxHp = 0.0f;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

#pragma pack(push, 1)
// The airplane's controls of one frame.
struct kxAirplaneInput {
    kxAirplaneInput();

    float throttle = 0.0f; // 0 to 1; 0 keeps the current throttle
    float pitch = 0.0f;
    float roll = 0.0f;
    float yaw = 0.0f;
    std::uint32_t autopilot = 0; // 1 when the AI wrote it
    float reserved[3] = {0.0f, 0.0f, 0.0f};
    std::uint32_t reservedWord = 0;
    std::uint8_t primaryFire = 0;
    std::uint8_t secondaryFire = 0;
    std::uint8_t reservedBytes[2] = {0, 0};
};
static_assert(sizeof(kxAirplaneInput) == 40);
#pragma pack(pop)

class kxAirplane : public EngineObject<kxAirplane, MessageHandler, kxAirplaneName> {
public:
    static constexpr float CRUISE_SPEED = 2500.0f;
    static constexpr float SPEED_RESPONSE = 0.5f;
    static constexpr float CONTROL_RESPONSE = 5.0f;
    static constexpr float ROLL_RATE = 2.5f;
    static constexpr float YAW_RATE = 0.5f;
    static constexpr float LEVEL_RATE = 2.5f;
    static constexpr float OBSTACLE_TIME = 0.5f;
    static constexpr float LOOK_DOWN = 0.15f;
    static constexpr float LEAD_TIME = 0.5f;
    static constexpr float WANDER_TIME = 5.0f;
    static constexpr float WANDER_DISTANCE = 50000.0f;
    static constexpr float COLLISION_DAMAGE = 1000000.0f;
    static constexpr std::uint32_t COLLISION_DAMAGE_KIND = 1;
    static constexpr std::uint32_t EXPLOSIVE_DAMAGE_KIND = 5;
    // The damage table's row of choppers and airplanes.
    static constexpr std::uint32_t TARGET_KIND = 3;
    static constexpr std::uint32_t RAY_CATEGORY = 16;
    static constexpr std::uint32_t RAY_COLLIDES = 1;
    static constexpr std::uint32_t PRIMARY_CHANNEL = 1;
    static constexpr std::uint32_t SECONDARY_CHANNEL = 4;
    // Scan codes: "1" to "9" are 2 to 10, "0" is 11.
    static constexpr std::uint32_t KEY_1 = 2;
    static constexpr std::uint32_t KEY_COMMA = 51;
    static constexpr std::uint32_t KEY_PERIOD = 52;
    static constexpr std::uint32_t KEY_MOUSE0 = 255;
    static constexpr std::uint32_t KEY_MOUSE1 = 256;

    // The type named by the record (the first type for an unknown name), its model instance bound to
    // the game's shader variables, its turrets, the placement. Without any airplane type nothing is
    // built (IsBuilt is false) and the airplane stays inert.
    kxAirplane(GameMLP* game, const VehicleSpawnData& spawn);
    ~kxAirplane() override;
    kxAirplane(const kxAirplane&) = delete;
    kxAirplane& operator=(const kxAirplane&) = delete;

    bool IsBuilt() const { return definition != nullptr; }

    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnAITarget(std::uint32_t target, std::uint32_t mode);
    virtual void OnGameReset();
    virtual void OnRespawn(const kxRespawnMessage& respawn);
    // kxHumanInput: the player's keys and mouse as a kxAirplaneInput to itself, while HP is not 0.
    virtual void OnHumanInput();
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnCamOrientation(kxCamOrientation& orientation);
    virtual void OnCamMode(kxCamMode& mode);
    virtual void OnCamEdit(kxCamEdit& edit);
    virtual void OnCamSave();
    virtual void OnAirplaneInput(const kxAirplaneInput& input);
    virtual void OnSceneAdd();
    virtual void OnSceneDel();
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(const RenderPassContext& context);
    virtual void OnContact(kxContact& contact);
    virtual void OnDamage(const kxDamageMessage& damage);
    virtual void OnGetGeometry(kxGetGeometry& query);

    Vec3 Position();
    Quat Rotation();
    // The body velocity turned into the world.
    Vec3 WorldVelocity();

    GameMLP* game = nullptr;
    VehicleDefinition* definition = nullptr; // not owned
    std::unique_ptr<Model> model;
    kxAirplaneInput controls;
    float smoothedPitch = 0.0f;
    float smoothedRoll = 0.0f;
    float smoothedYaw = 0.0f;
    std::uint8_t exploded = 0;
    std::vector<MessageHandler*> turrets;
    BoxGeom bodyBox{Vec3{1.0f, 1.0f, 1.0f}};
    RayGeom lookAheadRay{1.0f};
    float obstacleTimer = 0.0f;
    RayGeom lineOfFireRay{1.0f};
    std::uint8_t lineClear = 0;
    float wanderTimer = 0.0f;
    Vec3 wanderPoint;
    Vec3 velocity;
    float hp = 0.0f;
    float maxHp = 0.0f;
    float secondaryCooldown = 0.0f;
    float clearTime = 0.0f;
    std::uint32_t aiTarget = 0;
    std::uint32_t aiMode = 0;
    std::vector<std::uint32_t> killListeners;

private:
    void Pilot(float dt);
    void FireWeapons();
    void Fly(float dt);
    void AddExplosion();
};
