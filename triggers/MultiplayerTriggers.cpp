/*
 * Gives each listed player a car on the host and on the clients, and keeps a score per side. A
 * host enters through kxMPCreateCar::OnTrigger, which makes the cars and then sends their scene
 * ids; a client enters through OnCreateCarMessage, which makes its cars from those ids. Both paths
 * meet in MakeCar, whose results gather in CreatedCars for Tick and OnGetTriggerTarget. Score
 * changes travel as kxMPActionMessage from kxMPAction to kxMPCreateCar::OnAction, and
 * kxMPScoreMenu reads SideName and Score from the linked commands when it draws. Cars, players,
 * drivers and the camera are reached through hooks, each tested before its call.
 */
#include "triggers/MultiplayerTriggers.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/input/InputSystem.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"
#include "render/Font.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "triggers/EntityCommands.h"
#include "triggers/ScriptParameter.h"
#include "triggers/TriggerGame.h"
#include "triggers/TriggerHooks.h"
#include "world/WorldCar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

const RegistryName kxMPCreateCarName("kxMPCreateCar");
const RegistryName kxMPCreateCarMessageName("kxMPCreateCarMessage");
const RegistryName kxMPActionName("kxMPAction");
const RegistryName kxMPScoreMenuName("kxMPScoreMenu");

namespace {

// The negative sign turns the saved velocity round: a Velocity of (0, 0, 100) starts the car with
// (0, 0, -36).
constexpr float START_VELOCITY_SCALE = -0.36f;
constexpr Colour4 MULTIPLAYER_TRIGGERS_WHITE{1.0f, 1.0f, 1.0f, 1.0f};
// A file older than this holds one receiver reference.
constexpr std::uint32_t RECEIVER_LIST_VERSION = 19;

std::atomic<bool> createCarMessageRegistered{false};

// Null for a null entity as well as for one that is no car, so callers need a single test.
WorldCar* CarOf(MessageHandler* entity) {
    return dynamic_cast<WorldCar*>(entity);
}

// Sends the action to the object of that id, from a copy (a receiver may write into it); false when it
// is missing or does not take it.
bool SendAction(Scene* scene, std::uint32_t objectId, const kxMPActionMessage& action) {
    MessageHandler* object = scene != nullptr ? scene->Find(objectId) : nullptr;
    if (object == nullptr) {
        return false;
    }
    kxMPActionMessage copy = action;
    // A zero answer counts as "not taken"; kxMPAction::OnTrigger then falls back to the entities
    // the receiver stands for.
    return object->HandleMessage(kxMPActionMessageName.id, &copy, sizeof copy, 0) != 0;
}

} // namespace

kxMPCreateCarMessage::kxMPCreateCarMessage() {
    RegisterNameOnce(createCarMessageRegistered, kxMPCreateCarMessageName);
}

// The static inside the function is built at the first call, so start-up code may fill the hook
// whatever order the files' globals are built in. An unfilled hook tests false, which MakeCar
// checks before it calls.
MPConnectionIdLookup& MPConnectionIdHook() {
    static MPConnectionIdLookup hook;
    return hook;
}

// CreatedCars stays empty in the copy; otherwise two commands would both respawn the same wrecks
// in Tick.
kxMPCreateCar::kxMPCreateCar(const kxMPCreateCar& other)
    : EngineObject(other), SpawnLinks(other.SpawnLinks), RandomLocations(other.RandomLocations),
      Velocity(other.Velocity), HitPoints(other.HitPoints), MaxHitPoints(other.MaxHitPoints),
      TurnOnHorn(other.TurnOnHorn), TurnOnLights(other.TurnOnLights), DriverModel(other.DriverModel),
      Priority(other.Priority) {}

kxMPCreateCar::kxMPCreateCar() {
    HandlerTable<kxMPCreateCar>::Get().FillOnce([](HandlerTable<kxMPCreateCar>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxMPCreateCar, std::uint32_t, &kxMPCreateCar::OnTrigger>);
        // Gets the raw payload and size, because OnCreateCarMessage checks the length itself.
        table.Add(kxMPCreateCarMessageName.id, [](kxMPCreateCar& self, void* payload, std::uint32_t size,
                                                  std::uint32_t) { self.OnCreateCarMessage(payload, size); });
        table.Add(kxUpdateName.id, SizedHandler<kxMPCreateCar, kxUpdatePayload, &kxMPCreateCar::Tick>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxMPCreateCar, kxGetTriggerTarget, &kxMPCreateCar::OnGetTriggerTarget>);
        table.Add(kxMPActionMessageName.id,
                  SizedHandler<kxMPCreateCar, kxMPActionMessage, &kxMPCreateCar::OnAction>);
    });
}

