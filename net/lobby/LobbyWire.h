#pragma once
// The byte layouts of the lobby page's messages (little-endian records sent as they lie in memory,
// texts as zero-filled UTF-16 arrays) and their readers. Every reader takes a payload of exactly its
// record's size and fails on any other; the host-list reader also checks the record's name.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "game/MPPayloads.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern const RegistryName kxPlayerMessageName;
extern const RegistryName kxHostMessageName;
extern const RegistryName kxLoginName;
extern const RegistryName kxCreateGameMessageName;

// The game port: a hosted game's TCP port, a join's default and the announcements' UDP port.
inline constexpr std::uint16_t LOBBY_GAME_PORT = 34635;
inline constexpr std::uint32_t LOBBY_GAME_ID = 102;
inline constexpr std::uint32_t LOBBY_MAX_PLAYERS = 4;

// kxHostMessage: the game description, host to clients at target 1.
struct LobbyHostMessage {
    char16_t gameName[64];
    std::uint8_t live;
    std::uint8_t padding1[3];
    std::uint32_t serverAddress;
    std::uint32_t serverPort;
    std::uint32_t serverGameId;
    std::uint32_t trackIndex;
    std::uint32_t raceIndex;
    std::uint32_t carRestriction; // 0 free, 1 the host's car, 2 the host's car and setup
    char16_t carName[64];
    std::uint8_t carSetup[CAR_SETUP_SIZE];
    std::uint8_t start;
    std::uint8_t padding2[3];
};
static_assert(sizeof(LobbyHostMessage) == 716);
static_assert(offsetof(LobbyHostMessage, live) == 128 && offsetof(LobbyHostMessage, serverAddress) == 132 &&
              offsetof(LobbyHostMessage, trackIndex) == 144 &&
              offsetof(LobbyHostMessage, carRestriction) == 152 &&
              offsetof(LobbyHostMessage, carName) == 156 && offsetof(LobbyHostMessage, carSetup) == 284 &&
              offsetof(LobbyHostMessage, start) == 712);

inline constexpr std::uint32_t PLAYER_NOT_READY = 0;
inline constexpr std::uint32_t PLAYER_READY = 1;
inline constexpr std::uint32_t PLAYER_IN_GARAGE = 2;

// kxPlayerMessage: one player's record, client to host at target 0, host to all at target 1.
struct LobbyPlayerMessage {
    std::uint32_t connectionId;
    char16_t playerName[64];
    char16_t carName[64];
    std::uint8_t carSetup[CAR_SETUP_SIZE];
    std::uint32_t state;
};
static_assert(sizeof(LobbyPlayerMessage) == 692);
static_assert(offsetof(LobbyPlayerMessage, carName) == 132 && offsetof(LobbyPlayerMessage, carSetup) == 260 &&
              offsetof(LobbyPlayerMessage, state) == 688);

// The host information of a host entry; the lobby uses its first 268 bytes.
inline constexpr std::size_t HOST_INFO_USED = 268;
struct LobbyHostInfo {
    char16_t trackName[64];
    char16_t raceName[64];
    std::int32_t playerCount;
    std::int32_t maxPlayers;
    std::uint32_t averagePing; // milliseconds
};
static_assert(sizeof(LobbyHostInfo) == HOST_INFO_USED);

// The record a host posts to the master server and GH_OK hands back.
struct LobbyHostRecord {
    char16_t gameName[64];
    LobbyHostInfo info;
};
static_assert(sizeof(LobbyHostRecord) == 396);

// kxCreateGameMessage: the host to a dedicated server at target 0.
struct LobbyCreateEntry {
    std::uint32_t connectionId;
    char16_t address[64];
    char16_t playerName[64];
    char16_t carName[64];
    std::uint8_t carSetup[CAR_SETUP_SIZE];
};
static_assert(sizeof(LobbyCreateEntry) == 816);
struct LobbyCreateGameMessage {
    std::uint32_t gameId;
    std::uint32_t reserved;
    char16_t scriptPath[64];
    LobbyCreateEntry players[8];
};
static_assert(sizeof(LobbyCreateGameMessage) == 6664);
static_assert(offsetof(LobbyCreateGameMessage, players) == 136);

// Longest chat line in UTF-16 units: the line and its prefix fit a 1,024-byte frame.
inline constexpr std::size_t CHAT_MAX_UNITS = 506;

bool ReadLobbyHostMessage(const void* bytes, std::size_t size, LobbyHostMessage& out);
bool ReadLobbyPlayerMessage(const void* bytes, std::size_t size, LobbyPlayerMessage& out);
bool ReadLobbyCreateGame(const void* bytes, std::size_t size, LobbyCreateGameMessage& out);

// One GH_OK segment's data: the host id in decimal at its start, one blank, then the 396-byte record.
// False (nothing filled) without a blank, with fewer than 396 bytes behind it or with a name that has
// no zero unit in its 128 bytes.
bool ReadHostListSegment(const std::string& data, std::uint32_t& hostId, LobbyHostRecord& out);
