#pragma once
// The game root: the client program's game context, held program-wide from the first game start to the
// end, and the network side of a game: the transport's events and messages, the load-progress reports,
// the release of all players and the ping. Main thread.

#include "core/Thread.h"
#include "core/game/GameServices.h"
#include "game/GameContext.h"

#include <cstdint>
#include <memory>

extern const RegistryName kxGameRootName;

class kxGameRoot : public EngineObject<kxGameRoot, kxGameContext, kxGameRootName>, public GameRoot {
public:
    static constexpr float PING_INTERVAL = 1.0f;
    static constexpr float PROGRESS_INTERVAL = 0.25f;
    // progressTimer once every player has loaded.
    static constexpr float ALL_LOADED = -1.0e15f;

    // Stores the links and connects.
    kxGameRoot(std::unique_ptr<NetServerLink> server, std::unique_ptr<NetClientLink> client);
    // Without links and without connecting (a server game calls SetLinks).
    kxGameRoot();

    void SetLinks(std::unique_ptr<NetServerLink> server, std::unique_ptr<NetClientLink> client);

    void Update(float dt) override;
    void ReleaseReplay() override;

    // The handlers, bound to the transport's messages; connection is the sender's id.
    virtual void OnGeometryAdd(void* payload, std::uint32_t size);
    virtual void OnGeometryDel(void* payload, std::uint32_t size);
    virtual void OnDisconnect(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnConfirm(void* payload, std::uint32_t size);
    virtual void OnProgress(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnPing(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnAddPlayer(void* payload, std::uint32_t size);

    // GameRoot
    void Reset() override { ReleaseReplay(); }
    std::vector<PlayerSlot>& PlayerSlots() override { return slots; }
    bool StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) override;
    void LoadScripts(const std::vector<WString>& scriptPaths, bool flag1, bool flag2, bool flag3) override;
    void SetCurrentReplay(GameReplay* replay) override;

    HiResTimer pingClock;
    float pingTimer = 0.0f;
    float progressTimer = 1.0f;
    std::uint8_t running = 1;

private:
    // Ping timer 0, running, ping average 0.999, progress timer 1 s.
    void ResetNetworkState();
};

// The program-wide game root, or null before the first game start.
kxGameRoot* CurrentGameRoot();

// Registers the game flow's service (core/game/GameServices.h): the program-wide root, its creation and
// deletion, and the current game's scene. Called once by RegisterGameSubsystem.
void RegisterGameFlowService();
