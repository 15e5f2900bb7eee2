#include "data/builder/ChaseScript.h"

#include "cars/commands/CreateCar.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "core/Facing.h"
#include "core/Math.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/EditorScript.h"
#include "data/builder/RaceScripts.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/HUDLink.h"
#include "triggers/HurtEntity.h"
#include "triggers/LogicTriggers.h"
#include "triggers/Modifiers.h"
#include "triggers/ScreenImage.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TriggerTarget.h"
#include "triggers/VolumeTrigger.h"

#include <numbers>

namespace {

const Vec3 CHASE_SCRIPT_EAST{1.0f, 0.0f, 0.0f};
// The eastern street between the crossing and the wall: the start, and the gate short of the wall.
const Vec3 START{100.0f, 0.0f, 15.0f};
const Vec3 GATE{450.0f, 0.0f, 0.0f};
constexpr float GATE_RADIUS = 40.0f;
// The count's comparisons.
constexpr std::uint32_t COUNT_EQUAL = 0;
constexpr std::uint32_t COUNT_LESS = 2;
// The pedestrians' mode that stands and watches the target.
constexpr std::uint32_t PED_WATCH = 0;

} // namespace

// The start hides the menu and builds the cars, the figures and their drivers, then the gate and the
// HUD. The gate's enter event hurts what entered, puts it back at the start and counts the pass; the
// third count ends the game. The player's car tells a kill event when it is wrecked, which shows a text.
bool WriteChaseScript() {
    PlainHostSpace scene;
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    kxStartTrigger* start = AddDemoStart(scene);

    // The player: the car, the Runner on the grass beside it, and the human driver over both.
    auto* playerCar = add(new kxCreateCar());
    playerCar->CarType = u"Demo";
    playerCar->Position = START;
    playerCar->Rotation = FacingAlong(CHASE_SCRIPT_EAST);
    playerCar->DriverName = u"Rider";
    auto* wrecked = add(new kxEntityKilledEvent());
    auto* wreckedText = add(new kxCreateTextMessage());
    wreckedText->Key = CHASE_WRECKED_TEXT_KEY;
    wrecked->targets = {wreckedText->id};
    playerCar->targets = {wrecked->id};
    auto* runner = add(new kxCreateCharacter());
    runner->spawnData.name = u"Runner";
    runner->spawnData.position = {START.x - 20.0f, 0.0f, 55.0f};
    runner->spawnData.rotation = FacingFigure({0.0f, 0.0f, -1.0f});
    auto* human = add(new kxCreateHumanDriver());
    human->EntityLinks = {playerCar->id, runner->id};
    start->targets.insert(start->targets.end(), {playerCar->id, runner->id, human->id});

    // The patrol car behind the player chases the player's car; a traffic car comes down the
    // north-south street's lane toward the crossing.
    auto* chaserCar = add(new kxCreateCar());
    chaserCar->CarType = u"DemoCop";
    chaserCar->Position = {-100.0f, 0.0f, -15.0f};
    chaserCar->Rotation = FacingAlong(CHASE_SCRIPT_EAST);
    chaserCar->DriverName = u"Rider";
    chaserCar->LightsOn = 1;
    auto* chaser = add(new kxCreateAIDriver());
    chaser->CarLinks = {chaserCar->id};
    chaser->TargetLinks = {playerCar->id};
    chaser->TurnOnHorn = 1;
    chaser->TurnOnLights = 1;
    chaser->MaxVelocity = 300.0f;
    auto* trafficCar = add(new kxCreateCar());
    trafficCar->CarType = u"Demo";
    trafficCar->Position = {20.0f, 0.0f, 500.0f};
    trafficCar->DriverName = u"Rider";
    auto* traffic = add(new kxCreateAIDriver());
    traffic->CarLinks = {trafficCar->id};
    traffic->FollowPath = 1;
    start->targets.insert(start->targets.end(), {chaserCar->id, chaser->id, trafficCar->id, traffic->id});

    // Three Walkers on the grass by the gate, then the change that makes them watch the player.
    auto* watch = add(new kxModifyPed());
    watch->SetMode = 1;
    watch->Mode = PED_WATCH;
    watch->TargetTrigger = human->id;
    for (const Vec3& at :
         {Vec3{300.0f, 0.0f, -60.0f}, Vec3{380.0f, 0.0f, 62.0f}, Vec3{470.0f, 0.0f, -62.0f}}) {
        auto* ped = add(new kxCreatePed());
        ped->pedType = u"Walker";
        ped->position = {at.x, WALKER_GROUND, at.z};
        ped->rotation = FacingFigure({0.0f, 0.0f, at.z < 0.0f ? 1.0f : -1.0f});
        start->targets.push_back(ped->id);
        watch->Subjects.push_back(ped->id);
    }
    start->targets.push_back(watch->id);

    // The gate: a marker with an arrow over it pointing down, the volume riding with it, and the HUD's
    // arrow toward it.
    auto* gate = add(new kxTriggerTarget());
    gate->Position = GATE;
    gate->Rotation = FacingAlong(CHASE_SCRIPT_EAST);
    auto* arrow = add(new kxShowModel());
    arrow->Subjects = {gate->id};
    arrow->Offset = Vec3{0.0f, 50.0f, 0.0f};
    arrow->Rotation = Quat::FromAxisAngle(Vec3{1.0f, 0.0f, 0.0f}, std::numbers::pi_v<float> / 2.0f);
    auto* volume = add(new kxVolumeTrigger());
    volume->Radius = GATE_RADIUS;
    volume->AttachLinks = {gate->id};
    volume->SourceLinks = {playerCar->id};
    auto* entered = add(new kxEnterEvent());
    volume->EnterLinks = {entered->id};
    auto* pointer = add(new kxHUDLink());
    pointer->DisplayKind = kxHUDLink::KIND_ARROW;
    pointer->Links = {gate->id};
    start->targets.insert(start->targets.end(), {arrow->id, volume->id, pointer->id});

    // A pass: the hurt, back to the start, the count shown as "passes/3", and the end after the third.
    auto* hurt = add(new kxHurtEntity());
    hurt->Subjects = {entered->id};
    hurt->DamageType = 2;
    hurt->Damage = CHASE_GATE_DAMAGE;
    entered->targets = {hurt->id};
    auto* startMarker = add(new kxTriggerTarget());
    startMarker->Position = START;
    startMarker->Rotation = FacingAlong(CHASE_SCRIPT_EAST);
    auto* back = add(new kxRespawnEntity());
    back->Sources = {entered->id};
    back->Placements = {startMarker->id};
    auto* passes = add(new kxCountTrigger());
    passes->Mode = COUNT_LESS;
    passes->MaxCount = CHASE_PASSES;
    hurt->targets = {back->id, passes->id};
    auto* shown = add(new kxHUDLink());
    shown->DisplayKind = kxHUDLink::KIND_SPACE1;
    shown->TextFormat = 2; // "Inc/Max"
    shown->Links = {passes->id};
    start->targets.push_back(shown->id);
    auto* last = add(new kxCountTrigger());
    last->Mode = COUNT_EQUAL;
    last->MaxCount = CHASE_PASSES - 1;
    passes->targets = {last->id};
    auto* toMenu = add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = u"Main.kxMenu";
    last->targets = {toMenu->id};

    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Chase.kxScript", start->id);
}
