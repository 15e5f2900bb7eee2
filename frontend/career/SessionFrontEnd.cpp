// The career's handlers of the multiplayer session's messages and the records its timers send.

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerSession.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/RaceFunctions.h"
#include "game/GameNet.h"
#include "ui/GameMenu.h"
#include "ui/LinkFunctions.h"
#include "ui/TextField.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Keeps a multiplayer lobby in step between the host and its clients, with link.game as the shared
// game description. On the host, connects, disconnects, player records and ready bytes edit the
// player list, and a disconnect or a player record also sets gameTimer to 0.1 so that the
// description soon goes out. On a client, the received description replaces link.game and is
// carried into the profile, the chosen car and the console variables. Malformed records end in
// Drop, which logs a kind once by its bit in loggedKinds. The two Fill methods at the end supply
// the outgoing records.
enum DropKind : std::uint32_t {
    DROP_GAME = 1u << 0,
    DROP_PLAYER = 1u << 1,
    DROP_LOGIN = 1u << 2,
    DROP_START = 1u << 3,
    DROP_LONG_CHAT = 1u << 4,
    DROP_PUSH = 1u << 5,
    DROP_CHAT = 1u << 6,
    DROP_SERVERS = 1u << 7,
    DROP_TYPE = 1u << 9,
};

// Upper bound that ClampSetup puts on value79 and value90.
constexpr std::uint32_t MAX_LEVEL = 9;

// A wire text cut so that its last unit is zero.
template <std::size_t N>
void CutText(char16_t (&field)[N]) {
    // A text that fills its field loses its last unit; a shorter one keeps its content, because
    // the reader stops at the earlier zero.
    field[N - 1] = 0;
}

void CutPlayerTexts(MPPlayerMessage& player) {
    CutText(player.playerName);
    CutText(player.carName);
}

// The message holds the set-up as plain bytes, so it is copied out with memcpy instead of being
// read through a cast pointer. StoreSetup is the way back, and both rely on carSetup having room
// for a whole ControlBlock.
ControlBlock SetupOf(const MPPlayerMessage& player) {
    ControlBlock setup(false);
    std::memcpy(&setup, player.carSetup, sizeof setup);
    return setup;
}

void StoreSetup(MPPlayerMessage& player, const ControlBlock& setup) {
    std::memcpy(player.carSetup, &setup, sizeof setup);
}

// The set-up's values held to what the garage could have made; the skin kept.
void ClampSetup(ControlBlock& setup) {
    for (float& value : setup.scales103) {
        // The finite test comes first because std::clamp returns a NaN unchanged. So 1.7 becomes
        // 1.0, -0.2 becomes 0.0, and a NaN or an infinity becomes 1.0.
        value = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 1.0f;
    }
    // The field is unsigned, so an upper bound is enough: a wire value of 0xFFFFFFFF becomes 9.
    setup.value79 = std::min(setup.value79, MAX_LEVEL);
    setup.value90 = std::min(setup.value90, MAX_LEVEL);
    for (float& value : setup.values101) {
        // The range here is -1 to 1, with 0 as the replacement for a NaN or an infinity.
        value = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    }
}

// The result points into game.players, so it stays right only until OnDisconnect shifts the
// entries. The count is limited to the array's size before the loop, and null means that the
// connection has no entry.
MPPlayerMessage* FindPlayer(MPGameMessage& game, std::uint32_t connection) {
    const std::uint32_t count = std::min(game.playerCount, MP_GAME_PLAYERS);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (game.players[i].connectionId == connection) {
            return &game.players[i];
        }
    }
    return nullptr;
}

std::uint32_t ConsoleFlag(const char16_t* name) {
    // Reduces the variable to 0 or 1, so that a value of 5 still fits the one-byte fields of the
    // description as 1.
    return ToInt(ConsoleVariables.GetString(name, WString())) != 0 ? 1 : 0;
}

// The name of the multiplayer car at that index, empty when none.
WString MPCarName(std::int32_t index) {
    std::vector<OwnedCar>& setups = MPCarSetups();
    if (index < 0 || static_cast<std::size_t>(index) >= setups.size()) {
        return WString();
    }
    const OwnedCar& owned = setups[static_cast<std::size_t>(index)];
    return owned.car != nullptr ? owned.car->name : WString();
}

