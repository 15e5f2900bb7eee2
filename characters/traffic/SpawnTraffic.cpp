/*
 * Shuttles cars between two lists: `pool`, holding cars out of the scene, and `active`, holding
 * cars on the road with the time they have gone unseen. The pre-cache message builds the pool, the
 * trigger message sets `running`, and from then on Update times out unseen cars and tries a
 * placement. A placement runs from TrySpawn through OnAddCar, which takes a scene id, to
 * OnRemoteAddCar, which moves the car; a removal goes through OnDelCar to ReturnToPool. Messages
 * name cars by their position in these lists, so host, client and replay must handle the same
 * messages in the same order.
 */
#include "characters/traffic/SpawnTraffic.h"

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "render/Geometry.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

const RegistryName kxSpawnTrafficName("kxSpawnTraffic");
const RegistryName kxRemoteAddCarMessageName("kxRemoteAddCarMessage");
const RegistryName kxTrafficCarPoolName("kxTrafficCarPool");
const RegistryName kxAddParkedName("kxAddParked");
const RegistryName kxDelParkedName("kxDelParked");

namespace {

constexpr float POOL_FACTOR = 1.5f;

bool Lists(const std::vector<VisNode*>& list, const VisNode* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

bool Lists(const std::vector<kxCarNet::Node*>& list, const kxCarNet::Node* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

// The operation is a template argument, so one instantiation is a plain function the table can
// hold. A payload longer than the record is accepted and its tail ignored.
template <typename Record, void (kxSpawnTraffic::*Operation)(const Record&)>
void RecordHandler(kxSpawnTraffic& self, void* payload, std::uint32_t size, std::uint32_t) {
    // A message shorter than its record is dropped.
    if (payload != nullptr && size >= sizeof(Record)) {
        (self.*Operation)(*static_cast<const Record*>(payload));
    }
}

} // namespace

kxSpawnTraffic::kxSpawnTraffic() {
    using Self = kxSpawnTraffic;
    // The table is reached through a static Get, not through the object, so the handlers capture
    // nothing and work on the `self` they are handed.
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<Self, &Self::FillPool>);
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Update(update->dt);
            }
        });
        table.Add(kxTriggerDestroyName.id, PlainHandler<Self, &Self::OnTriggerDestroy>);
        table.Add(kxTriggerMessageName.id, PlainHandler<Self, &Self::Start>);
        // The payload is an object to be filled in: the handler appends ids to it and the sender
        // reads them afterwards.
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
        table.Add(kxEntityKilledName.id, SizedHandler<Self, kxEntityKilled, &Self::OnEntityKilled>);
        table.Add(kxAddEntityListenerName.id,
                  [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (payload != nullptr && size >= sizeof(std::uint32_t)) {
                          self.OnAddEntityListener(*static_cast<const std::uint32_t*>(payload));
                      }
                  });
        table.Add(kxDelEntityListenerName.id,
                  [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (payload != nullptr && size >= sizeof(std::uint32_t)) {
                          self.OnDelEntityListener(*static_cast<const std::uint32_t*>(payload));
                      }
                  });
        // Here the payload is the reader itself rather than record bytes, so reading moves the
        // sender's position in the stream.
        table.Add(kxSerializeLoadName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.LoadRecord(*static_cast<SerialReader*>(payload));
            }
        });
        table.Add(kxSerializeSaveName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.SaveRecord(*static_cast<SerialWriter*>(payload));
            }
        });
        table.Add(kxCollisionCullName.id, SizedHandler<Self, kxCollisionCull, &Self::OnCollisionCull>);
        table.Add(kxTrafficCarPoolName.id, RecordHandler<kxTrafficCarPool, &Self::OnTrafficCarPool>);
        table.Add(kxAddCarMessageName.id, RecordHandler<kxAddCarMessage, &Self::OnAddCar>);
        table.Add(kxDelCarMessageName.id, RecordHandler<kxDelCarMessage, &Self::OnDelCar>);
        table.Add(kxRemoteAddCarMessageName.id, RecordHandler<kxRemoteAddCarMessage, &Self::OnRemoteAddCar>);
        table.Add(kxAddParkedName.id, RecordHandler<kxAddParked, &Self::OnAddParked>);
        table.Add(kxDelParkedName.id, RecordHandler<kxDelParked, &Self::OnDelParked>);
    });
    MakeProbe();
}

