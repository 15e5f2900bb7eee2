#include "data/builder/RangeScript.h"

#include "cars/commands/CreateCar.h"
#include "core/Facing.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/RaceScripts.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityEvents.h"
#include "triggers/SpawnBoss.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"

namespace {

const Vec3 EAST{1.0f, 0.0f, 0.0f};
const Vec3 START{100.0f, 0.0f, 15.0f};

} // namespace

// The start hides the menu and builds the player's gun car with its human driver, the chasing AI gun
// car and the boss; the boss's kill event shows the text and ends the game.
bool WriteRangeScript() {
    PlainHostSpace scene;
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    kxStartTrigger* start = AddDemoStart(scene);

    auto* playerCar = add(new kxCreateCar());
    playerCar->CarType = u"DemoGun";
    playerCar->Position = START;
    playerCar->Rotation = FacingAlong(EAST);
    playerCar->DriverName = u"Rider";
    auto* human = add(new kxCreateHumanDriver());
    human->EntityLinks = {playerCar->id};

    auto* chaserCar = add(new kxCreateCar());
    chaserCar->CarType = u"DemoGun";
    chaserCar->Position = {-100.0f, 0.0f, -15.0f};
    chaserCar->Rotation = FacingAlong(EAST);
    chaserCar->DriverName = u"Rider";
    auto* chaser = add(new kxCreateAIDriver());
    chaser->CarLinks = {chaserCar->id};
    chaser->TargetLinks = {playerCar->id};
    chaser->MaxVelocity = 200.0f;

    auto* boss = add(new kxSpawnBoss());
    boss->Position = RANGE_BOSS_POSITION;
    boss->Rotation = FacingAlong(Vec3{-1.0f, 0.0f, 0.0f});
    auto* down = add(new kxEntityKilledEvent());
    auto* downText = add(new kxCreateTextMessage());
    downText->Key = RANGE_BOSS_DOWN_TEXT_KEY;
    auto* toMenu = add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = u"Main.kxMenu";
    down->targets = {downText->id, toMenu->id};
    boss->targets = {down->id};

    start->targets.insert(start->targets.end(),
                          {playerCar->id, human->id, chaserCar->id, chaser->id, boss->id});
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Range.kxScript", start->id);
}
