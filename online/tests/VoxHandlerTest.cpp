// The client's handlers of the service's messages, fed to a socketless connection: room lists and their
// changes, user searches, the room's membership and race start, filters, the account and chat, the
// same bytes split at every position, and bad or oversized input.
#include "core/tests/LogCapture.h"
#include "net/IcmpEcho.h"
#include "online/connection/VoxClientConnection.h"
#include "online/connection/VoxPing.h"

#include <gtest/gtest.h>

namespace {

// Feeds messages as text into the parser of one client connection and checks what they leave in
// the process-wide online state. Each test starts with a new VoxState and one connection of index
// 0. Messages build on what earlier ones left (listed rooms, current room, pending state, login
// name), so the order of the feeds inside a test matters. The last two tests replace time: one
// advances the countdown through Update, the other gives the ping test its own echo and sleep
// functions. Hooks that a test sets itself must also be cleared by that test, because TearDown
// does not touch them.
class VoxHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleVariables.Set(u"TESTBUILD", u"1");
        OnlineState = new VoxState();
        VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
        client().Reset();
        // TESTBUILD made the test auto-start, which stretches the room countdowns; its own test makes one.
        delete TheVoxTestAutoStart;
        // The pointer must be null after the delete: the next SetUp deletes it again, and a test
        // that wants an auto-start assigns its own object here.
        TheVoxTestAutoStart = nullptr;
    }
    void TearDown() override {
        // The connections go first, so that none is alive once the state their handlers write to
        // has been deleted.
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        ConsoleVariables.Set(u"TESTBUILD", WString());
    }
    // Valid between SetUp and TearDown alone, since it takes element 0 of the list without a
    // check.
    static VoxClientConnection& client() { return *VoxConnectionList[0]; }
    static VoxState& state() { return *OnlineState; }
    // A message may come in several calls: the parser keeps the unfinished part, which the split
    // tests rely on.
    static void Feed(const std::string& bytes) { client().Parse(bytes); }
    // Gives the ids in list order, so a comparison checks the order as well as the members; UTF-8
    // keeps a failure readable.
    static std::vector<std::string> RoomIds() {
        std::vector<std::string> ids;
        for (const VoxRoom& room : state().rooms) {
            ids.push_back(win32::ToUtf8(room.Id));
        }
        return ids;
    }
};

// Two rooms that differ on purpose: W2 has a known section and a user, while T3 has a section text
// that no section matches and no user at all.
const std::string ROOMS =
    "<OnSearchRooms><Room ID=\"W2\" LobbySection=\"PlayMoney\" City=\"Demo\" Track=\"DragStrip\" "
    "CurPlayers=\"1\" MinPlayers=\"2\" MaxPlayers=\"4\" Bet=\"0.10\" Status=\"WaitingForRace\">"
    "<User UserName=\"Ann\" League=\"Gold\" Status=\"JoinedRoom\"/></Room>"
    "<Room ID=\"T3\" LobbySection=\"odd\" Track=\"Race\"/></OnSearchRooms>";

TEST_F(VoxHandlerTest, RoomListsInAnySplit) {
    // Both ends are included: at split 0 the first call gets an empty string and at ROOMS.size()
    // the second does, so empty input in front of or behind a whole message is covered too.
    for (std::size_t split = 0; split <= ROOMS.size(); ++split) {
        state() = VoxState();
        state().currentSection = 3;
        // No listed room has this id, so the handler has to move the current room to the first one
        // listed, W2.
        state().currentRoomId = u"---";
        client().Reset();
        Feed(ROOMS.substr(0, split));
        Feed(ROOMS.substr(split));
        // Must be an ASSERT, because the lines below index the list and would read past its end if
        // rooms were lost.
        ASSERT_EQ(RoomIds(), (std::vector<std::string>{"W2", "T3"})) << split;
        const VoxRoom& first = state().rooms[0];
        EXPECT_EQ(first.section, 2);
        EXPECT_EQ(first.drag, 1);
        EXPECT_EQ(first.MaxPlayers, 4);
        EXPECT_EQ(first.Status, u"WaitingForRace");
        ASSERT_EQ(first.users.size(), 1u) << split;
        EXPECT_EQ(first.users[0].League, u"Gold");
        EXPECT_EQ(state().rooms[1].section, 3); // an unknown section text: the current section
        EXPECT_EQ(state().currentRoomId, u"W2");
    }
    // The current room stays when listed; a list without rooms empties the list and keeps the id.
    state().currentRoomId = u"t3";
    // The id t3 differs from the listed T3 in case alone. That it survives shows that the search
    // for the current room ignores case and that the stored spelling is not rewritten.
    Feed(ROOMS);
    EXPECT_EQ(state().currentRoomId, u"t3");
    Feed("<OnSearchRooms/>");
    EXPECT_TRUE(state().rooms.empty());
    EXPECT_EQ(state().currentRoomId, u"t3");
}

