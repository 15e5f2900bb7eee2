/*
 * Builds two missions as graphs of command objects that name each other by id, and writes each
 * graph to a script file. The start trigger's targets lead to the spawn commands; an opponent's
 * spawn command leads on to its AI command, and kill events lead to a counter or an end command.
 * The objects made here go through Add before their id is used as a link.
 */
#include "data/builder/PlaneShipScript.h"

#include "core/Facing.h"
#include "data/builder/RaceScripts.h"
#include "data/builder/RangeScript.h"
#include "triggers/CameraTrigger.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityEvents.h"
#include "triggers/LogicTriggers.h"
#include "triggers/SpawnBoss.h"
#include "triggers/StartTrigger.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateChopper.h"
#include "vehicles/CreateShip.h"
#include "vehicles/ai/CreateAI.h"

#include <vector>

namespace {

const Vec3 EAST{1.0f, 0.0f, 0.0f};
const Vec3 WEST{-1.0f, 0.0f, 0.0f};
constexpr std::uint32_t COUNT_EQUAL = 0;

// The player's vehicle with its human driver and the camera in preset 0; the driver command.
kxCreateHumanDriver* AddPlayer(DemoScript& script, kxCreateEntityBase* spawn) {
    auto* human = script.Add(new kxCreateHumanDriver());
    human->EntityLinks = {spawn->id};
    auto* camera = script.Add(new kxCreateCamera());
    camera->Mode = 0;
    camera->TargetLink = spawn->id;
    // Appended, so that targets already on the start trigger stay. The spawn comes before the
    // driver and the camera, which both refer to it.
    script.start->targets.insert(script.start->targets.end(), {spawn->id, human->id, camera->id});
    return human;
}

// An AI airplane hunting the candidates: its spawn command fires its AI command.
kxCreateAirplane* AddAIAirplane(DemoScript& script, const Vec3& at, const Vec3& facing,
                                const std::vector<std::uint32_t>& candidates) {
    auto* plane = script.Add(new kxCreateAirplane());
    plane->spawnData.type = u"Demo";
    plane->spawnData.hp = 100.0f;
    plane->spawnData.maxHp = 100.0f;
    plane->spawnData.position = at;
    plane->spawnData.rotation = FacingAlong(facing);
    auto* ai = script.Add(new kxCreateAI());
    ai->candidates = candidates;
    // This replaces the whole list, so it has to come before OnKilled, which appends; the other
    // way round the kill event's link would be lost.
    plane->targets = {ai->id};
    script.start->targets.push_back(plane->id);
    return plane;
}

kxEndGame* AddEnd(DemoScript& script, std::uint8_t success) {
    auto* end = script.Add(new kxEndGame());
    end->Success = success;
    end->MenuName = u"Main.kxMenu";
    return end;
}

// A kill event on what the spawn command made, firing `then`.
void OnKilled(DemoScript& script, kxCreateEntityBase* spawn, std::uint32_t then) {
    // A new event for each call, while `then` may be shared, as the three opponents share the
    // counter.
    auto* killed = script.Add(new kxEntityKilledEvent());
    killed->targets = {then};
    spawn->targets.push_back(killed->id);
}

} // namespace

bool WriteAirplaneScript() {
    DemoScript script;
    auto* plane = script.Add(new kxCreateAirplane());
    plane->spawnData.type = u"Demo";
    plane->spawnData.hp = 100.0f;
    plane->spawnData.maxHp = 100.0f;
    plane->spawnData.position = AIRPLANE_START;
    plane->spawnData.rotation = FacingAlong(EAST);
    kxCreateHumanDriver* human = AddPlayer(script, plane);
    OnKilled(script, plane, AddEnd(script, 0)->id);

    auto* kills = script.Add(new kxCountTrigger());
    kills->Mode = COUNT_EQUAL;
    // Three kill events lead to this counter, those of two airplanes and the chopper; look at this
    // number again when opponents are added or removed.
    kills->MaxCount = 2;
    kills->targets = {AddEnd(script, 1)->id};
    // Both start 3200 units ahead of the player (from x = -700 to 2500), one 40 above and one 40
    // below his height, 150 to either side, and face him.
    for (const Vec3& at : {Vec3{2500.0f, 640.0f, -150.0f}, Vec3{2500.0f, 560.0f, 150.0f}}) {
        OnKilled(script, AddAIAirplane(script, at, WEST, {human->id}), kills->id);
    }

    auto* chopper = script.Add(new kxCreateChopper());
    chopper->spawnData.type = u"Demo";
    chopper->spawnData.position = {200.0f, 350.0f, 0.0f};
    chopper->spawnData.rotation = FacingAlong(WEST);
    auto* pilot = script.Add(new kxCreateChopperAI());
    pilot->candidates = {human->id};
    chopper->targets = {pilot->id};
    OnKilled(script, chopper, kills->id);
    script.start->targets.push_back(chopper->id);
    return script.Write(u"Scripts\\Demo\\Airplane.kxScript");
}

bool WriteShipScript() {
    DemoScript script;
    auto* ship = script.Add(new kxCreateShip());
    ship->spawnData.type = u"Demo";
    ship->spawnData.hp = 100.0f;
    ship->spawnData.maxHp = 100.0f;
    ship->spawnData.position = SHIP_START;
    ship->spawnData.rotation = FacingAlong(WEST);
    AddPlayer(script, ship);

    // Comes to (700, 206, 100): 200 above the ship's start and 200 to its side, since the ship
    // faces along x.
    const Vec3 above = Vec3Add(SHIP_START, {0.0f, 200.0f, -200.0f});
    kxSpawnBoss* boss = AddDemoBoss(script, above);
    script.start->targets.push_back(boss->id);
    // The candidate is the boss's spawn command, not the player's driver, and it already stands
    // before this airplane in the start's targets.
    AddAIAirplane(script, {-600.0f, 500.0f, -400.0f}, EAST, {boss->id});
    return script.Write(u"Scripts\\Demo\\Ship.kxScript");
}
