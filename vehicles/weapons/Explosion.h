#pragma once
// kxExplosion: the short-lived sprite and sound of a blast at a point, or fixed to an entity that moves.
// It does no damage. SpawnExplosion makes one that its caller enters into a scene; it removes itself
// when its time is up. Its sprite set belongs to the game world's explosion maker, which takes it back
// when the animation ends; without a maker or animations (a server world) the explosion ends at its
// first update and is never drawn. Used on the thread of its game.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>

class ExplosionAnimation;
class ExplosionSet;
class kxExplosionMaker;
struct ExplosionKind;
struct RenderPassContext;

extern const RegistryName kxExplosionName;

class kxExplosion : public EngineObject<kxExplosion, MessageHandler, kxExplosionName> {
public:
    // The sprites rise this far above the position at the start and at every render.
    static constexpr float START_RISE = 5.0f * 5.75f / 2.0f;
    static constexpr float RENDER_RISE = 5.0f;

    kxExplosion();

    WString GetClassName() const override;

    // World position from the attached entity's answer to kxTargetMessage (its position plus the local
    // position rotated by its rotation); without an answer the last world position stays.
    void Place();
    // Takes a sprite set and a random template of the kind, plays a random sound of the kind.
    void Start();
    void OnUpdate(float dt);
    void OnRender(const RenderPassContext& payload);

    Vec3 worldPosition;
    Vec3 localPosition;
    std::uint32_t attached = 0;
    float timeLeft = 0.0f;
    ExplosionKind* kind = nullptr;
    // Not owned; null once the time is up (the maker may have handed the set on).
    ExplosionSet* set = nullptr;
    kxExplosionMaker* maker = nullptr;
    const ExplosionAnimation* animation = nullptr; // the clone the set holds
};

// The explosion of a kind (0: the first) at a position, attached to an entity (0: none); the source is
// the entity that caused it and is not read. In no scene yet; never null.
kxExplosion* SpawnExplosion(const Vec3& position, std::uint32_t attached, std::uint32_t source,
                            std::uint32_t kindKey, std::uint32_t extra);
