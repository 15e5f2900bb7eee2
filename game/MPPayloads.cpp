/*
 * Turns received bytes into typed multiplayer records and writes text into their fixed fields.
 * Readers of fixed-size records go through ReadExact, so a wrong length is refused before the
 * output changes. ReadMPGameMessage adds a range check, ReadAnnouncement decodes into a local
 * datagram first, and chat, having no fixed size, is checked on its own.
 */
#include "game/MPPayloads.h"

#include <algorithm>
#include <cstring>

const RegistryName kxFilterConnectionName("kxFilterConnection");
const RegistryName kxConnectMessageName("kxConnectMessage");
const RegistryName kxBogusMessageName("kxBogusMessage");
const RegistryName kxUDPConnectName("kxUDPConnect");
const RegistryName kxServerMessageName("kxServerMessage");
const RegistryName kxMPLoginName("kxMPLogin");
const RegistryName kxMPLogoutName("kxMPLogout");
const RegistryName kxMPPlayerMessageName("kxMPPlayerMessage");
const RegistryName kxMPGameMessageName("kxMPGameMessage");
const RegistryName kxMPReadyName("kxMPReady");
const RegistryName kxMPStartName("kxMPStart");
const RegistryName kxMPPushLinkName("kxMPPushLink");
const RegistryName kxMPPopLinkName("kxMPPopLink");
const RegistryName kxChatMessageName("kxChatMessage");
const RegistryName kxJoinGameMessageName("kxJoinGameMessage");

void WriteWireText(char16_t* field, std::size_t units, const WString& text) {
    if (units == 0) {
        return;
    }
    std::memset(field, 0, units * sizeof(char16_t));
    // One unit is held back for the terminator: in a field of 64, a text of 70 units is cut to 63.
    const std::size_t count = std::min(text.size(), units - 1);
    std::memcpy(field, text.data(), count * sizeof(char16_t));
}

WString ReadWireText(const char16_t* field, std::size_t units) {
    std::size_t length = 0;
    // The bound is tested first, so a field without a zero unit is not read past its end.
    while (length < units && field[length] != u'\0') {
        ++length;
    }
    return WString(field, length);
}

bool ReadUDPConnect(const void* bytes, std::size_t size, UDPConnectDatagram& out) {
    return ReadExact(bytes, size, out);
}

bool ReadMPPlayerMessage(const void* bytes, std::size_t size, MPPlayerMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadMPGameMessage(const void* bytes, std::size_t size, MPGameMessage& out) {
    if (bytes == nullptr || size != sizeof(MPGameMessage)) {
        return false;
    }
    std::uint32_t count = 0;
    // The count is checked in the raw bytes, so a refused message leaves the output as it was: 8
    // passes, 9 does not. The payload need not be aligned for memcpy.
    std::memcpy(&count, static_cast<const std::uint8_t*>(bytes) + offsetof(MPGameMessage, playerCount),
                sizeof count);
    if (count > MP_GAME_PLAYERS) {
        return false;
    }
    return ReadExact(bytes, size, out);
}

bool ReadMPPushLink(const void* bytes, std::size_t size, MPPushLinkMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadJoinGameMessage(const void* bytes, std::size_t size, JoinGameMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadAddPlayerMessage(const void* bytes, std::size_t size, AddPlayerMessage& out) {
    return ReadExact(bytes, size, out);
}

bool ReadU32Message(const void* bytes, std::size_t size, std::uint32_t& out) {
    return ReadExact(bytes, size, out);
}

bool ReadAnnouncement(const void* bytes, std::size_t size, const WString& sender, ServerMessageRecord& out) {
    AnnouncementDatagram datagram;
    if (!ReadExact(bytes, size, datagram)) {
        return false;
    }
    out.gameId = datagram.gameId;
    out.serverId = datagram.serverId;
    out.address = sender;
    out.port = datagram.port;
    out.serverText = ReadWireText(datagram.serverText);
    // Only the start of a 5820-byte MPGameMessage: the first player, at 276 with 692 bytes, is
    // whole up to 968, and the second is cut.
    std::memcpy(out.game.data(), datagram.game, sizeof datagram.game);
    return true;
}

bool ReadChatMessage(const void* bytes, std::size_t size, WString& out) {
    // A null pointer is accepted with size 0, which succeeds with an empty text.
    if ((size & 1) != 0 || (bytes == nullptr && size != 0)) {
        return false;
    }
    out.assign(size / 2, u'\0');
    if (size != 0) {
        std::memcpy(out.data(), bytes, size);
    }
    return true;
}
