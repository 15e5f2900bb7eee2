// The per-frame update and the handling model: engine speed, steering, drift, the kinematic yaw about
// the rear axle, brake, drag and drive, the velocity limits, the wheels' spin, the scooter's rider and
// the wrong-way level, with the recovery, sound and effect steps at their places in the frame.

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/definitions/CarDefinition.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/Driver.h"
#include "render/Geometry.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t ASLEEP_COLLIDES = 6;
// Over this engine speed the car behaves as with a full handbrake and a half steer.
constexpr float OVER_REV_RPM = 8000.0f;
constexpr float NEAR_GROUND_AIR_TIME = 0.05f;
constexpr float MAX_SPIN = 8.0f;
constexpr float MAX_SIDE_SPEED = 500.0f;
constexpr float MAX_FORWARD_SPEED = 1500.0f;
// Below this local forward speed the brake takes the speed away directly.
constexpr float BRAKE_FORCE_SPEED = 10.0f;
constexpr float BRAKE_FORCE = 200000.0f;
constexpr float BOOST_FORCE = 75000.0f;
constexpr float DEFAULT_YAW_RESPONSE = 100000.0f;
constexpr int SURFACE_WHEELS = 3;
// The scooter's rider falls off at this change of velocity in one frame, or at this up-row y.
constexpr float EJECT_VELOCITY_CHANGE = 100.0f;
constexpr float EJECT_UP_Y = 0.5f;

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Row(const Matrix34& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

void SetRow(Matrix34& m, int r, const Vec3& v) {
    m.At(r, 0) = v.x;
    m.At(r, 1) = v.y;
    m.At(r, 2) = v.z;
}

// v in the frame whose rows are the rotation's (the inverse rotation).
Vec3 IntoFrame(const Matrix34& rotation, const Vec3& v) {
    return {Dot(v, Row(rotation, 0)), Dot(v, Row(rotation, 1)), Dot(v, Row(rotation, 2))};
}

// A vector of the frame back in world space.
Vec3 OutOfFrame(const Matrix34& rotation, const Vec3& v) {
    const Vec3 x = Row(rotation, 0);
    const Vec3 y = Row(rotation, 1);
    const Vec3 z = Row(rotation, 2);
    return {v.x * x.x + v.y * y.x + v.z * z.x, v.x * x.y + v.y * y.y + v.z * z.y,
            v.x * x.z + v.y * y.z + v.z * z.z};
}

Vec3 ToVec3(const float* v) {
    return {v[0], v[1], v[2]};
}

Vec3 LerpToZero(const Vec3& v, float t) {
    return {LerpClamped(v.x, 0.0f, t), LerpClamped(v.y, 0.0f, t), LerpClamped(v.z, 0.0f, t)};
}

float Smoothing(float rate, float dt) {
    return std::clamp(rate * dt, 0.0f, 1.0f);
}

} // namespace

// The values that the steps of one update share.
struct kxCar::DrivingFrame {
    float dt = 0.0f;
    bool onGround = false;
    bool boosting = false;
    float a0 = 0.0f;   // the drift angle as the frame began
    Matrix34 rotation; // the driving frame: the body turned back by the drift angle
    Quat q;            // its rotation, turned by the yaw step
    Vec3 p;            // its position, moved by the yaw step
    Vec3 velocity;     // the body's world velocity as the frame began
    Vec3 lv;           // the velocity in the driving frame, changed by the steps
    Vec3 w;            // the body's angular velocity
    float h = 0.0f;    // the frame's handbrake and steer
    float s = 0.0f;
    float target = 0.0f; // the target wheel angle
    CarFrameState state;
};

