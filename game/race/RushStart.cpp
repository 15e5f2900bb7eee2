/*
 * Gives the cars of the linked creators disabled drivers, counts down and enables them, and passes
 * the end of a race with its outcome to a hook. Start builds the drivers through MakeDriver and
 * keeps their ids; later updates run Countdown, which looks those ids up in the scene and enables
 * the drivers at zero. The countdown value is the shared state: Countdown lowers it, MenuText
 * picks the HUD text from it, and a kxRushStartMessage can overwrite it. The end command works
 * apart from the start and has an effect only once EndRushRace has been filled.
 */
#include "game/race/RushStart.h"

#include "core/Engine.h"
#include "core/LogFile.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/game/GameStart.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/drivers/Driver.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/drivers/RemoteDriver.h"
#include "game/race/RushPlayer.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "world/WorldMessages.h"

#include <atomic>
#include <cmath>
#include <cstring>

const RegistryName kxRushStartName("kxRushStart");
const RegistryName kxRushEndGameName("kxRushEndGame");
const RegistryName kxRushStartMessageName("kxRushStartMessage");
const RegistryName kxDeadSequenceName("kxDeadSequence");

namespace {

struct Mark {
    float at;
    const char* text;
    const char16_t* sound;
};
constexpr Mark MARKS[] = {{3.0f, "3", u"3.WAV"}, {2.0f, "2", u"2.WAV"}, {1.0f, "1", u"1.WAV"}};
constexpr const char16_t* RELEASE_SOUND = u"0.WAV";

void PlayMark(const char16_t* sound) {
    PlayAsync(Engine.audio, sound, EntityVolumeGroup.GetValue(), nullptr);
}

// The copy through memcpy needs no alignment of the payload. A null or too short payload gives 0,
// and of a longer one only the first four bytes count.
std::uint32_t ValueOf(void* payload, std::uint32_t size) {
    std::uint32_t value = 0;
    if (payload != nullptr && size >= sizeof value) {
        std::memcpy(&value, payload, sizeof value);
    }
    return value;
}

// The player of a new driver that takes the car: the car first in its list and current.
void DriveCar(kxPlayer* player, std::uint32_t carId) {
    if (player == nullptr) {
        return;
    }
    // The front is the new car only if the list was empty before; in a filled list the older first
    // entity would become current instead.
    player->entities.push_back(carId);
    player->current = player->entities.front();
}

void ReadStrings(SerialReader& reader, std::vector<WString>& out) {
    // A dump string takes at least its 4-byte count.
    out.assign(reader.ReadCount(4), WString());
    for (WString& text : out) {
        reader.ReadString(text);
    }
}

// ReadStrings relies on this layout: the count first, then the strings in order.
void WriteStrings(SerialWriter& writer, const std::vector<WString>& texts) {
    writer.PutSwapped(static_cast<std::uint32_t>(texts.size()));
    for (const WString& text : texts) {
        writer.WriteString(text);
    }
}

} // namespace

kxRushStartMessage::kxRushStartMessage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxRushStartMessageName);
}

kxDeadSequence::kxDeadSequence() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDeadSequenceName);
}

// A static local is built on the first call, so start-up code in another source file can fill the
// hook whatever the order of static initialisation.
std::function<void(kxGameContext* context, bool success)>& EndRushRace() {
    static std::function<void(kxGameContext*, bool)> hook;
    return hook;
}

kxRushStart::kxRushStart() {
    // Built for the constructor's side effect: it registers the message name before the table
    // below reads that name's id.
    kxRushStartMessage message;
    kxGetTriggerTarget asked;
    using Self = kxRushStart;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            self.Start(ValueOf(payload, size));
        });
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.Countdown(update->dt);
            }
        });
        table.Add(kxRushStartMessageName.id,
                  [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* message = PayloadAs<kxRushStartMessage>(payload, size)) {
                          // Takes effect at the next update: 1.5 still sounds the 1 and the
                          // release, while 0 or less makes Countdown return before it releases
                          // anyone.
                          self.countdown = message->countdown;
                      }
                  });
        table.Add(kxMenuTextName.id, SizedHandler<Self, kxMenuText, &Self::MenuText>);
        table.Add(kxTriggerDestroyName.id, PlainHandler<Self, &Self::Destroy>);
    });
}