// Compares without regard to case and returns the first match, or -1. Entries without a car are
// skipped, so an index found here has a name in MPCarName.
std::int32_t MPCarIndexOf(const WString& name) {
    std::vector<OwnedCar>& setups = MPCarSetups();
    for (std::size_t i = 0; i < setups.size(); ++i) {
        if (setups[i].car != nullptr && EqualsNoCase(setups[i].car->name, name)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// The skin is the first four bytes of a stored set-up. OnMPGameMessage uses this to keep a
// player's skin while it replaces the rest of the bytes.
std::uint32_t SkinOf(const std::uint8_t* setupBytes) {
    std::uint32_t skin = 0;
    std::memcpy(&skin, setupBytes, sizeof skin);
    return skin;
}

} // namespace

// Counts the trims of the chat list, not the lines removed. Code that remembers a position in
// chatLines can compare this number to notice that the lines have moved. The result is a reference
// to one static counter, so the caller can change it.
std::uint32_t& ChatTrimCount() {
    static std::uint32_t count = 0;
    return count;
}

// Accepts a bare file name such as "Kicked.kxMenu". Names with a slash, a backslash or a colon are
// refused, and so is ".." at any place, which means that "a..b" fails too while single dots pass.
bool IsPlainMenuName(const WString& name) {
    if (name.empty() || name.find(u"..") != WString::npos) {
        return false;
    }
    return name.find_first_of(u"\\/:") == WString::npos;
}

// A profile set on the object takes precedence over the current one. Stack and Starter follow the
// same pattern, and all three can return null, so callers test the result.
CareerProfile* CareerSessionFrontEnd::Profile() const {
    return profile != nullptr ? profile : CurrentProfile();
}

MenuStack* CareerSessionFrontEnd::Stack() const {
    if (stack != nullptr) {
        return stack;
    }
    return MainMenu != nullptr ? &MainMenu->Stack : nullptr;
}

kxRaceStart* CareerSessionFrontEnd::Starter() const {
    // The cast gives null when the general race starter is of another type, and OnMPStart then
    // does nothing.
    return starter != nullptr ? starter : dynamic_cast<kxRaceStart*>(RaceStarter());
}

// Logs the first message of a kind and stays silent for later ones, so that a repeated bad message
// cannot fill the log. It only reports: the caller must return by itself.
void CareerSessionFrontEnd::Drop(std::uint32_t kind, const char* what, std::uint32_t size) {
    if ((loggedKinds & kind) != 0) {
        return;
    }
    loggedKinds |= kind;
    LogPrintf("%s: a message of %u bytes is dropped", what, size);
}

// ---- Local-network answers

void CareerSessionFrontEnd::OnServerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                            std::uint32_t) {
    if (payload == nullptr || size != sizeof(ServerMessageRecord)) {
        return;
    }
    // The session passes its own record, which the host may fill in.
    auto& record = *static_cast<ServerMessageRecord*>(const_cast<void*>(payload));
    // Both sides read the same variable: the host stamps its answer with it, and a searcher
    // ignores answers that carry another number.
    const auto gameId = static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"MPGameID", WString())));
    if (link.IsHosting()) {
        record.gameId = gameId;
        // Copies only the part of the description that lies before the player array, and the
        // reading side below uses the same offset. Fields placed after players would not reach the
        // server list.
        std::memcpy(record.game.data(), &link.game, offsetof(MPGameMessage, players));
        return;
    }
    if (record.gameId != gameId) {
        return;
    }
    // The session keeps the list by ServerID; the front end caps it and names the host and track.
    auto entry = std::find_if(link.servers.begin(), link.servers.end(),
                              [&](const MPServerInfo& s) { return s.serverId == record.serverId; });
    if (entry == link.servers.end()) {
        return;
    }
    // Only an entry at the end of the list is removed, which is the 65th when it has just been
    // added. An answer from a server listed earlier still updates its entry. The function must
    // return after pop_back, because entry is then invalid.
    if (link.servers.size() > MAX_LISTED_SERVERS && entry + 1 == link.servers.end()) {
        link.servers.pop_back();
        Drop(DROP_SERVERS, "kxServerMessage (the list holds 64 servers)", size);
        return;
    }
    // Starts from zeros because only the leading part is filled in; the players stay empty.
    MPGameMessage head{};
    std::memcpy(&head, record.game.data(), offsetof(MPGameMessage, players));
    entry->name = ReadWireText(head.hostName);
    if (CareerProfile* current = Profile()) {
        const RaceDefinition& race = FindRace(*current, ReadWireText(head.title));
        entry->track = Engine.language.GetText(static_cast<std::uint32_t>(race.descriptionText));
    }
}

// ---- Connections

