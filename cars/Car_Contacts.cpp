// Contacts, damage and checkpoints: how the car answers the physics layer's contact points and
// forces, takes damage, keeps its hinged parts and follows its race checkpoints.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/audio/SoundChannel.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/drivers/Driver.h"
#include "lighting/effects/SkidMarks.h"
#include "platform/win32/Random.h"
#include "render/Model.h"
#include "render/VideoDevice.h"
#include "triggers/EntityEvents.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float PI = 3.1415927f;

// Geometry categories the car tells apart.
constexpr std::uint32_t WORLD_BITS = 0x1 | 0x2;
constexpr std::uint32_t SPARK_BITS = WORLD_BITS | kxCar::CAR_BODY_BIT | 0x8;
constexpr std::uint32_t DOOR_CATEGORY = 0x10;
constexpr std::uint32_t DOOR_COLLIDES = 1;

// A car at 0 hit points is immune and sticks to what it touches.
constexpr float WRECK_FRICTION = 500.0f;
// The chassis grips only when the car is off its wheels.
constexpr float CHASSIS_FRICTION = 5000.0f;
constexpr float PROBE_DAMPING = 1250.0f;
constexpr float STATIC_HIT_SPEED_CAP = 100.0f;
// The speed is capped first, so a hit on static geometry is worth at most 100 / 90, about 1.11.
constexpr float STATIC_HIT_SCALE = 1.0f / 90.0f;
constexpr float FORCE_DAMAGE_SCALE = 0.00015f;
constexpr float EXTERNAL_FORCE_SCALE = 1e-7f;
constexpr float VERTICAL_PUSH_TAKEN_BACK = 0.9f;
constexpr float ROLL_TAKEN_BACK = 0.99f;
// Compared with squared lengths, so the real limit is a force or torque of about 0.32.
constexpr float FORCE_THRESHOLD = 0.1f;

constexpr std::uint32_t IMPACT_KIND = 1;
constexpr std::uint32_t CAR_TARGET_KIND = 6;
constexpr float HITPOINT_FLOOR = 0.1f;
constexpr float KILL_THRESHOLD = 0.1f;

constexpr float SKID_BREAK_DISTANCE = 10.0f;
constexpr float SKID_POINT_INTERVAL = 0.1f;

// The crash table: above `amount` the group plays and the blur is raised to at least `blur` (a
// negative blur leaves it alone).
struct CrashStep {
    float amount;
    int group;
    float blur;
};
// Must stay sorted from the highest amount down, because the search stops at the first row
// exceeded. An amount of 60 passes over 100 and 75 and takes the row of 50: group 3, blur at least
// 1.
constexpr CrashStep CRASH_STEPS[] = {
    {100.0f, 5, 4.0f}, {75.0f, 4, 2.0f},  {50.0f, 3, 1.0f},
    {25.0f, 2, 0.5f},  {10.0f, 1, 0.25f}, {5.0f, 0, -1.0f},
};

// With the same vector twice this gives the squared length, which the callers compare without
// taking a root.
float CarContactsDot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 BodyVelocity(PhysicsBody* body) {
    if (body == nullptr) {
        return {};
    }
    const float* v = body->GetLinearVelocity();
    return {v[0], v[1], v[2]};
}

Matrix44 BodyTransform(PhysicsBody& body) {
    Matrix44 transform;
    body.GetTransform(transform);
    return transform;
}

std::uint32_t CategoryOf(const PhysicsGeom* geom) {
    return geom != nullptr ? geom->GetCategoryBits() : 0;
}

// The cast also yields null when there is no video object at all, so both cases count as no
// device.
bool HasDevice() {
    return dynamic_cast<VideoDevice*>(Engine.video) != nullptr;
}

// Without a game or a physics space the step is 0, and timers reduced by it stand still.
float StepTime(GameMLP* game) {
    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    return space != nullptr ? space->stepSize : 0.0f;
}