TEST_F(VoxHandlerTest, ChangesPatchOnlyListedRooms) {
    LogCapture log;
    Feed(ROOMS);
    // W2 is found by Id and renamed in place to W9, keeping its position. Its user list is
    // replaced, not extended: Ann is gone and Bob is the one user. The room "nowhere" matches
    // nothing, so Cid has no room to go to and is logged instead.
    Feed("<OnChangedRooms><Room Id=\"W2\" NewId=\"W9\" Status=\"Playing\"><User UserName=\"Bob\"/></Room>"
         "<Room Id=\"nowhere\" Status=\"x\"><User UserName=\"Cid\"/></Room></OnChangedRooms>");
    ASSERT_EQ(RoomIds(), (std::vector<std::string>{"W9", "T3"}));
    EXPECT_EQ(state().rooms[0].Status, u"Playing");
    ASSERT_EQ(state().rooms[0].users.size(), 1u);
    EXPECT_EQ(state().rooms[0].users[0].UserName, u"Bob");
    EXPECT_TRUE(log.Contains("a User without its room is ignored"));
    // Both the id and the action are matched without regard to case: "t3" with "removed" deletes
    // T3. The unknown zz gives index -1, which must be logged and must not be used to erase
    // anything.
    Feed("<OnChangedRooms><Room Id=\"t3\" Action=\"removed\"/><Room Id=\"zz\" "
         "Action=\"Removed\"/></OnChangedRooms>");
    EXPECT_EQ(RoomIds(), (std::vector<std::string>{"W9"}));
    EXPECT_TRUE(log.Contains("Trying to delete room -1, while it was not found"));
}

TEST_F(VoxHandlerTest, UserSearchesAndSingleRooms) {
    // Each SearchUser adds an entry with the id "---", and a Room that follows fills the newest
    // entry. Ann has no room, so her entry keeps the placeholder; Bob's becomes W2, and the User
    // element then joins that entry.
    Feed("<OnSearchUsers><SearchUser UserName=\"Ann\" Status=\"Online\"/>"
         "<SearchUser UserName=\"Bob\" Status=\"InRoom\"/><Room ID=\"W2\" LobbySection=\"RealMoney\" "
         "City=\"Demo\"/>"
         "<Room ID=\"X\" LobbySection=\"SP\" City=\"Other\"/><User UserName=\"Bob\"/></OnSearchUsers>");
    ASSERT_EQ(state().rooms.size(), 2u);
    EXPECT_EQ(state().rooms[0].foundUser, u"Ann");
    EXPECT_EQ(state().rooms[0].Id, u"---");
    EXPECT_EQ(state().rooms[1].Id, u"W2");
    EXPECT_EQ(state().rooms[1].City, u"Demo"); // the room of an unknown section fills nothing
    EXPECT_EQ(state().rooms[1].users.size(), 1u);
    EXPECT_EQ(state().userSearch, 1u);
    // The placeholder of the first entry becomes the current id, just as the first listed room
    // does in a room list.
    EXPECT_EQ(state().currentRoomId, u"---");
    // Unlike an empty OnSearchRooms, which clears the list, an empty user search leaves the
    // earlier entries alone.
    Feed("<OnSearchUsers/>");
    EXPECT_EQ(state().rooms.size(), 2u);

    state().rooms.clear();
    state().state = VOX_IN_ROOM;
    // The answer for a single room also moves the player's own position: R1 becomes the current
    // room, and the section follows its LobbySection, with PlayMoney giving 2.
    Feed("<OnSearchRoom><Room ID=\"R1\" LobbySection=\"PlayMoney\"><User "
         "UserName=\"Ann\"/></Room></OnSearchRoom>");
    ASSERT_EQ(RoomIds(), std::vector<std::string>{"R1"});
    EXPECT_EQ(state().currentRoomId, u"R1");
    EXPECT_EQ(state().currentSection, 2);
    EXPECT_EQ(state().rooms[0].users.size(), 1u);
}

