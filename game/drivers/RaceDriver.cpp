/*
 * Drives a computer car over a road network towards its checkpoints. Possess picks the first
 * target and path; later target messages only raise replan, and the next Update searches a path to
 * the nearest target. Each Update then turns the current leg into a steering point, places the
 * sensor box, blends in avoidance from the contacts OnContact has gathered, chooses pedals and
 * gear, sends the input and moves index along the path. The path holds pointers into the network's
 * node array, so that array must neither move nor go away while it is in use.
 */
#include "game/drivers/RaceDriver.h"

#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "game/race/Checkpoint.h"
#include "render/Geometry.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const RegistryName kxRaceDriverName("kxRaceDriver");

namespace {

// Makes the remaining distance count for more than the distance driven: 100 units to the goal
// weigh 110. The search opens fewer nodes, at the price of a path that may be somewhat longer than
// the shortest.
constexpr float ESTIMATE_WEIGHT = 1.1f;
// Links climbing more than this (rise over run) are not driven.
constexpr float STEEPEST_SLOPE = 1.0f;
// Compared with squared distances: 10000 means 100 units from the path, and 2500 below means 50
// units from the last node.
constexpr float NEAR_PATH_SQ = 10000.0f;
constexpr float LAST_NODE_REACH_SQ = 2500.0f;
constexpr float LOOK_AHEAD_BASE = 50.0f;
constexpr float FALL_BACK_FACTOR = 0.85f * 3.0f;
constexpr float SENSOR_HEIGHT = 10.0f;
// Half a second of travel: the sensor's half length and its centre's distance ahead.
constexpr float SENSOR_REACH = 0.25f;
constexpr float OBSTACLE_STEER = 0.5f;
constexpr float AVOID_RATE = 5.0f;
constexpr float CATCH_UP_TURN_RATE = 10.0f;
// Applied to squared speeds, so it stands for about 0.995 of the speed itself.
constexpr float FASTER_BODY = 0.99f;
constexpr float BOOST_FULL = 0.8f;
constexpr float HANDBRAKE_BOOST = 2.0f;
constexpr float OVERSHOOT_GAIN = 6.0f;

// Indexed by the skill through SkillTable. No column falls from one row to the next.
const kxRaceDriver::SkillLevel SKILLS[] = {
    {1.5f, 1.0f, 0.5f, 1.0f},
    {2.0f, 1.0f, 0.75f, 1.25f},
    {3.5f, 1.25f, 0.9f, 1.5f},
    {4.0f, 1.75f, 1.0f, 2.0f},
};

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float LengthSq(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

// Callers in this code pass the target first and the car second, so the result points from the
// target back to the car. That matches the car's axes, whose third one points backwards.
Vec3 Direction(const Vec3& from, const Vec3& to) {
    Vec3 d = Vec3Sub(to, from);
    Vec3Normalize(d);
    return d;
}

} // namespace

// The box starts at unit size; PlaceSensor gives it its real extents in every driving update.
kxRaceDriver::kxRaceDriver(GameMLP* gameModule) : sensor(std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f})) {
    HandlerTable<kxRaceDriver>::Get().FillOnce([](HandlerTable<kxRaceDriver>& table) {
        table.Add(kxSceneAddName.id, [](kxRaceDriver& self, void*, std::uint32_t, std::uint32_t) {
            if (self.game != nullptr && self.game->physics != nullptr) {
                self.sensor->AddToSpace(self.game->physics);
            }
        });
        table.Add(kxSceneDelName.id, [](kxRaceDriver& self, void*, std::uint32_t, std::uint32_t) {
            // Removed from the space it actually sits in rather than from the game's, and left
            // alone if it was never added.
            if (self.sensor->space != nullptr) {
                self.sensor->RemoveFromSpace(self.sensor->space);
            }
        });
        table.Add(kxUpdateName.id, [](kxRaceDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Update(update->dt);
            }
        });
        table.Add(kxRenderName.id, [](kxRaceDriver&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxAddTargetName.id,
                  [](kxRaceDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* added = PayloadAs<kxAddTarget>(payload, size)) {
                          self.AddTarget(added->checkpoint);
                      }
                  });
        table.Add(kxDelTargetName.id,
                  [](kxRaceDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* removed = PayloadAs<kxDelTarget>(payload, size)) {
                          self.DelTarget(removed->checkpoint);
                      }
                  });
        table.Add(kxContactName.id, [](kxRaceDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* contact = PayloadAs<kxContact>(payload, size)) {
                self.OnContact(*contact);
            }
        });
    });
    game = gameModule;
    sensor->SetCategoryBits(SENSOR_CATEGORY);
    sensor->SetCollideBits(SENSOR_COLLIDES);
    sensor->owner = this;
    MakeOwnPlayer();
}

