#include "core/console/GameCommands.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"

namespace {

void GameNotBuilt(const char* commandName) {
    LogPrintf("%S: the game is not built", commandName);
}

// Every world of "Maps\*.KXW", in sorted order, without its extension.
void QueueAllVisibility() {
    DynArray<WString> worlds = ListFiles(u"Maps\\*.KXW");
    for (std::uint32_t i = 0; i < worlds.count; ++i) {
        const WString& file = worlds.data[i];
        QueueVisibility(Substring(file, 0, static_cast<int>(file.size()) - 4));
    }
}

FunctionCommand loadScriptCommand(u"LOADSCRIPT", [](const WString&) { GameNotBuilt("LOADSCRIPT"); });
FunctionCommand loadMapCommand(u"LOADMAP", [](const WString&) { GameNotBuilt("LOADMAP"); });
FunctionCommand visMapCommand(u"VISMAP", QueueVisibility);
FunctionCommand visMapsCommand(u"VISMAPS", [](const WString&) { QueueAllVisibility(); });
FunctionCommand createSpGameCommand(u"CREATESPGAME", [](const WString&) { GameNotBuilt("CREATESPGAME"); });
FunctionCommand loadReplayCommand(u"LOADREPLAY", [](const WString&) { GameNotBuilt("LOADREPLAY"); });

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
    // The unit models and the fonts need the renderer's models and the menu system's fonts, neither of
    // which is built, so there is nothing to load even with a video device.
    MainVolumeGroup.AddChild(&EntityVolumeGroup);
    MainVolumeGroup.AddChild(&FadeVolumeGroup);
    EntityVolumeGroup.SetValue(0.0f);
    FadeVolumeGroup.SetValue(0.0f);
    MainVolumeGroup.SetValue(0.0f);
}
