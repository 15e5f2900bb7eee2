/*
 * Runs collision passes over small sets of shapes and checks which owners are asked, in what
 * order, and which contact joints result. Side ties a shape to a recording owner and an optional
 * body, and the owners of one test write to a shared journal of entries such as "A:cull". A pass
 * sends cull, then collision, then contact messages, and handlers change the answers or the space
 * itself while it runs. Joints stay in the space until Step, so tests count them between the two
 * calls. The later tests cover meshes, non-finite contacts and sizes or rays that are refused.
 */
#include "world/physics/PhysicsSpace.h"

#include "core/tests/LogCapture.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/tests/PhysicsTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

// A space with its collision space and no gravity.
struct SpaceFixture {
    SpaceFixture() {
        space.CreateCollisionSpace();
        space.SetGravity(VEC3_ZERO);
    }
    PhysicsSpace space;
};

enum BodyState {
    NO_BODY,
    ENABLED,
    DISABLED,
};

// A geometry in the space with its recording owner and, if asked, a body.
struct Side {
    // The geometry must not be null. Owner, flags and body are all set before the geometry joins
    // the space, so the first pass already sees the finished pair. DISABLED needs no call of its
    // own: the body is simply not enabled after it is made.
    Side(PhysicsSpace& space, const char* name, Journal* journal, std::unique_ptr<PhysicsGeom> g,
         std::uint32_t flags, BodyState state)
        : owner(name, journal), geom(std::move(g)) {
        geom->owner = &owner;
        geom->flags |= flags;
        if (state != NO_BODY) {
            body = std::make_unique<PhysicsBody>(space);
            body->SetGeom(geom.get());
            if (state == ENABLED) {
                body->Enable();
            }
        }
        geom->AddToSpace(&space);
    }
    // With a body the position belongs to the body and the geometry follows it; only a geometry
    // without one is moved directly.
    void Place(const Vec3& p) {
        if (body) {
            body->SetPosition(p);
        } else {
            geom->SetPosition(p);
        }
    }
    // The reverse order of destruction matters: body first, then geometry, then owner, so the
    // geometry never outlives the handler it points to. A test may also reset body and geometry
    // early while the owner stays alive.
    ForceRecorder owner;
    std::unique_ptr<PhysicsGeom> geom;
    std::unique_ptr<PhysicsBody> body;
};

std::unique_ptr<PhysicsGeom> Sphere() {
    return std::make_unique<SphereGeom>(1.0f);
}

// Gives the place of a message in a pass: "A:cull" is 0, "B:collision" is 1 and everything else,
// such as "A:contact", is 2. An entry without a colon is read whole, since npos + 1 wraps to 0.
int Phase(const std::string& entry) {
    const std::string message = entry.substr(entry.find(':') + 1);
    return message == "cull" ? 0 : message == "collision" ? 1 : 2;
}
// Entries of the same phase count as equal, so a sorted check accepts either side first but no
// phase out of turn.
bool PhaseBefore(const std::string& x, const std::string& y) {
    return Phase(x) < Phase(y);
}

// One row of the pair table: flags and body of both sides, the journal with A listed before B in
// each phase, and the number of joints the pass must leave.
struct PairCase {
    const char* name;
    std::uint32_t flagsA;
    BodyState bodyA;
    std::uint32_t flagsB;
    BodyState bodyB;
    Journal expected;
    std::uint32_t joints;
};