// The countdown and the driver list take their defaults, -1 and empty, because those ids name
// drivers that the other command's start made.
kxRushStart::kxRushStart(const kxRushStart& other) : EngineObject(other), Cars(other.Cars) {}

kxRushStart::~kxRushStart() {
    LeaveMenuFunctions();
}

// Two owners are in use: header.owner is the game, while the plain owner that Countdown reads is
// the scene.
GameMLP* kxRushStart::Game() const {
    return dynamic_cast<GameMLP*>(header.owner);
}

kxGameContext* kxRushStart::Context() const {
    GameMLP* game = Game();
    return game != nullptr ? game->context : nullptr;
}

void kxRushStart::Log(const char* line) const {
    kxGameContext* context = Context();
    if (context != nullptr && context->log != nullptr) {
        context->log->Printf("%S", line);
    }
}

// The registry is searched by class, so the entry may belong to another kxRushStart; only the
// holder removes it. This also makes a second call harmless, as when the destructor follows
// Destroy.
void kxRushStart::LeaveMenuFunctions() {
    if (FindMenuFunc(GetClassID()) == this) {
        UnregisterMenuFunc(this);
    }
}

void kxRushStart::Destroy() {
    // Must come before the release, so that the registry does not keep a pointer to an object that
    // is being given up.
    LeaveMenuFunctions();
    kxTrigger::Release(nullptr);
}

// The first matching case wins, so their order is the rule: a car driven elsewhere is remote even
// when computer driven or recorded, and a local computer-driven car gets a race driver even if it
// has a recording. The caller must have checked the game's context and scene for null.
kxDriver* kxRushStart::MakeDriver(GameMLP& game, MessageHandler& carObject, GameCar& car) {
    kxGameContext& context = *game.context;
    Scene* scene = game.scene;
    const std::uint32_t carId = carObject.id;
    const std::uint32_t ownerId = RushCarOwners().GetOwnerId ? RushCarOwners().GetOwnerId(car) : 0;
    if (context.client != nullptr && context.log != nullptr) {
        context.log->Printf("ClientID = %d", context.client->ConnectionId());
        context.log->Printf("OwnerID = %d", ownerId);
    }
    // A host is its own game's client too: the car its loop-back connection owns is driven here.
    bool local = context.server == nullptr && context.client == nullptr;
    // With a server but no client, local stays false for every car, so all of them get remote
    // drivers. With neither, every car is local.
    if (context.client != nullptr) {
        local = context.client->ConnectionId() == ownerId;
    }
    // A replayed race against a ghost: the slot keeps only the ghost flag, the inputs come from the
    // replay.
    bool replayedGhost = false;
    // Only a car without a recording is looked up; one that has its recording goes on to the ghost
    // driver below.
    if (car.recording == nullptr) {
        for (const PlayerSlot& slot : context.slots) {
            if (slot.entityId == carId) {
                replayedGhost = slot.ghostFlag != 0 && slot.recording == nullptr;
                break;
            }
        }
    }
    if (!local || replayedGhost) {
        auto* driver = new kxRemoteDriver(&game);
        DriveCar(driver->GetPlayer(), carId);
        driver->Possess(0);
        // Only the server admits input, and only for this pairing of owner and car.
        if (context.server != nullptr) {
            context.server->AdmitMessage(ownerId, carId, kxCarInputName.id);
        }
        return driver;
    }
    if (car.computerDriven != 0) {
        auto* driver = new kxRaceDriver(&game);
        DriveCar(driver->GetPlayer(), carId);
        driver->Possess(game.carNets.race, 0);
        return driver;
    }
    if (car.recording != nullptr) {
        auto* player = new kxPlayer(&game);
        scene->Add(player);
        DriveCar(player, carId);
        auto* driver = new kxGhostDriver(&game, car.recording);
        driver->BindPlayer(player);
        scene->Add(driver);
        // The driver joins the scene first, so that the id stored here is the one the scene knows
        // it by.
        player->driver = driver->id;
        return driver;
    }
    // A nonzero TESTBUILD lets a race driver take the car a human would have had, yet the current
    // player and the camera are still set up as for a human.
    if (GetVarInt(ConsoleVariables.Get(u"TESTBUILD"), 0) != 0) {
        auto* driver = new kxRaceDriver(&game);
        DriveCar(driver->GetPlayer(), carId);
        driver->Possess(game.carNets.race, 0);
        if (game.scriptGame != nullptr && driver->GetPlayer() != nullptr) {
            game.scriptGame->currentPlayer = driver->GetPlayer();
        }
        if (game.camera != nullptr) {
            game.camera->target = carId;
            const std::int32_t mode = GetVarInt(ConsoleVariables.Get(u"DefaultCam"), DEFAULT_CAMERA_MODE);
            game.camera->SetMode(static_cast<std::uint32_t>(mode));
            kxHumanDriver::SettleCamera(game.camera);
        }
        return driver;
    }
    auto* player = new kxPlayer(&game);
    scene->Add(player);
    DriveCar(player, carId);
    auto* driver = new kxHumanDriver(&game);
    scene->Add(driver);
    driver->Possess(player, game.camera);
    // With several local human cars, each one replaces the current player, so the last one made
    // keeps the place.
    if (game.scriptGame != nullptr) {
        game.scriptGame->currentPlayer = player;
    }
    kxHumanDriver::SettleCamera(game.camera);
    return driver;
}

