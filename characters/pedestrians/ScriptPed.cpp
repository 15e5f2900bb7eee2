/*
 * Drives a pedestrian that takes its orders from script messages, on top of the walking, falling
 * and animation of kxSmartPed. A kxPedScript message sets the mode, custom animation, hit points
 * and target. On update, UpdateSight asks the target where it is and stores the answer in
 * targetInSight, which the base update then reads to decide whether to turn, so the sight test has
 * to run first. Other entities reach the pedestrian through the handlers registered in the
 * constructor.
 */
#include "characters/pedestrians/ScriptPed.h"

#include "characters/pedestrians/PedDefinition.h"
#include "core/Engine.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "render/Skeleton.h"
#include "world/ViewRay.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <algorithm>

const RegistryName kxScriptPedName("kxScriptPed");

namespace {

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Registered for messages that are to have no effect, so that an entry exists for them in this
// class's own table.
template <typename T>
void Ignore(T&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

kxScriptPed::kxScriptPed(GameMLP* owningGame, PedDefinition* kind) {
    using Table = HandlerTable<kxScriptPed>;
    using Self = kxScriptPed;
    // The table belongs to the class, not to the object, so only the first pedestrian built fills
    // it.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxPedScriptName.id, SizedHandler<Self, kxPedScript, &Self::OnPedScript>);
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
        table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
        table.Add(kxDamageMessageName.id, Ignore<Self>);
        table.Add(kxCamModeOverrideName.id, Ignore<Self>);
        table.Add(kxCamModeName.id, Ignore<Self>);
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                self.OnAddEntityListener(*add);
            }
        });
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                self.OnDelEntityListener(*del);
            }
        });
        table.Add(kxCollisionName.id, SizedHandler<Self, kxCollision, &Self::OnCollision>);
    });
    // Set before Init, which reads the game to give the body its render variables.
    game = owningGame;
    Init(kind);
    // Init has already registered the walking, dying and attack animations; these are the
    // additional ones, and a kind may lack some of them.
    for (Animation* animation :
         {kind->standShootAnim.get(), kind->walkShootAnim.get(), kind->runShootAnim.get(),
          kind->strafeLeftShootAnim.get(), kind->strafeRightShootAnim.get(), kind->launchAnim.get()}) {
        if (animation != nullptr) {
            skeleton->AddAnimation(animation);
        }
    }
    // These values must follow Init, which sets maxHealth to 25 and arrivalFactor to 1.
    maxHealth = 50.0f;
    animateWhenHidden = true;
    priority = 0.1f;
    // Init leaves the state at STATE_NOT_STARTED, so this call counts as a change and starts the
    // idle animation.
    kxSmartPed::SetState(STATE_IDLE);
    if (kind->prayAnim != nullptr) {
        skeleton->AddAnimation(kind->prayAnim.get());
    }
    arrivalFactor = 5.0f;
    sightTimer = 0.0f;
    mode = 0;
    targetId = 0;
    targetInSight = false;
}

// Unlike the base version, this one leaves position, rotation and state alone. Health is refilled
// here, so hit points from a script last only if its message comes after scene entry.
void kxScriptPed::OnSceneAdd() {
    if (game != nullptr && game->Physics() != nullptr) {
        game->Physics()->AddGeom(this);
    }
    Enable();
    health = maxHealth;
    falling = false;
}

void kxScriptPed::OnSceneDel() {
    kxSmartPed::OnSceneDel();
}

// STATE_NOT_STARTED doubles as praying. The base switch has no case for it, so it is handled here
// without calling the base.
void kxScriptPed::SetState(std::uint32_t newState) {
    if (newState != STATE_NOT_STARTED) {
        kxSmartPed::SetState(newState);
        return;
    }
    // A repeated request neither restarts the animation nor plays another sound.
    if (state == STATE_NOT_STARTED) {
        return;
    }
    state = STATE_NOT_STARTED;
    if (definition == nullptr) {
        return;
    }
    PlayPedSound(definition->praySounds);
    skeleton->PlayAnimation(definition->prayAnim.get(), 0.0f, AnimationTrack::LOOP_FOREVER, 0.25f, 1.0f);
}

void kxScriptPed::OnPedScript(kxPedScript& script) {
    if (script.hasMode != 0) {
        mode = script.mode;
        // Die begins a fall, and StopFalling ends it again at once.
        if (mode == 3) {
            Die(false);
            StopFalling();
        } else {
            SetState(STATE_IDLE);
        }
    }
    // Taken from each message, so one without the flag switches the custom animation off. It is
    // started after SetState so that it replaces the idle animation.
    useCustomAnimation = script.useAnimation != 0;
    customAnimation = script.animation;
    if (mode == 0 && useCustomAnimation && customAnimation != nullptr) {
        skeleton->PlayAnimation(customAnimation, 0.0f, AnimationTrack::LOOP_FOREVER, 0.0f, 1.0f);
    }
    if (script.hasFirstHitPoints != 0) {
        health = script.firstHitPoints;
    }
    // When both values are given the second wins. Only health changes; maxHealth stays as it was.
    if (script.hasSecondHitPoints != 0) {
        health = script.secondHitPoints;
    }
    if (script.target != 0) {
        targetId = script.target;
    }
    // Both nodes are members, so these pointers stay valid as long as the pedestrian does and must
    // not be deleted.
    previousNode = &startNode;
    if (targetId != 0) {
        startNode.links.push_back(&targetNode);
        currentNode = &targetNode;
    }
}

