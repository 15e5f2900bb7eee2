/*
 * Steers a car along a graph of road nodes by writing its controls on update messages. Possess
 * supplies the segment from fromNode to toNode; while either is null, Update does nothing. The
 * collision callbacks set the timers holdTime and blockedTime, which Update counts down and obeys
 * before it does any steering of its own. When the car comes near toNode, a seeded draw picks the
 * next node and the segment moves on by one.
 */
#include "characters/traffic/TrafficDriver.h"

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

const RegistryName kxTrafficDriverName("kxTrafficDriver");

namespace {

constexpr int MAX_DRAWS = 10;
constexpr float NEXT_NODE_SPEED_FACTOR = 0.85f;
constexpr float NEXT_NODE_REACH = 50.0f;
constexpr float BEND_FACTOR = 6.0f;

void Nothing(kxTrafficDriver&, void*, std::uint32_t, std::uint32_t) {}

// Advances the seed and returns a number from 0 to n - 1, so n must not be 0. The negation is done
// unsigned because negating the lowest signed value would overflow. Example: seed 0 becomes
// 1013904223, and with n = 3 the result is 1.
std::uint32_t DrawBelow(std::uint32_t& seed, std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    const auto s = static_cast<std::int32_t>(seed);
    const std::uint32_t magnitude =
        s < 0 ? 0u - static_cast<std::uint32_t>(s) : static_cast<std::uint32_t>(s);
    return magnitude % n;
}

float DistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

} // namespace

// Nodes with one link or none return before any draw, so they leave the seed unchanged and
// DrawBelow never gets n = 0. The limit on draws ends the loop even when all links lead to the
// excluded node.
kxCarNet::Node* PickRandomOther(kxCarNet::Node* node, std::uint32_t& seed, const kxCarNet::Node* excluded) {
    if (node == nullptr) {
        return nullptr;
    }
    const std::size_t count = node->links.size();
    if (count == 1) {
        return node->links[0];
    }
    if (count == 0) {
        return node;
    }
    for (int draw = 0; draw < MAX_DRAWS; ++draw) {
        kxCarNet::Node* picked = node->links[DrawBelow(seed, static_cast<std::uint32_t>(count))];
        if (picked != excluded) {
            return picked;
        }
    }
    return nullptr;
}

kxTrafficDriver::kxTrafficDriver(GameMLP* gameModule) {
    using Self = kxTrafficDriver;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, Nothing);
        table.Add(kxSceneDelName.id, Nothing);
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Update(update->dt);
            }
        });
        table.Add(kxRenderName.id, Nothing);
        table.Add(kxCollisionName.id, SizedHandler<Self, kxCollision, &Self::OnProbeCollision>);
    });
    game = gameModule;
    probe = std::make_unique<SphereGeom>(PROBE_RADIUS);
    probe->flags |= GeomSensor;
    probe->SetCategoryBits(PROBE_CATEGORY);
    probe->SetCollideBits(PROBE_COLLIDES);
    probe->owner = this;
    probe->Disable();
    MakeOwnPlayer();
    if (kxPlayer* own = GetPlayer()) {
        own->driver = id;
    }
}

// The probe leaves its space before the base goes.
kxTrafficDriver::~kxTrafficDriver() {
    probe.reset();
}

void kxTrafficDriver::Possess(kxCarNet* carNet, kxCarNet::Node* from, kxCarNet::Node* to,
                              std::uint32_t randomSeed, std::uint32_t sceneId) {
    net = carNet;
    JoinGameScene(sceneId);
    // The constructor stored the id too, but joining the scene can change it, so the player gets
    // the current one.
    if (kxPlayer* own = GetPlayer()) {
        own->driver = id;
    }
    slowTime = 0.0f;
    reverseTime = 0.0f;
    holdTime = 0.0f;
    blockedTime = 0.0f;
    fromNode = from;
    toNode = to;
    seed = randomSeed;
    // A second Possess finds the probe already in a space and does not add it again.
    if (game != nullptr && game->physicsSpace != nullptr && probe->space == nullptr) {
        probe->AddToSpace(game->physicsSpace);
    }
}

void kxTrafficDriver::OnProbeCollision(kxCollision& collision) {
    // Assigned, not added: repeated touches restart the wait instead of lengthening it, and it
    // does not matter how far below zero Update has counted the timer.
    blockedTime = BLOCKED_TIME;
    collision.accept = 0;
}

