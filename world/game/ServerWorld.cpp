/*
 * Sets up a server game's world from the shared map cache in one load step, loading the file when
 * its name is not cached yet, then creates the collision space and fills it.
 */
#include "world/game/ServerWorld.h"

#include "world/WorldGame.h"
#include "world/WorldGeometry.h"
#include "world/game/MapCache.h"
#include "world/physics/PhysicsSpace.h"
#include "world/roads/CarNet.h"

#include <algorithm>

ServerWorld::ServerWorld(WorldGame& game) : WorldBase(game) {}

float ServerWorld::LoadFromCache(std::int32_t&) {
    MapCache& cache = game.MapCaches().Get();
    const WString& name = game.WorldFileName();
    MapData* data = cache.Find(name);
    if (data == nullptr) {
        cache.CacheMatching(name, true);
        data = cache.Find(name);
        if (data == nullptr) {
            return 1.0f;
        }
    }
    if (geometry == nullptr) {
        geometry = new kxWorldGeometry(data->mesh, game);
        game.collisionMesh = geometry;
    }
    std::copy(data->worldBox, data->worldBox + 6, worldBox);
    physics->CreateCollisionSpace();
    geometry->AddGeomsToSpace(physics.get());
    if (!geometryInScene && game.scene != nullptr) {
        game.scene->Add(geometry);
        geometryInScene = true;
    }
    // The MapData keeps ownership of both nets. Either pointer is null when the file broke off
    // before that net.
    game.carNets.traffic = data->traffic.get();
    game.carNets.race = data->race.get();
    return 1.0f;
}
