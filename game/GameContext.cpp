#include "game/GameContext.h"

#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"

const RegistryName kxGameContextName("kxGameContext");

namespace {
RecorderFactory recorderFactory = nullptr;
}

void RegisterRecorderFactory(RecorderFactory factory) {
    recorderFactory = factory;
}

RecorderFactory GetRecorderFactory() {
    return recorderFactory;
}

kxGameContext::kxGameContext() = default;

kxGameContext::~kxGameContext() = default;

void kxGameContext::Connect() {}

void kxGameContext::UpdateNetwork(float, bool) {}

void kxGameContext::Update(float) {}

void kxGameContext::ReleaseReplay() {}

Scene* kxGameContext::GetScene() {
    return scene;
}

std::vector<std::uint32_t> kxGameContext::LoadGame(const WString&, bool, bool, bool) {
    return {};
}

bool kxGameContext::StartGame(const WString& path, bool reset, bool setScriptName,
                              bool rebuildOnWorldChange) {
    const std::vector<std::uint32_t> roots = LoadGame(path, reset, setScriptName, rebuildOnWorldChange);
    FireRootTriggers(roots);
    return !roots.empty();
}

void kxGameContext::LoadScripts(const std::vector<WString>&, bool, bool, bool) {}

void kxGameContext::FireRootTriggers(std::vector<std::uint32_t>) {}

PlayerSlot kxGameContext::FindPlayerSlot(const WString&) const {
    return slots.empty() ? PlayerSlot() : slots.front();
}

GameRecorder* kxGameContext::Recorder() const {
    return dynamic_cast<GameRecorder*>(recorder);
}
