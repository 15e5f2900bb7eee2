/*
 * Flies one airplane from messages: a player's input message or the AI pilot fills the same
 * control block, and the frame update turns it into shots and movement. The update gives the
 * turrets their target, lets the AI overwrite the controls when it has one, then fires, then
 * flies, so both act on this frame's controls. The body box is the only store of position and
 * rotation; velocity is kept in the body's own axes, with the nose along negative z. The two rays
 * report back through the contact handler, which sets the timer and flag the AI reads. Hit points
 * of exactly 0 mark a wreck, and the handlers for input, update, drawing, contact and damage test
 * for it.
 */
#include "vehicles/Airplane.h"

#include "characters/CharacterMessages.h"
#include "core/UpdatePayload.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/drivers/HumanDriver.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "vehicles/VehicleParts.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/TurretConfig.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <atomic>
#include <cmath>

const RegistryName kxAirplaneName("kxAirplane");
const RegistryName kxAirplaneInputName("kxAirplaneInput");

namespace {

constexpr float AIRPLANE_PI = 3.14159265f;
constexpr Vec3 AIRPLANE_X_AXIS{1.0f, 0.0f, 0.0f};
constexpr Vec3 AIRPLANE_Y_AXIS{0.0f, 1.0f, 0.0f};
constexpr Vec3 AIRPLANE_Z_AXIS{0.0f, 0.0f, 1.0f};

// Shared by both constructors below, so the input message's name is registered through one flag
// whichever runs first.
std::atomic<bool> airplaneInputRegistered{false};

// Rows 0 to 2 of a transform are the body's x, y and z axes in the world; row 3, which Pilot
// reads, is the position.
Vec3 AirplaneRow(const Matrix34& m, int row) {
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

Vec3 AirplaneRow(const Matrix44& m, int row) {
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

// A turn about a body axis, applied in the body frame.
void Turn(Quat& q, const Vec3& axis, float angle) {
    // The new turn is the first operand; swapped, it would turn about the world's axis instead.
    q = QuatMultiply(Quat::FromAxisAngle(axis, angle), q);
}

// Weighs the rotation's rows by the local components: (0, 0, -2500) becomes -2500 times row 2,
// which is 2500 along the nose.
Vec3 ToWorld(const Quat& rotation, const Vec3& local) {
    const Matrix34 r = QuatToMatrix34(rotation);
    return Vec3Add(Vec3Add(Vec3Scale(AirplaneRow(r, 0), local.x), Vec3Scale(AirplaneRow(r, 1), local.y)),
                   Vec3Scale(AirplaneRow(r, 2), local.z));
}

Vec3 AirplaneUnit(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

} // namespace

kxAirplaneInput::kxAirplaneInput() {
    RegisterNameOnce(airplaneInputRegistered, kxAirplaneInputName);
}

kxAirplane::kxAirplane(GameMLP* gameModule, const VehicleSpawnData& spawn) {
    RegisterNameOnce(airplaneInputRegistered, kxAirplaneInputName);
    using Table = HandlerTable<kxAirplane>;
    using Self = kxAirplane;
    // The table belongs to the class, not to one airplane, so the handlers capture nothing and get
    // their instance as self.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxAITargetName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* target = PayloadAs<kxAITarget>(p, size)) {
                self.OnAITarget(target->target, target->mode);
            }
        });
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxRespawnMessageName.id, SizedHandler<Self, const kxRespawnMessage, &Self::OnRespawn>);
        table.Add(kxHumanInputName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnHumanInput(); });
        table.Add(kxHumanRenderName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
        table.Add(kxCamModeOverrideName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamModeName.id, SizedHandler<Self, kxCamMode, &Self::OnCamMode>);
        table.Add(kxCamEditName.id, SizedHandler<Self, kxCamEdit, &Self::OnCamEdit>);
        table.Add(kxCamSaveName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
        table.Add(kxAirplaneInputName.id, SizedHandler<Self, const kxAirplaneInput, &Self::OnAirplaneInput>);
        table.Add(kxSceneAddName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, const RenderPassContext, &Self::OnRender>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxDamageMessageName.id, SizedHandler<Self, const kxDamageMessage, &Self::OnDamage>);
        // As the chopper: the body box for the weapons' rays, and kill listeners for the kill events.
        table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                AddKillListener(self.killListeners, add->listener);
            }
        });
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                DelKillListener(self.killListeners, del->listener);
            }
        });
    });

    game = gameModule;
    definition = FindAirplaneDefinition(spawn.type);
    hp = spawn.hp;
    maxHp = spawn.maxHp;
    // Hit points are already set here, but the box, rays, model, turrets and placement are not;
    // later handlers test definition before they rely on them.
    if (definition == nullptr) {
        return;
    }
    SetUpVehicleBox(bodyBox, *definition, this);
    // Pilot casts these rays itself with Collide. Both name this airplane as owner, and OnContact
    // tells them apart by their address.
    for (RayGeom* ray : {&lookAheadRay, &lineOfFireRay}) {
        ray->SetCategoryBits(RAY_CATEGORY);
        ray->SetCollideBits(RAY_COLLIDES);
        ray->Disable();
        ray->owner = this;
        ray->flags |= GeomActive;
    }
    if (definition->model != nullptr) {
        model.reset(definition->model->NewModel());
        if (game != nullptr) {
            model->SetParent(game->RenderVariables());
        }
    }
    // Turrets come from the model, so without a game or a model the list stays empty and the
    // airplane flies unarmed.
    if (game != nullptr && model != nullptr) {
        ReadTurretConfig(*game, *model, turrets, *this, u"");
        LinkTurrets(*game, turrets, *this);
    }
    // The first placement takes the same path as a later respawn. It must follow the box setup
    // above, since the handler writes into bodyBox.
    kxRespawnMessage respawn(spawn.position, spawn.rotation, {});
    HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
}

