/*
 * Checks how multiplayer records are read from raw bytes and how texts are stored in their fixed
 * fields. The readers share one pattern: they take a pointer and a length, return false for a
 * payload they refuse, and otherwise fill the record passed in. The tests build records in memory,
 * hand over their bytes and compare what comes back, with the weight on the limits: text length,
 * payload size, player count and whole text units.
 */
#include "game/MPPayloads.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(MPPayloads, TextsKeepAZeroUnit) {
    struct Case {
        WString text;
        std::size_t kept;
    };
    // A field of 64 units keeps at most 63, because the last is reserved for the zero: texts of 64
    // and 200 units are both cut to 63.
    const Case cases[] = {
        {u"", 0}, {u"Driver", 6}, {WString(63, u'a'), 63}, {WString(64, u'b'), 63}, {WString(200, u'c'), 63},
    };
    for (const Case& c : cases) {
        MPPlayerMessage player;
        // The fill makes leftovers visible: a writer that set a single closing zero would leave
        // 0xEEEE in the units after it and fail the loop below.
        std::memset(&player, 0xEE, sizeof player);
        WriteWireText(player.playerName, c.text);
        EXPECT_EQ(player.playerName[63], u'\0');
        for (std::size_t i = c.kept; i < 64; ++i) {
            EXPECT_EQ(player.playerName[i], u'\0') << i;
        }
        EXPECT_EQ(ReadWireText(player.playerName), c.text.substr(0, c.kept));
    }
    // A field without a zero unit reads to its end.
    char16_t full[64];
    std::fill(std::begin(full), std::end(full), u'z');
    // With no zero to stop at, the read has to end by the array's own length of 64.
    EXPECT_EQ(ReadWireText(full), WString(64, u'z'));
}

// Each fixed-size reader accepts exactly one length. One byte less, one byte more, twice the size
// and an empty payload are all refused.
TEST(MPPayloads, ReadersTakeOnlyTheirSize) {
    struct Reader {
        const char* name;
        std::size_t size;
        std::function<bool(const void*, std::size_t)> read;
    };
    const Reader readers[] = {
        {"kxUDPConnect", 16,
         [](const void* b, std::size_t n) {
             UDPConnectDatagram r;
             return ReadUDPConnect(b, n, r);
         }},
        {"kxMPPlayerMessage", 692,
         [](const void* b, std::size_t n) {
             MPPlayerMessage r;
             return ReadMPPlayerMessage(b, n, r);
         }},
        {"kxMPGameMessage", 5820,
         [](const void* b, std::size_t n) {
             MPGameMessage r;
             return ReadMPGameMessage(b, n, r);
         }},
        {"kxMPPushLink", 128,
         [](const void* b, std::size_t n) {
             MPPushLinkMessage r;
             return ReadMPPushLink(b, n, r);
         }},
        {"kxJoinGameMessage", 648,
         [](const void* b, std::size_t n) {
             JoinGameMessage r;
             return ReadJoinGameMessage(b, n, r);
         }},
        {"kxAddPlayerMessage", 136,
         [](const void* b, std::size_t n) {
             AddPlayerMessage r;
             return ReadAddPlayerMessage(b, n, r);
         }},
        {"u32", 4,
         [](const void* b, std::size_t n) {
             std::uint32_t r;
             return ReadU32Message(b, n, r);
         }},
        {"announcement", 1164,
         [](const void* b, std::size_t n) {
             ServerMessageRecord r;
             return ReadAnnouncement(b, n, u"1.2.3.4", r);
         }},
    };
    const std::vector<std::uint8_t> zeros(8000, 0);
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        // A record of zeros passes each reader, so the refusals that follow are due to the size
        // alone.
        EXPECT_TRUE(reader.read(zeros.data(), reader.size));
        for (const std::size_t size : {std::size_t{0}, reader.size - 1, reader.size + 1, reader.size * 2}) {
            EXPECT_FALSE(reader.read(zeros.data(), size)) << size;
        }
    }
}

// The player count is checked apart from the size: the message is equally long for 0, 8 and 9
// players, and 9 is refused.
TEST(MPPayloads, GameMessagesCarryAtMostEightPlayers) {
    MPGameMessage game{};
    game.lapCount = MP_DEFAULT_LAP_COUNT;
    game.playerCount = 0;
    MPGameMessage read;
    ASSERT_TRUE(ReadMPGameMessage(&game, sizeof game, read));
    const MPPlayerMessage zero{};
    for (const MPPlayerMessage& player : read.players) {
        EXPECT_EQ(std::memcmp(&player, &zero, sizeof zero), 0);
    }
    game.playerCount = 8;
    // Index 7 is the last of the eight entries, so a reader that copied one too few would lose
    // this name.
    WriteWireText(game.players[7].playerName, u"Last");
    ASSERT_TRUE(ReadMPGameMessage(&game, sizeof game, read));
    EXPECT_EQ(ReadWireText(read.players[7].playerName), u"Last");
    game.playerCount = 9;
    EXPECT_FALSE(ReadMPGameMessage(&game, sizeof game, read));
}

// The address in the record comes from the caller's argument; the other fields come from the
// datagram.
TEST(MPPayloads, AnnouncementsBecomeServerMessages) {
    AnnouncementDatagram datagram{};
    datagram.gameId = 11;
    datagram.serverId = 12;
    datagram.port = 5600;
    WriteWireText(datagram.serverText, u"Night run");
    // Marking the first and the last of the 1024 game bytes shows that the block is copied whole
    // and not shifted.
    datagram.game[0] = 0x41;
    datagram.game[1023] = 0x42;
    ServerMessageRecord record;
    ASSERT_TRUE(ReadAnnouncement(&datagram, sizeof datagram, u"192.168.0.9", record));
    EXPECT_EQ(record.gameId, 11u);
    EXPECT_EQ(record.serverId, 12u);
    EXPECT_EQ(record.port, 5600u);
    EXPECT_EQ(record.address, u"192.168.0.9");
    EXPECT_EQ(record.serverText, u"Night run");
    EXPECT_EQ(record.game[0], 0x41);
    EXPECT_EQ(record.game[1023], 0x42);
}

TEST(MPPayloads, ChatTextsAreWholeUnits) {
    const char16_t text[] = u"Hi all";
    WString read;
    ASSERT_TRUE(ReadChatMessage(text, 12, read));
    EXPECT_EQ(read, u"Hi all");
    // Eleven bytes are five and a half units, and a split unit is refused rather than cut off.
    EXPECT_FALSE(ReadChatMessage(text, 11, read));
    // A null pointer is accepted with a length of 0 and yields an empty text, not the one read
    // before.
    ASSERT_TRUE(ReadChatMessage(nullptr, 0, read));
    EXPECT_TRUE(read.empty());
}

} // namespace
