/*
 * Carries a rocket from firing to its end. SpawnRocket fills a pooled object, and entering a scene
 * starts its sounds and effects in OnSceneAdd. OnUpdate then ages, steers, accelerates and moves
 * it and tests its box for collisions. A contact leads through OnContact and Explode to Leave;
 * running out of time leads to Leave directly. OnSceneDel drops the sound and the trail, so that
 * the object can fly again. The list of parameter blocks is read and written under ParamsLock.
 */
#include "vehicles/weapons/Rocket.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "lighting/effects/SpeedTrail.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <algorithm>

const RegistryName kxNewRocketName("kxNewRocket");

namespace {

constexpr std::uint32_t ROCKET_CATEGORY = 32;
constexpr std::uint32_t ROCKET_COLLIDES = 5;
constexpr float ROCKET_FULL_VOLUME_DISTANCE = 50.0f * SoundDistanceScale;
constexpr float ROCKET_SILENT_DISTANCE = 250.0f * SoundDistanceScale;
constexpr int SMOKE_PUFFS = 6;
constexpr float SMOKE_SPEED = 12.5f;
constexpr float SCORCH_OFFSET = 6.25f;
const Vec3 SCORCH_SIZE{200.0f, 200.0f, 25.0f};

CriticalSection& ParamsLock() {
    static InitializedCriticalSection lock;
    return lock;
}

std::vector<std::shared_ptr<RocketParams>>& RocketParamsList() {
    static auto* list = new std::vector<std::shared_ptr<RocketParams>>();
    return *list;
}

} // namespace

// Defined here, where Model is a complete type: the header only declares it, and deleting the
// unique_ptr's model needs the full class.
RocketParams::RocketParams() = default;
RocketParams::~RocketParams() = default;

void AddRocketParams(const std::shared_ptr<RocketParams>& block) {
    CriticalSectionLock lock(ParamsLock());
    RocketParamsList().push_back(block);
}

void RemoveRocketParams(const RocketParams* block) {
    CriticalSectionLock lock(ParamsLock());
    auto& list = RocketParamsList();
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [block](const std::shared_ptr<RocketParams>& held) { return held.get() == block; }),
        list.end());
}

// The returned reference is copied while the lock is held, so a removal on another thread cannot
// destroy the block under the caller.
std::shared_ptr<RocketParams> FindRocketParams(std::uint32_t id) {
    CriticalSectionLock lock(ParamsLock());
    for (const std::shared_ptr<RocketParams>& block : RocketParamsList()) {
        if (block->id == id) {
            return block;
        }
    }
    return nullptr;
}

kxNewRocket::kxNewRocket() {
    weapons::OwnGeometry(box, this, ROCKET_CATEGORY, ROCKET_COLLIDES);
}

// A reused rocket still has the values of its last flight, so per-flight fields must be set here,
// apart from fade, loopSound and trail, which OnSceneAdd and OnSceneDel reset.
kxNewRocket* SpawnRocket(GameMLP* game, const Vec3& position, const Quat& rotation, float shooterSpeed,
                         const Vec3& aim, std::uint32_t targetId, std::uint32_t ownerId, float timeToLive,
                         const std::shared_ptr<RocketParams>& params) {
    kxNewRocket* rocket = kxNewRocket::Take();
    rocket->game = game;
    rocket->params = params;
    if (params != nullptr && params->model != nullptr) {
        const Box bounds = weapons::NodeBounds(*params->model, u"rocket");
        // Bounds with a negative half extent are not used and the box keeps its size. Otherwise z
        // is doubled: half extents of 4, 4, 20 become 4, 4, 40.
        if (bounds.halfExtents.x >= 0.0f && bounds.halfExtents.y >= 0.0f && bounds.halfExtents.z >= 0.0f) {
            rocket->box.SetHalfExtents(
                {bounds.halfExtents.x, bounds.halfExtents.y, 2.0f * bounds.halfExtents.z});
        }
    }
    rocket->box.SetPosition(position);
    rocket->box.SetRotation(rotation);
    rocket->speed = shooterSpeed;
    // Points backward, from the aim point to the rocket, like the vector OnUpdate computes.
    rocket->homingVector = aim;
    rocket->timeToLive = timeToLive;
    rocket->targetId = targetId;
    rocket->ownerId = ownerId;
    return rocket;
}