TEST_F(VoxHandlerTest, ARoomFromEnteringToTheStart) {
    LogCapture log;
    // The name must equal a user of room W2, since the handlers write the player's progress into
    // that user's Status, which is checked after the steps below.
    state().identity.loginName = u"Ann";
    state().currentSection = 2;
    Feed(ROOMS);
    state().SetPending(VOX_ENTER_PENDING);
    // Seconds are cut, not rounded: 12.9 gives 12.
    Feed("<OnEnterRoom RoomId=\"W2\" RemainingSeconds=\"12.9\"/>");
    EXPECT_EQ(state().state, VOX_IN_ROOM);
    EXPECT_EQ(state().countdown, 12);
    EXPECT_EQ(state().inRoom, 1);
    EXPECT_TRUE(log.Contains("Online page GameRoom.kxMenu"));
    // A time of -1 is turned into 0 for this message. GetReady below stores the -1 unchanged, so
    // the two must not be merged carelessly.
    Feed("<OnEnterRoom RoomId=\"W2\" RemainingSeconds=\"-1\"/>");
    EXPECT_EQ(state().countdown, 0);

    Feed("<OnSignIn RemainingSeconds=\"30\" SignOutAllowed=\"TRUE\"/>");
    EXPECT_EQ(state().state, VOX_SIGNED_IN);
    EXPECT_EQ(state().signOutAllowed, 1);
    EXPECT_EQ(FindRoomUser(state().FindCurrentRoom(), u"Ann").Status, u"SignedIn");
    Feed("<GetReady RoomId=\"W2\" RemainingSeconds=\"-1\"/>");
    EXPECT_EQ(state().state, VOX_GET_READY);
    EXPECT_EQ(state().countdown, -1); // no -1 test here
    EXPECT_EQ(FindRoomUser(state().FindCurrentRoom(), u"Ann").Status, u"WaitingForReady");
    Feed("<OnSetReady/>");
    EXPECT_EQ(state().state, VOX_READY);
    EXPECT_EQ(FindRoomUser(state().FindCurrentRoom(), u"Ann").Status, u"Ready");

    bool pending = false;
    // The hook points at a local variable, so it has to be null again before the test ends. The
    // null also sets up the second StartGame, which must then log that the race page is absent.
    OnlineRacePending = &pending;
    Feed("<StartGame ServerURL=\"10.0.0.5:7777\" GameID=\"42\"/>");
    OnlineRacePending = nullptr;
    EXPECT_EQ(state().state, VOX_STARTING);
    EXPECT_EQ(state().gameServerHost, u"10.0.0.5");
    EXPECT_EQ(state().gameServerPort, 7777);
    EXPECT_EQ(state().gameId, 42);
    EXPECT_TRUE(pending);
    EXPECT_EQ(FindRoomUser(state().FindCurrentRoom(), u"Ann").Status, u"Playing");
    // Without a colon the whole text is taken as the port, and the host of the previous start is
    // emptied instead of kept.
    Feed("<StartGame ServerURL=\"8080\"/>");
    EXPECT_EQ(state().gameServerHost, u"");
    EXPECT_EQ(state().gameServerPort, 8080);
    EXPECT_TRUE(log.Contains("StartGame without the online race page"));

    // A revenge race: signed in again, waiting for the race.
    state().SetPending(VOX_REVENGE_PENDING);
    // Here -1 becomes 0 as it does on entering. The state is the same as after OnSignIn, but the
    // user's status becomes WaitingForRace instead of SignedIn.
    Feed("<OnRevenge RemainingSeconds=\"-1\"/>");
    EXPECT_EQ(state().state, VOX_SIGNED_IN);
    EXPECT_EQ(state().signedIn, 1u);
    EXPECT_EQ(state().countdown, 0);
    EXPECT_EQ(FindRoomUser(state().FindCurrentRoom(), u"Ann").Status, u"WaitingForRace");

    // While leaving, the room's answers keep the pending state.
    state().state = VOX_LEAVE_PENDING;
    // Answers already on their way when the player leaves must not pull the state back into the
    // room, so all three are fed at once.
    Feed("<OnSignOut/><OnSignIn/><GetReady/>");
    EXPECT_EQ(state().state, VOX_LEAVE_PENDING);

    // The service removes the player: the section's page, then the error page.
    state().currentSection = 1;
    // Dropping the earlier lines makes the search below see just the pages opened by this message.
    log.lines.clear();
    Feed("<LeaveRoom Reason=\"Idle\"/>");
    EXPECT_EQ(state().state, VOX_LOBBY);
    EXPECT_TRUE(state().currentRoomId.empty());
    ASSERT_GE(log.lines.size(), 2u);
    const auto page = std::find_if(log.lines.begin(), log.lines.end(), [](const WString& l) {
        return l.find(u"Training_Lobby.kxMenu") != WString::npos;
    });
    const auto error = std::find_if(log.lines.begin(), log.lines.end(), [](const WString& l) {
        return l.find(u"Error.kxMenu") != WString::npos;
    });
    // Both iterators are compared with end() first, because a missing error page would otherwise
    // count as coming after the section's page.
    EXPECT_TRUE(page != log.lines.end() && error != log.lines.end() && page < error);
}

