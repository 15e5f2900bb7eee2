/*
 * Drives kxGameRoot objects through their message handler and per-frame update, with LoopbackNet
 * carrying the messages between a server and its clients. A root given both a server and a client
 * plays the host, one given a client alone a remote player. What a root sends reaches the others
 * through Deliver, so the tests alternate Update and Deliver, then check the messages sent and the
 * roots' fields. The finish list is global, and the test that changes it puts it back.
 */
#include "game/GameRoot.h"

#include "core/tests/LogCapture.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "game/race/Finish.h"
#include "game/tests/LoopbackNet.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Reports to the server use the same message id, so only messages sent by the server are kept. The
// checks are EXPECT because the ASSERT macros need a function returning void.
std::vector<int> ProgressBytesFromServer(const LoopbackNet& net) {
    std::vector<int> bytes;
    for (const LoopbackNet::Message& message : net.SentWith(kxProgressMessageName.id)) {
        if (message.fromServer) {
            EXPECT_EQ(message.target, TARGET_FRONT_END);
            EXPECT_EQ(message.connection, ALL_CONNECTIONS);
            bytes.push_back(message.payload.at(0));
        }
    }
    return bytes;
}

// Hands the byte straight to the root as if it had come over that connection, without going
// through the net.
void Report(kxGameRoot& root, std::uint8_t byte, std::uint32_t connection) {
    root.HandleMessage(kxProgressMessageName.id, &byte, sizeof byte, connection);
}

TEST(GameRootTest, AHostBroadcastsTheMeanProgressUntilEveryPlayerHasLoaded) {
    LoopbackNet net;
    kxGameRoot host(net.MakeServer(), net.MakeClient(1));
    kxGameRoot remote(nullptr, net.MakeClient(2));
    const float progress[] = {1.0f, 1.0f, 0.5f};
    for (std::uint32_t k = 0; k < 3; ++k) {
        PlayerSlot& slot = host.slots.emplace_back();
        // Reports find their slot by this id: connection 3 below is the third slot.
        slot.remoteId = k + 1;
        slot.progress = progress[k];
    }
    for (int frame = 0; frame < 4; ++frame) {
        // Each 0.26 s step is long enough for one broadcast, hence four bytes from four frames.
        // Receivers divide by 255, so 210 becomes about 0.824.
        host.Update(0.26f);
        net.Deliver();
    }
    EXPECT_EQ(ProgressBytesFromServer(net), (std::vector<int>{210, 210, 210, 210}));
    EXPECT_FLOAT_EQ(remote.totalProgress, 210.0f / 255.0f);
    EXPECT_FLOAT_EQ(host.totalProgress, 210.0f / 255.0f); // its own client hears it too

    // The last player still loading reports 255, that is 1.0. One 255 goes out to everybody, and
    // with the timer at ALL_LOADED the next 1.2 s of updates send nothing more.
    Report(host, 255, 3);
    net.Deliver();
    EXPECT_EQ(host.progressTimer, kxGameRoot::ALL_LOADED);
    for (int frame = 0; frame < 4; ++frame) {
        host.Update(0.3f);
        net.Deliver();
    }
    EXPECT_EQ(ProgressBytesFromServer(net), (std::vector<int>{210, 210, 210, 210, 255}));
    EXPECT_EQ(remote.totalProgress, 1.0f);

    // Reports after the release change nothing.
    Report(host, 255, 3);
    Report(host, 128, 3);
    net.Deliver();
    EXPECT_EQ(host.slots[2].progress, 1.0f);
    EXPECT_EQ(ProgressBytesFromServer(net).size(), 5u);
}

TEST(GameRootTest, AClientPingsOnceASecondAfterItsGameHasLoadedAndAveragesHalfWay) {
    LoopbackNet net;
    kxGameRoot server(net.MakeServer(), nullptr);
    kxGameRoot client(nullptr, net.MakeClient(2));
    EXPECT_FLOAT_EQ(client.pingAverage, 0.999f);
    for (int frame = 0; frame < 10; ++frame) {
        client.Update(0.3f);
    }
    EXPECT_TRUE(net.SentWith(kxPingMessageName.id).empty()); // no game yet

    client.game = std::make_unique<GameMLP>(client, u"Maps\\Demo.KXW", u"Scripts\\Ping.kxScript");
    client.game->loaded = 1;
    LogCapture log;
    // Ten steps of 0.3 s make 3 s. Counted from zero after each ping, a full second is passed at
    // 1.2 s and again at 2.4 s, hence two pings. The first Deliver takes the request to the
    // server, the second brings the answer back.
    for (int frame = 0; frame < 10; ++frame) {
        client.Update(0.3f);
        net.Deliver();
        net.Deliver();
    }
    const std::vector<LoopbackNet::Message> pings = net.SentWith(kxPingMessageName.id);
    ASSERT_EQ(pings.size(), 4u); // two asked, two answered
    EXPECT_FALSE(pings[0].fromServer);
    EXPECT_EQ(pings[0].target, TARGET_CONTEXT);
    EXPECT_TRUE(pings[1].fromServer);
    EXPECT_EQ(pings[1].connection, 2u);
    EXPECT_EQ(net.flushed, (std::vector<std::uint32_t>{2, 2}));
    EXPECT_TRUE(log.Contains(u"Ping = "));
    // Each answer moves the mean half-way: 0.999 -> about 0.5 -> about 0.25.
    EXPECT_GE(client.pingAverage, 0.999f / 4.0f);
    // Two halvings give 0.999 / 4 + first / 4 + second / 2 for the two measured round trips. With
    // each under 1 s, the part above 0.999 / 4 stays below 0.75.
    EXPECT_LT(client.pingAverage, 0.999f / 4.0f + 0.75f);

    client.ReleaseReplay();
    EXPECT_FLOAT_EQ(client.pingAverage, 0.999f);
    EXPECT_FLOAT_EQ(client.progressTimer, 1.0f);
    EXPECT_EQ(client.pingTimer, 0.0f);
}