kxRaceDriver::~kxRaceDriver() {
    ClearSearch();
}

const kxRaceDriver::SkillLevel& kxRaceDriver::SkillTable(std::int32_t level) {
    // Skills outside the table use its ends: -5 reads row 0 and 9 reads row 3.
    return SKILLS[std::clamp(level, 0, 3)];
}

// Depends on the start position alone, so the same place gives the same seed on each run while
// cars on different places get different delays. Position (3, 4, 0) has length 5, scaled to 50000,
// and yields 2635775599, which StartDelayFor turns into about 0.403 s.
std::uint32_t kxRaceDriver::SeedFor(const Vec3& position) {
    const double scaled = std::nearbyint(static_cast<double>(Vec3::Length(position)) * 10000.0);
    // Positions lie well inside 64 bits; the product wraps modulo 2^32.
    const auto base =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
    return base * 1664525u + 1013904223u;
}

// Maps the whole 32-bit range onto 0.25 to 0.5 s: 0 gives 0.25 and 2147483648 gives 0.375.
float kxRaceDriver::StartDelayFor(std::uint32_t value) {
    return static_cast<float>(static_cast<double>(value) / 4294967296.0 * 0.25 + 0.25);
}

GameCar* kxRaceDriver::Car() const {
    return dynamic_cast<GameCar*>(GetEntity());
}

// Null without a network or when it finds no node. The pointer refers into the network's own
// array.
kxCarNet::Node* kxRaceDriver::NearestNode(const Vec3& position) const {
    if (network == nullptr) {
        return nullptr;
    }
    const std::int32_t nearest = network->FindNearestNode(position);
    return nearest >= 0 ? &network->nodes[static_cast<std::size_t>(nearest)] : nullptr;
}

// The checkpoint writes its position into the payload; with no such checkpoint in the scene the
// default zero position is returned.
Vec3 kxRaceDriver::TargetPosition(std::uint32_t checkpointId) const {
    kxOrientation asked;
    if (MessageHandler* target = owner != nullptr ? owner->Find(checkpointId) : nullptr) {
        target->HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0);
    }
    return asked.position;
}

