/*
 * Builds, loads, resets and takes down one game's module, and links the world code to the context
 * around it. The constructor picks a drawn world or one without display and adds the camera and
 * script game; LoadStep then loads the world piece by piece, and Reset and EndReset bracket a
 * change of mission within that world. Much of the rest passes calls on to the context's links,
 * replay and recorder, or to the camera and script game, with a neutral answer when that part is
 * absent. The context has to outlive the module, whose destructor still uses it.
 */
#include "game/GameMLP.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/LogFile.h"
#include "core/Logger.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/MessageHandler.h"
#include "core/triggers/Trigger.h"
#include "game/DebugCommands.h"
#include "game/GameContext.h"
#include "game/GameNet.h"
#include "game/HUD.h"
#include "game/ScriptGame.h"
#include "game/drivers/Driver.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Replay.h"
#include "world/ViewRay.h"
#include "world/WorldMessages.h"
#include "world/game/GameWorld.h"
#include "world/game/ServerWorld.h"
#include "world/objects/WorldObject.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <atomic>
#include <cmath>

const RegistryName kxTriggerSendOrientationName("kxTriggerSendOrientation");

kxTriggerSendOrientation::kxTriggerSendOrientation() {
    // The name is registered with the first object made. The flag is atomic because games, and so
    // their triggers, may be made on several threads.
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerSendOrientationName);
}

namespace {

// Server games run on worker threads: each thread has its own current game.
thread_local GameMLP* currentGame = nullptr;

// The groups of WorldGame, in order.
enum GroupIndex {
    // These index the groups array. GameContext.cpp reaches the last one by a constant 5 of its
    // own, so a group inserted here has to be matched there.
    INPUT_GROUP,
    UPDATE_GROUP,
    FINAL_GROUP,
    RESET_GROUP,
    DESTROY_GROUP,
    GAME_MLP_PRE_CACHE_GROUP
};

} // namespace

// The game last built on the calling thread; null on a thread that built none or whose current
// game has been deleted.
GameMLP* CurrentGame() {
    return currentGame;
}

// One set of hooks for the whole process, unlike the current game, which is per thread.
MissionEditorHooks& MissionEditor() {
    static MissionEditorHooks hooks;
    return hooks;
}

// Empty until someone assigns it through the reference; calling an empty std::function throws, so
// callers test it first.
std::function<void(float dt)>& CareerFrameStep() {
    static std::function<void(float)> step;
    return step;
}

GameMLP::GameMLP(kxGameContext& owner, const WString& world, const WString& script)
    : context(&owner), scriptPath(script), worldPath(world) {
    // The array order is the load order, and each entry counts for the same share of the progress,
    // however long it takes.
    loadSteps = {&WorldBase::OpenWorldFile,      &WorldBase::LoadCollision,       &WorldBase::LoadRoadGraph,
                 &WorldBase::LoadStreamSets,     &WorldBase::LoadMaterials,       &WorldBase::LoadWorldMeshes,
                 &WorldBase::LoadPlacedEntities, &WorldBase::LoadMarkersAndLights};
    // The first three groups already filter kxPreUpdate, kxUpdate and kxFinalUpdate.
    groups[INPUT_GROUP].AddMessageFilter(kxUserInputName.id);
    groups[UPDATE_GROUP].holdScene = true;
    groups[RESET_GROUP].AddMessageFilter(kxGameResetName.id);
    groups[DESTROY_GROUP].AddMessageFilter(kxTriggerDestroyName.id);
    groups[GAME_MLP_PRE_CACHE_GROUP].AddMessageFilter(kxTriggerPreCacheName.id);
    // Set before the world is made, so that code run by its Init or by the ray's creation can
    // already find this game.
    currentGame = this;
    if (MissionEditor().ownerChanged) {
        MissionEditor().ownerChanged(this);
    }
    loaded = 0;
    name = u"Game";
    if (Application.debugMode) {
        AddDebugCommands(*this);
    }
    if (Engine.video != nullptr) {
        auto* drawn = new GameWorld(*this);
        // The parameter world, the map's path, hides the member of that name, hence this->.
        this->world.reset(drawn);
        // Points into the drawn world and is valid only as long as that world lives; a world
        // without display sets nothing here.
        shaderVars = &drawn->shaderScope;
    } else {
        this->world = std::make_unique<ServerWorld>(*this);
    }
    this->world->Init();
    // Read after Init, as are the tests of scene below, because the world sets itself up there.
    physicsSpace = physics;
    if (scene != nullptr) {
        // Once added, the camera and the script game belong to the scene; the members are plain
        // pointers that the destructor clears after the scene is gone.
        camera = new kxEntityCamera(this);
        // The game camera: the back buffer's viewport, the sound listener and the debug keys.
        camera->mainView = 1;
        scene->Add(camera);
        scriptGame = new kxScriptGame(*this);
        scene->Add(scriptGame);
    }
    // The game's line-of-sight ray, made now in this world's space.
    ViewRay();
    // Taken last, so the ids of the module's own camera and script game lie before it.
    firstEntityId = scene != nullptr ? scene->nextId : 0;
}

