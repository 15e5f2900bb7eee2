#pragma once
// What folders above the world fill at start-up for the drawn world: the objects GameWorld::Init
// creates in its fixed order that the world does not build itself (effects, the HUD, the frame
// renderer, the reflection), the effects the world's own objects call, and the car blob shadow that
// the world renderer walks. An empty slot creates nothing. Filled once before any world exists; main
// thread.

#include "core/Math.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class GameWorld;
class MessageHandler;

// The numbers of GameWorld::Init's creation steps that higher folders fill.
enum WorldInitStep : std::uint32_t {
    INIT_FIRE_MAKER = 5,
    INIT_FAST_PARTICLES = 6,
    INIT_EXPLOSIONS = 7,
    INIT_PARTICLES = 8,
    INIT_HALOS = 9,
    INIT_POST_EFFECTS = 12,
    INIT_FAST_SPARKS = 13,
    INIT_HUD = 14,
    INIT_FRAME_RENDERER = 16,
    INIT_REFLECTION = 17,
    INIT_STEP_COUNT = 18
};

// Makes the step's objects (publishing them where their folder keeps them) and returns them in the
// order the world enters them into the game's scene.
using WorldCreateHook = std::function<std::vector<MessageHandler*>(GameWorld& world)>;

// Indexed by step number, 1 to INIT_STEP_COUNT.
std::array<WorldCreateHook, INIT_STEP_COUNT + 1>& WorldInitSlots();

// The fast sparks as world objects reach them (debris throws sparks from its contacts).
class SparkSink {
public:
    virtual ~SparkSink() = default;
    // Room for `count` sparks in this frame's batch.
    virtual void LockVertices(std::uint32_t count) = 0;
    virtual void Emit(const Vec3& start, float size, float alpha, const Vec3& velocity) = 0;
    virtual void UnlockVertices() {}
};

// Null until the effects are made.
SparkSink*& PublishedSparks();

// Queues the blob-shadow quad of a record number; false when the ring has overwritten the record.
// Empty until the lighting fills it: the world renderer then keeps every number.
std::function<bool(std::int32_t record)>& CarBlobShadowQueue();

// Makes an explosion of a kind at a position for an owner entity and a source entity; the caller
// enters it into its scene. Empty until the vehicles fill it: no explosion.
using SpawnExplosionHook = std::function<MessageHandler*(const Vec3& position, std::uint32_t owner,
                                                         std::uint32_t source, std::uint32_t kind)>;
SpawnExplosionHook& SpawnExplosion();

// The arrow direction of the last window of the race HUD's list; false while the list is empty.
// Empty until the HUD fills it.
std::function<bool(std::int32_t& direction)>& LastHudWindowDirection();
