#pragma once
// Test support: cars driving on a flat fixture world of a game module without devices: a ground plane
// at height 0 and a wall along the z axis, both static world geometry, stepped in the game frame's
// order (kxUpdate to every car, then the collision pass, then the physics step of 1/75 s). The cars are
// spawned into the game's scene, which owns them. Controls are set directly, as the traffic driver
// does. A car can be held on its wheels (or in the air) by setting its wheels' air time before each
// update, for tests of the driving model that do not rest on wheel contacts.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/Math.h"
#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A street coupe: five gears, a torque curve falling to 0 at 7500 rpm, wheels of radius 3.2 whose
// lowest points touch the ground when the car stands at height 0, and a box from the wheel centres up.
// Its wheel contacts are stiff enough to carry it, so it stands on its wheels.
inline CarDefinition MakeWorldCarDefinition() {
    CarDefinition def;
    def.Name = u"TestCoupe";
    def.GearCount = 5;
    def.GearRatios = {-3.2f, 0.0f, 3.4f, 2.2f, 1.6f, 1.2f, 0.95f};
    def.DifferentialRatio = 3.7f;
    def.TransmissionEfficiency = 0.85f;
    def.TorqueCurve = {140.0f, 190.0f, 240.0f, 280.0f, 305.0f, 320.0f, 330.0f, 335.0f,
                       330.0f, 320.0f, 300.0f, 275.0f, 240.0f, 200.0f, 150.0f, 0.0f};
    def.TorqueScale = 1.0f;
    def.RollFriction = 0.3f;
    def.AeroFriction = 0.0012f;
    def.RotationalFriction = 0.5f;
    def.Mass = 1300.0f;
    def.BrakePower = 1.2f;
    def.SuspensionErp = 0.3f;
    def.SuspensionCfm = 0.0001f;
    def.SteeringAngle = 0.6f;
    def.CollisionErp = 0.2f;
    def.CollisionCfm = 0.001f;
    def.DriftDamper = 0.1f;
    constexpr float radius = 3.2f;
    def.BoxCentre = {0.0f, (radius + 17.0f) / 2.0f, 0.0f};
    def.BoxHalfSize = {8.5f, (17.0f - radius) / 2.0f, 21.0f};
    for (int i = 0; i < kxCar::WHEELS; ++i) {
        def.WheelPositions[i] = {i % 2 == 0 ? -8.0f : 8.0f, radius, i < 2 ? -13.0f : 13.0f};
        def.WheelRadii[i] = radius;
    }
    def.WheelPairCentre12 = {0.0f, radius, -13.0f};
    def.WheelPairCentre34 = {0.0f, radius, 13.0f};
    def.WheelBaseCentre = {0.0f, radius, 0.0f};
    return def;
}

class CarWorldFixture : public ::testing::Test {
protected:
    static constexpr float STEP = 1.0f / 75.0f;
    // The wall's face toward the origin lies at x = WALL_X; it runs along z, 100 high.
    static constexpr float WALL_X = 300.0f;
    static constexpr std::uint32_t WORLD_CATEGORY = 0x1;

    enum class Hold {
        NONE,
        GROUND,
        AIR
    };