MapCacheHolder& GameMLP::MapCaches() {
    return context != nullptr && context->sharedMaps != nullptr ? *context->sharedMaps : mapCaches;
}

GameMLP::~GameMLP() {
    // Every entity (the camera and the script game among them) goes while the world still lives.
    Scene* own = scene;
    // Nulled before the delete, so that methods which test scene, such as CameraTarget, find none
    // while the entities are dying.
    scene = nullptr;
    if (own != nullptr) {
        if (context->scene == own) {
            context->scene = nullptr;
        }
        if (context->serverSpace == own) {
            context->serverSpace = nullptr;
        }
        if (context->clientSpace == own) {
            context->clientSpace = nullptr;
        }
        // Has to come before the delete, since it reads the recorder's owner. A recorder that sits
        // in another scene keeps its pointer.
        if (context->recorder != nullptr && context->recorder->owner == own) {
            context->recorder = nullptr;
        }
        delete own;
    }
    camera = nullptr;
    scriptGame = nullptr;
    world.reset();
    auto& stack = Engine.moduleStack;
    // Takes out every entry of this module, not just the top one, so the engine is left with no
    // pointer to it.
    stack.erase(std::remove(stack.begin(), stack.end(), static_cast<MLP*>(this)), stack.end());
    if (Engine.currentModule == this) {
        Engine.currentModule = nullptr;
    }
    if (Engine.previousModule == this) {
        Engine.previousModule = nullptr;
    }
    // If a newer game has been built on this thread, it stays current and the editor hook isn't
    // told that the owner is gone.
    if (currentGame == this) {
        currentGame = nullptr;
        if (MissionEditor().ownerChanged) {
            MissionEditor().ownerChanged(nullptr);
        }
    }
}

bool GameMLP::IsLocal() const {
    return context->IsLocal();
}

float GameMLP::LoadStep() {
    const auto count = static_cast<std::uint32_t>(loadSteps.size());
    // Loading is marked as finished only by a call made after the last step: with eight steps,
    // each done in one call, the ninth sets loaded.
    if (loadIndex >= count) {
        loaded = 1;
        return 1.0f;
    }
    const float fraction = (world.get()->*loadSteps[loadIndex])(loadSubStep);
    // Example: step index 2 of 8, half done, gives 2/8 + 0.5/8 = 0.3125. The last step's end
    // already gives 1.0 while loaded is still 0, so callers must go by loaded.
    const float progress =
        static_cast<float>(loadIndex) / static_cast<float>(count) + fraction / static_cast<float>(count);
    // An exact comparison: a step has to return precisely 1.0f when done, or it is called again.
    if (fraction == 1.0f) {
        ++loadIndex;
        loadSubStep = 0;
    }
    return progress;
}

