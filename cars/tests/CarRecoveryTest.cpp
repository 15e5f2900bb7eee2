// The car's recovery and network state: the stuck timer, requested resets and where a reset puts the
// car, the state sent from a server at its rates, the corrections blended in on a client, and the
// per-frame hooks (car markers, turret aim, the visibility node).

#include "cars/CarData.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/game/GameServices.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/tests/NullNetLinks.h"
#include "render/Geometry.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldMessages.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

// On its roof, its nose (-z) turned toward the world's -x.
Quat RoofRotation() {
    Quat q{0.0f, 0.0f, 0.0f, 1.0f};
    Quat::Roll(q, 3.1415927f);
    // The quarter turn keeps the heading away from the one at identity, so a car merely set back
    // to identity would fail the heading check.
    QuatRotateAboutY(q, 1.5707964f);
    return q;
}

// One message as it was sent. The data is a copy, so it can be checked after the sender's payload
// is gone.
struct SentState {
    std::uint32_t target;
    NameId messageId;
    kxCarData data;
};

// A host space that keeps what is sent, by connection.
class RecordingSpace : public NetSpace {
public:
    std::uint32_t NewId() override { return nextId++; }
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override {
        SentState sent{target, messageId, {}};
        // A wrong size is reported but doesn't stop the call, so the copy below is limited to the
        // smaller of the two sizes.
        EXPECT_EQ(size, sizeof(kxCarData));
        std::memcpy(&sent.data, payload, std::min<std::uint32_t>(size, sizeof sent.data));
        byConnection[connection].push_back(sent);
    }
    // A connection that was sent nothing has no entry, as entries are made on the first send.
    std::map<std::uint32_t, std::vector<SentState>> byConnection;
};

class PlayersLink : public NullServerLink {
public:
    std::vector<std::uint32_t> Connections() const override { return {1, 2, 3}; }
};

class ServerClientLink : public NullClientLink {
public:
    std::uint32_t ConnectionId() const override { return 4; }
};

// Restart does nothing, as the test needs just a replay to be present in the context.
class PlayingReplay : public GameReplay {
public:
    void Restart() override {}
};

inline const RegistryName aimNoteName("kxTestTurretAimNote");

// Takes a turret's place in the car's list and keeps the aims it receives, in order.
class AimNote : public EngineObject<AimNote, MessageHandler, aimNoteName> {
public:
    AimNote() {
        // The table belongs to the class, not the object, so the handler is added once however
        // many notes are made.
        HandlerTable<AimNote>::Get().FillOnce([](HandlerTable<AimNote>& table) {
            table.Add(kxTurretAimName.id,
                      [](AimNote& self, void* payload, std::uint32_t size, std::uint32_t) {
                          // A failed ASSERT returns from the handler, so the payload isn't read as
                          // an aim when its size is wrong.
                          ASSERT_EQ(size, sizeof(kxTurretAim));
                          self.aims.push_back(*static_cast<kxTurretAim*>(payload));
                      });
        });
    }
    std::vector<kxTurretAim> aims;
};

class CarRecoveryTest : public DrivingCarFixture {
protected:
    static constexpr float DT = 0.0625f; // exact in binary, so timers add up exactly

    // Calls the recovery step by itself, without stepping the physics, so a change in the body's
    // place or rotation comes from the recovery.
    void Recover(int frames, bool nearGround, float speed) {
        for (int i = 0; i < frames; ++i) {
            car->UpdateRecovery(DT, nearGround, speed);
        }
    }
    // The game gets a plain pointer while the fixture owns the net, so the two must be replaced
    // together.
    void SetNet(std::unique_ptr<kxCarNet> newNet) {
        net = std::move(newNet);
        game->carNets.race = net.get();
    }

    std::unique_ptr<kxCarNet> net;
};

