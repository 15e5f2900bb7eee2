// The client's requests and its login handlers against a scripted loopback peer: the frames each
// request sends, the guards of the lobby state, the keep-alive, and the error codes.
#include "core/tests/LogCapture.h"
#include "core/web/VoxWire.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/connection/VoxClientConnection.h"
#include "online/tests/VoxTestPeer.h"

#include <gtest/gtest.h>

namespace {

using voxtest::LoopbackPeer;
using voxtest::PumpUntil;

// Runs two client connections against two scripted loopback peers and checks three things: the
// frames a peer receives, the state kept in the global OnlineState, and the captured log. SetUp
// fills the global connection list and creates the state, and TearDown takes both down again. A
// test calls a request through Client and collects its frames with Sent, or plays the service with
// Deliver and then looks at the state. Sent consumes what it returns, so successive checks in one
// test do not see the same frame twice.
class VoxRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleVariables.Set(u"TESTBUILD", u"1"); // no settings file is written
        ConsoleVariables.Set(u"VOXConsoleLogging", u"1");
        OnlineState = new VoxState();
        // Connect comes before Accept because the finished connection waits in the listener's
        // backlog. A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs.
        for (std::uint32_t i = 0; i < 2; ++i) {
            VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(i));
            ASSERT_TRUE(VoxConnectionList.back()->Connect(u"127.0.0.1", peers[i].port));
            ASSERT_TRUE(peers[i].Accept());
        }
        // TESTBUILD made the test auto-start, which stretches the room countdowns; its own test makes one.
        delete TheVoxTestAutoStart;
        // The pointer is global, so it must not keep the address of the deleted object.
        TheVoxTestAutoStart = nullptr;
    }
    void TearDown() override {
        // The connections go before the state, because their requests and message handlers work on
        // OnlineState.
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        // Console variables outlive the fixture, so the values of SetUp are emptied here for the
        // tests that follow.
        ConsoleVariables.Set(u"TESTBUILD", WString());
        ConsoleVariables.Set(u"VOXConsoleLogging", WString());
        SettingsFileName = u"Config.cfg";
    }
    VoxClientConnection& Client(std::size_t i = 0) { return *VoxConnectionList[i]; }
    // The XML of every frame peer `i` has received since the last call, in order.
    std::vector<std::string> Sent(std::size_t i = 0) {
        // The condition is never true, so this reads for the full 20 ms. An empty result therefore
        // means that no whole frame arrived in that time.
        PumpUntil([&] { peers[i].Read(); }, [] { return false; }, 20);
        std::vector<std::string> messages;
        std::string& bytes = peers[i].received;
        std::uint32_t length = 0;
        // Both the head and the `length` bytes after it must be there. An unfinished frame stays
        // in `received` and is completed by a later call.
        while (voxwire::ReadFrameHead(bytes, length) == voxwire::HeadStatus::Complete &&
               bytes.size() >= voxwire::FRAME_HEAD + length) {
            // `length` covers the XML declaration and the element, so the declaration's size is
            // skipped at the front and taken off the count.
            messages.push_back(bytes.substr(voxwire::FRAME_HEAD + voxwire::XML_DECLARATION.size(),
                                            length - voxwire::XML_DECLARATION.size()));
            bytes.erase(0, voxwire::FRAME_HEAD + length);
        }
        return messages;
    }
    // The peer sends `xml`; the client reads it.
    void Deliver(const std::string& xml, std::size_t i = 0) {
        // The service's side is a bare element stream, so no frame head goes before the XML here,
        // unlike in the frames Sent takes apart.
        peers[i].Send(xml);
        // Updates of zero seconds let the client read without moving its keep-alive time, so a
        // frame seen afterwards is an answer and not the timer's.
        PumpUntil([&] { Client(i).Update(0.0f); }, [] { return false; }, 30);
    }

    // Peer `i` belongs to connection `i`. The constructors already listen, so the ports are known
    // when SetUp connects.
    LoopbackPeer peers[2];
};