void kxTrafficDriver::OnCollision() {
    // Four touches in a row reach the cap, 4 * 0.5 = 2 seconds; a fifth leaves it there.
    holdTime = std::min(holdTime + HOLD_STEP, HOLD_MAX);
    auto* car = dynamic_cast<kxCar*>(GetEntity());
    if (car == nullptr) {
        return;
    }
    // A steer of exactly 0 counts as the negative side.
    const float lock = car->controls.steer > 0.0f ? 1.0f : -1.0f;
    car->controls.steer = lock;
    car->steerAngle = lock * (car->definition != nullptr ? car->definition->SteeringAngle : 0.0f);
}

void kxTrafficDriver::Update(float dt) {
    auto* car = dynamic_cast<GameCar*>(GetEntity());
    if (car == nullptr || fromNode == nullptr || toNode == nullptr) {
        return;
    }
    CarControls& controls = car->controls;
    // Standing still after a touch comes first; blockedTime does not run down meanwhile.
    if (holdTime > 0.0f) {
        holdTime -= dt;
        car->ResetControls();
        return;
    }
    blockedTime -= dt;
    // The probe is off while the car brakes. Once the time is up it is enabled again below, and a
    // new touch starts another wait.
    if (blockedTime > 0.0f) {
        probe->Disable();
        controls.throttle = 0.0f;
        controls.brake = 1.0f;
        return;
    }

    const float speed = Vec3::Length(car->GetLinearVelocity());
    const Vec3 position = car->GetPosition();
    const Matrix34 rotation = QuatToMatrix34(car->GetRotation());
    const Vec3 back{rotation.At(2, 0), rotation.At(2, 1), rotation.At(2, 2)};
    probe->Enable();
    // Speed doubles as a distance here: speed 30 looks 50 ahead, 70 looks 70 and 120 looks 90. The
    // axis points to the car's rear, so subtracting it puts the probe in front.
    const float reach = Clamp(speed, PROBE_NEAR, PROBE_FAR);
    probe->SetPosition(Vec3Sub(position, Vec3Scale(back, reach)));

    const Vec3 start = fromNode->position;
    const Vec3 segment = Vec3Sub(toNode->position, start);
    float t = 0.0f;
    const float offRoad = SegmentDistanceSquared(position, start, segment, t);
    // The limit is a squared distance: 60 from the line gives 3600 and the car aims at the line,
    // 40 gives 1600 and it aims at the node.
    targetPoint = offRoad > OFF_ROAD_SQUARED ? Vec3Add(start, Vec3Scale(segment, t)) : toNode->position;

    // Points from the target to the car, the same sense as the rear axis of a car that faces its
    // target. A zero vector is left as it is, since it has no direction to normalize.
    Vec3 away = Vec3Sub(position, targetPoint);
    if (Vec3::Length(away) > 0.0f) {
        Vec3Normalize(away);
    }
    const float excess = car->SteerTowards(away);

    const bool reversing = reverseTime > 0.0f;
    if (reversing) {
        controls.throttle = throttleScale;
        controls.gear = -1;
        controls.brake = 0.0f;
        reverseTime -= dt;
    } else if (speed >= maxSpeed) {
        controls.throttle = 0.0f;
        controls.brake = Clamp(BEND_FACTOR * excess - 1.0f, 0.0f, 1.0f);
    } else if (speed > FULL_THROTTLE_SPEED) {
        // Throttle falls to 0 at an excess of 1/6, and only beyond that does the brake come on, so
        // the two never overlap. Example with throttleScale 1: excess 0.1 gives throttle 0.4 and
        // no brake, 0.25 gives no throttle and brake 0.5.
        controls.throttle = throttleScale * Clamp(1.0f - BEND_FACTOR * excess, 0.0f, 1.0f);
        controls.brake = Clamp(BEND_FACTOR * excess - 1.0f, 0.0f, 1.0f);
        slowTime = 0.0f;
    } else {
        controls.throttle = throttleScale;
        controls.brake = 0.0f;
        if (speed < STUCK_SPEED) {
            slowTime += dt;
            // Backing up starts with the next Update, because `reversing` was settled before this
            // branch.
            if (slowTime > STUCK_TIME) {
                reverseTime = REVERSE_TIME;
            }
        } else {
            slowTime = 0.0f;
        }
    }
    if (!reversing) {
        controls.gear = car->GetOptimalGear(0.0f);
    }

    // A faster car switches nodes earlier: at speed 40 the reach is 0.85 * 40 + 50 = 84. Squaring
    // it spares the square root of the distance.
    const float reachNext = NEXT_NODE_SPEED_FACTOR * speed + NEXT_NODE_REACH;
    if (DistanceSquared(position, toNode->position) < reachNext * reachNext) {
        kxCarNet::Node* reached = toNode;
        kxCarNet::Node* next = PickRandomOther(reached, seed, reached);
        // Without another node it keeps heading for the one it reached.
        if (next != nullptr) {
            fromNode = reached;
            toNode = next;
        }
    }
}