void kxCar::OnUpdate(float dt) {
    // A frame without a positive, finite time changes nothing.
    if (!(dt > 0.0f) || !std::isfinite(dt) || body == nullptr || definition == nullptr) {
        return;
    }
    const CarDefinition& def = *definition;
    TakeSurfaceValues();

    // Rider and sleep control.
    if (riderOnBoard == 0) {
        controls.throttle = 0.0f;
        controls.brake = 0.25f;
        body->Enable();
    }
    DrivingFrame frame;
    frame.dt = dt;
    frame.boosting = boostEffect != nullptr && boostEffect->active != 0;
    const auto* ownerDriver = dynamic_cast<kxDriver*>(GetOwner());
    if (gearHeld != 0 && ownerDriver != nullptr && ownerDriver->enabled != 0) {
        gearHeld = 0;
        if (heldGear != controls.gear) {
            EngageGear(heldGear);
        }
    }
    if (ownerDriver != nullptr && ownerDriver->enabled == 0) {
        body->Disable();
    } else if (controls.throttle != 0.0f || controls.brake != 0.0f || controls.steer != 0.0f ||
               controls.handbrake != 0.0f || frame.boosting) {
        body->Enable();
    }
    const bool active = body->IsEnabled();
    if (chassisGeom != nullptr) {
        chassisGeom->SetCategoryBits(BODY_CATEGORY);
        chassisGeom->SetCollideBits(active ? BODY_COLLIDES : ASLEEP_COLLIDES);
    }

    // The driving frame: the body turned back about its own up axis by the drift angle.
    frame.a0 = driftAngle;
    Quat bodyRotation;
    body->GetRotation(bodyRotation);
    frame.q = QuatMultiply(Quat::FromAxisAngle(VEC3_UP, -frame.a0), bodyRotation);
    frame.rotation = QuatToMatrix34(frame.q);
    frame.p = ToVec3(body->GetPosition());
    frame.velocity = ToVec3(body->GetLinearVelocity());
    frame.lv = IntoFrame(frame.rotation, frame.velocity);

    frame.onGround = HasGroundContact();
    const bool nearGround = frame.onGround || chassisAirTime <= NEAR_GROUND_AIR_TIME;
    if (frame.onGround) {
        lastGroundPosition = frame.p;
        lastGroundRotation = frame.q;
    }
    if (frame.boosting && controls.gear != -1) {
        controls.throttle = 1.0f;
    }

    // Engine speed, and the over-rev rule on the frame's inputs.
    if (frame.onGround && controls.gear != 0) {
        const float driven = WheelDrivenRpm(controls.gear);
        engineRpm = def.FollowRpm(engineRpm, driven, dt);
        wheelRpm = driven;
    } else {
        engineRpm = def.FreeRevRpm(engineRpm, controls.gear, controls.throttle, dt);
        wheelRpm = engineRpm;
    }
    frame.h = controls.handbrake;
    frame.s = controls.steer;
    if (wheelRpm > OVER_REV_RPM) {
        frame.h = 1.0f;
        frame.s = steerAngle != 0.0f ? 0.5f * SignOf(steerAngle) : 0.5f;
    }
    frame.target = def.SteeringAngle * frame.s;

    CarFrameState& state = frame.state;
    state.dt = dt;
    state.active = active;
    state.onGround = frame.onGround;
    state.position = frame.p;
    state.localVelocity = frame.lv;
    state.targetWheelAngle = frame.target;

    if (active) {
        DriveActiveFrame(frame);
    } else {
        netStateAge = 0.0f;
    }

    UpdateLightFades(state);
    const Vec3& lv = frame.lv;
    topSpeed = std::max(topSpeed, std::fabs(lv.z));
    const float lagRate = Vec3::Length(laggedVelocity) >= Vec3::Length(lv) ? 2.0f : 0.25f;
    laggedVelocity = Vec3Lerp(laggedVelocity, lv, lagRate * dt);
    if (boostEffect != nullptr) {
        boostEffect->Update(dt);
    }
    UpdateRecovery(dt, nearGround, Vec3::Length(frame.velocity));
    UpdateEngineSounds(state);
    PlaceDamagePartsAndLights(state);
    UpdateFrameHooks(dt, active);
    impactBlur = std::max(impactBlur - dt, 0.0f);
    UpdateWrongWay(dt);
    destroyedTime = hitpoints == 0.0f ? destroyedTime + dt : 0.0f;
    ClearSurfaceValues();
    UpdateScrapeSparks(state);
}