TEST_F(CarRecoveryTest, StuckOnTheRoofTheCarIsTurnedUprightKeepingItsHeading) {
    struct Case {
        float speed;
        int framesBefore; // frames that leave it lying
    } cases[] = {
        {0.0f, 20},   // at rest: 1.25 s
        {150.0f, 80}, // at speed: 5 s
    };
    // The timer has to pass 5. At rest it runs four times as fast: 20 frames of 0.0625 s add 1.25
    // s, counted as 5.0, which is not yet enough. At speed 150 it takes 80 frames to reach the
    // same 5.0.
    for (const Case& c : cases) {
        car->stuckTimer = 0.0f;
        Body().SetPosition({30.0f, 2.0f, -7.0f});
        Body().SetRotation(RoofRotation());
        const Vec3 heading = RowOf(BodyRotation(), 2);
        Recover(c.framesBefore, true, c.speed);
        // The up row still points down, so the car has not been turned early.
        EXPECT_LT(RowOf(BodyRotation(), 1).y, 0.0f) << c.speed;
        // One more frame takes the timer past 5 and turns the car.
        Recover(1, true, c.speed);
        ExpectVecNear(RowOf(BodyRotation(), 1), {0.0f, 1.0f, 0.0f});
        ExpectVecNear(RowOf(BodyRotation(), 2), heading);
        // The car is righted where it lies; it is not moved to the track.
        ExpectVecNear(BodyPosition(), {30.0f, 2.0f, -7.0f});
    }
}

TEST_F(CarRecoveryTest, TheStuckTimerSparesWrecksTrafficAndCarsOffTheGround) {
    Body().SetRotation(RoofRotation());
    // A car without hitpoints stays on its roof although 200 frames are 12.5 s, far beyond the
    // limit.
    car->hitpoints = 0.0f;
    Recover(200, true, 0.0f);
    EXPECT_LT(RowOf(BodyRotation(), 1).y, 0.0f);

    car->hitpoints = 500.0f;
    // Starts the traffic case from 0, whatever the wreck's frames left in the timer.
    car->stuckTimer = 0.0f;
    car->traffic = 1;
    Recover(200, true, 0.0f);
    EXPECT_LT(RowOf(BodyRotation(), 1).y, 0.0f);
    EXPECT_EQ(car->stuckTimer, 0.0f);

    car->traffic = 0;
    Recover(200, false, 0.0f);
    EXPECT_EQ(car->stuckTimer, 0.0f);
    Recover(10, true, 0.0f);
    // Ten frames are 0.625 s, counted four times at rest: 2.5.
    EXPECT_EQ(car->stuckTimer, 2.5f);
    Body().SetRotation({0.0f, 0.0f, 0.0f, 1.0f});
    // One upright frame clears the timer, so separate short spells on the roof don't add up.
    Recover(1, true, 0.0f);
    EXPECT_EQ(car->stuckTimer, 0.0f);
}

TEST_F(CarRecoveryTest, ARequestResetsOnceTwoSecondsLaterEvenInWater) {
    // With a single node in the net, the place a reset leads to is known.
    SetNet(MakeNet({{100.0f, 0.0f, 0.0f}}));
    car->inWater = 1;
    // A started timer, to show that the request clears it.
    car->stuckTimer = 3.0f;
    car->RequestReset();
    EXPECT_EQ(car->stuckTimer, 0.0f);
    EXPECT_EQ(car->resetCountdown, 2.0f);
    Recover(16, true, 0.0f); // 1 s
    car->RequestReset();     // a pending countdown is not restarted
    // 31 frames have passed and 0.0625 s is left, so the car must not have moved yet. Had the
    // second request restarted the countdown, the next frame would not reset it either.
    Recover(15, true, 0.0f);
    ExpectVecNear(BodyPosition(), {});
    Recover(1, true, 0.0f); // 2 s after the first request
    ExpectVecNear(BodyPosition(), {100.0f, 0.0f, 0.0f});
    EXPECT_EQ(car->inWater, 0);
    EXPECT_LE(car->resetCountdown, 0.0f);

    Body().SetPosition({});
    // 3 s, longer than a whole countdown, so a second reset would have shown.
    Recover(48, true, 0.0f);
    ExpectVecNear(BodyPosition(), {});
}