    void SetUp() override {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        space = game->physicsSpace;
        ASSERT_NE(space, nullptr);
        space->CreateCollisionSpace();
        ground = std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f);
        wall = std::make_unique<BoxGeom>(Vec3{10.0f, 50.0f, 5000.0f});
        wall->SetPosition({WALL_X + 10.0f, 50.0f, 0.0f});
        for (PhysicsGeom* geom :
             {static_cast<PhysicsGeom*>(ground.get()), static_cast<PhysicsGeom*>(wall.get())}) {
            geom->SetCategoryBits(WORLD_CATEGORY);
            geom->SetCollideBits(0);
            geom->AddToSpace(space);
        }
        space->FinishLoading();
    }
    void TearDown() override {
        // The scene deletes the cars with the game; the world geometry leaves the space first.
        cars.clear();
        ground.reset();
        wall.reset();
    }

    // A car of `def` (the fixture's coupe when null) in the game's scene at the pose, at rest, with
    // full hit points; the definition must outlive the test.
    kxCar* SpawnCar(const Vec3& position = {}, const Quat& rotation = {0.0f, 0.0f, 0.0f, 1.0f},
                    CarDefinition* def = nullptr) {
        auto* car = new kxCar(game, def != nullptr ? def : &definition, &block);
        car->SpawnAt(position, rotation, {}, 0);
        car->hitpoints = car->maxHitpoints = 500.0f;
        cars.push_back({car, Hold::NONE});
        return car;
    }

    // The car's ground contact, for tests of the driving model apart from the contacts: its wheels
    // touch (GROUND), are off the ground (AIR), or are left to the wheels' contacts (NONE). GROUND and
    // AIR also switch the body's gravity off, so that a car placed above the ground stays clear of it.
    void HoldWheels(kxCar& car, Hold hold) {
        for (Driven& driven : cars) {
            if (driven.car == &car) {
                driven.hold = hold;
            }
        }
        if (hold == Hold::NONE) {
            car.body->EnableGravity();
        } else {
            car.body->DisableGravity();
        }
    }

    static void SetControls(kxCar& car, float throttle, float brake, float steer, float handbrake,
                            std::int32_t gear) {
        car.controls.throttle = throttle;
        car.controls.brake = brake;
        car.controls.steer = steer;
        car.controls.handbrake = handbrake;
        car.controls.gear = gear;
    }

    // The car's kxUpdate alone (its wheels held first, as in a frame).
    void Update(kxCar& car, float dt = STEP) {
        for (Driven& driven : cars) {
            if (driven.car == &car && driven.hold != Hold::NONE) {
                for (kxCar::Wheel& wheel : car.wheels) {
                    wheel.airTime = driven.hold == Hold::GROUND ? 0.0f : 1.0f;
                }
            }
        }
        kxUpdatePayload update{dt};
        car.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    // One game frame for every car.
    void Frame(float dt = STEP) {
        for (Driven& driven : cars) {
            Update(*driven.car, dt);
        }
        space->CollideAll();
        space->Step(STEP);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            Frame();
        }
    }
    // Frames for about `seconds` of play.
    void RunFor(float seconds) { Frames(static_cast<int>(seconds / STEP + 0.5f)); }

    static Vec3 Position(kxCar& car) {
        const float* p = car.body->GetPosition();
        return {p[0], p[1], p[2]};
    }
    static Vec3 Velocity(kxCar& car) {
        const float* v = car.body->GetLinearVelocity();
        return {v[0], v[1], v[2]};
    }
    static Quat Rotation(kxCar& car) {
        Quat q;
        return car.body->GetRotation(q);
    }
    // The body's velocity in its own frame.
    static Vec3 LocalVelocity(kxCar& car) {
        Matrix44 r;
        car.body->GetRotationMatrix(r);
        const Vec3 v = Velocity(car);
        return {v.x * r.At(0, 0) + v.y * r.At(0, 1) + v.z * r.At(0, 2),
                v.x * r.At(1, 0) + v.y * r.At(1, 1) + v.z * r.At(1, 2),
                v.x * r.At(2, 0) + v.y * r.At(2, 1) + v.z * r.At(2, 2)};
    }
    // Sets the body's velocity from one in its own frame.
    static void SetLocalVelocity(kxCar& car, const Vec3& local) {
        Matrix44 r;
        car.body->GetRotationMatrix(r);
        car.body->SetLinearVelocity(Matrix44TransformNormal(r, local));
    }
    // Speed along the nose (the local -z axis).
    static float ForwardSpeed(kxCar& car) { return -LocalVelocity(car).z; }
    static float Speed(kxCar& car) { return Vec3::Length(Velocity(car)); }

    struct Driven {
        kxCar* car;
        Hold hold;
    };

    CarDefinition definition = MakeWorldCarDefinition();
    ControlBlock block;
    kxGameContext context;
    GameMLP* game = nullptr;
    PhysicsSpace* space = nullptr;
    std::unique_ptr<PlaneGeom> ground;
    std::unique_ptr<BoxGeom> wall;
    std::vector<Driven> cars;
};
