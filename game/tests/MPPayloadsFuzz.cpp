// Fuzz target: the multiplayer payload readers. The first byte picks the reader, the rest is the payload.
#include "game/MPPayloads.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstring>

namespace {

// The reader number goes in front of the record's raw bytes, the layout FuzzOne takes apart again.
// It must equal the case number of the matching reader there, or the seed feeds another reader and
// is most likely turned down for its size.
std::string Seed(char reader, const void* record, std::size_t size) {
    std::string bytes(1, reader);
    bytes.append(static_cast<const char*>(record), size);
    return bytes;
}

// Reads every text of the record, as a receiver does.
std::size_t TextUnits(const MPPlayerMessage& player) {
    return ReadWireText(player.playerName).size() + ReadWireText(player.carName).size();
}

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no reader to pick, and size - 1 would wrap round to a huge
    // length.
    if (size == 0) {
        return;
    }
    const std::uint8_t* payload = data + 1;
    const std::size_t length = size - 1;
    // Volatile makes the compiler keep each store, so the text reads that produce the values are
    // not optimised away.
    volatile std::size_t sink = 0;
    // The remainder maps every byte value to a reader: 0 to 7 have their own case and 8 falls to
    // the default, so a first byte of 17 also gives 17 % 9 = 8, the chat reader.
    switch (data[0] % 9) {
        case 0: {
            UDPConnectDatagram r;
            sink = ReadUDPConnect(payload, length, r) ? r.connectionId : 0;
            break;
        }
        case 1: {
            MPPlayerMessage r;
            sink = ReadMPPlayerMessage(payload, length, r) ? TextUnits(r) : 0;
            break;
        }
        case 2: {
            MPGameMessage r;
            // The players are walked only after the reader has accepted the record, since it
            // refuses a playerCount above the eight entries of the array.
            if (ReadMPGameMessage(payload, length, r)) {
                sink = ReadWireText(r.title).size() + ReadWireText(r.hostName).size();
                for (std::uint32_t i = 0; i < r.playerCount; ++i) {
                    sink = sink + TextUnits(r.players[i]);
                }
            }
            break;
        }
        case 3: {
            MPPushLinkMessage r;
            sink = ReadMPPushLink(payload, length, r) ? ReadWireText(r.linkName).size() : 0;
            break;
        }
        case 4: {
            JoinGameMessage r;
            if (ReadJoinGameMessage(payload, length, r)) {
                sink = ReadWireText(r.roomId).size() + ReadWireText(r.sessionId).size() +
                       ReadWireText(r.carName).size();
            }
            break;
        }
        case 5: {
            AddPlayerMessage r;
            sink = ReadAddPlayerMessage(payload, length, r) ? ReadWireText(r.name).size() : 0;
            break;
        }
        case 6: {
            std::uint32_t r;
            sink = ReadU32Message(payload, length, r) ? r : 0;
            break;
        }
        case 7: {
            ServerMessageRecord r;
            // The sender's address is no part of the payload, so a fixed one is passed in.
            sink = ReadAnnouncement(payload, length, u"127.0.0.1", r) ? r.serverText.size() : 0;
            break;
        }
        default: {
            WString text;
            sink = ReadChatMessage(payload, length, text) ? text.size() : 0;
            break;
        }
    }
    (void)sink;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    UDPConnectDatagram udp{{UDP_CONNECT_TARGET, kxUDPConnectName.id, 16}, 3};
    seeds.push_back({"udpconnect", Seed(0, &udp, sizeof udp)});
    MPPlayerMessage player{};
    player.connectionId = 3;
    WriteWireText(player.playerName, u"Driver");
    WriteWireText(player.carName, u"Random");
    seeds.push_back({"player", Seed(1, &player, sizeof player)});
    MPGameMessage game{};
    game.lapCount = MP_DEFAULT_LAP_COUNT;
    game.maxPlayers = 6;
    // A count of 1 lets the seed get into the loop over the players in FuzzOne; with 0 their texts
    // would stay unread.
    game.playerCount = 1;
    game.players[0] = player;
    WriteWireText(game.title, u"Race");
    seeds.push_back({"game", Seed(2, &game, sizeof game)});
    MPPushLinkMessage link{};
    WriteWireText(link.linkName, u"Lobby.kxMenu");
    seeds.push_back({"pushlink", Seed(3, &link, sizeof link)});
    JoinGameMessage join{};
    WriteWireText(join.roomId, u"room1");
    WriteWireText(join.sessionId, u"0123456789abcdef");
    seeds.push_back({"join", Seed(4, &join, sizeof join)});
    AddPlayerMessage add{};
    WriteWireText(add.name, WString(63, u'n'));
    seeds.push_back({"addplayer", Seed(5, &add, sizeof add)});
    const std::uint32_t id = 4;
    seeds.push_back({"u32", Seed(6, &id, sizeof id)});
    AnnouncementDatagram announcement{};
    announcement.port = 5600;
    WriteWireText(announcement.serverText, u"Server");
    // A whole game message is larger than the announcement's game field. The size is taken from
    // the destination, so the copy ends with the field and carries just the front of the message.
    std::memcpy(announcement.game, &game, sizeof announcement.game);
    seeds.push_back({"announcement", Seed(7, &announcement, sizeof announcement)});
    // Ten bytes are the five two-byte units of the text; the closing zero unit is left out because
    // a chat text is measured by its payload length.
    seeds.push_back({"chat", Seed(8, u"Hello", 10)});
}