kxSpawnTraffic::kxSpawnTraffic(const kxSpawnTraffic& other)
    : EngineObject(other), reservedList(other.reservedList), spawnIn(other.spawnIn), spawnOut(other.spawnOut),
      removeDistance(other.removeDistance), count(other.count), type(other.type), fullStart(other.fullStart),
      instantEmpty(other.instantEmpty) {
    // The probe points back at its owner, so a copy needs its own; sharing one would report hits
    // to the wrong spawner.
    MakeProbe();
}

// The radius of 1 is only a start value, as TrySpawn sizes the sphere before use. The probe stays
// disabled outside a placement test so that it takes no part in ordinary collisions.
void kxSpawnTraffic::MakeProbe() {
    probe = std::make_unique<SphereGeom>(1.0f);
    probe->SetCategoryBits(PROBE_CATEGORY);
    probe->SetCollideBits(PROBE_COLLIDES);
    probe->flags |= GeomActive;
    probe->owner = this;
    probe->Disable();
}

kxSpawnTraffic::~kxSpawnTraffic() {
    probe.reset();
    // `pool` holds raw pointers that this class owns. A car must therefore leave `pool` when it
    // enters `active`, or it would be deleted here while still in the scene.
    for (kxCar* car : pool) {
        delete car;
    }
}

// Gives null when the owner is not a GameMLP. CandidateNodes and Seen use the result untested
// because Update has already checked it.
GameMLP* kxSpawnTraffic::Game() const {
    return dynamic_cast<GameMLP*>(header.owner);
}

// A linear congruential step, with unsigned arithmetic so that overflow wraps. From seed 0 the
// first step gives 1013904223, so Draw(10) returns 3. The same seed and order of calls give the
// same picks. A zero `n` would divide by zero, so callers rule out empty lists first.
std::uint32_t kxSpawnTraffic::Draw(std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    const auto s = static_cast<std::int32_t>(seed);
    const std::uint32_t magnitude =
        s < 0 ? 0u - static_cast<std::uint32_t>(s) : static_cast<std::uint32_t>(s);
    return magnitude % n;
}

void kxSpawnTraffic::AddPooledCar(std::size_t definitionIndex, std::uint32_t skin) {
    GameMLP* game = Game();
    DynArray<CarDefinition*>& definitions = CarDefinitions();
    if (game == nullptr || definitionIndex >= definitions.count ||
        definitions.data[definitionIndex] == nullptr) {
        return;
    }
    if (!IsUsableCarDefinition(*definitions.data[definitionIndex])) {
        LogError("kxSpawnTraffic: car %s has no usable box, wheels or mass, not pooled",
                 definitions.data[definitionIndex]->Name);
        return;
    }
    ControlBlock block;
    // The skin travels as raw bits in a float slot, not as a converted number, so a reader must
    // cast the bits back.
    block.parameters[0] = std::bit_cast<float>(skin);
    auto* car = new kxCar(game, definitions.data[definitionIndex], &block);
    car->traffic = 1;
    // Registers this spawner's id as a listener on the car, which is how a kill of a traffic car
    // gets to OnEntityKilled and on to the spawner's own listeners.
    kxAddEntityListener listen;
    listen.listener = id;
    car->HandleMessage(kxAddEntityListenerName.id, &listen, sizeof listen, 0);
    pool.push_back(car);
}