// Needs a scene: the caller checks the owner before calling.
void kxScriptPed::UpdateSight(float dt) {
    Scene* scene = MessageHandler::owner;
    MessageHandler* target = targetId != 0 ? scene->Find(targetId) : nullptr;
    kxTargetMessage reply;
    if (target == nullptr || target->HandleMessage(kxTargetMessageName.id, &reply, sizeof reply, 0) == 0) {
        return; // a target that is gone or does not answer leaves the sight as it was
    }
    // The reply names the target's geometry by its scene id.
    PhysicsGeom* geometry = nullptr;
    if (MessageHandler* holder = reply.target != 0 ? scene->Find(reply.target) : nullptr) {
        kxGetGeometry asked;
        if (holder->HandleMessage(kxGetGeometryName.id, &asked, sizeof asked, 0) != 0) {
            geometry = asked.geometry;
        }
    }
    const float targetHealth = reply.value.x;
    const float targetMaxHealth = reply.value.y;
    // With no health range or no geometry there is nothing to aim a ray at, so the target counts
    // as seen. One whose health is 0 counts as unseen.
    if (targetMaxHealth == 0.0f || geometry == nullptr) {
        targetInSight = true;
    } else if (targetHealth == 0.0f) {
        targetInSight = false;
    } else {
        // Limits the ray casts. With dt 0.1 a timer of 0.25 goes to 0.15, 0.05 and -0.05, so the
        // third update casts; in between, the last result stands.
        sightTimer -= dt;
        if (sightTimer < 0.0f && game != nullptr) {
            kxViewRay& ray = game->ViewRay();
            const Vec3 start = Vec3Add(Position(), {0.0f, EYE_HEIGHT, 0.0f});
            Vec3 direction = Vec3Sub(reply.position, start);
            Vec3Normalize(direction);
            ray.Set(start, direction);
            ray.targetGeom = geometry;
            // The nearest hit of this cast only: a miss leaves an older one in the ray.
            targetInSight = ray.Cast(SIGHT_LENGTH);
            // The ray belongs to the game and is used again, so the target is not left set in it.
            ray.targetGeom = nullptr;
            sightTimer = SIGHT_INTERVAL;
        }
    }
}

void kxScriptPed::OnUpdate(float dt) {
    if (health == 0.0f) {
        if (game != nullptr && game->camera != nullptr) {
            const Vec3 away = Vec3Sub(Position(), game->camera->Position);
            // Compares squares to avoid a root: 16000000 is 4000 units squared.
            if (Dot(away, away) > REMOVAL_RANGE_SQUARED) {
                Release();
                return;
            }
        }
    }
    // A dead pedestrian still needs the base update for its animation and fall, but no longer
    // looks for its target.
    if (state == STATE_DEAD) {
        kxSmartPed::OnUpdate(dt);
        return;
    }
    if (MessageHandler::owner != nullptr && targetId != 0) {
        UpdateSight(dt);
    }
    if (state == STATE_NOT_STARTED) {
        Vec3 d = Vec3Sub(prayTarget, Position());
        // Dropping the height keeps the pedestrian upright. The slerp covers a share of the
        // remaining angle: 0.06 of it at dt 0.02.
        d.y = 0.0f;
        Vec3Normalize(d);
        Matrix44 look = MATRIX44_IDENTITY;
        LookRotationWorldUp(d, look);
        SetRotation(QuatSlerp(Rotation(), MatrixToQuat(look), 3.0f * dt));
    }
    kxSmartPed::OnUpdate(dt);
}

void kxScriptPed::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr) {
        return;
    }
    const Sphere sphere = VisSphere();
    const bool mainView =
        game != nullptr && game->camera != nullptr && test.camera == static_cast<kxCamera*>(game->camera);
    // The skeleton is advanced before visibility is known, so it keeps moving off screen. Without
    // animateWhenHidden it waits for the result below. Other cameras do not advance it.
    if (animateWhenHidden && mainView && game->paused == 0) {
        AdvanceSkeleton(Engine.timeStep, SKELETON_BY_VIEW);
    }
    const Vec3 away = Vec3Sub(sphere.centre, test.camera->Position);
    const float range = sphere.radius + VISIBLE_RANGE;
    const bool visible = Dot(away, away) <= range * range && SphereInFrustum(*test.camera, sphere);
    test.visible = visible ? 1 : 0;
    if (visible && !animateWhenHidden && mainView) {
        AdvanceSkeleton(Engine.timeStep, SKELETON_BY_VIEW);
    }
}

void kxScriptPed::OnOrientation(kxOrientation& orientation) {
    orientation.position = Position();
    orientation.rotation = Rotation();
}

void kxScriptPed::OnGetGeometry(kxGetGeometry& query) {
    query.geometry = this;
}

// UpdateSight of another pedestrian reads this reply: value.x as health, value.y as maximum
// health, and target as the id to ask for geometry.
void kxScriptPed::OnTargetMessage(kxTargetMessage& target) {
    target.target = id;
    target.position = Vec3Add(Position(), {0.0f, EYE_HEIGHT, 0.0f});
    target.rotation = Rotation();
    target.value = {health, maxHealth, 0.5f, priority};
}

// A listener is kept once, however often it is added.
void kxScriptPed::OnAddEntityListener(const kxAddEntityListener& add) {
    if (std::find(listeners.begin(), listeners.end(), add.listener) == listeners.end()) {
        listeners.push_back(add.listener);
    }
}

void kxScriptPed::OnDelEntityListener(const kxDelEntityListener& del) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), del.listener), listeners.end());
}

// Returning with accept untouched lets the pair through; setting it to 0 refuses it.
void kxScriptPed::OnCollision(kxCollision& collision) {
    // The physics leaves the box alone, but the fall step needs its ground contacts and the view ray
    // must be able to see the pedestrian: the veto would drop the pair's contacts too.
    if (inFallStep || (game != nullptr && collision.other == static_cast<PhysicsGeom*>(&game->ViewRay()))) {
        return;
    }
    collision.accept = 0;
}