void kxRaceDriver::Possess(kxCarNet* roadNetwork, std::uint32_t sceneId) {
    network = roadNetwork;
    // The scene is joined before anything else is asked, because targets and checkpoints are
    // looked up through owner.
    JoinGameScene(sceneId);
    kxPlayer* own = GetPlayer();
    if (own != nullptr) {
        own->driver = id;
    }
    GameCar* car = Car();
    if (car == nullptr) {
        return;
    }
    car->contactThreshold = 0.5f;
    car->owningPlayer = own;
    targets = car->pendingCheckpoints;

    const Vec3 position = car->GetPosition();
    const Matrix34 axes = QuatToMatrix34(car->GetRotation());
    const Vec3 third{axes.m[8], axes.m[9], axes.m[10]};
    // Lower than the dot product of any two unit vectors, so the first target beats it even when
    // it lies straight behind.
    float best = -2.0f;
    std::uint32_t first = 0;
    for (std::uint32_t target : targets) {
        // Close to 1 for a target straight ahead. With the car unrotated at the origin and the
        // target at (0, 0, -100), the direction back to the car is (0, 0, 1), equal to the third
        // axis, and the product is 1.
        const float facing = Dot(Direction(TargetPosition(target), position), third);
        if (facing > best) {
            best = facing;
            first = target;
        }
    }

    path.clear();
    if (kxCarNet::Node* nearest = NearestNode(position)) {
        // One node is enough as a seed: Replan takes its start from the path, and would have none
        // if this were left empty.
        path.push_back(nearest);
    }
    stuck = reverse = slow = 0.0f;
    index = 0;
    place = 0;
    boostCountdown = 0.0f;

    seed = SeedFor(position);
    startDelay = StartDelayFor(seed);

    if (first != 0) {
        Replan(first);
    }
    // The path is already made for the target the car faces. A flag left standing would make the
    // first Update replace it with one to the nearest target.
    replan = 0;

    // The skill value may come from a peer: a value that is no number counts as 0.
    const float scaled = car->aiSkill * 3.0f;
    // A skill of 0.7 becomes 2.1 and then 2. The clamp comes before the cast because converting a
    // float outside the integer's range is undefined.
    skill = std::isfinite(scaled) ? static_cast<std::int32_t>(Clamp(scaled, -1000.0f, 1000.0f)) : 0;
    const SkillLevel& level = SkillTable(skill);
    rampBehind = level.rampBehind;
    rampAhead = level.rampAhead;
    rampEnd = level.rampEnd;
    car->driveForceScale = level.driveForceScale;
}

void kxRaceDriver::AddTarget(std::uint32_t checkpointId) {
    targets.push_back(checkpointId);
    // Only flagged here, so several target changes between two updates cost a single search.
    replan = 1;
}

void kxRaceDriver::DelTarget(std::uint32_t checkpointId) {
    const auto found = std::find(targets.begin(), targets.end(), checkpointId);
    if (found != targets.end()) {
        targets.erase(found);
    }
    replan = 1;
}

void kxRaceDriver::Replan(std::uint32_t checkpointId) {
    kxCarNet::Node* start = nullptr;
    if (!path.empty()) {
        // Starts from the node the car is already heading for, so a new path does not turn it
        // round: index 1 of five nodes starts at node 2. On the last leg, or with one node, the
        // last node is used.
        const std::size_t ahead =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)) + 1, path.size() - 1);
        start = path[ahead];
    }
    const kxCheckpoint* checkpoint = FindCheckpoint(owner, checkpointId);
    static const std::vector<kxCarNet::Node*> noGoals;
    const std::vector<kxCarNet::Node*>& goals = checkpoint != nullptr ? checkpoint->nearNodes : noGoals;
    // The search meets goals only among a node's links: from a goal itself it would run dry (or go
    // round the loop), and the car would stand braking for good. Its way is that node.
    const bool atGoal = start != nullptr && std::find(goals.begin(), goals.end(), start) != goals.end();
    const bool found = !atGoal && start != nullptr && network != nullptr && Search(*network, start, goals);
    // Emptied even when the search fails; Update then brakes until another replan succeeds.
    path.clear();
    index = 0;
    if (atGoal) {
        // Twice the same node, because Update needs two nodes to form a leg.
        path = {start, start};
    } else if (found) {
        path = GoalPath();
    }
    // Has to follow GoalPath, which reads the records that this empties.
    ClearSearch();
}

namespace {

// Lowest f first; of equal f the earlier entry.
bool LaterInOpenList(const kxRaceDriver::OpenEntry& a, const kxRaceDriver::OpenEntry& b) {
    // The standard heap keeps its greatest element on top, so the comparison is turned round to
    // bring up the lowest f. The order number makes ties come out the same way each time.
    return a.f != b.f ? a.f > b.f : a.order > b.order;
}

} // namespace

