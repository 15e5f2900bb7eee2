/*
 * Drives a mission car by writing its controls on each update. Update has ChooseTarget pick a
 * target by messages and sight rays, sets the aim from it, steers, picks throttle and brake by
 * speed, and finally sends the turret orders. The stuck and reverse timers carry over from one
 * update to the next, as does the last target position. Without a GameCar as the player's current
 * entity, Update does nothing.
 */
#include "game/drivers/AIDriver.h"

#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "world/ViewRay.h"
#include "world/WorldMessages.h"

const RegistryName kxAIDriverName("kxAIDriver");

namespace {

constexpr float NO_DISTANCE = 1e18f;
// The sight line starts this far above the car.
constexpr float SIGHT_HEIGHT = 20.0f;
// The sight ray reaches this much past the target.
constexpr float SIGHT_REACH = 1.1f;

// Left squared to save the root; compare it with squared limits.
float DistanceSq(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// The candidate's answer; false when it has none.
bool AskTarget(MessageHandler& candidate, kxTargetMessage& out) {
    return candidate.HandleMessage(kxTargetMessageName.id, &out, sizeof out, 0) != 0;
}

void Nothing(kxAIDriver&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

kxAIDriver::kxAIDriver(GameMLP* gameModule) {
    HandlerTable<kxAIDriver>::Get().FillOnce([](HandlerTable<kxAIDriver>& table) {
        table.Add(kxSceneAddName.id, Nothing);
        table.Add(kxSceneDelName.id, Nothing);
        table.Add(kxUpdateName.id, [](kxAIDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Update(update->dt);
            }
        });
        table.Add(kxRenderName.id, Nothing);
    });
    // Must be set before MakeOwnPlayer, which takes the scene for the new player from it.
    game = gameModule;
    MakeOwnPlayer();
}

void kxAIDriver::Possess(std::uint32_t sceneId) {
    // Joining comes first because the player's driver field below takes the id that the scene
    // gives.
    JoinGameScene(sceneId);
    kxPlayer* own = GetPlayer();
    if (own != nullptr) {
        own->driver = id;
    }
    if (auto* car = dynamic_cast<GameCar*>(GetEntity())) {
        if (game != nullptr && !game->GhostFile().empty()) {
            car->recording = std::make_shared<GhostHeader>();
        }
        car->owningPlayer = own;
    }
    stuck = 0.0f;
    reverse = 0.0f;
}

std::uint32_t kxAIDriver::ChooseTarget(const Vec3& from) {
    Scene* scene = owner;
    if (scene == nullptr) {
        return 0;
    }
    // Starting at 0 means a candidate with a negative priority can never win.
    float bestPriority = 0.0f;
    float bestDistanceSq = NO_DISTANCE;
    std::uint32_t chosen = 0;
    const Vec3 sightStart = Vec3Add(from, {0.0f, SIGHT_HEIGHT, 0.0f});
    // Walks a copy, so the messages sent in the loop cannot upset it by changing targetLinks.
    for (std::uint32_t link : std::vector<std::uint32_t>(targetLinks)) {
        // A link that answers stands for the ids it returns, possibly none; one that does not is
        // itself the candidate.
        const LinkAnswer answer = AskLink(scene, link);
        const std::vector<std::uint32_t> candidates =
            answer.handled ? answer.ids : std::vector<std::uint32_t>{link};
        for (std::uint32_t candidate : candidates) {
            MessageHandler* entity = scene->Find(candidate);
            kxTargetMessage asked;
            if (entity == nullptr || !AskTarget(*entity, asked)) {
                continue;
            }
            const float priority = asked.value.w;
            if (priority == 0.0f) {
                continue;
            }
            const float distanceSq = DistanceSq(from, asked.position);
            // With (priority 2, distance 300), (2, 100) and (3, 500) asked in turn, the second
            // replaces the first as 10,000 < 90,000, and the third wins on priority whatever its
            // distance.
            const bool better =
                priority > bestPriority || (priority == bestPriority && distanceSq < bestDistanceSq);
            if (!better) {
                continue;
            }
            // Tested only for a candidate that would win, and before the best values change, so a
            // hidden target does not shut out a lesser one in view. A geometry id of 0 skips the
            // test.
            if (asked.target != 0 && !InSight(sightStart, asked.position, asked.target)) {
                continue;
            }
            chosen = candidate;
            bestPriority = priority;
            bestDistanceSq = distanceSq;
        }
    }
    return chosen;
}

bool kxAIDriver::InSight(const Vec3& start, const Vec3& point, std::uint32_t geometryId) {
    auto* geometry = owner != nullptr ? dynamic_cast<PhysicsGeom*>(owner->Find(geometryId)) : nullptr;
    if (game == nullptr || geometry == nullptr) {
        return false;
    }
    Vec3 direction = Vec3Sub(point, start);
    // Taken before the vector is normalised, since the ray needs the real distance: a point 200
    // away is cast for 220.
    const float distance = Vec3::Length(direction);
    Vec3Normalize(direction);
    kxViewRay& ray = game->ViewRay();
    // The shared ray may still hold an earlier user's setting.
    ray.ignoredGeom = nullptr;
    ray.targetGeom = geometry;
    ray.Set(start, direction);
    const bool seen = ray.Cast(SIGHT_REACH * distance);
    // The ray is shared: later users expect no target.
    ray.targetGeom = nullptr;
    return seen;
}

void kxAIDriver::Update(float dt) {
    if (enabled == 0) {
        return;
    }
    MessageHandler* entity = GetEntity();
    auto* car = dynamic_cast<GameCar*>(entity);
    if (car == nullptr) {
        return;
    }
    const float speed = Vec3::Length(car->GetLinearVelocity());
    const Vec3 position = car->GetPosition();
    CarControls& controls = car->controls;

    target = ChooseTarget(position);
    // Not 0, so a target that fails to answer below is not taken for one that cannot be destroyed.
    float targetMaxHitPoints = 1.0f;
    // A nonzero target implies a scene, since ChooseTarget returns 0 without one; `owner` needs no
    // test.
    if (MessageHandler* chosen = target != 0 ? owner->Find(target) : nullptr) {
        kxTargetMessage asked;
        if (AskTarget(*chosen, asked)) {
            targetPosition = asked.position;
            targetMaxHitPoints = asked.value.y;
        }
    }
    aimOrigin = position;
    if (target != 0) {
        aimDirection = Vec3Sub(targetPosition, position);
        Vec3Normalize(aimDirection);
        aimTargets[0] = target;
        aimTargets[1] = target;
    } else {
        const Matrix34 axes = QuatToMatrix34(car->GetRotation());
        aimDirection = Vec3Negate({axes.m[8], axes.m[9], axes.m[10]});
        aimTargets[0] = 0;
    }
    // Squares are compared: at distance 200, 40,000 < 62,500 stops the car. The gear and both
    // timers keep their values.
    if (target != 0 && targetMaxHitPoints == 0.0f &&
        DistanceSq(position, targetPosition) < STOP_DISTANCE * STOP_DISTANCE) {
        controls.throttle = 0.0f;
        controls.brake = 1.0f;
        controls.steer = 0.0f;
        return;
    }

    // Points from the target to the car, opposite to aimDirection. With no target, targetPosition
    // is still the last one answered, so the car keeps steering there.
    Vec3 away = Vec3Sub(position, targetPosition);
    Vec3Normalize(away);
    const float overshoot = car->SteerTowards(away);

    const float level = throttleLevel;
    bool stuckTest = true;
    bool chooseGear = true;
    // Comes before the speed cases so that backing out runs its full time; choosing a gear
    // afterwards would overwrite the -1.
    if (reverse > 0.0f) {
        controls.throttle = level;
        controls.brake = 0.0f;
        controls.gear = -1.0f;
        reverse -= dt;
        stuckTest = false;
        chooseGear = false;
    } else if (speed >= maxSpeed) {
        controls.throttle = 0.0f;
        controls.brake = Clamp(6.0f * overshoot - 1.0f, 0.0f, 1.0f);
        stuckTest = false;
    } else if (speed <= FULL_THROTTLE_SPEED) {
        controls.throttle = level;
        controls.brake = 0.0f;
    } else {
        // Throttle fades out before the brake comes in, and both are 0 at an overshoot of 1/6. An
        // overshoot of 0.1 gives 0.4 of the level and no brake; 0.25 gives no throttle and half
        // brake.
        controls.throttle = level * Clamp(1.0f - 6.0f * overshoot, 0.0f, 1.0f);
        controls.brake = Clamp(6.0f * overshoot - 1.0f, 0.0f, 1.0f);
    }
    if (stuckTest) {
        if (speed < STUCK_SPEED) {
            stuck += dt;
            if (stuck > STUCK_TIME) {
                reverse = REVERSE_TIME;
            }
        } else {
            stuck = 0.0f;
        }
    }
    if (chooseGear) {
        controls.gear = static_cast<float>(car->GetOptimalGear(GEAR_BIAS));
    }
    SendTurretOrders(*entity);
}

void kxAIDriver::SendTurretOrders(MessageHandler& car) {
    kxTurretTarget aim;
    aim.target = target;
    // Sent even with target 0, so the turrets also hear that there is none; the aim goes out
    // before the fire order.
    car.HandleMessage(kxTurretTargetName.id, &aim, sizeof aim, 0);
    kxTurretFire fire;
    car.HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
}
