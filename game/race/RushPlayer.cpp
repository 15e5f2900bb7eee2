/*
 * Brings one player into the race when its trigger fires, by turning the player's slot into two
 * setup messages that are handled locally and, on a server, sent to its connections as well. The
 * first prepares the slot and the car creators among the targets, the targets are then fired, and
 * the second fills in the car that the targets report. That order is essential, since the second
 * message needs the car to exist. Both handlers find slot and targets themselves, so a message
 * from the server takes the same path as a local one.
 */
#include "game/race/RushPlayer.h"

#include "core/Engine.h"
#include "core/LogFile.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "render/VideoDevice.h"

#include <atomic>
#include <cstring>
#include <vector>

const RegistryName kxRushCreatePlayerName("kxRushCreatePlayer");
const RegistryName kxRushCreatePlayer1Name("kxRushCreatePlayer1");
const RegistryName kxRushCreatePlayer2Name("kxRushCreatePlayer2");

namespace {

const RegistryName kxCreateCarClassName("kxCreateCar");

constexpr const char16_t* MAP_ICON = u"Map_Car.KXT";
// "Player " and the number after it.
constexpr std::size_t NUMBER_START = 7;

// The creator behind a target id: an object of class kxCreateCar that is a GameCarCreator.
GameCarCreator* FindCreator(Scene* scene, std::uint32_t target) {
    MessageHandler* object = scene != nullptr && target != 0 ? scene->Find(target) : nullptr;
    if (object == nullptr || !object->IsA(kxCreateCarClassName.id)) {
        return nullptr;
    }
    return dynamic_cast<GameCarCreator*>(object);
}

// The name field up to its zero, at most its 64 units.
WString ReadNameField(const NameField& field) {
    std::size_t length = 0;
    // The length is tested first because a name of 64 units fills the field and leaves no zero to
    // stop at.
    while (length < NAME_FIELD_LENGTH && field[length] != 0) {
        ++length;
    }
    return WString(field, length);
}

// The id the car definitions carry for a name: the hash of its UTF-16 bytes (0 for no name).
std::uint32_t CarId(const WString& name) {
    if (name.empty()) {
        return 0;
    }
    // Low byte first whatever the host's order, so "AB" is hashed as 41 00 42 00.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (const char16_t unit : name) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

} // namespace

RushCarOwnerHooks& RushCarOwners() {
    static RushCarOwnerHooks hooks;
    return hooks;
}

kxRushCreatePlayer1::kxRushCreatePlayer1() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxRushCreatePlayer1Name);
    // The record is sent as raw bytes, so the array must not carry leftover memory.
    std::memset(control, 0, sizeof control);
}

kxRushCreatePlayer2::kxRushCreatePlayer2() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxRushCreatePlayer2Name);
    std::memset(name, 0, sizeof name);
}

kxRushCreatePlayer::kxRushCreatePlayer() {
    // Built for what their constructors do: the two setup records register their message names
    // there.
    kxRushCreatePlayer1 first;
    kxRushCreatePlayer2 second;
    kxGetTriggerTarget asked;
    using Self = kxRushCreatePlayer;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            // A missing or short payload leaves 0 here and still fires the trigger.
            std::uint32_t value = 0;
            if (payload != nullptr && size >= sizeof value) {
                std::memcpy(&value, payload, sizeof value);
            }
            self.Fire(value);
        });
        // Also from the server: a payload shorter than its record is dropped.
        table.Add(kxRushCreatePlayer1Name.id,
                  SizedHandler<Self, const kxRushCreatePlayer1, &Self::OnCreatePlayer1>);
        table.Add(kxRushCreatePlayer2Name.id,
                  SizedHandler<Self, const kxRushCreatePlayer2, &Self::OnCreatePlayer2>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<Self, kxGetTriggerTarget, &Self::OnGetTriggerTarget>);
        table.Add(kxTriggerResetName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxRenderName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
    });
    if (auto* device = static_cast<VideoDevice*>(Engine.video)) {
        mapIcon = device->LoadTexture(MAP_ICON);
    }
}

// mapIcon is left out of the copy: each object deletes its own icon, and a shared pointer would be
// deleted twice.
kxRushCreatePlayer::kxRushCreatePlayer(const kxRushCreatePlayer& other)
    : EngineObject(other), Name(other.Name), AllowAI(other.AllowAI), AllowCarselect(other.AllowCarselect),
      AIName(other.AIName) {}

kxRushCreatePlayer::~kxRushCreatePlayer() {
    delete mapIcon;
}

GameMLP* kxRushCreatePlayer::Game() const {
    return dynamic_cast<GameMLP*>(header.owner);
}

