// The scripted pedestrian: what kxPedScript does, the sight of its target through the view ray, the
// removal of the dead far from the camera, the queries it answers, and its skeleton advancing once per
// frame.

#include "characters/tests/PedFixture.h"
#include "core/objects/Payloads.h"
#include "world/ViewRay.h"
#include "world/physics/PhysicsPayloads.h"

#include <cmath>

namespace {

class ScriptPedTest : public PedFixture {
protected:
    // The mode counts together with its flag. Aim leaves the flag alone, so a script made by it
    // gives a target without asking for a state.
    static kxPedScript Mode(std::uint32_t mode) {
        kxPedScript script;
        script.hasMode = 1;
        script.mode = mode;
        return script;
    }
    static kxPedScript Aim(std::uint32_t target) {
        kxPedScript script;
        script.target = target;
        return script;
    }
};

TEST_F(ScriptPedTest, PedScriptSetsModeHitPointsAndTarget) {
    // The three scripts differ in one thing each: dead is both with mode 3 in place of 0, and
    // first lacks the second hit points.
    kxPedScript both = Mode(0);
    both.hasFirstHitPoints = 1;
    both.firstHitPoints = 10.0f;
    both.hasSecondHitPoints = 1;
    both.secondHitPoints = 40.0f;
    kxPedScript dead = both;
    dead.mode = 3;
    kxPedScript first = Mode(0);
    first.hasFirstHitPoints = 1;
    first.firstHitPoints = 10.0f;
    struct Case {
        const char* name;
        std::vector<kxPedScript> scripts;
        std::uint32_t state;
        float health;
        std::uint32_t targetId;
        std::size_t links;
    };
    // A new pedestrian has 50 health. Mode 3 alone takes it to 0, but hit points in the same
    // script still apply, so a dead one can hold 40. Two target scripts leave two links even when
    // the second names no target, and then the earlier id 77 is kept.
    const std::vector<Case> cases = {
        {"dead with hit points", {dead}, kxSmartPed::STATE_DEAD, 40.0f, 0, 0},
        {"dead without", {Mode(3)}, kxSmartPed::STATE_DEAD, 0.0f, 0, 0},
        {"walk stays idle", {Mode(1)}, kxSmartPed::STATE_IDLE, 50.0f, 0, 0},
        {"the second hit points win", {both}, kxSmartPed::STATE_IDLE, 40.0f, 0, 0},
        {"only the first", {first}, kxSmartPed::STATE_IDLE, 10.0f, 0, 0},
        {"two targets", {Aim(77), Aim(78)}, kxSmartPed::STATE_IDLE, 50.0f, 78, 2},
        {"no target keeps the last", {Aim(77), Aim(0)}, kxSmartPed::STATE_IDLE, 50.0f, 77, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a pedestrian of its own, because links and health from an earlier script
        // would add to the next result.
        kxScriptPed* pedestrian = Spawn();
        for (const kxPedScript& script : c.scripts) {
            Script(*pedestrian, script);
        }
        EXPECT_EQ(pedestrian->state, c.state);
        EXPECT_EQ(pedestrian->health, c.health);
        // Scripted hit points change the current health only; the maximum stays at 50.
        EXPECT_EQ(pedestrian->maxHealth, 50.0f);
        EXPECT_EQ(pedestrian->targetId, c.targetId);
        EXPECT_EQ(pedestrian->startNode.links.size(), c.links);
        // Both node pointers lead to members of the pedestrian itself: the start node always in
        // these cases, and the target node once a target script has come.
        EXPECT_EQ(pedestrian->previousNode, &pedestrian->startNode);
        EXPECT_EQ(pedestrian->currentNode, c.links != 0 ? &pedestrian->targetNode : nullptr);
        // No frame has run yet, so the animation of dying must be the last track and stand at its
        // very start.
        if (c.state == kxSmartPed::STATE_DEAD) {
            EXPECT_FALSE(pedestrian->falling);
            EXPECT_EQ(pedestrian->skeleton->LastTrackAnimation(), walker->dieBackAnim.get());
            EXPECT_EQ(pedestrian->skeleton->LastTrackTime(), 0.0f);
        }
        scene->Destroy(pedestrian);
    }
}

TEST_F(ScriptPedTest, ACustomAnimationReplacesTheIdleOneOnlyInModeZero) {
    auto custom = pedtest::TwoFrameAnimation();
    // The same script with its animation flag set is sent in both modes; in mode 1 the custom
    // animation is ignored and the idle one stays.
    for (const std::uint32_t mode : {0u, 1u}) {
        kxScriptPed* pedestrian = Spawn();
        // The skeleton is given the animation before the script names it. Both get a plain
        // pointer, while custom keeps the ownership.
        pedestrian->skeleton->AddAnimation(custom.get());
        kxPedScript script = Mode(mode);
        script.useAnimation = 1;
        script.animation = custom.get();
        Script(*pedestrian, script);
        EXPECT_EQ(pedestrian->skeleton->LastTrackAnimation(),
                  mode == 0 ? custom.get() : walker->idleAnim.get());
        scene->Destroy(pedestrian);
    }
}

TEST_F(ScriptPedTest, AWallHidesTheTargetAndTheRayIsCastEveryQuarterSecond) {
    // The wall stands at x = 100, halfway between the pedestrian at the origin and the target at x
    // = 200.
    BoxGeom wall({5.0f, 200.0f, 200.0f});
    wall.SetPosition({100.0f, 0.0f, 0.0f});
    // The game keeps a plain pointer to a wall on this test's stack, so it is set back to null
    // before the wall goes.
    game->collisionMesh = &wall;
    SightTarget* target = AddTarget({200.0f, 20.0f, 0.0f});
    kxScriptPed* pedestrian = Spawn();
    Script(*pedestrian, Aim(target->id));
    // Starting from the opposite value shows that the frame itself decided the sight.
    pedestrian->targetInSight = true;
    Frame({pedestrian->id});
    EXPECT_FALSE(pedestrian->targetInSight);

    // Moved far off along z, the wall no longer crosses the line to the target, so a later cast
    // has to find it.
    wall.SetPosition({100.0f, 0.0f, 1000.0f});
    std::vector<int> castFrames;
    kxViewRay& ray = game->ViewRay();
    // The frame before this loop has already cast. With 16 frames between casts the next fall on
    // frames 15, 31 and 47, and the one after on 63, past the 60 run here.
    for (int frame = 0; frame < 60; ++frame) {
        ray.nearestDistance = -1.0f; // a cast sets it anew
        Frame({pedestrian->id});
        if (ray.nearestDistance != -1.0f) {
            castFrames.push_back(frame);
        }
    }
    EXPECT_TRUE(pedestrian->targetInSight);
    // The first frame cast; then one cast each quarter second (15 frames of 1/60 s, the timer
    // crossing 0 on the 15th or 16th).
    ASSERT_EQ(castFrames.size(), 3u);
    for (std::size_t i = 1; i < castFrames.size(); ++i) {
        EXPECT_GE(castFrames[i] - castFrames[i - 1], 15);
        EXPECT_LE(castFrames[i] - castFrames[i - 1], 16);
    }
    game->collisionMesh = nullptr;
}

// The wall would hide the target from a ray, so the case that ends in sight can only have been
// decided from the health values.
TEST_F(ScriptPedTest, TargetsWithoutHealthDecideWithoutARay) {
    BoxGeom wall({5.0f, 200.0f, 200.0f});
    wall.SetPosition({100.0f, 0.0f, 0.0f});
    game->collisionMesh = &wall;
    struct Case {
        const char* name;
        float health;
        float maxHealth;
        bool inSight;
    };
    // A maximum of 0 counts as seen whatever the wall; a target that has a maximum but no health
    // left counts as not seen.
    for (const Case& c : {Case{"no maximum", 100.0f, 0.0f, true}, Case{"no health", 0.0f, 100.0f, false}}) {
        SCOPED_TRACE(c.name);
        SightTarget* target = AddTarget({200.0f, 20.0f, 0.0f});
        target->health = c.health;
        target->maxHealth = c.maxHealth;
        kxScriptPed* pedestrian = Spawn();
        Script(*pedestrian, Aim(target->id));
        // The sight starts as the opposite of what is expected, so leaving it untouched would fail
        // the check.
        pedestrian->targetInSight = !c.inSight;
        // A cast would overwrite this mark; finding -1 again after the frame proves that no ray
        // was used.
        game->ViewRay().nearestDistance = -1.0f;
        Frame({pedestrian->id});
        EXPECT_EQ(pedestrian->targetInSight, c.inSight);
        EXPECT_EQ(game->ViewRay().nearestDistance, -1.0f);
        scene->Destroy(pedestrian);
        scene->Destroy(target);
    }
    game->collisionMesh = nullptr;
}

TEST_F(ScriptPedTest, AMissingTargetLeavesTheSightAndAnIdleWatcherTurnsToItsTarget) {
    kxScriptPed* pedestrian = Spawn();
    // No object has this id, so there is nothing to decide on and the sight keeps the value set
    // below.
    Script(*pedestrian, Aim(9999));
    pedestrian->targetInSight = true;
    Frame({pedestrian->id});
    EXPECT_TRUE(pedestrian->targetInSight);

    SightTarget* target = AddTarget({200.0f, 20.0f, 0.0f});
    Script(*pedestrian, Aim(target->id));
    // At 1/60 second a frame this gives the pedestrian two seconds to finish its turn.
    Frames(120, {pedestrian->id});
    Matrix44 frame;
    pedestrian->GetRotationMatrix(frame);
    EXPECT_NEAR(frame.At(2, 0), 1.0f, 1e-3f); // looks along +x
    // It turns on the spot: an idle pedestrian does not walk toward its target.
    EXPECT_FLOAT_EQ(pedestrian->Position().x, 0.0f);
}

TEST_F(ScriptPedTest, TheDeadAreRemovedPast4000UnitsFromTheCamera) {
    ASSERT_NE(game->camera, nullptr);
    // With the camera at the origin, the x at which a pedestrian is placed is its distance from
    // the camera.
    game->camera->Position = {};
    for (const float distance : {3999.0f, 4001.0f}) {
        SCOPED_TRACE(distance);
        kxScriptPed* pedestrian = Spawn({distance, 0.0f, 0.0f});
        // The id is kept apart because the pedestrian may be gone after the frame, and its pointer
        // must not be used then.
        const std::uint32_t id = pedestrian->id;
        Script(*pedestrian, Mode(3));
        Frame({id});
        // The lookup comes after the flush, so that a removal asked for during the frame has taken
        // effect.
        scene->FlushDestroyed();
        EXPECT_EQ(scene->Find(id) != nullptr, distance < 4000.0f);
        // The one at 3999 is still there and is removed by hand, which leaves the scene empty of
        // it for the next distance.
        if (MessageHandler* left = scene->Find(id)) {
            scene->Destroy(left);
        }
    }
}

TEST_F(ScriptPedTest, QueriesAnswerWithThePlacementAndOwnIdAndCollisionsAreVetoed) {
    const Quat facing = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
    kxScriptPed* pedestrian = Spawn({1.0f, 2.0f, 3.0f}, facing);
    pedestrian->priority = 0.35f;
    kxOrientation placement;
    // The message arrives with values of its own. Position and rotation must be overwritten by the
    // answer, the vector must come back as sent, and none of it may move the pedestrian.
    placement.position = {9.0f, 9.0f, 9.0f};
    placement.vector = {4.0f, 5.0f, 6.0f};
    pedestrian->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0);
    EXPECT_NEAR(placement.position.y, 2.0f, 1e-4f);
    EXPECT_NEAR(placement.rotation.y, facing.y, 1e-5f);
    EXPECT_EQ(placement.vector.z, 6.0f);
    EXPECT_FLOAT_EQ(pedestrian->Position().x, 1.0f); // not moved

    kxTargetMessage reply;
    pedestrian->HandleMessage(kxTargetMessageName.id, &reply, sizeof reply, 0);
    EXPECT_EQ(reply.target, pedestrian->id);
    // The reported point lies 10 above the logical position: 2 + 10 = 12.
    EXPECT_NEAR(reply.position.y, 12.0f, 1e-4f);
    EXPECT_EQ(reply.value.x, 50.0f);
    EXPECT_EQ(reply.value.y, 50.0f);
    EXPECT_EQ(reply.value.z, 0.5f);
    // The last part of the value carries the priority set at the top of this test.
    EXPECT_EQ(reply.value.w, 0.35f);

    kxGetGeometry geometry;
    pedestrian->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    // The pedestrian is its own geometry; the answer is the address of its PhysicsGeom base.
    EXPECT_EQ(geometry.geometry, static_cast<PhysicsGeom*>(pedestrian));

    kxCollision collision(pedestrian, ground.get());
    pedestrian->HandleMessage(kxCollisionName.id, &collision, sizeof collision, 0);
    EXPECT_EQ(collision.accept, 0);

    // Listener 5 is added twice and deleted once, and must then be gone entirely, leaving just 6.
    for (const std::uint32_t listener : {5u, 5u, 6u}) {
        kxAddEntityListener add;
        add.listener = listener;
        pedestrian->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    }
    kxDelEntityListener del;
    del.listener = 5;
    pedestrian->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);
    EXPECT_EQ(pedestrian->listeners, std::vector<std::uint32_t>{6});
}

