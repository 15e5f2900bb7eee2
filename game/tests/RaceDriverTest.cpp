// The race driver on test cars: start delays and skills, its path search, throttle and brake, the
// stuck rules, path progress, the sensor's contacts and the input it sends; and the test car itself.

#include "game/drivers/RaceDriver.h"

#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "core/tests/TestScene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "game/race/Checkpoint.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/TestCar.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr float NO_BOUNDS[6] = {};

// A road graph built by hand: nodes at the positions, links added by index.
struct RoadGraph {
    explicit RoadGraph(const std::vector<Vec3>& positions) : net(NO_BOUNDS) {
        net.nodes.resize(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            net.nodes[i].position = positions[i];
        }
    }
    void Link(std::size_t from, std::size_t to) { net.nodes[from].links.push_back(&net.nodes[to]); }
    kxCarNet::Node* operator[](std::size_t i) { return &net.nodes[i]; }

    kxCarNet net;
};

kxCarInput Decoded(const std::vector<std::uint8_t>& bytes) {
    kxCarInput input;
    std::memcpy(input.bytes, bytes.data(), CAR_INPUT_SIZE);
    return input;
}

const std::vector<Vec3> STRAIGHT_ROAD = {{0, 0, 0},    {0, 0, -100}, {0, 0, -200},
                                         {0, 0, -300}, {0, 0, -400}, {0, 0, -500}};

// A local game with a car at the origin facing negative z, a road of nodes linked in order (by default
// six nodes 100 apart straight ahead) and a checkpoint at its last node; the race driver possesses the
// car. The car is a FakeCar (fixed velocity and steering answers) unless a test car is given.
struct RaceWorld {
    explicit RaceWorld(FakeCar* useCar = nullptr, float aiSkill = 1.0f,
                       const std::vector<Vec3>& nodes = STRAIGHT_ROAD)
        : road(nodes) {
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            road.Link(i, i + 1);
        }
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        scene = context.scene;
        car = useCar != nullptr ? useCar : new FakeCar();
        car->aiSkill = aiSkill;
        scene->Add(car);
        checkpoint = AddCheckpoint(nodes.back(), {road[nodes.size() - 1]});
        car->pendingCheckpoints = {checkpoint->id};
        driver = new kxRaceDriver(context.game.get());
        kxPlayer* player = driver->GetPlayer();
        player->entities = {car->id};
        player->current = car->id;
        driver->Possess(&road.net, 0);
    }

    kxCheckpoint* AddCheckpoint(const Vec3& position, std::vector<kxCarNet::Node*> nodes) {
        auto* added = new kxCheckpoint();
        scene->Add(added);
        added->position = position;
        added->nearNodes = std::move(nodes);
        return added;
    }
    void Update(float dt, int times = 1) {
        for (int i = 0; i < times; ++i) {
            kxUpdatePayload update{dt};
            driver->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
    }
    // The inputs the car got.
    std::vector<kxCarInput> Inputs() const {
        std::vector<kxCarInput> inputs;
        for (const auto& bytes : car->Payloads(kxCarInputName.id)) {
            inputs.push_back(Decoded(bytes));
        }
        return inputs;
    }
    kxCarInput LastInput() const {
        kxCarInput input;
        std::memcpy(input.bytes, car->lastInput, CAR_INPUT_SIZE);
        return input;
    }

    RoadGraph road;
    kxGameContext context;
    Scene* scene = nullptr;
    FakeCar* car = nullptr;
    kxCheckpoint* checkpoint = nullptr;
    kxRaceDriver* driver = nullptr;
};

void SendInput(MessageHandler& to, const kxCarInput& input) {
    kxCarInput copy = input;
    to.HandleMessage(kxCarInputName.id, copy.bytes, CAR_INPUT_SIZE, 0);
}

void Update(MessageHandler& to, float dt) {
    kxUpdatePayload update{dt};
    to.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
}

} // namespace

