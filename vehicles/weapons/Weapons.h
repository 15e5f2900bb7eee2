#pragma once
// The weapons a turret fires: the tank cannon (one instant ray hit), the chain gun (bullets while orders
// come each frame), the rocket launcher and the rocket pod (homing rockets) and the bomb launcher. Each
// is an entity of its game's scene made by ReadTurretConfig for one turret, and addressed only by that
// turret. No ammunition: only reload timers limit them. Used on the thread of their game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "vehicles/weapons/Bullet.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class SoundChannel;
struct ModelNode;
struct RocketParams;
struct kxContact;
struct kxOrientation;
struct kxTurretFire;
struct kxTurretTarget;
struct kxWeaponGetAmmo;

extern const RegistryName kxTankCannonName;
extern const RegistryName kxChainGunName;
extern const RegistryName kxRocketLauncherName;
extern const RegistryName kxRocketName;
extern const RegistryName kxBombLauncherName;

// What every weapon holds: its game, its carrier (whose scene id goes into damage and projectiles) and
// its reload timer, which only falls and is not clamped.
struct WeaponCommon {
    explicit WeaponCommon(GameMLP* firingGame) : game(firingGame) {}
    std::uint32_t OwnerId() const;

    GameMLP* game = nullptr;
    MessageHandler* carrier = nullptr;
    float reload = 0.0f;
};

class kxTankCannon : public WeaponCommon,
                     public EngineObject<kxTankCannon, MessageHandler, kxTankCannonName> {
public:
    static constexpr float RELOAD = 5.0f;
    static constexpr float DAMAGE = 500.0f;
    static constexpr std::uint32_t DAMAGE_KIND = 5;
    static constexpr float RANGE = 10000.0f;

    // The ray joins the game's collision space, disabled; it leaves it with the cannon.
    explicit kxTankCannon(GameMLP* game);
    ~kxTankCannon() override;

    void OnUpdate(float dt);
    void OnFire(kxTurretFire& fire);
    void OnContact(kxContact& contact);
    void OnGetAmmo(kxWeaponGetAmmo& ammo);

    RayGeom ray{1.0f};
    std::uint32_t hitId = 0;
    bool hit = false;
    float nearest = 1e14f;
    Vec3 hitPoint;
};

class kxChainGun : public WeaponCommon, public EngineObject<kxChainGun, MessageHandler, kxChainGunName> {
public:
    static constexpr std::uint32_t MAX_SHOTS_PER_UPDATE = 64;

    explicit kxChainGun(GameMLP* game);
    // Gives its sound channels back.
    ~kxChainGun() override;

    void OnSceneAdd();
    void OnOrientation(kxOrientation& orientation);
    void OnUpdate(float dt);
    void OnFire(kxTurretFire& fire);
    void OnGetAmmo(kxWeaponGetAmmo& ammo);

    Vec3 muzzlePosition;
    Quat muzzleRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 muzzleVelocity;
    float spin = 0.0f;
    float shotTimer = 0.0f;
    std::uint8_t firing = 0;
    std::vector<SoundChannel*> sounds;
    float bps = 10.0f;
    float spread = 0.001f;
    BulletParams bulletParams;
    std::vector<WString> fireSounds;

private:
    void ReleaseSounds();
};

// The two rocket weapons: the launcher reloads in 0.25 s, the pod (kxRocket) in 1 s and hides its
// nodes meanwhile.
class RocketWeapon : public WeaponCommon {
public:
    explicit RocketWeapon(GameMLP* game);
    ~RocketWeapon();

    // Loads the rocket model into the block, the block's id the weapon's scene id.
    void EnterScene(MessageHandler& self);
    // Fires when the reload is over; true when it did.
    bool Fire(kxTurretFire& fire, Scene* scene, float reloadTime);

    std::uint32_t targetId = 0;
    WString modelFile = u"Models\\Rocket.KXM";
    std::shared_ptr<RocketParams> params;
};

class kxRocketLauncher : public RocketWeapon,
                         public EngineObject<kxRocketLauncher, MessageHandler, kxRocketLauncherName> {
public:
    explicit kxRocketLauncher(GameMLP* game);
};

class kxRocket : public RocketWeapon, public EngineObject<kxRocket, MessageHandler, kxRocketName> {
public:
    explicit kxRocket(GameMLP* game);
    std::vector<ModelNode*> nodes;
};

class kxBombLauncher : public WeaponCommon,
                       public EngineObject<kxBombLauncher, MessageHandler, kxBombLauncherName> {
public:
    explicit kxBombLauncher(GameMLP* game);
};