kxAirplane::~kxAirplane() {
    // The geoms are members and die with the airplane, so they leave their space first. A null
    // space means they were never added or have already been removed.
    for (PhysicsGeom* geom : {static_cast<PhysicsGeom*>(&bodyBox), static_cast<PhysicsGeom*>(&lookAheadRay),
                              static_cast<PhysicsGeom*>(&lineOfFireRay)}) {
        if (geom->space != nullptr) {
            geom->RemoveFromSpace(geom->space);
        }
    }
}

Vec3 kxAirplane::Position() {
    const float* p = bodyBox.GetPosition();
    return {p[0], p[1], p[2]};
}

Quat kxAirplane::Rotation() {
    Quat q;
    bodyBox.GetRotation(q);
    return q;
}

// Velocity is stored in body axes, so turning the airplane also turns its flight path without any
// change to the stored value.
Vec3 kxAirplane::WorldVelocity() {
    return ToWorld(Rotation(), velocity);
}

// A wreck still answers with its placement; value.w tells the asker whether it is alive (1) or not
// (0).
void kxAirplane::OnTargetMessage(kxTargetMessage& answer) {
    // As the other targets: the scene id first, then where it is and goes.
    answer.target = id;
    answer.position = Position();
    answer.rotation = Rotation();
    answer.vector = WorldVelocity();
    answer.value.w = hp > 0.0f ? 1.0f : 0.0f;
}

// Target 0 means no AI: OnUpdate then skips Pilot and the last received input stays in force. A
// mode other than 0 makes Pilot break off to wander points between attacks.
void kxAirplane::OnAITarget(std::uint32_t target, std::uint32_t mode) {
    aiTarget = target;
    aiMode = mode;
}

void kxAirplane::OnGameReset() {
    Release();
}

// Only the placement changes; hit points, velocity, controls and timers carry over.
void kxAirplane::OnRespawn(const kxRespawnMessage& respawn) {
    WriteVehicleBox(bodyBox, respawn.position, respawn.rotation);
}

