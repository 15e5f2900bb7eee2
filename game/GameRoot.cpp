/*
 * Keeps the one program-wide kxGameRoot and turns incoming network messages into calls on it. The
 * same handlers serve both ends of a link: sender id 0 means the message came from the server, any
 * other id names a client. Update sends the timed pings and averaged load progress, while OnPing
 * and OnProgress handle what comes back. The two directions share pingClock, the player slots and
 * progressTimer, which also records that the players have been released. ResetNetworkState rearms
 * the timers whenever links are set or a replay is released.
 */
#include "game/GameRoot.h"

#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "world/physics/PhysicsSpace.h"

#include <cstring>

const RegistryName kxGameRootName("kxGameRoot");
const RegistryName kxDisconnectMessageName("kxDisconnectMessage");
const RegistryName kxConfirmMessageName("kxConfirmMessage");
const RegistryName kxProgressMessageName("kxProgressMessage");
const RegistryName kxPingMessageName("kxPingMessage");
const RegistryName kxAddPlayerMessageName("kxAddPlayerMessage");

namespace {

// Seconds. OnPing moves the average halfway to each new measurement, so a first ping of 0.1 s
// gives 0.999 + (0.1 - 0.999) x 0.5 = 0.5495.
constexpr float FIRST_PING_AVERAGE = 0.999f;

std::unique_ptr<kxGameRoot> TheGameRoot;

// Binds a message to one of the root's operations, the sender's connection passed along.
template <void (kxGameRoot::*Operation)(void*, std::uint32_t, std::uint32_t)>
void WithConnection(kxGameRoot& root, void* payload, std::uint32_t size, std::uint32_t connection) {
    (root.*Operation)(payload, size, connection);
}
// Drops the sender's id so that two-argument handlers fit the same table signature as the others.
template <void (kxGameRoot::*Operation)(void*, std::uint32_t)>
void WithoutConnection(kxGameRoot& root, void* payload, std::uint32_t size, std::uint32_t) {
    (root.*Operation)(payload, size);
}

class RootFlow : public GameFlow {
public:
    GameRoot* CurrentGameRoot() override { return TheGameRoot.get(); }
    GameRoot* CreateGameRoot() override {
        // The new root is fully built before the assignment destroys the previous one, so both
        // exist for a moment. Null links still go through SetLinks and Connect.
        TheGameRoot = std::make_unique<kxGameRoot>(nullptr, nullptr);
        return TheGameRoot.get();
    }
    GameReplay* CreateReplay(const WString& path, GameRoot& root) override {
        // GameRoot and kxGameContext are separate bases of kxGameRoot, so getting from one to the
        // other takes a dynamic_cast. A root of another kind yields null.
        auto* context = dynamic_cast<kxGameContext*>(&root);
        return context != nullptr ? MakeReplay(path, *context) : nullptr;
    }
    bool DeleteCurrentGame() override {
        if (TheGameRoot == nullptr) {
            return false;
        }
        // Read before the reset destroys the root. The result tells whether a game existed, so a
        // root without a game is deleted too but returns false.
        const bool hadGame = TheGameRoot->game != nullptr;
        TheGameRoot.reset();
        return hadGame;
    }
    Scene* CurrentGameScene() override {
        return TheGameRoot != nullptr && TheGameRoot->game != nullptr ? TheGameRoot->GetScene() : nullptr;
    }
};

} // namespace

kxGameRoot::kxGameRoot(std::unique_ptr<NetServerLink> serverLink, std::unique_ptr<NetClientLink> clientLink)
    : kxGameRoot() {
    // The delegated constructor has already started the clock and filled the handler table by the
    // time SetLinks connects.
    SetLinks(std::move(serverLink), std::move(clientLink));
}

kxGameRoot::kxGameRoot() {
    pingClock.Start();
    HandlerTable<kxGameRoot>::Get().FillOnce([](HandlerTable<kxGameRoot>& table) {
        using T = kxGameRoot;
        table.Add(kxGeometryAddName.id, &WithoutConnection<&T::OnGeometryAdd>);
        table.Add(kxGeometryDelName.id, &WithoutConnection<&T::OnGeometryDel>);
        table.Add(kxDisconnectMessageName.id, &WithConnection<&T::OnDisconnect>);
        table.Add(kxConfirmMessageName.id, &WithoutConnection<&T::OnConfirm>);
        table.Add(kxProgressMessageName.id, &WithConnection<&T::OnProgress>);
        table.Add(kxPingMessageName.id, &WithConnection<&T::OnPing>);
        table.Add(kxAddPlayerMessageName.id, &WithoutConnection<&T::OnAddPlayer>);
    });
}

