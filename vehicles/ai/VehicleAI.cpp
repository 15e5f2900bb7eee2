/*
 * Chooses targets for vehicles and turns the choice into orders or flight controls. Each update
 * message leads to OnUpdate, which calls SelectTarget with the vehicle's position and sends the
 * resulting id in kxAITarget. For a chopper the target's position is then brought into the
 * chopper's own axes, mapped to eight controls, smoothed and sent as input. The input is kept
 * between updates because the smoothing starts from its last values. The sight tests borrow the
 * game's single view ray, so each one restores the ray's target afterwards.
 */
#include "vehicles/ai/VehicleAI.h"

#include "characters/CharacterMessages.h"
#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "render/RenderPassContext.h"
#include "world/ViewRay.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"

#include <utility>

const RegistryName kxAIName("kxAI");
const RegistryName kxChopperAIName("kxChopperAI");

namespace {

// Compared with squared distances, so it stands for a range of 1e9 units.
constexpr float START_DISTANCE = 1e18f;
constexpr Vec3 SIGHT_LIFT{0.0f, 20.0f, 0.0f};
// The ray runs a tenth past the target's point, 1100 for a distance of 1000, so that geometry
// lying a little behind that point can still be met.
constexpr float SIGHT_LENGTH = 1.1f;

float VehicleAIDot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Whether the view ray from `from` meets the geometry before the world.
bool InSight(WorldGame* game, const Vec3& from, const Vec3& to, PhysicsGeom* geometry,
             std::vector<SightCast>* casts) {
    // With no game there is no ray to cast, and the target counts as visible.
    if (game == nullptr) {
        return true;
    }
    kxViewRay& ray = game->ViewRay();
    const Vec3 origin = Vec3Add(from, SIGHT_LIFT);
    Vec3 direction = Vec3Sub(to, origin);
    // Measured before the next line makes the direction a unit vector and loses the distance.
    const float length = Vec3::Length(direction);
    Vec3Normalize(direction);
    ray.Set(origin, direction);
    ray.targetGeom = geometry;
    if (casts != nullptr) {
        casts->push_back({origin, direction, length * SIGHT_LENGTH, geometry});
    }
    const bool seen = ray.Cast(length * SIGHT_LENGTH);
    // The ray belongs to the game, so this target must not stay set for its next user.
    ray.targetGeom = nullptr;
    return seen;
}

template <typename T>
void AddUpdateHandlers() {
    HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) {
        table.Add(kxUpdateName.id, [](T& self, void* p, std::uint32_t size, std::uint32_t) {
            // An update whose payload PayloadAs does not accept is dropped.
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxRenderName.id, [](T&, void*, std::uint32_t, std::uint32_t) {});
    });
}

} // namespace

thread_local std::vector<SightCast>* AISightCasts = nullptr;

std::uint32_t SelectTarget(Scene* scene, WorldGame* game, const Vec3& from, std::uint32_t vehicle,
                           const std::vector<std::uint32_t>& candidates, std::vector<SightCast>* casts) {
    if (scene == nullptr) {
        return 0;
    }
    // Starting at 0 rules out negative priorities, as they can neither exceed nor equal it; a
    // priority of exactly 0 is skipped below.
    float bestPriority = 0.0f;
    float bestDistance = START_DISTANCE;
    std::uint32_t best = 0;
    std::vector<std::uint32_t> alone(1);
    for (std::uint32_t candidate : candidates) {
        MessageHandler* asked = scene->Find(candidate);
        if (asked == nullptr) {
            continue;
        }
        // Only a trigger is asked what it stands for; an entity is examined itself.
        LinkAnswer answer;
        if (asked->HasHandler(kxGetTriggerTargetName.id)) {
            answer = AskLink(scene, candidate);
        }
        alone[0] = candidate;
        // A trigger that answers with no ids adds nothing, whereas an unanswered one is examined
        // itself, like an entity.
        for (std::uint32_t examined : answer.handled ? answer.ids : alone) {
            MessageHandler* entity = examined != vehicle ? scene->Find(examined) : nullptr;
            if (entity == nullptr) {
                continue;
            }
            // This payload hides the outer pointer of the same name for the rest of the loop body.
            kxTargetMessage asked;
            if (entity->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0) == 0) {
                continue;
            }
            const float priority = asked.value.w;
            if (priority == 0.0f) {
                continue;
            }
            const Vec3 offset = Vec3Sub(from, asked.position);
            const float distance = VehicleAIDot(offset, offset);
            // Priority 2 at distance 900 beats priority 1 at 100; between equals the nearer wins,
            // and at equal distance the earlier one stays. Testing this before the sight line
            // saves a ray cast for candidates that could not win.
            if (!(priority > bestPriority || (priority == bestPriority && distance < bestDistance))) {
                continue;
            }
            // A non-zero first word: the target has a body, which the sight line must reach.
            if (asked.target != 0) {
                kxGetGeometry geometry;
                entity->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
                // An entity that gives no geometry is accepted without a sight test.
                if (geometry.geometry != nullptr &&
                    !InSight(game, from, asked.position, geometry.geometry, casts)) {
                    continue;
                }
            }
            // Recorded only after the sight test, so a hidden candidate of high priority does not
            // shut out a visible lesser one.
            bestPriority = priority;
            best = examined;
            bestDistance = distance;
        }
    }
    return best;
}

