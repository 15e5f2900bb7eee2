// Trams on hand-made tracks: advancing along records and junctions, the line's end, the visibility
// while the two points disagree on the lap, the box geometry and the engine sound.

#include "world/objects/Tram.h"

#include "core/UpdatePayload.h"
#include "render/Camera.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/NoteAudio.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <deque>
#include <gtest/gtest.h>

namespace {

// Records from point to point; `links` lists {from, to} successor pairs.
std::deque<TramTrackRecord> Track(const std::vector<std::pair<Vec3, Vec3>>& segments,
                                  const std::vector<std::pair<int, int>>& links) {
    // A deque keeps its elements where they are while it grows at the end and when it is moved
    // out, so the successor pointers between records stay valid for the caller.
    std::deque<TramTrackRecord> track;
    for (const auto& [a, b] : segments) {
        TramTrackRecord& record = track.emplace_back();
        record.start = a;
        record.end = b;
        record.direction = Vec3Sub(b, a);
        Vec3Normalize(record.direction);
    }
    for (const auto& [from, to] : links) {
        // A junction's branches are numbered in the order of the links, so that order decides
        // which one a seed picks.
        track[from].successors.push_back(&track[to]);
        track[to].hasPredecessor = true;
    }
    return track;
}

// Laps and seed keep their defaults, so two points made this way start out equal and choose alike.
TramPoint StartOf(const TramTrackRecord& record) {
    TramPoint point;
    point.record = &record;
    point.position = record.start;
    return point;
}

TEST(TramTrackTest, PointsMoveAlongRecordsAndTheEndTolerance) {
    auto track = Track({{{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 0, 10}}}, {{0, 1}});
    struct Case {
        float distance;
        const TramTrackRecord* record;
        Vec3 position;
    };
    // The record is 10 long, so the squared step is compared with 100. 99.8 is 0.2 short and stays
    // on the record; 99.95 is 0.05 short and moves on, carrying 9.9975 - 10 = -0.0025 along the
    // next record's +Z.
    const Case cases[] = {
        {4.0f, &track[0], {4, 0, 0}},
        {std::sqrt(99.8f), &track[0], {std::sqrt(99.8f), 0, 0}},
        // Within 0.1 of the squared rest: on to the next record (and the little overshoot back).
        {std::sqrt(99.95f), &track[1], {10, 0, -0.0025f}},
        {13.0f, &track[1], {10, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        TramPoint point = StartOf(track[0]);
        // The record passed here is where a line's end leads back to, and the count limits how
        // many records the walk may go through.
        AdvanceTramPoint(point, c.distance, &track[0], track.size());
        EXPECT_EQ(point.record, c.record);
        EXPECT_NEAR(point.position.x, c.position.x, 1e-3f);
        EXPECT_NEAR(point.position.z, c.position.z, 1e-3f);
        EXPECT_EQ(point.laps, 0u);
    }
}

TEST(TramTrackTest, EqualSeedsTakeEqualBranches) {
    // A junction at the end of record 0 onto records 1 and 2, and on each a second junction.
    auto track = Track({{{0, 0, 0}, {10, 0, 0}},
                        {{10, 0, 0}, {20, 0, 0}},
                        {{10, 0, 0}, {20, 0, 10}},
                        {{20, 0, 0}, {30, 0, 0}},
                        {{20, 0, 0}, {30, 0, 10}}},
                       {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}});
    TramPoint near = StartOf(track[0]);
    TramPoint far = StartOf(track[0]);
    AdvanceTramPoint(near, 12.0f, &track[0], track.size());
    AdvanceTramPoint(far, 3.0f, &track[0], track.size());
    // The far point covers 13 units in two calls and the near one 12 in a single call. Both pass
    // just the junction at 10, so the seed must advance per junction and not per call.
    AdvanceTramPoint(far, 10.0f, &track[0], track.size());
    EXPECT_EQ(near.record, far.record);
    // The first seed, 1013904223, is odd: the second successor.
    EXPECT_EQ(near.record, &track[2]);
    EXPECT_EQ(near.seed, 1013904223u);
    // Record 2 is about 14.1 long, so 20 more units take both points over its junction and not
    // beyond the record after it. Equal seeds must again give equal branches.
    AdvanceTramPoint(near, 20.0f, &track[0], track.size());
    AdvanceTramPoint(far, 20.0f, &track[0], track.size());
    EXPECT_EQ(near.record, far.record);
    EXPECT_EQ(near.seed, far.seed);
}

TEST(TramTrackTest, ALineEndJumpsBackAndACycleOfNoLengthEnds) {
    auto line = Track({{{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {20, 0, 0}}}, {{0, 1}});
    TramPoint point = StartOf(line[0]);
    // The line is 20 long, so 25 units pass its end once and leave 5 to cover from the start.
    AdvanceTramPoint(point, 25.0f, &line[0], line.size());
    EXPECT_EQ(point.record, &line[0]);
    EXPECT_EQ(point.laps, 1u);
    EXPECT_NEAR(point.position.x, 5.0f, 1e-4f);

    // Three records without length form a ring. Walking it never uses up any distance, so only the
    // record count can end the walk.
    auto still = Track({{{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}},
                       {{0, 1}, {1, 2}, {2, 0}});
    EXPECT_EQ(CountReachableRecords(&still[0]), 3u);
    TramPoint stuck = StartOf(still[0]);
    AdvanceTramPoint(stuck, 5.0f, &still[0], CountReachableRecords(&still[0]));
    EXPECT_FLOAT_EQ(stuck.position.x, 1.0f);
}

class TramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cars put their box geometry in this space, so it has to exist before the first one
        // is made.
        space.CreateCollisionSpace();
        game.scene = &game.contextScene;
        game.physics = &space;
        camera.SetDefaults();
        camera.Update();
    }
    // A car of the given length, placed again.
    std::unique_ptr<kxTram> Make(const std::deque<TramTrackRecord>& track, float length, bool sound = false) {
        auto tram = std::make_unique<kxTram>(game, u"Models\\Tram_Center.KXM", &track[0], 0.0f, sound);
        // The length is set after construction, so the reset that follows is needed to place the
        // two track points that far apart.
        tram->halfExtents = {1.0f, 1.0f, length / 2};
        tram->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
        return tram;
    }
    // Asks through the message the scene uses for visibility; the car answers by writing into the
    // payload.
    bool Visible(kxTram& tram) {
        kxVisTest test;
        test.camera = &camera;
        tram.HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        return test.visible != 0;
    }
    static void Tick(kxTram& tram, float dt) {
        kxUpdatePayload payload;
        payload.dt = dt;
        tram.HandleMessage(kxUpdateName.id, &payload, sizeof payload, 0);
    }

    // Declared before the game, so it is destroyed after it.
    PhysicsSpace space;
    FakeWorldGame game;
    kxCamera camera;
};

TEST_F(TramTest, ALoopNeverHides) {
    // The second record leads back over the first, so there is no line end and the lap counts
    // never differ.
    auto loop = Track({{{-50, 0, -100}, {50, 0, -100}}, {{50, 0, -100}, {-50, 0, -100}}}, {{0, 1}, {1, 0}});
    auto tram = Make(loop, 20.0f);
    // At about 2.2 units a frame, 200 frames are some 440 units, more than two rounds of the
    // 200-unit loop.
    for (int frame = 0; frame < 200; ++frame) {
        Tick(*tram, 0.01f);
        ASSERT_TRUE(Visible(*tram)) << frame;
    }
    EXPECT_EQ(tram->leading.laps, 0u);
}

TEST_F(TramTest, ALineEndHidesTheCarBetweenItsTwoJumps) {
    auto line = Track({{{-50, 0, -100}, {50, 0, -100}}}, {});
    auto tram = Make(line, 20.0f);
    // The trailing point starts at -50 and the leading one a car's length ahead at -30. The car is
    // drawn at the middle, -40.
    EXPECT_NEAR(tram->leading.position.x, -30.0f, 1e-4f);
    EXPECT_NEAR(tram->worldMatrix.At(3, 0), -40.0f, 1e-4f);
    std::vector<int> hidden;
    for (int frame = 0; frame < 60; ++frame) {
        Tick(*tram, 0.01f); // 2.2 units a frame
        // Asked after each tick, because the car is hidden only while one point has jumped back
        // and the other has not; a box between them would span nearly the whole line.
        if (!Visible(*tram)) {
            hidden.push_back(frame);
        }
    }
    // The leading point jumps after 80 units, the trailing one 20 units later.
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(hidden.front(), 35);
    EXPECT_EQ(hidden.back(), 43);
    // Nine frames at about 2.2 units each are the 20 units between the two points.
    EXPECT_EQ(static_cast<int>(hidden.size()), 9);
}

TEST_F(TramTest, ALongCarStaysWhileItsEndIsOnScreen) {
    // The centre is well off screen; the leading end is in front of the camera.
    auto line = Track({{{0, 0, -100}, {1000, 0, -100}}}, {});
    auto longCar = Make(line, 600.0f);
    // The car reaches from 0 to 600, so its centre is at 300. A check of the centre alone would
    // hide it while an end is still in view.
    EXPECT_NEAR(longCar->worldMatrix.At(3, 0), 300.0f, 1e-3f);
    EXPECT_TRUE(Visible(*longCar));
    // Here the car covers 1000 to 1600, so neither its centre nor an end is on screen.
    auto away = Track({{{1000, 0, -100}, {2000, 0, -100}}}, {});
    EXPECT_FALSE(Visible(*Make(away, 600.0f)));
}

TEST_F(TramTest, BoxGeometryAndEngineSound) {
    // Created before the car so that the engine sound starts on it, and destroyed after the car
    // has given its channel back.
    NoteAudio audio;
    auto line = Track({{{0, 0, 0}, {0, 0, 100}}}, {});
    auto tram = Make(line, 10.0f, true);
    ASSERT_NE(tram->box, nullptr);
    EXPECT_EQ(tram->box->space, &space);
    // Collisions report geometry, and the owner is the way from the box back to the tram.
    EXPECT_EQ(tram->box->owner, tram.get());
    EXPECT_EQ(tram->box->GetCategoryBits(), kxTram::CATEGORY);
    EXPECT_NE(tram->box->flags & GeomActive, 0u);
    EXPECT_EQ(audio.loops.size(), 1u);
    ASSERT_EQ(audio.channels.size(), 1u);
    EXPECT_EQ(audio.channels[0]->distances[0], 100.0f);
    EXPECT_EQ(audio.channels[0]->distances[1], 1000.0f);
    // The engine has to loop, since it is started once and runs for as long as the tram exists.
    EXPECT_TRUE(audio.channels[0]->playedLooping);
    Tick(*tram, 0.1f);
    // The emitter follows the car's centre, so it must be moved again on each update.
    EXPECT_NEAR(audio.channels[0]->emitter.z, tram->worldMatrix.At(3, 2), 1e-4f);
    tram.reset();
    // Destroying the tram releases its one sound exactly once.
    EXPECT_EQ(audio.released.size(), 1u);
}

} // namespace