TEST(RaceDriverTest, StartDelayComesFromTheStartPosition) {
    EXPECT_NEAR(kxRaceDriver::StartDelayFor(kxRaceDriver::SeedFor({0, 0, 0})), 0.309f, 0.0005f);
    EXPECT_EQ(kxRaceDriver::SeedFor({0, 0, 0}), 1013904223u);
    EXPECT_EQ(kxRaceDriver::SeedFor({30, 0, 40}), kxRaceDriver::SeedFor({0, 50, 0}));
    for (const Vec3& at : {Vec3{12.5f, 0, -7}, Vec3{2000, 10, 3000}, Vec3{-1e5f, 0, 1e5f}}) {
        const float delay = kxRaceDriver::StartDelayFor(kxRaceDriver::SeedFor(at));
        EXPECT_GE(delay, 0.25f);
        EXPECT_LT(delay, 0.5f);
    }

    RaceWorld world;
    EXPECT_EQ(world.driver->seed, 1013904223u);
    EXPECT_NEAR(world.driver->startDelay, 0.309f, 0.0005f);
    // Nothing is sent while the delay runs (the update that ends it still waits).
    world.Update(0.1f, 4);
    EXPECT_TRUE(world.Inputs().empty());
    world.Update(0.1f);
    EXPECT_EQ(world.Inputs().size(), 1u);
}

TEST(RaceDriverTest, SkillSetsRampsAndDriveForce) {
    struct Case {
        float aiSkill;
        std::int32_t skill;
        float rampBehind, rampAhead, rampEnd, driveForce;
    };
    const Case cases[] = {
        {0.0f, 0, 1.5f, 1.0f, 0.5f, 1.0f},          {0.34f, 1, 2.0f, 1.0f, 0.75f, 1.25f},
        {0.7f, 2, 3.5f, 1.25f, 0.9f, 1.5f},         {1.0f, 3, 4.0f, 1.75f, 1.0f, 2.0f},
        {2.0f, 6, 4.0f, 1.75f, 1.0f, 2.0f},         {-1.0f, -3, 1.5f, 1.0f, 0.5f, 1.0f},
        {std::nanf(""), 0, 1.5f, 1.0f, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aiSkill);
        RaceWorld world(nullptr, c.aiSkill);
        EXPECT_EQ(world.driver->skill, c.skill);
        EXPECT_FLOAT_EQ(world.driver->rampBehind, c.rampBehind);
        EXPECT_FLOAT_EQ(world.driver->rampAhead, c.rampAhead);
        EXPECT_FLOAT_EQ(world.driver->rampEnd, c.rampEnd);
        EXPECT_FLOAT_EQ(world.car->driveForceScale, c.driveForce);
        EXPECT_FLOAT_EQ(world.car->contactThreshold, 0.5f);
        EXPECT_EQ(world.car->owningPlayer, world.driver->GetPlayer());
    }
}

TEST(RaceDriverTest, PossessPlansToTheCheckpointMostNearlyAhead) {
    RaceWorld world;
    // Planned from the car's nearest node (the path's only node) to the checkpoint's near node.
    ASSERT_EQ(world.driver->path.size(), 6u);
    EXPECT_EQ(world.driver->path.front(), world.road[0]);
    EXPECT_EQ(world.driver->path.back(), world.road[5]);
    EXPECT_TRUE(world.driver->records.empty() && world.driver->openList.empty());

    // Of a checkpoint behind and one ahead, the one ahead (along the negative third axis) comes first.
    RaceWorld two;
    kxCheckpoint* behind = two.AddCheckpoint({0, 0, 300}, {two.road[0]});
    two.car->pendingCheckpoints = {behind->id, two.checkpoint->id};
    two.driver->Possess(&two.road.net, 0);
    EXPECT_EQ(two.driver->targets, two.car->pendingCheckpoints);
    ASSERT_FALSE(two.driver->path.empty());
    EXPECT_EQ(two.driver->path.back(), two.road[5]);
}

