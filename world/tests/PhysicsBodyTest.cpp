/*
 * Steps bodies in small physics spaces and checks what they report back: the repair of a body
 * flung out of range, the rest timer, contact forces, poses, inertia, refused values, a hinge, and
 * a mesh shared by two threads. A test builds its space first, then bodies and shapes, and changes
 * them between calls of Step. Where contacts matter, CollideAll runs before Step, because the pass
 * makes the contact joints and the step fills in their forces. Samples and rest times are read
 * straight from the space's own list of bodies through EntryOf.
 */
#include "world/physics/PhysicsBody.h"

#include "core/tests/LogCapture.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsSpace.h"
#include "world/tests/PhysicsTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

// At a speed of 75 a body moves one unit per step (75 * 1/75), so the expected positions can be
// counted in steps.
constexpr float DT = 1.0f / 75.0f;

// Gravity is zero, so a free body moves only by the velocity a test gives it; a test that needs
// weight sets gravity again. Declare it before the bodies made in its space, so that it is
// destroyed after them.
struct World {
    World() {
        space.CreateCollisionSpace();
        space.SetGravity(VEC3_ZERO);
    }
    PhysicsSpace space;
};

// A guarded, enabled body.
std::unique_ptr<PhysicsBody> GuardedBody(PhysicsSpace& space) {
    auto body = std::make_unique<PhysicsBody>(space);
    // Without this flag an enabled body is still stepped but collects no samples, as the loose
    // body in the rest test shows.
    body->flags |= BodyGuarded;
    body->Enable();
    return body;
}

const BodyEntry& EntryOf(const PhysicsSpace& space, const PhysicsBody* body) {
    for (const BodyEntry& entry : space.bodies) {
        if (entry.body == body) {
            return entry;
        }
    }
    // Returned by reference, so it must outlive the call. A body that is not in the list reads as
    // an entry with default values instead of stopping the test.
    static const BodyEntry none;
    return none;
}

// Two steps at one unit each take x from 1 to 3 and leave two samples. The jump to 2e6 is accepted
// by SetPosition and only found by the next Step, which puts the body back to x = 3 and clears its
// velocity. That step stores no sample, so the count stays at 2 and the broken position never
// enters the ring.
TEST(PhysicsBodyTest, BrokenBodyIsPutBackToItsNewestSample) {
    World w;
    auto body = GuardedBody(w.space);
    body->SetPosition({1, 2, 3});
    body->SetLinearVelocity({75, 0, 0});
    w.space.Step(DT);
    w.space.Step(DT);
    const float x = body->GetPosition()[0];
    EXPECT_NEAR(x, 3.0f, 1e-4f);

    LogCapture log;
    body->SetPosition({2e6f, 0, 0});
    w.space.Step(DT);
    EXPECT_FLOAT_EQ(body->GetPosition()[0], x);
    EXPECT_FLOAT_EQ(body->GetPosition()[1], 2.0f);
    EXPECT_FLOAT_EQ(body->GetLinearVelocity()[0], 0.0f);
    EXPECT_TRUE(log.Contains("Fixing body. Resetting to:"));
    EXPECT_TRUE(log.Contains("Pos = 3.00, 2.00, 3.00"));
    EXPECT_TRUE(log.Contains("Rot = 0.00, 0.00, 0.00"));
    EXPECT_EQ(EntryOf(w.space, body.get()).samples.size(), 2u);
}

// The ring holds 50 samples. Steps 1 to 50 fill slots 0 to 49, steps 51 to 60 overwrite slots 0 to
// 9, and ringIndex ends at 10, the next slot to write. The newest sample is therefore the one just
// before ringIndex, slot 9, and the repair must take that one and not the last element of the
// vector.
TEST(PhysicsBodyTest, SampleRingWrapsAtFifty) {
    World w;
    auto body = GuardedBody(w.space);
    body->SetLinearVelocity({75, 0, 0});
    for (int i = 0; i < 60; ++i) {
        w.space.Step(DT);
    }
    const BodyEntry& entry = EntryOf(w.space, body.get());
    EXPECT_EQ(entry.samples.size(), 50u);
    EXPECT_EQ(entry.ringIndex, 10);
    const float x = body->GetPosition()[0];
    EXPECT_NEAR(entry.samples[9].position.x, x, 1e-3f);

    body->SetPosition({std::numeric_limits<float>::quiet_NaN(), 0, 0}); // refused
    // Finite, so the setter takes it; the next Step is what finds the body out of range.
    body->SetPosition({0, -3e6f, 0});
    LogCapture log;
    w.space.Step(DT);
    EXPECT_NEAR(body->GetPosition()[0], x, 1e-3f);
    EXPECT_TRUE(log.Contains("Fixing body"));
}

