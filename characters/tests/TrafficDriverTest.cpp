// The traffic driver on a fixture net over the flat fixture world: its probe, its aim at the road line,
// its speed rules, backing up, holding after contacts and taking the next node.

#include "characters/traffic/TrafficDriver.h"

#include "cars/tests/CarWorldFixture.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"
#include "world/physics/PhysicsPayloads.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr float TRAFFIC_DRIVER_TEST_NET_BOUNDS[6] = {-5000.0f, -100.0f, -5000.0f, 5000.0f, 100.0f, 5000.0f};

// Three nodes in a row along -z: 0 at z = 100 (beside the car by `offset`), 1 at z = -1000, 2 at
// z = -2000, linked 0-1-2.
std::unique_ptr<kxCarNet> MakeLineNet(float offset) {
    auto net = std::make_unique<kxCarNet>(TRAFFIC_DRIVER_TEST_NET_BOUNDS);
    net->nodes.resize(3);
    net->nodes[0].position = {offset, 0.0f, 100.0f};
    net->nodes[1].position = {offset, 0.0f, -1000.0f};
    net->nodes[2].position = {offset, 0.0f, -2000.0f};
    net->nodes[0].links = {&net->nodes[1]};
    net->nodes[1].links = {&net->nodes[0], &net->nodes[2]};
    net->nodes[2].links = {&net->nodes[1]};
    return net;
}

class TrafficDriverTest : public CarWorldFixture {
protected:
    // A driver of `car` (added to the game's scene) on the net's first segment.
    kxTrafficDriver* Drive(MessageHandler& car, GameCar& asCar, kxCarNet& net) {
        auto* driver = new kxTrafficDriver(game);
        kxPlayer* player = driver->GetPlayer();
        player->entities = {car.id};
        player->current = car.id;
        asCar.owningPlayer = player;
        driver->Possess(&net, &net.nodes[0], &net.nodes[1], 0, 0);
        return driver;
    }
    FakeCar* AddFake() {
        auto* fake = new FakeCar();
        game->scene->Add(fake);
        return fake;
    }
    static Vec3 ProbeAt(kxTrafficDriver& driver) {
        const float* p = driver.probe->GetPosition();
        return {p[0], p[1], p[2]};
    }
};