void kxAirplane::OnHumanInput() {
    InputSystem* device = TheInputSystem;
    if (hp == 0.0f || device == nullptr) {
        return;
    }
    kxAirplaneInput input;
    // Opposite keys held together cancel to 0.
    input.pitch = ReverseKey.GetValue() - ForwardKey.GetValue();
    input.roll = RightKey.GetValue() - LeftKey.GetValue();
    input.yaw =
        (device->KeyState(KEY_PERIOD) != 0 ? 1.0f : 0.0f) - (device->KeyState(KEY_COMMA) != 0 ? 1.0f : 0.0f);
    // Keys "1" to "9" give 0.1 to 0.9 and "0" gives 1.0. The loop doesn't stop at a hit, so with
    // "3" and "7" held the result is 0.7. With none held the throttle stays 0, which
    // OnAirplaneInput reads as "no change".
    for (std::uint32_t i = 1; i <= 10; ++i) {
        if (device->KeyState(KEY_1 + i - 1) != 0) {
            input.throttle = static_cast<float>(i) / 10.0f;
        }
    }
    input.autopilot = 0;
    // Primary fire follows the held button, secondary only the moment it goes down, so holding it
    // doesn't repeat the order.
    input.primaryFire = device->KeyState(KEY_MOUSE0) != 0 ? 1 : 0;
    input.secondaryFire = device->KeyWentDown(KEY_MOUSE1) ? 1 : 0;
    HandleMessage(kxAirplaneInputName.id, &input, sizeof input, 0);
}

// Pilot asks its target this same question to aim ahead of it.
void kxAirplane::OnOrientation(kxOrientation& answer) {
    answer.position = Position();
    answer.rotation = Rotation();
    answer.vector = WorldVelocity();
}

void kxAirplane::OnCamOrientation(kxCamOrientation& answer) {
    answer.position = Position();
    answer.rotation = Rotation();
    answer.heading = answer.rotation;
}

void kxAirplane::OnCamMode(kxCamMode& mode) {
    if (definition != nullptr) {
        AnswerVehicleCamMode(definition->cameras, mode);
    }
}

void kxAirplane::OnCamEdit(kxCamEdit& edit) {
    if (definition != nullptr) {
        AnswerVehicleCamEdit(definition->cameras, edit);
    }
}

void kxAirplane::OnCamSave() {
    if (definition != nullptr) {
        SaveDefinitionCameras(*definition);
    }
}

// Replaces all controls but keeps the old throttle when the new one is 0: after 0.7, an input of 0
// leaves 0.7. Once the throttle is above 0, no message through here can bring it back to 0; the
// lowest the keys give is 0.1.
void kxAirplane::OnAirplaneInput(const kxAirplaneInput& input) {
    const float throttle = controls.throttle;
    controls = input;
    if (controls.throttle == 0.0f) {
        controls.throttle = throttle;
    }
}

void kxAirplane::OnSceneAdd() {
    PhysicsSpace* space = game != nullptr ? game->Physics() : nullptr;
    if (definition == nullptr || space == nullptr) {
        return;
    }
    for (PhysicsGeom* geom : {static_cast<PhysicsGeom*>(&bodyBox), static_cast<PhysicsGeom*>(&lookAheadRay),
                              static_cast<PhysicsGeom*>(&lineOfFireRay)}) {
        geom->AddToSpace(space);
    }
}

void kxAirplane::OnSceneDel() {
    for (PhysicsGeom* geom : {static_cast<PhysicsGeom*>(&bodyBox), static_cast<PhysicsGeom*>(&lookAheadRay),
                              static_cast<PhysicsGeom*>(&lineOfFireRay)}) {
        if (geom->space != nullptr) {
            geom->RemoveFromSpace(geom->space);
        }
    }
    ReleaseTurrets(turrets);
}

void kxAirplane::OnUpdate(float dt) {
    // A wreck neither flies nor fires.
    if (definition == nullptr || hp == 0.0f) {
        return;
    }
    // Sent on each update, also with target 0, so the turrets learn when the target is dropped.
    kxTurretTarget order;
    order.target = aiTarget;
    order.channel = 0;
    SendToTurrets(turrets, kxTurretTargetName.id, &order, sizeof order);
    if (aiTarget != 0) {
        Pilot(dt);
    }
    FireWeapons();
    Fly(dt);
}