void kxGameRoot::ResetNetworkState() {
    pingTimer = 0.0f;
    running = 1;
    pingAverage = FIRST_PING_AVERAGE;
    // Above PROGRESS_INTERVAL, so the first server report goes out on the next Update that reaches
    // it. This also lifts the ALL_LOADED state left by an earlier game.
    progressTimer = 1.0f;
}

void kxGameRoot::SetLinks(std::unique_ptr<NetServerLink> serverLink,
                          std::unique_ptr<NetClientLink> clientLink) {
    server = std::move(serverLink);
    client = std::move(clientLink);
    Connect();
    ResetNetworkState();
}

void kxGameRoot::Update(float dt) {
    kxGameContext::Update(dt);
    // Both the ping and the server's progress report below depend on a client link.
    if (client == nullptr) {
        return;
    }
    if (game != nullptr && game->IsLoaded()) {
        pingTimer += dt;
        // The timer is cleared only after a send. Without a client space it keeps growing, and the
        // ping leaves on the first frame that has one.
        if (pingTimer > PING_INTERVAL && clientSpace != nullptr) {
            pingClock.Start();
            const std::uint8_t unused = 0;
            clientSpace->Send(TARGET_CONTEXT, kxPingMessageName.id, &unused, sizeof unused, 0);
            pingTimer = 0.0f;
        }
    }
    if (server != nullptr) {
        progressTimer += dt;
        // After ALL_LOADED this stays false: near -1e15 neighbouring floats lie about 67 million
        // apart, so adding a frame's dt changes nothing. Only ResetNetworkState starts the reports
        // again.
        if (progressTimer > PROGRESS_INTERVAL && serverSpace != nullptr) {
            float sum = 0.0f;
            for (const PlayerSlot& slot : slots) {
                sum += slot.progress;
            }
            const float mean = slots.empty() ? 0.0f : sum / static_cast<float>(slots.size());
            // The factor 0.99 keeps an average from looking like the release: a mean of 1.0 gives
            // 252.45, sent as 252 and read as about 0.988. A full 255 is sent by OnProgress alone.
            const auto byte = static_cast<std::uint8_t>(mean * 0.99f * 255.0f);
            serverSpace->Send(TARGET_FRONT_END, kxProgressMessageName.id, &byte, sizeof byte,
                              ALL_CONNECTIONS);
            progressTimer = 0.0f;
        }
    }
}

void kxGameRoot::ReleaseReplay() {
    kxGameContext::ReleaseReplay();
    ResetNetworkState();
}

void kxGameRoot::OnGeometryAdd(void* payload, std::uint32_t size) {
    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    if (size >= sizeof(PhysicsGeom*) && space != nullptr) {
        PhysicsGeom* geometry = nullptr;
        // The payload holds the geometry's address, not its data. Copying the bytes makes no
        // demand on the payload's alignment.
        std::memcpy(&geometry, payload, sizeof geometry);
        if (geometry != nullptr) {
            space->AddGeom(geometry);
        }
    }
}

void kxGameRoot::OnGeometryDel(void* payload, std::uint32_t size) {
    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    if (size >= sizeof(PhysicsGeom*) && space != nullptr) {
        PhysicsGeom* geometry = nullptr;
        std::memcpy(&geometry, payload, sizeof geometry);
        if (geometry != nullptr) {
            space->RemoveGeom(geometry);
        }
    }
}

void kxGameRoot::OnDisconnect(void*, std::uint32_t, std::uint32_t connection) {
    if (connection == 0) {
        LogPrintf("Received disconnect from game server");
        // A client waiting on its loading screen goes on, unless the race has already ended.
        const std::vector<kxFinish*>& finishes = FinishList();
        // Only the last finish in the list is asked, and an empty list counts as a race still
        // running.
        if (finishes.empty() || finishes.back()->raceEnded == 0) {
            totalProgress = 1.0f;
        }
    } else {
        LogPrintf("Received disconnect from ID %d", connection);
    }
}