void kxCar::DriveActiveFrame(DrivingFrame& frame) {
    const CarDefinition& def = *definition;
    const float dt = frame.dt;
    Vec3& lv = frame.lv;
    netStateAge += dt;
    if (def.Mass > 0.0f) {
        body->SetMass(def.Mass);
    }

    // Lateral grip.
    if (frame.onGround) {
        const float c = std::clamp(lv.x, -50.0f, 50.0f);
        lv.x = LerpClamped(lv.x - c * 10.0f * dt, 0.0f, def.DriftDamper);
    }
    frame.w = ToVec3(body->GetAngularVelocity());

    // Pitch from the local acceleration.
    const Vec3 acceleration = Vec3Scale(Vec3Sub(lv, lastLocalVelocity), 1.0f / dt);
    frame.state.localAcceleration = acceleration;
    lastLocalVelocity = lv;
    pitchTilt += (std::clamp(acceleration.z * 0.00025f, -0.05f, 0.025f) - pitchTilt) * Smoothing(10.0f, dt);

    // Steering: the speed factor with the previous pedal, then the pedal, the wheels and the drift.
    steerFactor = SpeedSteerFactor(Vec3::Length(lv));
    pedal += ((controls.throttle - controls.brake) - pedal) * Smoothing(3.0f, dt);
    SteerFrontWheels(frame.target, dt);
    const float h = frame.h;
    handbrakeLevel = LerpClamped(handbrakeLevel, h, (h > handbrakeLevel ? 4.0f : 1.0f) * dt);
    const float x = (std::fabs(frame.s) + 1.0f) * zoneDriftScale;
    const float driftTarget = h + controls.throttle * x;
    const float driftRate = (driftAmount < h + x ? 4.0f : 1.0f) * dt;
    driftAmount = std::clamp(LerpClamped(driftAmount, driftTarget, driftRate), 0.0f, 1.0f);
    if (frame.onGround) {
        UpdateDriftAngle(dt);
    }
    rollTilt += (std::pow(1.0f - steerFactor, 0.4f) * frame.target * 0.1f - rollTilt) * Smoothing(2.0f, dt);
    if (frame.onGround) {
        YawAboutRearAxle(frame);
    }

    // Brake, drag, spin damping and the velocity limits.
    if (frame.onGround) {
        const float brake =
            std::min(1.0f, controls.brake + 0.125f * (1.0f - std::clamp(controls.throttle, 0.0f, 1.0f)) +
                               0.125f * std::clamp(h, 0.0f, 1.0f));
        if (std::fabs(lv.z) > BRAKE_FORCE_SPEED) {
            body->AddRelativeForce({0.0f, 0.0f, -SignOf(lv.z) * brake * BRAKE_FORCE * def.BrakePower});
        } else {
            lv.z = LerpClamped(lv.z, 0.0f, brake);
        }
    }
    Vec3 drag;
    body->AddRelativeForce(def.DragForce(drag, lv, control.ExtraAero(), frame.onGround));
    Vec3& w = frame.w;
    w = Vec3Sub(w, Vec3Scale(w, def.RotationalFriction * dt * (frame.onGround ? 1.0f : 0.1f)));
    w = {std::clamp(w.x, -MAX_SPIN, MAX_SPIN), std::clamp(w.y, -MAX_SPIN, MAX_SPIN),
         std::clamp(w.z, -MAX_SPIN, MAX_SPIN)};
    lv = {std::clamp(lv.x, -MAX_SIDE_SPEED, MAX_SIDE_SPEED),
          std::clamp(lv.y, -MAX_SIDE_SPEED, MAX_SIDE_SPEED),
          std::clamp(lv.z, -MAX_FORWARD_SPEED, MAX_FORWARD_SPEED)};

    // Drive along the nose, weaker up a slope.
    if (frame.onGround && controls.throttle != 0.0f) {
        const Vec3 nose = Vec3Negate(Row(frame.rotation, 2));
        const float upY = std::max(frame.rotation.At(1, 1), 0.01f);
        const float slope = nose.y > 0.0f ? upY * upY : 1.0f;
        const float torque = EngineTorque(wheelRpm) * slope;
        float force = def.BodyDriveForce(torque, controls.gear, controls.throttle, control.GearingFactor()) *
                      driveForceScale;
        if (frame.boosting) {
            force += boostEffect->flame * BOOST_FORCE;
        }
        body->AddForce(Vec3Scale(nose, force));
    }

    // Surface damping; the velocities and the pose go back to the body.
    lv = LerpToZero(lv, zoneDamping * dt);
    frame.state.localVelocity = lv;
    body->SetLinearVelocity(OutOfFrame(frame.rotation, lv));
    body->SetAngularVelocity(w);
    Quat q = frame.q;
    Quat::Yaw(q, frame.a0);
    body->SetPosition(frame.p);
    if (isScooter != 0 && riderOnBoard != 0) {
        // Heading and pitch kept, no roll.
        Matrix44 upright = MATRIX44_IDENTITY;
        LookRotationWorldUp(Row(QuatToMatrix34(q), 2), upright);
        body->SetRotation(MatrixToQuat(upright));
    } else {
        body->SetRotation(q);
    }
    frame.state.position = frame.p;
    for (Wheel& wheel : wheels) {
        wheel.heightOffset = std::max(wheel.heightOffset - 5.0f * dt, wheel.groundHeight);
    }

    UpdateDamageHinges(frame.state);
    SpinWheels(frame);
    UpdateSpeedTrails(frame.state);
    for (Wheel& wheel : wheels) {
        wheel.airTime += dt;
    }
    chassisAirTime += dt;
    externalForce = Vec3Lerp(externalForce, VEC3_ZERO, 5.0f * dt);
    UpdateSkidSmoke(frame.state);
    if (isScooter != 0) {
        UpdateScooter(frame);
    }
}

