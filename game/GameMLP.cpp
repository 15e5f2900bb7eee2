#include "game/GameMLP.h"

#include "game/GameContext.h"
#include "world/WorldBase.h"

namespace {
thread_local GameMLP* currentGame = nullptr;
}

GameMLP* CurrentGame() {
    return currentGame;
}

GameMLP::GameMLP(kxGameContext& owner, const WString& world, const WString& script)
    : context(&owner), scriptPath(script), worldPath(world) {
    name = u"Game";
    currentGame = this;
}

GameMLP::~GameMLP() {
    if (currentGame == this) {
        currentGame = nullptr;
    }
}

float GameMLP::LoadStep() {
    loaded = 1;
    return 1.0f;
}

void GameMLP::Reset(std::vector<MessageHandler*>&) {}
void GameMLP::EndReset() {}

void GameMLP::Input(float) {}
void GameMLP::Update(float) {}
void GameMLP::Render() {}
void GameMLP::Activate() {}
void GameMLP::Deactivate() {}

Scene* GameMLP::ContextScene() {
    return context->GetScene();
}
void GameMLP::NetReceive() {}
void GameMLP::NetSend() {}
void GameMLP::PollConnection() {}
void GameMLP::StepReplay(float) {}
void GameMLP::AddReplayTime(float) {}
kxCamera* GameMLP::MainCamera() {
    return nullptr;
}

bool GameMLP::HasHostSpace() const {
    return false;
}
bool GameMLP::HasClientSpace() const {
    return false;
}
bool GameMLP::ReplayPlaying() const {
    return false;
}
void GameMLP::SendToAllConnections(std::uint32_t, NameId, const void*, std::uint32_t) {}

void GameMLP::WriteGameLog(const WString&) {}
void GameMLP::SetStartHold(bool) {}
void GameMLP::AddHoldImage(std::uint32_t) {}
float GameMLP::UnscaledFrameTime() const {
    return 0.0f;
}
void GameMLP::SetDriverAimTargets(MessageHandler&, std::uint32_t) {}
bool GameMLP::HasReplayRecorder() const {
    return false;
}
float GameMLP::ReplayRecorderTime() const {
    return 0.0f;
}
void GameMLP::RecordEvent(float, std::uint32_t, NameId, const void*, std::uint32_t) {}
WString GameMLP::GhostFile() const {
    return WString();
}
void GameMLP::RequestRestart(const WString&, bool) {}
std::vector<std::uint32_t> GameMLP::ServerConnections() const {
    return {};
}
void GameMLP::AdmitMessage(std::uint32_t, std::uint32_t, NameId) {}
void GameMLP::SendToServer(std::uint32_t, NameId, const void*, std::uint32_t) {}
void GameMLP::CloseServer() {}
void GameMLP::SetMenuEnabled(std::uint8_t) {}
void GameMLP::ShowMessage(std::uint32_t, std::uint32_t) {}
void GameMLP::PushHUD(const WString&) {}
void GameMLP::RemoveHUD(const WString&) {}
kxCamera* GameMLP::GameCamera() {
    return nullptr;
}
ShaderVarSet* GameMLP::RenderVariables() {
    return nullptr;
}
bool GameMLP::GetMapPosition(const Vec3&, Vec2&) {
    return false;
}
ShaderInstance* GameMLP::MapShader() {
    return nullptr;
}
PhysicsSpace* GameMLP::Physics() {
    return nullptr;
}
std::vector<WorldObjectEntry> GameMLP::WorldObjects() {
    return {};
}
VisData* GameMLP::VisibilityOverride() {
    return nullptr;
}
void GameMLP::SetVisibilityOverride(VisData*) {}
std::uint32_t GameMLP::VisibilityBaseIndex() {
    return 0;
}
VisLinks GameMLP::VisibilityLinks() {
    return {};
}
ShaderVarSet* GameMLP::WorldShaderVariables() {
    return nullptr;
}
std::uint32_t GameMLP::GameCameraMode() {
    return 0;
}
void GameMLP::SetGameCameraMode(std::uint32_t) {}
void GameMLP::SetGameCameraTarget(std::uint32_t) {}
kxCreateCamera* GameMLP::ActiveScriptCamera() {
    return nullptr;
}
void GameMLP::SetActiveScriptCamera(kxCreateCamera*) {}