void kxSpawnTraffic::FillPool() {
    // The pre-cache can come before anything has read the car files.
    LoadCarDefinitions();
    DynArray<CarDefinition*>& definitions = CarDefinitions();
    // Each definition weighs its TrafficMult: a draw below the total falls in one definition's share,
    // as in a list holding each definition that many times. The file's weights are unchecked, so the
    // total stops at the largest draw.
    std::vector<std::pair<std::size_t, std::uint32_t>> weights;
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < definitions.count; ++i) {
        // A definition no car can be built from is no traffic (its file logged it).
        if (definitions.data[i] == nullptr || !IsUsableCarDefinition(*definitions.data[i]) ||
            definitions.data[i]->TrafficMult <= 0) {
            continue;
        }
        const auto weight = std::min(static_cast<std::uint32_t>(definitions.data[i]->TrafficMult),
                                     std::numeric_limits<std::uint32_t>::max() - total);
        if (weight > 0) {
            weights.emplace_back(i, weight);
            total += weight;
        }
    }
    // With no usable weight, Draw would divide by zero and `weights.back()` would read an empty
    // vector.
    if (total == 0) {
        return;
    }
    // The default count of 64 gives 96 cars; a count of 3 gives a limit of 4.5 and so 5 cars, k
    // running from 0 to 4. The surplus leaves a choice of cars even when `active` is full.
    for (std::uint32_t k = 0; static_cast<float>(k) < POOL_FACTOR * static_cast<float>(count); ++k) {
        std::uint32_t draw = Draw(total);
        std::size_t chosen = weights.back().first;
        // With weights 3 and 2 the total is 5. A draw of 4 is not below 3, so it drops to 1, which
        // is below 2, and the second definition is chosen.
        for (const auto& [index, weight] : weights) {
            if (draw < weight) {
                chosen = index;
                break;
            }
            draw -= weight;
        }
        const std::size_t skins = definitions.data[chosen]->Skins.size();
        // A definition without skins uses skin 0 and makes no draw, since Draw must not be given
        // 0.
        const std::uint32_t skin = skins > 0 ? Draw(static_cast<std::uint32_t>(skins)) : 0;
        AddPooledCar(chosen, skin);
    }
}

// Besides returning the nodes this rebuilds `playerCars`, which Seen reads, so it must run before
// Seen in a frame. The result may point into a vis node or at `candidates`, which the next call
// can overwrite, so it should not be kept.
const std::vector<kxCarNet::Node*>* kxSpawnTraffic::CandidateNodes() {
    GameMLP* game = Game();
    playerCars.clear();
    // Under an override `playerCars` stays empty, which makes Seen skip its single-player test and
    // use the override as well.
    if (VisData* override = game->VisibilityOverride()) {
        return &override->trafficNodes;
    }
    Scene* scene = owner;
    for (const PlayerSlot& slot : game->context->slots) {
        // An AI player's car draws no traffic around it.
        auto* car =
            slot.IsAI() || scene == nullptr ? nullptr : dynamic_cast<kxCar*>(scene->Find(slot.entityId));
        if (car != nullptr && car->visNode != nullptr) {
            playerCars.push_back(car);
        }
    }
    // Null stops placement in Update. With no player cars and no override Seen finds nothing
    // visible, so the active cars run out their time and leave one by one.
    if (playerCars.empty()) {
        return nullptr;
    }
    if (playerCars.size() == 1) {
        return &playerCars[0]->visNode->trafficNodes;
    }
    // Each player's nodes that no other player's vis node sees.
    candidates.clear();
    for (kxCar* car : playerCars) {
        for (kxCarNet::Node* node : car->visNode->trafficNodes) {
            // If one player has nodes A and B and another has B and C, the result is A and C. Two
            // players sharing a vis node cancel out each other's nodes.
            const bool seenByOther = std::any_of(playerCars.begin(), playerCars.end(), [&](kxCar* other) {
                return other != car && Lists(other->visNode->trafficNodes, node);
            });
            // The second test drops a node that appears twice in one player's own list, so it does
            // not get a double chance in the draw.
            if (!seenByOther && !Lists(candidates, node)) {
                candidates.push_back(node);
            }
        }
    }
    return &candidates;
}

