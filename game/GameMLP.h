#pragma once
// The game module: the top-level engine module "Game" that runs one game. It owns the world, the game
// camera and the script game, runs the world's load steps and turns the engine's input, update and
// render calls into the game's. It is the world's game, the triggers' owner and their game. The newest
// module on a thread is that thread's current game.

#include "core/EngineString.h"
#include "core/MLP.h"
#include "core/triggers/TriggerOwner.h"
#include "triggers/TriggerGame.h"
#include "world/WorldGame.h"
#include "world/game/MapCache.h"

#include <cstdint>
#include <memory>
#include <vector>

class WorldBase;
class kxEntityCamera;
class kxGameContext;
class kxScriptGame;

class GameMLP : public MLP, public WorldGame, public TriggerOwner, public TriggerGame {
public:
    using LoadStepFunction = float (WorldBase::*)(std::int32_t& subStep);

    GameMLP(kxGameContext& context, const WString& worldPath, const WString& scriptPath);
    ~GameMLP() override;

    // One call of the current load step; the progress of all steps, 0 to 1.
    float LoadStep();
    bool IsLoaded() const { return loaded != 0; }
    // The two halves of a game reset: the reset and destroy groups' members into the snapshot, the
    // reset and destroy messages sent; then the queued deletions done.
    void Reset(std::vector<MessageHandler*>& snapshot);
    void EndReset();

    void Input(float dt) override;
    void Update(float dt) override;
    void Render() override;
    void Activate() override;
    void Deactivate() override;
    void OnPop() override {}

    // WorldGame
    Scene* ContextScene() override;
    void NetReceive() override;
    void NetSend() override;
    void PollConnection() override;
    void StepReplay(float dt) override;
    void AddReplayTime(float dt) override;
    kxCamera* MainCamera() override;
    const WString& WorldFileName() override { return worldPath; }
    MLP& CommandMap() override { return *this; }
    MapCacheHolder& MapCaches() override { return mapCaches; }

    // TriggerOwner
    bool HasHostSpace() const override;
    bool HasClientSpace() const override;
    bool ReplayPlaying() const override;
    void SendToAllConnections(std::uint32_t objectId, NameId messageId, const void* payload,
                              std::uint32_t size) override;

    // TriggerGame
    void WriteGameLog(const WString& line) override;
    void SetStartHold(bool hold) override;
    void AddHoldImage(std::uint32_t sceneId) override;
    float TimeScale() const override { return timeScale; }
    void SetTimeScale(float scale) override { timeScale = scale; }
    float UnscaledFrameTime() const override;
    void SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) override;
    bool HasReplayRecorder() const override;
    float ReplayRecorderTime() const override;
    void RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                     std::uint32_t size) override;
    WString GhostFile() const override;
    WString ScriptPath() const override { return scriptPath; }
    void RequestRestart(const WString& script, bool reset) override;
    std::vector<std::uint32_t> ServerConnections() const override;
    void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) override;
    void SendToServer(std::uint32_t objectId, NameId messageId, const void* payload,
                      std::uint32_t size) override;
    void CloseServer() override;
    void SetMenuEnabled(std::uint8_t enabled) override;
    void ShowMessage(std::uint32_t kind, std::uint32_t key) override;
    void PushHUD(const WString& menuName) override;
    void RemoveHUD(const WString& menuName) override;
    kxCamera* GameCamera() override;
    ShaderVarSet* RenderVariables() override;
    bool GetMapPosition(const Vec3& position, Vec2& outScreen) override;
    ShaderInstance* MapShader() override;
    PhysicsSpace* Physics() override;
    std::vector<WorldObjectEntry> WorldObjects() override;
    VisData* VisibilityOverride() override;
    void SetVisibilityOverride(VisData* data) override;
    std::uint32_t VisibilityBaseIndex() override;
    VisLinks VisibilityLinks() override;
    ShaderVarSet* WorldShaderVariables() override;
    std::uint32_t GameCameraMode() override;
    void SetGameCameraMode(std::uint32_t mode) override;
    void SetGameCameraTarget(std::uint32_t sceneId) override;
    kxCreateCamera* ActiveScriptCamera() override;
    void SetActiveScriptCamera(kxCreateCamera* command) override;

    kxGameContext* context;
    WString scriptPath;
    WString worldPath;
    std::vector<WString> scripts;
    std::int32_t loadSubStep = 0;
    std::vector<LoadStepFunction> loadSteps;
    std::uint32_t loadIndex = 0;
    std::uint8_t loaded = 0;
    // WorldGame's groups, in order: input, update, final, reset, destroy, pre-cache.
    kxScriptGame* scriptGame = nullptr;
    std::unique_ptr<WorldBase> world;
    ShaderVarSet* shaderVars = nullptr;
    PhysicsSpace* physicsSpace = nullptr;
    kxEntityCamera* camera = nullptr;
    std::uint8_t paused = 0;
    float pauseFade = 0.0f;
    std::uint8_t hold = 0;
    float holdFade = 0.0f;
    std::vector<std::uint32_t> heldEntities;
    float timeScale = 1.0f;
    std::uint32_t firstEntityId = 0;

private:
    MapCacheHolder mapCaches;
};

// This thread's current game: the newest game module built on it, null when none lives.
GameMLP* CurrentGame();