// +1, -1 or 0 times a quarter turn, as the range [0, a] or [a, 0].
void SetHingeRange(kxCar::DamageObject& part, float side) {
    // A side of 2 gives the range 0 to 1.57, a side of -2 gives -1.57 to 0, and 0 leaves a hinge
    // that cannot move. One end is therefore always the rest angle 0, which
    // DamageObject::OnContact relies on to tell which way the part opens.
    const float a = SignOf(side) * PI / 2.0f;
    part.hingeMin = std::min(0.0f, a);
    part.hingeMax = std::max(0.0f, a);
    part.restAngle = 0.0f;
}

} // namespace

// ---- contacts ----

void kxCar::OnContact(kxContact& contact) {
    // Friction starts at zero and stays there for wheel contacts. Only the wreck branch and the
    // chassis branch further down raise it.
    contact.frictionFactor = 0.0f;
    contact.secondFrictionFactor = 0.0f;
    contact.body = body.get();
    if (hitpoints == 0.0f) {
        contact.frictionFactor = WRECK_FRICTION;
        return;
    }
    // Read before anything is told of the contact: a hit may destroy the other geometry.
    const std::uint32_t otherCategory = CategoryOf(contact.otherGeom);
    // Another car counts as ground here, so standing on one resets the air times too.
    const bool touchesGround = (otherCategory & (CAR_BODY_BIT | WORLD_BITS)) != 0;
    const Vec3 velocity = BodyVelocity(body.get());
    const float speed = Vec3::Length(velocity);

    // A contact of a wheel sphere is dealt with completely inside this loop and returns, so
    // nothing below it runs for wheels.
    for (int i = 0; i < WHEELS; ++i) {
        if (contact.geom == nullptr || contact.geom != wheels[i].sphere.get()) {
            continue;
        }
        Wheel& wheel = wheels[i];
        // The softness of the contact acts as the wheel's spring: the definition's values decide
        // how quickly penetration is corrected and how far the contact yields.
        contact.softErp = definition->SuspensionErp;
        contact.softCfm = definition->SuspensionCfm;
        if (touchesGround) {
            // An upward part above 0.5 means a surface tilted less than 60 degrees, so brushing a
            // wall does not count as landing.
            if (contact.normal.y > 0.5f) {
                wheel.airTime = 0.0f;
            }
            // Every contact adds to the offset, a depth of 0.1 adding 0.5, until the wheel's
            // compression limit is reached.
            wheel.heightOffset = std::min(wheel.heightOffset + 5.0f * contact.depth, wheel.compressionLimit);
        }
        if (HasDevice()) {
            LaySkidMarks(i, contact, velocity, speed);
        }
        return;
    }

    // The chassis box or a probe sphere.
    if (contact.otherOwner != nullptr && contact.otherBody == nullptr) {
        // An owner without a body marks something fixed in place. It gets the damage directly and
        // replies by setting flag2 in this same message, which is read back after the call.
        kxDamageMessage hit;
        hit.source = id;
        hit.second = 0;
        // A speed of 45 gives 0.5; from 100 upwards the value stays at about 1.11.
        hit.value = std::min(speed, STATIC_HIT_SPEED_CAP) * STATIC_HIT_SCALE;
        hit.kind = IMPACT_KIND;
        hit.flag1 = 0;
        hit.flag2 = 0;
        contact.otherOwner->HandleMessage(kxDamageMessageName.id, &hit, sizeof hit, 0);
        if (hit.flag2 != 0) {
            // The car drives through what it broke.
            contact.accept = 0;
            return;
        }
    }
    if (!CarWheelContact(*this, 1.0f)) {
        contact.frictionFactor = CHASSIS_FRICTION;
        contact.secondFrictionFactor = CHASSIS_FRICTION;
    }
    if ((otherCategory & CAR_BODY_BIT) != 0) {
        if (auto* carDriver = dynamic_cast<kxDriver*>(GetOwner())) {
            carDriver->OnCollision();
        }
    }
    if (visibleInMainView != 0 && (otherCategory & SPARK_BITS) != 0 && body != nullptr) {
        CollectScrapePoint(contact, otherCategory, velocity);
    }
    const bool isProbe = contact.geom != nullptr &&
                         (contact.geom == probeGeoms[0].get() || contact.geom == probeGeoms[1].get());
    if (isProbe && body != nullptr) {
        // The force opposes the body's velocity and grows with it: 10 units of speed give 12500.
        // It is applied for each probe contact, so several contact points brake harder.
        body->AddForce(Vec3Scale(velocity, -PROBE_DAMPING));
    }
    if (touchesGround) {
        chassisAirTime = 0.0f;
    }
}

