#pragma once
// The world of a game without a video device (the dedicated server): it takes the collision mesh,
// the world box and the car nets from the map cache, reading the file only on the first use of its
// name, and skips every other load step. It draws nothing.

#include "world/WorldBase.h"

class ServerWorld : public WorldBase {
public:
    explicit ServerWorld(WorldGame& game);

    // Slot 9: builds the world from the cached map of the game's world file (cached now when it is
    // not yet); a name the file search does not find leaves the world empty. Returns 1.0.
    float OpenWorldFile(std::int32_t& subStep) override { return LoadFromCache(subStep); }
    // Slots 10 to 16.
    float LoadCollision(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadRoadGraph(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadStreamSets(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadMaterials(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadWorldMeshes(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadPlacedEntities(std::int32_t& subStep) override { return SkipStep(subStep); }
    float LoadMarkersAndLights(std::int32_t& subStep) override { return SkipStep(subStep); }

    float LoadFromCache(std::int32_t& subStep);
    float SkipStep(std::int32_t&) { return 1.0f; }
};