// The fire flags are not cleared here; they stand until the next input message or Pilot writes
// them.
void kxAirplane::FireWeapons() {
    if (controls.primaryFire != 0) {
        kxTurretFire fire;
        fire.channel = PRIMARY_CHANNEL;
        SendToTurrets(turrets, kxTurretFireName.id, &fire, sizeof fire);
    }
    if (controls.secondaryFire != 0) {
        FireOneTurret(owner, turrets, SECONDARY_CHANNEL);
    }
}

void kxAirplane::Fly(float dt) {
    // Share of the gap closed this frame: 0.1 at a dt of 0.02. From a dt of 0.2 on it is held at
    // 1, so a long frame lands on the input instead of overshooting.
    const float k = Clamp(CONTROL_RESPONSE * dt, 0.0f, 1.0f);
    smoothedPitch += (controls.pitch - smoothedPitch) * k;
    smoothedRoll += (controls.roll - smoothedRoll) * k;
    smoothedYaw += (controls.yaw - smoothedYaw) * k;
    // The nose is negative z, so half throttle wants (0, 0, -1250). Sideways and vertical speed
    // fade to 0 along with the approach.
    const Vec3 wanted{0.0f, 0.0f, -CRUISE_SPEED * controls.throttle};
    velocity =
        Vec3Add(velocity, Vec3Scale(Vec3Sub(wanted, velocity), Clamp(SPEED_RESPONSE * dt, 0.0f, 1.0f)));

    Vec3 position;
    Quat q;
    ReadVehicleBox(bodyBox, position, q);
    if (controls.autopilot == 1) {
        // Levelling pauses while the AI steers hard, so that it doesn't work against the turn.
        if (std::fabs(smoothedPitch) < 0.75f && std::fabs(smoothedRoll) < 0.75f) {
            // Level the wings: turn about the nose toward the level rotation along the same axis.
            Matrix44 level = MATRIX44_IDENTITY;
            LookRotationWorldUp(AirplaneRow(QuatToMatrix34(q), 2), level);
            // The turn that leads from the level rotation to the current one; undoing its part
            // about z takes out the bank.
            Quat d = QuatMultiply(q, QuatConjugate(MatrixToQuat(level)));
            QuatNormalize(d);
            Vec3 axis;
            float angle = 0.0f;
            QuatToAxisAngle(d, axis, angle);
            // The angle comes without a side, so the sign of the axis gives the direction of the
            // bank; an axis with no z part means no correction.
            const float s = axis.z > 0.0f ? 1.0f : (axis.z < 0.0f ? -1.0f : 0.0f);
            // The step is about 0.64 of the remaining angle, capped at 2.5 radians a second. At a
            // dt of 0.02 the cap is 0.05, so a bank of 1 radian shrinks at the cap, and below
            // about 0.08 the steps taper off without overshoot.
            Turn(q, AIRPLANE_Z_AXIS,
                 Clamp(-2.0f * s * angle / AIRPLANE_PI, -LEVEL_RATE * dt, LEVEL_RATE * dt));
        }
        Turn(q, AIRPLANE_X_AXIS, dt * smoothedPitch);
        // The AI turns with its roll input as a yaw.
        Turn(q, AIRPLANE_Y_AXIS, dt * smoothedRoll);
    } else {
        // At full input the player pitches at 1, rolls at 2.5 and yaws at 0.5 radians a second.
        Turn(q, AIRPLANE_X_AXIS, dt * smoothedPitch);
        Turn(q, AIRPLANE_Z_AXIS, ROLL_RATE * dt * smoothedRoll);
        Turn(q, AIRPLANE_Y_AXIS, YAW_RATE * dt * smoothedYaw);
    }
    // Keeps rounding errors of the repeated turns from building up in the stored rotation.
    QuatNormalize(q);
    // Uses the rotation just turned, so the path bends in the same frame as the body.
    position = Vec3Add(position, Vec3Scale(ToWorld(q, velocity), dt));
    WriteVehicleBox(bodyBox, position, q);

    // Sent after the turn so the turrets get this frame's attitude; the direction is row 2 itself,
    // not the negated nose of Pilot.
    kxTurretAim aim;
    aim.direction = AirplaneRow(QuatToMatrix34(q), 2);
    aim.groupMask = 0;
    SendToTurrets(turrets, kxTurretAimName.id, &aim, sizeof aim);
}