// Runs for each wheel contact. It decides whether the wheel skids, takes or gives back a strip
// accordingly, and adds points at intervals while the skid lasts.
void kxCar::LaySkidMarks(int wheelIndex, const kxContact& contact, const Vec3& velocity, float speed) {
    Wheel& wheel = wheels[wheelIndex];
    // Any one condition is enough. With the brake fully on at 1, for instance, a speed above 100
    // leaves marks.
    bool skids = (1.0f - steerFactor) * std::fabs(steerAngle) > 0.25f || controls.brake * speed > 100.0f ||
                 driftAmount * speed > 100.0f || std::fabs(driftAngle) * controls.throttle > 0.5f ||
                 std::fabs(wheelRpm - engineRpm) > 1000.0f;
    if (isScooter != 0) {
        // A scooter marks only with wheel 2 and, as long as it is not on a wheelie, wheel 0.
        skids = skids && (wheelIndex == 2 || (wheelIndex == 0 && scooterWheelie <= 0.01f));
    }
    if (!skids) {
        // The strip is broken before it is released, and the pointer is cleared last, so the next
        // skid acquires a strip anew.
        if (wheel.skidStrip != nullptr) {
            wheel.skidStrip->BreakStrip();
            kxSkidMarks::Release(wheel.skidStrip);
            wheel.skidStrip = nullptr;
        }
        return;
    }
    if (wheel.skidStrip == nullptr) {
        // The marks outlive the car in its scene: their set hangs under the game's, not the car's own.
        wheel.skidStrip = kxSkidMarks::Acquire(*this, shaderVars.parent);
    }
    // A jump of more than 10 units between two contacts starts a new piece, otherwise one mark
    // would stretch across the gap. The position is stored on every skidding contact, not only
    // when a point is added.
    if (Vec3::Length(Vec3Sub(contact.position, wheel.lastSkidPosition)) > SKID_BREAK_DISTANCE) {
        wheel.skidStrip->BreakStrip();
    }
    wheel.lastSkidPosition = contact.position;
    wheel.skidTimer -= StepTime(game);
    if (wheel.skidTimer > 0.0f) {
        return;
    }
    wheel.skidTimer = SKID_POINT_INTERVAL;
    if (visibleInMainView != 0) {
        Vec3 direction = velocity;
        Vec3Normalize(direction);
        // Wheels 0 and 1 pass a width of 0; for the others a speed of 30 gives 3.
        const float width = wheelIndex < 2 ? 0.0f : 0.1f * speed;
        // The point is lifted off the surface by the length of the contact normal.
        wheel.skidStrip->AddPoint(Vec3Add(contact.position, contact.normal), direction, contact.normal,
                                  width);
    }
}

// Needs a body, which OnContact checks before calling. Accepted points widen the scrape bounds and
// add to the normal sum and the count, which therefore belong together.
void kxCar::CollectScrapePoint(const kxContact& contact, std::uint32_t otherCategory, const Vec3& velocity) {
    if ((otherCategory & CAR_BODY_BIT) != 0 && contact.otherBody != nullptr) {
        // Of two cars scraping, only the faster one throws the sparks.
        const Vec3 otherVelocity = BodyVelocity(contact.otherBody);
        // Strictly faster is required, so two cars at equal speed both stay without sparks.
        if (!(CarContactsDot(otherVelocity, otherVelocity) < CarContactsDot(velocity, velocity))) {
            return;
        }
    }
    Vec3 pointVelocity;
    body->GetPointVelocity(pointVelocity, contact.position);
    // Squared, so the touching point must move faster than 10. This is the velocity at the point
    // itself, which includes the car's spin.
    if (!(CarContactsDot(pointVelocity, pointVelocity) > 100.0f)) {
        return;
    }
    // The bounds are kept in the car's own frame, so they stay valid while the car moves and turns
    // between contacts.
    const Vec3 local = Matrix44TransformCoord(InvertRigidTransform(BodyTransform(*body)), contact.position);
    boundsMin = {std::min(boundsMin.x, local.x), std::min(boundsMin.y, local.y),
                 std::min(boundsMin.z, local.z)};
    boundsMax = {std::max(boundsMax.x, local.x), std::max(boundsMax.y, local.y),
                 std::max(boundsMax.z, local.z)};
    scrapeNormalSum = Vec3Add(scrapeNormalSum, contact.normal);
    ++scrapeCount;
}

