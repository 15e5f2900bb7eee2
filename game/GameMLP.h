#pragma once
// The game module: the top-level engine module "Game" that runs one game. It owns the world, the game
// camera and the script game, runs the world's load steps and turns the engine's input, update and
// render calls into the game's. It is the world's game, the triggers' owner and their game. The newest
// module on a thread is that thread's current game.

#include "core/EngineString.h"
#include "core/MLP.h"
#include "core/Math.h"
#include "core/triggers/TriggerOwner.h"
#include "triggers/TriggerGame.h"
#include "world/WorldGame.h"
#include "world/game/MapCache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VisData;
class WorldBase;
class kxEntityCamera;
class kxGameContext;
class kxScriptGame;
struct RenderPassContext;
struct kxCamMode;

extern const RegistryName kxTriggerSendOrientationName;

// The camera pose handed to the mission editor's selected objects: they move there.
struct kxTriggerSendOrientation {
    kxTriggerSendOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float fov = 0.0f; // the game camera's, radians
    std::uint8_t insertHeld = 0;
};

class GameMLP;

// What the mission editor shows the running game; editor/ fills it. Empty: the editor is closed.
struct MissionEditorHooks {
    // The editor is open.
    std::function<bool()> isOpen;
    // The editor document's scene (its objects get kxTriggerRender), or null.
    std::function<Scene*()> scene;
    // One pass of the game view's kxRender for the editor scene's nodes, answered only by their editor
    // classes' own handlers: a node's runtime half draws nothing in the editor's game view.
    std::function<void(RenderPassContext& pass)> renderPass;
    // The objects selected in the editor, in order.
    std::function<std::vector<MessageHandler*>()> selection;
    // A game module became this thread's current game, or stopped being it (null).
    std::function<void(GameMLP* game)> ownerChanged;
};
MissionEditorHooks& MissionEditor();
// The career profile's per-frame step (its web requests), run with the frame time. Empty: nothing.
std::function<void(float dt)>& CareerFrameStep();

class GameMLP : public MLP, public WorldGame, public TriggerOwner, public TriggerGame {
public:
    using LoadStepFunction = float (WorldBase::*)(std::int32_t& subStep);

    // The world (a GameWorld with a video device, else a ServerWorld) made and initialised on the
    // context's scene, then the camera and the script game added to it; with debug mode the debug
    // commands join the command map. The module becomes this thread's current game.
    GameMLP(kxGameContext& context, const WString& worldPath, const WString& scriptPath);
    // The scene with every entity goes first, then the world; the module leaves the engine's stack
    // and, when current, the engine's current module.
    ~GameMLP() override;

    // One call of the current load step; the progress of all steps, 0 to 1. The call after the last
    // step has finished sets loaded; a step is done only when it answers exactly 1.0.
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

    // The local game: the context has neither a server nor a client.
    bool IsLocal() const;
    // The global menu is shown and holds the game still (a local game whose context does not run
    // under the menu), or the pause menu holds it.
    bool StandsStill() const;

    // WorldGame
    Scene* ContextScene() override;
    void NetReceive() override;
    void NetSend() override;
    void PollConnection() override;
    void StepReplay(float dt) override;
    void AddReplayTime(float dt) override;
    kxCamera* MainCamera() override;
    MessageHandler* CameraTarget() override;
    const WString& WorldFileName() override { return worldPath; }
    MLP& CommandMap() override { return *this; }
    // The context's shared holder when it has one, else the game's own.
    MapCacheHolder& MapCaches() override;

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
    // A scale that is not finite is refused (logged once a game) and the old one kept.
    void SetTimeScale(float scale) override;
    float UnscaledFrameTime() const override;
    void AddFrameClock(FrameClock& clock) override;
    void RemoveFrameClock(FrameClock& clock) override;
    // Ticks the frame clocks with the unscaled frame time (Update does it before the world step while
    // the game runs; the dedicated server before each of its world steps).
    void RunFrameClocks(float dt);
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
    Vec3 GameCameraPosition() override;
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
    // This frame's step before the time scale.
    float unscaledFrameTime = 0.0f;
    std::vector<FrameClock*> frameClocks;
    bool timeScaleRefusalLogged = false;
    // The visibility data a scripted camera shot shows instead of the world's own; null: the world's.
    VisData* visibilityOverride = nullptr;
    // The pass in which the cars project their decals onto their bodies: after the geometry pass, with
    // the colour target and the depth of the frame bound.
    std::int32_t decalPass = 2;

    // The camera is in a camera-edit mode: below 10 while the camera-edit flag is set, or 10 or 11.
    bool CameraEditing() const;
    // The current player's entity's camera record of the camera's mode (kxCamEdit), or null.
    kxCamMode* EditedCameraRecord();
    // Render's camera-edit guide lines: through the current player's entity along its axes turned by
    // the edited record's rotation.
    void DrawCameraGuides();

private:
    // Debug input: the lens-flare keys, the mission editor's placement keys and the free camera.
    void LensFlareInput(float dt);
    void EditorInput();
    void FreeCameraInput(float dt);
    // The mouse turns the edited camera record; with debug mode the keys move its offsets and change
    // the camera's field of view.
    void CameraEditInput(float dt);
    MapCacheHolder mapCaches;
};

// This thread's current game: the newest game module built on it, null when none lives.
GameMLP* CurrentGame();