TEST(RaceDriverTest, SearchCases) {
    // A climb of 10 over 9 is never driven; 9 over 10 is.
    for (float rise : {10.0f, 9.0f}) {
        SCOPED_TRACE(rise);
        RoadGraph graph({{0, 0, 0}, {19 - rise, rise, 0}});
        graph.Link(0, 1);
        kxRaceDriver driver(nullptr);
        EXPECT_EQ(driver.Search(graph.net, graph[0], {graph[1]}), rise == 9.0f);
        driver.ClearSearch();
    }

    // Two records of equal f: both stay open, and the second one's way reaches the goal.
    RoadGraph equal({{0, 0, 0}, {-10, 0, -10}, {10, 0, -10}, {0, 0, -20}, {0, 0, -30}});
    equal.Link(0, 1);
    equal.Link(0, 2);
    equal.Link(2, 3);
    equal.Link(3, 4);
    {
        kxRaceDriver driver(nullptr);
        ASSERT_TRUE(driver.Search(equal.net, equal[0], {equal[4]}));
        EXPECT_EQ(driver.GoalPath(), (std::vector<kxCarNet::Node*>{equal[0], equal[2], equal[3], equal[4]}));
        driver.ClearSearch();
    }

    // A neighbour at a goal ends the search before the links after it are looked at.
    RoadGraph direct({{0, 0, 0}, {0, 0, -10}, {0, 0, 50}});
    direct.Link(0, 1);
    direct.Link(0, 2);
    {
        kxRaceDriver driver(nullptr);
        ASSERT_TRUE(driver.Search(direct.net, direct[0], {direct[1]}));
        EXPECT_EQ(driver.GoalPath(), (std::vector<kxCarNet::Node*>{direct[0], direct[1]}));
        EXPECT_EQ(driver.records.size(), 1u);
        driver.ClearSearch();
        // No goals at all (a checkpoint without near nodes): the search runs dry.
        EXPECT_FALSE(driver.Search(direct.net, direct[0], {}));
        driver.ClearSearch();
    }
}

TEST(RaceDriverTest, AFailedSearchBrakesWithTheRamp) {
    RaceWorld world(nullptr, 0.0f);
    kxCheckpoint* unreachable = world.AddCheckpoint({0, 0, 500}, {});
    world.driver->startDelay = 0.0f;
    kxAddTarget added(unreachable->id);
    world.driver->HandleMessage(kxAddTargetName.id, &added, sizeof added, 0);
    kxDelTarget removed(world.checkpoint->id);
    world.driver->HandleMessage(kxDelTargetName.id, &removed, sizeof removed, 0);
    EXPECT_EQ(world.driver->targets, std::vector<std::uint32_t>{unreachable->id});
    world.Update(3.0f);
    EXPECT_TRUE(world.driver->path.empty());
    // r = lerp(1, 0.5, 3 / 30) for skill 0.
    EXPECT_FLOAT_EQ(world.car->controls.brake, 0.95f);
    EXPECT_TRUE(world.Inputs().empty());
}

TEST(RaceDriverTest, AReplanFromTheCheckpointsOwnNodeDrivesToIt) {
    // A car stuck just short of its checkpoint restarts from the nearest node, which may be the
    // checkpoint's near node itself.
    RaceWorld world;
    world.driver->startDelay = 0.0f;
    world.driver->path = {world.road[5]};
    world.driver->index = 0;
    world.driver->Replan(world.checkpoint->id);
    EXPECT_EQ(world.driver->path, (std::vector<kxCarNet::Node*>{world.road[5], world.road[5]}));
    world.Update(0.1f);
    EXPECT_FLOAT_EQ(world.driver->steerTarget.z, -500.0f);
    EXPECT_GT(world.LastInput().GetThrottle(), 0.0f);
    EXPECT_FLOAT_EQ(world.car->controls.brake, 0.0f);
}