TEST_F(TrafficDriverTest, ProbeSitsAheadByTheClampedSpeedAndAimsAtTheRoad) {
    struct Case {
        float speed;
        float offset; // of the road line beside the car
        float probeAhead;
        Vec3 target;
    };
    const Case cases[] = {
        {40.0f, 0.0f, 50.0f, {0.0f, 0.0f, -1000.0f}},
        {70.0f, 0.0f, 70.0f, {0.0f, 0.0f, -1000.0f}},
        {120.0f, 0.0f, 90.0f, {0.0f, 0.0f, -1000.0f}},
        // 49 beside the line: the next node; 51: the nearest point of the segment.
        {40.0f, 49.0f, 50.0f, {49.0f, 0.0f, -1000.0f}},
        {40.0f, 51.0f, 50.0f, {51.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " offset " << c.offset);
        auto net = MakeLineNet(c.offset);
        FakeCar* car = AddFake();
        car->velocity = {0.0f, 0.0f, -c.speed};
        kxTrafficDriver* driver = Drive(*car, *car, *net);
        driver->Update(STEP);
        const Vec3 probe = ProbeAt(*driver);
        EXPECT_NEAR(probe.x, 0.0f, 1e-4f);
        EXPECT_NEAR(probe.z, -c.probeAhead, 1e-3f);
        EXPECT_NEAR(driver->targetPoint.x, c.target.x, 1e-3f);
        EXPECT_NEAR(driver->targetPoint.z, c.target.z, 1e-3f);
        // The car steers along the unit vector from the target to it.
        ASSERT_EQ(car->steeredAt.size(), 1u);
        EXPECT_NEAR(Vec3::Length(car->steeredAt[0]), 1.0f, 1e-5f);
        driver->Release();
        car->Release();
    }
}

TEST_F(TrafficDriverTest, ThrottleAndBrakeFollowSpeedAndTurnExcess) {
    struct Case {
        float speed;
        float excess;
        float throttle;
        float brake;
    };
    const Case cases[] = {
        {60.0f, 0.0f, 1.0f, 0.0f},
        {60.0f, 1.0f / 6.0f, 0.0f, 0.0f},
        {60.0f, 1.0f / 3.0f, 0.0f, 1.0f},
        {60.0f, 1.0f / 12.0f, 0.5f, 0.0f},
        // At exactly the low-speed bound the car drives on at full throttle.
        {27.777777f, 1.0f, 1.0f, 0.0f},
        // At the top speed: no throttle, braking only for a bend.
        {140.0f, 0.0f, 0.0f, 0.0f},
        {140.0f, 1.0f / 3.0f, 0.0f, 1.0f},
    };
    auto net = MakeLineNet(0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " excess " << c.excess);
        FakeCar* car = AddFake();
        car->velocity = {0.0f, 0.0f, -c.speed};
        car->overshoot = c.excess;
        car->optimalGear = 3;
        kxTrafficDriver* driver = Drive(*car, *car, *net);
        driver->Update(STEP);
        EXPECT_NEAR(car->controls.throttle, c.throttle, 1e-4f);
        EXPECT_NEAR(car->controls.brake, c.brake, 1e-4f);
        EXPECT_EQ(car->controls.gear, 3);
        ASSERT_EQ(car->gearBiases.size(), 1u);
        EXPECT_EQ(car->gearBiases[0], 0.0f);
        driver->Release();
        car->Release();
    }
}

TEST_F(TrafficDriverTest, StandingBacksUpAfterThreeSecondsForThreeSeconds) {
    auto net = MakeLineNet(0.0f);
    FakeCar* car = AddFake();
    car->optimalGear = 1;
    kxTrafficDriver* driver = Drive(*car, *car, *net);
    // 30 frames of 0.1 s: slowTime reaches 3.0 and no more.
    for (int i = 0; i < 30; ++i) {
        driver->Update(0.1f);
    }
    EXPECT_NEAR(driver->slowTime, 3.0f, 1e-4f);
    EXPECT_LE(driver->slowTime, 3.0f + 1e-6f);
    driver->slowTime = 3.0f; // exactly at the bound
    driver->Update(0.0f);
    EXPECT_EQ(driver->reverseTime, 0.0f);
    driver->Update(0.1f);
    EXPECT_EQ(driver->reverseTime, 3.0f);
    EXPECT_EQ(car->controls.gear, 1);
    // Backing up: reverse gear at full throttle for 3 s.
    int reversing = 0;
    while (driver->reverseTime > 0.0f && reversing < 100) {
        driver->Update(0.5f);
        EXPECT_EQ(car->controls.gear, -1);
        EXPECT_EQ(car->controls.throttle, 1.0f);
        EXPECT_EQ(car->controls.brake, 0.0f);
        ++reversing;
    }
    EXPECT_EQ(reversing, 6);
    // slowTime was kept: the car, still standing, backs up again at once.
    driver->Update(0.1f);
    EXPECT_EQ(driver->reverseTime, 3.0f);
}