// Handles joints whose first geometry is the chassis or a probe, so wheel forces are ignored. A
// push is partly cancelled, recorded and turned into damage; a twist is cancelled about the car's
// long axis.
void kxCar::OnPhysicsForce(kxPhysicsForce& force) {
    PhysicsJointBase* joint = force.joint;
    if (joint == nullptr || body == nullptr) {
        return;
    }
    const PhysicsGeom* first = joint->Geom1();
    if (first == nullptr ||
        (first != chassisGeom.get() && first != probeGeoms[0].get() && first != probeGeoms[1].get())) {
        return;
    }
    const Vec3 f = force.force1;
    const Vec3 t = force.torque1;
    const bool pushed = CarContactsDot(f, f) > FORCE_THRESHOLD;
    const bool turned = CarContactsDot(t, t) > FORCE_THRESHOLD;
    if (!pushed && !turned) {
        return;
    }
    const Matrix44 transform = BodyTransform(*body);
    const Matrix44 inverse = InvertRigidTransform(transform);
    if (pushed) {
        // Joint without a second body means fixed surroundings. With the wheels down, 90 percent
        // of the vertical push is returned: 1000 upwards is answered by 900 downwards, so the
        // chassis is not thrown off its wheels.
        if (CarWheelContact(*this, 0.5f) && joint->Body2() == nullptr) {
            body->AddForce({0.0f, -VERTICAL_PUSH_TAKEN_BACK * f.y, 0.0f});
        }
        externalForce =
            Vec3Add(externalForce, Vec3Scale(Matrix44TransformNormal(inverse, f), EXTERNAL_FORCE_SCALE));
        const PhysicsGeom* second = joint->Geom2();
        kxDamageMessage hit;
        // The blame goes to the owner of the other geometry. Where there is none, the car is its
        // own source.
        hit.source = second != nullptr && second->owner != nullptr ? second->owner->id : id;
        hit.second = 0;
        // Force times step is an impulse, so the damage does not depend on the step length alone:
        // 100000 over 0.01 gives 0.15.
        hit.value = Vec3::Length(f) * force.step * FORCE_DAMAGE_SCALE;
        hit.kind = IMPACT_KIND;
        hit.flag1 = 0;
        hit.flag2 = 0;
        // A second of 0 passes the geometry test in OnDamageMessage, and a flag1 of 0 subjects the
        // hit to the cap there.
        HandleMessage(kxDamageMessageName.id, &hit, sizeof hit, 0);
    }
    if (turned) {
        const Vec3 local = Matrix44TransformNormal(inverse, t);
        // The torque is taken into the car's frame, reduced to its z part and turned back into the
        // world, so pitch and yaw are left alone.
        body->AddTorque(Matrix44TransformNormal(transform, {0.0f, 0.0f, -ROLL_TAKEN_BACK * local.z}));
    }
}

// ---- damage ----

void kxCar::OnExtDamageMessage(kxExtDamageMessage& damage) {
    // Only the part shared with kxDamageMessage is used.
    OnDamageMessage(damage);
}

