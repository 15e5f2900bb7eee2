/*
 * Casts a view ray in a small physics world and checks what it keeps as the nearest hit. The ray
 * gets the floor mesh through a callback, and the ball counts in a cast when it is set as the
 * target. The nearest geom and the hit point stay on the ray between casts, so the case table
 * depends on the order of its rows. Contact and cull messages are also sent by hand, which tests
 * the choice between hits without a cast.
 */
#include "world/ViewRay.h"

#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/tests/PhysicsTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A 20 × 20 floor at y = 0 as the world's mesh and a ground plane at y = -50, both in the space, and
// a ball the casts may target.
struct RayWorld {
    // The callback captures this, so a copied or moved RayWorld would still hand out the floor of
    // the old one.
    RayWorld() : ray(&space, [this]() -> PhysicsGeom* { return &floor; }) {
        space.CreateCollisionSpace();
        space.SetGravity(VEC3_ZERO);
        floor.owner = &floorOwner;
        floor.Vertices() = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}};
        // Both triangles are wound so that the cross product of their edges points to +y, towards
        // the rays that start above.
        floor.Triangles() = {0, 2, 1, 0, 3, 2};
        floor.Build();
        floor.AddToSpace(&space);
        ground.AddToSpace(&space);
        ball.owner = &ballOwner;
        ball.flags |= GeomActive;
        ball.AddToSpace(&space);
    }

    PhysicsSpace space;
    Recorder floorOwner{"floor", nullptr};
    Recorder ballOwner{"ball", nullptr};
    TriMeshGeom floor;
    PlaneGeom ground{0, 1, 0, -50};
    SphereGeom ball{1.0f};
    kxViewRay ray;
};

// Stands for a geom in the case table, which is built before the RayWorld whose addresses it would
// need.
enum Pick {
    NONE,
    FLOOR,
    BALL,
};

TEST(ViewRayTest, ConstructionMakesAnUnspacedSensorRay) {
    RayWorld w;
    EXPECT_EQ(w.ray.flags, +(GeomSensor | GeomActive));
    EXPECT_EQ(w.ray.GetCategoryBits(), 0x10u);
    EXPECT_FLOAT_EQ(w.ray.GetLength(), 50000.0f);
    EXPECT_EQ(w.ray.PhysicsGeom::owner, static_cast<MessageHandler*>(&w.ray));
    EXPECT_EQ(w.ray.PhysicsGeom::space, nullptr); // never in the collision space
    EXPECT_TRUE(w.ray.IsA(kxViewRayName.id));
}