TEST(PhysicsSpaceTest, PairTableThroughCollideAll) {
    const Journal both = {"A:cull", "B:cull", "A:collision", "B:collision", "A:contact", "B:contact"};
    // The messages and the joints are separate results. Two shapes without bodies can go through
    // all three phases and still make no joint, because there is nothing to push. Sensors and
    // triggers also report contacts; they only make a joint in the row where an enabled body meets
    // a sensor that has a body.
    const std::vector<PairCase> cases = {
        {"plain, no bodies", 0, NO_BODY, 0, NO_BODY, {}, 0},
        {"enabled body against static", 0, ENABLED, 0, NO_BODY, both, 1},
        {"disabled body against static", 0, DISABLED, 0, NO_BODY, {}, 0},
        {"disabled body against active", 0, DISABLED, GeomActive, NO_BODY, both, 1},
        {"always test, no bodies", GeomAlwaysTest, NO_BODY, 0, NO_BODY, both, 0},
        {"two sensors", GeomSensor, ENABLED, GeomSensor, ENABLED, {}, 0},
        {"trigger against car", GeomSensor | GeomActive, NO_BODY, GeomActive, ENABLED, both, 0},
        // An ordinary geometry is not told that it met a sensor; the contacts reach both sides.
        {"enabled body against sensor body",
         0,
         ENABLED,
         GeomSensor,
         ENABLED,
         {"A:cull", "B:cull", "B:collision", "A:contact", "B:contact"},
         1},
        {"two enabled bodies", 0, ENABLED, 0, ENABLED, both, 1},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceFixture f;
        Journal journal;
        Side a(f.space, "A", &journal, Sphere(), c.flagsA, c.bodyA);
        Side b(f.space, "B", &journal, Sphere(), c.flagsB, c.bodyB);
        a.Place({0, 0, 0});
        // Two spheres of radius 1 at a distance of 1.5 overlap by 0.5 and touch in a single point,
        // so one joint is the most a row can expect.
        b.Place({1.5f, 0, 0});
        f.space.CollideAll();
        // The library picks which side comes first: the phases must come in order, and within a phase
        // the table lists A first.
        EXPECT_TRUE(std::is_sorted(journal.begin(), journal.end(), PhaseBefore))
            << ::testing::PrintToString(journal);
        Journal normal = journal;
        // Sorts by phase first and by name within a phase. For example, B:cull, A:cull,
        // A:collision becomes A:cull, B:cull, A:collision, so the table needs only one form for
        // both orders of the library.
        std::stable_sort(normal.begin(), normal.end(), [](const std::string& x, const std::string& y) {
            return PhaseBefore(x, y) || (!PhaseBefore(y, x) && x < y);
        });
        EXPECT_EQ(normal, c.expected);
        EXPECT_EQ(f.space.contactJointsInUse, c.joints);
        f.space.Step(1.0f / 75.0f);
        // Contact joints last for one step; the next pass starts from none.
        EXPECT_EQ(f.space.contactJointsInUse, 0u);
    }
}

// A box resting a little into a plane: four contact points in one pair.
struct PhysicsSpaceTestBoxOnPlane {
    // The box has half extents of 1 and its centre at 0.9, so its four lower corners lie 0.1 below
    // the plane, which gives the four points.
    PhysicsSpaceTestBoxOnPlane()
        : box(f.space, "A", &journal, std::make_unique<BoxGeom>(Vec3{1, 1, 1}), GeomActive, ENABLED),
          plane(f.space, "B", &journal, std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f), 0, NO_BODY) {
        box.Place({0, 0.9f, 0});
    }
    // Returns 1 if the pair collided and 0 if it did not. No step follows, so the joints are still
    // there for the test to read.
    int Pass() {
        // CollidePair keeps the box's side first.
        return PhysicsSpace::CollidePair(&f.space, box.geom.get(), plane.geom.get()) ? 1 : 0;
    }
    // The space and the journal have to come before the sides, which take both in their
    // constructors and must be destroyed first.
    SpaceFixture f;
    Journal journal;
    Side box;
    Side plane;
};

TEST(PhysicsSpaceTest, ContactAnswersDecideThePointsAndTheJoints) {
    {
        PhysicsSpaceTestBoxOnPlane s;
        EXPECT_EQ(s.Pass(), 1);
        EXPECT_EQ(s.box.owner.contacts, 4);
        EXPECT_EQ(s.f.space.contactJointsInUse, 4u);
        EXPECT_EQ(s.f.space.contactJoints[0].Body1(), s.box.body.get());
        // The plane has no body, so the second slot is null and the joint ties the box to the
        // static world.
        EXPECT_EQ(s.f.space.contactJoints[0].Body2(), nullptr);
        EXPECT_EQ(s.f.space.contactJoints[0].Geom1(), s.box.geom.get());
    }
    {
        SCOPED_TRACE("accept cleared, continue kept: only that point goes");
        PhysicsSpaceTestBoxOnPlane s;
        int seen = 0;
        // Clears only the first of the four points. The box's owner is asked first, and the
        // plane's owner is not told of a point already refused, hence 3 contacts there.
        s.box.owner.onContact = [&](kxContact& c) {
            if (seen++ == 0) {
                c.accept = 0;
            }
        };
        s.Pass();
        EXPECT_EQ(s.plane.owner.contacts, 3);
        EXPECT_EQ(s.f.space.contactJointsInUse, 3u);
    }
    {
        SCOPED_TRACE("accept and continue cleared: the rest of the pair goes");
        PhysicsSpaceTestBoxOnPlane s;
        // The answer to the first point ends the pair: the box's owner sees one contact, the
        // plane's owner none, and no joint is made.
        s.box.owner.onContact = [](kxContact& c) {
            c.accept = 0;
            c.continueContacts = 0;
        };
        s.Pass();
        EXPECT_EQ(s.box.owner.contacts, 1);
        EXPECT_EQ(s.plane.owner.contacts, 0);
        EXPECT_EQ(s.f.space.contactJointsInUse, 0u);
    }
    {
        SCOPED_TRACE("a rejected collision makes no contact");
        PhysicsSpaceTestBoxOnPlane s;
        // One side is enough to refuse: the plane's owner rejects the collision and the box's
        // owner gets no contact either.
        s.plane.owner.onCollision = [](kxCollision& c) { c.accept = 0; };
        EXPECT_EQ(s.Pass(), 0);
        EXPECT_EQ(s.box.owner.contacts, 0);
        EXPECT_EQ(s.f.space.contactJointsInUse, 0u);
    }
    {
        SCOPED_TRACE("the receiver's immovable body: no joint against the static plane");
        PhysicsSpaceTestBoxOnPlane s;
        // The box counts as immovable and the plane has no body, so neither side could be moved
        // and no joint is made.
        s.box.owner.onContact = [](kxContact& c) { c.immovable = 1; };
        s.Pass();
        EXPECT_EQ(s.f.space.contactJointsInUse, 0u);
    }
}

