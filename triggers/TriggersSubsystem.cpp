/*
 * Ties the trigger classes to the names under which they can be created, and installs the few
 * hooks that go with them. Each class is entered as a pair of text name and Create instance, so a
 * factory call by name ends in that type's default constructor. The remaining calls enter further
 * names, the world-path hook of the start trigger and a release step for the music worker. A
 * second run repeats the registrations but adds no second release step.
 */
#include "triggers/TriggersSubsystem.h"

#include "core/Subsystems.h"
#include "core/game/GameServices.h"
#include "core/objects/CreatableClasses.h"
#include "triggers/BuildingTrigger.h"
#include "triggers/CameraTrigger.h"
#include "triggers/CreateSound.h"
#include "triggers/DestroyCommands.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityCache.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/GiveItem.h"
#include "triggers/HUDLink.h"
#include "triggers/HurtEntity.h"
#include "triggers/KeyTrigger.h"
#include "triggers/LogicTriggers.h"
#include "triggers/Modifiers.h"
#include "triggers/MultiplayerTriggers.h"
#include "triggers/PlayMusic.h"
#include "triggers/PlayerCarTrigger.h"
#include "triggers/ResetTrigger.h"
#include "triggers/ScreenImage.h"
#include "triggers/ScriptLink.h"
#include "triggers/ScriptParameter.h"
#include "triggers/ScriptSync.h"
#include "triggers/SpawnBoss.h"
#include "triggers/SpawnPedestrians.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TimeScalar.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerTarget.h"
#include "triggers/VolumeTrigger.h"

#include <new>

namespace {

// One function per class with a common signature, so that differing constructors fit the same
// function pointer. The caller receives a bare pointer and with it the new object.
template <typename T>
MessageHandler* Create() {
    // When memory for the object runs out the result is null instead of an exception; an exception
    // thrown by the constructor itself still gets through.
    return new (std::nothrow) T();
}

// Lets the world path be set through the general MessageHandler type, with the start trigger's own
// type known only here.
void SetStartTriggerWorldPath(MessageHandler& trigger, const WString& worldPath) {
    // The pointer form of the cast gives null for another class, so such a trigger is left as it
    // was.
    if (auto* start = dynamic_cast<kxStartTrigger*>(&trigger)) {
        start->MapPath = worldPath;
    }
}

} // namespace

