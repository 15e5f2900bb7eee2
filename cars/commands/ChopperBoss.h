#pragma once
// kxChopperBoss: the enemy helicopter that a mission's boss-spawn command calls up. It is passive: its
// pose comes from kxChopperData messages, kxChopperRocket plays a launch sound, and it answers the
// queries weapons aim with, takes damage and tells its listeners when it dies. Its rotor sound stays
// where it was spawned. Whoever constructs it enters it into a scene. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoxGeom;
class Model;
class SoundChannel;
struct RenderPassContext;
struct kxDamageMessage;
struct kxGetGeometry;
struct kxOrientation;
struct kxTargetMessage;
struct kxVisTest;

extern const RegistryName kxChopperBossName;
extern const RegistryName kxChopperDataName;
extern const RegistryName kxChopperRocketName;

#pragma pack(push, 1)
// The boss's pose; the last word is kept and not read.
struct kxChopperData {
    kxChopperData();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t word = 0;
};
static_assert(sizeof(kxChopperData) == 32);

// Where a rocket leaves the boss.
struct kxChopperRocket {
    kxChopperRocket();

    Vec3 position;
};
static_assert(sizeof(kxChopperRocket) == 12);
#pragma pack(pop)

class kxChopperBoss : public EngineObject<kxChopperBoss, MessageHandler, kxChopperBossName> {
public:
    static constexpr float FULL_HITPOINTS = 4000.0f;
    static constexpr std::uint32_t TARGET_KIND = 6;
    static constexpr std::uint32_t TENTH_DAMAGE_KIND = 2;
    // Bit 0x10000 marks a target that the chopper's lock search finds.
    static constexpr std::uint32_t CATEGORY = 0x18004;
    static constexpr std::uint32_t COLLIDES = 4;
    static constexpr float ROTOR_MIN_DISTANCE = 250.0f;
    static constexpr float ROTOR_MAX_DISTANCE = 2500.0f;
    static constexpr float ROCKET_MIN_DISTANCE = 500.0f;
    static constexpr float ROCKET_MAX_DISTANCE = 2500.0f;

    // Loads "Models\ChopperBoss.KXM" when there is a video device and sizes the box from it (a model
    // without a box keeps the unit box); loads the rotor sound when there is an audio device.
    kxChopperBoss();
    // Hands the channel back, frees the box and the model, and leaves the scene.
    ~kxChopperBoss() override;
    kxChopperBoss(const kxChopperBoss&) = delete;
    kxChopperBoss& operator=(const kxChopperBoss&) = delete;

    // Places the box and starts the rotor sound looping there. The ids are kept and not read; the
    // context is not used. Enters no scene.
    void Spawn(const Vec3& position, const Quat& rotation, const std::vector<std::uint32_t>& ids,
               std::uint32_t context);

    virtual void OnGameReset();
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnUpdate();
    virtual void OnVisTest(kxVisTest& test);
    virtual void OnRender(RenderPassContext& context);
    virtual void OnDamage(kxDamageMessage& damage);
    virtual void OnAddEntityListener(std::uint32_t listener);
    virtual void OnDelEntityListener(std::uint32_t listener);
    virtual void OnChopperData(kxChopperData& data);
    virtual void OnChopperRocket(kxChopperRocket& rocket);

    // The boss's pose, as the box holds it.
    Vec3 GetPosition() const;
    Quat GetRotation() const;

    std::unique_ptr<Model> model; // null without a video device
    float hitpoints = FULL_HITPOINTS;
    float maxHitpoints = FULL_HITPOINTS;
    std::vector<std::uint32_t> listeners;
    std::unique_ptr<BoxGeom> box;
    SoundChannel* channel = nullptr; // null without an audio device
    std::vector<std::uint32_t> ids;
    std::uint32_t dataWord = 0;
};
