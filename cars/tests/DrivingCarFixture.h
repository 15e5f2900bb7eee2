#pragma once
// Test support: a car of a small definition (no models, no files) on a game module over an empty
// server world, without video or audio, known to the car by its scene id but in no scene; and a race
// net built from points. The game context is the fixture's, so a test can give it network links.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Math.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/roads/CarNet.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Two forward gears and a flat torque curve; ride height 0, so a placed car sits where it is put.
inline CarDefinition MakeDrivingDefinition() {
    CarDefinition def;
    def.Name = u"TestCar";
    def.GearCount = 2;
    def.GearRatios = {-3.0f, 0.0f, 3.0f, 2.0f};
    def.DifferentialRatio = 4.0f;
    def.TransmissionEfficiency = 0.5f;
    def.TorqueCurve = {100.0f, 100.0f, 100.0f, 100.0f};
    def.TorqueScale = 1.0f;
    def.SteeringAngle = 0.5f;
    def.Mass = 1000.0f;
    def.BoxHalfSize = {10.0f, 5.0f, 20.0f};
    def.BoxCentre = {0.0f, 5.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        def.WheelPositions[i] = {i % 2 == 0 ? -8.0f : 8.0f, -5.0f, i < 2 ? -15.0f : 15.0f};
    }
    return def;
}

// A net of the points, each linked to the points at the listed indices.
inline std::unique_ptr<kxCarNet> MakeNet(const std::vector<Vec3>& points,
                                         const std::vector<std::vector<int>>& links = {}) {
    const float bounds[6] = {-10000.0f, -10000.0f, -10000.0f, 10000.0f, 10000.0f, 10000.0f};
    auto net = std::make_unique<kxCarNet>(bounds);
    net->nodes.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        net->nodes[i].position = points[i];
        net->nodes[i].active = true;
    }
    for (std::size_t i = 0; i < links.size() && i < points.size(); ++i) {
        for (int to : links[i]) {
            net->nodes[i].links.push_back(&net->nodes[static_cast<std::size_t>(to)]);
        }
    }
    return net;
}

inline Vec3 RowOf(const Quat& q, int row) {
    const Matrix34 m = QuatToMatrix34(q);
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

inline void ExpectVecNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class DrivingCarFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t CAR_ID = 50;

    void SetUp() override {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        car = std::make_unique<kxCar>(game, &definition, &block);
        car->id = CAR_ID;
        car->hitpoints = car->maxHitpoints = 500.0f;
    }
    void TearDown() override {
        car.reset();
        game->carNets.race = nullptr;
    }

    PhysicsBody& Body() { return *car->body; }
    Vec3 BodyPosition() {
        const float* p = Body().GetPosition();
        return {p[0], p[1], p[2]};
    }
    Quat BodyRotation() {
        Quat q;
        return Body().GetRotation(q);
    }
    // All four wheels touching (true) or in the air.
    void SetOnGround(bool onGround) {
        for (kxCar::Wheel& wheel : car->wheels) {
            wheel.airTime = onGround ? 0.0f : 1.0f;
        }
    }

    CarDefinition definition = MakeDrivingDefinition();
    ControlBlock block;
    kxGameContext context;
    GameMLP* game = nullptr;
    std::unique_ptr<kxCar> car;
};
