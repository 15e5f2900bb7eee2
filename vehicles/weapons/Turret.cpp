/*
 * Turns a mount toward an aim and hands the resulting pose to model nodes, child turrets and the
 * weapon. OnSceneAdd measures where the mount sits in its parent's frame, and Update later
 * rebuilds the world pose from that offset, the parent's current frame and the yaw and pitch. Aim
 * and target messages only store what the next Update turns toward. Fire orders go out with the
 * pose of the last Update. The aim vector points backward, from the target to the turret.
 */
#include "vehicles/weapons/Turret.h"

#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "render/Model.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"

#include <cmath>
#include <numbers>

const RegistryName kxTurretName("kxTurret");

namespace {

constexpr float TURRET_PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * TURRET_PI;

Vec3 Rotate(const Quat& rotation, const Vec3& v) {
    return Matrix44TransformNormal(QuatToMatrix44(rotation), v);
}

} // namespace

// Expects both angles within pi of zero, so that one correction by a full turn gives the short
// way. From -3.1 toward 3.0 with a step of 0.1, the difference 6.1 becomes -0.18 and is clamped to
// -0.1; the sum -3.2 wraps to 3.08.
float StepAngle(float target, float current, float step) {
    float d = target - current;
    if (d > TURRET_PI) {
        d -= TWO_PI;
    } else if (d < -TURRET_PI) {
        d += TWO_PI;
    }
    d = Clamp(d, -step, step);
    float r = current + d;
    // Bounded: a value that is not finite would never leave the loops.
    if (!std::isfinite(r)) {
        return current;
    }
    while (r > TURRET_PI) {
        r -= TWO_PI;
    }
    while (r < -TURRET_PI) {
        r += TWO_PI;
    }
    return r;
}

// Mask 6 takes channels 2 and 4 but not 1. A turret with mask 0 hears channel 0 alone.
bool ChannelMatches(std::uint32_t channel, std::uint32_t mask) {
    return channel == 0 || (channel & mask) != 0;
}

kxTurret::kxTurret() {
    using Self = kxTurret;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxGameResetName.id, weapons::Call<Self, &Self::OnGameReset>);
        table.Add(kxSceneAddName.id, weapons::Call<Self, &Self::OnSceneAdd>);
        table.Add(kxSceneDelName.id, weapons::Call<Self, &Self::OnSceneDel>);
        table.Add(kxFinalUpdateName.id, weapons::UpdateHandler<Self, &Self::Update>);
        table.Add(kxRenderName.id, weapons::Nothing<Self>);
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxTurretPosAimName.id, SizedHandler<Self, kxTurretPosAim, &Self::OnPosAim>);
        table.Add(kxTurretAimName.id, SizedHandler<Self, kxTurretAim, &Self::OnAim>);
        table.Add(kxTurretTargetName.id, SizedHandler<Self, kxTurretTarget, &Self::OnTarget>);
        table.Add(kxTurretFireName.id, SizedHandler<Self, kxTurretFire, &Self::OnFire>);
        table.Add(kxTurretFindName.id, SizedHandler<Self, kxTurretFind, &Self::OnFind>);
        table.Add(kxWeaponGetAmmoName.id, SizedHandler<Self, kxWeaponGetAmmo, &Self::OnGetAmmo>);
    });
}

kxTurret::~kxTurret() {
    // Does nothing after a normal exit from the scene, because the weapon id is 0 by then.
    OnSceneDel();
}

void kxTurret::OnSceneDel() {
    // Released by its carrier (not by kxGameReset): its weapon goes with it.
    if (weapon != 0 && owner != nullptr) {
        owner->DestroyById(weapon);
    }
    weapon = 0;
}

MessageHandler* kxTurret::Weapon() const {
    // Looked up at each call, so a weapon destroyed elsewhere gives null and not a dangling
    // pointer.
    return weapon != 0 && owner != nullptr ? owner->Find(weapon) : nullptr;
}

void kxTurret::OnGameReset() {
    if (weapon != 0 && owner != nullptr) {
        owner->DestroyById(weapon);
    }
    // Cleared before Release, so that an OnSceneDel or destructor run from there does not destroy
    // the weapon a second time.
    weapon = 0;
    Release();
}

void kxTurret::OnSceneAdd() {
    // The node must still have its place in the model here, since Update overwrites it.
    // Multiplying by the inverse of the parent's rotation removes that rotation, and Update
    // multiplies the current one back in.
    if (!nodes.empty() && parent != nullptr) {
        kxOrientation frame;
        parent->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0);
        const Quat inverse = QuatConjugate(frame.rotation);
        mountOffset = Rotate(inverse, Vec3Sub(nodes.front()->position, frame.position));
        mountRotation = QuatMultiply(nodes.front()->rotation, inverse);
    }
    // With a dt of 0 the angles stay, but the world pose becomes valid. The children need it,
    // because they measure their own mounts against this turret's answer to kxOrientation.
    Update(0.0f);
    for (MessageHandler* child : children) {
        if (owner != nullptr && child != nullptr) {
            owner->SendSceneAdd(child);
        }
    }
}