TEST_F(VoxHandlerTest, FiltersAccountAndChat) {
    Feed("<OnGetRoomFilters LobbySection=\"RealMoney\"><RoomFilter Name=\"Track\">"
         "<RoomFilterValue Name=\"All\"/><RoomFilterValue Name=\"Sprint\"/>"
         "<RoomFilterValue Name=\"Race\" IsDefault=\"TRUE\"/></RoomFilter></OnGetRoomFilters>");
    // RealMoney is section 3. The default is the third value, so the zero-based selection is 2.
    ASSERT_EQ(state().sections[3].filters.size(), 1u);
    const VoxRoomFilter& filter = state().sections[3].filters[0];
    EXPECT_EQ(filter.Name, u"Track");
    EXPECT_EQ(filter.values.size(), 3u);
    EXPECT_EQ(filter.selected, 2);
    // A new answer replaces the section's filters, so one without any filter leaves the list
    // empty.
    Feed("<OnGetRoomFilters LobbySection=\"RealMoney\"/>");
    EXPECT_TRUE(state().sections[3].filters.empty());

    // The currency is joined to each amount: "100.00" and "EUR" become "100.00 EUR".
    Feed("<OnGetAccount Currency=\"EUR\" PlayMoney=\"100.00\" RealMoney=\"5.00\" PlayLeague=\"Gold\"/>");
    EXPECT_EQ(state().identity.playMoney, u"100.00 EUR");
    EXPECT_EQ(state().identity.realMoney, u"5.00 EUR");
    EXPECT_EQ(state().identity.playLeague, u"Gold");
    // The text arrives encoded; the stored line is the sender, a colon and a space, then the
    // decoded text.
    Feed("<DisplayTextMessage From=\"Bob\" Text=\"SABpAA==\"/>");
    EXPECT_EQ(state().chatLines, std::vector<WString>{u"Bob: Hi"});
}

TEST_F(VoxHandlerTest, BadInputIsBoundedAndLogged) {
    LogCapture log;
    // One message with 10000 rooms and then a room with 100 users. The list must stop at
    // MAX_ROOMS, so the last room and its users arrive when there is no space left.
    std::string many = "<OnSearchRooms>";
    for (int i = 0; i < 10000; ++i) {
        many += "<Room ID=\"r" + std::to_string(i) + "\"/>";
    }
    std::string members = "<Room ID=\"big\">";
    for (int i = 0; i < 100; ++i) {
        members += "<User UserName=\"u" + std::to_string(i) + "\"/>";
    }
    Feed(many + members + "</Room></OnSearchRooms>");
    EXPECT_EQ(state().rooms.size(), MAX_ROOMS);
    EXPECT_TRUE(log.Contains("more than 1000 rooms"));
    // Children before their parents, and chat past its bound.
    Feed("<OnSearchRooms><User UserName=\"x\"/></OnSearchRooms>"
         "<OnGetRoomFilters><RoomFilterValue Name=\"v\"/></OnGetRoomFilters>");
    EXPECT_TRUE(log.Contains("a User without its room is ignored"));
    EXPECT_TRUE(log.Contains("a room filter value without its filter is ignored"));
    // 250 messages go past the bound, and the check for exactly MAX_CHAT_LINES shows that the list
    // stays full but does not grow.
    for (int i = 0; i < 250; ++i) {
        Feed("<DisplayTextMessage From=\"B\" Text=\"SABpAA==\"/>");
    }
    EXPECT_EQ(state().chatLines.size(), MAX_CHAT_LINES);
    // A cut message is completed by nothing and harms nothing; the state is still there.
    Feed("<OnGetAccount Currency=\"E");
    // The attribute value was cut before its closing quote, so not even the letter received is
    // stored.
    EXPECT_TRUE(state().identity.currency.empty());
}

