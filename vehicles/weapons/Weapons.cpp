/*
 * Each weapon type fills one message table, and its turret drives it through messages for firing,
 * targets, ammunition and updates. A shot goes out only when a timer allows it: the reload timer
 * that updates count down, or the chain gun's own shot timer. The cannon settles its hit at once
 * with a ray; the others build bullets, rockets or bombs, hand them to the scene the weapon is in,
 * and delete them when there is none. The carrier's id goes with every shot as its source. Rocket
 * weapons get their model and id on entering the scene, so that comes before firing.
 */
#include "vehicles/weapons/Weapons.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "platform/win32/Random.h"
#include "render/Model.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/Bomb.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const RegistryName kxTankCannonName("kxTankCannon");
const RegistryName kxChainGunName("kxChainGun");
const RegistryName kxRocketLauncherName("kxRocketLauncher");
const RegistryName kxRocketName("kxRocket");
const RegistryName kxBombLauncherName("kxBombLauncher");

namespace {

constexpr std::uint32_t CANNON_CATEGORY = 32;
constexpr std::uint32_t CANNON_COLLIDES = 5;
// This is 19.25 turns or about 121 radians a second, so an update of 1/60 s turns the barrels by
// about 2 radians.
constexpr float SPIN_RATE = 2.0f * std::numbers::pi_v<float> * 77.0f * 0.25f;

using weapons::Nothing;
using weapons::UpdateHandler;

// A weapon whose reload is over counts as one shot ready.
template <typename T>
void ReloadAmmo(T& self, void* p, std::uint32_t size, std::uint32_t) {
    // Adds to the count instead of setting it, so one payload can be passed to several weapons and
    // sum their ready shots.
    if (auto* ammo = PayloadAs<kxWeaponGetAmmo>(p, size); ammo != nullptr && self.reload <= 0.0f) {
        ++ammo->count;
    }
}

// For a weapon whose only work per frame is its timer. The value runs on below zero, and every
// test is against zero, so how far below does not matter.
template <typename T>
void ReloadUpdate(T& self, void* p, std::uint32_t size, std::uint32_t) {
    if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
        self.reload -= update->dt;
    }
}

} // namespace

// The id is read from the carrier at each call, not stored, so a carrier that gets its id after
// the weapon is made still counts. The pointer must be null or point to a living entity whenever a
// shot is fired.
std::uint32_t WeaponCommon::OwnerId() const {
    return weapons::IdOf(carrier);
}

// ---- kxTankCannon ----

kxTankCannon::kxTankCannon(GameMLP* firingGame) : WeaponCommon(firingGame) {
    using Self = kxTankCannon;
    // The lambda captures nothing because the table belongs to the type; each handler gets its
    // instance as an argument.
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, Nothing<Self>);
        table.Add(kxUpdateName.id, UpdateHandler<Self>);
        table.Add(kxRenderName.id, Nothing<Self>);
        table.Add(kxTurretTargetName.id, Nothing<Self>);
        table.Add(kxTurretFireName.id, SizedHandler<Self, kxTurretFire, &Self::OnFire>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxWeaponGetAmmoName.id, ReloadAmmo<Self>);
    });
    // The cannon becomes the ray's owner here, and OnContact depends on the contacts of this ray
    // reaching it.
    weapons::OwnGeometry(ray, this, CANNON_CATEGORY, CANNON_COLLIDES);
    ray.SetLength(RANGE);
    if (game != nullptr && game->Physics() != nullptr) {
        game->Physics()->AddGeom(&ray);
    }
}

kxTankCannon::~kxTankCannon() {
    // Asks the ray for its space rather than the game, which also covers a cannon made without a
    // game or physics space.
    if (ray.space != nullptr) {
        ray.space->RemoveGeom(&ray);
    }
}

void kxTankCannon::OnUpdate(float dt) {
    reload -= dt;
}