kxAI::kxAI(WorldGame* worldGame, std::uint32_t vehicle, std::vector<std::uint32_t> targets)
    : game(worldGame), vehicleId(vehicle), candidates(std::move(targets)) {
    AddUpdateHandlers<kxAI>();
}

void kxAI::OnUpdate(float) {
    MessageHandler* vehicle = owner != nullptr ? owner->Find(vehicleId) : nullptr;
    kxOrientation frame;
    if (vehicle == nullptr || vehicle->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0) == 0) {
        // The selection then measures from the world's origin. A vehicle that is present but gave
        // no frame still gets the order.
        frame.position = {};
    }
    kxAITarget order;
    order.target = SelectTarget(owner, game, frame.position, vehicleId, candidates, AISightCasts);
    order.mode = 1;
    if (vehicle != nullptr) {
        vehicle->HandleMessage(kxAITargetName.id, &order, sizeof order, 0);
    }
}

kxChopperAI::kxChopperAI(WorldGame* worldGame, kxChopper* controlled, std::vector<std::uint32_t> targets,
                         const ChopperAISettings& values)
    : game(worldGame), chopper(controlled), candidates(std::move(targets)), settings(values) {
    AddUpdateHandlers<kxChopperAI>();
}

void kxChopperAI::OnUpdate(float dt) {
    if (chopper == nullptr) {
        return;
    }
    const Vec3 from = chopper->position;
    const std::uint32_t best = SelectTarget(owner, game, from, chopper->id, candidates, AISightCasts);
    kxAITarget order;
    order.target = best;
    order.mode = 1;
    chopper->HandleMessage(kxAITargetName.id, &order, sizeof order, 0);

    // What stays 0 here, for want of a target or because of a constraint, makes that control ease
    // back to rest.
    float wanted[8] = {};
    enum {
        YAW,
        PITCH,
        FORWARD,
        REVERSE,
        LEFT,
        RIGHT,
        CLIMB,
        DESCEND
    };
    bool inCone = false;
    if (best != 0) {
        MessageHandler* target = owner != nullptr ? owner->Find(best) : nullptr;
        kxTargetMessage asked;
        // SelectTarget returns only an id, so the position is asked for again; without an answer
        // the world's origin is used.
        if (target == nullptr ||
            target->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0) == 0) {
            asked.position = {};
        }
        const Vec3 offset = Vec3Sub(asked.position, from);
        // Dot products with the chopper's axes turn the world offset into its own frame, still in
        // world units.
        const Vec3 local{VehicleAIDot(offset, chopper->Axis(0)), VehicleAIDot(offset, chopper->Axis(1)),
                         VehicleAIDot(offset, chopper->Axis(2))};
        // Yaw and pitch use the unit vector, the other controls real distances. A target at local
        // 300, 0, -400 gives n 0.6, 0, -0.8: yaw is -0.6, left is 1 as 300 exceeds 100, and
        // forward is 0 as 400 is short of 500.
        Vec3 n = local;
        Vec3Normalize(n);
        // The controls in the chopper's own sense: the nose is -z, left drives along +x.
        if (settings.constrainRotateXZ == 0) {
            wanted[YAW] = -n.x;
        }
        if (settings.constrainRotateY == 0) {
            wanted[PITCH] = n.y;
        }
        if (settings.constrainForwardReverse == 0) {
            wanted[FORWARD] = local.z < -FORWARD_THRESHOLD ? 1.0f : 0.0f;
            wanted[REVERSE] = local.z > FORWARD_THRESHOLD ? 1.0f : 0.0f;
        }
        if (settings.constrainLeftRight == 0) {
            wanted[LEFT] = local.x > SIDE_THRESHOLD ? 1.0f : 0.0f;
            wanted[RIGHT] = local.x < -SIDE_THRESHOLD ? 1.0f : 0.0f;
        }
        if (settings.constrainUpDown == 0) {
            wanted[CLIMB] = local.y > SIDE_THRESHOLD ? 1.0f : 0.0f;
            wanted[DESCEND] = local.y < -SIDE_THRESHOLD ? 1.0f : 0.0f;
        }
        inCone = chopper->InLockCone(asked.position);
    }
    // The share of the gap closed in this update. A dt of 0.1 gives 0.3, so a control heading from
    // 0 to 1 reaches 0.3, then 0.51. From a third of a second on it is 1, which keeps a long frame
    // from overshooting.
    const float k = Clamp(RESPONSE * dt, 0.0f, 1.0f);
    // The order must match the enum above, since both arrays share one index.
    float* controls[8] = {&input.yaw,  &input.pitch, &input.forward, &input.reverse,
                          &input.left, &input.right, &input.climb,   &input.descend};
    for (int i = 0; i < 8; ++i) {
        *controls[i] += (wanted[i] - *controls[i]) * k;
    }
    // The input outlives the update, so the low three bits are cleared before firing is decided
    // anew; the other bits are kept.
    input.buttons &= ~7u;
    // A non-zero move holds back every weapon while the steering above carries on. Otherwise each
    // weapon adds its bit by its own setting.
    if (inCone && settings.move == 0) {
        input.buttons |= (settings.cannon != 0 ? kxChopperInput::FIRE_HELD : 0u) |
                         (settings.rockets != 0 ? kxChopperInput::CHANNEL_2_RELEASED : 0u) |
                         (settings.missiles != 0 ? kxChopperInput::CHANNEL_4_RELEASED : 0u);
    }
    chopper->HandleMessage(kxChopperInputName.id, &input, sizeof input, 0);
}