// Steps of 0.25 s add up without rounding, so the limit of one second can be hit exactly. Three
// still steps give 0.75 s, the faster step sets the count back to 0, and four slow steps bring it
// to 1.0 s, which is not yet enough. The fifth gives 1.25 s: the body is disabled and its count
// cleared. A speed of 2 counts as moving, 0.5 as still.
TEST(PhysicsBodyTest, StillBodyRestsAfterMoreThanOneSecond) {
    World w;
    auto body = GuardedBody(w.space);
    for (int i = 0; i < 3; ++i) {
        w.space.Step(0.25f);
    }
    body->SetLinearVelocity({2, 0, 0}); // one faster step starts the count again
    w.space.Step(0.25f);
    EXPECT_FLOAT_EQ(EntryOf(w.space, body.get()).restTime, 0.0f);
    body->SetLinearVelocity({0.5f, 0, 0});
    for (int i = 0; i < 4; ++i) {
        w.space.Step(0.25f);
    }
    EXPECT_TRUE(body->IsEnabled()); // exactly 1 s
    w.space.Step(0.25f);
    EXPECT_FALSE(body->IsEnabled());
    EXPECT_FLOAT_EQ(EntryOf(w.space, body.get()).restTime, 0.0f);

    // Disabled: neither tested nor sampled.
    const std::size_t samples = EntryOf(w.space, body.get()).samples.size();
    // Further out than the 2e6 that gets an enabled body reset, so keeping this position shows
    // that the step skips the body.
    body->SetPosition({5e6f, 0, 0});
    w.space.Step(0.25f);
    EXPECT_EQ(EntryOf(w.space, body.get()).samples.size(), samples);
    EXPECT_FLOAT_EQ(body->GetPosition()[0], 5e6f);

    // Unguarded bodies are left alone.
    PhysicsBody loose(w.space);
    loose.Enable();
    w.space.Step(0.25f);
    EXPECT_TRUE(EntryOf(w.space, &loose).samples.empty());
}

// A unit box resting on the plane y = 0 under gravity; the box's owner records the contact forces.
struct BoxOnPlane {
    // Runs after all members are built. The gravity set here replaces the zero that World starts
    // with. The box is placed with its centre at 0.95, so its underside lies at 0.95 - 1 = -0.05,
    // just below the plane, and the first pass already finds contacts.
    BoxOnPlane() {
        w.space.SetGravity({0, -196.2f, 0});
        box.owner = &boxOwner;
        plane.owner = &planeOwner;
        // Keeps the pair tested once the body is disabled; a disabled body against a static shape
        // with no active side is not tested at all.
        box.flags |= GeomActive;
        body.SetGeom(&box);
        body.Enable();
        body.SetPosition({0, 0.95f, 0});
        box.AddToSpace(&w.space);
        plane.AddToSpace(&w.space);
    }

    // Members are destroyed from the last to the first: the body goes before the shapes, the
    // shapes before their owners, and the space last. Keep this order, since the shapes point to
    // the owners and the body was made in the space.
    World w;
    ForceRecorder boxOwner{"A", nullptr};
    Recorder planeOwner{"B", nullptr};
    BoxGeom box{{1, 1, 1}};
    PlaneGeom plane{0, 1, 0, 0};
    PhysicsBody body{w.space};
};

