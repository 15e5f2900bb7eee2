/*
 * Turns a mission script into a running game and takes it down again. LoadGame pre-reads the
 * script for its settings, builds, resets or continues the game module, then reads the script's
 * objects into the scene and returns the root ids that FireRootTriggers starts. The scene changes
 * owner on the way: Connect makes it for the context, and once a module has taken it, it dies with
 * that module. Replay, recorder and the three scene pointers therefore have to be detached or
 * cleared in step with the module.
 */
#include "game/GameContext.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/game/GameStart.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/triggers/Trigger.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/LoadScreen.h"
#include "game/ServerGame.h"
#include "platform/win32/Time.h"
#include "triggers/StartTrigger.h"
#include "ui/GameMenu.h"

#include <algorithm>

const RegistryName kxGameContextName("kxGameContext");

namespace {

RecorderFactory recorderFactory = nullptr;

// The pre-cache group among the game module's six (input, update, final, reset, destroy, pre-cache).
constexpr int PRE_CACHE_GROUP = 5;

// A replay name that would leave the log folder or name a drive.
bool IsUnsafeReplayName(const WString& name) {
    // Two dots are refused anywhere, so lap..2 is turned down as well. An empty name passes;
    // RecordingFileName tests for that first.
    return name.find_first_of(u"\\/:") != WString::npos || name.find(u"..") != WString::npos;
}

MessageHandler* AsHandler(GameReplay* replay) {
    // A cast across to another base. It gives null for a null replay as well as for one that is no
    // entity, so callers need no null test of their own.
    return dynamic_cast<MessageHandler*>(replay);
}

} // namespace

void RegisterRecorderFactory(RecorderFactory factory) {
    recorderFactory = factory;
}

RecorderFactory GetRecorderFactory() {
    return recorderFactory;
}

// Takes the menu's visibility at this moment; the flag does not follow later changes of the menu.
kxGameContext::kxGameContext() : menuEnabled(MainMenu != nullptr ? MainMenu->Visible : 0) {}

kxGameContext::~kxGameContext() {
    if (server != nullptr) {
        if (log != nullptr) {
            log->Printf("Deleting server");
        }
        server.reset();
    }
    if (client != nullptr) {
        client->Close();
        client.reset();
    }
    if (log != nullptr) {
        log->Printf("Deleting game");
    }
    // Done here rather than left to the member's own destruction, because the module's destructor
    // still reads and clears this context's pointers. The log has to outlast it for the line
    // above.
    DeleteGame();
    if (log != nullptr) {
        log->Printf("Closing log");
        log->Close();
        log.reset();
    }
    // DeleteGame returns early without a module, so the replay may still sit in a scene. It is
    // taken out before being deleted, or ReleaseSpaces would delete that scene with a dead entity
    // in it.
    if (MessageHandler* handler = AsHandler(replay); handler != nullptr && handler->owner != nullptr) {
        handler->owner->Remove(handler);
    }
    delete replay;
    replay = nullptr;
    ReleaseSpaces();
}

Scene* kxGameContext::AdoptedScene() const {
    return game != nullptr ? game->scene : nullptr;
}

void kxGameContext::DeleteGame() {
    if (game == nullptr) {
        return;
    }
    // A replay outlives the scene it was added to: it joins the next one.
    if (MessageHandler* handler = AsHandler(replay); handler != nullptr && handler->owner != nullptr) {
        handler->owner->Remove(handler);
    }
    // The recording ends while the module's script list still exists; the recorder dies with the scene.
    if (GameRecorder* recording = Recorder()) {
        recording->Close();
    }
    recorder = nullptr;
    // Noted now, because it can't be asked of the module once that is gone. Below it is only
    // compared as an address and never followed; if it is null, the tests merely set null pointers
    // to null again.
    Scene* adopted = AdoptedScene();
    // reset() empties the pointer before the module's destructor runs, so anything that looks at
    // game during the teardown finds null.
    game.reset();
    if (scene == adopted) {
        scene = nullptr;
    }
    if (serverSpace == adopted) {
        serverSpace = nullptr;
    }
    if (clientSpace == adopted) {
        clientSpace = nullptr;
    }
}