void CareerSessionFrontEnd::OnConnect(MPSessionLink& link, const void*, std::uint32_t,
                                      std::uint32_t connection) {
    if (!link.IsHosting()) {
        return;
    }
    MPGameMessage& game = link.game;
    // The array has MP_GAME_PLAYERS entries, so this test must come before the write at index
    // playerCount.
    if (game.playerCount >= MP_GAME_PLAYERS) {
        LogPrintf("kxConnectMessage: connection %u is a ninth player and is kicked", connection);
        link.Kick(connection);
        return;
    }
    MPPlayerMessage& entry = game.players[game.playerCount];
    entry = MPPlayerMessage{};
    // Replaces the zero bytes by a newly constructed set-up, so that the entry holds a proper one
    // until the player's own record arrives.
    StoreSetup(entry, ControlBlock(false));
    entry.connectionId = connection;
    ++game.playerCount;
    // Tells the new client its own connection number. OnMPLogin stores it there and sets
    // playerTimer, so the player's record soon follows and OnMPPlayerMessage fills this entry.
    link.SendToClients(TARGET_FRONT_END, kxMPLoginName.id, &connection, sizeof connection, connection);
}

void CareerSessionFrontEnd::OnDisconnect(MPSessionLink& link, const void*, std::uint32_t,
                                         std::uint32_t connection) {
    if (!link.IsHosting()) {
        return;
    }
    MPGameMessage& game = link.game;
    // The count is limited first because the end pointer below is computed from it.
    game.playerCount = std::min(game.playerCount, MP_GAME_PLAYERS);
    if (MPPlayerMessage* entry = FindPlayer(game, connection)) {
        MPPlayerMessage* end = game.players + game.playerCount;
        // Closes the gap and keeps the order of the others, which matters because players[0]
        // supplies the fixed car and tuning. With four players, when entry 1 leaves, entries 2 and
        // 3 move to 1 and 2 and slot 3 is cleared.
        std::move(entry + 1, end, entry);
        --game.playerCount;
        game.players[game.playerCount] = MPPlayerMessage{};
    }
    link.gameTimer = 0.1f;
}

void CareerSessionFrontEnd::OnMPLogin(MPSessionLink& link, const void* payload, std::uint32_t size,
                                      std::uint32_t) {
    std::uint32_t id = 0;
    if (!ReadU32Message(payload, size, id)) {
        Drop(DROP_LOGIN, "kxMPLogin", size);
        return;
    }
    link.SetOwnConnectionId(id);
    // The player's record is due in 0.1 seconds, once the own connection number is known.
    link.playerTimer = 0.1f;
}

void CareerSessionFrontEnd::OnMPLogout(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) {
    if (MenuStack* menus = Stack()) {
        SwitchMenu(u"Kicked.kxMenu", *menus);
    }
}

void CareerSessionFrontEnd::OnPing(MPSessionLink& link, const void* payload, std::uint32_t size,
                                   std::uint32_t connection) {
    // Answers only what comes on connection 0, which is the server as a client sees it. The first
    // byte is sent back and further bytes are ignored.
    if (connection != 0 || payload == nullptr || size < 1) {
        return;
    }
    const std::uint8_t value = *static_cast<const std::uint8_t*>(payload);
    link.SendToServer(TARGET_CONTEXT, kxPingMessageName.id, &value, sizeof value);
}

// ---- Records

void CareerSessionFrontEnd::OnMPPlayerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                              std::uint32_t connection) {
    if (!link.IsHosting()) {
        return;
    }
    MPPlayerMessage record{};
    if (!ReadMPPlayerMessage(payload, size, record)) {
        Drop(DROP_PLAYER, "kxMPPlayerMessage", size);
        return;
    }
    // Set before the lookup, so the description is sent again even when the connection has no
    // entry.
    link.gameTimer = 0.1f;
    MPPlayerMessage* entry = FindPlayer(link.game, connection);
    if (entry == nullptr) {
        return;
    }
    // Must come before carName is read as text below.
    CutPlayerTexts(record);
    // A car that this machine does not have is replaced by the host's own choice, so that the list
    // sent to the clients names a car the host knows.
    if (MPCarIndexOf(ReadWireText(record.carName)) < 0) {
        WriteWireText(record.carName, MPCarName(MPCars().index));
    }
    ControlBlock setup = SetupOf(record);
    ClampSetup(setup);
    StoreSetup(record, setup);
    // FindPlayer searches by this field, so the number of the actual connection replaces what the
    // record claims. With another number in it the player would no longer be found. The whole
    // entry is then overwritten, the ready value included.
    record.connectionId = connection;
    *entry = record;
}

