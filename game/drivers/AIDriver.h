#pragma once
// kxAIDriver: the mission AI of a car. Each update it picks the most important visible target among
// the entities its target links stand for, steers straight at it (stopping short of one that cannot
// be destroyed), orders the car's turrets to aim and fire, and backs out when the car is stuck. It
// writes the car's controls directly. Thread of its game.

#include "game/drivers/Driver.h"

#include <cstdint>
#include <vector>

class GameCar;

extern const RegistryName kxAIDriverName;

class kxAIDriver : public EngineObject<kxAIDriver, kxDriver, kxAIDriverName> {
public:
    static constexpr float DEFAULT_MAX_SPEED = 694.4444f;
    // Below it the car drives at full throttle.
    static constexpr float FULL_THROTTLE_SPEED = 27.777777f;
    // Driving forward slower than this counts as stuck.
    static constexpr float STUCK_SPEED = 10.0f;
    static constexpr float STUCK_TIME = 3.0f;
    static constexpr float REVERSE_TIME = 3.0f;
    // A target that cannot be destroyed is not approached nearer than this.
    static constexpr float STOP_DISTANCE = 250.0f;
    static constexpr float GEAR_BIAS = 0.45f;

    // Makes its own player in the game's scene.
    explicit kxAIDriver(GameMLP* gameModule);

    // Joins the game's scene under the id (a new one for 0) and takes the player's current entity:
    // its owning player becomes this driver's player, and with a ghost file in the game it gets a new
    // empty recording of its own.
    void Possess(std::uint32_t sceneId);
    // kxUpdate, while enabled.
    virtual void Update(float dt);

    // The best candidate in sight: the highest priority, the nearest of equal ones, the first asked of
    // equal distance; 0 when none.
    std::uint32_t ChooseTarget(const Vec3& from);

    float stuck = 0.0f;
    float reverse = 0.0f;
    Vec3 targetPosition;
    float maxSpeed = DEFAULT_MAX_SPEED;
    float throttleLevel = 1.0f;
    std::vector<std::uint32_t> targetLinks;
    std::uint32_t target = 0;
    // Kept from the spawn command; they change nothing here.
    std::uint8_t weaponControl = 0;
    std::uint8_t boostControl = 0;
    std::uint8_t respawnNearTarget = 0;
    std::uint8_t crushTraffic = 0;

private:
    // The game's view ray from the start toward the point reaches the target geometry first.
    bool InSight(const Vec3& start, const Vec3& point, std::uint32_t geometryId);
    void SendTurretOrders(MessageHandler& car);
};