float kxCar::SpeedSteerFactor(float speed) const {
    const CarDefinition& def = *definition;
    if (speed < def.DriftStartVelocity) {
        return 1.0f;
    }
    // A range of 0 from the car file: the whole drop at the start speed.
    const float t = def.DriftVelocityRange > 0.0f
                        ? std::clamp((speed - def.DriftStartVelocity) / def.DriftVelocityRange, 0.0f, 1.0f)
                        : 1.0f;
    return std::clamp(1.0f - 0.9f * t + 0.05f - 0.05f * pedal, 0.1f, 1.0f);
}

void kxCar::SteerFrontWheels(float target, float dt) {
    const float lock = definition->SteeringAngle;
    if (analogInput != 0) {
        steerAngle = visualSteerAngle = std::clamp(target, -lock, lock);
        return;
    }
    // While drifting the effective angle lags behind (the drift amount is the previous frame's).
    const float s0 = steerAngle;
    const bool turningOut = std::fabs(s0) < std::fabs(target);
    const float rate = (turningOut ? 5.0f : 15.0f) * dt;
    const float a = LerpClamped(s0, target, rate);
    visualSteerAngle = LerpClamped(visualSteerAngle, target, rate);
    steerAngle = turningOut && SignOf(s0) == SignOf(target) ? a : LerpClamped(a, s0, driftAmount);
}