// Fires one instant shot. The ray test runs inside this call: OnContact records the nearest hit in
// the members while Collide works, and the result is read straight afterwards. A miss costs the
// full reload too.
void kxTankCannon::OnFire(kxTurretFire& fire) {
    if (reload > 0.0f) {
        return;
    }
    weapons::PlayAt(u"Cannon.WAV", fire.position, 100.0f, 1000.0f);
    // These three still hold the previous shot's result and must be reset before Collide, or an
    // old, nearer hit would win. The start value lies far beyond the ray's length of 10000, so the
    // first contact is taken.
    nearest = 1e14f;
    hitId = 0;
    hit = false;
    ray.Set(fire.position, Vec3Negate(weapons::RearAxis(fire.rotation)));
    ray.Collide();
    if (hit) {
        kxDamageMessage damage;
        damage.source = OwnerId();
        damage.second = 0;
        damage.value = DAMAGE;
        damage.kind = DAMAGE_KIND;
        // Id 0 means the world, which has no entity to look up. Then, or when the entity is gone
        // or answers the damage with 0, the shot ends in an explosion at the hit point instead.
        MessageHandler* struck = hitId != 0 && owner != nullptr ? owner->Find(hitId) : nullptr;
        if (struck == nullptr ||
            struck->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0) == 0) {
            weapons::SpawnExplosionInto(owner, hitPoint, hitId, OwnerId());
        }
    }
    reload = RELOAD;
}

void kxTankCannon::OnContact(kxContact& contact) {
    // Set ahead of the early return, so a contact with the carrier leaves with 0 as well.
    contact.accept = 0;
    // The shot passes through its own carrier; a contact without an owner is the world (id 0).
    if (contact.otherOwner != nullptr && contact.otherOwner == carrier) {
        return;
    }
    // Contacts may come in any order: depths of 300, 120 and 450 leave the one at 120. Of equal
    // depths the first stays.
    if (contact.depth < nearest) {
        hit = true;
        hitId = weapons::OtherId(contact);
        nearest = contact.depth;
        hitPoint = contact.position;
    }
}

// ---- kxChainGun ----

kxChainGun::kxChainGun(GameMLP* firingGame) : WeaponCommon(firingGame) {
    using Self = kxChainGun;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, weapons::Call<Self, &Self::OnSceneAdd>);
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxUpdateName.id, UpdateHandler<Self>);
        table.Add(kxRenderName.id, Nothing<Self>);
        table.Add(kxTurretTargetName.id, Nothing<Self>);
        table.Add(kxTurretFireName.id, SizedHandler<Self, kxTurretFire, &Self::OnFire>);
        table.Add(kxWeaponGetAmmoName.id, SizedHandler<Self, kxWeaponGetAmmo, &Self::OnGetAmmo>);
    });
}

kxChainGun::~kxChainGun() {
    ReleaseSounds();
}

void kxChainGun::ReleaseSounds() {
    for (SoundChannel* channel : sounds) {
        channel->Stop();
        // Without an audio device there is nothing to give the channels back to, and only the list
        // is emptied.
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(channel);
        }
    }
    sounds.clear();
}

void kxChainGun::OnSceneAdd() {
    if (Engine.audio == nullptr) {
        return;
    }
    // Entering a scene again would otherwise add a second set of channels to the list.
    ReleaseSounds();
    for (const WString& file : fireSounds) {
        if (SoundChannel* channel = Play(Engine.audio, file, true, false, false)) {
            channel->SetDistances(100.0f * SoundDistanceScale, 1000.0f * SoundDistanceScale);
            EntityVolumeGroup.AddChild(channel);
            sounds.push_back(channel);
        }
    }
}

// Puts the barrel's turn about its z axis into the rotation passed in, changing the payload in
// place for the sender to use.
void kxChainGun::OnOrientation(kxOrientation& orientation) {
    orientation.rotation = QuatMultiply(Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, spin), orientation.rotation);
}