void CareerSessionFrontEnd::OnMPGameMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                            std::uint32_t) {
    MPGameMessage game{};
    // The reader also refuses more than eight players.
    if (!ReadMPGameMessage(payload, size, game)) {
        Drop(DROP_GAME, "kxMPGameMessage", size);
        return;
    }
    // The host's own copy is the one it sends.
    if (link.IsHosting()) {
        return;
    }
    CutText(game.title);
    CutText(game.hostName);
    // Goes over the whole array and not just the first playerCount entries, so unused slots are
    // cut as well.
    for (MPPlayerMessage& player : game.players) {
        CutPlayerTexts(player);
    }
    link.game = game;
    MPGameMessage& mine = link.game;
    if (CareerProfile* current = Profile()) {
        // The race follows the host: its list position and title become those of this client's
        // profile.
        current->raceListPosition = mine.raceSetting;
        current->currentRace = ReadWireText(mine.title);
    }
    MPCarChoice& choice = MPCars();
    const std::uint32_t count = mine.playerCount;
    // With fewer than two players there is nobody to share a car with. Otherwise the car of entry
    // 0 applies to all entries.
    if (mine.fixedCar != 0 && count >= 2) {
        const std::int32_t index = MPCarIndexOf(ReadWireText(mine.players[0].carName));
        // If the car is not among this machine's cars, the earlier choice stays, but the list
        // position is still taken over.
        if (index >= 0) {
            choice.index = index;
        }
        choice.listPosition = mine.careerValue;
        for (std::uint32_t i = 1; i < count; ++i) {
            std::memcpy(mine.players[i].carName, mine.players[0].carName, sizeof mine.players[i].carName);
        }
    }
    if (mine.fixedTuning != 0 && count >= 2) {
        // The skin is saved before the set-up is replaced and put back afterwards, so fixed tuning
        // shares the values but leaves the player's look alone.
        const std::uint32_t skin = SetupSkin(choice.setup);
        choice.setup = SetupOf(mine.players[0]);
        SetSetupSkin(choice.setup, skin);
        for (std::uint32_t i = 1; i < count; ++i) {
            const std::uint32_t own = SkinOf(mine.players[i].carSetup);
            std::memcpy(mine.players[i].carSetup, mine.players[0].carSetup, CAR_SETUP_SIZE);
            // Writes the player's own skin over the first four bytes just copied. If entry 0 has
            // skin 2 and this player skin 5, the player ends with the tuning of entry 0 and skin
            // 5.
            std::memcpy(mine.players[i].carSetup, &own, sizeof own);
        }
    }
    // Runs after the car and the set-up are settled, so that the car shown and the computed
    // performance match the final choice.
    if (OwnedCar* car = CurrentMPCar()) {
        ShowOwnedCar(*car, static_cast<std::int32_t>(SetupSkin(choice.setup)));
        if (car->car != nullptr) {
            SimulateCareerCar(*car->car, 0, choice.setup, SharedPerformance());
        }
    }
    // These are the variables that ConsoleFlag reads when FillGameDescription describes a game.
    ConsoleVariables.Set(u"FixedCar", FormatW(u"%d", static_cast<int>(mine.fixedCar)));
    ConsoleVariables.Set(u"FixedTuning", FormatW(u"%d", static_cast<int>(mine.fixedTuning)));
}

// ---- Chat

void CareerSessionFrontEnd::OnChat(MPSessionLink& link, const void* payload, std::uint32_t size,
                                   std::uint32_t connection) {
    WString text;
    // The length is tested before the text is read. 512 bytes are 256 units of two bytes, and a
    // message of exactly that size still passes.
    if (size > CHAT_MAX_BYTES) {
        Drop(DROP_LONG_CHAT, "kxChatMessage (more than 512 bytes)", size);
        return;
    }
    if (!ReadChatMessage(payload, size, text)) {
        Drop(DROP_CHAT, "kxChatMessage (an odd size)", size);
        return;
    }
    // A message on connection 0 is a finished line to display. One from another connection is raw
    // text that the host passes on with the sender's name in front, and it comes back to the
    // players as such a line.
    if (connection == 0) {
        link.chatLines.push_back(std::move(text));
        if (link.chatLines.size() > CHAT_LINE_CAP) {
            // Removes a block of the oldest lines at once, so the list is not shifted again for
            // each new line. The counter is raised with it because the remaining lines get new
            // positions.
            link.chatLines.erase(link.chatLines.begin(),
                                 link.chatLines.begin() + static_cast<std::ptrdiff_t>(CHAT_DROP));
            ++ChatTrimCount();
        }
        return;
    }
    if (!link.IsHosting()) {
        return;
    }
    WString prefix;
    if (const MPPlayerMessage* player = FindPlayer(link.game, connection)) {
        prefix = ReadWireText(player->playerName);
    }
    // Added even when the sender has no entry; the line then begins with ": ".
    prefix += u": ";
    std::vector<char16_t> line(prefix.begin(), prefix.end());
    line.insert(line.end(), text.begin(), text.end());
    // The length is given in bytes and no closing zero is added: "Al: hi" goes out as 6 units, 12
    // bytes.
    link.SendToClients(TARGET_FRONT_END, kxChatMessageName.id, line.data(),
                       static_cast<std::uint32_t>(line.size() * sizeof(char16_t)), ALL_CONNECTIONS);
}

