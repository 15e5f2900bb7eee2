#pragma once
// Test support: a kinematic car of class "kxCar" for driving races without a physics body. It applies
// kxCarInput records to its controls (as the car does: nothing while input is disabled, the gear and a
// reset request only while its driver exists and is enabled) and on kxUpdate moves by a simple rule:
// throttle accelerates in the gear's direction, brake slows it, steer turns it in proportion to its
// speed, flat on the ground. Steering queries follow the car's rule with a steering factor of 1.
// Everything else (placement, targets, the message log) is FakeCar's.

#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "game/drivers/Driver.h"
#include "game/tests/FakeCar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

class TestCar : public EngineObject<TestCar, FakeCar, fakeCarName> {
public:
    // Units per second squared, units per second and radians per second.
    static constexpr float ACCELERATION = 400.0f;
    static constexpr float BRAKING = 1200.0f;
    static constexpr float BOOST_ACCELERATION = 200.0f;
    static constexpr float TURN_RATE = 2.5f;
    // Below this speed the turn rate grows with the speed.
    static constexpr float FULL_TURN_SPEED = 100.0f;

    TestCar() {
        HandlerTable<TestCar>::Get().FillOnce([](HandlerTable<TestCar>& table) {
            table.Add(kxCarInputName.id, [](TestCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                if (payload != nullptr && size == CAR_INPUT_SIZE) {
                    self.ApplyInput(static_cast<const std::uint8_t*>(payload));
                }
            });
            table.Add(kxUpdateName.id, [](TestCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                    self.Step(update->dt);
                }
            });
        });
        optimalGear = 1;
    }

    void ApplyInput(const std::uint8_t* bytes) {
        kxCarInput input;
        std::memcpy(input.bytes, bytes, CAR_INPUT_SIZE);
        lastApplied = input;
        ++inputsApplied;
        if (inputEnabled == 0) {
            return;
        }
        inputReceived = 1;
        controls.throttle = input.GetThrottle();
        controls.brake = input.GetBrake();
        controls.steer = input.GetSteer();
        controls.handbrake = input.GetHandbrake();
        boosting = input.BoostHeld();
        auto* driver = dynamic_cast<kxDriver*>(GetOwner());
        if (driver != nullptr && driver->enabled != 0) {
            controls.gear = input.GetGear();
            if (input.ResetRequest()) {
                RequestReset();
            }
        }
        if (computerDriven == 0 && recording == nullptr && driver != nullptr) {
            driver->HandleMessage(kxCarInputName.id, input.bytes, CAR_INPUT_SIZE, 0);
        }
    }

    // One move of dt seconds along the car's forward axis (the negative third row of its rotation).
    void Step(float dt) {
        const Matrix34 axes = QuatToMatrix34(rotation);
        const Vec3 back{axes.m[8], axes.m[9], axes.m[10]};
        // The side a positive steer turns to: negative local x.
        const Vec3 right{-axes.m[0], -axes.m[1], -axes.m[2]};
        const float drive = controls.gear > 0 ? 1.0f : controls.gear < 0 ? -1.0f : 0.0f;
        float accel = drive * controls.throttle * ACCELERATION;
        if (boosting) {
            accel += drive * BOOST_ACCELERATION;
        }
        speed += accel * dt;
        const float braking = (controls.brake + 0.5f * controls.handbrake) * BRAKING * dt;
        speed = speed > 0.0f ? std::max(0.0f, speed - braking) : std::min(0.0f, speed + braking);
        speed = std::clamp(speed, -topSpeed, topSpeed);
        const float turn = controls.steer * TURN_RATE * dt *
                           std::min(1.0f, std::fabs(speed) / FULL_TURN_SPEED) * SignOf(speed);
        Vec3 forward = Vec3Add(Vec3Negate(back), Vec3Scale(right, std::tan(std::clamp(turn, -1.0f, 1.0f))));
        forward.y = 0.0f;
        Vec3Normalize(forward);
        Face(forward);
        velocity = Vec3Scale(forward, speed);
        position = Vec3Add(position, Vec3Scale(velocity, dt));
    }

    // Turns the car level toward the direction (its negative third axis becomes it).
    void Face(const Vec3& forward) {
        Vec3 row2 = Vec3Negate(forward);
        row2.y = 0.0f;
        Vec3Normalize(row2);
        const Vec3 row0 = Vec3Cross(VEC3_UP, row2);
        const Matrix34 axes{
            {row0.x, row0.y, row0.z, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, row2.x, row2.y, row2.z, 0.0f}};
        rotation = MatrixToQuat(axes);
    }

    // The car's rule with a steering factor of 1: atan(l.x / l.z) of the direction in the body frame,
    // full lock beside or behind, over the largest steering angle, mirrored in reverse, 0 in neutral.
    float SteerAngleTo(const Vec3& direction) override {
        const Matrix34 axes = QuatToMatrix34(rotation);
        const float lx = direction.x * axes.m[0] + direction.y * axes.m[1] + direction.z * axes.m[2];
        const float lz = direction.x * axes.m[8] + direction.y * axes.m[9] + direction.z * axes.m[10];
        const float angle = lz > 0.0f ? std::atan(lx / lz) / maxSteerAngle : SignOf(lx);
        return angle * SignOf(static_cast<float>(controls.gear));
    }
    float SteerTowards(const Vec3& direction) override {
        const float angle = SteerAngleTo(direction);
        controls.steer = std::clamp(angle, -1.0f, 1.0f);
        return std::fabs(angle) - std::fabs(controls.steer);
    }
    std::int32_t GetOptimalGear(float) override { return optimalGear; }
    void SetLinearVelocity(const Vec3& v) override {
        velocity = v;
        const Matrix34 axes = QuatToMatrix34(rotation);
        speed = -(v.x * axes.m[8] + v.y * axes.m[9] + v.z * axes.m[10]);
    }
    void SetTransform(const Vec3& at, const Quat& turn) override {
        FakeCar::SetTransform(at, turn);
        ++placements;
    }

    // Signed speed along the forward axis.
    float speed = 0.0f;
    float topSpeed = 800.0f;
    bool boosting = false;
    // Every kxCarInput that reached the car, and the last one.
    int inputsApplied = 0;
    kxCarInput lastApplied;
    int placements = 0;
};