// Four points are found and the first is turned down, so three joints exist between CollideAll and
// Step, and the step sends one force message for each. Every message must carry the step length, a
// joint of its own and the box as first side, with the force pointing up.
TEST(PhysicsBodyTest, EachContactJointReportsItsForce) {
    BoxOnPlane s;
    int seen = 0;
    s.boxOwner.onContact = [&](kxContact& c) {
        if (seen++ % 4 == 0) {
            c.accept = 0; // three of the four points make joints
        }
    };
    s.w.space.CollideAll();
    ASSERT_EQ(s.w.space.contactJointsInUse, 3u);
    s.w.space.Step(DT);
    ASSERT_EQ(s.boxOwner.forces.size(), 3u);
    for (const kxPhysicsForce& f : s.boxOwner.forces) {
        EXPECT_FLOAT_EQ(f.step, DT);
        EXPECT_EQ(f.joint->Body1(), &s.body);
        EXPECT_EQ(f.joint->Geom1(), &s.box);
        EXPECT_GT(f.force1.y, 0.0f);
    }
    EXPECT_NE(s.boxOwner.forces[0].joint, s.boxOwner.forces[1].joint);

    s.boxOwner.forces.clear();
    s.body.SetPosition({0, 0.95f, 0});
    s.w.space.CollideAll();
    ASSERT_GT(s.w.space.contactJointsInUse, 0u);
    // The body leaves the space while joints made for it still wait for the step. The step must
    // cope with them, and the owner must hear of no force.
    s.w.space.UnlinkBody(&s.body);
    s.w.space.Step(DT);
    EXPECT_TRUE(s.boxOwner.forces.empty());
    EXPECT_TRUE(s.w.space.bodies.empty());
}

TEST(PhysicsBodyTest, AContactOfASleepingBodyReportsNoForce) {
    BoxOnPlane s;
    s.w.space.CollideAll();
    s.w.space.Step(DT);
    ASSERT_FALSE(s.boxOwner.forces.empty());
    EXPECT_GT(s.boxOwner.forces[0].force1.y, 0.0f);

    // The step leaves a disabled body alone: its contacts report no force, not what the last step left
    // in their records.
    s.boxOwner.forces.clear();
    s.body.Disable();
    // The earlier step may have moved the box, so it is put back 0.05 into the plane to be sure of
    // contacts.
    s.body.SetPosition({0, 0.95f, 0});
    s.w.space.CollideAll();
    ASSERT_GT(s.w.space.contactJointsInUse, 0u);
    s.w.space.Step(DT);
    ASSERT_FALSE(s.boxOwner.forces.empty());
    for (const kxPhysicsForce& f : s.boxOwner.forces) {
        EXPECT_EQ(f.force1.y, 0.0f);
        EXPECT_EQ(f.torque1.x, 0.0f);
    }
}

// Compares the upper three rows in all four columns. The fourth row is left out because
// GetRotationMatrix does not write it, and a test may keep a marker there.
void ExpectRotation(const Matrix44& actual, const Quat& q) {
    const Matrix44 expected = QuatToMatrix44(q);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual.At(r, c), expected.At(r, c), 1e-5f) << r << "," << c;
        }
    }
}