TEST_F(VoxHandlerTest, ResultsAndTheRevengeOffer) {
    LogCapture log;
    state().identity.loginName = u"Ann";
    state().currentSection = 2;
    Feed(ROOMS);
    state().currentRoomId = u"W2";
    // Set by hand so that the change to DisplayingResults can be seen on Ann's entry in the
    // current room.
    state().rooms[0].users[0].Status = u"Playing";
    const std::string results =
        "<DisplayGameResults DisplayTimeInSeconds=\"10\"><User Name=\"Ann\" Position=\"1\" "
        "Time=\"1:02.50\" WinAmount=\"0.40\"/><User Name=\"Bob\" Position=\"2\"/>"
        "</DisplayGameResults>";
    // Steps of five bytes cut inside names, values and tags while keeping the number of rounds
    // small.
    for (std::size_t split = 0; split <= results.size(); split += 5) {
        log.lines.clear();
        // A row left from an earlier race. New results must replace the list; if they were
        // appended, the size below would be 3 or more instead of 2.
        state().lastResult.users.push_back({u"old", 9, u"", u""});
        client().Reset();
        Feed(results.substr(0, split));
        Feed(results.substr(split));
        EXPECT_EQ(state().state, VOX_RESULTS);
        // One second less than the message says: 10 gives 9. The revenge offer below takes its 15
        // as it stands.
        EXPECT_EQ(state().countdown, 9);
        ASSERT_EQ(state().lastResult.users.size(), 2u) << split;
        EXPECT_EQ(state().lastResult.users[0].WinAmount, u"0.40");
        EXPECT_EQ(state().lastResult.users[1].Position, 2);
        EXPECT_TRUE(log.Contains("Receiving game results"));
    }
    EXPECT_EQ(state().rooms[0].users[0].Status, u"DisplayingResults");

    // The offer; Enabled "FALSE" leaves the room after the revenge page (a local room: its menu).
    Feed("<DisplayRevenge DisplayTimeInSeconds=\"15\" Enabled=\"True\"/>");
    EXPECT_EQ(state().state, VOX_REVENGE_OFFERED);
    EXPECT_EQ(state().countdown, 15);
    EXPECT_EQ(state().revengeOffered, 1);
    EXPECT_TRUE(log.Contains("Online page Racing_Revenge.kxMenu"));
    EXPECT_EQ(state().rooms[0].users[0].Status, u"WaitingForRevenge");
    EXPECT_EQ(state().currentRoomId, u"W2");
    // Section 0 is local, so leaving the room opens that section's own menu, Freeride.
    state().currentSection = 0;
    log.lines.clear();
    Feed("<DisplayRevenge DisplayTimeInSeconds=\"15\" Enabled=\"FALSE\"/>");
    EXPECT_TRUE(log.Contains("Online page Freeride.kxMenu"));
    EXPECT_TRUE(state().currentRoomId.empty());
}