TEST(GameRootTest, AddPlayerReadsTheNameUpToItsZeroOr64UnitsAndIgnoresOtherSizes) {
    struct Case {
        std::size_t nameUnits; // units before the zero; 64: no zero
        std::uint32_t size;
        bool added;
    };
    constexpr std::uint32_t SIZE = sizeof(AddPlayerMessage);
    // The fields end at byte 133: 64 name units of 2 bytes, 4 for the number, 1 for the flag. The
    // struct is larger through its tail padding, and only its exact size is accepted.
    const Case cases[] = {{63, SIZE, true}, {5, SIZE, true},      {64, SIZE, true},
                          {5, 133, false},  {5, SIZE + 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        kxGameRoot root;
        std::uint8_t payload[SIZE + 1] = {};
        char16_t name[64];
        for (std::size_t k = 0; k < 64; ++k) {
            name[k] = k < c.nameUnits ? static_cast<char16_t>(u'a' + k % 26) : u'\0';
        }
        std::memcpy(payload, name, sizeof name);
        const std::uint32_t number = 7;
        std::memcpy(payload + 128, &number, sizeof number);
        payload[132] = 1;
        root.HandleMessage(kxAddPlayerMessageName.id, payload, c.size, 0);
        ASSERT_EQ(root.slots.size(), c.added ? 1u : 0u) << c.nameUnits << " " << c.size;
        if (c.added) {
            // With 64 units there is no zero, so the reader has to stop at the end of the field;
            // the number follows directly.
            EXPECT_EQ(root.slots[0].name, WString(name, c.nameUnits));
            EXPECT_EQ(root.slots[0].number, 7u);
            EXPECT_TRUE(root.slots[0].IsAI());
            EXPECT_EQ(root.slots[0].car, u"Random");
        }
    }
}

TEST(GameRootTest, ConfirmDisconnectAndShortPayloads) {
    LoopbackNet net;
    kxGameRoot client(nullptr, net.MakeClient(2));
    LogCapture log;

    const std::uint32_t id = 9;
    // Three bytes are one short of the id, so no connection may be opened.
    client.HandleMessage(kxConfirmMessageName.id, const_cast<std::uint32_t*>(&id), 3, 0);
    EXPECT_TRUE(net.opened.empty());
    client.HandleMessage(kxConfirmMessageName.id, const_cast<std::uint32_t*>(&id), sizeof id, 0);
    EXPECT_EQ(net.opened, (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(client.client->ConnectionId(), 9u);
    EXPECT_TRUE(log.Contains(u"Connecting UDP port for 9"));

    client.HandleMessage(kxProgressMessageName.id, nullptr, 0, 0);
    client.HandleMessage(kxPingMessageName.id, nullptr, 0, 0);
    client.HandleMessage(kxGeometryAddName.id, nullptr, 0, 0);
    EXPECT_EQ(client.totalProgress, 0.0f);
    EXPECT_FLOAT_EQ(client.pingAverage, 0.999f);

    client.HandleMessage(kxDisconnectMessageName.id, nullptr, 0, 4);
    EXPECT_TRUE(log.Contains(u"Received disconnect from ID 4"));
    EXPECT_EQ(client.totalProgress, 0.0f);
    // Connection 0 is the game server. The disconnect from connection 4 above was logged but left
    // the progress alone.
    client.HandleMessage(kxDisconnectMessageName.id, nullptr, 0, 0);
    EXPECT_TRUE(log.Contains(u"Received disconnect from game server"));
    EXPECT_EQ(client.totalProgress, 1.0f); // a waiting loading screen goes on
}

TEST(GameRootTest, TheServersDisconnectReleasesTheLoadingScreenUnlessTheLastRaceHasEnded) {
    LoopbackNet net;
    kxFinish first;
    kxFinish second;
    // Copied once both finishes exist and restored before they are destroyed, so their destructors
    // meet the list as it stood after their construction.
    const std::vector<kxFinish*> saved = FinishList();
    const struct {
        const char* name;
        std::vector<kxFinish*> finishes;
        std::uint8_t firstEnded;
        std::uint8_t secondEnded;
        float progress;
    } cases[] = {
        {"no finish", {}, 0, 0, 1.0f},
        {"racing", {&first}, 0, 0, 1.0f},
        {"ended", {&first}, 1, 0, 0.0f},
        {"the last racing", {&first, &second}, 1, 0, 1.0f},
        {"the last ended", {&first, &second}, 0, 1, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last finish in the list decides: with the first ended and the second still racing
        // the progress goes to 1.0, the other way round it stays 0.0.
        FinishList() = c.finishes;
        first.raceEnded = c.firstEnded;
        second.raceEnded = c.secondEnded;
        kxGameRoot client(nullptr, net.MakeClient(2));
        LogCapture log;
        client.HandleMessage(kxDisconnectMessageName.id, nullptr, 0, 0);
        EXPECT_TRUE(log.Contains(u"Received disconnect from game server"));
        EXPECT_EQ(client.totalProgress, c.progress);
    }
    FinishList() = saved;
}

} // namespace