void kxCar::OnDamageMessage(kxDamageMessage& damage) {
    // A second of 0 means no particular geometry. Otherwise it must name the chassis or a probe,
    // or the hit is dropped.
    if (damage.second != 0 && damage.second != DamageGeomWord(chassisGeom.get()) &&
        damage.second != DamageGeomWord(probeGeoms[0].get()) &&
        damage.second != DamageGeomWord(probeGeoms[1].get())) {
        return;
    }
    if (hitpoints == 0.0f) {
        return;
    }
    float amount = DamageFactor(damage.value, damage.kind, CAR_TARGET_KIND);
    if (damage.kind == IMPACT_KIND) {
        // Heavier cars suffer less: an amount of 10 becomes 80 at mass 1000 and 40 at mass 2000.
        // Unless flag1 is set, one impact then costs at most a fifth of the full hit points.
        amount = amount * 8.0f * 1000.0f / definition->Mass;
        if (damage.flag1 == 0) {
            amount = std::min(amount, maxHitpoints / 5.0f);
        }
    }
    // A script or a definition may hand in a value that is no number.
    if (!std::isfinite(amount)) {
        return;
    }
    damageShake += amount / 2000.0f;

    // Being back above the floor re-arms the kill report, so a repaired car can be reported killed
    // again.
    if (hitpoints > HITPOINT_FLOOR) {
        floorReported = 0;
    }
    // With 20 hit points a hit of 25 kills. The flag keeps further hits on a car already at the
    // floor from reporting another kill.
    const bool kills = amount > KILL_THRESHOLD && hitpoints - amount < HITPOINT_FLOOR && floorReported == 0;
    // Held in a local so that both rounds of listeners are looked up in the same scene, even if
    // owner changes while they are told.
    Scene* scene = owner;
    if (scene != nullptr) {
        // By index: a listener may leave the list while it is told.
        for (std::size_t k = 0; k < entityListeners.size(); ++k) {
            if (MessageHandler* listener = scene->Find(entityListeners[k])) {
                kxEntityDamaged hit;
                hit.attacker = damage.source;
                hit.damaged = id;
                hit.amount = amount;
                listener->HandleMessage(kxEntityDamagedName.id, &hit, sizeof hit, 0);
            }
        }
        if (kills) {
            for (std::size_t k = 0; k < entityListeners.size(); ++k) {
                if (MessageHandler* listener = scene->Find(entityListeners[k])) {
                    kxEntityKilled kill;
                    kill.killer = damage.source;
                    kill.killed = id;
                    listener->HandleMessage(kxEntityKilledName.id, &kill, sizeof kill, 0);
                }
            }
        }
    }
    if (kills) {
        floorReported = 1;
    }
    // Damage stops at 0.1 and never produces the exact 0 that marks a wreck, so a car reported
    // killed here still passes the test for 0 above.
    hitpoints = std::max(hitpoints - amount, HITPOINT_FLOOR);

    if (!(amount > 5.0f) || crashSounds.empty()) {
        return;
    }
    for (const CrashStep& step : CRASH_STEPS) {
        if (!(amount > step.amount)) {
            continue;
        }
        if (step.blur >= 0.0f) {
            impactBlur = std::max(impactBlur, step.blur);
        }
        // The number of sound groups may be smaller than the table expects. A missing or empty
        // group stays silent, but the blur has already been raised.
        if (static_cast<std::size_t>(step.group) < crashSounds.size()) {
            const std::vector<SoundChannel*>& group = crashSounds[static_cast<std::size_t>(step.group)];
            if (!group.empty()) {
                SoundChannel* sound = group[static_cast<std::size_t>(win32::rand()) % group.size()];
                if (sound != nullptr) {
                    sound->SetEmitterPosition(GetPosition());
                    sound->Play(false);
                }
            }
        }
        break;
    }
}

// ---- checkpoints ----

void kxCar::OnAddCheckpoint(std::uint32_t checkpoint) {
    // The list is updated before the driver hears of it, and the same id may be stored more than
    // once.
    pendingCheckpoints.push_back(checkpoint);
    if (MessageHandler* carDriver = GetOwner()) {
        kxAddTarget target(checkpoint);
        carDriver->HandleMessage(kxAddTargetName.id, &target, sizeof target, 0);
    }
}