TEST_F(CarRecoveryTest, WhereAResetPutsTheCar) {
    // One over the square root of 2. The route leads from (0, 0, 0) to (10, 5, 10); without its
    // height that is (r, 0, r), and the z row points the opposite way.
    const float r = 0.70710677f;
    const Quat facingX = Quat::FromAxisAngle(VEC3_UP, 1.5707964f); // z row toward +x or -x
    struct Case {
        const char* what;
        std::vector<Vec3> route;
        // In the first case the net lies at x 500, so a car that took the net in place of its
        // route would land far off.
        std::vector<Vec3> net;
        // The entry at index i lists the nodes that node i links to, so {{1}} links the first node
        // to the second.
        std::vector<std::vector<int>> links;
        // Used as it stands when there is no link to follow. Otherwise it decides which way along
        // the link the car faces: with the nose toward -z, a link leading to +z is taken
        // backwards, which gives the same z row as the link ahead.
        Quat lastGround;
        Vec3 position;
        Vec3 zRow; // the nose points along -zRow
    } cases[] = {
        {"a two-node route",
         {{0, 0, 0}, {10, 5, 10}},
         {{500, 0, 0}},
         {},
         {0, 0, 0, 1},
         {0, 0, 0},
         {-r, 0, -r}},
        {"a one-node route falls back to the net",
         {{0, 0, 0}},
         {{5, 0, 5}, {5, 0, -5}},
         {{1}},
         {0, 0, 0, 1},
         {5, 0, 5},
         {0, 0, 1}},
        {"a link ahead", {}, {{5, 0, 5}, {5, 0, -5}}, {{1}}, {0, 0, 0, 1}, {5, 0, 5}, {0, 0, 1}},
        {"a link behind the heading", {}, {{5, 0, 5}, {5, 0, 15}}, {{1}}, {0, 0, 0, 1}, {5, 0, 5}, {0, 0, 1}},
        {"a node without links", {}, {{5, 0, 5}}, {}, facingX, {5, 0, 5}, RowOf(facingX, 2)},
        {"an empty net", {}, {}, {}, facingX, {3, 1, 4}, RowOf(facingX, 2)},
    };
    for (const Case& c : cases) {
        SetNet(MakeNet(c.net, c.links));
        auto routeNet = MakeNet(c.route);
        car->routeNodes.clear();
        // The route holds pointers into routeNet, which ends with this pass. That is why the list
        // is cleared before it is filled again, and once more after the loop.
        for (kxCarNet::Node& node : routeNet->nodes) {
            car->routeNodes.push_back(&node);
        }
        // In the cases that use the net, the node at (5, 0, 5) is the one nearest to this point.
        // With an empty net the car is put on the point itself.
        car->lastGroundPosition = {3.0f, 1.0f, 4.0f};
        car->lastGroundRotation = c.lastGround;
        // The car starts elsewhere, on its roof and moving, so a place, rotation or speed left
        // untouched would fail the checks below.
        Body().SetPosition({-50.0f, 0.0f, 0.0f});
        Body().SetRotation(RoofRotation());
        Body().SetLinearVelocity({10.0f, 0.0f, 0.0f});
        // A pending countdown, to show that the reset ends it.
        car->resetCountdown = 1.0f;

        car->ResetToTrack(1);
        ExpectVecNear(BodyPosition(), c.position);
        ExpectVecNear(RowOf(BodyRotation(), 2), c.zRow);
        ExpectVecNear(RowOf(BodyRotation(), 1), {0.0f, 1.0f, 0.0f});
        const float* velocity = Body().GetLinearVelocity();
        ExpectVecNear({velocity[0], velocity[1], velocity[2]}, {});
        EXPECT_EQ(car->resetCountdown, 0.0f) << c.what;
    }

    // No race net at all.
    game->carNets.race = nullptr;
    car->routeNodes.clear();
    car->ResetToTrack(1);
    ExpectVecNear(BodyPosition(), {3.0f, 1.0f, 4.0f});
}

class CarNetworkTest : public CarRecoveryTest {
protected:
    void SetUp() override {
        CarRecoveryTest::SetUp();
        context.server = std::make_unique<PlayersLink>();
        context.serverSpace = &space;
    }
    void TearDown() override {
        // The context has just a plain pointer to the space, which belongs to this fixture, so it
        // is taken out before the base class tears down.
        context.serverSpace = nullptr;
        context.server.reset();
        context.replay = nullptr;
        CarRecoveryTest::TearDown();
    }
    // One second of frames; the number of states each connection got.
    std::map<std::uint32_t, std::size_t> SendForOneSecond(bool active = true) {
        // Drops the states of earlier calls, so the counts cover this second alone.
        space.byConnection.clear();
        for (int i = 0; i < 16; ++i) {
            car->UpdateFrameHooks(DT, active);
        }
        std::map<std::uint32_t, std::size_t> counts;
        // Connections that got nothing are left out of the result, so the expected maps leave them
        // out as well and don't list a 0.
        for (const auto& [connection, states] : space.byConnection) {
            counts[connection] = states.size();
        }
        return counts;
    }

    RecordingSpace space;
};