void GameMLP::Reset(std::vector<MessageHandler*>& snapshot) {
    // Both lists are copied because a handler may join or leave a group while it is being told.
    const std::vector<MessageHandler*> resets = groups[RESET_GROUP].members;
    const std::vector<MessageHandler*> destroys = groups[DESTROY_GROUP].members;
    snapshot = resets;
    // An entity in both groups appears twice, first in its place among the resets.
    snapshot.insert(snapshot.end(), destroys.begin(), destroys.end());
    // Emptied so that the pre-cache message sent after the new script's read doesn't go to the old
    // mission's objects.
    groups[GAME_MLP_PRE_CACHE_GROUP].Clear();
    if (scene != nullptr) {
        // Holds back the removal of destroyed entities until EndReset, so the pointers in the
        // copied lists stay valid through both loops.
        ++scene->depth;
    }
    for (MessageHandler* entity : resets) {
        // Made anew for each entity, so nothing one handler writes into it reaches the next.
        kxGameReset payload;
        entity->HandleMessage(kxGameResetName.id, &payload, sizeof payload, 0);
    }
    for (MessageHandler* entity : destroys) {
        std::uint8_t payload = 0;
        entity->HandleMessage(kxTriggerDestroyName.id, &payload, sizeof payload, 0);
    }
    // The mission starts on a whole step: the step time left over from the last one would cut this
    // one's frames into steps elsewhere (a replay's frames then part from the recorded ones).
    world->stepAccumulator = 0.0f;
    // Emptied before EndReset removes the destroyed entities, so no entry is carried over into the
    // new mission.
    world->visibleSet.VisibleList.clear();
    world->visibleSet.RenderList.clear();
    world->visibleSet.ExtraList.clear();
}

void GameMLP::EndReset() {
    if (scene == nullptr) {
        return;
    }
    // The guard keeps the depth from going below zero when no Reset came before.
    if (scene->depth > 0) {
        --scene->depth;
    }
    scene->FlushDestroyed();
}

void GameMLP::Activate() {
    fade = 1.5f;
    // The renderer plug-in, when one is loaded, shows the game's zone.
    if (Engine.video != nullptr && Engine.rendererPlugin != nullptr) {
        Engine.rendererPlugin->Slot6("MainZone");
        Engine.rendererPlugin->Slot8(0, 0.0f);
    }
}

void GameMLP::Deactivate() {
    // Activate sets neither this nor the entity volume back.
    Engine.sampleCount = 1;
    EntityVolumeGroup.SetValue(0.0f);
}

Scene* GameMLP::ContextScene() {
    // Goes through the virtual GetScene, so a derived context can supply a scene of its own.
    return context->GetScene();
}

// The world's step pumps the links: it receives before and flushes after (accepting and time-outs run
// in the module's own network update), so what a step sends leaves in that step.
void GameMLP::NetReceive() {
    if (context->server != nullptr) {
        context->server->Receive();
    }
    if (context->client != nullptr) {
        context->client->Receive();
    }
}

void GameMLP::NetSend() {
    if (context->server != nullptr) {
        context->server->Flush();
    }
    if (context->client != nullptr) {
        context->client->Flush();
    }
}

void GameMLP::PollConnection() {}

void GameMLP::StepReplay(float dt) {
    // Only a kxReplay is stepped; with no replay, or one of another class, the cast gives null and
    // nothing happens.
    if (auto* playing = dynamic_cast<kxReplay*>(context->replay)) {
        playing->Step(dt);
    }
}

void GameMLP::AddReplayTime(float dt) {
    if (GameRecorder* recorder = context->Recorder()) {
        recorder->AddTime(dt);
    }
}

kxCamera* GameMLP::MainCamera() {
    return camera;
}

MessageHandler* GameMLP::CameraTarget() {
    // The target is held as an id and looked up on each call, so one that has left the scene gives
    // null and not a stale pointer. Id 0 means no target.
    return camera != nullptr && camera->target != 0 && scene != nullptr ? scene->Find(camera->target)
                                                                        : nullptr;
}