kxOrientation kxMPCreateCar::SpawnPlacement(std::uint32_t spawnId) const {
    kxOrientation placement;
    MessageHandler* spawn = owner != nullptr ? owner->Find(spawnId) : nullptr;
    if (spawn != nullptr) {
        // The spawn object writes its position and rotation into placement. If it does not handle
        // the message, the default placement is returned.
        spawn->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0);
    }
    return placement;
}

// The host passes carId 0 and puts the returned id in its message; a client passes the id it
// received. A result of 0 travels to the clients too, and they skip that player.
std::uint32_t kxMPCreateCar::MakeCar(const MPCarPlayerRecord& record, const kxOrientation& placement,
                                     std::uint32_t carId) {
    TriggerHooks& hooks = TriggerCreationHooks();
    TriggerOwner* game = header.owner;
    if (game == nullptr || !hooks.CreateCar) {
        LogPrintf("kxMPCreateCar: no game to make cars in");
        return 0;
    }
    // In the spawn point's frame: the car's placement turns it by the rotation.
    const Vec3 velocity = Vec3Scale(Velocity, START_VELOCITY_SCALE);
    MessageHandler* entity =
        hooks.CreateCar(*game, record.carName, placement.position, placement.rotation, velocity, carId);
    WorldCar* car = CarOf(entity);
    // Covers a failed creation and an entity that is no car. Nothing has been added to CreatedCars
    // yet, and no player or driver is made.
    if (car == nullptr) {
        return 0;
    }
    car->SetPlayerName(record.playerName);
    car->SetHitPoints(HitPoints);
    car->SetMaxHitPoints(MaxHitPoints);
    car->SetCarPriority(Priority);
    std::unique_ptr<Model> model;
    if (!DriverModel.empty()) {
        model = std::make_unique<Model>(DriverModel, u"");
        if (TriggerGame* drawn = TriggerGameOf(header)) {
            model->SetParent(drawn->RenderVariables());
        }
    }
    // The car takes ownership of the model; without a DriverModel it is handed null.
    car->SetDriverModel(std::move(model));
    car->SendSpecial(TurnOnHorn != 0 ? 1 : 0);
    car->SetLightsSwitch(TurnOnLights);
    // Read from the entity, since carId may have been 0. The car is listed before its player is
    // set up, so Tick looks after it even when the early return below is taken.
    const std::uint32_t createdId = entity->id;
    CreatedCars.push_back(createdId);

    std::uint32_t ownConnection = 0;
    // The lookup's result must be tested along with the id: ownConnection starts at 0, and without
    // the test a machine with no connection would claim a record whose connectionId is 0.
    const bool hasConnection = MPConnectionIdHook() && MPConnectionIdHook()(*game, ownConnection);
    if (hasConnection && ownConnection == record.connectionId) {
        // This machine's player owns its car as the human-driver command binds one.
        MessageHandler* player = hooks.CreatePlayer ? hooks.CreatePlayer(*game, {createdId}) : nullptr;
        if (player == nullptr) {
            return createdId;
        }
        car->SetOwningPlayer(player);
        // The camera is settled only after a human driver was really made.
        if (hooks.CreateHumanDriver && hooks.CreateHumanDriver(*game, *player) != nullptr &&
            hooks.SettleCamera) {
            hooks.SettleCamera(*game);
        }
    } else {
        // Another machine's player, or any player when this machine has no connection id: a player
        // made with an empty car list and a plain driver, with the camera left alone.
        MessageHandler* player = hooks.CreatePlayer ? hooks.CreatePlayer(*game, {}) : nullptr;
        if (player != nullptr && hooks.CreatePlainDriver) {
            hooks.CreatePlainDriver(*game, *player);
        }
    }
    return createdId;
}

