/*
 * Connects the game module to the engine's hook tables, so that trigger and world code can make
 * players, drivers and the HUD through function pointers. RegisterGameSubsystem fills the tables
 * once. The trigger hooks receive a general TriggerOwner and turn it into a game through GameOf,
 * doing nothing or returning an empty result when that fails. Players and drivers are made
 * separately: the human and plain driver hooks take an existing kxPlayer, while the AI hook uses
 * the player its driver already has.
 */
#include "game/GameSubsystem.h"

#include "core/CoreServices.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/HUD.h"
#include "game/ScriptGame.h"
#include "game/drivers/AIDriver.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "game/race/RushPlayer.h"
#include "game/race/RushStart.h"
#include "triggers/MultiplayerTriggers.h"
#include "triggers/TriggerHooks.h"
#include "world/WorldHooks.h"

namespace {

// CREATEHUD: a menu on the current HUD.
class GameHudService : public HudService {
public:
    void PushHud(const WString& menuName) override { kxHUD::Push(menuName); }
};

// The players and drivers the mission commands make.
GameMLP* GameOf(TriggerOwner& owner) {
    auto* game = dynamic_cast<GameMLP*>(&owner);
    // A game without a scene is refused as well, because the creation hooks add their objects to
    // the scene without checking it again.
    return game != nullptr && game->scene != nullptr ? game : nullptr;
}

std::uint32_t GameSubsystemCurrentPlayer(TriggerOwner& owner) {
    GameMLP* game = GameOf(owner);
    kxPlayer* player =
        game != nullptr && game->scriptGame != nullptr ? game->scriptGame->CurrentPlayer() : nullptr;
    // 0 stands for no current player.
    return player != nullptr ? player->id : 0;
}

MessageHandler* CreatePlayer(TriggerOwner& owner, const std::vector<std::uint32_t>& entities) {
    GameMLP* game = GameOf(owner);
    if (game == nullptr) {
        return nullptr;
    }
    auto* player = new kxPlayer(game);
    game->scene->Add(player);
    player->entities = entities;
    // The first entity becomes the current one: for entities 12 and 15 it is 12, and for an empty
    // list 0.
    player->current = entities.empty() ? 0 : entities.front();
    return player;
}

MessageHandler* CreateHumanDriver(TriggerOwner& owner, MessageHandler& player) {
    GameMLP* game = GameOf(owner);
    // This check is what makes the static_cast below valid; an object of another class gives null
    // before anything is created.
    if (game == nullptr || !player.IsA(kxPlayerName.id)) {
        return nullptr;
    }
    auto& owningPlayer = static_cast<kxPlayer&>(player);
    auto* driver = new kxHumanDriver(game);
    game->scene->Add(driver);
    driver->Possess(&owningPlayer, game->camera);
    if (game->scriptGame != nullptr) {
        // The most recently created human driver's player replaces any earlier current player of
        // the script game.
        game->scriptGame->currentPlayer = &owningPlayer;
    }
    return driver;
}

void SettleCamera(TriggerOwner& owner) {
    if (GameMLP* game = GameOf(owner)) {
        kxHumanDriver::SettleCamera(game->camera);
    }
}

MessageHandler* CreateAIDriver(TriggerOwner& owner, MessageHandler& car, const AIDriverSettings& settings) {
    GameMLP* game = GameOf(owner);
    if (game == nullptr) {
        return nullptr;
    }
    auto* driver = new kxAIDriver(game);
    // The car is entered in the driver's own player, both in its list and as the current entity,
    // before Possess runs. The settings are copied before it too.
    if (kxPlayer* own = driver->GetPlayer()) {
        own->entities.push_back(car.id);
        own->current = car.id;
    }
    driver->maxSpeed = settings.maxVelocity;
    driver->throttleLevel = settings.maxAcceleration;
    driver->targetLinks = settings.targetLinks;
    driver->weaponControl = settings.allowWeaponControl;
    driver->boostControl = settings.allowBoostControl;
    driver->respawnNearTarget = settings.respawnNearTarget;
    driver->crushTraffic = settings.crushTraffic;
    driver->Possess(0);
    // An owner still null after Possess counts as failure: the driver is freed and the caller gets
    // null. Unlike the other driver hooks, this one makes no scene Add call itself.
    if (driver->owner == nullptr) {
        delete driver;
        return nullptr;
    }
    return driver;
}

MessageHandler* CreatePlainDriver(TriggerOwner& owner, MessageHandler& player) {
    GameMLP* game = GameOf(owner);
    if (game == nullptr || !player.IsA(kxPlayerName.id)) {
        return nullptr;
    }
    auto* driver = new kxDriver();
    // The default constructor is given no game, so it is set by hand before the driver joins the
    // scene and gets its player.
    driver->game = game;
    game->scene->Add(driver);
    driver->AttachPlayer(static_cast<kxPlayer*>(&player));
    return driver;
}

// This machine's connection id: its game context's client link's.
bool OwnConnectionId(TriggerOwner& owner, std::uint32_t& outConnectionId) {
    GameMLP* game = GameOf(owner);
    if (game == nullptr || game->context == nullptr || game->context->client == nullptr) {
        return false;
    }
    // Written only on success; after a false return the caller's variable is unchanged. True may
    // still come with id 0 while the server has not confirmed this client.
    outConnectionId = game->context->client->ConnectionId();
    return true;
}

} // namespace

void RegisterGameSubsystem() {
    static bool registered = false;
    // Later calls return here, so services, hooks and classes are registered a single time.
    if (registered) {
        return;
    }
    registered = true;
    RegisterGameFlowService();
    static GameHudService hudService;
    RegisterHudService(&hudService);
    // Each call makes a new HUD, whose constructor also makes it the current one, and hands it to
    // the caller in the list.
    WorldInitSlots()[INIT_HUD] = [](GameWorld&) -> std::vector<MessageHandler*> { return {new kxHUD()}; };
    RegisterReplaySubsystem();
    // A reference to the shared table: the assignments below take effect there directly and
    // replace whatever was set before.
    TriggerHooks& hooks = TriggerCreationHooks();
    hooks.CurrentPlayer = GameSubsystemCurrentPlayer;
    hooks.CreatePlayer = CreatePlayer;
    hooks.CreateHumanDriver = CreateHumanDriver;
    hooks.SettleCamera = SettleCamera;
    hooks.CreateAIDriver = CreateAIDriver;
    hooks.CreatePlainDriver = CreatePlainDriver;
    MPConnectionIdHook() = OwnConnectionId;
    // The string is the key under which a class is created, so it must match the name that callers
    // ask for. Each call returns a new, default-constructed object.
    RegisterCreatableClass("kxCheckpoint", []() -> MessageHandler* { return new kxCheckpoint(); });
    RegisterCreatableClass("kxFinish", []() -> MessageHandler* { return new kxFinish(); });
    RegisterCreatableClass("kxRushCreatePlayer",
                           []() -> MessageHandler* { return new kxRushCreatePlayer(); });
    RegisterCreatableClass("kxRushEndGame", []() -> MessageHandler* { return new kxRushEndGame(); });
    RegisterCreatableClass("kxRushStart", []() -> MessageHandler* { return new kxRushStart(); });
}
