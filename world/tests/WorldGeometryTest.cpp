/*
 * Checks the world's collision geometry in three roles: resetting cars that fall below its plane,
 * telling which entity owns a triangle, and drawing itself for debugging. The tests fill its
 * public lists directly instead of loading a file. Its two debug switches are static and the video
 * device is a global, so tests that change them must put them back before they end.
 */
#include "world/WorldGeometry.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "render/Camera.h"
#include "render/tests/FakeVideoDevice.h"
#include "world/WorldCar.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsSpace.h"
#include "world/roads/CarNet.h"
#include "world/tests/FakeWorldGame.h"

#include <gtest/gtest.h>

namespace {

const RegistryName fakeCarName("kxTestWorldCar");
const RegistryName fakeTreeName("kxTestWorldTree");

// Stands in for a car and counts the reset requests that the geometry sends it.
class FakeCar : public WorldCar, public EngineObject<FakeCar, MessageHandler, fakeCarName> {
public:
    void RequestReset() override { ++resets; }
    int resets = 0;
};

class FakeTree : public EngineObject<FakeTree, MessageHandler, fakeTreeName> {};

// Records the debug drawing.
class DrawRecorder : public fake::Device {
public:
    // Keeps only the first corner, which is enough to tell which triangle was drawn.
    void DrawTriangle(const Vec3& a, const Vec3&, const Vec3&, const Colour4& colour) override {
        triangles.push_back(a);
        colours.push_back(colour);
    }
    // Stores the second number of the range, the vertex count, together with the primitive type.
    void DrawUser(const Vec3*, const IntPair& range, const Colour4&, PrimitiveType type) override {
        lineCalls.push_back({range[1], static_cast<std::int32_t>(type)});
    }
    std::vector<Vec3> triangles;
    std::vector<Colour4> colours;
    std::vector<IntPair> lineCalls;
};

} // namespace

TEST(WorldGeometryTest, CarBelowThePlaneIsResetUnlessSpared) {
    struct Case {
        const char* what;
        std::uint32_t category;
        bool spared;
        bool trafficNet;
        int resets;
    };
    // Only the first case meets all conditions: the car category, no sparing flag and a traffic
    // net in the game. Each other row breaks exactly one of them.
    const Case cases[] = {
        {"car", kxWorldGeometry::CAR_CATEGORY, false, true, 1},
        {"flagged car", kxWorldGeometry::CAR_CATEGORY, true, true, 0},
        {"no road nets", kxWorldGeometry::CAR_CATEGORY, false, false, 0},
        {"not a car", 0x400, false, true, 0},
    };
    const float box[6] = {};
    for (const Case& c : cases) {
        FakeWorldGame game;
        kxCarNet traffic(box);
        if (c.trafficNet) {
            game.carNets.traffic = &traffic;
        }
        PhysicsSpace space;
        space.CreateCollisionSpace();
        kxWorldGeometry geometry(nullptr, game);
        geometry.AddGeomsToSpace(&space);
        FakeCar car;
        // A nonzero passesWalls is what spares a car from the reset.
        car.passesWalls = c.spared ? 1 : 0;
        SphereGeom sphere(1.0f);
        sphere.owner = &car;
        sphere.SetCategoryBits(c.category);
        PhysicsBody body(space);
        body.SetGeom(&sphere);
        body.Enable();
        // With radius 1 the sphere reaches from y = -361.5 to y = -359.5.
        body.SetPosition({0, -360.5f, 0});
        sphere.AddToSpace(&space);
        // One collision pass, so a car that qualifies is asked to reset exactly once.
        space.CollideAll();
        EXPECT_EQ(car.resets, c.resets) << c.what;
    }
}

TEST(WorldGeometryTest, TrianglesReportTheirOwningEntity) {
    FakeWorldGame game;
    kxWorldGeometry geometry(nullptr, game);
    FakeTree tree;
    // Ten triangles, of which 3 to 7 belong to the tree. The geometry itself answers for the rest:
    // index 9 has a null owner, and -1 and 10 lie outside the list.
    geometry.triangleOwners.assign(10, nullptr);
    for (int t = 3; t <= 7; ++t) {
        geometry.triangleOwners[t] = &tree;
    }
    const std::pair<int, MessageHandler*> cases[] = {{5, &tree},     {3, &tree},      {7, &tree},
                                                     {9, &geometry}, {-1, &geometry}, {10, &geometry}};
    for (const auto& [triangle, owner] : cases) {
        EXPECT_EQ(geometry.GetOwner(triangle), owner) << triangle;
    }
    // The plane ignores the triangle list: index 5 belongs to the tree in the mesh, yet the plane
    // reports the geometry.
    EXPECT_EQ(geometry.plane.GetOwner(5), &geometry);
}