void kxCar::OnDelCheckpoint(std::uint32_t checkpoint) {
    // Counts every message, even for an id that is not pending; from the list only the first match
    // is removed.
    ++checkpointsPassed;
    const auto found = std::find(pendingCheckpoints.begin(), pendingCheckpoints.end(), checkpoint);
    if (found != pendingCheckpoints.end()) {
        pendingCheckpoints.erase(found);
    }
    if (MessageHandler* carDriver = GetOwner()) {
        kxDelTarget target(checkpoint);
        carDriver->HandleMessage(kxDelTargetName.id, &target, sizeof target, 0);
    }
}

void kxCar::OnGetCheckpoint(std::int32_t& passed) {
    passed = checkpointsPassed;
}

// ---- hinged parts ----

void kxCar::RebuildDamageObjects(Model* drawn) {
    // The old parts go first, so a null model leaves the car without any.
    damageObjects.clear();
    if (drawn == nullptr) {
        return;
    }
    damageObjects.reserve(drawn->nodes.count);
    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    for (std::uint32_t i = 0; i < drawn->nodes.count; ++i) {
        const ModelNode& node = drawn->nodes.data[i];
        // Door names also begin with the general prefix, so the door test has to come first.
        const bool isDoor = StartsWithNoCase(node.name, u"DAMAGE_DOOR");
        if (!isDoor && !StartsWithNoCase(node.name, u"DAMAGE_")) {
            continue;
        }
        auto part = std::make_unique<DamageObject>(this);
        part->partIndex = i;
        part->baseRotation = QuatToMatrix34(node.rotation);
        part->hingeAngle = 0.0f;
        part->hingeSpeed = 0.0f;
        if (isDoor) {
            part->hingeAxis = {0.0f, 1.0f, 0.0f};
            part->isDoor = 1;
            part->partHitpoints = 2.0f;
            part->geom = std::make_unique<BoxGeom>(node.nodeBox.halfExtents);
            part->geom->MakeTransformed();
            const Vec3 centre = Matrix44TransformNormal(QuatToMatrix44(node.rotation), node.nodeBox.centre);
            part->geom->SetOffsetPosition(Vec3Sub(centre, node.position));
            part->geom->SetCategoryBits(DOOR_CATEGORY);
            part->geom->SetCollideBits(DOOR_COLLIDES);
            // The geometry keeps a raw pointer to its part. Each part is allocated on its own, so
            // the address stays the same when the vector takes it over.
            part->geom->owner = part.get();
            if (space != nullptr) {
                part->geom->AddToSpace(space);
            }
            // The sign of the node's x sets the direction, so doors on opposite sides open in
            // mirrored ranges.
            SetHingeRange(*part, node.position.x);
        } else {
            part->hingeAxis = {1.0f, 0.0f, 0.0f};
            part->isDoor = 0;
            part->partHitpoints = 0.5f;
            // Negated, so a part at z = 2 swings from -1.57 to 0 and one at z = -2 from 0 to 1.57.
            SetHingeRange(*part, -node.position.z);
        }
        damageObjects.push_back(std::move(part));
    }
}

kxCar::DamageObject::~DamageObject() = default;

// Contacts only change the hinge's speed, by the penetration depth and the side of the hit. The
// normal is judged in the frame of the drawn car, since the hinge turns relative to it.
void kxCar::DamageObject::OnContact(kxContact& contact) {
    if (car == nullptr) {
        return;
    }
    Matrix44 drawing;
    car->GetRenderMatrix(drawing, false, false);
    const Vec3 local = Matrix44TransformNormal(InvertRigidTransform(drawing), contact.normal);
    const float side = SignOf(local.z);
    // True when the range lies below the rest angle. The sign is flipped for the other range, so
    // the same push moves mirrored parts in mirrored directions: with a positive side and depth
    // 0.2, +0.2 here and -0.2 there.
    if (hingeMax == restAngle) {
        hingeSpeed += side * contact.depth;
    } else {
        hingeSpeed -= side * contact.depth;
    }
}

// ---- reset ----

void kxCar::OnGameReset() {
    ForgetSpeedTrails();
    // The reset destroys every skid mark.
    for (Wheel& wheel : wheels) {
        // The pointers are cleared without Release, since the strips no longer exist. LaySkidMarks
        // sees null and acquires a new one at the next skid.
        wheel.skidStrip = nullptr;
    }
}
