#pragma once
// kxWorldGeometry: the level's static collision mesh in the physics space, with a ground plane at
// y = -360 that resets cars falling out of the world, the world entity owning each triangle, and the
// SHOWCOLLISION and SHOWCOLLISIONFACES displays. One per world; the scene owns it once the collision
// step has added it.

#include "core/console/ConsoleCommand.h"
#include "core/objects/EngineObject.h"
#include "render/RenderPassContext.h"
#include "world/physics/PhysicsGeom.h"

#include <atomic>
#include <vector>

class MLP;
class WorldGame;
class kxCamera;
struct kxCollision;

extern const RegistryName kxWorldGeometryName;

class kxWorldGeometry : public TriMeshGeom,
                        public EngineObject<kxWorldGeometry, MessageHandler, kxWorldGeometryName> {
public:
    static constexpr float PLANE_HEIGHT = -360.0f;
    static constexpr std::uint32_t MESH_CATEGORY = 0x1;
    static constexpr std::uint32_t PLANE_CATEGORY = 0x10;
    static constexpr std::uint32_t PLANE_COLLIDES = 0x1E00;
    static constexpr std::uint32_t CAR_CATEGORY = 0x200;
    static constexpr std::int32_t DEBUG_PASS = 20;

    // On the given mesh data (a reference is taken) or on new empty data; the commands go into the
    // game's command map.
    kxWorldGeometry(TriMeshData* data, WorldGame& owningGame);
    // Takes its commands out of the command map (when they are still the ones there).
    ~kxWorldGeometry() override;

    // The entity owning triangle `part` when one is set, else this geometry (also for -1, no triangle).
    MessageHandler* GetOwner(int part) override;
    // The mesh and the plane into the space.
    void AddGeomsToSpace(PhysicsSpace* target);

    // kxCollision: a car touching the plane is reset unless its flag spares it or the game has no
    // traffic net.
    void OnCollision(const kxCollision& collision);
    // kxRender in pass 20: the triangles in the camera's frustum, faces then edges, as the flags ask.
    void DrawDebug(const RenderPassContext& pass);

    // Toggle a flag and log both counts.
    void ToggleDisplay(std::atomic<bool>& flag);

    static std::atomic<bool> showEdges;
    static std::atomic<bool> showFaces;

    WorldGame& game;
    std::vector<MessageHandler*> triangleOwners;
    // Car blob-shadow record numbers the world renderer queues in every pass.
    std::vector<std::uint32_t> blobShadowRecords;
    PlaneGeom plane;

private:
    MLP* commandModule;
    FunctionCommand showCollision;
    FunctionCommand showCollisionFaces;
};
