// The pedestrian entity: its states and their animations, reaching a node, the fall step's ground
// planes and the box's offset from the logical position.

#include "characters/tests/PedFixture.h"
#include "world/physics/PhysicsPayloads.h"

#include <cmath>
#include <thread>

namespace {

class SmartPedTest : public PedFixture {};

TEST_F(SmartPedTest, TheBoxSitsAboveTheLogicalPositionAndTheBodyIsDrawnBetween) {
    kxScriptPed* pedestrian = Spawn({10.0f, 5.0f, -3.0f});
    // The qualified call reads the box's own centre, while Position() gives the logical position
    // below it.
    const float* centre = pedestrian->BoxGeom::GetPosition();
    EXPECT_FLOAT_EQ(centre[1], 5.0f + 19.0f * PedScale);
    EXPECT_NEAR(pedestrian->Position().y, 5.0f, 1e-4f);
    EXPECT_FLOAT_EQ(pedestrian->cachedPosition.x, 10.0f);
    // The box's centre is 19 and its half height 9, both times PedScale, so its underside is 19 -
    // 9 = 10 above the logical position, the same height as the origin for drawing.
    EXPECT_FLOAT_EQ(pedestrian->RenderOrigin().y, 5.0f + 10.0f * PedScale);
    EXPECT_FLOAT_EQ(pedestrian->GetExtents().y, 9.0f * PedScale); // half extents
    EXPECT_EQ(pedestrian->GetCategoryBits(), 0x1004u);
    EXPECT_TRUE(pedestrian->IsA(kxSmartPedName.id));
    EXPECT_EQ(pedestrian->health, 50.0f);
}

TEST_F(SmartPedTest, TheCurrentStateRestartsNothingAndStrafingContinuesTheLastTrack) {
    kxScriptPed* pedestrian = Spawn();
    Skeleton& skeleton = *pedestrian->skeleton;
    ASSERT_EQ(pedestrian->state, kxSmartPed::STATE_IDLE);
    ASSERT_EQ(skeleton.LastTrackAnimation(), walker->idleAnim.get());
    Frames(18, {pedestrian->id});
    // 18 frames of 1/60 second bring the idle track to 0.3 seconds, a time that a restart would
    // visibly lose.
    const float reached = skeleton.LastTrackTime();
    ASSERT_NEAR(reached, 0.3f, 1e-4f);
    const std::size_t tracks = skeleton.Tracks.size();

    // Setting the state it is already in must neither add a track nor rewind the running one.
    pedestrian->SetState(kxSmartPed::STATE_IDLE);
    EXPECT_EQ(skeleton.Tracks.size(), tracks);
    EXPECT_EQ(skeleton.LastTrackTime(), reached);

    // The strafing animation takes over at the time the idle track had reached, whereas walking
    // below starts from 0.
    pedestrian->SetState(kxSmartPed::STATE_STRAFE_SHOOT);
    EXPECT_EQ(skeleton.LastTrackAnimation(), walker->strafeLeftShootAnim.get());
    EXPECT_EQ(skeleton.LastTrackTime(), reached);

    pedestrian->SetState(kxSmartPed::STATE_WALK);
    EXPECT_EQ(skeleton.LastTrackAnimation(), walker->walkAnim.get());
    EXPECT_EQ(skeleton.LastTrackTime(), 0.0f);
}

TEST_F(SmartPedTest, ANodeCountsAsReachedBelowTwiceTheRootOfTheArrivalFactor) {
    struct Case {
        float distance;
        bool reached;
    };
    // With an arrival factor of 1 the limit is 2 * sqrt(1) = 2, and the distance must be less: 1.9
    // arrives and goes idle, exactly 2.0 walks on.
    for (const Case c : {Case{1.9f, true}, Case{2.0f, false}}) {
        SCOPED_TRACE(c.distance);
        kxScriptPed* pedestrian = Spawn();
        // The pedestrian holds a pointer to this local node, so it is destroyed before the node
        // goes out of scope.
        WorldPathNode end{{c.distance, 0.0f, 0.0f}, {}};
        pedestrian->arrivalFactor = 1.0f;
        pedestrian->currentNode = &end;
        pedestrian->SetState(kxSmartPed::STATE_WALK);
        Frame({pedestrian->id});
        EXPECT_EQ(pedestrian->state, c.reached ? kxSmartPed::STATE_IDLE : kxSmartPed::STATE_WALK);
        scene->Destroy(pedestrian);
    }
}

TEST_F(SmartPedTest, ContactsOnOnePlaneMergeAndKeepTheDeeperOne) {
    struct Hit {
        Vec3 normal;
        float height; // the contact point's y: the plane's d for an upward normal
        float depth;
    };
    struct Case {
        const char* name;
        std::vector<Hit> hits;
        std::vector<float> depths; // of the entries, in order
    };
    const Vec3 up{0.0f, 1.0f, 0.0f};
    const Vec3 nearlyUp{0.00009f, 1.0f, 0.0f};
    const Vec3 tilted{0.0002f, 1.0f, 0.0f};
    // Planes less than 1 apart merge: heights 0, 0.5 and 0.9 become one entry with the greatest
    // depth, 2, while exactly 1 apart gives two. A sideways part of 0.00009 in the normal still
    // merges and 0.0002 does not. A contact without depth leaves no entry.
    const std::vector<Case> cases = {
        {"same plane", {{up, 0.0f, 1.0f}, {up, 0.5f, 2.0f}, {up, 0.9f, 0.5f}}, {2.0f}},
        {"one apart", {{up, 0.0f, 1.0f}, {up, 1.0f, 2.0f}}, {1.0f, 2.0f}},
        {"normal within the tolerance", {{up, 0.0f, 3.0f}, {nearlyUp, 0.0f, 1.0f}}, {3.0f}},
        {"normal past it", {{up, 0.0f, 3.0f}, {tilted, 0.0f, 1.0f}}, {3.0f, 1.0f}},
        {"no depth", {{up, 0.0f, 0.0f}}, {}},
    };
    kxScriptPed* pedestrian = Spawn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One pedestrian serves all cases, so the contacts of the last case must be cleared and
        // its fall ended before the next hits arrive.
        pedestrian->StopFalling();
        for (const Hit& hit : c.hits) {
            kxContact contact;
            contact.geom = pedestrian;
            contact.otherGeom = ground.get();
            contact.position = {0.0f, hit.height, 0.0f};
            contact.normal = hit.normal;
            contact.depth = hit.depth;
            pedestrian->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
            // The contact is refused in each case, even when the pedestrian records it for its own
            // fall step.
            EXPECT_EQ(contact.accept, 0);
        }
        std::vector<float> depths;
        for (const PedContactPlane& entry : pedestrian->contacts) {
            depths.push_back(entry.depth);
        }
        EXPECT_EQ(depths, c.depths);
        // A recorded contact is enough to start a fall; the one without depth does not.
        EXPECT_EQ(pedestrian->falling, !c.depths.empty());
    }
}

