/*
 * Joins the level's triangle mesh and a plane far below it into one entity that answers messages
 * and console commands. The constructor sets the collision bits, fills the handler table and
 * registers the two commands. From then on kxCollision leads to OnCollision and kxRender to
 * DrawDebug, which draws what the commands have switched on. The display flags are static, so they
 * keep their state from one world to the next. The destructor uses the command map again, so that
 * map must outlive this object.
 */
#include "world/WorldGeometry.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "render/Camera.h"
#include "render/VideoDevice.h"
#include "world/WorldCar.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"

#include <algorithm>
#include <cmath>

const RegistryName kxWorldGeometryName("kxWorldGeometry");

std::atomic<bool> kxWorldGeometry::showEdges{false};
std::atomic<bool> kxWorldGeometry::showFaces{false};

namespace {

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float DistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return Dot(d, d);
}

} // namespace

kxWorldGeometry::kxWorldGeometry(TriMeshData* data, WorldGame& owningGame)
    : TriMeshGeom(data), game(owningGame), plane(0.0f, 1.0f, 0.0f, PLANE_HEIGHT),
      commandModule(&owningGame.CommandMap()),
      showCollision(u"SHOWCOLLISION", [this](const WString&) { ToggleDisplay(showEdges); }),
      showCollisionFaces(u"SHOWCOLLISIONFACES", [this](const WString&) { ToggleDisplay(showFaces); }) {
    SetCategoryBits(MESH_CATEGORY);
    SetCollideBits(0);
    plane.SetCategoryBits(PLANE_CATEGORY);
    // PLANE_COLLIDES 0x1E00 covers bits 9 to 12, and CAR_CATEGORY 0x200 is bit 9, so cars are
    // among what the plane collides with.
    plane.SetCollideBits(PLANE_COLLIDES);
    plane.flags |= GeomActive;
    // Both geoms name this object as owner, so a contact on either leads back to the same entity.
    TriMeshGeom::owner = this;
    plane.owner = this;
    // The handlers capture nothing and receive the object as `self`, so one table can serve every
    // instance.
    HandlerTable<kxWorldGeometry>::Get().FillOnce([](HandlerTable<kxWorldGeometry>& table) {
        table.Add(kxRenderName.id,
                  [](kxWorldGeometry& self, void* payload, std::uint32_t size, std::uint32_t) {
                      // The size is checked before the cast, so a short payload is ignored instead
                      // of being read past its end.
                      if (payload != nullptr && size >= sizeof(RenderPassContext)) {
                          self.DrawDebug(*static_cast<const RenderPassContext*>(payload));
                      }
                  });
        table.Add(kxExtDamageMessageName.id, [](kxWorldGeometry&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCollisionName.id,
                  [](kxWorldGeometry& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (payload != nullptr && size >= sizeof(kxCollision)) {
                          self.OnCollision(*static_cast<const kxCollision*>(payload));
                      }
                  });
    });
    commandModule->AddCommand(&showCollision);
    commandModule->AddCommand(&showCollisionFaces);
}

kxWorldGeometry::~kxWorldGeometry() {
    for (ConsoleCommand* command :
         {static_cast<ConsoleCommand*>(&showCollision), static_cast<ConsoleCommand*>(&showCollisionFaces)}) {
        auto entry = commandModule->commands.find(command->name);
        // Another geometry may have registered the same name since. Comparing the pointers keeps
        // this destructor from removing that one's command.
        if (entry != commandModule->commands.end() && entry->second == command) {
            commandModule->RemoveCommand(command);
        }
    }
}

MessageHandler* kxWorldGeometry::GetOwner(int part) {
    // The owner list may be shorter than the mesh or hold nulls; both cases fall back to the
    // geometry itself.
    if (part >= 0 && static_cast<std::size_t>(part) < triangleOwners.size() &&
        triangleOwners[part] != nullptr) {
        return triangleOwners[part];
    }
    return TriMeshGeom::owner;
}

void kxWorldGeometry::AddGeomsToSpace(PhysicsSpace* target) {
    AddToSpace(target);
    plane.AddToSpace(target);
}

void kxWorldGeometry::OnCollision(const kxCollision& collision) {
    // The mesh shares this owner, so its contacts must be filtered out here: only the plane resets
    // cars.
    if (collision.geom != &plane || collision.other == nullptr) {
        return;
    }
    if ((collision.other->GetCategoryBits() & CAR_CATEGORY) == 0) {
        return;
    }
    // The category bit does not prove the owner's type; the cast gives null for an owner that is
    // missing or not a WorldCar.
    auto* car = dynamic_cast<WorldCar*>(collision.other->owner);
    if (car == nullptr || car->passesWalls != 0 || game.carNets.traffic == nullptr) {
        return;
    }
    car->RequestReset();
}

void kxWorldGeometry::DrawDebug(const RenderPassContext& pass) {
    if (pass.pass != DEBUG_PASS || pass.camera == nullptr) {
        return;
    }
    const bool faces = showFaces.load();
    const bool edges = showEdges.load();
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if ((!faces && !edges) || device == nullptr) {
        return;
    }
    const std::vector<Vec3>& vertices = Vertices();
    const std::vector<std::uint32_t>& corners = Triangles();
    std::vector<Vec3> lines;
    for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
        // A triangle with an index beyond the vertex list is skipped before its corners are read.
        if (corners[t] >= vertices.size() || corners[t + 1] >= vertices.size() ||
            corners[t + 2] >= vertices.size()) {
            continue;
        }
        const Vec3& p0 = vertices[corners[t]];
        const Vec3& p1 = vertices[corners[t + 1]];
        const Vec3& p2 = vertices[corners[t + 2]];
        // The centroid and its farthest corner give a bounding sphere. Corners (0,0,0), (3,0,0)
        // and (0,3,0) have centre (1,1,0) and squared distances 2, 5 and 5, so the radius is about
        // 2.24. Comparing squares leaves a single root to take.
        const Vec3 centre = Vec3Scale(Vec3Add(Vec3Add(p0, p1), p2), 1.0f / 3.0f);
        const float radius = std::sqrt(std::max(
            {DistanceSquared(centre, p0), DistanceSquared(centre, p1), DistanceSquared(centre, p2)}));
        bool culled = false;
        for (const FrustumPlane& clip : pass.camera->Planes) {
            // Culls once the sphere lies wholly behind one plane: with radius 2, a distance of -2
            // is dropped and -1.9 is kept. The test can keep a triangle that is just out of view,
            // but drops none that is visible.
            if (Dot(clip.normal, centre) - clip.d <= -radius) {
                culled = true;
                break;
            }
        }
        if (culled) {
            continue;
        }
        if (faces) {
            Vec3 normal = Vec3Cross(Vec3Sub(p1, p0), Vec3Sub(p2, p0));
            Vec3Normalize(normal);
            // Maps each normal component from -1..1 to 0..1, so a face pointing straight up gets
            // (0.5, 1, 0.5).
            const Colour4 colour = {(normal.x + 1.0f) * 0.5f, (normal.y + 1.0f) * 0.5f,
                                    (normal.z + 1.0f) * 0.5f, 1.0f};
            device->DrawTriangle(p0, p1, p2, colour);
        }
        if (edges) {
            // Three segments as six points. They are collected for one draw call after the loop,
            // which puts the edges after the faces.
            lines.insert(lines.end(), {p0, p1, p1, p2, p2, p0});
        }
    }
    if (!lines.empty()) {
        device->DrawUser(lines.data(), {0, static_cast<std::int32_t>(lines.size())}, {1.0f, 1.0f, 1.0f, 1.0f},
                         PRIMITIVE_LINE_LIST);
    }
}

void kxWorldGeometry::ToggleDisplay(std::atomic<bool>& flag) {
    flag.store(!flag.load());
    LogPrintf("VertexCount = %d", static_cast<int>(Vertices().size()));
    LogPrintf("TriangleCount = %d", static_cast<int>(Triangles().size() / 3));
}