// A weighted A* search. Each node seen has one entry in records, found through openIndex by the
// node's place in the network, where -1 means not seen. The open list may hold several entries for
// one record, of which only the newest counts. On success the end lies in goal, outside records,
// with its parent's index.
bool kxRaceDriver::Search(const kxCarNet& net, kxCarNet::Node* start,
                          const std::vector<kxCarNet::Node*>& goals) {
    const std::size_t nodeCount = net.nodes.size();
    // A link to a node outside this network's array gets -1 and is passed over.
    const auto slotOf = [&net, nodeCount](const kxCarNet::Node* node) -> std::int64_t {
        const std::int64_t at = node - net.nodes.data();
        return at >= 0 && static_cast<std::size_t>(at) < nodeCount ? at : -1;
    };
    const auto estimate = [&goals](const kxCarNet::Node* node) {
        float nearest = NO_GOAL_DISTANCE_SQ;
        for (const kxCarNet::Node* g : goals) {
            nearest = std::min(nearest, LengthSq(Vec3Sub(g->position, node->position)));
        }
        return std::sqrt(nearest);
    };
    if (start == nullptr || slotOf(start) < 0) {
        return false;
    }
    openIndex.assign(nodeCount, -1);
    std::uint32_t order = 0;
    const auto open = [this, &order](std::int32_t record) {
        SearchRecord& r = records[static_cast<std::size_t>(record)];
        // A new number on every opening makes any earlier heap entry of the same record stale,
        // which spares a search through the heap to update it.
        r.order = order++;
        openList.push_back({r.f, r.order, record});
        std::push_heap(openList.begin(), openList.end(), LaterInOpenList);
    };
    records.push_back({-1, start, 0.0f, estimate(start), 0, false});
    openIndex[static_cast<std::size_t>(slotOf(start))] = 0;
    open(0);
    while (!openList.empty()) {
        std::pop_heap(openList.begin(), openList.end(), LaterInOpenList);
        const OpenEntry entry = openList.back();
        openList.pop_back();
        SearchRecord& current = records[static_cast<std::size_t>(entry.record)];
        if (current.closed || current.order != entry.order) {
            continue; // moved to a lower f since
        }
        current.closed = true;
        // Copied out before the loop, because records.push_back below may move the vector and
        // leave the reference current dangling.
        const std::int32_t currentRecord = entry.record;
        kxCarNet::Node* node = current.node;
        const float g0 = current.g;
        for (kxCarNet::Node* next : node->links) {
            const std::int64_t slot = next != nullptr ? slotOf(next) : -1;
            if (slot < 0) {
                continue;
            }
            std::int32_t& known = openIndex[static_cast<std::size_t>(slot)];
            if (known >= 0 && records[static_cast<std::size_t>(known)].closed) {
                continue;
            }
            const Vec3 d = Vec3Sub(next->position, node->position);
            // Squares hide the sign, so steep descents are left out as well. A rise of 10 over a
            // run of 8 gives 64 < 100 and is skipped; 10 over 10 is kept.
            if (d.x * d.x + d.z * d.z < STEEPEST_SLOPE * d.y * d.y) {
                continue;
            }
            const float g = g0 + Vec3::Length(d);
            const float h = estimate(next) * ESTIMATE_WEIGHT;
            const float f = g + h;
            // The estimate is already weighted, so this means within about 0.91 units of a goal.
            // The search ends as soon as such a node is seen, without waiting for it to come off
            // the open list.
            if (h < 1.0f) {
                goal = {currentRecord, next, g, f, 0, false};
                return true;
            }
            if (known >= 0) {
                SearchRecord& record = records[static_cast<std::size_t>(known)];
                // Both values hold the same estimate for the same node, so the lower f means the
                // shorter way driven.
                if (f < record.f) {
                    record.parent = currentRecord;
                    record.g = g;
                    record.f = f;
                    open(known);
                }
            } else {
                // The index is taken before the push, when the size is still the place the new
                // record will get.
                known = static_cast<std::int32_t>(records.size());
                records.push_back({currentRecord, next, g, f, 0, false});
                open(known);
            }
        }
    }
    return false;
}