TEST_F(CarNetworkTest, StateRatesByKindOfCar) {
    using Counts = std::map<std::uint32_t, std::size_t>;
    car->ownerNetId = 2;
    // Others every 0.125 s (more than 0.1), the owner every 0.0625 s (more than 0.05).
    EXPECT_EQ(SendForOneSecond(), (Counts{{1, 8}, {2, 16}, {3, 8}}));

    car->traffic = 1; // every 0.3125 s, never the owner alone
    // Both timers go back to 0, since time left over from the run before would shift the sends.
    // Traffic then sends on frames 5, 10 and 15, three times in 16 frames.
    car->netSendTimer = car->ownerSendTimer = 0.0f;
    EXPECT_EQ(SendForOneSecond(), (Counts{{1, 3}, {3, 3}}));

    car->traffic = 0; // nobody drives it: no owner sends on top
    car->ownerNetId = 0;
    car->netSendTimer = car->ownerSendTimer = 0.0f;
    // With no owner, connection 2 is served like the others and drops from 16 states to 8.
    EXPECT_EQ(SendForOneSecond(), (Counts{{1, 8}, {2, 8}, {3, 8}}));

    EXPECT_EQ(SendForOneSecond(false), Counts{}); // a sleeping body

    PlayingReplay replay;
    // While a replay is present nothing is sent. TearDown takes the pointer out again.
    context.replay = &replay;
    EXPECT_EQ(SendForOneSecond(), Counts{});
}

TEST_F(CarNetworkTest, TheStateCarriesTheBodyHealthAndEngine) {
    Body().SetPosition({1.0f, 2.0f, 3.0f});
    Body().SetLinearVelocity({0.0f, 0.0f, -30.0f});
    // Put to sleep so that the check after the loop can show that sending wakes the body.
    Body().Disable();
    car->wheelRpm = 4321.9f;
    struct Case {
        float hitpoints;
        std::uint8_t health;
    } cases[] = {{500.0f, 255}, {250.0f, 128}, {0.5f, 1}, {0.0f, 0}, {900.0f, 255}};
    for (const Case& c : cases) {
        car->hitpoints = c.hitpoints;
        space.byConnection.clear();
        car->SendCarState(0);
        ASSERT_EQ(space.byConnection[1].size(), 1u);
        const SentState& sent = space.byConnection[1][0];
        EXPECT_EQ(sent.target, CAR_ID);
        EXPECT_EQ(sent.messageId, kxCarDataName.id);
        EXPECT_EQ(sent.data.health, c.health) << c.hitpoints;
        // The fraction is cut off, not rounded: 4321.9 is sent as 4321.
        EXPECT_EQ(sent.data.engineSpeed, 4321);
        // The state travels as raw bytes, padding included, so the padding must hold a set value.
        EXPECT_EQ(sent.data.padding19, 0);
        EXPECT_EQ(sent.data.padding25, 0);
        const Vec3 position = sent.data.position;
        ExpectVecNear(position, {1.0f, 2.0f, 3.0f});
        // The direction is sent without the speed, scaled to 127: a velocity of -30 along z is the
        // direction -1.
        EXPECT_EQ(sent.data.linearDirection[2], -127);
        EXPECT_EQ(sent.data.rotation[3], 127);
    }
    EXPECT_TRUE(Body().IsEnabled());

    // Mode other than 0: the owner only.
    car->ownerNetId = 3;
    space.byConnection.clear();
    car->SendCarState(3);
    EXPECT_EQ(space.byConnection.size(), 1u);
    EXPECT_EQ(space.byConnection[3].size(), 1u);
}

TEST_F(CarRecoveryTest, AClientBlendsTheServersCorrectionIn) {
    context.client = std::make_unique<ServerClientLink>();
    Body().SetPosition({0.0f, 0.0f, 0.0f});
    // One times dt of the error is applied per frame: 10 * 0.1 moves the body by 1 and leaves 9,
    // then 9 * 0.1 moves it by 0.9 and leaves 8.1.
    car->netPositionError = {10.0f, 0.0f, 0.0f};
    const Quat target = Quat::FromAxisAngle(VEC3_UP, 1.5707964f);
    Quat error = target; // the body is at identity
    car->netRotationError = error;

    car->UpdateFrameHooks(0.1f, true);
    ExpectVecNear(BodyPosition(), {1.0f, 0.0f, 0.0f});
    ExpectVecNear(car->netPositionError, {9.0f, 0.0f, 0.0f});
    car->UpdateFrameHooks(0.1f, true);
    ExpectVecNear(BodyPosition(), {1.9f, 0.0f, 0.0f});
    ExpectVecNear(car->netPositionError, {8.1f, 0.0f, 0.0f});

    // The rotation moves 4 dt of the way each frame; what is left still leads to the server's.
    const Quat expected = QuatSlerp(QuatSlerp({0, 0, 0, 1}, target, 0.4f), target, 0.4f);
    const Quat body = BodyRotation();
    // A quaternion and its negative are the same rotation, so the size of the dot product is
    // compared with 1 and its sign is ignored.
    EXPECT_NEAR(
        std::fabs(body.x * expected.x + body.y * expected.y + body.z * expected.z + body.w * expected.w),
        1.0f, 1e-4f);
    // The error still to be applied, put on top of the body's rotation, must give the server's
    // rotation.
    const Quat reached = QuatMultiply(car->netRotationError, body);
    EXPECT_NEAR(
        std::fabs(reached.x * target.x + reached.y * target.y + reached.z * target.z + reached.w * target.w),
        1.0f, 1e-4f);

    // A sleeping body is left alone.
    car->UpdateFrameHooks(0.1f, false);
    ExpectVecNear(BodyPosition(), {1.9f, 0.0f, 0.0f});
    context.client.reset();
}