// The test fixtures call this before each test, so it has to bear repeated calls within one
// process.
void RegisterTriggersSubsystem() {
    // The text and the template argument are not checked against each other by the compiler: a
    // mismatched pair would build and then create the wrong class under that name.
    RegisterCreatableClass("kxStartTrigger", Create<kxStartTrigger>);
    RegisterCreatableClass("kxCountTrigger", Create<kxCountTrigger>);
    RegisterCreatableClass("kxDelayTrigger", Create<kxDelayTrigger>);
    RegisterCreatableClass("kxEnableTrigger", Create<kxEnableTrigger>);
    RegisterCreatableClass("kxDisableTrigger", Create<kxDisableTrigger>);
    RegisterCreatableClass("kxDummyTrigger", Create<kxDummyTrigger>);
    RegisterCreatableClass("kxRandomTrigger", Create<kxRandomTrigger>);
    RegisterCreatableClass("kxTimeTrigger", Create<kxTimeTrigger>);
    RegisterCreatableClass("kxTriggerTarget", Create<kxTriggerTarget>);
    RegisterCreatableClass("kxResetTrigger", Create<kxResetTrigger>);
    RegisterCreatableClass("kxScriptClean", Create<kxScriptClean>);
    RegisterCreatableClass("kxTimeScalar", Create<kxTimeScalar>);
    RegisterCreatableClass("kxEntityKilledEvent", Create<kxEntityKilledEvent>);
    RegisterCreatableClass("kxDamageTrigger", Create<kxDamageTrigger>);
    RegisterCreatableClass("kxHurtEntity", Create<kxHurtEntity>);
    RegisterCreatableClass("kxRespawnEntity", Create<kxRespawnEntity>);
    RegisterCreatableClass("kxRemoveEntity", Create<kxRemoveEntity>);
    RegisterCreatableClass("kxHideEntity", Create<kxHideEntity>);
    RegisterCreatableClass("kxEntityCache", Create<kxEntityCache>);
    RegisterCreatableClass("kxCompareTrigger", Create<kxCompareTrigger>);
    RegisterCreatableClass("kxControlItem", Create<kxControlItem>);
    RegisterCreatableClass("kxDestroyAIDriver", Create<kxDestroyAIDriver>);
    RegisterCreatableClass("kxDestroyEntity", Create<kxDestroyEntity>);
    RegisterCreatableClass("kxDestroySound", Create<kxDestroySound>);
    RegisterCreatableClass("kxCreateSound", Create<kxCreateSound>);
    RegisterCreatableClass("kxKeyTrigger", Create<kxKeyTrigger>);
    RegisterCreatableClass("kxCreateTextMessage", Create<kxCreateTextMessage>);
    RegisterCreatableClass("kxCutSceneBars", Create<kxCutSceneBars>);
    RegisterCreatableClass("kxEndGame", Create<kxEndGame>);
    RegisterCreatableClass("kxPlayMusic", Create<kxPlayMusic>);
    RegisterCreatableClass("kxScriptLink", Create<kxScriptLink>);
    RegisterCreatableClass("kxScriptSync", Create<kxScriptSync>);
    RegisterCreatableClass("kxGiveItem", Create<kxGiveItem>);
    RegisterCreatableClass("kxHUDLink", Create<kxHUDLink>);
    RegisterCreatableClass("kxVolumeTrigger", Create<kxVolumeTrigger>);
    // This and kxLeaveEvent are aliases of one template, kxVolumeEvent. They are separate types
    // with separate handler tables, so each needs its own entry.
    RegisterCreatableClass("kxEnterEvent", Create<kxEnterEvent>);
    RegisterCreatableClass("kxLeaveEvent", Create<kxLeaveEvent>);
    RegisterCreatableClass("kxBuildingTrigger", Create<kxBuildingTrigger>);
    RegisterCreatableClass("kxCreateCamera", Create<kxCreateCamera>);
    RegisterCreatableClass("kxScreenImage", Create<kxScreenImage>);
    RegisterCreatableClass("kxTextNote", Create<kxTextNote>);
    RegisterCreatableClass("kxShowModel", Create<kxShowModel>);
    // Script parameters, multiplayer commands and the boss and pedestrian spawners.
    RegisterCreatableClass("kxScriptParameter", Create<kxScriptParameter>);
    RegisterScriptParameterNames();
    RegisterCreatableClass("kxMPCreateCar", Create<kxMPCreateCar>);
    RegisterCreatableClass("kxMPAction", Create<kxMPAction>);
    RegisterCreatableClass("kxMPScoreMenu", Create<kxMPScoreMenu>);
    RegisterCreatableClass("kxSpawnBoss", Create<kxSpawnBoss>);
    RegisterCreatableClass("kxSpawnPedestrians", Create<kxSpawnPedestrians>);
    RegisterCreatableClass("kxCreateHumanDriver", Create<kxCreateHumanDriver>);
    RegisterCreatableClass("kxCreateAIDriver", Create<kxCreateAIDriver>);
    RegisterCreatableClass("kxModifyPed", Create<kxModifyPed>);
    RegisterCreatableClass("kxPlayerCarTrigger", Create<kxPlayerCarTrigger>);
    RegisterCreatableClass("kxNearEvent", Create<kxNearEvent>);
    RegisterCreatableClass("kxModifyCharacter", Create<kxModifyCharacter>);
    RegisterCreatableClass("kxCreateCharacterAI", Create<kxCreateCharacterAI>);
    RegisterCreatePlayerName();
    RegisterEntityEventNames();
    // Hands over the function itself; it runs later, when a caller has both a trigger and a world
    // path.
    RegisterStartTriggerWorldPath(SetStartTriggerWorldPath);
    // Outlives the call, so the flag still holds on the next one. Without it each repeated call
    // would add ShutdownMusicWorker to the release steps again.
    static bool releaseRegistered = false;
    if (!releaseRegistered) {
        releaseRegistered = true;
        RegisterReleaseStep(ShutdownMusicWorker);
    }
}