void kxMPCreateCar::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // The value is the id of the object that fired this command, and that object must itself be
    // the player list.
    auto* parameter = dynamic_cast<kxScriptMPCarParameter*>(owner != nullptr ? owner->Find(value) : nullptr);
    if (parameter == nullptr) {
        LogPrintf("kxMPCreateCar: firer %u holds no player list; no car made", value);
        // The targets fire even without a car, so the script behind this command goes on.
        FireTargets(0);
        return;
    }
    SideName = parameter->NameText;
    kxMPCreateCarMessage message;
    message.parameter = parameter->id;
    // A working copy that spawn points are drawn from without repeats until it runs out. With
    // links {7, 8}, RandomLocations 0 and three players, the points are 7, 8 and, after the
    // refill, 7.
    std::vector<std::uint32_t> spawns = SpawnLinks;
    // Copies: making a car may change the parameter's list.
    const std::vector<MPCarPlayerRecord> players = parameter->Players;
    for (std::size_t i = 0; i < players.size(); ++i) {
        // The message arrays have MAX_PLAYERS entries, so index 32 would write past them. The loop
        // runs on so that each skipped player gets its own log line.
        if (i >= kxMPCreateCarMessage::MAX_PLAYERS) {
            LogPrintf("kxMPCreateCar: player %d (%s) skipped: at most %d players", static_cast<int>(i),
                      players[i].playerName, kxMPCreateCarMessage::MAX_PLAYERS);
            continue;
        }
        kxOrientation placement;
        if (!spawns.empty()) {
            const std::size_t k =
                RandomLocations != 0 ? static_cast<std::size_t>(win32::rand()) % spawns.size() : 0;
            // Recorded so that the client asks the same spawn point for its placement. Without
            // links the entry stays 0 and both sides use the default placement.
            message.spawnPoints[i] = spawns[k];
            placement = SpawnPlacement(spawns[k]);
            spawns.erase(spawns.begin() + static_cast<std::ptrdiff_t>(k));
            if (spawns.empty()) {
                spawns = SpawnLinks;
            }
        }
        message.cars[i] = MakeCar(players[i], placement, 0);
    }
    // Sent after the loop, when the car ids are known. It is addressed to this command's own id,
    // so the client's copy of the command must have the same id.
    if (header.owner != nullptr && header.owner->HasHostSpace()) {
        header.owner->SendToAllConnections(id, kxMPCreateCarMessageName.id, &message, sizeof message);
    }
    FireTargets(0);
}

void kxMPCreateCar::OnCreateCarMessage(void* payload, std::uint32_t size) {
    kxMPCreateCarMessage message;
    // The size needed is 4 + 32 * 4 + 32 * 4 = 260 bytes. A longer payload passes, and its extra
    // bytes are not read.
    if (payload == nullptr || size < sizeof message) {
        return;
    }
    std::memcpy(&message, payload, sizeof message);
    auto* parameter =
        dynamic_cast<kxScriptMPCarParameter*>(owner != nullptr ? owner->Find(message.parameter) : nullptr);
    if (parameter == nullptr) {
        LogPrintf("kxMPCreateCar: parameter %u holds no player list; no car made", message.parameter);
        return;
    }
    SideName = parameter->NameText;
    // Record i belongs to spawnPoints[i] and cars[i], so the parameter here must hold its players
    // in the same order as on the host.
    const std::vector<MPCarPlayerRecord> players = parameter->Players;
    const std::size_t count = std::min<std::size_t>(players.size(), kxMPCreateCarMessage::MAX_PLAYERS);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t carId = message.cars[i];
        // An id of 0 means the host made no car for this player. The lookup also stops a repeated
        // message from making a second set of cars.
        if (carId == 0 || owner->Find(carId) != nullptr) {
            LogPrintf("kxMPCreateCar: car %u of player %d not made: the id is taken or empty", carId,
                      static_cast<int>(i));
            continue;
        }
        MakeCar(players[i], SpawnPlacement(message.spawnPoints[i]), carId);
    }
}