void kxCar::UpdateDriftAngle(float dt) {
    const float lock = definition->SteeringAngle;
    // Wheels that cannot steer (a lock of 0 from the car file) give no share.
    const float share =
        lock > 0.0f ? std::clamp(std::fabs(steerAngle) / lock, 0.0f, 1.0f) * driftAmount : 0.0f;
    const float share2 = share * share;
    const float share4 = share2 * share2;
    const float k = share4 * share4 * share4;
    const float d = std::clamp(2.0f * driftAngle, -lock, lock) * driftAmount + steerAngle * k;
    // The angle dies away, slowly while the drift lasts.
    const bool dying = std::fabs(driftAngle) > std::fabs(d) && SignOf(d) == SignOf(driftAngle);
    const float rate = dying ? (1.0f - 0.9f * driftAmount) * 10.0f * dt : 5.0f * dt;
    driftAngle = LerpClamped(driftAngle, d, rate);
}

void kxCar::YawAboutRearAxle(DrivingFrame& frame) {
    const CarDefinition& def = *definition;
    const float yawTarget = steerAngle * (1.0f + 2.0f * driftAmount) * steerFactor * control.YawFactor();
    yawRate = LerpClamped(yawRate, yawTarget, zoneYawResponse * frame.dt);
    const Matrix34 turn = QuatToMatrix34(Quat::FromAxisAngle(VEC3_UP, yawRate * zoneYawScale));

    // The front axle moves along the turned displacement, the rear axle along the displacement.
    const Vec3 d = Vec3Scale(frame.lv, frame.dt);
    const Vec3 turned = OutOfFrame(turn, d);
    const Vec3 front = Vec3Add(def.WheelPairCentre12, turned);
    const Vec3 rear = Vec3Add(def.WheelPairCentre34, d);
    Vec3 z = Vec3Sub(rear, front);
    Vec3Normalize(z);
    const Vec3 x = Vec3Cross(VEC3_UP, z);
    Matrix34 axes;
    SetRow(axes, 0, x);
    SetRow(axes, 1, VEC3_UP);
    SetRow(axes, 2, z);
    const Quat turnedQ = QuatMultiply(frame.q, MatrixToQuat(axes));

    // The rear axle's centre keeps its world position.
    const Vec3 before = OutOfFrame(QuatToMatrix34(frame.q), def.WheelPairCentre34);
    const Vec3 after = OutOfFrame(QuatToMatrix34(turnedQ), def.WheelPairCentre34);
    frame.p = Vec3Add(frame.p, Vec3Sub(before, after));
    frame.q = turnedQ;
}

void kxCar::SpinWheels(DrivingFrame& frame) {
    const float dt = frame.dt;
    Matrix44 parent;
    body->GetTransform(parent);
    for (int i = 0; i < WHEELS; ++i) {
        Wheel& wheel = wheels[i];
        Matrix44 m;
        GetWheelMatrix(m, &parent, i, false);
        const Vec3 wp{m.At(3, 0), m.At(3, 1), m.At(3, 2)};
        const float radius = wheel.sphere != nullptr ? wheel.sphere->GetRadius() : 0.0f;
        // A wheel without a radius does not turn.
        if (radius > 0.0f) {
            if (frame.onGround) {
                const Vec3 moved = Vec3Scale(Vec3Sub(wheel.lastPosition, wp), 1.0f / dt);
                const Vec3 rowZ{m.At(2, 0), m.At(2, 1), m.At(2, 2)};
                wheel.spinRate = Dot(moved, rowZ) / radius;
                wheel.spinAngle -= wheel.spinRate * dt;
            } else {
                const float b = frame.boosting ? boostEffect->flame : 1.0f;
                const float target = b * controls.throttle *
                                     definition->WheelDriveForce(EngineTorque(wheelRpm), controls.gear,
                                                                 control.GearingFactor()) /
                                     radius;
                wheel.spinRate = LerpClamped(wheel.spinRate, target, dt / 3.0f);
                wheel.spinAngle -= wheel.spinRate * dt / 30.0f;
            }
        }
        wheel.lastPosition = wp;
        if (wheel.sphere != nullptr) {
            wheel.sphere->SetPosition(wp);
        }
    }
}

