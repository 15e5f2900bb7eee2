/*
 * Links a driver to its player and, through the player's current entity, to a vehicle. GetEntity
 * looks the vehicle up on each call by way of GetPlayer, so a change of car or a released player
 * shows at once. The ghost driver builds on this: Feed sends the records that are due before the
 * update, and Advance then moves the clock that Feed compares with.
 */
#include "game/drivers/Driver.h"

#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "world/WorldMessages.h"

#include <algorithm>

const RegistryName kxDriverName("kxDriver");
const RegistryName kxGhostDriverName("kxGhostDriver");

kxDriver::kxDriver() {
    HandlerTable<kxDriver>::Get().FillOnce([](HandlerTable<kxDriver>& table) {
        table.Add(kxGameResetName.id,
                  [](kxDriver& self, void*, std::uint32_t, std::uint32_t) { self.GameReset(); });
    });
}

kxDriver::~kxDriver() = default;

void kxDriver::GameReset() {}

void kxDriver::SetRoadPosition(const kxCarNet::Node&, const Quat&) {}

void kxDriver::Enable() {
    enabled = 1;
}

void kxDriver::Disable() {
    enabled = 0;
}

void kxDriver::OnCollision() {}

kxPlayer* kxDriver::GetPlayer() const {
    if (player == nullptr || playerId == 0) {
        return player;
    }
    // The stored pointer is only compared, never followed, so a player that has left the scene
    // gives null.
    return playerScene != nullptr && playerScene->Find(playerId) == player ? player : nullptr;
}

MessageHandler* kxDriver::GetEntity() const {
    kxPlayer* controller = GetPlayer();
    if (controller == nullptr || controller->current == 0) {
        return nullptr;
    }
    // A driver that is in no scene looks in its player's scene instead.
    Scene* scene = owner != nullptr ? owner : controller->owner;
    return scene != nullptr ? scene->Find(controller->current) : nullptr;
}

void kxDriver::BindPlayer(kxPlayer* bound) {
    player = bound;
    // Scene and id are copied now; a player added to a scene after binding would keep id 0 and go
    // unchecked.
    playerScene = bound != nullptr ? bound->owner : nullptr;
    playerId = playerScene != nullptr ? bound->id : 0;
}

void kxDriver::AttachPlayer(kxPlayer* attached) {
    BindPlayer(attached);
    if (attached != nullptr) {
        attached->driver = id;
    }
}

void kxDriver::MakeOwnPlayer() {
    auto* own = new kxPlayer(game);
    if (game != nullptr && game->scene != nullptr) {
        game->scene->Add(own);
    } else {
        unplacedPlayer.reset(own);
    }
    // Bound only after the scene has taken the player, so that its id is recorded.
    BindPlayer(own);
}

void kxDriver::JoinGameScene(std::uint32_t sceneId) {
    Scene* scene = game != nullptr ? game->scene : nullptr;
    if (scene == nullptr || owner != nullptr) {
        return;
    }
    if (sceneId != 0) {
        scene->AddWithId(this, sceneId);
    } else {
        scene->Add(this);
    }
}

kxGhostDriver::kxGhostDriver(GameMLP*, std::shared_ptr<GhostHeader> ghost) : recording(std::move(ghost)) {
    HandlerTable<kxGhostDriver>::Get().FillOnce([](HandlerTable<kxGhostDriver>& table) {
        table.Add(kxPreUpdateName.id,
                  [](kxGhostDriver& self, void*, std::uint32_t, std::uint32_t) { self.Feed(); });
        table.Add(kxUpdateName.id, [](kxGhostDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Advance(update->dt);
            }
        });
    });
}

void kxGhostDriver::Feed() {
    if (recording == nullptr) {
        return;
    }
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxCarInputName);
    const std::vector<InputRecord>& records = recording->records;
    // Catches up after a long frame: with records at 0, 0.02 and 0.05 s and the clock at 0.03, two
    // are sent. Records must be in time order, as a later one holds back those behind it.
    while (next < records.size() && records[next].time <= clock) {
        if (MessageHandler* entity = GetEntity()) {
            // A copy: the car may write into its payload.
            std::uint8_t input[CAR_INPUT_SIZE];
            std::copy(std::begin(records[next].input), std::end(records[next].input), input);
            entity->HandleMessage(kxCarInputName.id, input, CAR_INPUT_SIZE, 0);
        }
        // Moves on even without an entity, so input that falls due then is dropped, not delayed.
        ++next;
    }
}

void kxGhostDriver::Advance(float dt) {
    clock += dt;
}