void kxMPCreateCar::Tick(kxUpdatePayload&) {
    if (owner == nullptr) {
        return;
    }
    // A copy, because the respawn message runs other code while the loop is going, and
    // OnGetTriggerTarget may shorten CreatedCars.
    const std::vector<std::uint32_t> cars = CreatedCars;
    for (std::size_t i = 0; i < cars.size(); ++i) {
        MessageHandler* entity = owner->Find(cars[i]);
        WorldCar* car = CarOf(entity);
        // Passes over cars that are gone, still have hit points or were wrecked too recently. A
        // DestroyedTime of exactly 4.0 still waits; 4.1 respawns.
        if (car == nullptr || car->HitPoints() > 0.0f || !(car->DestroyedTime() > RESPAWN_DELAY)) {
            continue;
        }
        std::uint32_t spawnId = 0;
        if (!SpawnLinks.empty()) {
            // Without RandomLocations the car's place in CreatedCars chooses the point: with links
            // {7, 8}, cars 0, 1 and 2 go to 7, 8 and 7. The places shift when OnGetTriggerTarget
            // drops a car.
            const std::size_t pick = RandomLocations != 0 ? static_cast<std::size_t>(win32::rand()) : i;
            spawnId = SpawnLinks[pick % SpawnLinks.size()];
        }
        const kxOrientation placement = SpawnPlacement(spawnId);
        // Hit points and the destroyed time are both put back, as they are what the test above
        // reads; otherwise the next Tick could respawn the car again.
        car->SetHitPoints(car->MaxHitPoints());
        car->SetDestroyedTime(0.0f);
        kxRespawnMessage respawn(placement.position, placement.rotation, Vec3{});
        entity->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
    }
}

void kxMPCreateCar::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    // Without a scene no id can be found, so asking then empties the list for good.
    std::erase_if(CreatedCars,
                  [this](std::uint32_t carId) { return owner == nullptr || owner->Find(carId) == nullptr; });
    ask.ids = CreatedCars;
}

void kxMPCreateCar::OnAction(kxMPActionMessage& action) {
    if (action.operation == 0) {
        // Added as unsigned numbers, so an overflow wraps round instead of being undefined.
        // Negative values still work: 5 plus -3 is 5 + 4294967293, which wraps to 2. Operations
        // other than 0 and 1 leave the score alone.
        Score = static_cast<std::int32_t>(static_cast<std::uint32_t>(Score) +
                                          static_cast<std::uint32_t>(action.value));
    } else if (action.operation == 1) {
        Score = static_cast<std::int32_t>(static_cast<std::uint32_t>(Score) -
                                          static_cast<std::uint32_t>(action.value));
    }
}

// Load reads the fields in exactly this order, with the base class last, so a change here needs
// the same change there.
void kxMPCreateCar::Save(SerialWriter& writer) {
    writer.WriteVec3(Velocity);
    writer.PutSwappedFloat(HitPoints);
    writer.PutSwappedFloat(MaxHitPoints);
    WriteByte(writer, TurnOnHorn);
    WriteByte(writer, TurnOnLights);
    writer.WriteString(DriverModel);
    writer.PutSwappedFloat(Priority);
    WriteByte(writer, RandomLocations);
    WriteLinkList(writer, SpawnLinks);
    kxTrigger::Save(writer);
}

void kxMPCreateCar::Load(SerialReader& reader) {
    reader.ReadVec3(Velocity);
    HitPoints = reader.ReadF32();
    MaxHitPoints = reader.ReadF32();
    TurnOnHorn = ReadByte(reader);
    TurnOnLights = ReadByte(reader);
    reader.ReadString(DriverModel);
    Priority = reader.ReadF32();
    RandomLocations = ReadByte(reader);
    ReadLinkList(reader, SpawnLinks);
    kxTrigger::Load(reader);
}

kxMPAction::kxMPAction() {
    HandlerTable<kxMPAction>::Get().FillOnce([](HandlerTable<kxMPAction>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxMPAction, std::uint32_t, &kxMPAction::OnTrigger>);
    });
}

void kxMPAction::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    kxMPActionMessage action;
    action.operation = Operation;
    action.value = Value;
    // If the subject link stands for several entities, the last one is sent.
    action.subject = AskLink(owner, Subject).Last();
    TriggerOwner* game = header.owner;
    const bool toPeers = game != nullptr && game->HasHostSpace();
    // Without receivers the action goes back to whoever fired this command.
    const std::vector<std::uint32_t> receivers =
        Receivers.empty() ? std::vector<std::uint32_t>{value} : Receivers;
    for (std::uint32_t receiver : receivers) {
        if (SendAction(owner, receiver, action)) {
            if (toPeers) {
                game->SendToAllConnections(receiver, kxMPActionMessageName.id, &action, sizeof action);
            }
            continue;
        }
        // The receiver did not take the action, so it is asked which entities it stands for: one
        // that answers {30, 31} has the action sent to 30 and to 31. Peers are told about each of
        // them, whether or not it takes the action here.
        for (std::uint32_t entity : AskLink(owner, receiver).ids) {
            if (toPeers) {
                game->SendToAllConnections(entity, kxMPActionMessageName.id, &action, sizeof action);
            }
            SendAction(owner, entity, action);
        }
    }
    FireTargets(0);
}