bool kxSpawnTraffic::Seen(const TrafficCarEntry& entry) const {
    const kxCar* car = entry.car;
    // A single player can rely on the car's own main-view flag. With several players that flag is
    // not used; the test becomes whether the car's vis node is listed in record 0 of a player's
    // vis node.
    if (playerCars.size() == 1) {
        return car->visibleInMainView != 0;
    }
    // A car outside any vis node cannot be found in a list, so it counts as unseen and its time
    // runs.
    if (car->visNode == nullptr) {
        return false;
    }
    if (VisData* override = Game()->VisibilityOverride()) {
        return Lists(override->FindRecord(0).visNodes, car->visNode);
    }
    return std::any_of(playerCars.begin(), playerCars.end(), [car](const kxCar* player) {
        return Lists(player->visNode->FindRecord(0).visNodes, car->visNode);
    });
}

void kxSpawnTraffic::Update(float dt) {
    GameMLP* game = Game();
    if (running == 0 || game == nullptr || game->context->trafficSwitch == 0) {
        return;
    }
    // This stands ahead of the replay and client return, so pending physics changes are applied in
    // those modes too, and before the probe tests a node.
    if (game->physicsSpace != nullptr) {
        game->physicsSpace->ApplyPending();
    }
    // A replay delivers the recorded placements; a client takes the host's.
    if (game->ReplayPlaying() || game->context->IsClientOnly()) {
        return;
    }
    const std::vector<kxCarNet::Node*>* nodes = CandidateNodes();
    for (std::size_t k = 0; k < active.size(); ++k) {
        TrafficCarEntry& entry = active[k];
        if (Seen(entry)) {
            // One visible frame clears the whole time: the limit applies to an unbroken unseen
            // stretch, not to a sum.
            entry.unseenTime = 0.0f;
            continue;
        }
        entry.unseenTime += dt;
        // The test is strict. With a dt of 0.25 the time is exactly 5 after 20 frames and the car
        // stays; the 21st frame removes it.
        if (entry.unseenTime > UNSEEN_LIMIT) {
            kxDelCarMessage remove;
            remove.time = game->ReplayRecorderTime();
            remove.activeIndex = static_cast<std::uint32_t>(k);
            SendToSelfAndPeers(kxDelCarMessageName.id, &remove, sizeof remove);
            // Handling the message has erased this element, so `entry` no longer refers to the car
            // and the loop must stop. Cars later in the list gain no unseen time in this frame.
            break;
        }
    }
    // The size is read after the removal, so a frame can take one car out and put another in, even
    // at a full count.
    if (nodes != nullptr && active.size() < count) {
        TrySpawn(*nodes);
    }
}

// A failed try costs nothing but the two draws: no car moves, and the next frame draws a new node
// and car.
void kxSpawnTraffic::TrySpawn(const std::vector<kxCarNet::Node*>& nodes) {
    GameMLP* game = Game();
    if (nodes.empty() || pool.empty() || game == nullptr) {
        return;
    }
    kxCarNet::Node* node = nodes[Draw(static_cast<std::uint32_t>(nodes.size()))];
    const std::uint32_t index = Draw(static_cast<std::uint32_t>(pool.size()));
    kxCarNet* net = game->carNets.traffic;
    const std::int32_t nodeIndex = net != nullptr ? net->NodeIndex(node) : -1;
    // A missing net gives index -1, so the middle test ends the expression before `net->nodes` is
    // touched.
    if (node == nullptr || nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= net->nodes.size()) {
        return;
    }
    // OnCollisionCull counts up during Collide below, so the counter must start from zero for this
    // node.
    cullCount = 0;
    const CarDefinition* definition = pool[index]->definition;
    // The sphere is much larger than the car to keep clear space around it: half sizes of 1, 2 and
    // 2 have length 3 and give a radius of 16.5.
    probe->SetRadius(PROBE_SCALE * (definition != nullptr ? Vec3::Length(definition->BoxHalfSize) : 0.0f));
    probe->SetPosition(node->position);
    // Without a physics space there is no test, the counter stays 0 and the node is taken as free.
    if (game->physicsSpace != nullptr) {
        if (probe->space == nullptr) {
            probe->AddToSpace(game->physicsSpace);
        }
        probe->Enable();
        probe->Collide();
        probe->Disable();
    }
    if (cullCount != 0) {
        return;
    }
    kxAddCarMessage add;
    add.time = game->ReplayRecorderTime();
    add.poolIndex = index;
    add.nodeIndex = static_cast<std::uint32_t>(nodeIndex);
    // Goes to this object alone; OnAddCar adds the scene id, and that completed message is what
    // the connections receive.
    HandleMessage(kxAddCarMessageName.id, &add, sizeof add, 0);
}

