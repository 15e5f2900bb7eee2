#pragma once
// kxScriptPed: the pedestrian that mission scripts create. It stands idle (or loops a custom
// animation), watches its target by line of sight, turns toward it while it sees it, answers the
// queries that weapons and other entities send to targets, takes no damage and dies only when a script
// says so (kxPedScript); a dead one is removed once it is far from the camera. Thread of its game.

#include "characters/pedestrians/SmartPed.h"
#include "world/game/WorldPathNode.h"

#include <cstdint>
#include <vector>

class Animation;
struct kxAddEntityListener;
struct kxCollision;
struct kxDelEntityListener;
struct kxGetGeometry;
struct kxOrientation;
struct kxPedScript;
struct kxTargetMessage;

extern const RegistryName kxScriptPedName;

class kxScriptPed : public EngineObject<kxScriptPed, kxSmartPed, kxScriptPedName> {
public:
    static constexpr float REMOVAL_RANGE_SQUARED = 16000000.0f;
    static constexpr float VISIBLE_RANGE = 4000.0f;
    static constexpr float SIGHT_INTERVAL = 0.25f;
    static constexpr float SIGHT_LENGTH = 10000.0f;
    static constexpr float EYE_HEIGHT = 10.0f;

    // Idle with the kind's animations registered; health 50 on scene entry.
    kxScriptPed(GameMLP* owningGame, PedDefinition* kind);

    void OnSceneAdd() override;
    void OnSceneDel() override;
    // State 8 prays; the others are the base's.
    void SetState(std::uint32_t newState) override;
    void OnUpdate(float dt) override;
    void OnVisTest(kxVisTest& test) override;
    // Scripted pedestrians take no damage.
    void OnDamageMessage(kxDamageMessage&) override {}

    virtual void OnPedScript(kxPedScript& script);
    virtual void OnOrientation(kxOrientation& orientation);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnAddEntityListener(const kxAddEntityListener& add);
    virtual void OnDelEntityListener(const kxDelEntityListener& del);
    virtual void OnCollision(kxCollision& collision);

    float PedPriority() const override { return priority; }
    void SetPedPriority(float value) override { priority = value; }

    // The line-of-sight test toward the target, run by the update.
    void UpdateSight(float dt);

    std::uint32_t mode = 0;
    bool useCustomAnimation = false;
    Animation* customAnimation = nullptr; // the spawn command's
    Vec3 prayTarget;
    float priority = 0.1f;
    std::vector<std::uint32_t> listeners;
    WorldPathNode startNode;
    WorldPathNode targetNode;
};
