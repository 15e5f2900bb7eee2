/*
 * Builds a script as trigger objects in a DemoScript's scene, wires them by id and has the script
 * written from its start. A trigger joins the scene through Add before its id goes into another's
 * list. The start fires the cars, their drivers and the boss, while the boss's own chain hangs
 * from the boss and waits for its death.
 */
#include "data/builder/RangeScript.h"

#include "cars/commands/CreateCar.h"
#include "core/Facing.h"
#include "data/builder/RaceScripts.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityEvents.h"
#include "triggers/SpawnBoss.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"

namespace {

const Vec3 RANGE_SCRIPT_EAST{1.0f, 0.0f, 0.0f};
const Vec3 RANGE_SCRIPT_START{100.0f, 0.0f, 15.0f};

} // namespace

// The start hides the menu and builds the player's gun car with its human driver, the chasing AI gun
// car and the boss; the boss's kill event shows the text and ends the game.
kxSpawnBoss* AddDemoBoss(DemoScript& script, const Vec3& position) {
    auto* boss = script.Add(new kxSpawnBoss());
    boss->Position = position;
    boss->Rotation = FacingAlong(Vec3{-1.0f, 0.0f, 0.0f});
    auto* down = script.Add(new kxEntityKilledEvent());
    auto* downText = script.Add(new kxCreateTextMessage());
    downText->Key = RANGE_BOSS_DOWN_TEXT_KEY;
    auto* toMenu = script.Add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = u"Main.kxMenu";
    // The text is linked ahead of the end game.
    down->targets = {downText->id, toMenu->id};
    boss->targets = {down->id};
    return boss;
}

bool WriteRangeScript() {
    DemoScript script;

    auto* playerCar = script.Add(new kxCreateCar());
    playerCar->CarType = u"DemoGun";
    playerCar->Position = RANGE_SCRIPT_START;
    playerCar->Rotation = FacingAlong(RANGE_SCRIPT_EAST);
    playerCar->DriverName = u"Rider";
    auto* human = script.Add(new kxCreateHumanDriver());
    human->EntityLinks = {playerCar->id};

    auto* chaserCar = script.Add(new kxCreateCar());
    chaserCar->CarType = u"DemoGun";
    // The chaser starts 200 behind the player (x -100 against 100) and 30 to the side (z -15
    // against 15), facing the same way.
    chaserCar->Position = {-100.0f, 0.0f, -15.0f};
    chaserCar->Rotation = FacingAlong(RANGE_SCRIPT_EAST);
    chaserCar->DriverName = u"Rider";
    auto* chaser = script.Add(new kxCreateAIDriver());
    chaser->CarLinks = {chaserCar->id};
    chaser->TargetLinks = {playerCar->id};
    chaser->MaxVelocity = 200.0f;

    kxSpawnBoss* boss = AddDemoBoss(script, RANGE_BOSS_POSITION);

    // Appended rather than assigned, because the start already holds the end game that
    // AddDemoStart links and that has to fire first. Each car stands before the driver that links
    // to it, and the player's car before the chaser that targets it.
    script.start->targets.insert(script.start->targets.end(),
                                 {playerCar->id, human->id, chaserCar->id, chaser->id, boss->id});
    return script.Write(u"Scripts\\Demo\\Range.kxScript");
}
