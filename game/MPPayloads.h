#pragma once
// The byte layouts of the multiplayer messages: the transport's own, the session's, the dedicated
// server's and the local-network announcement, with their message names, and the in-process records
// the transport hands to its owners. Wire records are sent as they lie in memory (little-endian, no
// padding but the explicit bytes); texts are fixed arrays of UTF-16 units, zero-filled, cut so that a
// zero unit stays. Each reader takes a payload of exactly its record's size and fails on any other;
// texts read up to their zero unit or the field's end. The career and net/ read them.

#include "core/EngineString.h"
#include "core/NameId.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Message names (kxDisconnectMessage, kxConfirmMessage, kxProgressMessage, kxPingMessage and
// kxAddPlayerMessage are game/GameNet.h's).
extern const RegistryName kxFilterConnectionName;
extern const RegistryName kxConnectMessageName;
extern const RegistryName kxBogusMessageName;
extern const RegistryName kxUDPConnectName;
extern const RegistryName kxServerMessageName;
extern const RegistryName kxMPLoginName;
extern const RegistryName kxMPLogoutName;
extern const RegistryName kxMPPlayerMessageName;
extern const RegistryName kxMPGameMessageName;
extern const RegistryName kxMPReadyName;
extern const RegistryName kxMPStartName;
extern const RegistryName kxMPPushLinkName;
extern const RegistryName kxMPPopLinkName;
extern const RegistryName kxChatMessageName;
extern const RegistryName kxJoinGameMessageName;

// The header in front of every transport message.
struct NetMessageHeader {
    std::uint32_t target;
    std::uint32_t messageId;
    std::uint32_t totalLength; // header and payload
};
static_assert(sizeof(NetMessageHeader) == 12);

// kxUDPConnect as its datagram: the header and the connection id.
inline constexpr std::uint32_t UDP_CONNECT_TARGET = 72938367;
struct UDPConnectDatagram {
    NetMessageHeader header;
    std::uint32_t connectionId;
};
static_assert(sizeof(UDPConnectDatagram) == 16);

// kxBogusMessage: the first datagram to a registered UDP address.
struct BogusMessage {
    std::uint8_t bytes[32];
};
static_assert(sizeof(BogusMessage) == 32);

inline constexpr std::size_t CAR_SETUP_SIZE = 428;

struct MPPlayerMessage {
    std::uint32_t connectionId;
    char16_t playerName[64];
    char16_t carName[64];
    std::uint8_t carSetup[CAR_SETUP_SIZE];
    std::uint8_t ready;
    std::uint8_t padding[3];
};
static_assert(sizeof(MPPlayerMessage) == 692);
static_assert(offsetof(MPPlayerMessage, playerName) == 4 && offsetof(MPPlayerMessage, carName) == 132 &&
              offsetof(MPPlayerMessage, carSetup) == 260 && offsetof(MPPlayerMessage, ready) == 688);

inline constexpr std::uint32_t MP_DEFAULT_LAP_COUNT = 2;
inline constexpr std::uint32_t MP_GAME_PLAYERS = 8;
struct MPGameMessage {
    char16_t title[64]; // the race's name
    std::uint32_t lapCount;
    std::int32_t raceSetting; // the host's race list position
    char16_t hostName[64];
    std::uint32_t minPlayers;
    std::uint32_t maxPlayers;
    std::uint32_t playerCount; // 0 to 8
    MPPlayerMessage players[MP_GAME_PLAYERS];
    std::uint8_t fixedCar;
    std::uint8_t fixedTuning;
    std::uint8_t padding[2];
    std::int32_t careerValue; // the host's multiplayer car list position
};
static_assert(sizeof(MPGameMessage) == 5820);
static_assert(offsetof(MPGameMessage, lapCount) == 128 && offsetof(MPGameMessage, hostName) == 136 &&
              offsetof(MPGameMessage, minPlayers) == 264 && offsetof(MPGameMessage, playerCount) == 272 &&
              offsetof(MPGameMessage, players) == 276 && offsetof(MPGameMessage, fixedCar) == 5812 &&
              offsetof(MPGameMessage, fixedTuning) == 5813 && offsetof(MPGameMessage, careerValue) == 5816);