// Only notes the order and the muzzle state; the bullets are made in the next OnUpdate. Several
// orders before that update count as one, the last one's muzzle state being used.
void kxChainGun::OnFire(kxTurretFire& fire) {
    muzzlePosition = fire.position;
    muzzleRotation = fire.rotation;
    muzzleVelocity = fire.velocity;
    firing = 1;
}

void kxChainGun::OnGetAmmo(kxWeaponGetAmmo& ammo) {
    ++ammo.count;
}

// Turns a fire order into the bullets due in this frame. The timer holds the time until the next
// shot, and each shot adds 1 / bps. With bps 10, a timer of 0 and a frame of 0.25 s it goes to
// -0.25, then -0.15, -0.05 and 0.05: three shots, with 0.05 s carried over.
void kxChainGun::OnUpdate(float dt) {
    if (firing == 0) {
        // Idle time runs the timer down to 0 but no further, so a pause does not save up a burst,
        // and brief releases of the trigger do not beat the rate.
        shotTimer = std::max(shotTimer - dt, 0.0f);
        return;
    }
    // An order lasts for one update; steady fire needs a new one each frame.
    firing = 0;
    spin += SPIN_RATE * dt;
    shotTimer -= dt;
    // A rate at or below 0 (refused by the configuration) never fires.
    if (!(bps > 0.0f)) {
        shotTimer = 0.0f;
        return;
    }
    const Vec3 direction = Vec3Negate(weapons::RearAxis(muzzleRotation));
    const float shooterSpeed = Vec3::Length(muzzleVelocity);
    std::uint32_t shots = 0;
    while (shotTimer < 0.0f) {
        if (shots == MAX_SHOTS_PER_UPDATE) {
            // A long frame drops the rest rather than flooding the scene.
            shotTimer = 0.0f;
            break;
        }
        // Each axis gets its own offset, which changes the length, hence the normalising. With a
        // spread of 0.001 a bullet strays by about 1 unit per axis at a distance of 1000.
        Vec3 shot{direction.x + RandomRange(-spread, spread), direction.y + RandomRange(-spread, spread),
                  direction.z + RandomRange(-spread, spread)};
        Vec3Normalize(shot);
        kxNewBullet* bullet = SpawnBullet(game, muzzlePosition, shot, shooterSpeed, OwnerId(), bulletParams);
        if (owner != nullptr) {
            owner->Add(bullet);
        } else {
            delete bullet;
        }
        // One gun sounds one shot at a time: all channels stop before a random one starts, even
        // when several bullets leave in one frame.
        for (SoundChannel* channel : sounds) {
            channel->Stop();
        }
        if (!sounds.empty()) {
            SoundChannel* channel = sounds[static_cast<std::size_t>(win32::rand()) % sounds.size()];
            channel->SetEmitterPosition(muzzlePosition);
            channel->Play(false);
        }
        shotTimer += 1.0f / bps;
        ++shots;
    }
}

// ---- the rocket weapons ----

RocketWeapon::RocketWeapon(GameMLP* firingGame)
    : WeaponCommon(firingGame), params(std::make_shared<RocketParams>()) {}

// The block is shared, so it may outlive the weapon; taking it out of the register is therefore
// done explicitly.
RocketWeapon::~RocketWeapon() {
    RemoveRocketParams(params.get());
}

void RocketWeapon::EnterScene(MessageHandler& self) {
    // Removed first so that entering a scene again does not register the same block twice. Model
    // and id are filled in before it is added back.
    RemoveRocketParams(params.get());
    params->model = std::make_unique<Model>(modelFile, WString());
    params->model->SetParent(game != nullptr ? game->RenderVariables() : nullptr);
    params->alphaFaderId = 0xFFFFFFFFu;
    params->id = self.id;
    AddRocketParams(params);
}