TEST_F(VoxRequestTest, RequestsSendTheirAttributesInOrder) {
    VoxState& state = *OnlineState;
    state.identity.loginName = u"Ann";
    state.currentSection = 3;
    // The last number of a filter is the index of its chosen option: 0 gives Track="All" and 1
    // gives League="Gold". The City filter's 5 lies past its single option, so the frame carries
    // no City attribute at all.
    VoxRoomFilter track{u"Track", u"Track", {{u"All", u"All"}, {u"Sprint", u"Sprint"}}, 0};
    VoxRoomFilter league{u"League", u"League", {{u"Bronze", u"Bronze"}, {u"Gold", u"Gold"}}, 1};
    VoxRoomFilter none{u"City", u"City", {{u"Demo", u"Demo"}}, 5};
    state.sections[3].filters = {track, league, none};

    Client().RegisterSearchRooms();
    Client().GetRoomFilters(false);
    Client().SendTextMessage(u"Hi");
    Client().SearchRoom(u"W2");
    Client().SearchUsers(u"B&b");
    Client().EnterRoom(u"nowhere", false);
    // Six calls make seven frames, since GetRoomFilters asks once for RealMoney and once for
    // PlayMoney. The chat text travels encoded, and the ampersand of the user name is escaped. The
    // test adds no room called "nowhere" to the state, so EnterRoom goes out with empty texts and
    // player limits of -1.
    const std::vector<std::string> expected = {
        "<RegisterSearchRooms  LobbySection=\"RealMoney\" Track=\"All\" League=\"Gold\"/>",
        "<GetRoomFilters Language=\"English\" LobbySection=\"RealMoney\" OnlyDefault=\"false\"/>",
        "<GetRoomFilters Language=\"English\" LobbySection=\"PlayMoney\" OnlyDefault=\"false\"/>",
        "<SendTextMessage Text=\"SABpAA==\"/>",
        "<SearchRoom RoomId=\"W2\" EmptyRoomThrowsError=\"false\"/>",
        "<SearchUsers UserName=\"B&amp;b\"/>",
        "<EnterRoom RoomID=\"nowhere\" City=\"\" Weather=\"\" Track=\"\" League=\"\" Bet=\"\" "
        "LobbySection=\"RealMoney\" WinTable=\"\" MinPlayers=\"-1\" MaxPlayers=\"-1\" "
        "FullRoomThrowsError=\"true\"/>",
    };
    EXPECT_EQ(Sent(), expected);
    // The sender's own line and the pending state are there before the peer has answered anything.
    EXPECT_EQ(state.chatLines, std::vector<WString>{u"Ann: Hi"});
    EXPECT_EQ(state.state, VOX_ENTER_PENDING);

    // In section 1 the same call withdraws the registration instead. It goes out although the
    // state is still VOX_ENTER_PENDING.
    state.currentSection = 1;
    Client().RegisterSearchRooms();
    EXPECT_EQ(Sent(), std::vector<std::string>{"<UnRegisterSearchRooms/>"});
}