void kxRushStart::Start(std::uint32_t value) {
    if (enabled == 0) {
        return;
    }
    NetForwardTrigger(header, id, value);
    // The count and the menu entry are set before the game is checked, so without a game the
    // countdown still runs, only with no new drivers.
    countdown = START_COUNTDOWN;
    RegisterMenuFunc(this);
    GameMLP* game = Game();
    if (game == nullptr || game->context == nullptr || game->scene == nullptr) {
        return;
    }
    Scene* scene = game->scene;
    for (std::uint32_t link : Cars) {
        const LinkAnswer answer = AskLink(scene, link);
        for (std::uint32_t carId : answer.ids) {
            // Ids of 0, ids the scene does not know and objects that are not a GameCar are passed
            // over without stopping the rest.
            MessageHandler* carObject = carId != 0 ? scene->Find(carId) : nullptr;
            auto* car = dynamic_cast<GameCar*>(carObject);
            if (car == nullptr) {
                continue;
            }
            kxDriver* driver = MakeDriver(*game, *carObject, *car);
            driver->Disable();
            // Ids are kept rather than pointers, because a driver may leave the scene before the
            // release.
            drivers.push_back(driver->id);
            car->owningPlayer = driver->GetPlayer();
        }
    }
}

void kxRushStart::Countdown(float dt) {
    // Past zero the value keeps falling, which lets MenuText end the release text at -1. The early
    // return also keeps the release to once per count.
    if (countdown <= 0.0f) {
        countdown -= dt;
        return;
    }
    const float old = countdown;
    countdown = old - dt;
    for (const Mark& mark : MARKS) {
        // One long step can cross several marks: from 3.0 with a dt of 1.5 it reaches 1.5 and
        // sounds both 3 and 2. A step of 0 crosses none and loses none, since the old value still
        // counts next time.
        if (old >= mark.at && countdown < mark.at) {
            Log(mark.text);
            PlayMark(mark.sound);
        }
    }
    if (countdown <= 0.0f) {
        Log("Releasing player controls");
        PlayMark(RELEASE_SOUND);
        Scene* scene = owner;
        for (std::uint32_t driverId : drivers) {
            // A driver that has gone gives null and is skipped; without a scene nobody is enabled,
            // but the targets below still fire.
            auto* driver = scene != nullptr ? dynamic_cast<kxDriver*>(scene->Find(driverId)) : nullptr;
            if (driver != nullptr) {
                driver->Enable();
            }
        }
        FireTargets(0);
    }
    if (countdown < -1.0f) {
        LeaveMenuFunctions();
    }
}