// Picks a point to aim at, steers toward it with full deflection, which Fly smooths, then decides
// on throttle and fire. The timers run on below zero, so a negative value tells how long ago they
// expired.
void kxAirplane::Pilot(float dt) {
    Matrix44 t;
    bodyBox.GetTransform(t);
    const Vec3 position = AirplaneRow(t, 3);
    const Vec3 nose = Vec3Negate(AirplaneRow(t, 2));
    // Counted down before the ray is cast, so a hit this frame leaves the full OBSTACLE_TIME.
    obstacleTimer -= dt;

    // Tilts the ray below the nose: in level flight by 0.15 to 1, or about 8.5 degrees.
    const Vec3 ahead = AirplaneUnit({nose.x, nose.y - LOOK_DOWN, nose.z});
    lookAheadRay.Set(position, ahead);
    // As long as the way flown in one second, so the warning distance grows with speed.
    lookAheadRay.SetLength(Vec3::Length(velocity));
    lookAheadRay.Collide();

    Vec3 aim;
    if (wanderTimer > 0.0f) {
        aim = wanderPoint;
    } else {
        kxOrientation asked;
        asked.position = {};
        asked.vector = {};
        MessageHandler* target = owner != nullptr ? owner->Find(aiTarget) : nullptr;
        // A target that is gone or doesn't answer must not leave half-written values, so the
        // question is reset to its defaults.
        if (target == nullptr || target->HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0) == 0) {
            asked = kxOrientation();
        }
        // Leads the target by half a second: one moving at 2000 a second is aimed at 1000 ahead of
        // its position.
        aim = Vec3Add(asked.position, Vec3Scale(asked.vector, LEAD_TIME));
    }
    // Kept apart from aim, which evasion overwrites; the wander point and the line of fire still
    // need the real goal.
    const Vec3 aimPoint = aim;
    if (obstacleTimer > 0.0f) {
        // A point this far up makes the pilot climb until the obstacle timer runs out.
        aim = {2.0f * aim.x, 1000000.0f, -2.0f * aim.z};
    }
    // In body axes the signs are enough to steer: x picks the side, y above or below, and a
    // positive z lies behind the airplane.
    const Vec3 local = Vec3::TransformCoord(aim, InvertRigidTransform(t));

    controls.autopilot = 1;
    controls.roll = local.x < 0.0f ? 1.0f : -1.0f;
    controls.pitch = local.y > 0.0f ? 1.0f : -1.0f;

    wanderTimer -= dt;
    controls.throttle = 1.0f;
    // In mode 0 the aim must be behind the airplane; otherwise it is enough that it is less than
    // 2000 ahead.
    const float z0 = aiMode != 0 ? -2000.0f : 0.0f;
    // The timer runs from 5 to 0 while wandering and on to -5 while attacking, so at least 5
    // seconds of attack lie between two wander points.
    if (wanderTimer <= -WANDER_TIME && local.z > z0) {
        if (aiMode != 0) {
            const float x = RandomRange(-1.0f, 1.0f);
            // Starts at 0, so the wander point isn't placed below the goal.
            const float y = RandomRange(0.0f, 1.0f);
            const float z = RandomRange(-1.0f, 1.0f);
            wanderTimer = WANDER_TIME;
            wanderPoint = Vec3Add(aimPoint, Vec3Scale(AirplaneUnit({x, y, z}), WANDER_DISTANCE));
        } else if (local.z < 5000.0f && std::fabs(local.x) + std::fabs(local.y) > 100.0f) {
            // Slowing down tightens the turn toward a goal that is behind and off to the side.
            controls.throttle = 0.1f;
        }
    }

    secondaryCooldown -= dt;
    // Controls persist between frames, so each shot must be earned anew below.
    controls.primaryFire = 0;
    controls.secondaryFire = 0;
    // Needs a second since wandering and a second since the last obstacle hit. As the raw inputs
    // are always 1 or -1, a smoothed value stays under 0.99 only if its sign changed within about
    // the last second, which means the nose is swinging across the aim.
    if (wanderTimer <= -1.0f && obstacleTimer < -0.5f && std::fabs(smoothedPitch) < 0.99f &&
        std::fabs(smoothedRoll) < 0.99f) {
        lineOfFireRay.Set(position, nose);
        // Stops at nine tenths of the distance, 9000 for a goal 10000 away, so the target itself
        // doesn't count as blocking.
        lineOfFireRay.SetLength(0.9f * Vec3::Length(Vec3Sub(aimPoint, position)));
        // Must be set before the cast: OnContact only ever clears it, during Collide.
        lineClear = 1;
        lineOfFireRay.Collide();
        if (lineClear != 0) {
            // Primary fire needs more than half a second of unbroken clear line, secondary more
            // than one, and then 5 to 10 seconds pass before the next. Any break restarts the
            // count.
            clearTime += dt;
            if (clearTime > 0.5f) {
                controls.primaryFire = 1;
            }
            if (clearTime > 1.0f && secondaryCooldown <= 0.0f) {
                controls.secondaryFire = 1;
                secondaryCooldown = RandomRange(5.0f, 10.0f);
            }
        } else {
            clearTime = 0.0f;
        }
    } else {
        clearTime = 0.0f;
    }
}

