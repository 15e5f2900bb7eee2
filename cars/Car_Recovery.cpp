// The car's recovery (the stuck timer, requested resets, putting the car back on the track), its
// network state (sending kxCarData from the server, blending the server's corrections in on a client)
// and its per-frame hooks into the game: car markers, turret aim and the visibility node.

#include "cars/Car.h"
#include "cars/CarDataCodec.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/objects/Payloads.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "render/Geometry.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float RESET_DELAY = 2.0f;
constexpr float STUCK_LIMIT = 5.0f;
// Below this y of its up axis the car lies on its side or roof.
constexpr float UPRIGHT_MIN = 0.1f;
constexpr float STUCK_SLOW_SPEED = 100.0f;
constexpr float NEAR_GROUND_AIR_TIME = 0.05f;
constexpr float SEND_INTERVAL = 0.1f;
constexpr float OWNER_SEND_INTERVAL = 0.05f;
constexpr float TRAFFIC_SEND_INTERVAL = 0.25f;
// The car looks for a new vis node once it is 100 units from its own.
constexpr float VIS_NODE_RANGE_SQUARED = 10000.0f;

Vec3 BodyPosition(PhysicsBody& body) {
    const float* p = body.GetPosition();
    return {p[0], p[1], p[2]};
}

Vec3 CarRecoveryRow(const Matrix44& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

void CarRecoverySetRow(Matrix44& m, int r, const Vec3& v) {
    m.At(r, 0) = v.x;
    m.At(r, 1) = v.y;
    m.At(r, 2) = v.z;
}

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Normalised(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// The rotation facing along d (its z row), upright.
Quat LookAlong(const Vec3& d) {
    Matrix44 m = MATRIX44_IDENTITY;
    LookRotationWorldUp(d, m);
    return MatrixToQuat(m);
}

// A horizontal unit direction.
Vec3 Level(Vec3 d) {
    d.y = 0.0f;
    return Normalised(d);
}

Vec3 ZRow(const Quat& q) {
    const Matrix34 m = QuatToMatrix34(q);
    return {m.At(2, 0), m.At(2, 1), m.At(2, 2)};
}

} // namespace

void kxCar::RequestReset() {
    stuckTimer = 0.0f;
    if (resetCountdown <= 0.0f) {
        resetCountdown = RESET_DELAY;
    }
}

void kxCar::UpdateRecovery(float dt) {
    const float* velocity = body->GetLinearVelocity();
    UpdateRecovery(dt, HasGroundContact() || chassisAirTime <= NEAR_GROUND_AIR_TIME,
                   Vec3::Length({velocity[0], velocity[1], velocity[2]}));
}

void kxCar::UpdateRecovery(float dt, bool nearGround, float frameSpeed) {
    if (traffic == 0) {
        Matrix44 rotation;
        body->GetRotationMatrix(rotation);
        if (rotation.At(1, 1) >= UPRIGHT_MIN) {
            stuckTimer = 0.0f;
        } else if (nearGround) {
            stuckTimer += frameSpeed < STUCK_SLOW_SPEED ? 4.0f * dt : dt;
        }
        // A wreck stays where it lies.
        if (stuckTimer > STUCK_LIMIT && hitpoints != 0.0f) {
            ResetToTrack(0);
        }
    }
    if (resetCountdown > 0.0f) {
        resetCountdown -= dt;
        if (resetCountdown <= 0.0f) {
            inWater = 0;
            ResetToTrack(1);
        }
    }
}

void kxCar::ResetToTrack(std::uint8_t mode) {
    if (mode == 0) {
        // Upright where it stands, heading kept.
        Matrix44 rotation;
        body->GetRotationMatrix(rotation);
        const Vec3 x = Normalised(Vec3Cross(VEC3_UP, CarRecoveryRow(rotation, 2)));
        const Vec3 z = Normalised(Vec3Cross(x, VEC3_UP));
        Matrix44 upright = MATRIX44_IDENTITY;
        CarRecoverySetRow(upright, 0, x);
        CarRecoverySetRow(upright, 1, VEC3_UP);
        CarRecoverySetRow(upright, 2, z);
        body->SetRotation(MatrixToQuat(upright));
        resetCountdown = 0.0f;
        return;
    }

    Vec3 position;
    Vec3 direction;
    if (routeNodes.size() > 1 && routeNodes[0] != nullptr && routeNodes[1] != nullptr) {
        // On the first route node, the nose toward the second.
        position = routeNodes[0]->position;
        direction = Level(Normalised(Vec3Sub(routeNodes[0]->position, routeNodes[1]->position)));
    } else {
        const Vec3 lastHeading = ZRow(lastGroundRotation);
        const kxCarNet* net = game != nullptr ? game->carNets.race : nullptr;
        const std::int32_t nearest = net != nullptr ? net->FindNearestNode(lastGroundPosition) : -1;
        if (nearest >= 0) {
            // Along the road, keeping the heading the car last had on the ground.
            const kxCarNet::Node& node = net->nodes[static_cast<std::size_t>(nearest)];
            position = node.position;
            if (!node.links.empty() && node.links[0] != nullptr) {
                direction = Normalised(Vec3Sub(node.position, node.links[0]->position));
                if (Dot(direction, lastHeading) <= 0.0f) {
                    direction.x = -direction.x;
                    direction.z = -direction.z;
                }
            } else {
                direction = lastHeading;
            }
        } else {
            // No road to go back to: where the car last stood on its wheels.
            position = lastGroundPosition;
            direction = lastHeading;
        }
        direction = Level(direction);
    }
    kxRespawnMessage respawn(position, LookAlong(direction), VEC3_ZERO);
    HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
}

void kxCar::SendCarState(std::uint32_t mode) {
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    if (context == nullptr || context->replay != nullptr) {
        return;
    }
    body->Enable();

    CarDataState state;
    state.position = BodyPosition(*body);
    body->GetRotation(state.rotation);
    const float* linear = body->GetLinearVelocity();
    state.linearVelocity = {linear[0], linear[1], linear[2]};
    const float* angular = body->GetAngularVelocity();
    state.angularVelocity = {angular[0], angular[1], angular[2]};
    // Hit points or fuel above full (scaled up for a race) go as full, never wrapped round.
    kxCarData data = PackCarData(state, wheelRpm, hitpoints, maxHitpoints, GetBoostLevel());

    if (context->server == nullptr || context->serverSpace == nullptr) {
        return;
    }
    for (const std::uint32_t player : context->server->Connections()) {
        const bool owner = player == ownerNetId;
        if (mode == 0 ? owner : !owner) {
            continue;
        }
        context->serverSpace->SendUnreliable(id, kxCarDataName.id, &data, sizeof data, player);
    }
}

void kxCar::UpdateFrameHooks(float dt, bool active) {
    const Vec3 position = BodyPosition(*body);
    Quat rotation;
    body->GetRotation(rotation);
    // The turrets aim from the pose the car had before this frame's correction.
    const Quat frameRotation = rotation;

    if (game != nullptr && game->scriptGame != nullptr) {
        for (TrafficSpot& spot : game->scriptGame->trafficSpots) {
            if (spot.id == id) {
                spot.position = position;
                spot.rotation = rotation;
            }
        }
    }

    kxGameContext* context = game != nullptr ? game->context : nullptr;
    if (active && context != nullptr) {
        if (context->server != nullptr) {
            netSendTimer += dt;
            ownerSendTimer += dt;
            if (traffic == 0) {
                if (netSendTimer > SEND_INTERVAL) {
                    SendCarState(0);
                    netSendTimer = 0.0f;
                }
                if (ownerSendTimer > OWNER_SEND_INTERVAL) {
                    // A car nobody drives has no own player to send to.
                    if (ownerNetId != 0) {
                        SendCarState(ownerNetId);
                    }
                    ownerSendTimer = 0.0f;
                }
            } else if (netSendTimer > TRAFFIC_SEND_INTERVAL) {
                SendCarState(0);
                netSendTimer = 0.0f;
            }
        } else if (context->client != nullptr) {
            // The server's corrections fade in: the position at about 1 per second, the rotation at 4.
            const Vec3 step = Vec3Lerp(VEC3_ZERO, netPositionError, dt);
            netPositionError = Vec3Sub(netPositionError, step);
            body->SetPosition(Vec3Add(position, step));
            const Quat turn = QuatSlerp({0.0f, 0.0f, 0.0f, 1.0f}, netRotationError, 4.0f * dt);
            netRotationError = QuatMultiply(netRotationError, QuatConjugate(turn));
            body->SetRotation(QuatMultiply(turn, rotation));
        }
    }

    if (!turrets.empty()) {
        kxTurretAim aim;
        aim.direction = Matrix44TransformNormal(QuatToMatrix44(frameRotation), ZRow(turretAim));
        aim.groupMask = turretGroupMask;
        for (MessageHandler* turret : turrets) {
            turret->HandleMessage(kxTurretAimName.id, &aim, sizeof aim, 0);
        }
    }

    if (Engine.video != nullptr && game != nullptr && game->racingScene != nullptr &&
        chassisGeom != nullptr) {
        float bounds[6];
        chassisGeom->GetBounds(bounds);
        const Vec3 centre{bounds[0], bounds[1], bounds[2]};
        if (visNode == nullptr || [&] {
                const Vec3 d = Vec3Sub(centre, visNode->position);
                return Dot(d, d) > VIS_NODE_RANGE_SQUARED;
            }()) {
            visNode = FindNearestVisNode(*game->racingScene, centre, false);
        }
    }
}