TEST(PhysicsBodyTest, PosesUseTheEngineLayout) {
    World w;
    Quat q = Quat::FromAxisAngle({0, 1, 0}, 0.5f);
    QuatNormalize(q);
    q = QuatMultiply(q, Quat::FromAxisAngle({1, 0, 0}, 0.0f));
    // Components of different size and sign make a swapped axis or a transposed matrix show up,
    // which a turn about a single axis could hide. Their squares add up to 0.95, so the value has
    // to be normalised before it is a rotation.
    q = {0.1f, 0.3f, -0.2f, 0.9f};
    QuatNormalize(q);

    PhysicsBody body(w.space);
    body.SetRotation(q);
    body.SetPosition({1, 2, 3});
    Quat back;
    body.GetRotation(back);
    EXPECT_NEAR(back.x, q.x, 1e-6f);
    EXPECT_NEAR(back.w, q.w, 1e-6f);
    Matrix44 m;
    m.At(3, 3) = 7.0f;
    body.GetRotationMatrix(m);
    ExpectRotation(m, q);
    EXPECT_FLOAT_EQ(m.At(3, 3), 7.0f); // the fourth row is not written
    body.GetTransform(m);
    // The translation lies in the fourth row, so z = 3 is read at row 3, column 2. GetTransform
    // does write this row, and the marker 7 becomes 1.
    EXPECT_FLOAT_EQ(m.At(3, 2), 3.0f);
    EXPECT_FLOAT_EQ(m.At(3, 3), 1.0f);

    SphereGeom geom(1.0f);
    geom.SetRotation(q);
    geom.GetRotation(back);
    EXPECT_NEAR(back.y, q.y, 1e-6f);
    geom.GetRotationMatrix(m);
    ExpectRotation(m, q);
    Matrix44 t = QuatToMatrix44(q);
    t.At(3, 0) = 4.0f;
    geom.SetTransform(t);
    EXPECT_FLOAT_EQ(geom.GetPosition()[0], 4.0f);
    // A non-finite rotation is refused and the geometry keeps its own: a body behind it would fail.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    geom.SetRotation({nan, 0.0f, 0.0f, 1.0f});
    Matrix44 bad = QuatToMatrix44(q);
    bad.At(0, 0) = nan;
    geom.SetRotationMatrix(bad);
    geom.GetRotation(back);
    EXPECT_NEAR(back.y, q.y, 1e-6f);

    // An offset body's reference point sits at the offset from the library position.
    OffsetBody offset(w.space);
    offset.offset = {0, 1, 0};
    offset.SetPosition({5, 5, 5});
    EXPECT_FLOAT_EQ(offset.GetPosition()[1], 5.0f);
    // The qualified call runs the base version, which gives the library's height 5 + 1 = 6, while
    // GetPosition takes the offset off again and returns 5.
    EXPECT_FLOAT_EQ(offset.PhysicsBody::GetTransform(m).At(3, 1), 6.0f);
}

TEST(PhysicsBodyTest, OffsetBoxCorners) {
    BoxGeom box({1, 2, 3});
    Quat offsetRotation;
    EXPECT_FLOAT_EQ(box.GetOffsetRotation(offsetRotation).w, 1.0f);
    box.SetOffsetPosition({0, 5, 0});
    box.SetPosition({10, 0, 0}); // the transform starts at the origin
    EXPECT_NE(box.flags & GeomTransformed, 0u);
    Vec3 corners[8];
    std::uint32_t edges[24];
    box.GetCorners(corners, edges);
    // The centre is position plus offset, (10, 5, 0). Corner 0 lies at minus the half extents, (10
    // - 1, 5 - 2, 0 - 3) = (9, 3, -3), and corner 6 at plus the half extents, (11, 7, 3).
    EXPECT_FLOAT_EQ(corners[0].x, 9.0f);
    EXPECT_FLOAT_EQ(corners[0].y, 3.0f);
    EXPECT_FLOAT_EQ(corners[0].z, -3.0f);
    EXPECT_FLOAT_EQ(corners[6].x, 11.0f);
    EXPECT_FLOAT_EQ(corners[6].y, 7.0f);
    EXPECT_FLOAT_EQ(corners[6].z, 3.0f);
    EXPECT_EQ(edges[3], 5u);
    EXPECT_EQ(edges[23], 4u);

    // Turned a quarter about y: the offset and the extents turn with it.
    const Quat quarter = Quat::FromAxisAngle({0, 1, 0}, 1.5707964f);
    BoxGeom turned({1, 2, 3});
    turned.SetOffsetPosition({1, 0, 0});
    turned.SetRotation(quarter);
    turned.GetCorners(corners, edges);
    const Matrix44 r = QuatToMatrix44(quarter);
    // The offset is given in the shape's own frame, so it is rotated first and the rotated half
    // extents are added to it. Height is not compared, as a turn about y leaves it unchanged.
    const Vec3 centre = Matrix44TransformNormal(r, {1, 0, 0});
    const Vec3 corner6 = Vec3Add(centre, Matrix44TransformNormal(r, {1, 2, 3}));
    EXPECT_NEAR(corners[6].x, corner6.x, 1e-5f);
    EXPECT_NEAR(corners[6].z, corner6.z, 1e-5f);
}