// True means the reload was over and has been restarted, even if there was no scene and the rocket
// was deleted at once.
bool RocketWeapon::Fire(kxTurretFire& fire, Scene* scene, float reloadTime) {
    if (reload > 0.0f) {
        return false;
    }
    kxNewRocket* rocket = SpawnRocket(game, fire.position, fire.rotation, Vec3::Length(fire.velocity),
                                      fire.aim, targetId, OwnerId(), params->timeToLive, params);
    if (scene != nullptr) {
        scene->Add(rocket);
    } else {
        delete rocket;
    }
    reload = reloadTime;
    return true;
}

namespace {

// One table for both rocket weapons. The compile-time branches are needed because only kxRocket
// has nodes to hide and show.
template <typename T>
void FillRocketTable(HandlerTable<T>& table) {
    // RocketWeapon is no entity itself, so the object is passed a second time as the handler that
    // carries the scene id.
    table.Add(kxSceneAddName.id, [](T& self, void*, std::uint32_t, std::uint32_t) { self.EnterScene(self); });
    table.Add(kxUpdateName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
        auto* update = PayloadAs<kxUpdatePayload>(p, size);
        if (update == nullptr) {
            return;
        }
        self.reload -= update->dt;
        if constexpr (std::is_same_v<T, kxRocket>) {
            // The nodes hidden by the last shot come back in the first update that finds the
            // reload over, the same condition under which Fire shoots again.
            if (self.reload <= 0.0f) {
                for (ModelNode* node : self.nodes) {
                    node->hidden = false;
                }
            }
        }
    });
    table.Add(kxRenderName.id, Nothing<T>);
    table.Add(kxTurretTargetName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
        if (auto* target = PayloadAs<kxTurretTarget>(p, size)) {
            // Kept until the next target message, so a rocket homes on the last target named
            // before the fire order.
            self.targetId = target->target;
        }
    });
    table.Add(kxTurretFireName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
        auto* fire = PayloadAs<kxTurretFire>(p, size);
        if (fire == nullptr) {
            return;
        }
        if constexpr (std::is_same_v<T, kxRocket>) {
            if (self.Fire(*fire, self.owner, 1.0f)) {
                for (ModelNode* node : self.nodes) {
                    node->hidden = true;
                }
            }
        } else {
            self.Fire(*fire, self.owner, 0.25f);
        }
    });
    table.Add(kxWeaponGetAmmoName.id, ReloadAmmo<T>);
}

} // namespace

kxRocketLauncher::kxRocketLauncher(GameMLP* firingGame) : RocketWeapon(firingGame) {
    HandlerTable<kxRocketLauncher>::Get().FillOnce(FillRocketTable<kxRocketLauncher>);
}

kxRocket::kxRocket(GameMLP* firingGame) : RocketWeapon(firingGame) {
    HandlerTable<kxRocket>::Get().FillOnce(FillRocketTable<kxRocket>);
}

// ---- kxBombLauncher ----

kxBombLauncher::kxBombLauncher(GameMLP* firingGame) : WeaponCommon(firingGame) {
    using Self = kxBombLauncher;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, Nothing<Self>);
        table.Add(kxUpdateName.id, ReloadUpdate<Self>);
        table.Add(kxRenderName.id, Nothing<Self>);
        table.Add(kxTurretTargetName.id, Nothing<Self>);
        table.Add(kxTurretFireName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            auto* fire = PayloadAs<kxTurretFire>(p, size);
            // The null test comes first: a payload of the wrong kind must neither fire nor start
            // the reload.
            if (fire == nullptr || self.reload > 0.0f) {
                return;
            }
            kxBomb* bomb = kxBomb::Create(self.game, fire->position, fire->rotation, fire->velocity,
                                          self.OwnerId(), 10.0f);
            if (self.owner != nullptr) {
                self.owner->Add(bomb);
            } else {
                delete bomb;
            }
            self.reload = 0.25f;
        });
        table.Add(kxWeaponGetAmmoName.id, ReloadAmmo<Self>);
    });
}