// An immovable body is left out of the joint, so the contact pushes only the other one. If both
// sides ask for it, the requests cancel out and both are pushed. A side that answers as a sensor
// does not push its partner: with A as sensor the joint holds A but not B.
TEST(PhysicsSpaceTest, ImmovableAndSensorAnswersBetweenTwoBodies) {
    struct Case {
        const char* name;
        std::uint32_t immovableA, immovableB;
        std::uint8_t sensorA;
        bool bodyAPushed, bodyBPushed;
    };
    const Case cases[] = {
        {"defaults", 0, 0, 0, true, true},
        {"A immovable", 1, 0, 0, false, true},
        {"B immovable", 0, 1, 0, true, false},
        {"both immovable count as neither", 1, 1, 0, true, true},
        {"A acts as a sensor: B is not pushed", 0, 0, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceFixture f;
        Side a(f.space, "A", nullptr, Sphere(), 0, ENABLED);
        Side b(f.space, "B", nullptr, Sphere(), 0, ENABLED);
        a.Place({0, 0, 0});
        b.Place({1.5f, 0, 0});
        a.owner.onContact = [&](kxContact& p) {
            p.immovable = c.immovableA;
            p.sensor = c.sensorA;
        };
        b.owner.onContact = [&](kxContact& p) { p.immovable = c.immovableB; };
        ASSERT_TRUE(PhysicsSpace::CollidePair(&f.space, a.geom.get(), b.geom.get()));
        ASSERT_EQ(f.space.contactJointsInUse, 1u);
        const ContactJoint& j = f.space.contactJoints[0];
        // A body may stand in either slot of the joint, depending on how the pair was ordered, so
        // both slots are searched.
        const bool aPushed = j.Body1() == a.body.get() || j.Body2() == a.body.get();
        const bool bPushed = j.Body1() == b.body.get() || j.Body2() == b.body.get();
        EXPECT_EQ(aPushed, c.bodyAPushed);
        EXPECT_EQ(bPushed, c.bodyBPushed);
    }
}

// Starts from default contacts, where no mode bit is set, and then fills in one side or both to
// show how each value is combined. A mode bit appears only for a value that has an effect.
TEST(PhysicsSpaceTest, BuildSurfaceCombinesBothSides) {
    kxContact pa;
    kxContact pb;
    ContactSurface s = PhysicsSpace::BuildSurface(pa, pb);
    EXPECT_EQ(s.mode, 0);
    EXPECT_FLOAT_EQ(s.mu, 10000.0f);

    // Only B names a friction direction, so B's is used. Once A names one too, A's wins outright:
    // the result is (1, 0, 0) and not a mix of both.
    pb.frictionDirection = {0, 0, 1};
    s = PhysicsSpace::BuildSurface(pa, pb);
    EXPECT_EQ(s.mode, SurfaceFDir1);
    EXPECT_FLOAT_EQ(s.frictionDirection.z, 1.0f);
    pa.frictionDirection = {1, 0, 0};
    s = PhysicsSpace::BuildSurface(pa, pb);
    EXPECT_FLOAT_EQ(s.frictionDirection.x, 1.0f);
    EXPECT_FLOAT_EQ(s.frictionDirection.z, 0.0f);

    pa = kxContact();
    pb = kxContact();
    pa.frictionFactor = 0.5f;
    pa.slip1 = 0.25f;
    pb.slip1 = 0.5f;
    // The two slips add up to 1 - 1 = 0, so the mode has no second slip bit, whereas slip1 is 0.25
    // + 0.5 = 0.75 and sets its bit.
    pa.slip2 = 1.0f;
    pb.slip2 = -1.0f; // a sum of 0 adds nothing
    pb.softCfm = 0.125f;
    pa.bounce = 0.5f;
    pa.bounceVelocityFactor = 2.0f;
    pb.bounceVelocityFactor = 3.0f;
    s = PhysicsSpace::BuildSurface(pa, pb);
    EXPECT_EQ(s.mode, SurfaceSlip1 | SurfaceSoftCfm | SurfaceBounce);
    // The friction results fit a product of two factors with a default of 100: 100 * 100 = 10000
    // above, and 0.5 * 100 = 50 here.
    EXPECT_FLOAT_EQ(s.mu, 50.0f);
    EXPECT_FLOAT_EQ(s.slip1, 0.75f);
    EXPECT_FLOAT_EQ(s.softCfm, 0.125f);
    EXPECT_FLOAT_EQ(s.bounce, 0.5f);
    // The velocity factors are multiplied, 2 * 3 = 6.
    EXPECT_FLOAT_EQ(s.bounceVelocity, 6.0f);
}

// Three overlapping spheres whose disabled bodies the steps leave in place; each pass records who met
// whom.
struct Trio {
    // Disabled bodies keep the spheres where they are, but would also keep the pairs from being
    // tested; GeomAlwaysTest brings them back in, so each pass sees the same three pairs.
    Trio()
        : a(f.space, "A", &journal, Sphere(), GeomAlwaysTest, DISABLED),
          b(f.space, "B", &journal, Sphere(), GeomAlwaysTest, DISABLED),
          c(f.space, "C", &journal, Sphere(), GeomAlwaysTest, DISABLED) {
        // A is 1 away from both B and C, and B and C are about 1.41 apart. All of these are less
        // than the two radii together, so every sphere overlaps both others.
        a.Place({0, 0, 0});
        b.Place({1, 0, 0});
        c.Place({0, 1, 0});
    }
    // The names that received a cull in one pass.
    std::string Met() {
        journal.clear();
        f.space.CollideAll();
        f.space.Step(1.0f / 75.0f);
        std::string names;
        for (const std::string& entry : journal) {
            if (entry.find(":cull") != std::string::npos && names.find(entry[0]) == std::string::npos) {
                names += entry[0];
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    SpaceFixture f;
    Journal journal;
    Side a;
    Side b;
    Side c;
};

TEST(PhysicsSpaceTest, ChangesInsideAPassWaitForItsEnd) {
    {
        SCOPED_TRACE("remove");
        Trio t;
        // A meets two partners, so the handler may run twice and ask for the same removal again.
        // The names met in this pass are not checked, because C may have met others before A's
        // handler ran; the next pass, without the handler, shows the result.
        t.a.owner.onCull = [&](kxCollisionCull&) { t.c.geom->RemoveFromSpace(&t.f.space); };
        t.Met();
        t.a.owner.onCull = nullptr;
        EXPECT_EQ(t.Met(), "AB");
        EXPECT_TRUE(t.f.space.pending.empty());
    }
    {
        SCOPED_TRACE("remove then add again stays in");
        Trio t;
        // Both requests wait for the end of the pass and take effect in the order they were made,
        // so C ends up in the space.
        t.a.owner.onCull = [&](kxCollisionCull&) {
            t.c.geom->RemoveFromSpace(&t.f.space);
            t.c.geom->AddToSpace(&t.f.space);
        };
        t.Met();
        t.a.owner.onCull = nullptr;
        EXPECT_EQ(t.Met(), "ABC");
    }
    {
        SCOPED_TRACE("add");
        Trio t;
        // Outside a pass the removal works at once, and the very next pass finds only A and B.
        t.c.geom->RemoveFromSpace(&t.f.space);
        EXPECT_EQ(t.Met(), "AB");
        t.a.owner.onCull = [&](kxCollisionCull&) {
            t.c.geom->AddToSpace(&t.f.space);
            t.c.geom->AddToSpace(&t.f.space); // a second request reaches the library once
        };
        t.Met();
        t.a.owner.onCull = nullptr;
        EXPECT_EQ(t.Met(), "ABC");
    }
    {
        SCOPED_TRACE("destroy: the geometry never reaches a callback again");
        Trio t;
        bool destroyed = false;
        // Destroys B and C from within a contact message, possibly one that concerns them. The
        // owners are members of Side and stay alive, so the handler that is running is not
        // destroyed with the geometry.
        auto destroyOthers = [&](kxContact& contact) {
            if (destroyed) {
                return;
            }
            destroyed = true;
            // Whatever the pair, both other geometries go at once.
            t.b.body.reset();
            t.b.geom.reset();
            t.c.body.reset();
            t.c.geom.reset();
            (void)contact;
        };
        // The library picks the first pair, so any of the three may get the first contact. All
        // share one handler, and the flag lets only the first call act.
        t.a.owner.onContact = destroyOthers;
        t.b.owner.onContact = destroyOthers;
        t.c.owner.onContact = destroyOthers;
        t.journal.clear();
        t.f.space.CollideAll();
        // After the destruction no message names B or C.
        bool after = false;
        for (const std::string& entry : t.journal) {
            if (after) {
                EXPECT_EQ(entry[0], 'A') << entry;
            }
            // Set after the check, so the first contact entry itself may still name B or C; every
            // entry behind it must name A.
            after = after || entry.find(":contact") != std::string::npos;
        }
        t.f.space.Step(1.0f / 75.0f);
        EXPECT_TRUE(t.f.space.pending.empty());
        // A is alone now and has no partner to be tested against.
        EXPECT_EQ(t.Met(), "");
    }
    {
        SCOPED_TRACE("a transform made during a pass joins the space afterwards");
        Trio t;
        // Setting an offset, even one of zero, wraps the geometry in a transform that has to take
        // its place in the space. C must still be met afterwards and keep its body.
        t.a.owner.onCull = [&](kxCollisionCull&) { t.c.geom->SetOffsetPosition({0, 0, 0}); };
        t.Met();
        t.a.owner.onCull = nullptr;
        EXPECT_EQ(t.Met(), "ABC");
        EXPECT_EQ(t.c.geom->GetBody(), t.c.body.get());
    }
}

// Unlike adding and removing, these changes are not queued: they are logged and dropped. After the
// pass B is still at x = 1 and C still has its body, so nothing was applied late either.
TEST(PhysicsSpaceTest, PoseChangesInsideAPassAreRefused) {
    Trio t;
    LogCapture log;
    t.a.owner.onCull = [&](kxCollisionCull&) {
        t.b.body->SetPosition({50, 0, 0});
        t.c.geom->SetCategoryBits(2);
        t.c.geom->SetBody(nullptr);
    };
    t.Met();
    EXPECT_TRUE(log.Contains("Physics body: position during a collision pass refused"));
    EXPECT_TRUE(log.Contains("category change during a collision pass refused"));
    EXPECT_TRUE(log.Contains("body change during a collision pass refused"));
    EXPECT_FLOAT_EQ(t.b.body->GetPosition()[0], 1.0f);
    EXPECT_EQ(t.c.geom->GetBody(), t.c.body.get());
    // Outside the pass the same changes go through.
    t.b.body->SetPosition({50, 0, 0});
    EXPECT_FLOAT_EQ(t.b.body->GetPosition()[0], 50.0f);
}

// Shapes may be added before the collision space exists. The requests then collect in pending, and
// a pass finds nothing to test. FinishLoading, called after CreateCollisionSpace, works through
// the queue.
TEST(PhysicsSpaceTest, RequestsBeforeTheCollisionSpaceWaitForIt) {
    PhysicsSpace space;
    space.SetGravity(VEC3_ZERO);
    Journal journal;
    Side a(space, "A", &journal, Sphere(), 0, ENABLED);
    Side b(space, "B", &journal, Sphere(), 0, ENABLED);
    b.Place({1, 0, 0});
    // A transform while the add waits: the request moves to the transform.
    b.geom->SetOffsetPosition({0.5f, 0, 0});
    auto gone = std::make_unique<SphereGeom>(1.0f);
    gone->AddToSpace(&space);
    // Destroyed while its own request to join is still waiting; working through the queue later
    // must not touch it.
    gone.reset();
    space.CollideAll();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(space.pending.size(), 4u);

    space.CreateCollisionSpace();
    space.FinishLoading();
    EXPECT_TRUE(space.pending.empty());
    space.CollideAll();
    EXPECT_FALSE(journal.empty());
    EXPECT_EQ(a.owner.contacts, 1);
}

// A mesh whose triangles belong to different owners.
class OwnedMesh : public TriMeshGeom {
public:
    using TriMeshGeom::TriMeshGeom;
    // Triangles 0 and 1 belong to the mesh's normal owner, 2 and up to the second one. That may be
    // null, as in the test with the sphere centred on the mesh.
    MessageHandler* GetOwner(int part) override { return part >= 2 ? second : owner; }
    MessageHandler* second = nullptr;
};

// Four triangles in the plane y = 0: 0 and 1 cover x < 0, 2 and 3 cover x > 0.
void FillStrip(std::vector<Vec3>& vertices, std::vector<std::uint32_t>& triangles) {
    vertices = {{-10, 0, -10}, {0, 0, -10}, {0, 0, 10}, {-10, 0, 10}, {10, 0, -10}, {10, 0, 10}};
    triangles = {0, 3, 2, 0, 2, 1, 1, 2, 5, 1, 5, 4};
}

// True if an entry starts with the prefix; rfind with position 0 looks only at the start. "N:"
// matches any message to N, "N:triangle" just that kind.
bool Has(const Journal& journal, const std::string& prefix) {
    return std::any_of(journal.begin(), journal.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
}

TEST(PhysicsSpaceTest, TriangleCallbackAsksTheTrianglesOwners) {
    SpaceFixture f;
    Journal journal;
    Recorder meshOwner("M", &journal);
    Recorder secondOwner("N", &journal);
    OwnedMesh mesh;
    mesh.owner = &meshOwner;
    mesh.second = &secondOwner;
    FillStrip(mesh.Vertices(), mesh.Triangles());
    ASSERT_TRUE(mesh.Build());
    mesh.AddToSpace(&f.space);
    Side ball(f.space, "S", &journal, Sphere(), 0, ENABLED);
    // The ball spans x from -6 to -4 and dips 0.5 into the mesh, so it can touch only triangles 0
    // and 1, and the second owner must not be asked.
    ball.Place({-5, 0.5f, 0});
    f.space.CollideAll();
    EXPECT_TRUE(Has(journal, "M:triangle"));
    EXPECT_TRUE(Has(journal, "S:triangle"));
    EXPECT_FALSE(Has(journal, "N:"));
    EXPECT_GT(ball.owner.contacts, 0);
    // Releases the joints of this pass, so the count checked after the next one starts from zero.
    f.space.Step(1.0f / 75.0f);

    // Over the second owner's triangles: it is asked, and its drop leaves no contact.
    journal.clear();
    ball.owner.contacts = 0;
    ball.Place({5, 0.5f, 0});
    secondOwner.onTriangle = [](kxTriangleContact& t) { t.accept = 0; };
    f.space.CollideAll();
    EXPECT_TRUE(Has(journal, "N:triangle"));
    EXPECT_FALSE(Has(journal, "M:triangle")) << ::testing::PrintToString(journal);
    EXPECT_EQ(ball.owner.contacts, 0);
    EXPECT_EQ(f.space.contactJointsInUse, 0u);
    f.space.Step(1.0f / 75.0f);

    // A triangle handler that destroys the ball ends the pair safely.
    journal.clear();
    // Runs while the collider is still busy with the pair. If a second triangle asks again,
    // resetting the empty pointers does nothing.
    secondOwner.onTriangle = [&](kxTriangleContact&) {
        ball.body.reset();
        ball.geom.reset();
    };
    f.space.CollideAll();
    EXPECT_EQ(f.space.contactJointsInUse, 0u);
    f.space.Step(1.0f / 75.0f);
}

TEST(PhysicsSpaceTest, BadMeshesAreRefusedAndCollideWithNothing) {
    SpaceFixture f;
    LogCapture log;
    Journal journal;
    TriMeshGeom empty;
    EXPECT_FALSE(empty.Build());
    EXPECT_TRUE(log.Contains("empty mesh"));

    auto* shared = new TriMeshData();
    TriMeshGeom bad(shared);
    // The count goes from 1 to 2 when the geometry takes the data and back to 1 here, so the
    // geometry is now the only holder. It still is after the failed build.
    shared->Release(); // the geometry keeps it
    FillStrip(bad.Vertices(), bad.Triangles());
    // With six vertices the valid indices are 0 to 5, so 6 is the first one out of range.
    bad.Triangles()[4] = 6;
    EXPECT_FALSE(bad.Build());
    EXPECT_TRUE(log.Contains("triangle index 6 beyond 6 vertices"));
    EXPECT_EQ(shared->count.load(), 1);

    Recorder emptyOwner("E", &journal);
    empty.owner = &emptyOwner;
    bad.owner = &emptyOwner;
    // A mesh whose build failed may still join a space. The ball overlaps the plane of the strip,
    // so a usable mesh would give contacts here.
    empty.AddToSpace(&f.space);
    bad.AddToSpace(&f.space);
    Side ball(f.space, "S", &journal, Sphere(), GeomActive, ENABLED);
    ball.Place({1, 0, 1});
    f.space.CollideAll();
    for (const std::string& entry : journal) {
        EXPECT_EQ(entry.find(":contact"), std::string::npos) << entry;
    }
}

TEST(PhysicsSpaceTest, MeshDataIsSharedByCount) {
    TriMeshGeom first;
    FillStrip(first.Vertices(), first.Triangles());
    ASSERT_TRUE(first.Build());
    {
        // Shares the data instead of copying it: the count is 2 while both exist and drops to 1 at
        // the end of the block.
        TriMeshGeom second(first.meshData);
        EXPECT_EQ(first.meshData->count.load(), 2);
    }
    EXPECT_EQ(first.meshData->count.load(), 1);
}

TEST(PhysicsSpaceTest, PairWithoutSpaceSendsContactsOnly) {
    Journal journal;
    Recorder ownerA("A", &journal);
    Recorder ownerB("B", &journal);
    BoxGeom a({1, 1, 1});
    PlaneGeom b(0, 1, 0, 0);
    a.owner = &ownerA;
    b.owner = &ownerB;
    a.SetPosition({0, 0.9f, 0});
    // No space is involved, so the pair is tested at once and both owners hear of the four corner
    // points, 0.1 deep. At a height of 5 the underside is at 4, and the call returns false.
    EXPECT_TRUE(a.CollideWith(&b));
    EXPECT_EQ(ownerA.contacts, 4);
    EXPECT_EQ(ownerB.contacts, 4);
    a.SetPosition({0, 5, 0});
    EXPECT_FALSE(a.CollideWith(&b));
}

// Non-finite contacts never become joints: a handler's NaN, and the collider's own NaN for a sphere
// centred on the mesh, which no owner is told of.
TEST(PhysicsSpaceTest, NonFiniteContactsAreSkippedAndLogged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        void (*answer)(kxContact&, float nan);
    };
    const Case cases[] = {
        {"depth", [](kxContact& c, float nan) { c.depth = nan; }},
        {"normal", [](kxContact& c, float nan) { c.normal.y = nan; }},
        {"friction", [](kxContact& c, float nan) { c.frictionFactor = nan; }},
        {"friction direction",
         [](kxContact& c, float nan) {
             c.frictionDirection = {nan, 0, 0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsSpaceTestBoxOnPlane s;
        LogCapture log;
        int seen = 0;
        s.box.owner.onContact = [&](kxContact& contact) {
            // Spoils only the first of the four points, which shows that a bad contact is skipped
            // alone and the rest of the pair goes on.
            if (seen++ == 0) {
                c.answer(contact, nan);
            }
        };
        s.Pass();
        EXPECT_EQ(s.f.space.contactJointsInUse, 3u) << "the other three points make joints";
        EXPECT_TRUE(log.Contains("Physics contact with non-finite values skipped"));
        s.f.space.Step(1.0f / 75.0f);
        EXPECT_TRUE(std::isfinite(s.box.body->GetPosition()[1]));
    }

    SpaceFixture f;
    Journal journal;
    OwnedMesh mesh;
    FillStrip(mesh.Vertices(), mesh.Triangles());
    ASSERT_TRUE(mesh.Build());
    mesh.AddToSpace(&f.space);
    Side ball(f.space, "S", &journal, Sphere(), GeomActive, NO_BODY);
    ball.geom->flags |= 0x20;
    ball.Place({0, 0, 0});
    std::vector<float> depths;
    // Collects the depths the owner is told of, all of which must be finite. The log line then
    // shows that the collider did produce a non-finite contact and that it was dropped before any
    // message.
    ball.owner.onContact = [&](kxContact& contact) { depths.push_back(contact.depth); };
    LogCapture log;
    f.space.CollideAll();
    for (float depth : depths) {
        EXPECT_TRUE(std::isfinite(depth));
    }
    EXPECT_TRUE(log.Contains("Physics contact with non-finite values skipped")) << depths.size();
}

// Sizes the library aborts on are refused: a shape made with one has no library geometry, joins no
// space, meets nothing and takes every later call; a resize keeps the size the shape had.
TEST(PhysicsSpaceTest, UnusableSizesMakeNoGeometryAndResizesKeepTheOldSize) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A std::function here, because some of the lambdas capture nan or inf, which a plain
        // function pointer could not hold.
        std::function<std::unique_ptr<PhysicsGeom>()> make;
        const char* logged;
    };
    const Case cases[] = {
        {"box NaN",
         [&] {
             return std::make_unique<BoxGeom>(Vec3{nan, 1, 1});
         },
         "box half extents"},
        {"box negative",
         [] {
             return std::make_unique<BoxGeom>(Vec3{1, -1, 1});
         },
         "box half extents"},
        {"box infinite",
         [&] {
             return std::make_unique<BoxGeom>(Vec3{1, 1, inf});
         },
         "box half extents"},
        {"sphere NaN", [&] { return std::make_unique<SphereGeom>(nan); }, "sphere radius"},
        {"sphere negative", [] { return std::make_unique<SphereGeom>(-2.0f); }, "sphere radius"},
        {"sphere infinite", [&] { return std::make_unique<SphereGeom>(inf); }, "sphere radius"},
        {"ray NaN", [&] { return std::make_unique<RayGeom>(nan); }, "ray length"},
        {"ray negative", [] { return std::make_unique<RayGeom>(-1.0f); }, "ray length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceFixture f;
        Journal journal;
        LogCapture log;
        std::unique_ptr<PhysicsGeom> made = c.make();
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(made->geometry, nullptr);
        Side bad(f.space, "X", &journal, std::move(made), GeomActive, ENABLED);
        Side ball(f.space, "S", &journal, Sphere(), GeomActive, ENABLED);
        bad.Place({0, 0, 0});
        // Both shapes sit at the origin, so any usable size would overlap the ball. The silent
        // journal is therefore down to the missing library geometry.
        ball.Place({0, 0, 0});
        bad.geom->SetRotation({0, 0, 0, 1});
        bad.geom->SetCategoryBits(1);
        bad.geom->SetCollideBits(1);
        bad.geom->SetOffsetPosition({1, 0, 0});
        bad.geom->Enable();
        f.space.CollideAll();
        f.space.Step(1.0f / 75.0f);
        // The message is only built when the check fails, so front() is not called on an empty
        // journal.
        EXPECT_TRUE(journal.empty()) << journal.front();
        EXPECT_FALSE(PhysicsSpace::CollidePair(&f.space, bad.geom.get(), ball.geom.get()));
        EXPECT_FALSE(bad.geom->CollideWith(ball.geom.get()));
        EXPECT_EQ(bad.geom->GetBody(), nullptr);
        // Filled with ones, so that a zero shows GetBounds wrote the array even without a
        // geometry.
        float bounds[6] = {1, 1, 1, 1, 1, 1};
        bad.geom->GetBounds(bounds);
        EXPECT_EQ(bounds[3], 0.0f);
        if (auto* box = dynamic_cast<BoxGeom*>(bad.geom.get())) {
            // A good size does not bring the shape to life later: the box still has no library
            // geometry and reports extents of 0.
            box->SetHalfExtents({1, 1, 1});
            EXPECT_EQ(box->GetExtents().x, 0.0f);
        }
        bad.body->SetGeom(nullptr);
    }

    struct Resize {
        const char* name;
        float value;
    };
    for (const Resize& r : {Resize{"NaN", nan}, Resize{"negative", -1.0f}, Resize{"infinite", inf}}) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        BoxGeom box({1, 2, 3});
        // One bad component refuses the whole resize: the new y of 1 is valid, yet the old 2
        // stays.
        box.SetHalfExtents({r.value, 1, 1});
        EXPECT_EQ(box.GetExtents().y, 2.0f);
        SphereGeom sphere(2.0f);
        sphere.SetRadius(r.value);
        EXPECT_EQ(sphere.GetRadius(), 2.0f);
        RayGeom ray(5.0f);
        ray.SetLength(r.value);
        EXPECT_EQ(ray.GetLength(), 5.0f);
        EXPECT_TRUE(log.Contains("the size is kept"));
        EXPECT_TRUE(log.Contains("the radius is kept"));
        EXPECT_TRUE(log.Contains("the length is kept"));
    }
    // Sizes of 0 are shapes the library takes: a point, a flat box, a wheel without a radius.
    SphereGeom point(0.0f);
    EXPECT_NE(point.geometry, nullptr);
    BoxGeom flat({1, 0, 1});
    EXPECT_NE(flat.geometry, nullptr);
    flat.SetHalfExtents({2, 0, 0});
    EXPECT_EQ(flat.GetExtents().x, 2.0f);
}

// The library aborts on normalising a ray's zero or non-finite direction when it collides it.
TEST(PhysicsSpaceTest, AZeroOrNonFiniteRayIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Vec3 start;
        Vec3 direction;
    };
    for (const Case& c :
         {Case{"zero direction", {0, 5, 0}, {0, 0, 0}}, Case{"NaN direction", {0, 5, 0}, {nan, 0, 0}},
          Case{"infinite direction", {0, 5, 0}, {0, -inf, 0}}, Case{"NaN start", {nan, 5, 0}, {0, -1, 0}}}) {
        SCOPED_TRACE(c.name);
        SpaceFixture f;
        Journal journal;
        LogCapture log;
        auto ray = std::make_unique<RayGeom>(10.0f);
        // A valid ray pointing up comes first, so the refused call has something to leave
        // untouched; direction.y must still be 1 afterwards.
        ray->Set({0, 5, 0}, {0, 1, 0});
        ray->Set(c.start, c.direction);
        EXPECT_TRUE(log.Contains("Physics geometry: ray"));
        Vec3 start;
        Vec3 direction;
        ray->Get(start, direction);
        EXPECT_EQ(direction.y, 1.0f) << "the ray is kept";
        Side side(f.space, "R", &journal, std::move(ray), GeomActive, NO_BODY);
        Side ball(f.space, "S", &journal, Sphere(), GeomActive, NO_BODY);
        ball.Place({0, 0, 0});
        // No check follows: the test passes if the library gets through the pass without aborting
        // on the ray.
        f.space.CollideAll();
    }
}

} // namespace
