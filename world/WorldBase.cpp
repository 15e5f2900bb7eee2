/*
 * Drives a world in fixed steps: StepFixed and StepFixedServer add the caller's time to
 * stepAccumulator, then run Update or UpdateServer until it is no longer above zero. A step
 * receives from the network, messages the entity groups, collides, moves the physics on and sends;
 * a paused Update leaves out the simulation in the middle. The constructor and destructor keep the
 * game's pointers to the physics space and the collision mesh in line with this world's life.
 */
#include "world/WorldBase.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "world/WorldGame.h"
#include "world/WorldGeometry.h"
#include "world/objects/WorldObject.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

std::atomic<float> PhysicsStepFrequency{WorldBase::STEP_RATE};

namespace {

constexpr std::uint32_t KINDS = 8;
constexpr std::uint32_t FIRST_SCENE_ID = 1000;

// Entry source + 8 · target; the sources 1, 2, 3, 5, 6, 7 hit targets 1, 3 (choppers and airplanes),
// 5 and 6, all else is 0.
constexpr std::array<float, KINDS * KINDS> MakeDamageTable() {
    std::array<float, KINDS * KINDS> table{};
    constexpr std::uint32_t targets[] = {1, 3, 5, 6};
    constexpr float factors[KINDS] = {0.0f, 0.125f, 1.0f, 1.0f, 0.0f, 1.0f, 0.125f, 1.0f};
    for (std::uint32_t t : targets) {
        for (std::uint32_t s = 0; s < KINDS; ++s) {
            table[s + KINDS * t] = factors[s];
        }
    }
    return table;
}

constexpr std::array<float, KINDS* KINDS> DAMAGE_TABLE = MakeDamageTable();

void SendToGroup(EntityClassGroup& group, NameId message, float dt) {
    kxUpdatePayload payload{dt};
    group.Broadcast(message, &payload, sizeof(payload), 0);
}

} // namespace

float DamageFactor(float damage, std::uint32_t source, std::uint32_t target) {
    if (source >= KINDS || target >= KINDS) {
        return 0.0f;
    }
    // For example, 40 damage from source 6 to target 5 reads entry 6 + 8 · 5 = 46, whose factor is
    // 0.125, and gives 5.
    return damage * DAMAGE_TABLE[source + KINDS * target];
}

WorldBase::WorldBase(WorldGame& owner) : game(owner), physics(std::make_unique<PhysicsSpace>()) {
    // Read through the lock: server worlds are made on worker threads.
    const float gravity = ToFloat(ConsoleVariables.GetString(u"WorldGravity", u"-196.2"));
    physics->SetGravity({0.0f, gravity, 0.0f});
    game.physics = physics.get();
}

WorldBase::~WorldBase() {
    // Cleared only while it still names this world's space, so the pointer of another world set
    // since then survives.
    if (game.physics == physics.get()) {
        game.physics = nullptr;
    }
    if (geometry != nullptr && game.collisionMesh == geometry) {
        game.collisionMesh = nullptr;
    }
    // Server worlds load and go on several threads: only this world's own set is forgotten.
    kxVisibleSet* own = &visibleSet;
    // Writes null only if the pointer still equals own. On failure the exchange overwrites own, a
    // local that is not read again.
    std::atomic_ref(CurrentVisibleSet).compare_exchange_strong(own, nullptr);
    // A geometry the scene never took is still ours.
    if (geometry != nullptr && !geometryInScene) {
        delete geometry;
    }
}

void WorldBase::Init() {
    game.scene = game.ContextScene();
    if (game.scene == nullptr) {
        return;
    }
    game.scene->nextId = FIRST_SCENE_ID;
    for (EntityClassGroup& group : game.groups) {
        game.scene->AddGroup(&group);
    }
}

void WorldBase::CollectVisibleOfList(kxCamera*, const PassRange&, kxVisibleSet&,
                                     const std::vector<MessageHandler*>&, bool) {}
void WorldBase::CollectVisible(kxCamera*, const PassRange&, std::uint32_t, kxVisibleSet&) {}
void WorldBase::CollectVisibleFiltered(kxCamera*, const PassRange&, kxVisibleSet&,
                                       const std::vector<MessageHandler*>&, std::vector<std::uint32_t>*,
                                       std::uint32_t, std::uint32_t, bool, bool) {}
