// The race fixture's course as a networked game in one process over real sockets: a host context with
// the server and its own client, and one client context.
#include "cars/Car.h"
#include "cars/CarData.h"
#include "game/tests/RaceFixture.h"
#include "net/tests/NetTestSupport.h"
#include "net/transport/NetLinks.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class NetRaceTest : public RaceFixture {
protected:
    void SetUp() override {
        RaceFixture::SetUp();
        auto owned = std::make_unique<NetServer>();
        ASSERT_TRUE(owned->Listen(u"0.0.0.0", 0, true));
        const std::uint16_t port = owned->ListenPort();
        auto serverLink = std::make_unique<TransportServerLink>(std::move(owned));
        // The lobby admits the two connections, as the session does before the race.
        {
            RecordingHandler session;
            NetHostSpace lobby;
            lobby.ownerHandler = &session;
            lobby.AttachServer(&serverLink->Server());
            auto hostClient = std::make_unique<NetClient>();
            auto remoteClient = std::make_unique<NetClient>();
            ASSERT_TRUE(hostClient->Connect(u"127.0.0.1", port, true));
            for (int i = 0; i < 1000 && serverLink->Connections().size() < 1; ++i) {
                serverLink->Tick(0.01f, true);
            }
            ASSERT_TRUE(remoteClient->Connect(u"127.0.0.1", port, true));
            for (int i = 0; i < 1000 && serverLink->Connections().size() < 2; ++i) {
                serverLink->Tick(0.01f, true);
            }
            ASSERT_EQ(serverLink->Connections().size(), 2u);
            hostId = serverLink->Connections()[0];
            remoteId = serverLink->Connections()[1];
            host.context.client = std::make_unique<TransportClientLink>(std::move(hostClient));
            remote.context.client = std::make_unique<TransportClientLink>(std::move(remoteClient));
            lobby.AttachServer(nullptr);
        }
        host.context.server = std::move(serverLink);
        host.Start();
        remote.Start();
        // The confirmations: each client opens its UDP channel with its id.
        host.context.client->OpenChannel(hostId);
        remote.context.client->OpenChannel(remoteId);
        NetServer& server = static_cast<TransportServerLink&>(*host.context.server).Server();
        ASSERT_TRUE(Pump([&] {
            return server.GetConnection(hostId).udp != winsock::INVALID_SOCKET &&
                   server.GetConnection(remoteId).udp != winsock::INVALID_SOCKET;
        }));

        // The same course on both sides: two cars, the racers' probe and the finish under the same ids.
        for (RaceGame* side : {&host, &remote}) {
            RaceCar* a = side->AddCar({}, false, CAR_A);
            RaceCar* b = side->AddCar({}, false, CAR_B);
            side->AddProbe({a->id, b->id}, PROBE);
            kxFinish* finish = side->AddFinish(FINISH);
            finish->racerLinks = {PROBE};
            finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        }
        hostFinish = static_cast<kxFinish*>(host.scene->Find(FINISH));
        remoteFinish = static_cast<kxFinish*>(remote.scene->Find(FINISH));
        // The race start: the remote player's input reaches its car on the host.
        host.context.server->AdmitMessage(remoteId, CAR_B, kxCarInputName.id);
    }
    void TearDown() override {
        host.context.game.reset();
        remote.context.game.reset();
        RaceFixture::TearDown();
    }
    // Both contexts' network pumps and world-step receives and flushes, until `done`.
    bool Pump(const std::function<bool()>& done, int rounds = 1000) {
        for (int i = 0; i < rounds; ++i) {
            for (RaceGame* side : {&host, &remote}) {
                side->context.UpdateNetwork(0.01f, true);
                if (side->game != nullptr) {
                    side->game->NetReceive();
                    side->game->NetSend();
                }
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static constexpr std::uint32_t CAR_A = 20;
    static constexpr std::uint32_t CAR_B = 21;
    static constexpr std::uint32_t PROBE = 22;
    static constexpr std::uint32_t FINISH = 23;
    RaceGame host;
    RaceGame remote;
    std::uint32_t hostId = 0;
    std::uint32_t remoteId = 0;
    kxFinish* hostFinish = nullptr;
    kxFinish* remoteFinish = nullptr;
};

TEST_F(NetRaceTest, TheRaceRunsOverTheTransport) {
    // The client's input drives its car on the host; its input to the other car is dropped.
    auto* carB = static_cast<RaceCar*>(host.scene->Find(CAR_B));
    auto* carA = static_cast<RaceCar*>(host.scene->Find(CAR_A));
    const std::uint8_t input[CAR_INPUT_SIZE] = {0x7F, 0, 0, 0, 0};
    remote.context.clientSpace->Send(CAR_A, kxCarInputName.id, input, CAR_INPUT_SIZE, 0);
    remote.context.clientSpace->Send(CAR_B, kxCarInputName.id, input, CAR_INPUT_SIZE, 0);
    ASSERT_TRUE(Pump([&] { return carB->inputsApplied > 0; }));
    EXPECT_EQ(carA->inputsApplied, 0);

    // kxCarData over UDP, and over TCP once the channel is closed.
    auto* watcher = new RecordingHandler;
    remote.scene->Register(watcher, 30);
    kxCarData data;
    host.context.serverSpace->SendUnreliable(30, kxCarDataName.id, &data, sizeof data, remoteId);
    ASSERT_TRUE(Pump([&] { return watcher->Count(kxCarDataName.id) == 1; }));
    NetServer& server = static_cast<TransportServerLink&>(*host.context.server).Server();
    server.GetConnection(remoteId).CloseUnreliable();
    host.context.serverSpace->SendUnreliable(30, kxCarDataName.id, &data, sizeof data, remoteId);
    ASSERT_TRUE(Pump([&] { return watcher->Count(kxCarDataName.id) == 2; }));

    // Both cars finish on the host; the finishes reach the client's finish in the same order.
    RaceGame::Fire(*hostFinish, CAR_B);
    RaceGame::Fire(*hostFinish, CAR_A);
    ASSERT_TRUE(Pump([&] { return remoteFinish->FinishCount == 2; }));
    ASSERT_EQ(hostFinish->FinishCount, 2u);

    // The client's Continue stays dropped; the host's own reaches its finish through its connection.
    const std::uint8_t unused = 0;
    remote.context.clientSpace->Send(FINISH, kxEnterHighScoresName.id, &unused, 1, 0);
    Pump([] { return false; }, 30);
    EXPECT_EQ(hostFinish->raceEnded, 0);
    host.context.clientSpace->Send(FINISH, kxEnterHighScoresName.id, &unused, 1, 0);
    ASSERT_TRUE(Pump([&] { return hostFinish->raceEnded != 0; }));
    remoteFinish->HandleMessage(kxEnterHighScoresName.id, nullptr, 0, 0);
    ASSERT_EQ(hostFinish->entries.size(), remoteFinish->entries.size());
    for (std::size_t i = 0; i < hostFinish->entries.size(); ++i) {
        EXPECT_EQ(hostFinish->entries[i].place, remoteFinish->entries[i].place) << i;
    }
    EXPECT_EQ(hostFinish->entries[1].place, 0); // car B came first
}

} // namespace