bool GameMLP::HasHostSpace() const {
    // Answers for the link, not the space: it is true even when the transport gave no space, while
    // SendToAllConnections tests the space itself.
    return context->server != nullptr;
}

bool GameMLP::HasClientSpace() const {
    return context->client != nullptr;
}

bool GameMLP::ReplayPlaying() const {
    return context->replay != nullptr;
}

void GameMLP::SendToAllConnections(std::uint32_t objectId, NameId messageId, const void* payload,
                                   std::uint32_t size) {
    if (context->serverSpace != nullptr) {
        context->serverSpace->Send(objectId, messageId, payload, size, ALL_CONNECTIONS);
    }
}

void GameMLP::WriteGameLog(const WString& line) {
    if (context->log != nullptr) {
        context->log->WriteLine(line);
    }
}

void GameMLP::SetStartHold(bool on) {
    hold = on ? 1 : 0;
}

void GameMLP::AddHoldImage(std::uint32_t sceneId) {
    // Keeps the id as given, without checking it against the scene or for duplicates.
    heldEntities.push_back(sceneId);
}

float GameMLP::UnscaledFrameTime() const {
    return unscaledFrameTime;
}

void GameMLP::SetTimeScale(float scale) {
    // Refuses infinities and NaN and keeps the old scale; zero and negative values pass. Only the
    // first refusal is logged, so a caller that repeats it each frame doesn't fill the log.
    if (!std::isfinite(scale)) {
        if (!timeScaleRefusalLogged) {
            LogError("Time scale %f refused, %f kept", scale, timeScale);
            timeScaleRefusalLogged = true;
        }
        return;
    }
    timeScale = scale;
}

void GameMLP::AddFrameClock(FrameClock& clock) {
    // A clock added twice still ticks once per run. The list doesn't own its clocks, so each must
    // be removed before it is destroyed.
    if (std::find(frameClocks.begin(), frameClocks.end(), &clock) == frameClocks.end()) {
        frameClocks.push_back(&clock);
    }
}

void GameMLP::RemoveFrameClock(FrameClock& clock) {
    std::erase(frameClocks, &clock);
}

void GameMLP::RunFrameClocks(float dt) {
    // A clock's tick may remove clocks (its own or, through its targets, others').
    const std::vector<FrameClock*> ticking = frameClocks;
    for (FrameClock* clock : ticking) {
        // Example: the copy holds A, B and C, and A's tick removes B. B is no longer in
        // frameClocks, so its pointer is skipped unfollowed and C ticks next. A clock added during
        // the run waits for the next one.
        if (std::find(frameClocks.begin(), frameClocks.end(), clock) != frameClocks.end()) {
            clock->Tick(dt);
        }
    }
}

void GameMLP::SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) {
    if (auto* made = dynamic_cast<kxDriver*>(&driver)) {
        made->aimTargets[0] = targetId;
        made->aimTargets[1] = targetId;
    }
}

bool GameMLP::HasReplayRecorder() const {
    return context->Recorder() != nullptr;
}

float GameMLP::ReplayRecorderTime() const {
    GameRecorder* recorder = context->Recorder();
    // 0 can also be the time of a recording that has just begun; HasReplayRecorder tells the two
    // apart.
    return recorder != nullptr ? recorder->Time() : 0.0f;
}

void GameMLP::RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                          std::uint32_t size) {
    if (GameRecorder* recorder = context->Recorder()) {
        recorder->RecordEvent(time, sceneId, messageId, payload, size);
    }
}

WString GameMLP::GhostFile() const {
    return context->ghostFile;
}

void GameMLP::RequestRestart(const WString& script, bool reset) {
    // Only notes the request, which the context's Update carries out later: a restart may delete
    // this very module, so it can't run from inside one of its calls. Of two requests before that
    // Update, the last one counts.
    context->restartScript = script;
    context->restartReset = reset ? 1 : 0;
    context->restartRequested = 1;
}

std::vector<std::uint32_t> GameMLP::ServerConnections() const {
    return context->server != nullptr ? context->server->Connections() : std::vector<std::uint32_t>();
}

