/*
 * Runs a server, one well-behaved client and many misbehaving raw sockets in a single thread, and
 * measures whether the client is still served. Each pass of the main loop sends the hostile bytes
 * and a batch of datagrams, starts a ping if none is outstanding, then polls server and client by
 * a fixed amount of simulated time. The owner's callback answers the ping during the server's
 * poll, and the count in the client's handler tells the loop that the answer came.
 */
#include "net/tests/NetTestSupport.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// Resident size in KB: substr(6) skips the label, and stol skips the blanks and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120. A missing file or line gives 0.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// A peer's send must return at once even when the server has stopped reading, because the same
// thread polls the server; a blocking send could wait forever.
void NonBlocking(winsock::SOCKET s) {
    winsock::u_long on = 1;
    winsock::ioctlsocket(s, winsock::FIONBIO, &on);
}

// Sends what the socket takes now; a full socket drops the rest.
void TrySend(winsock::SOCKET s, const std::string& bytes) {
    winsock::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

using NetFloodTest = ServerFixture;

enum class Garbage {
    Random,
    ZeroLength,
    HugeLength,
    HalfFrame,
    Unadmitted
};

// 200 connections, 190 of them hostile, and a stream of stray datagrams: the good client's pings are
// answered quickly, the others end, memory stays bounded.
TEST_F(NetFloodTest, FloodLeavesTheGoodClientServed) {
    const long residentBefore = ResidentKilobytes();
    std::mt19937 random(1234);
    // The owner answers every ping of the good client's connection.
    std::uint32_t good = 0;
    // `good` is captured by reference because the callback is set before the connection exists.
    // The flags of a received message carry the sender's connection id.
    owner.onMessage = [&](const RecordingHandler::Received& r) {
        if (r.messageId == kxPingMessageName.id && r.flags == good) {
            const std::uint8_t value = 0;
            server.Send(TARGET_FRONT_END, kxPingMessageName.id, &value, 1, good);
        }
    };

    RecordingHandler clientOwner;
    NetClient client;
    NetClientSpace clientSpace;
    clientSpace.ownerHandler = &clientOwner;
    clientSpace.AttachClient(&client);
    ASSERT_TRUE(client.Connect(u"127.0.0.1", port, false));
    ASSERT_TRUE(PollUntil([&] { return server.connections.size() == 1; }));
    good = server.connections[0].id;
    Admit(good, 0, kxPingMessageName.id);

    constexpr int HOSTILE = 190;
    constexpr int QUIET = 9;
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<Garbage> kinds;
    for (int i = 0; i < HOSTILE + QUIET; ++i) {
        auto peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(peer->ConnectTcp(port));
        NonBlocking(peer->s);
        peers.push_back(std::move(peer));
        // 190 / 5 gives 38 hostile peers of each kind. The last nine get a kind too, but the send
        // loop stops at HOSTILE, so they stay silent.
        kinds.push_back(static_cast<Garbage>(i % 5));
    }
    ASSERT_TRUE(PollUntil([&] { return server.connections.size() == 200; }, 0.0f));
    // Every connection admits pings to target 0, so that unadmitted traffic is the hostile choice.
    for (NetConnection& connection : server.connections) {
        connection.GetEntry(0).allowed.push_back(kxPingMessageName.id);
    }

    RawPeer stray;
    ASSERT_TRUE(stray.OpenUdp());
    NonBlocking(stray.s);
    int datagrams = 0;

    const std::uint8_t unused = 0;
    std::vector<double> pings;
    using Clock = std::chrono::steady_clock;
    Clock::time_point pingSent{};
    bool waiting = false;
    std::size_t answers = 0;
    float pollTime = 0.0f;
    const float step = 0.2f;
    // 32 s in steps of 0.2 s is about 160 passes, enough for silent peers to reach the idle limit.
    while (pollTime < 32.0f) {
        for (int i = 0; i < HOSTILE; ++i) {
            std::string bytes;
            switch (kinds[i]) {
                case Garbage::Random:
                    bytes.resize(1 + random() % 64);
                    for (char& c : bytes) {
                        c = static_cast<char>(random());
                    }
                    break;
                case Garbage::ZeroLength:
                    bytes = Frame(0, kxPingMessageName.id, &unused, 1, 0);
                    break;
                case Garbage::HugeLength:
                    bytes = Frame(0, kxPingMessageName.id, &unused, 1, 0x80000000u);
                    break;
                case Garbage::HalfFrame:
                    // pollTime is exactly 0 in the first pass alone. Six bytes are half of a
                    // 12-byte header, so this frame is never completed.
                    if (pollTime == 0.0f) {
                        bytes = FramePing(0).substr(0, 6);
                    }
                    break;
                case Garbage::Unadmitted:
                    for (int k = 0; k < 20; ++k) {
                        bytes += FramePing(static_cast<std::uint32_t>(100 + k));
                    }
                    break;
            }
            if (!bytes.empty()) {
                TrySend(peers[i]->s, bytes);
            }
        }
        // The total is reached in pass 143: 142 * 70 = 9940, and the last 60 follow.
        for (int k = 0; k < 70 && datagrams < 10000; ++k, ++datagrams) {
            std::string bytes(1 + random() % 40, '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
            if (k % 7 == 0) {
                UDPConnectDatagram request{{UDP_CONNECT_TARGET, kxUDPConnectName.id, 16},
                                           static_cast<std::uint32_t>(random())};
                bytes.assign(reinterpret_cast<const char*>(&request), sizeof request);
            }
            stray.SendTo(bytes, port);
        }
        // One ping is in flight at a time. It is timed by the wall clock, not by the simulated
        // step, and its answer may take several passes.
        if (!waiting) {
            clientSpace.Send(TARGET_CONTEXT, kxPingMessageName.id, &unused, 1, 0);
            pingSent = Clock::now();
            waiting = true;
        }
        server.Poll(step, true);
        client.Poll(step, true);
        if (waiting && clientOwner.Count(kxPingMessageName.id) > answers) {
            answers = clientOwner.Count(kxPingMessageName.id);
            pings.push_back(std::chrono::duration<double>(Clock::now() - pingSent).count());
            waiting = false;
        }
        pollTime += step;
    }
    ASSERT_FALSE(pings.empty());
    std::sort(pings.begin(), pings.end());
    EXPECT_LT(pings[pings.size() / 2], 0.050) << "median ping";
    ASSERT_EQ(server.connections.size(), 1u);
    EXPECT_EQ(server.connections[0].id, good);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(datagrams, 10000);
    // The client and the raw peers live in this process too, so their memory counts towards the
    // limit of 32 MB.
    const long grown = ResidentKilobytes() - residentBefore;
    EXPECT_LT(grown, 32 * 1024) << "resident memory grew by " << grown << " KB";
}

} // namespace
