#pragma once
// kxTrafficDriver: steers one traffic car along the traffic net, node to node with a random successor
// at each node. It keeps to the road line, slows for bends, brakes while its look-ahead probe touches a
// car body, backs up when stuck and stands for a moment after touching another car. It only sets the
// car's controls. Thread of its game.

#include "game/drivers/Driver.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <memory>

class SphereGeom;
struct kxCollision;

extern const RegistryName kxTrafficDriverName;

// A link of the node other than `excluded` by the seed = seed * 1664525 + 1013904223 draws: one link
// gives it, no link gives the node itself, else null after 10 draws that hit `excluded`.
kxCarNet::Node* PickRandomOther(kxCarNet::Node* node, std::uint32_t& seed, const kxCarNet::Node* excluded);

class kxTrafficDriver : public EngineObject<kxTrafficDriver, kxDriver, kxTrafficDriverName> {
public:
    static constexpr float PROBE_RADIUS = 10.0f;
    static constexpr float DEFAULT_MAX_SPEED = 138.88889f;
    // At or below it the car drives at full throttle.
    static constexpr float FULL_THROTTLE_SPEED = 27.777777f;
    static constexpr float STUCK_SPEED = 10.0f;
    static constexpr float STUCK_TIME = 3.0f;
    static constexpr float REVERSE_TIME = 3.0f;
    static constexpr float BLOCKED_TIME = 1.0f;
    static constexpr float HOLD_STEP = 0.5f;
    static constexpr float HOLD_MAX = 2.0f;
    // The probe looks this far ahead, the speed clamped to it.
    static constexpr float PROBE_NEAR = 50.0f;
    static constexpr float PROBE_FAR = 90.0f;
    // Farther than this from the road line (squared) the car aims back at the line.
    static constexpr float OFF_ROAD_SQUARED = 2500.0f;
    static constexpr std::uint32_t PROBE_CATEGORY = 16;
    static constexpr std::uint32_t PROBE_COLLIDES = 512;

    // Makes its own player in the game's scene; the probe waits, disabled, outside any space.
    explicit kxTrafficDriver(GameMLP* gameModule);
    ~kxTrafficDriver() override;

    // Joins the game's scene under the id (a new one for 0), clears the timers, takes the net, the
    // segment and the seed, and puts the probe into the game's collision space.
    void Possess(kxCarNet* carNet, kxCarNet::Node* from, kxCarNet::Node* to, std::uint32_t randomSeed,
                 std::uint32_t sceneId);
    // kxUpdate; nothing without a car.
    virtual void Update(float dt);
    // The probe touched a geometry: braking for a second, and the probe pushes nothing.
    virtual void OnProbeCollision(kxCollision& collision);
    // Another car's body touched the car: stand still half a second more (at most 2), the wheels at
    // full lock on the side they were steering to.
    void OnCollision() override;

    std::uint32_t seed = 0;
    kxCarNet* net = nullptr;
    kxCarNet::Node* fromNode = nullptr;
    kxCarNet::Node* toNode = nullptr;
    float slowTime = 0.0f;
    float reverseTime = 0.0f;
    float holdTime = 0.0f;
    float blockedTime = 0.0f;
    std::unique_ptr<SphereGeom> probe;
    Vec3 targetPoint;
    float maxSpeed = DEFAULT_MAX_SPEED;
    float throttleScale = 1.0f;
};