void kxSpawnTraffic::SendToSelfAndPeers(NameId messageId, void* payload, std::uint32_t size) {
    // The local handler runs first, so the host has already acted by the time the message is sent.
    // While a replay plays, the message still acts locally but is not sent.
    HandleMessage(messageId, payload, size, 0);
    GameMLP* game = Game();
    if (game != nullptr && game->HasHostSpace() && !game->ReplayPlaying()) {
        game->SendToAllConnections(id, messageId, payload, size);
    }
}

// The recorder stores kxAddCarMessage without a scene id, so a played back placement enters here
// and gets a fresh id for the current scene.
void kxSpawnTraffic::OnAddCar(const kxAddCarMessage& add) {
    if (owner == nullptr) {
        return;
    }
    kxRemoteAddCarMessage remote;
    remote.add = add;
    remote.sceneId = owner->NewId();
    SendToSelfAndPeers(kxRemoteAddCarMessageName.id, &remote, sizeof remote);
}

void kxSpawnTraffic::OnRemoteAddCar(const kxRemoteAddCarMessage& message) {
    GameMLP* game = Game();
    kxCarNet* net = game != nullptr ? game->carNets.traffic : nullptr;
    const kxAddCarMessage& add = message.add;
    // The indices can come from a connection or a recording, so they are checked against this
    // side's own lists before use.
    if (net == nullptr || add.poolIndex >= pool.size() || add.nodeIndex >= net->nodes.size() ||
        owner == nullptr) {
        return;
    }
    // Id 0 and an id in use are both refused, before either list has changed.
    if (message.sceneId == 0 || owner->Find(message.sceneId) != nullptr) {
        LogError("%s: scene id %u is taken; the car is not placed", u"kxSpawnTraffic", message.sceneId);
        return;
    }
    kxCarNet::Node* node = &net->nodes[add.nodeIndex];
    std::uint32_t directionSeed = add.directionSeed;
    kxCarNet::Node* next = PickRandomOther(node, directionSeed, nullptr);
    Vec3 direction = next != nullptr ? Vec3Sub(next->position, node->position) : Vec3{};
    // A node with no neighbour, or one at the same position, gives a zero vector that cannot be
    // normalized, so the car faces along positive z instead.
    if (Vec3::Length(direction) <= 0.0f) {
        direction = {0.0f, 0.0f, 1.0f};
    }
    Vec3Normalize(direction);
    Matrix44 look = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, look);
    const Quat rotation = MatrixToQuat(look);

    kxCar* car = pool[add.poolIndex];
    // Pooled cars are reused, so damage from an earlier run has to be undone before the car
    // returns to the road.
    car->hitpoints = car->maxHitpoints;
    car->SpawnAt(node->position, rotation, {0.0f, 0.0f, -SPAWN_SPEED}, message.sceneId);
    active.push_back({car, 0.0f});
    // Erasing moves later cars down one place: after index 1 is taken, the car at 2 answers to 1.
    // A side that skipped or reordered a message would place different cars from then on.
    pool.erase(pool.begin() + add.poolIndex);

    // A client creates no driver for the car; ReturnToPool allows for that.
    if (!game->context->IsClientOnly()) {
        auto* driver = new kxTrafficDriver(game);
        // The link is made both ways: the player lists the car by id and the car points to the
        // player. ReturnToPool undoes the car's side.
        if (kxPlayer* player = driver->GetPlayer()) {
            player->entities = {car->id};
            player->current = car->id;
            car->owningPlayer = player;
        }
        // At a dead end the driver is given its own node as the next one, so it does not get a
        // null target.
        driver->Possess(net, node, next != nullptr ? next : node, directionSeed, 0);
        car->SetDriver(driver);
    }
    // Recorded last, so that a refused placement leaves no event in the replay.
    if (game->HasReplayRecorder()) {
        game->RecordEvent(add.time, id, kxAddCarMessageName.id, &add, sizeof add);
    }
}