TEST_F(VoxHandlerTest, TheTestAutoStartStretchesCountdownsAndStartsTheRace) {
    TheVoxTestAutoStart = new VoxTestAutoStart();
    // Static, because the two functions below have no captures and can still reach variables of
    // this kind.
    static unsigned slept = 0;
    static int starts = 0;
    TheVoxTestAutoStart->sleep = [](unsigned ms) { slept += ms; };
    OnlineRaceStart = [] { ++starts; };
    // The stretch is applied before the fraction is cut: 2.5 times 11 is 27.5, which is stored as
    // 27. Cutting first would give 22.
    Feed("<OnEnterRoom RoomId=\"W2\" RemainingSeconds=\"2.5\"/>");
    EXPECT_EQ(state().countdown, 27);
    Feed("<OnSignIn RemainingSeconds=\"-1\"/>");
    EXPECT_EQ(state().countdown, 0);
    Feed("<OnRevenge RemainingSeconds=\"3\"/>");
    EXPECT_EQ(state().countdown, 3); // no factor here
    bool pending = true;
    OnlineRacePending = &pending;
    // Two half seconds: the first call must not start anything, the second brings the total to one
    // second and starts the race. By then the replaced sleep has been asked for 3000 ms, and the
    // pending flag is false.
    client().Update(0.5f);
    EXPECT_EQ(starts, 0);
    client().Update(0.5f);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(slept, 3000u);
    EXPECT_FALSE(pending);
    pending = true;
    // The flag is raised again to show that even a long update does not start a second race.
    client().Update(5.0f); // the countdown is never set again
    EXPECT_EQ(starts, 1);
    // The flag is a local and the counting function belongs to this test, so both hooks are
    // released here, together with the auto-start that TearDown does not delete.
    OnlineRacePending = nullptr;
    OnlineRaceStart = nullptr;
    delete TheVoxTestAutoStart;
    TheVoxTestAutoStart = nullptr;
}

TEST_F(VoxHandlerTest, ThePingTestAveragesTenEchoes) {
    LogCapture log;
    // One row is a whole run of ten echoes. The result is in seconds, the log line in
    // milliseconds, and sleptMs is the sum of all waits between echoes.
    struct Case {
        std::vector<int> replies; // milliseconds, -1 unanswered
        float result;
        const char* line;
        unsigned sleptMs;
    };
    // An unanswered echo counts as 10000 ms: (9 * 35 + 10000) / 10 = 1031.5 ms, and (7 * 50 + 3 *
    // 10000) / 10 = 3035 ms. If none is answered the result is 0. An answered echo is padded to
    // one second, so 35 ms waits 965; one of 1200 ms needs no wait, and an unanswered one does not
    // wait either.
    const std::vector<Case> cases = {
        {{35, 35, 35, 35, 35, 35, 35, 35, 35, -1}, 1.0315f, "Final ping is 1031.50ms", 9 * 965},
        {{-1, -1, -1, 50, 50, 50, 50, 50, 50, 50}, 3.035f, "Final ping is 3035.00ms", 7 * 950},
        {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0.0f, "Ping failed!", 0},
        {{1200, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.12f, "Ping response time is 1200ms", 9 * 1000},
    };
    for (const Case& c : cases) {
        std::size_t next = 0;
        unsigned slept = 0;
        const float result = RunPingTest(
            u"127.0.0.1",
            [&](const WString& host, IcmpEchoResult& reply) {
                EXPECT_EQ(host, u"127.0.0.1");
                // Each call takes the next reply, so the run may ask ten times at most before this
                // index leaves the list.
                const int ms = c.replies[next++];
                if (ms < 0) {
                    // Zero replies means unanswered; the round trip is then left untouched and
                    // must not be read.
                    return 0;
                }
                reply.roundTrip = static_cast<std::uint32_t>(ms);
                return 1;
            },
            [&](unsigned ms) { slept += ms; });
        EXPECT_NEAR(result, c.result, 1e-5f) << c.line;
        // The last result is kept for later readers and must be the very same number, even the 0
        // of a failed run.
        EXPECT_EQ(VoxPingResult(), result);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_EQ(slept, c.sleptMs) << c.line;
    }
    // Real echoes to loopback, where the machine allows an ICMP socket.
    IcmpEchoResult probe{};
    // A count of 0 here means the echo cannot be made on this machine, so the rest is skipped and
    // not failed.
    if (IcmpEcho(u"127.0.0.1", probe, 10, 1000, 32) == 0) {
        GTEST_SKIP() << "no ICMP socket here";
    }
    const float real = RunPingTest(
        u"127.0.0.1",
        [](const WString& host, IcmpEchoResult& reply) { return IcmpEcho(host, reply, 10, 1000, 32); },
        [](unsigned) {});
    EXPECT_GE(real, 0.0f); // whole milliseconds: loopback may answer in 0
    // One lost echo would add a full second to the average, so this bound also demands that all
    // ten were answered.
    EXPECT_LT(real, 0.1f);
}

} // namespace