TEST(PhysicsBodyTest, MassAndInertia) {
    World w;
    PhysicsBody body(w.space);
    body.SetMass(10.0f);
    // A solid sphere has 2/5 * m * r * r, here 0.4 * 10 * 4 = 16.
    EXPECT_FLOAT_EQ(body.SetSphereInertia(2.0f), 16.0f);
    // Takes half extents and returns the squares of the full sides: (2 * 1)^2 = 4 for x and (2 *
    // 3)^2 = 36 for z. The mass set before must survive both inertia calls.
    const Vec3 q = body.SetBoxInertia({1, 2, 3});
    EXPECT_FLOAT_EQ(q.x, 4.0f);
    EXPECT_FLOAT_EQ(q.z, 36.0f);
    EXPECT_FLOAT_EQ(body.GetMass(), 10.0f);
}

TEST(PhysicsBodyTest, ValuesTheLibraryAbortsOnAreRefused) {
    World w;
    PhysicsBody body(w.space);
    body.SetMass(5.0f);
    // Already of unit length (0.36 + 0.64 = 1), so z reads back as 0.6 and any change to the
    // rotation is seen.
    const Quat q = {0, 0, 0.6f, 0.8f};
    body.SetRotation(q);
    body.Enable();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* logged;
        // A plain function pointer takes only lambdas without captures, so the NaN and the
        // infinity are passed in as arguments.
        void (*change)(PhysicsBody&, float nan, float inf);
    };
    const Case cases[] = {
        {"mass refused", [](PhysicsBody& b, float, float) { b.SetMass(0.0f); }},
        {"mass refused", [](PhysicsBody& b, float, float) { b.SetMass(-1.0f); }},
        {"mass refused", [](PhysicsBody& b, float nan, float) { b.SetMass(nan); }},
        {"inertia factors refused",
         [](PhysicsBody& b, float, float) {
             b.SetInertiaFactors({0, 0, 0});
         }},
        {"sphere inertia refused", [](PhysicsBody& b, float, float) { b.SetSphereInertia(0.0f); }},
        {"centre of mass",
         [](PhysicsBody& b, float, float) {
             b.SetCenterOfMass({0.1f, 0, 0});
         }},
        {"rotation refused",
         [](PhysicsBody& b, float, float) {
             b.SetRotation({0, 0, 0, 0});
         }},
        {"rotation refused",
         [](PhysicsBody& b, float nan, float) {
             b.SetRotation({nan, 0, 0, 1});
         }},
        {"rotation matrix refused", [](PhysicsBody& b, float, float) { b.SetRotationMatrix(Matrix44{}); }},
        {"non-finite angular velocity",
         [](PhysicsBody& b, float, float inf) {
             b.SetAngularVelocity({inf, 0, 0});
         }},
        {"non-finite velocity",
         [](PhysicsBody& b, float nan, float) {
             b.SetLinearVelocity({0, nan, 0});
         }},
        {"non-finite force",
         [](PhysicsBody& b, float nan, float) {
             b.AddForce({nan, 0, 0});
         }},
        {"non-finite torque",
         [](PhysicsBody& b, float, float inf) {
             b.AddRelativeTorque({0, 0, inf});
         }},
    };
    // One body goes through all cases, so a value that slipped in would also fail the cases after
    // it. Mass, rotation and centre of mass are compared after every call, whichever of them it
    // tried to change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        c.change(body, nan, inf);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_FLOAT_EQ(body.GetMass(), 5.0f);
        Quat now;
        body.GetRotation(now);
        EXPECT_FLOAT_EQ(now.z, 0.6f);
        Vec3 centre;
        EXPECT_FLOAT_EQ(body.GetCenterOfMass(centre).x, 0.0f);
    }
    // The body is enabled, so this step integrates it: a force, torque or velocity that had been
    // stored in spite of the log line would surface here as a non-finite value.
    w.space.Step(DT);
    EXPECT_TRUE(std::isfinite(body.GetAngularVelocity()[0]));
    EXPECT_TRUE(std::isfinite(body.GetLinearVelocity()[1]));
}

