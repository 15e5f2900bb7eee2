#include "game/GameRoot.h"

#include "game/GameNet.h"

const RegistryName kxGameRootName("kxGameRoot");

kxGameRoot::kxGameRoot(std::unique_ptr<NetServerLink> serverLink, std::unique_ptr<NetClientLink> clientLink) {
    SetLinks(std::move(serverLink), std::move(clientLink));
}

kxGameRoot::kxGameRoot() = default;

void kxGameRoot::SetLinks(std::unique_ptr<NetServerLink> serverLink,
                          std::unique_ptr<NetClientLink> clientLink) {
    server = std::move(serverLink);
    client = std::move(clientLink);
    Connect();
}

void kxGameRoot::Update(float dt) {
    kxGameContext::Update(dt);
}

void kxGameRoot::ReleaseReplay() {
    kxGameContext::ReleaseReplay();
}

void kxGameRoot::OnGeometryAdd(void*, std::uint32_t) {}
void kxGameRoot::OnGeometryDel(void*, std::uint32_t) {}
void kxGameRoot::OnDisconnect(void*, std::uint32_t, std::uint32_t) {}
void kxGameRoot::OnConfirm(void*, std::uint32_t) {}
void kxGameRoot::OnProgress(void*, std::uint32_t, std::uint32_t) {}
void kxGameRoot::OnPing(void*, std::uint32_t, std::uint32_t) {}
void kxGameRoot::OnAddPlayer(void*, std::uint32_t) {}

bool kxGameRoot::StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) {
    return kxGameContext::StartGame(scriptPath, argument != 0, flag1, flag2);
}

void kxGameRoot::LoadScripts(const std::vector<WString>& scriptPaths, bool flag1, bool flag2, bool flag3) {
    kxGameContext::LoadScripts(scriptPaths, flag1, flag2, flag3);
}

void kxGameRoot::SetCurrentReplay(GameReplay* newReplay) {
    replay = newReplay;
}

kxGameRoot* CurrentGameRoot() {
    return nullptr;
}

void RegisterGameFlowService() {}