TEST(WorldGeometryTest, ShowCollisionTogglesAndLogsTheCounts) {
    FakeWorldGame game;
    {
        // The inner block ends the geometry's life before the last check, which needs its
        // destructor to have removed the commands.
        kxWorldGeometry geometry(nullptr, game);
        geometry.Vertices() = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        geometry.Triangles() = {0, 1, 2};
        LogCapture log;
        EXPECT_TRUE(game.module.TryCommand(u"SHOWCOLLISION", u""));
        EXPECT_TRUE(kxWorldGeometry::showEdges.load());
        EXPECT_TRUE(log.Contains("VertexCount = 3"));
        // Three corner indices divided by 3 give one triangle.
        EXPECT_TRUE(log.Contains("TriangleCount = 1"));
        // The same command in lower case turns the edges off again, so names are matched without
        // regard to case.
        EXPECT_TRUE(game.module.TryCommand(u"showcollision", u""));
        EXPECT_FALSE(kxWorldGeometry::showEdges.load());
        EXPECT_TRUE(game.module.TryCommand(u"SHOWCOLLISIONFACES", u""));
        EXPECT_TRUE(kxWorldGeometry::showFaces.load());
        // The second call switches the faces off again, because the static flag would outlive this
        // geometry.
        EXPECT_TRUE(game.module.TryCommand(u"SHOWCOLLISIONFACES", u""));
    }
    // The commands leave with their geometry.
    EXPECT_TRUE(game.module.commands.empty());
}

TEST(WorldGeometryTest, DebugPassDrawsTheTrianglesInTheFrustum) {
    DrawRecorder device;
    EngineVideo* savedVideo = Engine.video;
    // The debug drawing goes through the global device, so the recorder takes its place until the
    // end of the test.
    Engine.video = &device;
    FakeWorldGame game;
    kxWorldGeometry geometry(nullptr, game);
    // One triangle near x = 0 (outside the plane x >= 50), one near x = 100 facing up.
    geometry.Vertices() = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {100, 0, 0}, {100, 0, 1}, {101, 0, 0}};
    geometry.Triangles() = {0, 1, 2, 3, 4, 5};
    kxCamera camera;
    // All planes are reset first, so that only plane 0, set below, can reject a triangle.
    for (FrustumPlane& plane : camera.Planes) {
        plane = FrustumPlane();
    }
    camera.Planes[0].normal = {1, 0, 0};
    camera.Planes[0].d = 50.0f;
    kxWorldGeometry::showFaces = true;
    kxWorldGeometry::showEdges = true;
    RenderPassContext pass;
    pass.camera = &camera;
    // Pass 19 must draw nothing even with both switches on; the debug drawing belongs to pass 20.
    pass.pass = 19;
    geometry.HandleMessage(kxRenderName.id, &pass, sizeof(pass), 0);
    EXPECT_TRUE(device.triangles.empty());
    pass.pass = 20;
    geometry.HandleMessage(kxRenderName.id, &pass, sizeof(pass), 0);
    ASSERT_EQ(device.triangles.size(), 1u);
    // The first triangle reaches only x = 1 and is rejected. The second starts at x = 100, which
    // identifies it here.
    EXPECT_FLOAT_EQ(device.triangles[0].x, 100.0f);
    EXPECT_EQ(device.colours[0], (Colour4{0.5f, 1.0f, 0.5f, 1.0f}));
    ASSERT_EQ(device.lineCalls.size(), 1u);
    // The edges of one triangle are three lines with two ends each, so 6 vertices in a single
    // call.
    EXPECT_EQ(device.lineCalls[0], (IntPair{6, PRIMITIVE_LINE_LIST}));
    kxWorldGeometry::showFaces = false;
    kxWorldGeometry::showEdges = false;
    Engine.video = savedVideo;
}