kxGameContext* kxRushCreatePlayer::Context() const {
    GameMLP* game = Game();
    return game != nullptr ? game->context : nullptr;
}

// Accepts any index, so SlotIndex's result can be passed unchecked, negative ones included. The
// pointer leads into the context's vector and is good only until the slots change.
PlayerSlot* kxRushCreatePlayer::Slot(std::int32_t index) const {
    kxGameContext* context = Context();
    if (context == nullptr || index < 0 || static_cast<std::size_t>(index) >= context->slots.size()) {
        return nullptr;
    }
    return &context->slots[static_cast<std::size_t>(index)];
}

// "Player 1" gives 0 and "Player 12" gives 11; "Player 3x" gives 2, as reading stops at the first
// non-digit. The first seven characters are skipped without being compared. "Player 0" gives -1
// and signed numbers can go lower, which Slot refuses.
std::int32_t kxRushCreatePlayer::SlotIndex() const {
    if (Name.size() <= NUMBER_START) {
        return -1;
    }
    // The decimal number as the C runtime reads it: blanks, a sign, then digits.
    std::size_t at = NUMBER_START;
    while (at < Name.size() && (Name[at] == u' ' || (Name[at] >= u'\t' && Name[at] <= u'\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < Name.size() && (Name[at] == u'-' || Name[at] == u'+')) {
        negative = Name[at] == u'-';
        ++at;
    }
    std::int64_t number = 0;
    bool digits = false;
    while (at < Name.size() && Name[at] >= u'0' && Name[at] <= u'9') {
        digits = true;
        number = number * 10 + (Name[at] - u'0');
        // Tested after each digit, so the 64-bit number cannot overflow however long the name is.
        if (number > 0x7FFFFFFF) {
            return -1;
        }
        ++at;
    }
    if (!digits) {
        return -1;
    }
    // The lowest result, -2147483647 - 1, still fits the 32-bit type.
    return static_cast<std::int32_t>((negative ? -number : number) - 1);
}

// The local handler runs first, so the server has applied the setup before it is sent. Without a
// server only the local part happens.
void kxRushCreatePlayer::SendSetup(NameId messageId, void* payload, std::uint32_t size) {
    HandleMessage(messageId, payload, size, 0);
    kxGameContext* context = Context();
    if (context != nullptr && context->server != nullptr && context->serverSpace != nullptr) {
        context->serverSpace->Send(id, messageId, payload, size, ALL_CONNECTIONS);
    }
}

void kxRushCreatePlayer::Fire(std::uint32_t) {
    if (enabled == 0) {
        return;
    }
    const std::int32_t index = SlotIndex();
    if (Slot(index) == nullptr) {
        return;
    }
    {
        // The block ends this reference before the targets fire, since a change to the slots could
        // leave it dangling.
        const PlayerSlot& slot = *Slot(index);
        kxRushCreatePlayer1 first;
        first.carId = CarId(slot.car);
        const ControlBlock block = slot.GetControl();
        std::memcpy(first.control, block.parameters, sizeof first.control);
        first.flag = 1;
        first.ai = static_cast<std::uint8_t>(slot.ai & 0xFFu);
        SendSetup(kxRushCreatePlayer1Name.id, &first, sizeof first);
    }
    // Must lie between the two messages: the creators need their controls and car type beforehand,
    // and the second message looks for the car afterwards.
    FireTargets(0);
    // The creators may have changed the slots: look the slot up again.
    PlayerSlot* slot = Slot(index);
    if (slot == nullptr) {
        return;
    }
    kxRushCreatePlayer2 second;
    CopyToNameField(second.name, slot->name);
    second.remoteId = slot->remoteId;
    second.number = slot->number;
    second.ai = static_cast<std::uint8_t>(slot->ai & 0xFFu);
    second.skill = slot->skill;
    second.control = slot->GetControl();
    // A pointer would mean nothing on another machine, so only its presence is sent;
    // OnCreatePlayer2 takes the recording from its own slot.
    second.recording = slot->recording != nullptr ? 1u : 0u;
    SendSetup(kxRushCreatePlayer2Name.id, &second, sizeof second);
}

void kxRushCreatePlayer::OnCreatePlayer1(const kxRushCreatePlayer1& setup) {
    PlayerSlot* slot = Slot(SlotIndex());
    if (slot == nullptr) {
        return;
    }
    const CarDefinitionLookup& lookup = CarDefinitionHooks();
    WString definitionName;
    bool found = false;
    // Either hook may be unset. Then, as with an unknown id, the slot keeps its car and ai, and
    // the creators keep their car type.
    if (lookup.FindCarIndexById && lookup.Names) {
        const std::int32_t index = lookup.FindCarIndexById(setup.carId, false);
        if (index >= 0) {
            const std::vector<WString> names = lookup.Names();
            if (static_cast<std::size_t>(index) < names.size()) {
                definitionName = names[static_cast<std::size_t>(index)];
                found = true;
            }
        }
    }
    if (found) {
        slot->car = definitionName;
        // Replaces the low byte alone: 0x0100 with a setup value of 1 becomes 0x0101.
        slot->ai = (slot->ai & ~0xFFu) | setup.ai;
    }
    for (std::uint32_t target : targets) {
        GameCarCreator* creator = FindCreator(owner, target);
        if (creator == nullptr) {
            continue;
        }
        creator->RushFlags[2] = 1;
        creator->RushFlags[0] = setup.flag;
        // Without car selection, a player whose ai is 0 drives with the creator's own controls.
        if (setup.ai != 0 || AllowCarselect != 0) {
            std::memcpy(creator->Controls.parameters, setup.control, sizeof setup.control);
        }
        if (AllowCarselect != 0 && found) {
            creator->CarType = definitionName;
        }
    }
}

void kxRushCreatePlayer::OnCreatePlayer2(const kxRushCreatePlayer2& setup) {
    const std::int32_t index = SlotIndex();
    if (PlayerSlot* slot = Slot(index)) {
        slot->SetControl(setup.control);
    }
    // Ends as the last id of the last target that answered: answers of {5, 6}, none and {9} give
    // 9. 0 means that no target named an object.
    std::uint32_t last = 0;
    for (std::uint32_t target : targets) {
        const LinkAnswer answer = AskLink(owner, target);
        if (!answer.ids.empty()) {
            last = answer.ids.back();
        }
    }
    if (last == 0 || owner == nullptr) {
        return;
    }
    MessageHandler* object = owner->Find(last);
    auto* gameCar = dynamic_cast<GameCar*>(object);
    if (gameCar == nullptr) {
        return;
    }
    const WString name = ReadNameField(setup.name);
    gameCar->playerName = name;
    gameCar->displayName = name;
    if (RushCarOwners().SetOwnerId) {
        RushCarOwners().SetOwnerId(*gameCar, setup.remoteId);
    }
    gameCar->computerDriven = setup.ai;
    gameCar->aiSkill = setup.skill;
    gameCar->control = setup.control;
    // Hit points and boost are scaled in place, so the message must reach a car once: with a
    // factor of 0.8, 100 becomes 80, and a second time 64.
    gameCar->hitpoints *= setup.control.scales103[0];
    gameCar->SetBoostLevel(gameCar->GetBoostLevel() * setup.control.scales103[1]);
    // Looked up again because the owner hook and the calls on the car have run since the first
    // lookup.
    PlayerSlot* slot = Slot(index);
    gameCar->recording = setup.recording != 0 && slot != nullptr ? slot->recording : nullptr;
    car = last;
    kxGameContext* context = Context();
    if (context == nullptr) {
        return;
    }
    if (context->log != nullptr) {
        context->log->Printf("Script started");
    }
    // Matched by the player number in the message and not by this trigger's index; the first slot
    // with that number gets the car.
    for (PlayerSlot& numbered : context->slots) {
        if (numbered.number == setup.number) {
            numbered.entityId = last;
            break;
        }
    }
}

void kxRushCreatePlayer::OnGetTriggerTarget(kxGetTriggerTarget& asked) {
    // Appended, so ids already gathered in the request stay.
    asked.ids.push_back(targetId);
}

// The order of the fields is the stored format and must stay the same as in Load, with the base
// class last.
void kxRushCreatePlayer::Save(SerialWriter& writer) {
    writer.WriteString(Name);
    WriteByte(writer, AllowAI);
    WriteByte(writer, AllowCarselect);
    writer.PutSwapped(static_cast<std::uint32_t>(AIName));
    kxTrigger::Save(writer);
}

void kxRushCreatePlayer::Load(SerialReader& reader) {
    reader.ReadString(Name);
    AllowAI = ReadByte(reader);
    // Data of an older revision lacks this byte; reading it anyway would shift every later field.
    // The member then keeps the value it had, and the same holds for AIName.
    if (reader.dataRevision >= CARSELECT_REVISION) {
        AllowCarselect = ReadByte(reader);
    }
    if (reader.dataRevision >= AINAME_REVISION) {
        AIName = static_cast<std::int32_t>(reader.ReadU32());
    }
    kxTrigger::Load(reader);
}
