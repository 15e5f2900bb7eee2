#pragma once
// The vehicles' AI: kxAI picks a target among its candidates for its vehicle and tells it with
// kxAITarget every update (the vehicle steers and shoots by itself); kxChopperAI picks one the same way
// and flies its chopper at it through kxChopperInput, firing the chopper's weapons that its command
// allows while the target is in the chopper's lock cone. Candidates are scene ids of entities or of
// triggers standing for their targets. Thread of its game.

#include "core/objects/EngineObject.h"
#include "vehicles/Chopper.h"

#include <cstdint>
#include <vector>

class PhysicsGeom;
class Scene;
class WorldGame;

extern const RegistryName kxAIName;
extern const RegistryName kxChopperAIName;

// The one target selection: among the entities the candidates stand for (a trigger its answer to
// kxGetTriggerTarget, anything else itself), those answering kxTargetMessage with a positive priority,
// the highest priority first, then the nearest to `from`; one with a geometry only when the game's
// view ray from 20 above `from` meets that geometry first. The vehicle itself is never picked. 0 when
// none qualifies.
// One sight line a selection cast.
struct SightCast {
    Vec3 origin;
    Vec3 direction;
    float length = 0.0f;
    PhysicsGeom* target = nullptr;
};
// With `casts` set, each cast is also noted there (the bench replays them alone).
std::uint32_t SelectTarget(Scene* scene, WorldGame* game, const Vec3& from, std::uint32_t vehicle,
                           const std::vector<std::uint32_t>& candidates,
                           std::vector<SightCast>* casts = nullptr);
// Where the AIs of this thread note their casts; null (the default) notes nothing.
extern thread_local std::vector<SightCast>* AISightCasts;

class kxAI : public EngineObject<kxAI, MessageHandler, kxAIName> {
public:
    kxAI(WorldGame* game, std::uint32_t vehicle, std::vector<std::uint32_t> candidates);

    // The vehicle's position, the selection and kxAITarget {target, 1} to the vehicle (also 0).
    virtual void OnUpdate(float dt);

    WorldGame* game = nullptr;
    std::uint32_t vehicleId = 0;
    std::vector<std::uint32_t> candidates;
};

// The chopper AI's settings, from its command.
struct ChopperAISettings {
    std::uint8_t move = 0; // Move (dont shoot)
    std::uint8_t cannon = 1;
    std::uint8_t rockets = 1;
    std::uint8_t missiles = 1;
    float throttle = 1.0f;        // kept, not read
    float velocity = 10000000.0f; // kept, not read
    std::uint8_t constrainRotateXZ = 0;
    std::uint8_t constrainRotateY = 0;
    std::uint8_t constrainForwardReverse = 0;
    std::uint8_t constrainLeftRight = 0;
    std::uint8_t constrainUpDown = 0;
};

class kxChopperAI : public EngineObject<kxChopperAI, MessageHandler, kxChopperAIName> {
public:
    static constexpr float FORWARD_THRESHOLD = 500.0f;
    static constexpr float SIDE_THRESHOLD = 100.0f;
    static constexpr float RESPONSE = 3.0f;

    // The chopper destroys its AI when it leaves its scene.
    kxChopperAI(WorldGame* game, kxChopper* chopper, std::vector<std::uint32_t> candidates,
                const ChopperAISettings& settings);

    // The selection, kxAITarget to the chopper (its turrets' target), the controls toward the target
    // smoothed, and the allowed fire bits while the target is in the lock cone.
    virtual void OnUpdate(float dt);

    WorldGame* game = nullptr;
    kxChopperInput input;
    kxChopper* chopper = nullptr;
    std::vector<std::uint32_t> candidates;
    ChopperAISettings settings;
};
