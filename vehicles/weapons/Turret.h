#pragma once
// kxTurret: the aiming joint between a carrier (car, character or vehicle) and one weapon. It lives in
// the carrier's game's scene, drives nodes of the carrier's model, hangs on the carrier or on another
// turret, turns toward its aim within limits and at limited rates, and passes fire and target orders of
// its channels to its weapon, which it knows by scene id. It holds its parent by pointer: a carrier
// releases its turrets when it leaves the scene. A turret released otherwise than by kxGameReset
// destroys its weapon. Used on the thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <vector>

struct ModelNode;
struct kxOrientation;
struct kxTurretAim;
struct kxTurretFind;
struct kxTurretFire;
struct kxTurretPosAim;
struct kxTurretTarget;
struct kxWeaponGetAmmo;

extern const RegistryName kxTurretName;

// The angle (radians, in (-pi, pi]) one step of at most `step` from current toward target the short way.
float StepAngle(float target, float current, float step);
// A message of the channel is for a turret of the mask: channel 0, or a shared bit.
bool ChannelMatches(std::uint32_t channel, std::uint32_t mask);

class kxTurret : public EngineObject<kxTurret, MessageHandler, kxTurretName> {
public:
    kxTurret();
    ~kxTurret() override;

    // The weapon by id in the turret's scene, or null.
    MessageHandler* Weapon() const;
    // One frame: the parent's frame, tracking, turning, the weapon's offset, the nodes.
    void Update(float dt);

    void OnGameReset();
    void OnSceneAdd();
    // Leaving the scene (released by its carrier, or with the scene) takes the weapon along.
    void OnSceneDel();
    void OnOrientation(kxOrientation& orientation);
    void OnPosAim(kxTurretPosAim& aim);
    void OnAim(kxTurretAim& aim);
    void OnTarget(kxTurretTarget& target);
    void OnFire(kxTurretFire& fire);
    void OnFind(kxTurretFind& find);
    void OnGetAmmo(kxWeaponGetAmmo& ammo);

    Vec3 mountOffset;
    Quat mountRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 worldPosition;
    Quat worldRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float idleTime = 0.0f;
    Vec3 aim{0.0f, 0.0f, 1.0f};
    WString name;
    WString parentName;
    std::vector<ModelNode*> nodes; // the carrier model's; the first is the mount
    MessageHandler* parent = nullptr;
    std::vector<MessageHandler*> children;
    std::uint32_t weapon = 0;
    std::uint32_t target = 0;
    float minYaw = 0.0f;
    float minPitch = 0.0f;
    float maxYaw = 0.0f;
    float maxPitch = 0.0f;
    float yawRate = 0.0f;   // radians per second
    float pitchRate = 0.0f; // radians per second
    std::uint32_t channelMask = 0;
};