void kxSpawnTraffic::OnDelCar(const kxDelCarMessage& remove) {
    // An index beyond the list is ignored and not recorded either.
    if (remove.activeIndex >= active.size()) {
        return;
    }
    ReturnToPool(remove.activeIndex);
    GameMLP* game = Game();
    if (game != nullptr && game->HasReplayRecorder()) {
        game->RecordEvent(remove.time, id, kxDelCarMessageName.id, &remove, sizeof remove);
    }
}

void kxSpawnTraffic::OnTrafficCarPool(const kxTrafficCarPool& message) {
    // The message carries a definition id rather than a list position, and an unknown id gives a
    // negative index and adds no car.
    const std::int32_t index = FindCarIndexById(message.definitionId, true);
    if (index >= 0) {
        AddPooledCar(static_cast<std::size_t>(index), message.skin);
    }
}

void kxSpawnTraffic::OnAddParked(const kxAddParked& parked) {
    if (parked.index >= parkedCars.size() || parkedCars[parked.index].car == nullptr) {
        return;
    }
    const ParkedCar& entry = parkedCars[parked.index];
    // The zero vector stands where OnRemoteAddCar passes its spawn speed, so a parked car is
    // placed without motion.
    entry.car->SpawnAt(entry.position, entry.rotation, {}, parked.sceneId);
}

void kxSpawnTraffic::OnDelParked(const kxDelParked& parked) {
    if (parked.index < parkedCars.size() && parkedCars[parked.index].car != nullptr) {
        parkedCars[parked.index].car->RemoveFromScene();
    }
}

void kxSpawnTraffic::Start() {
    // Opens the gate in Update. The pool is not built here, so without an earlier pre-cache
    // TrySpawn finds it empty and places nothing.
    running = 1;
    FireTargets(0);
}

// Needs an index within `active`; OnDelCar and OnTriggerDestroy see to that. The car pointer is
// copied out first because the entry is erased at the end.
void kxSpawnTraffic::ReturnToPool(std::size_t activeIndex) {
    kxCar* car = active[activeIndex].car;
    if (auto* driver = dynamic_cast<kxTrafficDriver*>(car->GetOwner())) {
        // The player is reached through the driver, so it is released while the driver can still
        // be used.
        if (kxPlayer* player = driver->GetPlayer()) {
            player->Release();
        }
        driver->Release();
    }
    // Clears both pointers after the releases, so the pooled car holds no link to a driver or
    // player that may be gone.
    car->SetDriver(nullptr);
    car->owningPlayer = nullptr;
    car->RemoveFromScene();
    // Appending leaves the positions of the cars already pooled unchanged, while the erase below
    // shifts later active cars down by one.
    pool.push_back(car);
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(activeIndex));
}

void kxSpawnTraffic::OnTriggerDestroy() {
    // The game reset that destroys the spawner deletes the players and keeps the scene: the driving cars
    // go back to the pool, which the spawner deletes, rather than stay with a deleted player.
    while (!active.empty()) {
        ReturnToPool(active.size() - 1);
    }
    // Stands last because the object may no longer exist after it.
    Release();
}