TEST_F(CarRecoveryTest, MarkersAndTurretsFollowTheCar) {
    ASSERT_NE(game->scriptGame, nullptr);
    // The car's spot comes second, so it has to be found by its id and not by its position in the
    // list.
    game->scriptGame->trafficSpots = {{CAR_ID + 1, {}, {0, 0, 0, 1}}, {CAR_ID, {}, {0, 0, 0, 1}}};
    const Quat turned = Quat::FromAxisAngle(VEC3_UP, 1.5707964f);
    Body().SetPosition({4.0f, 5.0f, 6.0f});
    Body().SetRotation(turned);

    AimNote first;
    AimNote second;
    car->turrets = {&first, &second};
    car->turretGroupMask = 4;
    car->turretAim = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.5f); // pitched

    // The body counts as sleeping here, yet the markers and the turret aim must still be updated.
    car->UpdateFrameHooks(DT, false);
    ExpectVecNear(game->scriptGame->trafficSpots[1].position, {4.0f, 5.0f, 6.0f});
    EXPECT_NEAR(game->scriptGame->trafficSpots[1].rotation.y, turned.y, 1e-5f);
    // The spot with the other id must stay where it was.
    ExpectVecNear(game->scriptGame->trafficSpots[0].position, {});

    ASSERT_EQ(first.aims.size(), 1u);
    ASSERT_EQ(second.aims.size(), 1u);
    EXPECT_EQ(first.aims[0].groupMask, 4u);
    // The aim is kept relative to the car. Its z row is turned by the car's rotation to get the
    // direction sent to the turrets.
    const Vec3 local = RowOf(car->turretAim, 2);
    const Vec3 world = Matrix44TransformNormal(QuatToMatrix44(turned), local);
    ExpectVecNear(first.aims[0].direction, world);
    // The pitch of 0.5 leaves about 0.88 along the car's z, which the quarter turn moves onto the
    // world's x. A direction sent unturned would have an x of 0.
    EXPECT_GT(std::fabs(world.x), 0.5f); // turned with the car
    // The notes are local to this test, so they are taken out of the car's list before they go.
    car->turrets.clear();
}

TEST_F(CarRecoveryTest, TheVisibilityNodeIsLookedUpAgainAfter100Units) {
    auto device = MakeNullDevice(nullptr);
    EngineVideoScope video(device.get());
    kxRacingScene scene(*game);
    game->racingScene = &scene;
    for (const Vec3& position : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{150.0f, 0.0f, 0.0f}}) {
        scene.nodes.push_back(new VisNode());
        scene.nodes.back()->position = position;
    }
    VisNode* near = scene.nodes[0];
    VisNode* far = scene.nodes[1];

    Body().SetPosition({0.0f, 0.0f, 0.0f});
    car->UpdateFrameHooks(DT, false);
    EXPECT_EQ(car->visNode, near);
    // At x 99 the far node is 51 away and the car's own is 99, so a search made in every frame
    // would already switch.
    Body().SetPosition({99.0f, 0.0f, 0.0f}); // nearer the far node, but not 100 off its own
    car->UpdateFrameHooks(DT, false);
    EXPECT_EQ(car->visNode, near);
    // 101 from its own node is past the limit, and the new search finds the far node 49 away.
    Body().SetPosition({101.0f, 0.0f, 0.0f});
    car->UpdateFrameHooks(DT, false);
    EXPECT_EQ(car->visNode, far);
    // The scene is local to the test, so the game must not keep its address.
    game->racingScene = nullptr;
}

} // namespace