void kxMPAction::Save(SerialWriter& writer) {
    WriteLinkList(writer, Receivers);
    writer.WriteObject(Subject);
    writer.PutSwapped(Operation);
    // The cast keeps the bits, so a negative value comes back unchanged: -1 is written as
    // 4294967295 and Load casts it back to -1.
    writer.PutSwapped(static_cast<std::uint32_t>(Value));
    kxTrigger::Save(writer);
}

void kxMPAction::Load(SerialReader& reader) {
    // Both branches must leave the reader at Subject. An old file without a receiver gives an
    // empty list, which OnTrigger treats as "the firer". Save writes the list form.
    if (reader.dataRevision < RECEIVER_LIST_VERSION) {
        Receivers.clear();
        std::uint32_t receiver = 0;
        if (reader.ReadObject(receiver) != 0) {
            Receivers.push_back(receiver);
        }
    } else {
        ReadLinkList(reader, Receivers);
    }
    reader.ReadObject(Subject);
    Operation = reader.ReadU32();
    Value = static_cast<std::int32_t>(reader.ReadU32());
    kxTrigger::Load(reader);
}

kxMPScoreMenu::kxMPScoreMenu() {
    HandlerTable<kxMPScoreMenu>::Get().FillOnce([](HandlerTable<kxMPScoreMenu>& table) {
        table.Add(kxMPActionMessageName.id,
                  SizedHandler<kxMPScoreMenu, kxMPActionMessage, &kxMPScoreMenu::OnAction>);
        table.Add(kxRenderName.id, SizedHandler<kxMPScoreMenu, RenderPassContext, &kxMPScoreMenu::Render>);
        // Trigger and update messages are accepted without effect: firing the table neither shows
        // it nor ends the game.
        table.Add(kxTriggerMessageName.id, [](kxMPScoreMenu&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxUpdateName.id, [](kxMPScoreMenu&, void*, std::uint32_t, std::uint32_t) {});
    });
}

void kxMPScoreMenu::OnAction(kxMPActionMessage&) {
    // The operation is not looked at, so even an "Add score" sent here ends the game. Nothing in
    // this class sets Ended back to 0.
    Ended = 1;
}

void kxMPScoreMenu::Render(RenderPassContext& pass) {
    if (pass.pass != PASS_OVERLAY || TheSpriteRenderer == nullptr || owner == nullptr) {
        return;
    }
    const bool held = Engine.input != nullptr && Engine.input->KeyState(KEY_TAB) != 0;
    if ((!held && Ended == 0) || SideLinks.size() == 1) {
        return;
    }
    // Positions below are in an 800 by 600 space. ClearVirtualSize has to follow on every path, so
    // do not return from inside the loop.
    TheSpriteRenderer->SetVirtualSize(800.0f, 600.0f);
    for (std::size_t i = 0; i < SideLinks.size(); ++i) {
        auto* side = dynamic_cast<kxMPCreateCar*>(owner->Find(SideLinks[i]));
        if (side == nullptr) {
            continue;
        }
        // The link's index fixes its slot: index 3 gives x = 500 and y = 400, with the name at 480
        // and the score at 680. A link that is no side leaves its slot blank and the others do not
        // move.
        const float x = 100.0f + 400.0f * static_cast<float>(i % 2);
        const float y = 100.0f + 300.0f * static_cast<float>(i / 2);
        TheSpriteRenderer->DrawText(side->SideName, TheDefaultFont, 0, Vec2{x - 20.0f, y}, 0,
                                    MULTIPLAYER_TRIGGERS_WHITE, nullptr, false);
        TheSpriteRenderer->DrawText(Format("%d", side->Score), TheDefaultFont, 0, Vec2{x + 180.0f, y}, 0,
                                    MULTIPLAYER_TRIGGERS_WHITE, nullptr, false);
    }
    TheSpriteRenderer->ClearVirtualSize();
}

void kxMPScoreMenu::Save(SerialWriter& writer) {
    WriteLinkList(writer, SideLinks);
    kxTrigger::Save(writer);
}

void kxMPScoreMenu::Load(SerialReader& reader) {
    ReadLinkList(reader, SideLinks);
    kxTrigger::Load(reader);
}