void kxNewRocket::OnSceneAdd() {
    const float* p = box.GetPosition();
    const Vec3 position{p[0], p[1], p[2]};
    fade = 0.0f;
    if (Engine.audio != nullptr && params != nullptr) {
        loopSound = Play(Engine.audio, params->loopSound, true, false, false);
        if (loopSound != nullptr) {
            loopSound->SetDistances(ROCKET_FULL_VOLUME_DISTANCE, ROCKET_SILENT_DISTANCE);
            EntityVolumeGroup.AddChild(loopSound);
            loopSound->SetValue(0.0f);
            loopSound->Play(true);
        }
    }
    if (params != nullptr) {
        weapons::PlayAt(params->fireSound, position, ROCKET_FULL_VOLUME_DISTANCE, ROCKET_SILENT_DISTANCE);
    }
    VideoDevice* device = weapons::DrawingDevice();
    if (device == nullptr || game == nullptr || owner == nullptr || game->worldShaderScope == nullptr) {
        return;
    }
    if (kxFastParticleRenderer* smoke = CurrentFastParticleRenderer) {
        for (int i = 0; i < SMOKE_PUFFS; ++i) {
            FastParticle puff = FastParticle::MakeSmoke();
            puff.position = position;
            puff.velocity = {RandomRange(-SMOKE_SPEED, SMOKE_SPEED), RandomRange(-SMOKE_SPEED, SMOKE_SPEED),
                             RandomRange(-SMOKE_SPEED, SMOKE_SPEED)};
            puff.colour1[3] = 0.6f;
            puff.halfSize[0] = 25.0f;
            puff.halfSize[1] = 25.0f;
            puff.value28 = 2.5f;
            smoke->AddParticle(puff);
        }
    }
    trail = kxSpeedTrail::Acquire(owner, game->worldShaderScope);
    // One decal renderer serves many rockets: the first that needs it creates it in its own scene.
    // OnContact therefore compares scenes before using it.
    if (RocketDecals == nullptr) {
        auto* renderer = new kxSmartDecalRenderer(game->worldShaderScope, 0);
        renderer->SetTexture(device->LoadTexture(u"ExplosionDecal.KXT"),
                             device->LoadShader(u"kxSmartDecal_Mod.KXS", VarTree()));
        RocketDecals = renderer;
        owner->Add(renderer);
    }
}

// Runs both when the rocket leaves by itself and when the scene removes it. The pointers must end
// up null because the object may be reused.
void kxNewRocket::OnSceneDel() {
    if (loopSound != nullptr) {
        loopSound->Stop();
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(loopSound);
        }
        loopSound = nullptr;
    }
    if (trail != nullptr) {
        kxSpeedTrail::BreakStrip(trail);
        trail = nullptr;
    }
}