void kxGameRoot::OnConfirm(void* payload, std::uint32_t size) {
    if (size < sizeof(std::uint32_t) || client == nullptr) {
        return;
    }
    std::uint32_t id = 0;
    std::memcpy(&id, payload, sizeof id);
    LogPrintf("Connecting UDP port for %d", id);
    client->OpenChannel(id);
}

// On a client the server's figure becomes the total progress directly. On the server a client's
// figure goes into its slots, and once every slot is full all connections are released with 255.
void kxGameRoot::OnProgress(void* payload, std::uint32_t size, std::uint32_t connection) {
    if (size < 1) {
        return;
    }
    const std::uint8_t byte = *static_cast<const std::uint8_t*>(payload);
    const float reported = static_cast<float>(byte) / 255.0f;
    LogPrintf("Received progress %.2f, RemoteID = %d", reported, connection);
    if (connection == 0) {
        totalProgress = reported;
        return;
    }
    // The players have already been released, so late reports neither change a slot nor send the
    // release again.
    if (progressTimer < 0.0f) {
        return;
    }
    bool allLoaded = true;
    for (PlayerSlot& slot : slots) {
        if (slot.remoteId == connection) {
            slot.progress = reported;
        }
        // The exact comparison works because 255 / 255 is exactly 1.0, while 254 gives about 0.996
        // and keeps everybody waiting.
        allLoaded = allLoaded && slot.progress == 1.0f;
    }
    if (allLoaded) {
        const std::uint8_t released = 255;
        if (serverSpace != nullptr) {
            serverSpace->Send(TARGET_FRONT_END, kxProgressMessageName.id, &released, sizeof released,
                              ALL_CONNECTIONS);
        }
        progressTimer = ALL_LOADED;
    }
}

void kxGameRoot::OnPing(void*, std::uint32_t size, std::uint32_t connection) {
    if (size < 1) {
        return;
    }
    // Without a server link this is the reply to the ping sent in Update, and the clock started
    // there holds the round trip. A machine with a server link echoes pings instead and takes no
    // measurement, even for one arriving with id 0.
    if (server == nullptr) {
        const float ping = pingClock.Elapsed();
        LogPrintf("Ping = %.2fms", ping * 1000.0f);
        pingAverage += (ping - pingAverage) * 0.5f;
        return;
    }
    if (connection != 0 && serverSpace != nullptr) {
        const std::uint8_t unused = 0;
        serverSpace->Send(TARGET_FRONT_END, kxPingMessageName.id, &unused, sizeof unused, connection);
        server->FlushConnection(connection);
    }
}

void kxGameRoot::OnAddPlayer(void* payload, std::uint32_t size) {
    AddPlayerMessage player;
    if (!ReadAddPlayerMessage(payload, size, player)) {
        return;
    }
    // Added only after the message was read successfully, so a rejected one leaves the list as it
    // was. The remote id and progress keep PlayerSlot's initial values here.
    PlayerSlot& slot = slots.emplace_back();
    slot.name = ReadWireText(player.name);
    slot.number = player.placement;
    slot.SetAI(player.reserved != 0);
}

bool kxGameRoot::StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) {
    // The context takes a bool here: 0 becomes false and any other argument true.
    return kxGameContext::StartGame(scriptPath, argument != 0, flag1, flag2);
}

void kxGameRoot::LoadScripts(const std::vector<WString>& scriptPaths, bool flag1, bool flag2, bool flag3) {
    kxGameContext::LoadScripts(scriptPaths, flag1, flag2, flag3);
}

void kxGameRoot::SetCurrentReplay(GameReplay* newReplay) {
    // Stores the pointer only. While it is not null, kxHUD::Push ignores requests for new menus.
    replay = newReplay;
}

kxGameRoot* CurrentGameRoot() {
    return TheGameRoot.get();
}

void RegisterGameFlowService() {
    // Static because the registration is given its address, which must outlive this call.
    static RootFlow flow;
    RegisterGameFlow(&flow);
}