// ---- The host's commands

void CareerSessionFrontEnd::OnMPStart(MPSessionLink& link, const void* payload, std::uint32_t size,
                                      std::uint32_t) {
    std::uint32_t type = 0;
    if (!ReadU32Message(payload, size, type)) {
        Drop(DROP_START, "kxMPStart", size);
        return;
    }
    // The host started its own race with the click.
    if (link.IsHosting()) {
        return;
    }
    // The value is still unsigned here, so one test also refuses what would turn negative in the
    // cast below.
    if (type > RACE_TYPE_NETWORK) {
        Drop(DROP_TYPE, "kxMPStart (a race type outside 0 to 3)", size);
        return;
    }
    if (kxRaceStart* race = Starter()) {
        // Only fills in the request on the starter; no race is loaded inside this handler.
        race->startRequested = 1;
        race->raceType = static_cast<std::int32_t>(type);
        race->ghostLapCount = -1;
    }
}

void CareerSessionFrontEnd::OnMPPushLink(MPSessionLink&, const void* payload, std::uint32_t size,
                                         std::uint32_t) {
    MPPushLinkMessage message{};
    if (!ReadMPPushLink(payload, size, message)) {
        Drop(DROP_PUSH, "kxMPPushLink", size);
        return;
    }
    // A name without a zero is refused instead of being cut, since a cut name could happen to be
    // that of another menu.
    const bool terminated = std::find(std::begin(message.linkName), std::end(message.linkName), u'\0') !=
                            std::end(message.linkName);
    const WString name = ReadWireText(message.linkName);
    if (!terminated || !IsPlainMenuName(name)) {
        LogPrintf("kxMPPushLink: \"%s\" is not a menu of the game's and is ignored", name);
        return;
    }
    MenuStack* menus = Stack();
    if (menus == nullptr) {
        return;
    }
    // Loops over a copy, because the stack itself is handed to DeactivateMenuItem and a change to
    // it would invalidate the iteration. Active text fields are closed before the menu under them
    // is switched.
    const MenuStack entries = *menus;
    for (MessageHandler* entry : entries) {
        if (auto* field = dynamic_cast<kxTextField*>(entry)) {
            DeactivateMenuItem(field, menus);
        }
    }
    SwitchMenu(name, *menus);
}

void CareerSessionFrontEnd::OnMPPopLink(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) {
    kxPopLinkFunc::Pop(Stack());
}

void CareerSessionFrontEnd::OnMPReady(MPSessionLink& link, const void* payload, std::uint32_t size,
                                      std::uint32_t connection) {
    // Only the host keeps ready values, and an empty payload has no byte to read.
    if (!link.IsHosting() || payload == nullptr || size < 1) {
        return;
    }
    if (MPPlayerMessage* entry = FindPlayer(link.game, connection)) {
        entry->ready = *static_cast<const std::uint8_t*>(payload);
    }
}

// ---- What the timers send

void CareerSessionFrontEnd::FillPlayerRecord(MPSessionLink&, MPPlayerMessage& record) {
    if (CareerProfile* current = Profile()) {
        WriteWireText(record.playerName, current->playerName);
    }
    // Without a valid car index the name is sent empty, and the host then puts its own car in
    // OnMPPlayerMessage.
    WriteWireText(record.carName, MPCarName(MPCars().index));
    StoreSetup(record, MPCars().setup);
}

// Fills in only the fields that come from the profile, the console and the car choice. The player
// list, maxPlayers and lapCount are left as they are in the session's description.
void CareerSessionFrontEnd::FillGameDescription(MPSessionLink&, MPGameMessage& game) {
    if (CareerProfile* current = Profile()) {
        WriteWireText(game.title, current->currentRace);
        game.raceSetting = current->raceListPosition;
    }
    game.fixedCar = static_cast<std::uint8_t>(ConsoleFlag(u"FixedCar"));
    game.fixedTuning = static_cast<std::uint8_t>(ConsoleFlag(u"FixedTuning"));
    game.careerValue = MPCars().listPosition;
}