// Follows the parents from the goal back to the start, whose parent is -1, then reverses the
// chain. After a successful search it holds at least start and goal, the two nodes Update
// requires.
std::vector<kxCarNet::Node*> kxRaceDriver::GoalPath() const {
    std::vector<kxCarNet::Node*> chain;
    if (goal.node == nullptr) {
        return chain;
    }
    chain.push_back(goal.node);
    for (std::int32_t at = goal.parent; at >= 0 && static_cast<std::size_t>(at) < records.size();
         at = records[static_cast<std::size_t>(at)].parent) {
        chain.push_back(records[static_cast<std::size_t>(at)].node);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void kxRaceDriver::ClearSearch() {
    openList.clear();
    records.clear();
    openIndex.clear();
    goal = {};
}

void kxRaceDriver::OnContact(kxContact& contact) {
    // Cleared before any early return, so a touch of the sensor is only noted and not accepted as
    // a collision.
    contact.accept = 0;
    contact.continueContacts = 0;
    MessageHandler* carEntity = GetEntity();
    GameCar* car = dynamic_cast<GameCar*>(carEntity);
    if (car == nullptr || contact.otherOwner == carEntity) {
        return;
    }
    // From skill 3 on, vehicles are skipped unless they are computer-driven or traffic, so such a
    // driver does not steer round a car driven by a person.
    if (skill >= 3 && contact.otherGeom != nullptr &&
        (contact.otherGeom->GetCategoryBits() & VEHICLE_CATEGORY) != 0) {
        const auto* other = dynamic_cast<GameCar*>(contact.otherOwner);
        if (other == nullptr || (other->computerDriven == 0 && !other->IsTraffic())) {
            return;
        }
    }
    if (contact.otherBody != nullptr) {
        const float* v = contact.otherBody->GetLinearVelocity();
        const float otherSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // A body about as fast as the car, or faster, is no obstacle, whatever its direction. At
        // speed 100 the limit is 9900: a body at 99.6 (9920) is ignored, one at 99 (9801) is kept.
        // When both stand still, 0 > 0 fails and it is kept.
        if (otherSq > FASTER_BODY * LengthSq(car->GetLinearVelocity())) {
            return;
        }
    }
    for (Obstacle& known : obstacles) {
        // One entry for each geometry, with the latest point, so a wall that reports many contacts
        // does not add its steering many times over.
        if (known.geometry == contact.otherGeom) {
            known.point = contact.position;
            return;
        }
    }
    obstacles.push_back({contact.otherGeom, contact.position});
}

bool kxRaceDriver::NearTrafficSpot(const Vec3& position) const {
    if (game == nullptr || game->scriptGame == nullptr) {
        return false;
    }
    for (const TrafficSpot& spot : game->scriptGame->trafficSpots) {
        if (LengthSq(Vec3Sub(spot.position, position)) < SPOT_DISTANCE_SQ) {
            return true;
        }
    }
    return false;
}

// Covers the car's width, widened towards the steering point but to no more than twice the half
// width. With w = 10 and the point 60 to the side, lo is -10, hi is 30 cut to 20, the centre 5 and
// the half extent 15. Ahead is negative z: at speed 100 the half length and the centre's distance
// are both 25, so the box reaches from the car to 50 ahead.
void kxRaceDriver::PlaceSensor(GameCar& car, const Matrix44& transform, float speed) {
    const float w = car.HalfWidth();
    const Vec3 local = Matrix44TransformCoord(InvertRigidTransform(transform), steerTarget);
    const float x = local.x;
    const float lo = Clamp(std::min({x / 2.0f, 0.0f, -w}), -2.0f * w, 2.0f * w);
    const float hi = Clamp(std::max({x / 2.0f, 0.0f, w}), -2.0f * w, 2.0f * w);
    const float c = (lo + hi) / 2.0f;
    sensor->SetHalfExtents({hi - c, SENSOR_HEIGHT, speed * SENSOR_REACH});
    sensor->SetPosition(Matrix44TransformCoord(transform, {c, 0.0f, -speed * SENSOR_REACH}));
    sensor->SetRotation(car.GetRotation());
}

void kxRaceDriver::SendInput(MessageHandler& carEntity, GameCar& car, const kxCarInput& input) {
    // An unchanged input is not sent again, which spares the car and the network a message in
    // every update.
    if (std::memcmp(input.bytes, car.lastInput, CAR_INPUT_SIZE) == 0) {
        return;
    }
    std::memcpy(car.lastInput, input.bytes, CAR_INPUT_SIZE);
    // The car receives a writable pointer, so it gets a copy and the server is sent the bytes as
    // chosen. Only a game that is a client and not also the host sends them on.
    kxCarInput sent = input;
    carEntity.HandleMessage(kxCarInputName.id, sent.bytes, CAR_INPUT_SIZE, 0);
    if (game != nullptr && game->HasClientSpace() && !game->HasHostSpace()) {
        game->SendToServer(carEntity.id, kxCarInputName.id, input.bytes, CAR_INPUT_SIZE);
    }
}

void kxRaceDriver::AdvanceOnPath(const Vec3& position, float v) {
    // Update may have cut the path to a single node just before this call, when the car was stuck,
    // and index then no longer names a leg.
    if (path.size() < 2) {
        return;
    }
    const auto count = static_cast<std::int32_t>(path.size());
    const float nextSq = LengthSq(Vec3Sub(position, path[static_cast<std::size_t>(index + 1)]->position));
    if (standingsValue > CATCH_UP_VALUE) {
        lookAheadFactor = 0.0f;
    }
    bool advanced = false;
    if (index == count - 2) {
        advanced = nextSq < LAST_NODE_REACH_SQ;
    } else {
        // The faster the car, the earlier it turns to the next leg: with a factor of 0.5 and speed
        // 100 the reach is 100 units, standing still it is 50. The last node uses its own fixed
        // distance instead.
        const float reach = lookAheadFactor * v + LOOK_AHEAD_BASE;
        advanced = nextSq < reach * reach;
    }
    if (advanced) {
        ++index;
    } else if (index > 0) {
        const float a = Vec3::Length(Vec3Sub(position, path[static_cast<std::size_t>(index - 1)]->position));
        const float b = std::sqrt(nextSq);
        // Only a car that lies nearer the node behind than the one it has reached falls back: a slow
        // car on a node whose next leg is longer than the last would otherwise step back and on again
        // every update, for good.
        const float reached =
            Vec3::Length(Vec3Sub(position, path[static_cast<std::size_t>(index)]->position));
        // The margin grows with speed: at 20 it is 51, so with the next node 200 away and the one
        // behind 100, 149 > 100 passes the first test.
        if (b - v * FALL_BACK_FACTOR > a && a < reached) {
            --index;
        }
    }
}

void kxRaceDriver::Update(float dt) {
    if (enabled == 0 || network == nullptr) {
        return;
    }
    MessageHandler* carEntity = GetEntity();
    GameCar* car = dynamic_cast<GameCar*>(carEntity);
    if (car == nullptr) {
        return;
    }

    rampTime += dt;
    const float r = LerpClamped(rampStart, rampEnd, rampTime / RAMP_TIME);

    if (replan != 0 && !targets.empty()) {
        const Vec3 at = car->GetPosition();
        float nearestSq = NO_TARGET_DISTANCE_SQ;
        std::uint32_t nearest = 0;
        // A copy, because asking a checkpoint for its position sends it a message, and a handler
        // that adds or removes a target would change the list during the loop.
        for (std::uint32_t target : std::vector<std::uint32_t>(targets)) {
            const float distanceSq = LengthSq(Vec3Sub(TargetPosition(target), at));
            if (distanceSq < nearestSq) {
                nearestSq = distanceSq;
                nearest = target;
            }
        }
        if (nearest != 0) {
            Replan(nearest);
        }
        replan = 0;
    }

    if (startDelay > 0.0f) {
        // The replanning above comes first, so a path is ready when the delay runs out.
        startDelay -= dt;
        return;
    }

    const auto nodeCount = static_cast<std::int32_t>(path.size());
    if (index + 1 >= nodeCount) {
        // AdvanceOnPath can leave index on the last node; this brings it back so that index and
        // index + 1 name a leg.
        index -= 1;
    }
    if (nodeCount < 2) {
        // With no leg to follow the brake is written straight into the car's controls, without an
        // input message.
        car->controls.brake = r;
        index = 0;
        return;
    }
    index = std::clamp(index, 0, nodeCount - 2);

    const float speed = Vec3::Length(car->GetLinearVelocity());
    const float v = std::min(speed, SPEED_CAP);
    const Matrix44 transform = car->GetBodyTransform();
    const Vec3 position{transform.m[12], transform.m[13], transform.m[14]};
    const Quat rotation = car->GetRotation();

    const Vec3 a = path[static_cast<std::size_t>(index)]->position;
    const Vec3 n = path[static_cast<std::size_t>(index + 1)]->position;
    float t = 0.0f;
    const float dSq = SegmentDistanceSquared(position, a, Vec3Sub(n, a), t);

    if (standingsValue <= CATCH_UP_VALUE && dSq <= NEAR_PATH_SQ) {
        steerTarget = n;
    } else {
        const Vec3 nearestPoint = Vec3Add(a, Vec3Scale(Vec3Sub(n, a), t));
        // Off the path the aim is halfway between the nearest point of the leg and its end, which
        // leads the car back to the road. For a leg from (0, 0, 0) to (100, 0, 0) and a car at
        // (20, 0, 150), the nearest point is (20, 0, 0) and the aim (60, 0, 0).
        steerTarget = Vec3Scale(Vec3Add(nearestPoint, n), 0.5f);
        if (standingsValue > CATCH_UP_VALUE) {
            Vec3 h = Vec3Sub(steerTarget, position);
            h.y = 0.0f;
            // A point straight above or below gives no heading, and normalising a zero vector is
            // avoided.
            if (h.x != 0.0f || h.z != 0.0f) {
                Vec3Normalize(h);
                Matrix44 look;
                // The heading is negated because the car's third axis points backwards.
                LookRotationWorldUp(Vec3Negate(h), look);
                car->SetBodyRotation(QuatSlerp(rotation, MatrixToQuat(look), dt * CATCH_UP_TURN_RATE));
                const Vec3 velocity = car->GetLinearVelocity();
                Vec3 pushed = Vec3Scale(h, speed);
                // The vertical speed is kept, so the push along the heading does not cancel a fall
                // or a jump.
                pushed.y = velocity.y;
                car->SetLinearVelocity(pushed);
            }
        }
    }

    // Comes after the steering point is set, since the box is widened towards it.
    PlaceSensor(*car, transform, speed);

    const float maxSteer = car->MaxSteerAngle();
    const float angle = car->SteerAngleTo(Direction(steerTarget, position));
    if (!obstacles.empty()) {
        float sum = 0.0f;
        for (const Obstacle& obstacle : obstacles) {
            // Steers to the other side of each obstacle, so one on the left and one on the right
            // cancel out.
            const float side = car->SteerAngleTo(Direction(obstacle.point, position)) > 0.0f ? -1.0f : 1.0f;
            sum += OBSTACLE_STEER / maxSteer * side;
        }
        obstacles.clear();
        // Moves a share of the way in each update, a tenth at 0.02 s, so avoidance swells and
        // fades without a jerk.
        avoid = LerpClamped(avoid, sum, dt * AVOID_RATE);
    } else {
        avoid = LerpClamped(avoid, 0.0f, dt * AVOID_RATE);
    }
    const float wanted = angle + avoid;
    const float steer = Clamp(wanted, -1.0f, 1.0f);
    // The steering wanted beyond full lock, 0 while the wheel can still deliver it. Above the
    // full-throttle speed it governs the pedals: at 1/6 the throttle reaches 0 and the brake
    // begins, at 1/3 the brake is full before scaling by r. Wanting 1.2 gives 0.2, hence no
    // throttle and a brake of 0.2 times r.
    const float s = std::fabs(wanted) - std::fabs(steer);

    boostCountdown -= dt;
    if (car->GetBoostLevel() > BOOST_FULL) {
        boostCountdown = 1.0f;
    }

    kxCarInput input;
    input.SetSteer(steer);
    if (reverse > 0.0f) {
        input.SetThrottle(throttleLevel);
        input.SetBrake(0.0f);
        input.SetGear(-1);
        input.SetBoostHeld(false);
        input.SetHandbrake(0.0f);
        reverse -= dt;
        slow += dt;
    } else if (v >= maxSpeed) {
        input.SetThrottle(0.0f);
        input.SetBrake(Clamp(OVERSHOOT_GAIN * s - 1.0f, 0.0f, 1.0f) * r);
        input.SetBoostHeld(false);
        input.SetGear(car->GetOptimalGear(GEAR_BIAS));
    } else {
        if (v <= FULL_THROTTLE_SPEED) {
            input.SetThrottle(throttleLevel);
            input.SetBrake(0.0f);
        } else {
            input.SetThrottle(Clamp(1.0f - OVERSHOOT_GAIN * s, 0.0f, 1.0f) * r * throttleLevel);
            input.SetBrake(Clamp(OVERSHOOT_GAIN * s - 1.0f, 0.0f, 1.0f) * r);
        }
        input.SetHandbrake(s > 1.0f ? 1.0f : 0.0f);
        if (s <= 1.0f && car->controls.handbrake != 0.0f && v < HANDBRAKE_BOOST_SPEED) {
            // Boost is held only while the countdown lies between 0 and 1. Starting from 2
            // therefore waits a second after the handbrake and then boosts for one, whereas a full
            // boost level sets 1 and starts at once.
            boostCountdown = HANDBRAKE_BOOST;
        }
        input.SetBoostHeld(boostCountdown >= 0.0f && boostCountdown <= 1.0f);

        const float threshold = NearTrafficSpot(position) ? STUCK_SPEED_NEAR_SPOT : STUCK_SPEED;
        if (v < threshold) {
            stuck += dt;
            // Two clocks run together, but stuck restarts at every attempt to get free while slow
            // goes on, through reversing too, until the car is fast enough again.
            slow += dt;
            if (stuck > STUCK_TIME) {
                if (standingsValue > CATCH_UP_VALUE) {
                    // The slow time runs on: a car that cannot move from there either asks for its
                    // reset after 20 s instead of being placed again every 3 s for good.
                    car->SetTransform(steerTarget, rotation);
                    stuck = 0.0f;
                } else {
                    reverse = REVERSE_TIME;
                    stuck = 0.0f;
                    targets = car->pendingCheckpoints;
                    // The old path led the car here, so a new one starts from the nearest node,
                    // with the targets read afresh from the car. The search itself waits for the
                    // next Update.
                    path.clear();
                    if (kxCarNet::Node* nearest = NearestNode(position)) {
                        path.push_back(nearest);
                    }
                    replan = 1;
                }
            }
        } else {
            stuck = slow = 0.0f;
        }
        input.SetGear(car->GetOptimalGear(GEAR_BIAS));
    }

    if (slow > SLOW_RESET_TIME) {
        // Restarted with the request, so the next one needs the full time again.
        slow = 0.0f;
        input.SetResetRequest(true);
    }

    SendInput(*carEntity, *car, input);
    AdvanceOnPath(position, v);
}
