/*
 * Holds the slots through which other code plugs its effects into the drawn world. Each accessor
 * returns a reference to its own function-local static, so filling and reading reach the same
 * object. The static is built on the first call, so a slot exists even if another file's static
 * initialiser asks for it.
 */
#include "world/WorldHooks.h"

std::array<WorldCreateHook, INIT_STEP_COUNT + 1>& WorldInitSlots() {
    // One element more than the last step number, so steps index the array directly without
    // subtracting one.
    static std::array<WorldCreateHook, INIT_STEP_COUNT + 1> slots;
    return slots;
}

SparkSink*& PublishedSparks() {
    static SparkSink* sparks = nullptr;
    return sparks;
}

std::function<bool(std::int32_t record)>& CarBlobShadowQueue() {
    static std::function<bool(std::int32_t)> queue;
    return queue;
}

std::uint32_t& GraphicsSettingsCounter() {
    static std::uint32_t counter = 1;
    return counter;
}

SpawnExplosionHook& SpawnExplosion() {
    static SpawnExplosionHook hook;
    return hook;
}

std::function<bool(std::int32_t& direction)>& LastHudWindowDirection() {
    static std::function<bool(std::int32_t&)> hook;
    return hook;
}

WorldLightHook& WorldLightCreator() {
    static WorldLightHook hook;
    return hook;
}

std::function<void(const Vec3& head)>& StreetHaloHook() {
    static std::function<void(const Vec3&)> hook;
    return hook;
}

StreetDecalHook& StreetLightDecal() {
    static StreetDecalHook hook;
    return hook;
}

PostEffectsFrame*& CurrentPostEffectsFrame() {
    static PostEffectsFrame* current = nullptr;
    return current;
}

TurretHooks& VehicleTurretHooks() {
    static TurretHooks hooks;
    return hooks;
}
