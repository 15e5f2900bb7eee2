#include "data/builder/ChopperScript.h"

#include "cars/commands/CreateCar.h"
#include "core/Facing.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/RaceScripts.h"
#include "data/builder/RangeScript.h"
#include "triggers/CameraTrigger.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/SpawnBoss.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TriggerTarget.h"
#include "vehicles/CreateChopper.h"

namespace {

const Vec3 EAST{1.0f, 0.0f, 0.0f};

} // namespace

// The start builds the player's chopper with its human driver and its camera, the boss and the AI gun
// car; the chopper's kill event puts it back on the pad, the boss's shows the text and ends the game.
bool WriteChopperScript() {
    PlainHostSpace scene;
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    kxStartTrigger* start = AddDemoStart(scene);

    auto* chopper = add(new kxCreateChopper());
    chopper->spawnData.type = u"Demo";
    chopper->spawnData.position = CHOPPER_PAD;
    chopper->spawnData.rotation = FacingAlong(EAST);
    auto* human = add(new kxCreateHumanDriver());
    human->EntityLinks = {chopper->id};
    // The driver starts the camera in its default mode; the chase behind and above is preset 0.
    auto* camera = add(new kxCreateCamera());
    camera->Mode = 0;
    camera->TargetLink = chopper->id;

    auto* pad = add(new kxTriggerTarget());
    pad->Position = CHOPPER_PAD;
    pad->Rotation = FacingAlong(EAST);
    auto* shotDown = add(new kxEntityKilledEvent());
    auto* back = add(new kxRespawnEntity());
    back->Sources = {shotDown->id};
    back->Placements = {pad->id};
    shotDown->targets = {back->id};
    chopper->targets = {shotDown->id};

    auto* boss = add(new kxSpawnBoss());
    boss->Position = CHOPPER_BOSS_POSITION;
    boss->Rotation = FacingAlong(Vec3{-1.0f, 0.0f, 0.0f});
    auto* down = add(new kxEntityKilledEvent());
    auto* downText = add(new kxCreateTextMessage());
    downText->Key = RANGE_BOSS_DOWN_TEXT_KEY;
    auto* toMenu = add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = u"Main.kxMenu";
    down->targets = {downText->id, toMenu->id};
    boss->targets = {down->id};

    auto* gunCar = add(new kxCreateCar());
    gunCar->CarType = u"DemoGun";
    gunCar->Position = {250.0f, 0.0f, 60.0f};
    gunCar->Rotation = FacingAlong(EAST);
    gunCar->DriverName = u"Rider";
    auto* gunner = add(new kxCreateAIDriver());
    gunner->CarLinks = {gunCar->id};
    gunner->TargetLinks = {boss->id};
    gunner->MaxVelocity = 60.0f;

    start->targets.insert(start->targets.end(),
                          {chopper->id, human->id, camera->id, boss->id, gunCar->id, gunner->id});
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Chopper.kxScript", start->id);
}