void WorldBase::RenderFrame(kxCamera*, const PassRange&, kxVisibleSet&) {}
void WorldBase::ComputeMainVisibility() {}
void WorldBase::RenderPasses(kxCamera*, const PassRange&, kxVisibleSet&) {}
void WorldBase::EndFrame() {}
// The base's own LoadMaterials calls this hook, so a world that draws nothing needs the empty
// body.
void WorldBase::PrepareVisGroups(kxVisibleSet&) {}

bool WorldBase::RefuseStep(float dt) {
    // A non-finite or negative step would stop the world for good or loop here for ever, and so would
    // an accumulated time that one step no longer lowers.
    const float after = stepAccumulator + dt;
    // The last test catches rounding: near 300000 s neighbouring floats are 0.03125 apart, so
    // taking off 0.0133 gives the same number back.
    if (std::isfinite(dt) && dt >= 0.0f && after - STEP < after) {
        return false;
    }
    if (!stepRefusalLogged) {
        LogError("World step of %f s refused", dt);
        stepRefusalLogged = true;
    }
    return true;
}

std::int32_t WorldBase::StepFixed(float dt) {
    if (RefuseStep(dt)) {
        return 0;
    }
    stepAccumulator += dt;
    std::int32_t steps = 0;
    // The remainder is zero or negative and carries over, so the world runs ahead by less than one
    // step. From 0, a call with 0.02 s runs two steps and leaves about -0.0067; a following call
    // with 0.005 s only raises that to -0.0017 and runs none.
    while (stepAccumulator > 0.0f) {
        Update(STEP);
        stepAccumulator -= STEP;
        ++steps;
    }
    return steps;
}

void WorldBase::Update(float dt) {
    Engine.Input(dt);
    game.NetReceive();
    game.PollConnection();
    // Read again in each step, so a change of the setting acts from the next step, even within one
    // StepFixed call.
    const bool paused = ToInt(ConsoleVariables.GetString(u"INTPause", u"0")) != 0;
    if (!paused) {
        if (game.scene != nullptr) {
            game.scene->AddPending();
        }
        game.StepReplay(dt);
        SendToGroup(game.groups[0], kxPreUpdateName.id, dt);
        SendToGroup(game.groups[1], kxUpdateName.id, dt);
        game.AddReplayTime(dt);
        physics->CollideAll();
        physics->Step(dt);
    }
    SendToGroup(game.groups[2], kxFinalUpdateName.id, dt);
    game.NetSend();
}

void WorldBase::StepFixedServer(float dt) {
    if (RefuseStep(dt)) {
        return;
    }
    stepAccumulator += dt;
    while (stepAccumulator > 0.0f) {
        UpdateServer(STEP);
        stepAccumulator -= STEP;
    }
}

void WorldBase::UpdateServer(float dt) {
    game.NetReceive();
    if (game.scene != nullptr) {
        game.scene->AddPending();
    }
    SendToGroup(game.groups[1], kxUpdateName.id, dt);
    game.AddReplayTime(dt);
    physics->CollideAll();
    // Only the physics is scaled: at a timeScale of 0.5 the entities still get the full 1/75 s
    // while the physics advances by half of it.
    physics->Step(dt * timeScale);
    game.NetSend();
}

void WorldBase::ForgetPlacedObject(MessageHandler& object) {
    if (geometry == nullptr) {
        return;
    }
    std::vector<MessageHandler*>& owners = geometry->triangleOwners;
    std::size_t first = 0;
    std::size_t end = owners.size();
    // A world object carries its own triangle range, which spares a scan of the whole mesh; any
    // other object is searched for in all entries. The range is cut to the table: first 90 and
    // count 20 with 100 owners gives 90 to 99.
    if (const auto* placed = dynamic_cast<const kxWorldObjectBase*>(&object)) {
        first = std::min<std::size_t>(placed->collisionFirst, owners.size());
        end = std::min<std::size_t>(first + placed->collisionCount, owners.size());
    }
    for (std::size_t t = first; t < end; ++t) {
        // Entries in the range that name another owner, or none, stay as they are.
        if (owners[t] == &object) {
            owners[t] = nullptr;
        }
    }
}