void kxGameContext::ReleaseSpaces() {
    // The spaces that no game module adopted are still the context's; each is deleted once.
    Scene* adopted = AdoptedScene();
    // After Connect, scene is the same object as one of the other two. With scene and serverSpace
    // both at A and clientSpace at B, the list becomes A, B and the second A is skipped, so A
    // isn't deleted twice.
    std::vector<Scene*> owned;
    for (Scene* space : {scene, static_cast<Scene*>(serverSpace), static_cast<Scene*>(clientSpace)}) {
        if (space != nullptr && space != adopted &&
            std::find(owned.begin(), owned.end(), space) == owned.end()) {
            owned.push_back(space);
        }
    }
    for (Scene* space : owned) {
        delete space;
    }
    scene = nullptr;
    serverSpace = nullptr;
    clientSpace = nullptr;
}

void kxGameContext::Connect() {
    // LoadGame calls DeleteGame first, so no module holds a scene here and the old spaces can all
    // go before new ones replace the pointers.
    ReleaseSpaces();
    if (server != nullptr) {
        serverSpace = server->CreateSpace(*this);
    }
    if (client != nullptr) {
        clientSpace = client->CreateSpace(*this);
    }
    // With both links present both spaces exist and the server's becomes the scene; the client's
    // stays reachable through clientSpace and is still the context's to delete.
    if (serverSpace != nullptr) {
        scene = serverSpace;
    } else if (clientSpace != nullptr) {
        scene = clientSpace;
    } else {
        if (server != nullptr || client != nullptr) {
            LogPrintf("kxGameContext: the transport gave no object space; the game runs locally");
        }
        scene = CreateHostSpace();
    }
}

void kxGameContext::UpdateNetwork(float dt, bool pump) {
    if (server != nullptr) {
        server->Tick(dt, pump);
    }
    if (client != nullptr) {
        client->Tick(dt);
    }
}

void kxGameContext::Update(float) {
    if (restartRequested != 0) {
        // Cleared before the start, not after: a trigger of the new mission may ask for another
        // restart, and that request must stand until the next Update.
        restartRequested = 0;
        // The module keeps its scriptPath through a reset, since setScriptName is false, but a
        // script that names another map rebuilds the game.
        StartGame(restartScript, restartReset != 0, false, true);
    }
    if (replay != nullptr && replay->LoopEnded()) {
        replay->Restart();
    }
}

void kxGameContext::ReleaseReplay() {
    if (replay != nullptr) {
        // An entity goes through Release; a replay that is none is deleted directly.
        if (MessageHandler* handler = AsHandler(replay)) {
            handler->Release();
        } else {
            delete replay;
        }
        replay = nullptr;
    }
    if (recorder != nullptr) {
        recorder->Release();
        recorder = nullptr;
    }
}

Scene* kxGameContext::GetScene() {
    return scene;
}

void kxGameContext::EndRecording() {
    if (recorder == nullptr) {
        return;
    }
    // Closing may clear the pointer.
    MessageHandler* ending = recorder;
    if (GameRecorder* recording = Recorder()) {
        recording->Close();
    }
    ending->Release();
    recorder = nullptr;
}