void GameMLP::AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) {
    if (context->server != nullptr) {
        context->server->AdmitMessage(connection, objectId, messageId);
    }
}

void GameMLP::SendToServer(std::uint32_t objectId, NameId messageId, const void* payload,
                           std::uint32_t size) {
    if (context->clientSpace != nullptr) {
        context->clientSpace->Send(objectId, messageId, payload, size, 0);
    }
}

void GameMLP::CloseServer() {
    if (context->server != nullptr) {
        // Closes the link but keeps the object, so HasHostSpace stays true and the game doesn't
        // count as local.
        context->server->Close();
    }
}

void GameMLP::SetMenuEnabled(std::uint8_t enabled) {
    context->menuEnabled = enabled;
}

void GameMLP::ShowMessage(std::uint32_t kind, std::uint32_t key) {
    if (scriptGame != nullptr) {
        // The key arrives as a signed number: 0xFFFFFFFF becomes -1.
        scriptGame->ShowMessage(kind, static_cast<std::int32_t>(key));
    }
}

void GameMLP::PushHUD(const WString& menuName) {
    kxHUD::Push(menuName);
}

void GameMLP::RemoveHUD(const WString& menuName) {
    kxHUD::Remove(menuName);
}

kxCamera* GameMLP::GameCamera() {
    return camera;
}

Vec3 GameMLP::GameCameraPosition() {
    return camera != nullptr ? camera->Position : Vec3{};
}

ShaderVarSet* GameMLP::RenderVariables() {
    return shaderVars;
}

bool GameMLP::GetMapPosition(const Vec3& position, Vec2& outScreen) {
    // Without a script game this returns false and leaves outScreen as it was, so callers must
    // test the result first.
    return scriptGame != nullptr && scriptGame->GetMapPosition(position, outScreen);
}

ShaderInstance* GameMLP::MapShader() {
    // Still owned by the script game; the pointer is good only as long as that lives.
    return scriptGame != nullptr ? scriptGame->mapShader.get() : nullptr;
}

PhysicsSpace* GameMLP::Physics() {
    return physics;
}

std::vector<WorldObjectEntry> GameMLP::WorldObjects() {
    std::vector<WorldObjectEntry> entries;
    if (scene == nullptr) {
        return entries;
    }
    // The scene's ids rise in load order.
    for (const auto& [id, object] : scene->idMap) {
        // Other entities in the scene fail the cast and are left out.
        if (const auto* placed = dynamic_cast<const kxWorldObjectBase*>(object)) {
            entries.push_back({id, placed->name});
        }
    }
    return entries;
}

VisData* GameMLP::VisibilityOverride() {
    return visibilityOverride;
}

void GameMLP::SetVisibilityOverride(VisData* data) {
    // Only the pointer is kept: the caller's data has to live until another value, or null, is
    // set.
    visibilityOverride = data;
}

std::uint32_t GameMLP::VisibilityBaseIndex() {
    return 0;
}

VisLinks GameMLP::VisibilityLinks() {
    return VisLinks::Of(*this);
}

ShaderVarSet* GameMLP::WorldShaderVariables() {
    return worldShaderScope;
}

std::uint32_t GameMLP::GameCameraMode() {
    return camera != nullptr ? camera->GetMode() : 0;
}

void GameMLP::SetGameCameraMode(std::uint32_t mode) {
    if (camera != nullptr) {
        camera->SetMode(mode);
    }
}

void GameMLP::SetGameCameraTarget(std::uint32_t sceneId) {
    if (camera != nullptr) {
        // The id isn't checked here, so it may be set before its entity exists; CameraTarget finds
        // it once it does.
        camera->target = sceneId;
    }
}

kxCreateCamera* GameMLP::ActiveScriptCamera() {
    return context->activeScriptCamera;
}

void GameMLP::SetActiveScriptCamera(kxCreateCamera* command) {
    // Kept in the context, not in the module, and not owned by either.
    context->activeScriptCamera = command;
}