TEST_F(TrafficDriverTest, ContactsHoldTheCarAndLockItsSteering) {
    auto net = MakeLineNet(0.0f);
    kxCar* car = SpawnCar();
    kxTrafficDriver* driver = Drive(*car, *car, *net);
    const float holds[] = {0.5f, 1.0f, 1.5f, 2.0f, 2.0f};
    for (float hold : holds) {
        driver->OnCollision();
        EXPECT_FLOAT_EQ(driver->holdTime, hold);
    }
    // Steering at 0 locks to -1; a positive steer locks to +1.
    EXPECT_EQ(car->controls.steer, -1.0f);
    EXPECT_FLOAT_EQ(car->steerAngle, -definition.SteeringAngle);
    car->controls.steer = 0.2f;
    driver->OnCollision();
    EXPECT_EQ(car->controls.steer, 1.0f);
    EXPECT_FLOAT_EQ(car->steerAngle, definition.SteeringAngle);
    // Holding resets the controls.
    car->controls.throttle = 1.0f;
    driver->Update(0.25f);
    EXPECT_EQ(car->controls.throttle, 0.0f);
    EXPECT_FLOAT_EQ(driver->holdTime, 1.75f);
    // The car's own contact with another car's body reaches the driver.
    EXPECT_EQ(car->GetOwner(), driver);
}

TEST_F(TrafficDriverTest, ProbeTouchBrakesForASecond) {
    auto net = MakeLineNet(0.0f);
    FakeCar* car = AddFake();
    car->velocity = {0.0f, 0.0f, -60.0f};
    kxTrafficDriver* driver = Drive(*car, *car, *net);
    kxCollision touched(driver->probe.get(), nullptr);
    driver->HandleMessage(kxCollisionName.id, &touched, sizeof touched, 0);
    EXPECT_EQ(touched.accept, 0);
    EXPECT_EQ(driver->blockedTime, 1.0f);
    driver->Update(0.5f);
    EXPECT_EQ(car->controls.throttle, 0.0f);
    EXPECT_EQ(car->controls.brake, 1.0f);
    EXPECT_TRUE(car->steeredAt.empty());
    driver->Update(0.6f);
    EXPECT_EQ(car->steeredAt.size(), 1u);
}

TEST_F(TrafficDriverTest, NextNodeIsTakenWithinReachAndADeadEndKeepsItsTarget) {
    struct Case {
        float distance;
        bool taken;
    };
    // At 50 units per second the reach is 0.85 * 50 + 50 = 92.5.
    const Case cases[] = {{92.4f, true}, {92.6f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        auto net = MakeLineNet(0.0f);
        FakeCar* car = AddFake();
        car->velocity = {0.0f, 0.0f, -50.0f};
        car->position = {0.0f, 0.0f, -1000.0f + c.distance};
        kxTrafficDriver* driver = Drive(*car, *car, *net);
        driver->Update(STEP);
        EXPECT_EQ(driver->toNode, c.taken ? &net->nodes[2] : &net->nodes[1]);
        EXPECT_EQ(driver->fromNode, c.taken ? &net->nodes[1] : &net->nodes[0]);
        driver->Release();
        car->Release();
    }
    // A node that lists only itself among several links: the driver keeps heading for it.
    auto net = MakeLineNet(0.0f);
    net->nodes[1].links = {&net->nodes[1], &net->nodes[1]};
    FakeCar* car = AddFake();
    car->position = {0.0f, 0.0f, -1000.0f};
    kxTrafficDriver* driver = Drive(*car, *car, *net);
    driver->Update(STEP);
    EXPECT_EQ(driver->toNode, &net->nodes[1]);
    driver->Update(STEP);
    EXPECT_EQ(driver->toNode, &net->nodes[1]);
}

TEST(TrafficSuccessorTest, PickRandomOtherFollowsTheGenerator) {
    kxCarNet::Node a;
    kxCarNet::Node b;
    kxCarNet::Node c;
    kxCarNet::Node self;
    self.links = {&a, &b, &c};
    std::uint32_t seed = 0;
    EXPECT_EQ(PickRandomOther(&self, seed, &self), &b); // 1013904223 mod 3 = 1
    EXPECT_EQ(seed, 1013904223u);
    kxCarNet::Node lone;
    lone.links = {&a};
    EXPECT_EQ(PickRandomOther(&lone, seed, &a), &a);
    EXPECT_EQ(PickRandomOther(&a, seed, nullptr), &a);
}

} // namespace