void kxAirplane::OnVisTest(kxVisTest& test) {
    if (definition != nullptr && hp != 0.0f) {
        VehicleBoxVisTest(bodyBox, test);
    }
}

void kxAirplane::OnRender(const RenderPassContext& context) {
    if (model != nullptr && hp != 0.0f) {
        DrawOnVehicleBox(*model, bodyBox, context);
    }
}

void kxAirplane::OnContact(kxContact& contact) {
    // Refused on every path, so contacts are only noticed here and don't push the airplane.
    contact.accept = 0;
    // Only what lies in the collide bits counts: other entities' queries (a chopper's search sphere,
    // a weapon's sweep) report their contacts to this side too.
    const std::uint32_t collides = contact.geom == &bodyBox ? VEHICLE_BODY_COLLIDES : RAY_COLLIDES;
    if (hp == 0.0f || contact.otherGeom == nullptr ||
        (contact.otherGeom->GetCategoryBits() & collides) == 0) {
        return;
    }
    if (contact.geom == &lookAheadRay) {
        obstacleTimer = OBSTACLE_TIME;
    } else if (contact.geom == &lineOfFireRay) {
        lineClear = 0;
    } else if (contact.geom == &bodyBox) {
        // Goes through the usual damage message, so a crash gets the same table factor, explosion
        // and kill report as a hit.
        kxDamageMessage damage;
        damage.value = COLLISION_DAMAGE;
        damage.kind = COLLISION_DAMAGE_KIND;
        damage.flag1 = 1;
        HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    }
}

// The scene takes the explosion; without one nobody would own it, so it is deleted here.
void kxAirplane::AddExplosion() {
    kxExplosion* explosion = SpawnExplosion(Position(), 0, 0, 0, 0);
    if (owner != nullptr) {
        owner->Add(explosion);
    } else {
        delete explosion;
    }
}

void kxAirplane::OnDamage(const kxDamageMessage& damage) {
    if (hp == 0.0f) {
        return;
    }
    hp -= DamageFactor(damage.value, damage.kind, TARGET_KIND);
    if (hp <= 0.0f) {
        // The wreck tests compare with exactly 0, so 30 hit points less 50 must end at 0, not -20.
        hp = 0.0f;
        // Never reset here, so the death explosion and the kill report happen once per airplane.
        if (exploded == 0) {
            AddExplosion();
            exploded = 1;
            TellKilled(owner, killListeners, id, damage.source);
        }
    }
    // Comes on top of the death explosion, so a kill by this kind makes two. A wreck has already
    // returned above and adds none.
    if (damage.kind == EXPLOSIVE_DAMAGE_KIND) {
        AddExplosion();
    }
}

void kxAirplane::OnGetGeometry(kxGetGeometry& query) {
    // Points into this airplane, so the answer is valid only as long as the airplane lives.
    query.geometry = &bodyBox;
}
