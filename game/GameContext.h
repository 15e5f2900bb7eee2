#pragma once
// The game context: the object that owns one running game (its player slots, game module, network
// links, replay or recording and the loaded scripts), and game start, which turns a mission script into
// a running game. kxGameRoot is the client program's context. Main thread.

#include "core/EngineString.h"
#include "core/LogFile.h"
#include "core/NameId.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class MapCacheHolder;
class NetClientLink;
class NetServerLink;
class NetSpace;
class Scene;
class kxCreateCamera;
class kxGameContext;

extern const RegistryName kxGameContextName;

// The recording of the running game (the replay recorder, an entity of the scene) as the game flow
// calls it.
class GameRecorder {
public:
    virtual ~GameRecorder() = default;
    // The recording's clock, and one step of it.
    virtual float Time() const = 0;
    virtual void AddTime(float dt) = 0;
    // One event for the replay to deliver again; false when it could not be written.
    virtual bool RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                             std::uint32_t size) = 0;
    // Ends the file; nothing more is written.
    virtual void Close() = 0;
};

// Makes the recorder of a new game (an entity that also is a GameRecorder) for the file, the script and
// the context; the context adds it to the scene. Null: nothing is recorded. The replay subsystem
// registers it; null unregisters.
using RecorderFactory = MessageHandler* (*)(const WString& fileName, const WString& scriptPath,
                                            kxGameContext& context);
void RegisterRecorderFactory(RecorderFactory factory);
RecorderFactory GetRecorderFactory();

class kxGameContext : public EngineObject<kxGameContext, MessageHandler, kxGameContextName> {
public:
    static constexpr std::uint32_t RESET_FIRST_ID = 3;
    static constexpr std::uint32_t SCRIPT_FIRST_ID = 0x10000;
    static constexpr std::uint32_t GAME_FIRST_ID = 0x20000;
    static constexpr std::uint32_t CLIENT_FIRST_ID = 0x40000;
    static constexpr float NO_TIME_LIMIT = 24000000.0f;

    kxGameContext();
    // Deletes the server, closes and deletes the client, deletes the game module and closes the log.
    ~kxGameContext() override;
    kxGameContext(const kxGameContext&) = delete;
    kxGameContext& operator=(const kxGameContext&) = delete;

    // Builds the transport spaces; scene becomes the server's, else the client's, else a plain host
    // space owned by this context.
    virtual void Connect();
    // One tick of the links: the server's with (dt, pump), the client's with dt.
    virtual void UpdateNetwork(float dt, bool pump);
    // The per-frame step: a pending restart, the replay loop.
    virtual void Update(float dt);
    // Deletes the replay and the recorder and clears both pointers.
    virtual void ReleaseReplay();
    virtual Scene* GetScene();

    // Loads one script into the game, building, resetting or continuing it; the script's root ids.
    // Empty when the file is missing, the loading screen has taken over or the script has no roots.
    std::vector<std::uint32_t> LoadGame(const WString& path, bool reset, bool setScriptName,
                                        bool rebuildOnWorldChange);
    // LoadGame, then FireRootTriggers; true when roots were loaded.
    bool StartGame(const WString& path, bool reset, bool setScriptName, bool rebuildOnWorldChange);
    // The first path through LoadGame, the further ones read into the same game and fired together.
    void LoadScripts(const std::vector<WString>& paths, bool reset, bool setScriptName,
                     bool rebuildOnWorldChange);
    // Sends kxTriggerMessage to each root the scene knows, in order.
    void FireRootTriggers(std::vector<std::uint32_t> roots);
    // The first slot of that name (ignoring case), else slot 0, else a default slot.
    PlayerSlot FindPlayerSlot(const WString& name) const;

    bool IsLocal() const { return server == nullptr && client == nullptr; }
    bool IsClientOnly() const { return client != nullptr && server == nullptr; }
    // The recorder as a GameRecorder; null without one.
    GameRecorder* Recorder() const;
    // Reads a script into the game's scene (links followed, the game as the triggers' owner) and sends
    // kxTriggerPreCache to the game's pre-cache group; the roots read.
    std::vector<std::uint32_t> ReadScript(const WString& path);

    Scene* scene = nullptr;
    WString restartScript;
    std::uint8_t restartReset = 0;
    std::uint8_t restartRequested = 0;
    std::vector<PlayerSlot> slots;
    std::unique_ptr<GameMLP> game;
    std::unique_ptr<NetServerLink> server;
    std::unique_ptr<NetClientLink> client;
    NetSpace* serverSpace = nullptr;
    NetSpace* clientSpace = nullptr;
    float totalProgress = 0.0f;
    // The replay being played (an entity once in the scene); nothing is recorded while it is set.
    GameReplay* replay = nullptr;
    // The recording of the running game, an entity of the scene.
    MessageHandler* recorder = nullptr;
    std::uint8_t menuEnabled = 0;
    WString ghostFile;
    WString hudPrefix;
    std::uint32_t raceSelection[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::unique_ptr<LogFile> log;
    float pingAverage = 0.0f;
    std::uint32_t gamesBuilt = 0;
    float maxGameTime = NO_TIME_LIMIT;
    float finishWaitTime = NO_TIME_LIMIT;
    WString replayName;
    // The camera command whose scripted shot runs; only the camera command uses it.
    kxCreateCamera* activeScriptCamera = nullptr;
    // Traffic switch (-1: traffic runs) and replay-view word.
    std::int32_t trafficSwitch = -1;
    std::uint32_t replayView = 0;
    // The dedicated server's map cache, shared by all its games (not owned); null: the game's own.
    MapCacheHolder* sharedMaps = nullptr;

private:
    // The scene the game module took, null without a game module.
    Scene* AdoptedScene() const;
    // Deletes the game module (and with it its scene and the recorder); a replay leaves the scene first.
    void DeleteGame();
    // Deletes the spaces no game module adopted.
    void ReleaseSpaces();
    // Closes and releases the recorder.
    void EndRecording();
    // 0x10000, or the id after the script objects a continued game already holds.
    std::uint32_t FirstFreeScriptId() const;
    // "Replays\<date>.kxReplay", or "<LogPath><replayName>.kxReplay".
    WString RecordingFileName() const;
};