TEST(RaceDriverTest, ThrottleAndBrakeFollowSpeedAndOvershoot) {
    struct Case {
        float speed;
        float steerAngle; // the car's steering value toward the steer target
        float throttle, brake, handbrake;
    };
    const Case cases[] = {
        {83.33333f, 1.0f + 1.0f / 3.0f, 1.0f, 0.0f, 0.0f}, // full throttle up to 83.33333
        {90.0f, 1.0f + 1.0f / 6.0f, 0.0f, 0.0f, 0.0f},     // s = 1/6: no throttle yet no brake
        {90.0f, 1.0f + 1.0f / 3.0f, 0.0f, 1.0f, 0.0f},     // s = 1/3: full brake
        {90.0f, 1.0f + 1.0f / 12.0f, 0.5f, 0.0f, 0.0f},    // s = 1/12: half throttle
        {200.0f, 2.5f, 0.0f, 1.0f, 1.0f},                  // s > 1: handbrake
        {200.0f, 0.5f, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SCOPED_TRACE(c.steerAngle);
        RaceWorld world;
        world.driver->startDelay = 0.0f;
        world.car->velocity = {0, 0, -c.speed};
        world.car->steerAngle = c.steerAngle;
        world.car->optimalGear = 3;
        world.car->boostLevel = 0.0f;
        world.Update(0.01f);
        const kxCarInput input = world.LastInput();
        EXPECT_NEAR(input.GetThrottle(), c.throttle, 1.0f / 15.0f);
        EXPECT_FLOAT_EQ(input.GetBrake(), c.brake);
        EXPECT_FLOAT_EQ(input.GetHandbrake(), c.handbrake);
        EXPECT_NEAR(input.GetSteer(), c.steerAngle > 1.0f ? 1.0f : c.steerAngle, 1.0f / 127.0f);
        EXPECT_EQ(input.GetGear(), 3);
        EXPECT_FALSE(input.BoostHeld());
    }
    // A full boost is always used; the input goes to the car only when it changed.
    RaceWorld boost;
    boost.driver->startDelay = 0.0f;
    boost.car->velocity = {0, 0, -200};
    boost.Update(0.01f, 3);
    EXPECT_TRUE(boost.LastInput().BoostHeld());
    EXPECT_EQ(boost.Inputs().size(), 1u);
}

TEST(RaceDriverTest, StuckLimitsAndReversing) {
    struct Case {
        const char* name;
        float speed;
        bool nearSpot;
        bool reverses;
    };
    const Case cases[] = {
        {"slower than 100 away from the spots", 99.0f, false, true},
        {"at 100 away from the spots", 100.0f, false, false},
        {"99 near a spot", 99.0f, true, false},
        {"slower than 10 near a spot", 9.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaceWorld world;
        world.driver->startDelay = 0.0f;
        world.car->velocity = {0, 0, -c.speed};
        if (c.nearSpot) {
            world.context.game->scriptGame->trafficSpots.push_back({1, {1999, 0, 0}, {}});
        }
        // Exactly 3 s slow is not yet stuck.
        world.Update(0.125f, 24);
        EXPECT_FLOAT_EQ(world.driver->reverse, 0.0f);
        world.Update(0.125f, 2);
        EXPECT_EQ(world.driver->reverse > 0.0f, c.reverses);
        EXPECT_EQ(world.LastInput().GetGear(), c.reverses ? -1 : 1);
        if (c.reverses) {
            // The route was rebuilt from the nearest node and planned again.
            EXPECT_EQ(world.driver->path.back(), world.road[5]);
            // Two seconds back, then forward again.
            world.Update(0.125f, 20);
            EXPECT_EQ(world.LastInput().GetGear(), 1);
        }
    }
}

TEST(RaceDriverTest, TwentySecondsSlowAskForOneReset) {
    RaceWorld world;
    world.driver->startDelay = 0.0f;
    int resets = 0;
    kxCarInput before;
    for (int i = 0; i < 300; ++i) {
        world.Update(0.1f);
        const kxCarInput now = world.LastInput();
        if (now.ResetRequest() && !(now == before)) {
            ++resets;
        }
        before = now;
    }
    EXPECT_EQ(resets, 1);
    EXPECT_LT(world.driver->slow, 20.0f);
}

TEST(RaceDriverTest, PathProgress) {
    struct Case {
        const char* name;
        std::int32_t index;
        Vec3 position;
        float speed;
        std::int32_t expected;
        // The road's nodes the path runs through.
        std::vector<std::size_t> nodes{0, 1, 2, 3, 4, 5};
    };
    // The road's nodes lie at z = 0, -100, ... -500 (six nodes, five segments).
    const Case cases[] = {
        {"60 from the next node at rest", 0, {0, 0, -40}, 0.0f, 0},
        {"40 from the next node at rest", 0, {0, 0, -60}, 0.0f, 1},
        {"60 from the next node at 20", 0, {0, 0, -40}, 20.0f, 1},
        {"last segment: 60 from the end at 100", 4, {0, 0, -440}, 100.0f, 4},
        {"last segment: 40 from the end", 4, {0, 0, -460}, 100.0f, 5},
        {"fallen behind: back one segment", 2, {0, 0, -100}, 0.0f, 1},
        {"on a node before a longer leg, at rest: stays", 1, {0, 0, -100}, 0.0f, 1, {0, 1, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaceWorld world;
        world.driver->startDelay = 0.0f;
        world.driver->path.clear();
        for (const std::size_t node : c.nodes) {
            world.driver->path.push_back(world.road[node]);
        }
        world.driver->index = c.index;
        world.car->position = c.position;
        world.car->velocity = {0, 0, -c.speed};
        world.Update(0.01f);
        EXPECT_EQ(world.driver->index, c.expected);
    }
}

// Above a standings value of 5 the driver steers at the midpoint ahead of the nearest point, turns and
// pushes the body toward it, looks no further ahead, and puts a stuck car there.
TEST(RaceDriverTest, CatchUpTurnsPushesAndPlacesTheCar) {
    RaceWorld world;
    world.driver->startDelay = 0.0f;
    world.driver->standingsValue = 6.0f;
    world.car->position = {50, 0, -50};
    world.car->velocity = {0, 3, -50};
    world.Update(0.1f);
    EXPECT_FLOAT_EQ(world.driver->steerTarget.z, -75.0f);
    EXPECT_FLOAT_EQ(world.driver->steerTarget.x, 0.0f);
    Vec3 h{-50, 0, -25};
    Vec3Normalize(h);
    const Matrix34 axes = QuatToMatrix34(world.car->rotation);
    EXPECT_NEAR(axes.m[8], -h.x, 1e-4f);
    EXPECT_NEAR(axes.m[10], -h.z, 1e-4f);
    const float speed = Vec3::Length({0, 3, -50});
    EXPECT_NEAR(world.car->velocity.x, h.x * speed, 1e-3f);
    EXPECT_NEAR(world.car->velocity.z, h.z * speed, 1e-3f);
    EXPECT_FLOAT_EQ(world.car->velocity.y, 3.0f);
    EXPECT_FLOAT_EQ(world.driver->lookAheadFactor, 0.0f);

    world.Update(0.125f, 25);
    EXPECT_FLOAT_EQ(world.car->position.z, -75.0f);
    EXPECT_FLOAT_EQ(world.driver->reverse, 0.0f);
    EXPECT_LT(world.driver->stuck, 3.0f);
}

// A car helped along that does not move from where the catch-up puts it (a wreck, or one held
// fast) is placed every 3 s, and its slow time still asks for one reset after 20 s.
TEST(RaceDriverTest, ACatchUpCarThatStaysStillAsksForAReset) {
    RaceWorld world;
    world.driver->startDelay = 0.0f;
    world.driver->standingsValue = 6.0f;
    world.car->position = {50, 0, -50};
    int placed = 0;
    int resets = 0;
    kxCarInput before;
    for (int i = 0; i < 250; ++i) {
        const Vec3 at = world.car->position;
        world.Update(0.1f);
        placed += Vec3::Length(Vec3Sub(world.car->position, at)) > 1.0f ? 1 : 0;
        // It stays where it was put.
        world.car->velocity = {};
        const kxCarInput now = world.LastInput();
        if (now.ResetRequest() && !(now == before)) {
            ++resets;
        }
        before = now;
    }
    EXPECT_GE(placed, 1);
    EXPECT_EQ(resets, 1);
}

TEST(RaceDriverTest, SensorContactsPushNothing) {
    RaceWorld world;
    PhysicsSpace& space = *world.context.game->physics;
    world.car->velocity = {0, 0, -100};
    FakeCar player;
    player.computerDriven = 0;
    FakeCar rival;
    SphereGeom playerGeom(1.0f);
    playerGeom.SetCategoryBits(kxRaceDriver::VEHICLE_CATEGORY);
    SphereGeom rivalGeom(1.0f);
    rivalGeom.SetCategoryBits(kxRaceDriver::VEHICLE_CATEGORY);
    SphereGeom wallGeom(1.0f);
    PhysicsBody slowBody(space);
    slowBody.SetLinearVelocity({0, 0, -99});
    PhysicsBody fastBody(space);
    fastBody.SetLinearVelocity({0, 0, -100});

    struct Case {
        const char* name;
        std::int32_t skill;
        PhysicsGeom* geometry;
        MessageHandler* object;
        PhysicsBody* body;
        bool counted;
    };
    const Case cases[] = {
        {"own car", 0, &wallGeom, world.car, nullptr, false},
        {"a faster body", 0, &wallGeom, nullptr, &fastBody, false},
        {"a slower body", 0, &wallGeom, nullptr, &slowBody, true},
        {"skill 3 and a player's car", 3, &playerGeom, &player, &slowBody, false},
        {"skill 2 and a player's car", 2, &playerGeom, &player, &slowBody, true},
        {"skill 3 and an AI car", 3, &rivalGeom, &rival, &slowBody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.driver->obstacles.clear();
        world.driver->skill = c.skill;
        kxContact contact;
        contact.geom = world.driver->sensor.get();
        contact.otherGeom = c.geometry;
        contact.otherOwner = c.object;
        contact.otherBody = c.body;
        contact.position = {5, 0, -20};
        world.driver->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
        EXPECT_EQ(contact.accept, 0);
        EXPECT_EQ(contact.continueContacts, 0);
        EXPECT_EQ(world.driver->obstacles.size(), c.counted ? 1u : 0u);
    }
    // The same geometry again moves its point; another one is appended.
    world.driver->skill = 0;
    kxContact again;
    again.otherGeom = &rivalGeom;
    again.position = {6, 0, -30};
    world.driver->HandleMessage(kxContactName.id, &again, sizeof again, 0);
    ASSERT_EQ(world.driver->obstacles.size(), 1u);
    EXPECT_FLOAT_EQ(world.driver->obstacles[0].point.z, -30.0f);
    again.otherGeom = &wallGeom;
    world.driver->HandleMessage(kxContactName.id, &again, sizeof again, 0);
    EXPECT_EQ(world.driver->obstacles.size(), 2u);
}

TEST(RaceDriverTest, ObstaclesSteerAwayAndTheSensorReachesAhead) {
    auto* car = new TestCar();
    RaceWorld world(car);
    world.driver->startDelay = 0.0f;
    car->controls.gear = 1;
    car->velocity = {0, 0, -200};
    SphereGeom other(1.0f);
    other.SetCategoryBits(1);
    // A slow vehicle ahead on the car's right (negative x): steer left.
    kxContact contact;
    contact.otherGeom = &other;
    contact.position = {-5, 0, -50};
    world.driver->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
    world.Update(0.1f);
    EXPECT_TRUE(world.driver->obstacles.empty());
    EXPECT_LT(world.driver->avoid, 0.0f);
    EXPECT_LT(world.LastInput().GetSteer(), 0.0f);
    // Half a second of travel ahead, 10 high, at least the car's width to each side.
    const Vec3 halfExtents = world.driver->sensor->GetExtents();
    EXPECT_FLOAT_EQ(halfExtents.y, 10.0f);
    EXPECT_FLOAT_EQ(halfExtents.z, 50.0f);
    EXPECT_GE(halfExtents.x, car->halfWidth);
    EXPECT_NEAR(world.driver->sensor->GetPosition()[2], -50.0f, 1e-3f);
}

// The sensor lives in the game's physics space and meets a slower car ahead there; the contact moves
// nothing.
TEST(RaceDriverTest, TheSensorMeetsASlowerCarInTheGamesSpace) {
    RaceWorld world;
    PhysicsSpace& space = *world.context.game->physics;
    space.CreateCollisionSpace();
    space.ApplyPending();
    EXPECT_EQ(world.driver->sensor->space, &space);
    world.driver->startDelay = 0.0f;
    world.car->velocity = {0, 0, -100};
    world.Update(0.01f);

    auto* rival = new FakeCar();
    world.scene->Add(rival);
    PhysicsBody body(space);
    body.SetPosition({0, 0, -40});
    body.SetLinearVelocity({0, 0, -50});
    body.Enable();
    BoxGeom chassis({5, 5, 5});
    chassis.owner = rival;
    chassis.SetBody(&body);
    chassis.SetCategoryBits(0x204);
    chassis.SetCollideBits(7);
    chassis.AddToSpace(&space);
    space.ApplyPending();
    space.CollideAll();
    ASSERT_EQ(world.driver->obstacles.size(), 1u);
    EXPECT_EQ(world.driver->obstacles[0].geometry, &chassis);
    space.Step(0.01f);
    EXPECT_FLOAT_EQ(body.GetLinearVelocity()[2], -50.0f);
    chassis.RemoveFromSpace(&space);

    world.scene->DestroyById(world.driver->id);
    space.ApplyPending();
}

// A test car driven round a right-angle bend reaches the checkpoint's node.
TEST(RaceDriverTest, DrivesATestCarRoundABend) {
    auto* car = new TestCar();
    RaceWorld world(car, 0.5f, {{0, 0, 0}, {0, 0, -300}, {0, 0, -600}, {-300, 0, -600}, {-600, 0, -600}});
    float nearest = 1e9f;
    for (int i = 0; i < 300; ++i) {
        world.Update(0.05f);
        Update(*car, 0.05f);
        nearest = std::min(nearest, Vec3::Length(Vec3Sub(car->position, {-600, 0, -600})));
    }
    EXPECT_LT(nearest, 50.0f);
    EXPECT_EQ(world.driver->index, 3);
    EXPECT_EQ(car->resets, 0);
}

TEST(RaceDriverTest, AClientAlsoSendsItsInputToTheServer) {
    LoopbackNet net;
    RaceWorld world;
    world.context.client = net.MakeClient(2);
    world.context.clientSpace = world.context.client->CreateSpace(world.context);
    world.driver->startDelay = 0.0f;
    world.Update(0.1f);
    const auto sent = net.SentWith(kxCarInputName.id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, world.car->id);
    EXPECT_EQ(std::vector<std::uint8_t>(world.car->lastInput, world.car->lastInput + CAR_INPUT_SIZE),
              sent[0].payload);
    delete world.context.clientSpace;
    world.context.clientSpace = nullptr;
}

// Throttle in first gear drives it along its negative third axis; a positive steer turns it toward
// negative x, and SteerAngleTo then asks for a positive steer toward a point on that side.
TEST(TestCarTest, AppliesInputAndMoves) {
    TestScene scene;
    auto* car = new TestCar();
    scene.Add(car);
    auto* driver = new kxDriver();
    scene.Add(driver);
    auto* player = new kxPlayer();
    scene.Add(player);
    player->driver = driver->id;
    car->owningPlayer = player;

    kxCarInput input;
    input.SetThrottle(1.0f);
    input.SetGear(1);
    SendInput(*car, input);
    EXPECT_FLOAT_EQ(car->controls.throttle, 1.0f);
    EXPECT_EQ(car->controls.gear, 1);
    EXPECT_EQ(car->inputReceived, 1);
    for (int i = 0; i < 10; ++i) {
        Update(*car, 0.1f);
    }
    EXPECT_NEAR(car->position.x, 0.0f, 1e-3f);
    EXPECT_LT(car->position.z, -100.0f);
    EXPECT_GT(car->speed, 300.0f);

    input.SetSteer(1.0f);
    SendInput(*car, input);
    EXPECT_FLOAT_EQ(car->controls.steer, 1.0f);
    Update(*car, 0.1f);
    EXPECT_LT(car->velocity.x, 0.0f);

    // A point ahead on the car's right (negative x): positive steering.
    car->rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_GT(car->SteerAngleTo({0.7071f, 0.0f, 0.7071f}), 0.0f);
    // Brake in reverse gear with a reset request.
    kxCarInput back;
    back.SetBrake(1.0f);
    back.SetGear(-1);
    back.SetResetRequest(true);
    SendInput(*car, back);
    EXPECT_EQ(car->controls.gear, -1);
    EXPECT_FLOAT_EQ(car->controls.brake, 1.0f);
    EXPECT_EQ(car->resets, 1);

    // Without an enabled driver the gear and the reset stay; disabled input changes nothing.
    driver->enabled = 0;
    input.SetResetRequest(true);
    SendInput(*car, input);
    EXPECT_EQ(car->controls.gear, -1);
    EXPECT_EQ(car->resets, 1);
    car->inputEnabled = 0;
    SendInput(*car, kxCarInput());
    EXPECT_FLOAT_EQ(car->controls.throttle, 1.0f);
}