TEST(PhysicsBodyTest, HingeKeepsItsAxisAndAnchor) {
    World w;
    PhysicsBody a(w.space);
    PhysicsBody b(w.space);
    b.SetPosition({2, 0, 0});
    PhysicsJoint hinge(w.space);
    hinge.SetBodies(&a, &b);
    hinge.Attach();
    // Given in world space, halfway between the bodies at x = 0 and x = 2. Each body has its own
    // anchor point, and both must report x = 1 while the joint is not strained.
    hinge.SetAnchor({1, 0, 0});
    const float axis[3] = {0, 0, 1};
    hinge.SetAxis(axis);
    hinge.SetAxis2({1, 0, 0});
    hinge.SetLimits({});
    hinge.SetLimits({1, -0.5f, 0.5f});
    // Attaching a second time, after limits and a second axis were set, must not lose the anchor
    // or the first axis.
    hinge.Attach();
    Vec3 anchor;
    Vec3 anchor2;
    hinge.GetAnchors(anchor, anchor2);
    EXPECT_FLOAT_EQ(anchor.x, 1.0f);
    EXPECT_FLOAT_EQ(anchor2.x, 1.0f);
    Vec3 got;
    hinge.GetAxis(got);
    EXPECT_FLOAT_EQ(got.z, 1.0f);
}

// Each thread steps its own space with a sphere falling onto one shared mesh.
TEST(PhysicsBodyTest, SpacesOnTwoThreadsShareAMesh) {
    // The count starts at 1 for this pointer, and each TriMeshGeom built on the data adds one
    // until it is destroyed. After both threads have ended only this one is left, and the final
    // Release gives it up.
    auto* shared = new TriMeshData();
    shared->vertices = {{-100, 0, -100}, {100, 0, -100}, {100, 0, 100}, {-100, 0, 100}};
    // Both triangles are wound so that their normals point up, towards the falling balls.
    shared->triangles = {0, 2, 1, 0, 3, 2};
    // Built once, before the threads start, so both of them work on finished data.
    ASSERT_TRUE(shared->Build());
    bool rested[2] = {false, false};
    auto run = [shared](bool* outRested) {
        PhysicsSpace space;
        space.CreateCollisionSpace();
        space.SetGravity({0, -196.2f, 0});
        TriMeshGeom mesh(shared);
        mesh.AddToSpace(&space);
        SphereGeom ball(5.0f);
        ball.flags |= GeomActive;
        // A soft contact settles instead of popping out of the mesh each step.
        Recorder owner("S", nullptr);
        owner.onContact = [](kxContact& c) {
            c.softErp = 0.2f;
            c.softCfm = 0.01f;
        };
        ball.owner = &owner;
        PhysicsBody body(space);
        // Needed for the rest timer, which ends the loop below by disabling the settled body.
        body.flags |= BodyGuarded;
        body.SetGeom(&ball);
        body.SetPosition({0, 20, 0});
        body.Enable();
        ball.AddToSpace(&space);
        // At most 600 steps, which is 8 seconds. The ball has radius 5 and should come to rest
        // with its centre near y = 5; the check for more than 3 leaves room for the soft contact
        // but fails a ball that fell through.
        for (int i = 0; i < 600 && body.IsEnabled(); ++i) {
            space.CollideAll();
            space.Step(DT);
        }
        *outRested = !body.IsEnabled() && body.GetPosition()[1] > 3.0f;
    };
    std::thread first(run, &rested[0]);
    std::thread second(run, &rested[1]);
    // Both joins must come before the results and the count are read: each thread writes its own
    // element of rested and gives up its mesh reference only on leaving the lambda.
    first.join();
    second.join();
    EXPECT_TRUE(rested[0]);
    EXPECT_TRUE(rested[1]);
    EXPECT_EQ(shared->count.load(), 1);
    shared->Release();
}

} // namespace
