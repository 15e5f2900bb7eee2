#pragma once
// kxRaceDriver: the computer opponent of a race. It plans a node path over the race net to the next
// checkpoint with an A* search of its own, steers along it at a look-ahead point, senses slower
// vehicles ahead with a box sensor in the game's physics space and swerves around them, picks throttle,
// brake, handbrake, boost and gear from how hard it has to steer, backs out when stuck, and is held
// back or helped along by the race standings, which write its place, ramp and catch-up values. Its only
// output is kxCarInput to its car. Thread of its game; the contact handler runs inside the game's
// collision call.

#include "core/Math.h"
#include "game/drivers/Driver.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoxGeom;
class GameCar;
class PhysicsGeom;
struct kxCarInput;
struct kxContact;

extern const RegistryName kxRaceDriverName;

class kxRaceDriver : public EngineObject<kxRaceDriver, kxDriver, kxRaceDriverName> {
public:
    static constexpr float DEFAULT_MAX_SPEED = 694.4444f;
    // Speeds above it count as this for steering and braking.
    static constexpr float SPEED_CAP = 427.0f;
    // At or below it the driver gives full throttle.
    static constexpr float FULL_THROTTLE_SPEED = 83.33333f;
    // Below it a released handbrake starts a boost.
    static constexpr float HANDBRAKE_BOOST_SPEED = 333.33333f;
    static constexpr float STUCK_SPEED = 100.0f;
    // The stuck speed within 2000 of a traffic spot.
    static constexpr float STUCK_SPEED_NEAR_SPOT = 10.0f;
    static constexpr float SPOT_DISTANCE_SQ = 4000000.0f;
    static constexpr float STUCK_TIME = 3.0f;
    static constexpr float REVERSE_TIME = 2.0f;
    // Slow this long in all (reversing included) asks for a reset.
    static constexpr float SLOW_RESET_TIME = 20.0f;
    // Over it the standings help the driver along.
    static constexpr float CATCH_UP_VALUE = 5.0f;
    static constexpr float GEAR_BIAS = 0.45f;
    static constexpr float RAMP_TIME = 30.0f;
    // Sensor: its category, the categories it meets (the world's mesh and vehicles), the vehicles'.
    static constexpr std::uint32_t SENSOR_CATEGORY = 16;
    static constexpr std::uint32_t SENSOR_COLLIDES = 0x002 | 0x200;
    static constexpr std::uint32_t VEHICLE_CATEGORY = 0x200;
    // The start of the search's goal distance and of the replan's target distance.
    static constexpr float NO_GOAL_DISTANCE_SQ = 1e16f;
    static constexpr float NO_TARGET_DISTANCE_SQ = 1e10f;

    // One skill level's ramp values and the drive force factor it gives the car.
    struct SkillLevel {
        float rampBehind;
        float rampAhead;
        float rampEnd;
        float driveForceScale;
    };
    // A vehicle the sensor met this frame.
    struct Obstacle {
        PhysicsGeom* geometry = nullptr;
        Vec3 point;
    };

    // Makes its own player in the game's scene; the sensor is made here, in no space yet.
    explicit kxRaceDriver(GameMLP* gameModule);
    ~kxRaceDriver() override;
    kxRaceDriver(const kxRaceDriver&) = delete;
    kxRaceDriver& operator=(const kxRaceDriver&) = delete;

    // Takes the player's current car on the net: joins the game's scene under the id (a new one for
    // 0), copies the car's pending checkpoints, picks the one most nearly straight ahead and plans a
    // path to it, draws the start delay from the start position and sets the skill values. Without a
    // car only the scene and the net are taken.
    void Possess(kxCarNet* roadNetwork, std::uint32_t sceneId);
    // kxUpdate, while enabled and with a net: the driving step.
    virtual void Update(float dt);
    // kxContact from the sensor: notes slower vehicles; the contact never pushes anything.
    virtual void OnContact(kxContact& contact);
    virtual void AddTarget(std::uint32_t checkpointId);
    // Removes the first occurrence.
    virtual void DelTarget(std::uint32_t checkpointId);

    // Plans the path from the node ahead on the current path to the checkpoint's near nodes; an empty
    // path when none is reached, and that node twice when it is one of them. Index 0 after.
    void Replan(std::uint32_t checkpointId);
    // The A* search over the net's links from the start to the nearest goal; true with the goal record
    // set. Leaves the search sets filled until ClearSearch.
    bool Search(const kxCarNet& net, kxCarNet::Node* start, const std::vector<kxCarNet::Node*>& goals);
    // The nodes from the start to the goal of the last successful search.
    std::vector<kxCarNet::Node*> GoalPath() const;
    void ClearSearch();

    // Skill levels 0, 1, 2 and 3 and above.
    static const SkillLevel& SkillTable(std::int32_t level);
    // The start delay a start position gives: between 0.25 and 0.5 s.
    static std::uint32_t SeedFor(const Vec3& position);
    static float StartDelayFor(std::uint32_t seed);

    std::uint32_t seed = 0;
    std::vector<Obstacle> obstacles;
    std::unique_ptr<BoxGeom> sensor;
    // Scene ids of the checkpoints the car still has to pass.
    std::vector<std::uint32_t> targets;
    float stuck = 0.0f;
    float reverse = 0.0f;
    float slow = 0.0f;
    float avoid = 0.0f;
    std::int32_t skill = 0;
    float startDelay = 0.0f;
    // Written by the standings; above 5 the driver is helped along.
    float standingsValue = 0.0f;
    Vec3 steerTarget;
    kxCarNet* network = nullptr;
    std::vector<kxCarNet::Node*> path;
    std::int32_t index = 0;
    float maxSpeed = DEFAULT_MAX_SPEED;
    float throttleLevel = 1.0f;
    std::int32_t place = 0;
    float boostCountdown = 0.0f;
    float rampStart = 1.0f;
    float rampTime = 0.0f;
    float lookAheadFactor = 1.0f;
    std::uint8_t replan = 0;
    float rampBehind = 0.0f;
    float rampAhead = 0.0f;
    float rampEnd = 0.0f;

    // One node reached by the search: its parent record (-1 for the start), g and f, its place in the
    // insertion order and whether it was expanded (the closed set).
    struct SearchRecord {
        std::int32_t parent = -1;
        kxCarNet::Node* node = nullptr;
        float g = 0.0f;
        float f = 0.0f;
        std::uint32_t order = 0;
        bool closed = false;
    };
    struct OpenEntry {
        float f;
        std::uint32_t order;
        std::int32_t record;
    };
    // Search state: the open list (a heap: lowest f first, equal f in insertion order; an entry whose
    // record has moved on is stale), the records (kept after expansion), the open index (the record of
    // each node of the net, -1 for none) and the goal record. Emptied after every search; the
    // capacity stays.
    std::vector<OpenEntry> openList;
    std::vector<SearchRecord> records;
    std::vector<std::int32_t> openIndex;
    SearchRecord goal;

private:
    GameCar* Car() const;
    // The checkpoint's placement; the origin when it does not answer.
    Vec3 TargetPosition(std::uint32_t checkpointId) const;
    // The nearest node of the net, or none.
    kxCarNet::Node* NearestNode(const Vec3& position) const;
    void PlaceSensor(GameCar& car, const Matrix44& transform, float speed);
    // Sends the input to the car when it differs from the car's last one, and to the server on a
    // network client.
    void SendInput(MessageHandler& carEntity, GameCar& car, const kxCarInput& input);
    // Within 2000 of one of the script game's traffic spots.
    bool NearTrafficSpot(const Vec3& position) const;
    void AdvanceOnPath(const Vec3& position, float v);
};
