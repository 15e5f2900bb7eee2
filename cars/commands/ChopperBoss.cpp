/*
 * Builds an enemy helicopter around one box geometry that holds its pose: Spawn and kxChopperData
 * messages write the box, and drawing, orientation and targeting read it back. The constructor
 * fills the class's handler table, which routes each message by its name id to the matching
 * method. Damage lowers the hitpoints to zero, where the listeners are told of the kill; nothing
 * here removes the boss at that moment, while a game reset releases it. Model and rotor channel
 * may be missing, so each use of them is guarded by a null check.
 */
#include "cars/commands/ChopperBoss.h"

#include "core/Engine.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"
#include "world/physics/PhysicsGeom.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <atomic>

const RegistryName kxChopperBossName("kxChopperBoss");
const RegistryName kxChopperDataName("kxChopperData");
const RegistryName kxChopperRocketName("kxChopperRocket");

namespace {

std::atomic<bool> chopperDataRegistered{false};
std::atomic<bool> chopperRocketRegistered{false};

} // namespace

kxChopperData::kxChopperData() {
    RegisterNameOnce(chopperDataRegistered, kxChopperDataName);
}

kxChopperRocket::kxChopperRocket() {
    RegisterNameOnce(chopperRocketRegistered, kxChopperRocketName);
}

kxChopperBoss::kxChopperBoss() : box(std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f})) {
    // A raw back pointer: it stays valid because the boss owns the box and frees it in its
    // destructor.
    box->owner = this;
    if (Engine.video != nullptr) {
        model = std::make_unique<Model>(u"Models\\ChopperBoss.KXM");
        // A model without nodes has no box (half extents of -1e8): the unit box stays then.
        const Vec3& half = model->halfExtents;
        if (half.x >= 0.0f && half.y >= 0.0f && half.z >= 0.0f) {
            box->SetHalfExtents(half);
        }
    }
    box->flags |= GeomActive;
    box->SetCategoryBits(CATEGORY);
    box->SetCollideBits(COLLIDES);
    if (Engine.audio != nullptr) {
        // Only prepared here; Spawn gives the channel its place and starts it.
        channel = Play(Engine.audio, u"Heli.WAV", true, false, false);
        if (channel != nullptr) {
            channel->SetDistances(ROTOR_MIN_DISTANCE, ROTOR_MAX_DISTANCE);
            // Makes the rotor a child of the entity volume group, whereas the rocket sound only
            // reads the group's value once.
            EntityVolumeGroup.AddChild(channel);
        }
    }

    using Table = HandlerTable<kxChopperBoss>;
    using Self = kxChopperBoss;
    // The table belongs to the class and is filled for the first instance only, so the lambdas
    // capture nothing and get the object as self.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
        table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
        table.Add(kxUpdateName.id, [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnUpdate(); });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
        table.Add(kxDamageMessageName.id, SizedHandler<Self, kxDamageMessage, &Self::OnDamage>);
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            // A payload that PayloadAs turns down is ignored, so the list changes only for a
            // well-formed message.
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                self.OnAddEntityListener(add->listener);
            }
        });
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                self.OnDelEntityListener(del->listener);
            }
        });
        table.Add(kxChopperDataName.id, SizedHandler<Self, kxChopperData, &Self::OnChopperData>);
        table.Add(kxChopperRocketName.id, SizedHandler<Self, kxChopperRocket, &Self::OnChopperRocket>);
    });
}

kxChopperBoss::~kxChopperBoss() {
    // The device may be gone before the boss is; the channel is then just forgotten, as there is
    // nothing to hand it back to.
    if (channel != nullptr && Engine.audio != nullptr) {
        Engine.audio->ReleaseChannel(channel);
    }
    channel = nullptr;
    ids.clear();
    // The box must leave its collision space before it is freed, or the space would keep a pointer
    // to a dead geometry.
    if (box != nullptr && box->space != nullptr) {
        box->RemoveFromSpace(box->space);
    }
    box.reset();
    listeners.clear();
    model.reset();
}

