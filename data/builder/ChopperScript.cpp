#include "data/builder/ChopperScript.h"

#include "cars/commands/CreateCar.h"
#include "core/Facing.h"
#include "data/builder/RaceScripts.h"
#include "data/builder/RangeScript.h"
#include "triggers/CameraTrigger.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/SpawnBoss.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggerTarget.h"
#include "vehicles/CreateChopper.h"

namespace {

const Vec3 CHOPPER_SCRIPT_EAST{1.0f, 0.0f, 0.0f};

} // namespace

// The start builds the player's chopper with its human driver and its camera, the boss and the AI gun
// car; the chopper's kill event puts it back on the pad, the boss's shows the text and ends the game.
bool WriteChopperScript() {
    DemoScript script;

    auto* chopper = script.Add(new kxCreateChopper());
    chopper->spawnData.type = u"Demo";
    chopper->spawnData.position = CHOPPER_PAD;
    chopper->spawnData.rotation = FacingAlong(CHOPPER_SCRIPT_EAST);
    auto* human = script.Add(new kxCreateHumanDriver());
    human->EntityLinks = {chopper->id};
    // The driver starts the camera in its default mode; the chase behind and above is preset 0.
    auto* camera = script.Add(new kxCreateCamera());
    camera->Mode = 0;
    camera->TargetLink = chopper->id;

    auto* pad = script.Add(new kxTriggerTarget());
    pad->Position = CHOPPER_PAD;
    pad->Rotation = FacingAlong(CHOPPER_SCRIPT_EAST);
    auto* shotDown = script.Add(new kxEntityKilledEvent());
    auto* back = script.Add(new kxRespawnEntity());
    back->Sources = {shotDown->id};
    back->Placements = {pad->id};
    shotDown->targets = {back->id};
    chopper->targets = {shotDown->id};

    kxSpawnBoss* boss = AddDemoBoss(script, CHOPPER_BOSS_POSITION);

    auto* gunCar = script.Add(new kxCreateCar());
    gunCar->CarType = u"DemoGun";
    gunCar->Position = {250.0f, 0.0f, 60.0f};
    gunCar->Rotation = FacingAlong(CHOPPER_SCRIPT_EAST);
    gunCar->DriverName = u"Rider";
    auto* gunner = script.Add(new kxCreateAIDriver());
    gunner->CarLinks = {gunCar->id};
    gunner->TargetLinks = {boss->id};
    gunner->MaxVelocity = 60.0f;

    script.start->targets.insert(script.start->targets.end(),
                                 {chopper->id, human->id, camera->id, boss->id, gunCar->id, gunner->id});
    return script.Write(u"Scripts\\Demo\\Chopper.kxScript");
}