TEST_F(SmartPedTest, OnlyASlopeSteeperThanWalkableKeepsTheFallSpeed) {
    kxScriptPed* pedestrian = Spawn();
    // The limit itself still counts as too steep: at 0.707 the speed of 50 is kept, and just above
    // it, at 0.7071, it drops to 10.
    for (const float y : {0.707f, 0.7071f}) {
        SCOPED_TRACE(y);
        pedestrian->StartFalling();
        pedestrian->fallSpeed = 50.0f;
        kxContact contact;
        contact.otherGeom = ground.get();
        // The x part is worked out from y so that the normal has length 1.
        contact.normal = {std::sqrt(1.0f - y * y), y, 0.0f};
        contact.depth = 0.5f;
        pedestrian->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
        EXPECT_EQ(pedestrian->fallSpeed, y > 0.707f ? 10.0f : 50.0f);
        pedestrian->StopFalling();
    }
}

TEST_F(SmartPedTest, AFallingPedestrianComesToStandOnASlopeOfTheMesh) {
    // A 20 degree slope rising along +x through the origin, of the world's static category.
    const float rise = std::tan(20.0f * 3.14159265f / 180.0f);
    TriMeshGeom slope;
    slope.Vertices() = {{-500.0f, -500.0f * rise, -500.0f},
                        {500.0f, 500.0f * rise, -500.0f},
                        {500.0f, 500.0f * rise, 500.0f},
                        {-500.0f, -500.0f * rise, 500.0f}};
    // This order of corners makes the normals of both triangles point up, out of the slope toward
    // the pedestrian.
    slope.Triangles() = {0, 2, 1, 0, 3, 2};
    ASSERT_TRUE(slope.Build());
    slope.SetCategoryBits(1);
    space->AddGeom(&slope);

    // It starts 5 above the surface: at x = 100 the slope is about 36.4 high, so the pedestrian
    // begins near 41.4.
    kxScriptPed* pedestrian = Spawn({100.0f, 100.0f * rise + 5.0f, 0.0f});
    pedestrian->StartFalling();
    // Each step drops the box a little and pushes it out along the plane's normal: it rests on the
    // slope's surface (its uphill bottom edge on it) and keeps the small standing speed.
    for (int check = 0; check < 2; ++check) {
        // The second round of 90 frames shows that the pedestrian stays at rest and does not sink
        // or leave the surface later.
        Frames(90, {pedestrian->id});
        float bounds[6];
        pedestrian->GetBounds(bounds);
        // The bounds hold the centre first and then the half extents, so this is the underside of
        // the box. Centre plus half extent along x gives its uphill edge, where the slope's height
        // is compared.
        const float lowest = bounds[1] - bounds[4];
        EXPECT_NEAR(lowest, (bounds[0] + bounds[3]) * rise, 1.0f);
        // Standing on the slope is still the falling state, held at a speed of 10.
        EXPECT_TRUE(pedestrian->falling);
        EXPECT_EQ(pedestrian->fallSpeed, 10.0f);
    }
    // The space must let go of the slope before this local object is destroyed.
    space->RemoveGeom(&slope);
}

TEST_F(SmartPedTest, TheSoundTimerFallsOncePerFrameAndEachThreadKeepsItsOwn) {
    kxScriptPed* first = Spawn();
    kxScriptPed* second = Spawn({50.0f, 0.0f, 0.0f});
    // Two pedestrians share this timer in the frame below; if each took its own step off, 1 - 2 *
    // STEP would be left.
    PedSoundTimer().timer = 1.0f;
    Frame({first->id, second->id});
    EXPECT_FLOAT_EQ(PedSoundTimer().timer, 1.0f - STEP);

    float other = -1.0f;
    // The new thread must see its own timer at 0 and not the value set above. The join comes
    // before the read, and the starting -1 shows that the thread has written.
    std::thread([&other] { other = PedSoundTimer().timer; }).join();
    EXPECT_EQ(other, 0.0f);
}

} // namespace