void kxChopperBoss::Spawn(const Vec3& position, const Quat& rotation,
                          const std::vector<std::uint32_t>& spawnIds, std::uint32_t) {
    box->SetPosition(position);
    box->SetRotation(rotation);
    ids = spawnIds;
    if (channel != nullptr) {
        channel->SetEmitterPosition(position);
        channel->Play(true);
    }
}

Vec3 kxChopperBoss::GetPosition() const {
    const float* p = box->GetPosition();
    return {p[0], p[1], p[2]};
}

Quat kxChopperBoss::GetRotation() const {
    Quat rotation;
    box->GetRotation(rotation);
    return rotation;
}

void kxChopperBoss::OnGameReset() {
    // The boss is not put back to its spawn state; it goes, and a new one must be spawned.
    Release();
}

void kxChopperBoss::OnOrientation(kxOrientation& orientation) {
    orientation.position = GetPosition();
    orientation.rotation = GetRotation();
}

void kxChopperBoss::OnGetGeometry(kxGetGeometry& query) {
    query.geometry = box.get();
}

void kxChopperBoss::OnTargetMessage(kxTargetMessage& target) {
    // The target word carries the boss's scene id, as for the world's objects.
    target.target = id;
    target.position = GetPosition();
    target.rotation = GetRotation();
    // Current and full hitpoints travel together so that the asker can form a share: after 1000
    // points of damage x is 3000 and y 4000, three quarters left. The z component stays as the
    // sender set it.
    target.value.x = hitpoints;
    target.value.y = maxHitpoints;
    target.value.w = 1.0f;
}

void kxChopperBoss::OnUpdate() {}

void kxChopperBoss::OnVisTest(kxVisTest& test) {
    // Both answers are yes whatever the query holds, so this test never culls the boss.
    test.visible = 1;
    test.render = 1;
}

void kxChopperBoss::OnRender(RenderPassContext& context) {
    if (model == nullptr) {
        return;
    }
    // Rebuilt from the box at each draw, so the model shows the latest pose received without
    // keeping a second copy of it.
    const Matrix44 world = Matrix::FromRotationPosition(QuatToMatrix34(GetRotation()), GetPosition());
    model->DrawPass(world, static_cast<std::uint32_t>(context.pass), 0, nullptr);
}

void kxChopperBoss::OnDamage(kxDamageMessage& damage) {
    // A dead boss takes no more damage, which keeps the kill from being reported twice. The exact
    // comparison works because the clamp below stores exactly 0.
    if (hitpoints == 0.0f) {
        return;
    }
    float amount = DamageFactor(damage.value, damage.kind, TARGET_KIND);
    // The tenth is taken after DamageFactor: if that gives 500 for this kind, 50 is subtracted and
    // 4000 becomes 3950.
    if (damage.kind == TENTH_DAMAGE_KIND) {
        amount /= 10.0f;
    }
    hitpoints -= amount;
    if (hitpoints <= 0.0f) {
        // Clamped before the kill is told, so a listener that asks for the target data in response
        // reads 0 and not a negative value.
        hitpoints = 0.0f;
        TellKilled(owner, listeners, id, damage.source);
    }
}

void kxChopperBoss::OnAddEntityListener(std::uint32_t listener) {
    // Each id is kept once, so a repeated add brings no second kill notice and a single delete is
    // enough to remove it.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void kxChopperBoss::OnDelEntityListener(std::uint32_t listener) {
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) {
        listeners.erase(found);
    }
}

void kxChopperBoss::OnChopperData(kxChopperData& data) {
    // The pose is taken over as sent, with no smoothing between messages.
    box->SetPosition(data.position);
    box->SetRotation(data.rotation);
    dataWord = data.word;
}

void kxChopperBoss::OnChopperRocket(kxChopperRocket& rocket) {
    if (Engine.audio == nullptr) {
        return;
    }
    // Only the launch sound is made here, at the place the message names; no projectile is created
    // and the boss's own state does not change.
    Play3D(Engine.audio, u"Rocket_Start.WAV", rocket.position, ROCKET_MIN_DISTANCE, ROCKET_MAX_DISTANCE,
           EntityVolumeGroup.GetValue(), nullptr);
}