void kxNewRocket::OnUpdate(float dt) {
    timeToLive -= dt;
    if (timeToLive < 0.0f) {
        // After this the rocket can be in the pool, where a game on another thread may take it, so
        // the update must stop here.
        Leave();
        return;
    }
    if (params == nullptr) {
        return;
    }
    const float* p = box.GetPosition();
    const Vec3 position{p[0], p[1], p[2]};
    fade = std::min(fade + dt, 1.0f);
    if (loopSound != nullptr) {
        loopSound->SetValue(fade);
        loopSound->SetEmitterPosition(position);
    }
    // No steering until the speed is above 10, which also keeps the division by speed below away
    // from zero.
    if (speed > HOMING_SPEED) {
        float rate = params->homingLerp;
        MessageHandler* target = targetId != 0 && owner != nullptr ? owner->Find(targetId) : nullptr;
        kxTargetMessage answer;
        if (target != nullptr &&
            target->HandleMessage(kxTargetMessageName.id, &answer, sizeof answer, 0) != 0) {
            const Vec3 toTarget = Vec3Sub(answer.position, position);
            // Lead time: the seconds to reach the target at the present speed, at most 1. At a
            // distance of 3000 and a speed of 6000 it is 0.5, so a target moving at 100 is aimed
            // at 50 ahead.
            const float t = std::min(Vec3::Length(toTarget) / speed, 1.0f);
            const Vec3 aimPoint = Vec3Add(answer.position, Vec3Scale(answer.vector, t));
            homingVector = Vec3Sub(position, aimPoint);
            Vec3Normalize(homingVector);
            if (answer.vector.x == 0.0f && answer.vector.y == 0.0f && answer.vector.z == 0.0f) {
                // A target at rest is turned to three times as fast, 7.5 instead of 2.5 by
                // default. So is the last homing vector when no target answers.
                rate *= 3.0f;
            }
        } else {
            rate *= 3.0f;
        }
        Matrix44 look = MATRIX44_IDENTITY;
        LookRotationWorldUp(homingVector, look);
        const Quat desired = MatrixToQuat(look);
        Quat current;
        box.GetRotation(current);
        // The cosine of the angle still to turn. With the default limit of 45 degrees (0.707), an
        // aim 60 degrees off gives 0.5, and the rocket flies straight on.
        const float c = weapons::Dot(weapons::RearAxis(current), weapons::RearAxis(desired));
        if (c > params->homingLimitCos) {
            box.SetRotation(QuatSlerp(current, desired, dt * rate));
        }
    }
    // The share of the gap to the top speed closed in this frame, clamped so that a long frame
    // cannot overshoot. From 1000 with the defaults and dt 0.1 it is 0.09, and the speed becomes
    // 1945.
    const float w = Clamp(params->velocityLerp * dt, 0.0f, 1.0f);
    speed += (params->maxVelocity - speed) * w;
    Quat rotation;
    box.GetRotation(rotation);
    const Vec3 rear = weapons::RearAxis(rotation);
    const Vec3 next = Vec3Sub(position, Vec3Scale(rear, speed * dt));
    if (trail != nullptr) {
        trail->AddPoint(next, rear, 8.0f, 0.7f);
    }
    box.SetPosition(next);
    // Last, because a contact found here may explode the rocket and take it out of the scene.
    box.Collide();
}

void kxNewRocket::Explode(std::uint32_t hitId) {
    const float* p = box.GetPosition();
    weapons::DamageOrExplode(owner, hitId, ownerId, params != nullptr ? params->damage : 0.0f, DAMAGE_KIND,
                             {p[0], p[1], p[2]});
    Leave();
}

void kxNewRocket::OnContact(kxContact& contact) {
    // Something without an owner counts as a hit, the shooter does not. Once the rocket is in no
    // scene, further contacts do nothing.
    if (owner != nullptr && (contact.otherOwner == nullptr || contact.otherOwner->id != ownerId)) {
        // Must come before Explode, which takes the rocket out of the scene compared here.
        if (RocketDecals != nullptr && RocketDecals->owner == owner) {
            RocketDecals->AddDecal(
                Vec3Add(contact.position, Vec3Scale(contact.normal, contact.depth + SCORCH_OFFSET)),
                contact.normal, SCORCH_SIZE);
        }
        Explode(weapons::OtherId(contact));
    }
    contact.accept = 0;
    contact.continueContacts = 0;
}

void kxNewRocket::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr || params == nullptr || params->model == nullptr) {
        return;
    }
    const float* p = box.GetPosition();
    test.visible = test.camera->SphereVisible({p[0], p[1], p[2]}, params->model->halfExtents.x) ? 1 : 0;
}

void kxNewRocket::OnRender(const RenderPassContext& payload) {
    if (params == nullptr || params->model == nullptr) {
        return;
    }
    Model& model = *params->model;
    Matrix44 transform;
    box.GetTransform(transform);
    // The id is kept in the shared block, so the variable is registered once per block and not
    // once per rocket.
    if (params->alphaFaderId == 0xFFFFFFFFu) {
        params->alphaFaderId = model.AddVariable(u"AlphaFader", 0, true, false);
    }
    model.SetFloat(params->alphaFaderId, 1.0f);
    model.DrawPass(transform, static_cast<std::uint32_t>(payload.pass), payload.techniqueKey, nullptr);
}