void kxTurret::Update(float dt) {
    idleTime += dt;
    if (parent == nullptr) {
        return;
    }
    Vec3 framePosition;
    Quat frameRotation;
    Vec3 frameVelocity;
    kxTurretOrientation asked;
    asked.turret = id;
    // The carrier may give a frame for this particular turret. A parent that does not answer this,
    // such as another kxTurret, is asked for its general orientation.
    if (parent->HandleMessage(kxTurretOrientationName.id, &asked, sizeof asked, 0) != 0) {
        framePosition = asked.position;
        frameRotation = asked.rotation;
        frameVelocity = asked.vector;
    } else {
        kxOrientation frame;
        if (parent->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0) == 0) {
            return;
        }
        framePosition = frame.position;
        frameRotation = frame.rotation;
        frameVelocity = frame.vector;
    }

    const Vec3 mount = Vec3Add(framePosition, Rotate(frameRotation, mountOffset));
    const Quat base = QuatMultiply(mountRotation, frameRotation);

    // When the target is gone or does not answer, the last aim stays.
    if (target != 0 && owner != nullptr) {
        if (MessageHandler* tracked = owner->Find(target)) {
            kxTargetMessage answer;
            if (tracked->HandleMessage(kxTargetMessageName.id, &answer, sizeof answer, 0) != 0) {
                aim = Vec3Sub(mount, answer.position);
                Vec3Normalize(aim);
            }
        }
    }

    const Vec3 local = Rotate(QuatConjugate(base), aim);
    // Angles in the mount's own space, where yaw 0 looks along +z. A local aim of (1, 0, 1) gives
    // a yaw of 0.785 and no pitch; (0, -1, 1) gives a pitch of 0.785.
    float wantedYaw = std::atan2(local.x, local.z);
    float wantedPitch = std::atan2(-local.y, std::sqrt(local.x * local.x + local.z * local.z));
    if (wantedYaw < minYaw) {
        wantedYaw = minYaw;
    }
    if (wantedYaw > maxYaw) {
        wantedYaw = maxYaw;
    }
    yaw = StepAngle(wantedYaw, yaw, yawRate * dt);
    if (wantedPitch < minPitch) {
        wantedPitch = minPitch;
    }
    if (wantedPitch > maxPitch) {
        wantedPitch = maxPitch;
    }
    pitch = StepAngle(wantedPitch, pitch, pitchRate * dt);

    const Matrix34 rx = QuatToMatrix34(Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, pitch));
    const Matrix34 ry = QuatToMatrix34(Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, yaw));
    // Pitch, then yaw, then the mount: in another order the pitch axis would not turn along with
    // the yaw.
    const Matrix34 turned = Matrix::MulRotation3x4(Matrix::MulRotation3x4(rx, ry), QuatToMatrix34(base));
    worldRotation = MatrixToQuat(turned);
    worldPosition = mount;

    if (MessageHandler* armed = Weapon()) {
        kxOrientation offset;
        armed->HandleMessage(kxOrientationName.id, &offset, sizeof offset, 0);
        // The weapon's offset is added without rotating it by the turret, so it counts in world
        // axes.
        worldPosition = Vec3Add(worldPosition, offset.position);
        worldRotation = QuatMultiply(offset.rotation, worldRotation);
    }
    velocity = frameVelocity;
    for (ModelNode* node : nodes) {
        node->followsModel = false;
        node->position = worldPosition;
        node->rotation = worldRotation;
    }
}

void kxTurret::OnOrientation(kxOrientation& orientation) {
    orientation.position = worldPosition;
    orientation.rotation = worldRotation;
    orientation.vector = velocity;
}

void kxTurret::OnPosAim(kxTurretPosAim& record) {
    if (ChannelMatches(record.channel, channelMask)) {
        // Lasts only until the next Update if a target is being tracked, since tracking replaces
        // the aim.
        aim = Vec3Sub(worldPosition, record.position);
        Vec3Normalize(aim);
    }
}

void kxTurret::OnAim(kxTurretAim& record) {
    if (ChannelMatches(record.groupMask, channelMask)) {
        aim = record.direction;
    }
}

void kxTurret::OnTarget(kxTurretTarget& record) {
    if (!ChannelMatches(record.channel, channelMask)) {
        return;
    }
    target = record.target;
    if (MessageHandler* armed = Weapon()) {
        armed->HandleMessage(kxTurretTargetName.id, &record, sizeof record, 0);
    }
}

void kxTurret::OnFire(kxTurretFire& record) {
    if (!ChannelMatches(record.channel, channelMask)) {
        return;
    }
    // Only the channel comes from the sender; the pose, velocity and aim are the turret's own.
    kxTurretFire order;
    order.channel = record.channel;
    order.position = worldPosition;
    order.rotation = worldRotation;
    order.velocity = velocity;
    order.aim = aim;
    if (MessageHandler* armed = Weapon()) {
        armed->HandleMessage(kxTurretFireName.id, &order, sizeof order, 0);
    }
    idleTime = 0.0f;
}

void kxTurret::OnFind(kxTurretFind& record) {
    if (!ChannelMatches(record.groupMask, channelMask) || Weapon() == nullptr) {
        return;
    }
    // The same record can pass through several turrets and ends with the one idle longest.
    // Starting from a rating of 0, idle times of 2, 5 and 5 select the second, because a tie does
    // not replace it.
    if (record.rating < idleTime) {
        record.found = id;
        record.rating = idleTime;
    }
}

void kxTurret::OnGetAmmo(kxWeaponGetAmmo& record) {
    if (!ChannelMatches(record.channel, channelMask)) {
        return;
    }
    if (MessageHandler* armed = Weapon()) {
        armed->HandleMessage(kxWeaponGetAmmoName.id, &record, sizeof record, 0);
    }
}