WString kxGameContext::RecordingFileName() const {
    if (!replayName.empty()) {
        if (!IsUnsafeReplayName(replayName)) {
            return Format("%s%s.kxReplay", GetVarString(ConsoleVariables.Get(u"LogPath"), WString()),
                          replayName);
        }
        LogPrintf("kxGameContext: the replay name %s leaves the log folder; the dated name is used",
                  replayName);
    }
    win32::SYSTEMTIME now{};
    win32::GetLocalTime(&now);
    // The numbers are not padded: 9:05:07 and 40 ms gives 9-5-7-40, so names don't sort by time.
    // The milliseconds keep apart two recordings begun in the same second.
    return Format("Replays\\%d-%d-%d %d-%d-%d-%d.kxReplay", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
}

std::vector<std::uint32_t> kxGameContext::ReadScript(const WString& path) {
    std::vector<std::uint32_t> roots;
    if (scene == nullptr) {
        return roots;
    }
    RegisterCreatableClasses();
    SerialReader reader;
    reader.scene = scene;
    reader.context = game != nullptr ? static_cast<TriggerOwner*>(game.get()) : nullptr;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    reader.Clear();
    if (game != nullptr) {
        std::uint8_t unused = 0;
        // Goes to the whole group, including objects of an earlier script that are still in it; a
        // reset empties the group before the new script is read.
        game->groups[PRE_CACHE_GROUP].Broadcast(kxTriggerPreCacheName.id, &unused, sizeof unused, 0);
    }
    return roots;
}

std::vector<std::uint32_t> kxGameContext::LoadGame(const WString& path, bool reset, bool setScriptName,
                                                   bool rebuildOnWorldChange) {
    // The pre-read: the script's start trigger publishes the world, the loading menu and the textures.
    if (!LoadScriptDump(path)) {
        LogPrintf("Failed loading %s", path);
        return {};
    }
    const MissionSettings settings = PublishedMissionSettings();
    TextureFactory().SetFirstFolder(settings.MissionTextureDir);

    enum class Mode {
        Build,
        Reset,
        Continue
    };
    Mode mode = Mode::Continue;
    // Say map A is running and the script names map B. With rebuildOnWorldChange the game is built
    // anew, whatever reset says; without it, reset decides between resetting and continuing, and
    // the world stays A.
    if (game == nullptr ||
        (rebuildOnWorldChange && !EqualsNoCase(game->worldPath, settings.MissionMapPath))) {
        mode = Mode::Build;
    } else if (reset) {
        mode = Mode::Reset;
    }

    if (mode == Mode::Build) {
        // The old module goes before Connect, which replaces the scene pointers that DeleteGame
        // compares.
        DeleteGame();
        Connect();
    } else if (mode == Mode::Reset) {
        scene->nextId = RESET_FIRST_ID;
        // The old mission's recording ends here; the new mission gets a file of its own.
        EndRecording();
    }

    // A continued game still has its recorder and keeps it. The recorder joins the scene before a
    // new module is built, ahead of the module's camera and script game.
    if (replay == nullptr && recorder == nullptr && recorderFactory != nullptr &&
        GetVarInt(ConsoleVariables.Get(u"RecordReplay"), 1) != 0) {
        recorder = recorderFactory(RecordingFileName(), path, *this);
        if (recorder != nullptr) {
            scene->Add(recorder);
        }
    }
    // Catches a replay that DeleteGame took out of the old scene; in a reset or continued game it
    // already has an owner and stays put.
    if (MessageHandler* handler = AsHandler(replay); handler != nullptr && handler->owner == nullptr) {
        scene->Add(handler);
    }

    std::vector<MessageHandler*> snapshot;
    if (mode == Mode::Build) {
        ++gamesBuilt;
        // The module's constructor runs while game is still null; code it reaches can find the
        // module through CurrentGame, not through the context.
        game = std::make_unique<GameMLP>(*this, settings.MissionMapPath, path);
        game->scripts.push_back(path);
        const bool testBuild = GetVarInt(ConsoleVariables.Get(u"TESTBUILD"), 0) != 0;
        // A server game has no display, in a test build too: its world loads at once.
        if ((Engine.video != nullptr || testBuild) && !IsA(kxServerGameName.id)) {
            Engine.PushMLP(new kxLoadScreen(settings.MissionLoadScreen, *this), true);
            // An empty result here is no failure: the loading screen has taken over, and StartGame
            // returns false all the same.
            return {};
        }
        while (!game->IsLoaded()) {
            game->LoadStep();
        }
        kxGameRoot* root = CurrentGameRoot();
        if (Engine.currentModule == nullptr && root != nullptr && root->game != nullptr) {
            Engine.PushMLP(root->game.get(), true);
        }
    } else if (mode == Mode::Reset) {
        if (setScriptName) {
            game->scriptPath = path;
        }
        // Leaves the scene's depth raised until EndReset below, so the new script is read while
        // removals are still held back. A return added between the two would leave them held.
        game->Reset(snapshot);
        game->scripts.assign(1, path);
    }

    scene->nextId = FirstFreeScriptId();
    std::vector<std::uint32_t> roots = ReadScript(path);
    if (mode == Mode::Reset) {
        game->EndReset();
    }
    // Objects made from now on are numbered above the script range, and those of a pure client in
    // a range of their own.
    scene->nextId = IsClientOnly() ? CLIENT_FIRST_ID : GAME_FIRST_ID;
    if (IsLocal()) {
        Engine.frameTimer.Start();
    }
    return roots;
}

std::uint32_t kxGameContext::FirstFreeScriptId() const {
    // A game continued with another script keeps the first one's objects: the new ones follow them.
    auto above = scene->idMap.lower_bound(GAME_FIRST_ID);
    if (above != scene->idMap.begin() && std::prev(above)->first >= SCRIPT_FIRST_ID) {
        return std::prev(above)->first + 1;
    }
    return SCRIPT_FIRST_ID;
}

bool kxGameContext::StartGame(const WString& path, bool reset, bool setScriptName,
                              bool rebuildOnWorldChange) {
    std::vector<std::uint32_t> roots = LoadGame(path, reset, setScriptName, rebuildOnWorldChange);
    // Taken before the move, which gives the list away.
    const bool started = !roots.empty();
    FireRootTriggers(std::move(roots));
    return started;
}

void kxGameContext::LoadScripts(const std::vector<WString>& paths, bool reset, bool setScriptName,
                                bool rebuildOnWorldChange) {
    if (paths.empty()) {
        LogPrintf("kxGameContext: LoadScripts has no script to load");
        return;
    }
    std::vector<std::uint32_t> roots = LoadGame(paths.front(), reset, setScriptName, rebuildOnWorldChange);
    if (!roots.empty()) {
        // The first script's triggers run before any further script is read. The further roots
        // wait until all of those are read, so they can reach each other's objects.
        FireRootTriggers(std::move(roots));
        std::vector<std::uint32_t> further;
        for (std::size_t k = 1; k < paths.size(); ++k) {
            const std::vector<std::uint32_t> read = ReadScript(paths[k]);
            further.insert(further.end(), read.begin(), read.end());
        }
        FireRootTriggers(std::move(further));
    }
    if (game != nullptr) {
        // Also done when no roots came back, so the full list is on the module while a loading
        // screen runs.
        game->scripts = paths;
    }
}

void kxGameContext::FireRootTriggers(std::vector<std::uint32_t> roots) {
    for (std::uint32_t rootId : roots) {
        // Each root is looked up only when its turn comes, and scene is tested again, because an
        // earlier trigger may have removed either.
        MessageHandler* root = scene != nullptr ? scene->Find(rootId) : nullptr;
        if (root != nullptr) {
            std::uint32_t value = 0;
            root->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
        }
    }
    if (IsLocal()) {
        Engine.frameTimer.Start();
    }
}

PlayerSlot kxGameContext::FindPlayerSlot(const WString& name) const {
    for (const PlayerSlot& slot : slots) {
        if (EqualsNoCase(slot.name, name)) {
            return slot;
        }
    }
    // A replay's game may hold no slot at all.
    return slots.empty() ? PlayerSlot() : slots.front();
}

GameRecorder* kxGameContext::Recorder() const {
    return dynamic_cast<GameRecorder*>(recorder);
}