TEST_F(ScriptPedTest, DamageNeverHurtsButABlowOfTypeOneTurnsTheFigure) {
    kxScriptPed* pedestrian = Spawn();
    kxDamageMessage damage;
    // Twenty times the health, so that even a small share of it would show.
    damage.value = 1000.0f;
    damage.kind = 1;
    pedestrian->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    EXPECT_EQ(pedestrian->health, 50.0f);

    // The message is handed over as plain memory with its size, so this struct has to keep the
    // layout the handler reads; the assertion on 48 bytes guards against a field changing size.
    struct Blow {
        kxDamageMessage damage;
        Vec3 point;
        Vec3 direction;
        float value = 0.0f;
    };
    static_assert(sizeof(Blow) == 48);
    for (const std::uint32_t kind : {2u, 1u}) {
        // The facing is reset for each kind, so a turn made by one blow is not carried into the
        // next.
        pedestrian->SetRotation({0.0f, 0.0f, 0.0f, 1.0f});
        Blow blow;
        blow.damage = damage;
        blow.damage.kind = kind;
        // The blow runs along z, the way the figure faces after the reset. Unturned, its facing
        // has an x part of 0; turned across the blow, the x part is 1 or -1, hence the absolute
        // value in the check.
        blow.direction = {0.0f, 0.0f, 1.0f};
        pedestrian->HandleMessage(kxExtDamageMessageName.id, &blow, sizeof blow, 0);
        EXPECT_EQ(pedestrian->health, 50.0f);
        Matrix44 frame;
        pedestrian->GetRotationMatrix(frame);
        // Type 1 leaves it facing across the blow (left or right), any other type as it was.
        EXPECT_NEAR(std::fabs(frame.At(2, 0)), kind == 1 ? 1.0f : 0.0f, 1e-4f);
    }
}