// Appends to what the asker already holds: the driving cars, then the pooled ones. Parked cars are
// not included.
void kxSpawnTraffic::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    for (const TrafficCarEntry& entry : active) {
        ask.ids.push_back(entry.car->id);
    }
    for (kxCar* car : pool) {
        ask.ids.push_back(car->id);
    }
}

void kxSpawnTraffic::OnEntityKilled(kxEntityKilled& kill) {
    if (owner == nullptr) {
        return;
    }
    // Walks a copy of the list, since a listener may add or remove listeners while handling the
    // message and invalidate the iteration.
    for (std::uint32_t listener : std::vector<std::uint32_t>(listeners)) {
        if (MessageHandler* target = owner->Find(listener)) {
            // A fresh copy for each listener keeps one handler's changes to the record from
            // reaching the next. An id not found in the scene is skipped but stays listed.
            kxEntityKilled copy = kill;
            target->HandleMessage(kxEntityKilledName.id, &copy, sizeof copy, 0);
        }
    }
}

void kxSpawnTraffic::OnAddEntityListener(std::uint32_t listener) {
    // An id is held once however often it is added, so a single removal ends it.
    if (!std::count(listeners.begin(), listeners.end(), listener)) {
        listeners.push_back(listener);
    }
}

bool kxSpawnTraffic::OnDelEntityListener(std::uint32_t listener) {
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found == listeners.end()) {
        return false;
    }
    listeners.erase(found);
    return true;
}

void kxSpawnTraffic::OnCollisionCull(kxCollisionCull& cull) {
    // Refuses the contact, so the probe senses what is at the node without pushing it; the count
    // tells TrySpawn that the node is occupied.
    cull.allow = 0;
    ++cullCount;
}

// The order of writes is the record's format and must match LoadRecord field by field, with the
// base class's part last.
void kxSpawnTraffic::SaveRecord(SerialWriter& writer) {
    writer.PutSwapped(static_cast<std::uint32_t>(reservedList.size()));
    for (std::uint32_t value : reservedList) {
        writer.PutSwapped(value);
    }
    writer.PutSwappedFloat(spawnIn);
    writer.PutSwappedFloat(spawnOut);
    writer.PutSwappedFloat(removeDistance);
    writer.PutSwapped(count);
    writer.PutSwapped(type);
    WriteByte(writer, fullStart);
    WriteByte(writer, instantEmpty);
    kxTrigger::Save(writer);
}

void kxSpawnTraffic::LoadRecord(SerialReader& reader) {
    // The message route does not keep the distances; a caller that wants them uses the
    // two-argument form.
    LoadRecord(reader, false);
}

void kxSpawnTraffic::LoadRecord(SerialReader& reader, bool keepDistances) {
    const std::uint32_t n = reader.ReadCount(sizeof(std::uint32_t));
    // Clearing first lets a second load replace the list instead of adding to it.
    reservedList.clear();
    // Stops at the first failed read, so a truncated record does not fill the list up to its
    // stated count.
    for (std::uint32_t i = 0; i < n && !reader.Failed(); ++i) {
        reservedList.push_back(reader.ReadU32());
    }
    // The game reads the distances past and keeps its own; the editor keeps what the file holds.
    float distances[3];
    for (float& distance : distances) {
        distance = reader.ReadF32();
    }
    // The three floats are consumed either way, so `count` is read from the right place. When not
    // kept, the fields retain their values, 1500, 1000 and 2000 on a new object.
    if (keepDistances) {
        spawnIn = distances[0];
        spawnOut = distances[1];
        removeDistance = distances[2];
    }
    count = reader.ReadU32();
    type = reader.ReadU32();
    fullStart = ReadByte(reader);
    instantEmpty = ReadByte(reader);
    kxTrigger::Load(reader);
}
