#pragma once
// kxShip: the boat a player drives. It moves along its nose at a speed that follows the throttle with
// a long lag and turns about its own up axis, faster the faster it goes; it keeps the tilt it was
// spawned with. It meets nothing (its box is in no space), takes no damage, has no AI and fires
// nothing: the mouse only swings its turrets. Every ship of a type draws the type's one model. Whoever
// constructs it enters it into a scene. Thread of its game.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/drivers/EntityCamera.h"
#include "vehicles/Airplane.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <vector>

class GameMLP;
class Model;
struct RenderPassContext;
struct VehicleDefinition;
struct kxOrientation;
struct kxRespawnMessage;
struct kxVisTest;

extern const RegistryName kxShipName;
extern const RegistryName kxShipInputName;

#pragma pack(push, 1)
struct kxShipInput {
    kxShipInput();

    float throttle = 0.0f; // -1 to 2
    float steer = 0.0f;    // -2 to 1
};
static_assert(sizeof(kxShipInput) == 8);
#pragma pack(pop)

class kxShip : public EngineObject<kxShip, MessageHandler, kxShipName> {
public:
    static constexpr float TOP_SPEED = 250.0f;
    static constexpr float SPEED_RESPONSE = 0.05f;
    static constexpr float TURN_SPEED = 1250.0f;
    static constexpr float STANDING_TURN = 0.1f;
    static constexpr float MOUSE_TURN = 0.001f;
    static constexpr std::uint32_t KEY_1 = 2;
    static constexpr std::uint32_t KEY_2 = 3;
    static constexpr std::uint32_t KEY_3 = 4;

    // The type named by the record (the first type for an unknown name), whose model it binds to the
    // game's shader variables, its turrets and the placement. Without any ship type nothing is built
    // (IsBuilt is false) and the ship stays inert.
    kxShip(GameMLP* game, const VehicleSpawnData& spawn);
    ~kxShip() override;
    kxShip(const kxShip&) = delete;
    kxShip& operator=(const kxShip&) = delete;

    bool IsBuilt() const { return definition != nullptr; }

    virtual void OnGameReset();
    virtual void OnRespawn(const kxRespawnMessage& respawn);
    // kxHumanInput: weapon group, mouse aim and a kxShipInput to itself, while HP is not 0.
    virtual void OnHumanInput();
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnCamOrientation(kxCamOrientation& orientation);
    virtual void OnCamMode(kxCamMode& mode);
    virtual void OnCamEdit(kxCamEdit& edit);
    virtual void OnCamSave();
    virtual void OnShipInput(const kxShipInput& input);
    virtual void OnSceneDel();
    virtual void OnUpdate(float dt);
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(const RenderPassContext& context);

    Vec3 Position();
    Quat Rotation();

    GameMLP* game = nullptr;
    VehicleDefinition* definition = nullptr; // not owned
    Model* model = nullptr;                  // the definition's
    float throttle = 0.0f;
    float steer = 0.0f;
    std::uint32_t weaponGroup = 1;
    Quat aim{0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<MessageHandler*> turrets;
    BoxGeom bodyBox{Vec3{1.0f, 1.0f, 1.0f}};
    Vec3 velocity;
    float smoothedSteer = 0.0f;
    float hp = 0.0f;
    float maxHp = 0.0f;
};