void kxRushStart::MenuText(kxMenuText& text) {
    std::uint32_t key = 0;
    if (countdown > 0.0f) {
        // Truncation drops the started second: 2.4 left gives 60002 and 0.4 gives 60000.
        key = COUNT_TEXT + static_cast<std::uint32_t>(std::trunc(countdown));
    } else if (countdown > -1.0f) {
        key = GO_TEXT;
    } else {
        return;
    }
    text.Text = Engine.language.GetText(key);
}

// Load reads in this same order, with the links ahead of the trigger's own record; changing one
// side alone breaks saved dumps.
void kxRushStart::Save(SerialWriter& writer) {
    writer.PutSwapped(static_cast<std::uint32_t>(Cars.size()));
    for (std::uint32_t link : Cars) {
        writer.WriteObject(link);
    }
    kxTrigger::Save(writer);
}

void kxRushStart::Load(SerialReader& reader) {
    Cars.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& link : Cars) {
        reader.ReadObject(link);
    }
    kxTrigger::Load(reader);
}

kxRushEndGame::kxRushEndGame() {
    kxDeadSequence sequence;
    using Self = kxRushEndGame;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            self.End(ValueOf(payload, size));
        });
        table.Add(kxDeadSequenceName.id, SizedHandler<Self, const kxDeadSequence, &Self::OnDeadSequence>);
    });
}

kxGameContext* kxRushEndGame::Context() const {
    auto* game = dynamic_cast<GameMLP*>(header.owner);
    return game != nullptr ? game->context : nullptr;
}

// The value is not used. Without a game the replay test is skipped and the hook gets a null
// context, so whatever fills it has to accept one.
void kxRushEndGame::End(std::uint32_t) {
    kxGameContext* context = Context();
    if (enabled == 0 || (context != nullptr && context->replay != nullptr)) {
        return;
    }
    if (EndRushRace()) {
        EndRushRace()(context, Succeeded());
    }
}

void kxRushEndGame::OnDeadSequence(const kxDeadSequence& sequence) {
    if (owner != nullptr) {
        // Set before the firing, so that objects the firing adds to the scene are numbered from
        // the id that was sent.
        owner->nextId = sequence.nextId;
    }
    std::uint32_t value = sequence.value;
    // Goes through the message table like any other firing, so the four bytes are read back by
    // ValueOf and the checks in End apply.
    HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
}

void kxRushEndGame::Save(SerialWriter& writer) {
    writer.PutSwapped(static_cast<std::uint32_t>(Respect));
    writer.PutSwapped(static_cast<std::uint32_t>(Money));
    writer.PutSwapped(static_cast<std::uint32_t>(Contacts));
    // EarnCars precedes LoseCars in the record, the reverse of their declaration in the class;
    // Load depends on this order.
    WriteStrings(writer, EarnCars);
    WriteStrings(writer, LoseCars);
    kxTrigger::Save(writer);
}

void kxRushEndGame::Load(SerialReader& reader) {
    // The cast brings back the sign that Save's cast to unsigned carried along: -1 is stored as
    // 0xFFFFFFFF and returns as -1.
    Respect = static_cast<std::int32_t>(reader.ReadU32());
    Money = static_cast<std::int32_t>(reader.ReadU32());
    Contacts = static_cast<std::int32_t>(reader.ReadU32());
    ReadStrings(reader, EarnCars);
    ReadStrings(reader, LoseCars);
    kxTrigger::Load(reader);
}