TEST_F(VoxRequestTest, GuardsRefuseWhileARequestWaits) {
    struct Case {
        const char* what;
        std::int32_t before;
        void (VoxClientConnection::*request)();
        const char* sent; // empty: refused
        std::int32_t after;
    };
    const Case cases[] = {
        {"sign-in while entering", VOX_ENTER_PENDING, &VoxClientConnection::SignIn, "", VOX_ENTER_PENDING},
        {"sign-in in the room", VOX_IN_ROOM, &VoxClientConnection::SignIn, "<SignIn/>", VOX_SIGN_IN_PENDING},
        {"ready while starting", VOX_STARTING, &VoxClientConnection::SetReady, "", VOX_STARTING},
        {"ready when asked", VOX_GET_READY, &VoxClientConnection::SetReady, "<SetReady/>", VOX_READY_PENDING},
        {"sign-out while ready waits", VOX_READY_PENDING, &VoxClientConnection::SignOut, "",
         VOX_READY_PENDING},
        {"sign-out signed in", VOX_SIGNED_IN, &VoxClientConnection::SignOut, "<SignOut/>",
         VOX_SIGN_OUT_PENDING},
        {"revenge offered", VOX_REVENGE_OFFERED, &VoxClientConnection::Revenge, "<Revenge/>",
         VOX_REVENGE_PENDING},
        {"account in any state", VOX_LOGIN_PENDING, &VoxClientConnection::GetAccount, "<GetAccount/>",
         VOX_LOGIN_PENDING},
    };
    for (const Case& c : cases) {
        // The state is forced directly, so a row does not depend on what the row before it left
        // behind.
        OnlineState->state = c.before;
        (Client().*c.request)();
        const std::vector<std::string> sent = Sent();
        // An empty `sent` becomes an empty list, so a refusal must show in two ways: no frame, and
        // a state that has not moved.
        EXPECT_EQ(sent,
                  std::string(c.sent).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
            << c.what;
        EXPECT_EQ(OnlineState->state, c.after) << c.what;
    }
    // Two equal calls give one frame: the second is refused because the first is still unanswered.
    OnlineState->state = VOX_LOBBY;
    Client().LeaveRoom(u"W2");
    Client().LeaveRoom(u"W2");
    EXPECT_EQ(Sent(), std::vector<std::string>{"<LeaveRoom RoomID=\"W2\"/>"});
}

TEST_F(VoxRequestTest, TheKeepAliveGoesAfterMoreThan600Seconds) {
    // Six hundred steps of 1.0 add up to exactly 600, which is not yet over the limit. The further
    // 0.5 makes 600.5, which sends the frame and sets the counter back to 0.
    for (int i = 0; i < 600; ++i) {
        Client().Update(1.0f);
    }
    EXPECT_TRUE(Sent().empty());
    Client().Update(0.5f);
    EXPECT_EQ(Sent(), std::vector<std::string>{"<OnPing/>"});
    EXPECT_EQ(Client().keepAlive, 0.0f);
    // The service's Ping is answered at once.
    Deliver("<Ping/>");
    EXPECT_EQ(Sent(), std::vector<std::string>{"<OnPing/>"});
}

TEST_F(VoxRequestTest, ErrorsRollBackAndFatalOnesCloseEveryConnectionOnce) {
    struct Case {
        const char* what;
        std::int32_t stable, pending; // the state before the request, and the request's code
        int id;
        std::int32_t after;
        bool closed;
        const char* page;
    };
    // The text key is 1500 plus the error id, so 8 gives 1508 and 36 gives 1536. Id 0 opens the
    // login page instead of an error page.
    const Case cases[] = {
        {"no such room while entering", VOX_LOBBY, VOX_ENTER_PENDING, 8, VOX_LOBBY, false,
         "Online page Error.kxMenu, text key 1508"},
        {"refused while ready waits", VOX_GET_READY, VOX_READY_PENDING, 5, VOX_GET_READY, false,
         "Online page Error.kxMenu, text key 1505"},
        {"refused while signing in", VOX_IN_ROOM, VOX_SIGN_IN_PENDING, 10, VOX_IN_ROOM, false,
         "text key 1510"},
        {"id 0", VOX_LOBBY, VOX_LOBBY, 0, VOX_LOBBY, false, "Online page Login.kxMenu"},
        {"fatal 36", VOX_LOBBY, VOX_LOBBY, 36, VOX_OFFLINE, true, "Online page Error.kxMenu, text key 1536"},
    };
    // The fatal case comes last: it closes both connections.
    for (const Case& c : cases) {
        // A fresh capture for each row keeps the lines of earlier rows out of the count below.
        LogCapture log;
        // The stable state must be set before SetPending, as it is the one an error has to bring
        // back: VOX_GET_READY, then VOX_READY_PENDING, then VOX_GET_READY again.
        OnlineState->state = c.stable;
        OnlineState->SetPending(c.pending);
        Deliver("<OnError Id=\"" + std::to_string(c.id) + "\"/>");
        EXPECT_EQ(OnlineState->state, c.after) << c.what;
        EXPECT_TRUE(log.Contains(c.page)) << c.what;
        EXPECT_TRUE(log.Contains(("Receiving error " + std::to_string(c.id)).c_str())) << c.what;
        EXPECT_EQ(!Client(0).IsConnected(), c.closed) << c.what;
        // The error reached connection 0 alone, yet a fatal one must close connection 1 as well.
        EXPECT_EQ(!Client(1).IsConnected(), c.closed) << c.what;
        // Two connections close on the fatal error, but the logout may appear in the log just
        // once.
        std::size_t losses = 0;
        for (const WString& line : log.lines) {
            losses += line.find(u"<Logout/>") != WString::npos ? 1 : 0;
        }
        EXPECT_EQ(losses, c.closed ? 1u : 0u) << c.what;
    }
}

} // namespace