TEST_F(ScriptPedTest, TheSkeletonAdvancesOncePerFrameWithTheMainViewsTest) {
    kxScriptPed* pedestrian = Spawn();
    auto* view = static_cast<kxCamera*>(game->camera);
    ASSERT_NE(view, nullptr);
    // The first frame runs without the view and the other 19 with it. If the update and the view's
    // test each advanced the skeleton, the time would come to 1 + 2 * 19 = 39 steps instead of 20.
    Frames(1, {pedestrian->id});
    for (int i = 0; i < 19; ++i) {
        Frame({pedestrian->id}, view);
    }
    EXPECT_NEAR(pedestrian->skeleton->LastTrackTime(), 20.0f * STEP, 1e-4f);

    // A frame of the view alone (no update) advances it once too; a second test in it does not.
    ++Engine.frameCounter;
    // The counter was raised by hand to begin a new frame, so the first test adds step 21 and the
    // second finds the frame already counted.
    for (int i = 0; i < 2; ++i) {
        kxVisTest test;
        test.camera = view;
        pedestrian->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    }
    EXPECT_NEAR(pedestrian->skeleton->LastTrackTime(), 21.0f * STEP, 1e-4f);
}

TEST_F(ScriptPedTest, APedestrianSeesAnotherPedestrian) {
    walker->boxCentre = {}; // the point a pedestrian reports, 10 above its position, inside its box
    // The line of sight ends at a point within the target's own box, so it enters that box on the
    // way; this must not count as the target being hidden.
    kxScriptPed* target = Spawn({0.0f, 0.0f, -200.0f});
    kxScriptPed* pedestrian = Spawn();
    Script(*pedestrian, Aim(target->id));
    Frame({pedestrian->id});
    EXPECT_TRUE(pedestrian->targetInSight);
}

TEST_F(ScriptPedTest, TheDemoWalkerAnimatesItsOwnSkeleton) {
    // The pedestrian works with a plain pointer to this definition, so it is destroyed at the end
    // of the test while the definition still lives.
    std::unique_ptr<PedDefinition> demo(LoadPedDefinition(u"Walker"));
    auto* pedestrian = new kxScriptPed(game, demo.get());
    scene->Add(pedestrian);
    Skeleton& skeleton = *pedestrian->skeleton;
    EXPECT_FALSE(skeleton.Bones.empty());
    // The pedestrian has a skeleton apart from the definition's preview one, so playing its
    // animation does not move the preview.
    EXPECT_NE(&skeleton, demo->previewSkeleton.get());
    EXPECT_EQ(skeleton.RootMotionEnabled, 0);
    EXPECT_EQ(skeleton.LastTrackAnimation(), demo->idleAnim.get());
    Frames(6, {pedestrian->id});
    EXPECT_NEAR(skeleton.LastTrackTime(), 6.0f * STEP, 1e-4f);
    scene->Destroy(pedestrian);
}

} // namespace
