#include "core/console/GameCommands.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/Subsystems.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/game/GameServices.h"
#include "core/game/GameStart.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialWriter.h"

#include <memory>

namespace {

// The game flow, or null (logged) while the game is not built.
GameFlow* GameFlowFor(const char* commandName) {
    GameFlow* flow = GetGameFlow();
    if (flow == nullptr) {
        LogPrintf("%S: the game is not built", commandName);
    }
    return flow;
}

// The current game root, or null (logged).
GameRoot* GameRootFor(const char* commandName) {
    GameFlow* flow = GameFlowFor(commandName);
    if (flow == nullptr) {
        return nullptr;
    }
    GameRoot* root = flow->CurrentGameRoot();
    if (root == nullptr) {
        LogPrintf("%S: there is no game root", commandName);
    }
    return root;
}

void LoadScript(const WString& scriptName) {
    GameRoot* root = GameRootFor("LOADSCRIPT");
    if (root == nullptr) {
        return;
    }
    root->Reset();
    StartScriptGame(Format("Scripts\\%s.kxScript", scriptName), 1);
}

// The start trigger of a bare world, from the factory list, with its world path set; null (logged)
// while the mission triggers have not registered it.
MessageHandler* MakeStartTrigger(const WString& worldPath) {
    RegisterCreatableClasses();
    const NameId classId = HashName("kxStartTrigger");
    StartTriggerWorldPathSetter setWorldPath = GetStartTriggerWorldPath();
    for (Factory* factory : CreatableClassFactories()) {
        if (factory->classId != classId) {
            continue;
        }
        MessageHandler* trigger = setWorldPath != nullptr ? factory->Create() : nullptr;
        if (trigger != nullptr) {
            setWorldPath(*trigger, worldPath);
        }
        return trigger;
    }
    return nullptr;
}

// Starts the world with a generated start script "Temp.kxScript", then the night atmosphere.
void LoadMap(const WString& worldName) {
    GameRoot* root = GameRootFor("LOADMAP");
    if (root == nullptr) {
        return;
    }
    root->Reset();
    std::unique_ptr<Scene> space(CreateHostSpace());
    if (space == nullptr) {
        LogPrintf("LOADMAP: there is no object space for the start script");
        return;
    }
    MessageHandler* trigger = MakeStartTrigger(Format("Maps\\%s.KXW", worldName));
    if (trigger == nullptr) {
        LogPrintf("LOADMAP: the start trigger kxStartTrigger is not registered");
        return;
    }
    space->Add(trigger);
    SerialWriter writer;
    writer.scene = space.get();
    writer.dataRevision = SERIAL_DATA_REVISION;
    // An old "Temp.kxScript" would start the wrong world.
    if (!writer.WriteOne(u"Temp.kxScript", trigger->id)) {
        LogPrintf("LOADMAP: Temp.kxScript could not be written");
        return;
    }
    space.reset();
    root->LoadScripts({u"Temp.kxScript", u"Scripts\\Atmosphere\\Night.kxScript"}, true, true, true);
}

void CreateSpGame(const WString& scriptName) {
    if (GameFlowFor("CREATESPGAME") != nullptr) {
        StartQuickGame(Format("Scripts\\%s.kxScript", scriptName));
    }
}

// The replay shows under its own page when the front end has one.
void LoadReplay(const WString& replayName) {
    if (GameFlowFor("LOADREPLAY") == nullptr) {
        return;
    }
    GameRoot* root = StartReplay(Format("%s.kxReplay", replayName));
    ReplayPageOpener openPage = GetReplayPageOpener();
    if (root != nullptr && openPage != nullptr) {
        openPage(*root);
    }
}

// Every world of "Maps\*.KXW", in sorted order, without its extension.
void QueueAllVisibility() {
    DynArray<WString> worlds = ListFiles(u"Maps\\*.KXW");
    for (std::uint32_t i = 0; i < worlds.count; ++i) {
        const WString& file = worlds.data[i];
        QueueVisibility(Substring(file, 0, static_cast<int>(file.size()) - 4));
    }
}

FunctionCommand loadScriptCommand(u"LOADSCRIPT", LoadScript);
FunctionCommand loadMapCommand(u"LOADMAP", LoadMap);
FunctionCommand visMapCommand(u"VISMAP", QueueVisibility);
FunctionCommand visMapsCommand(u"VISMAPS", [](const WString&) { QueueAllVisibility(); });
FunctionCommand createSpGameCommand(u"CREATESPGAME", CreateSpGame);
FunctionCommand loadReplayCommand(u"LOADREPLAY", LoadReplay);

} // namespace

void QueueVisibility(const WString& worldName) {
    CommandQueue* queue = TheCommandQueue;
    if (queue == nullptr || CanOpenPlainFile(u"Maps\\" + worldName + u".KXV")) {
        return;
    }
    queue->Add(u"LoadMap", worldName);
    ExecuteCommandFile(u"Vis.cfg", false);
    queue->Add(u"VisSave", u"Maps\\" + worldName + u"_Pre.KXV");
    queue->Add(u"VisMerge", WString());
    queue->Add(u"VisSave", u"Maps\\" + worldName + u".KXV");
}

void RegisterGameCommands() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    ConsoleCommand* const commands[] = {
        &loadScriptCommand, &loadMapCommand,      &visMapCommand,
        &visMapsCommand,    &createSpGameCommand, &loadReplayCommand,
    };
    for (ConsoleCommand* command : commands) {
        Engine.AddCommand(command);
    }
    EnterSubsystemCommands();
    // With a video device: the renderer's unit models, then the menu system's fonts.
    if (Engine.video != nullptr) {
        RunDeviceSetupSteps();
    }
    MainVolumeGroup.AddChild(&EntityVolumeGroup);
    MainVolumeGroup.AddChild(&FadeVolumeGroup);
    EntityVolumeGroup.SetValue(0.0f);
    FadeVolumeGroup.SetValue(0.0f);
    MainVolumeGroup.SetValue(0.0f);
}