struct MPPushLinkMessage {
    char16_t linkName[64];
};
static_assert(sizeof(MPPushLinkMessage) == 128);

struct JoinGameMessage {
    char16_t roomId[8];
    char16_t sessionId[37];
    char16_t carName[65];
    std::uint8_t carSetup[CAR_SETUP_SIZE];
};
static_assert(sizeof(JoinGameMessage) == 648);
static_assert(offsetof(JoinGameMessage, sessionId) == 16 && offsetof(JoinGameMessage, carName) == 90 &&
              offsetof(JoinGameMessage, carSetup) == 220);

struct AddPlayerMessage {
    char16_t name[64];
    std::uint32_t placement;
    std::uint32_t reserved; // 0
};
static_assert(sizeof(AddPlayerMessage) == 136);
static_assert(offsetof(AddPlayerMessage, placement) == 128 && offsetof(AddPlayerMessage, reserved) == 132);

// The local-network announcement datagram.
inline constexpr std::size_t ANNOUNCEMENT_GAME_BYTES = 1024;
struct AnnouncementDatagram {
    std::uint32_t gameId;
    std::uint32_t serverId;
    std::uint32_t port;
    char16_t serverText[64];
    std::uint8_t game[ANNOUNCEMENT_GAME_BYTES]; // the first bytes of the host's MPGameMessage
};
static_assert(sizeof(AnnouncementDatagram) == 140 + 1024);
static_assert(offsetof(AnnouncementDatagram, serverText) == 12 &&
              offsetof(AnnouncementDatagram, game) == 140);

// ---- In-process records, never sent

// kxFilterConnection: the owner sets accept to admit the TCP connection.
struct FilterConnectionRecord {
    WString address;
    std::uint8_t accept = 0;
};

// kxServerMessage, built from an announcement.
struct ServerMessageRecord {
    std::uint32_t gameId = 0;
    std::uint32_t serverId = 0;
    WString address; // the sender, "%d.%d.%d.%d"
    std::uint32_t port = 0;
    WString serverText;
    std::array<std::uint8_t, ANNOUNCEMENT_GAME_BYTES> game{};
};

// ---- Texts

// The field zero-filled, then as much of the text as leaves one zero unit.
void WriteWireText(char16_t* field, std::size_t units, const WString& text);
template <std::size_t N>
void WriteWireText(char16_t (&field)[N], const WString& text) {
    WriteWireText(field, N, text);
}
// The units up to the first zero or the field's end.
WString ReadWireText(const char16_t* field, std::size_t units);
template <std::size_t N>
WString ReadWireText(const char16_t (&field)[N]) {
    return ReadWireText(field, N);
}

// ---- Readers: false, and the record untouched, unless the size is the record's.

bool ReadUDPConnect(const void* bytes, std::size_t size, UDPConnectDatagram& out);
bool ReadMPPlayerMessage(const void* bytes, std::size_t size, MPPlayerMessage& out);
bool ReadMPGameMessage(const void* bytes, std::size_t size, MPGameMessage& out);
bool ReadMPPushLink(const void* bytes, std::size_t size, MPPushLinkMessage& out);
bool ReadJoinGameMessage(const void* bytes, std::size_t size, JoinGameMessage& out);
bool ReadAddPlayerMessage(const void* bytes, std::size_t size, AddPlayerMessage& out);
bool ReadU32Message(const void* bytes, std::size_t size,
                    std::uint32_t& out); // kxMPLogin, kxMPStart, kxConfirmMessage
// The announcement as kxServerMessage, with the sender's address text.
bool ReadAnnouncement(const void* bytes, std::size_t size, const WString& sender, ServerMessageRecord& out);
// kxChatMessage: the UTF-16 units of an even size (no terminator); false for an odd size.
bool ReadChatMessage(const void* bytes, std::size_t size, WString& out);

// Copies a payload of exactly the record's size into it; any other size (or none) is refused.
template <typename T>
bool ReadExact(const void* bytes, std::size_t size, T& out) {
    if (bytes == nullptr || size != sizeof(T)) {
        return false;
    }
    std::memcpy(&out, bytes, sizeof(T));
    return true;
}