void kxCar::UpdateScooter(DrivingFrame& frame) {
    const float dt = frame.dt;
    if (frame.boosting && riderOnBoard != 0) {
        scooterWheelie += (1.0f - scooterWheelie) * std::clamp(dt, 0.0f, 1.0f);
    } else {
        scooterWheelie = std::max(scooterWheelie - dt / 1.5f, 0.0f);
    }
    const Vec3 v = ToVec3(body->GetLinearVelocity());
    const float lock = definition->SteeringAngle;
    const float lean = riderOnBoard != 0 && lock > 0.0f ? std::clamp(frame.target / lock, -1.0f, 1.0f) : 0.0f;
    const float leanTarget = lean * std::min(Vec3::Length(v) / 100.0f, 1.0f);
    scooterLean += (leanTarget - scooterLean) * Smoothing(2.0f, dt);

    // The rider falls off at a jolt or a steep tilt, unless the scooter is in water; a pure network
    // client leaves that to the server.
    const kxGameContext* context = game != nullptr ? game->context : nullptr;
    const bool decides = context == nullptr || context->server != nullptr || context->client == nullptr;
    if (canEjectRider != 0 && decides) {
        if (Vec3::Length(Vec3Sub(v, lastVelocity)) > EJECT_VELOCITY_CHANGE && inWater == 0) {
            riderOnBoard = 0;
        }
        Matrix44 m;
        GetRenderMatrix(m, true, true);
        if (m.At(1, 1) <= EJECT_UP_Y && inWater == 0) {
            riderOnBoard = 0;
        }
    }
    lastVelocity = v;
}

void kxCar::UpdateWrongWay(float dt) {
    if (!routeNodes.empty()) {
        const std::size_t i = std::min<std::size_t>(routeNodes.size() - 1, 3);
        const kxCarNet::Node* node = routeNodes[i];
        if (node != nullptr) {
            Vec3 d = Vec3Sub(ToVec3(body->GetPosition()), node->position);
            Vec3Normalize(d);
            Matrix44 rotation;
            body->GetRotationMatrix(rotation);
            const Vec3 back{rotation.At(2, 0), rotation.At(2, 1), rotation.At(2, 2)};
            if (Dot(d, back) < 0.0f) {
                // The route point lies behind the car.
                if (CarWheelContact(*this, contactThreshold)) {
                    wrongWayTime += dt;
                }
            } else {
                wrongWayTime = 0.0f;
            }
        }
    }
    if (wrongWayTime > 1.0f) {
        wrongWayLevel = std::min(wrongWayLevel + dt / 0.1f, 1.0f);
    } else {
        wrongWayLevel = std::max(wrongWayLevel - dt / 0.75f, 0.0f);
    }
}

void kxCar::TakeSurfaceValues() {
    // A contact surface marks the wheels on the world's side and, under three wheels, writes its values.
    int marked = 0;
    for (int i = 0; i < WHEELS; ++i) {
        wheelZoneFlags[i] = static_cast<std::uint8_t>(wheelZoneFlags[i] | wheelOnSurface[i]);
        marked += wheelOnSurface[i] != 0 ? 1 : 0;
    }
    if (marked >= SURFACE_WHEELS) {
        zoneDamping = surfaceSticky;
        zoneDriftScale = surfaceSlip;
        zoneYawResponse = surfaceSlippery;
        zoneYawScale = surfaceSteerScale;
    }
}

void kxCar::ClearSurfaceValues() {
    for (int i = 0; i < WHEELS; ++i) {
        wheelZoneFlags[i] = 0;
        wheelOnSurface[i] = 0;
    }
    zoneDamping = 0.0f;
    zoneDriftScale = 0.0f;
    zoneYawResponse = DEFAULT_YAW_RESPONSE;
    zoneYawScale = 1.0f;
}
