#pragma once
// VoxState: the process-wide picture of the player's online standing (login, account, lobby sections
// and their filters, rooms, the current room, countdowns, message and chat lines, the next race's game
// server, the last results), its records and the lobby state codes. Main thread only.

#include "core/EngineString.h"
#include "core/VarTree.h"

#include <cstdint>
#include <vector>

// The lobby state codes. 0 to 8 are stable; 10 to 16 wait for the answer to a request.
enum VoxLobbyState : std::int32_t {
    VOX_OFFLINE = 0,
    VOX_LOBBY = 1,
    VOX_IN_ROOM = 2,
    VOX_SIGNED_IN = 3,
    VOX_GET_READY = 4,
    VOX_READY = 5,
    VOX_STARTING = 6,
    VOX_RESULTS = 7,
    VOX_REVENGE_OFFERED = 8,
    VOX_NO_REQUEST_BELOW = 9, // the guards' limit: below it no request is pending
    VOX_LOGIN_PENDING = 10,
    VOX_ENTER_PENDING = 11,
    VOX_LEAVE_PENDING = 12,
    VOX_SIGN_IN_PENDING = 13,
    VOX_SIGN_OUT_PENDING = 14,
    VOX_READY_PENDING = 15,
    VOX_REVENGE_PENDING = 16,
};

struct VoxIdentity {
    WString sessionId;
    WString loginName;
    WString currency;
    WString playMoney; // PlayMoney, a blank and the currency
    WString realMoney;
    WString playLeague;
    WString realLeague;
};

struct VoxRoomUser {
    WString UserName;
    WString League;
    WString Status;
};

struct VoxRoom {
    WString foundUser;
    WString foundUserStatus;
    WString Id = u"---";
    std::int32_t section = 0;
    WString LobbySection;
    WString City;
    WString Track;
    WString Weather;
    std::int32_t CurPlayers = 0;
    std::int32_t MinPlayers = -1;
    std::int32_t MaxPlayers = -1;
    WString League;
    WString Bet;
    WString WinTable;
    WString Status;
    std::uint8_t drag = 0;
    std::vector<VoxRoomUser> users;
    std::int32_t ownerConnection = -1;
    std::uint8_t listed = 1;

    // The larger of CurPlayers and the number of members.
    std::int32_t GetPlayerCount() const;
};

// The member of that UserName (ignoring case), else a shared empty member.
VoxRoomUser& FindRoomUser(VoxRoom& room, const WString& userName);
// Sets the Status of every member whose Status equals `from` to `to`.
void ReplaceUserStatus(VoxRoom& room, const WString& from, const WString& to);

struct VoxRoomFilterValue {
    WString text;
    WString Name;
};

struct VoxRoomFilter {
    WString text;
    WString Name;
    std::vector<VoxRoomFilterValue> values;
    std::int32_t selected = 0;
};

struct VoxLobbySection {
    WString name;
    std::vector<VoxRoomFilter> filters;
};

struct VoxResultUser {
    WString Name;
    std::int32_t Position = 0;
    WString Time;
    WString WinAmount;
};

struct VoxGameResult {
    WString GameId;
    WString roomId;
    std::vector<VoxResultUser> users;
    WString StartTime;
    WString EndTime;
    std::uint8_t success = 0;
};

inline constexpr std::size_t MAX_MESSAGE_LINES = 1000;

class VoxState {
public:
    static constexpr int SECTION_COUNT = 4;

    // Initialised, everything else empty, the four sections "SP Racing", "SP Ghost", "MP Training" and
    // "MP Racing", current section -1, state 0.
    VoxState();

    // Appends a line; past MAX_MESSAGE_LINES the oldest goes.
    void AddMessageLine(const WString& line);
    // Sets a pending code and remembers the state before it, which OnError goes back to.
    void SetPending(std::int32_t code);
    // The room of the current room id (FindRoom).
    VoxRoom& FindCurrentRoom();
    // False for an empty or "---" id; else whether the room list holds it.
    bool IsCurrentRoomValid() const;

    std::uint8_t initialised = 1;
    std::uint32_t loggedIn = 0;
    std::uint32_t signedIn = 0;
    std::uint32_t ready = 0;
    std::uint32_t gameStarted = 0;
    std::uint8_t waitingForReady = 0;
    std::uint8_t revengeOffered = 0;
    std::uint8_t signOutAllowed = 0;
    VoxIdentity identity;
    std::vector<WString> messageLines;
    // The oldest lines AddMessageLine dropped: line i of messageLines is the (dropped + i)th ever added.
    std::uint64_t droppedMessageLines = 0;
    std::vector<WString> chatLines;
    std::int32_t countdown = 0;
    float countdownElapsed = 0.0f;
    std::vector<VoxLobbySection> sections;
    std::int32_t currentSection = -1;
    std::vector<VoxRoom> rooms;
    std::uint32_t userSearch = 0;
    WString currentRoomId;
    std::uint8_t inRoom = 0;
    WString gameServerHost;
    std::int32_t gameServerPort = 0;
    std::int32_t gameId = 0;
    std::int32_t state = VOX_OFFLINE;
    std::int32_t stateBeforeRequest = VOX_OFFLINE;
    VoxGameResult lastResult;
    VarTree roomMap;
};

// The menus of the four lobby sections, in section order.
extern WString VoxSectionMenus[VoxState::SECTION_COUNT];

// The process-wide state; null until the lobby creates it.
extern VoxState* OnlineState;

// The room with that Id (ignoring case), else the shared substitute: the asked Id, the current
// section, listed 0. The reference stays valid until the next call.
VoxRoom& FindRoom(VoxState& state, const WString& id);
std::int32_t FindRoomIndex(const VoxState& state, const WString& id);
// The language key for a value of the service from the room map: the integer under the value's name,
// else under `fallback` (when given), else under "Default", else 0.
int RoomMapKey(const VoxState& state, const WString& value, const WString& fallback = WString());