TEST(ViewRayTest, CastsInOrder) {
    // Run in order on one world: each row starts from what the rows before it left.
    struct Case {
        const char* name;
        Vec3 start;
        float length;
        Pick target;
        Vec3 ballAt;
        Pick ignored;
        // With a target set, a cast succeeds when the target itself is the nearest hit; a floor in
        // front of it gives false but is still recorded.
        bool expected;
        // Measured from the start to the surface: a ball of radius 1 at y = 5 has its top at 6, so
        // a ray from y = 10 meets it after 4. A miss resets this to NO_HIT, unlike the geom and
        // the hit point.
        float distance;
        Pick nearest;
        Vec3 hitPoint;
    } cases[] = {
        {"floor below", {2, 10, 3}, 100, NONE, {50, 50, 50}, NONE, true, 10, FLOOR, {2, 0, 3}},
        {"off the edge, over the ground: a miss keeps the last hit",
         {30, 10, 0},
         100,
         NONE,
         {50, 50, 50},
         NONE,
         false,
         kxViewRay::NO_HIT,
         FLOOR,
         {2, 0, 3}},
        {"too short for the floor",
         {2, 10, 3},
         5,
         NONE,
         {50, 50, 50},
         NONE,
         false,
         kxViewRay::NO_HIT,
         FLOOR,
         {2, 0, 3}},
        {"target nearer than the floor", {0, 10, 0}, 100, BALL, {0, 5, 0}, NONE, true, 4, BALL, {0, 6, 0}},
        {"target out of reach after a target hit",
         {30, 10, 0},
         15,
         BALL,
         {30, -10, 0},
         NONE,
         false,
         kxViewRay::NO_HIT,
         BALL,
         {0, 6, 0}},
        {"target hit behind the floor", {0, 10, 0}, 100, BALL, {0, -5, 0}, NONE, false, 10, FLOOR, {0, 0, 0}},
        {"ignored floor", {0, 10, 0}, 100, BALL, {0, -5, 0}, FLOOR, true, 14, BALL, {0, -4, 0}},
        {"ignored target", {0, 10, 0}, 100, BALL, {0, 5, 0}, BALL, false, 10, FLOOR, {0, 0, 0}},
    };
    RayWorld w;
    const auto geomOf = [&](Pick p) -> PhysicsGeom* {
        return p == FLOOR ? static_cast<PhysicsGeom*>(&w.floor) : p == BALL ? &w.ball : nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.ball.SetPosition(c.ballAt);
        w.ray.targetGeom = geomOf(c.target);
        w.ray.ignoredGeom = geomOf(c.ignored);
        w.ray.Set(c.start, {0, -1, 0});
        EXPECT_EQ(w.ray.Cast(c.length), c.expected);
        EXPECT_FLOAT_EQ(w.ray.nearestDistance, c.distance);
        EXPECT_EQ(w.ray.nearestGeom, geomOf(c.nearest));
        EXPECT_NEAR(w.ray.hitPoint.x, c.hitPoint.x, 1e-4f);
        EXPECT_NEAR(w.ray.hitPoint.y, c.hitPoint.y, 1e-4f);
        EXPECT_NEAR(w.ray.hitPoint.z, c.hitPoint.z, 1e-4f);
    }
    // Cast leaves its length on the ray, so the 50000 from construction has given way to the 100
    // of the last row.
    EXPECT_FLOAT_EQ(w.ray.GetLength(), 100.0f);
}

TEST(ViewRayTest, ContactsAndCullsThroughMessages) {
    RayWorld w;
    // Fills in a contact with the ray as geom. The depth is what the ray compares and stores as
    // nearestDistance, and x marks which contact was kept.
    const auto send = [&](PhysicsGeom* other, float depth, float x) {
        kxContact c;
        c.geom = &w.ray;
        c.otherGeom = other;
        c.position = {x, 0, 0};
        c.normal = {0, 1, 0};
        c.depth = depth;
        EXPECT_EQ(w.ray.HandleMessage(kxContactName.id, &c, sizeof(c), 0), 1u);
    };
    send(&w.floor, 5, 1);
    send(&w.ball, 5, 2); // same depth: the first stays
    EXPECT_EQ(w.ray.nearestGeom, &w.floor);
    EXPECT_EQ(w.ray.hitPoint.x, 1.0f);
    send(&w.ball, 4.5f, 3);
    EXPECT_EQ(w.ray.nearestGeom, &w.ball);
    EXPECT_EQ(w.ray.nearestDistance, 4.5f);

    w.ray.ignoredGeom = &w.ball;
    // The handler clears allow for the pair with the ignored geom and leaves it at 1 for the
    // other.
    kxCollisionCull ignored(&w.ray, &w.ball);
    kxCollisionCull other(&w.ray, &w.floor);
    w.ray.HandleMessage(kxCollisionCullName.id, &ignored, sizeof(ignored), 0);
    w.ray.HandleMessage(kxCollisionCullName.id, &other, sizeof(other), 0);
    EXPECT_EQ(ignored.allow, 0);
    EXPECT_EQ(other.allow, 1);
}

// The ball is never added to the space, so the second cast finds it through targetGeom alone. It
// sits at the origin with its top at y = 1, which is 9 below the start.
TEST(ViewRayTest, WithoutAWorldMeshOnlyTheTargetCounts) {
    PhysicsSpace space;
    space.CreateCollisionSpace();
    SphereGeom ball(1.0f);
    kxViewRay ray(&space, nullptr);
    ray.Set({0, 10, 0}, {0, -1, 0});
    EXPECT_FALSE(ray.Cast(100));
    ray.targetGeom = &ball;
    EXPECT_TRUE(ray.Cast(100));
    EXPECT_FLOAT_EQ(ray.nearestDistance, 9.0f);
}

} // namespace
