// The career's multiplayer pages over real sessions on loopback: the program's career (the loader's
// profile, session, menu and race starter) and further careers of the test's own in one process.
#include "frontend/career/CareerSession.h"

#include "core/game/GameServices.h"
#include "core/tests/LogCapture.h"
#include "core/tests/RequestThreads.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/MPFunctions.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "frontend/career/tests/CareerFixture.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "net/session/MPSession.h"
#include "net/tests/NetTestSupport.h"
#include "net/transport/NetClient.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Narrow(const WString& text) {
    return ToNarrow(text);
}

class CareerSessionTest : public CareerFixture {
protected:
    // One further player in the same process. The session refers to the front end, which in turn
    // points to the profile, the stack and the starter. Members are destroyed in reverse order, so
    // link stays last: the session goes while all it can reach still exists.
    struct Peer {
        CareerSessionFrontEnd frontEnd;
        std::unique_ptr<CareerProfile> profile;
        MenuStack stack;
        kxRaceStart starter;
        std::unique_ptr<MPSessionLink> link;
    };

    void SetUp() override {
        CareerFixture::SetUp();
        for (const char* script : {"Cars.XML", "Races.XML", "Available.XML"}) {
            Script(script, SourceFile(std::string("Scripts/") + script));
        }
        DemoMenus({"Kicked.kxMenu", "MP_Failed.kxMenu", "Frame.kxMenu", "MP_ChatLineTemplate.kxMenu",
                   "Options_ListBoxTemplate.kxMenu", "MP_ServerRowTemplate.kxMenu",
                   "MP_PlayerRowTemplate.kxMenu"});
        // The server list test reads these two back: an answer for the race Sprint shows the
        // first, and an answer for a race that the career does not know shows text 0.
        Engine.textTable[1100160] = u"Harbour street";
        Engine.textTable[0] = u"No track";
        // The master server and the broadcast address both lie in the loopback range, so what the
        // sessions send while a test runs stays on this machine.
        ConsoleVariables.Set(u"MasterServer", u"127.0.0.1", true);
        ConsoleVariables.Set(u"MasterServerPort", u"1", true);
        ConsoleVariables.Set(u"MPBroadcastAddress", u"127.255.255.255", true);
        // The factory and MainMenu are set before LoadRacingFunctions, and the profile and session
        // are read only after it. The two asserts stop a test early if the loader left either of
        // them out, as nearly everything below goes through them.
        RegisterMPSessionFactory();
        RegisterGameFlowService();
        savedMenu = MainMenu;
        MainMenu = &menu;
        LoadRacingFunctions();
        program = CurrentProfile();
        ASSERT_NE(program, nullptr);
        program->playerName = u"Ann";
        ASSERT_NE(CareerSession(), nullptr);
        Loopback(*CareerSession());
        // The car choice and the page state are program-wide, so they start from defaults here and
        // a selection made by one test cannot reach the next.
        MPCars() = MPCarChoice{};
        MPPage() = MPPageState{};
    }
    void TearDown() override {
        // The peers' sessions go first, while the racing functions are still loaded. The wait for
        // request threads comes after the sessions are gone and before the fixture's own data is
        // torn down, so a request still under way does not outlive what the test set up.
        peers.clear();
        ReleaseRacingFunctions();
        MPSessionFactory() = nullptr;
        WaitForRequestThreads();
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        // MainMenu points to a member of this fixture and would dangle once the test object is
        // destroyed.
        MainMenu = savedMenu;
        // Console variables outlive a test. The menu functions and received descriptions set
        // these, so they are erased to give the next test the defaults.
        for (const char16_t* name : {u"FixedCar", u"FixedTuning", u"MPLapCount", u"MPMaxPlayers"}) {
            ConsoleVariables.entries.erase(name);
        }
        Engine.textTable.clear();
        CareerFixture::TearDown();
    }

    static void Loopback(MPSessionLink& link) {
        // Port 0 lets the system pick a free port, so several hosts can exist side by side and no
        // fixed port has to be unused. After Host the tests read the port to connect to from
        // own.port. With allowUdp at 0 the games run over TCP alone.
        link.own.port = 0;
        link.own.ip = u"127.0.0.1";
        link.own.allowUdp = 0;
    }

    // A career of the test's own: its profile (not current), menu stack, race starter and session.
    Peer& NewPeer(const char16_t* name) {
        // Each peer has its own allocation, so the references that the tests hold stay valid when
        // the vector grows with the next peer.
        peers.push_back(std::make_unique<Peer>());
        Peer& peer = *peers.back();
        peer.profile = std::make_unique<CareerProfile>(u"Misc\\Other.KRS");
        // The program's profile is made current again after the new one is constructed, so code
        // that asks for CurrentProfile still gets Ann's and not the peer's.
        SetCurrentProfile(program);
        peer.profile->playerName = name;
        peer.frontEnd.profile = peer.profile.get();
        peer.frontEnd.stack = &peer.stack;
        peer.frontEnd.starter = &peer.starter;
        // The front end's pointers are filled in before the session is made, because the session
        // is given this front end at construction and may call on it from then on.
        peer.link = MPSessionFactory()(peer.frontEnd);
        Loopback(*peer.link);
        return peer;
    }

    static MPServerInfo Entry(std::uint32_t id, std::uint32_t port) {
        MPServerInfo entry;
        entry.serverId = id;
        entry.ip = u"127.0.0.1";
        entry.port = port;
        entry.allowUdp = 0;
        return entry;
    }

    bool Join(MPSessionLink& joiner, MPSessionLink& host) {
        // The id 7 is only the key under which Join finds the entry; it need not match anything on
        // the host. A successful Join call means just that connecting began, so the helper also
        // waits for the login, which gives the player a connection id other than 0. The joiner's
        // earlier server list is replaced.
        joiner.servers = {Entry(7, host.own.port)};
        return joiner.Join(7) && PumpUntil([&] { return joiner.player.connectionId != 0; });
    }

    // Ticks the program's session and every peer's until the condition holds; false after two seconds.
    bool PumpUntil(const std::function<bool()>& done) {
        // Each round tells the sessions that 0.01 s has passed but sleeps for about 1 ms. A
        // one-second interval such as PLAYER_INTERVAL therefore comes round every 100 rounds, and
        // a full wait covers 20 s of session time. The condition is tested after the ticks, so at
        // least one tick runs even if it holds already.
        for (int round = 0; round < 2000; ++round) {
            CareerSession()->Tick(0.01f);
            for (auto& peer : peers) {
                peer->link->Tick(0.01f);
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void PumpFor(int rounds) {
        PumpUntil([&] { return --rounds <= 0; });
    }

    static std::vector<std::string> Names(const MPGameMessage& game) {
        std::vector<std::string> names;
        // The count comes from a message, so the loop is bounded by the size of the player array
        // too and a larger count cannot read past it.
        for (std::uint32_t i = 0; i < std::min(game.playerCount, MP_GAME_PLAYERS); ++i) {
            names.push_back(Narrow(ReadWireText(game.players[i].playerName)));
        }
        return names;
    }
    // A player is counted from the connection on, before the record with the name has arrived.
    // Waiting for the count alone could end too early, so the tests wait until every counted entry
    // has a name as well.
    static bool Named(const MPGameMessage& game, std::size_t count) {
        const std::vector<std::string> names = Names(game);
        return names.size() == count &&
               std::all_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
    }

    template <typename T>
    static T& Function(const char16_t* name) {
        // The cast checks two things at once: that the name is registered, and that the function
        // behind it is of the class the test is about to drive.
        auto* function = dynamic_cast<T*>(LookupMenuFunc(name));
        EXPECT_NE(function, nullptr) << Narrow(name);
        return *function;
    }
    static kxMenuClicked Click(MenuStack& stack,
                               std::initializer_list<std::pair<const char16_t*, const char16_t*>> params) {
        kxMenuClicked click;
        // The click only points to the caller's stack, so pages that the function pushes or pops
        // show up there, and the stack has to outlive the click.
        click.Stack = &stack;
        for (const auto& [name, value] : params) {
            click.Params.Set(name, value);
        }
        return click;
    }
    // The tests compare this pointer with the top of a stack, which works only as long as LoadMenu
    // gives the same root for repeated loads of one name.
    static kxGameMenuItem* MenuRoot(const char16_t* name) { return LoadMenu(name, true, VarTree()); }

    // A list widget of the test with its rows filled by the function.
    template <typename T>
    kxMultiList& Refill(const char16_t* function, const char16_t* rowTemplate, kxMultiList* list = nullptr) {
        // Without a list a new one is made and kept by the fixture, so the returned reference
        // lasts to the end of the test. Passing an earlier list back in fills it a second time,
        // which is how the tests see what a refill keeps, adds or removes.
        if (list == nullptr) {
            lists.push_back(std::make_unique<kxMultiList>());
            list = lists.back().get();
        }
        kxMenuItemUpdateItems items;
        items.Params.Set(u"Template", rowTemplate);
        items.List = list;
        items.Children = &list->ItemArea.Children;
        Function<T>(function).OnUpdateItems(items);
        return *list;
    }
    static std::string RowTextAt(kxMultiList& list, std::size_t row, std::size_t child) {
        // The checked access throws for a row that does not exist, so a short list fails the test
        // instead of reading outside the array.
        return Narrow(RowText(*list.ItemArea.Children.at(row), child));
    }

    GameMenu menu{u"None", false};
    GameMenu* savedMenu = nullptr;
    CareerProfile* program = nullptr;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::unique_ptr<kxMultiList>> lists;
};

// Follows a game from joining to the race with a peer as the host and the program as one of two
// clients. The program's side is the one that matters at the end: its starter has to build a race
// whose slots match the description the host sent.
TEST_F(CareerSessionTest, TwoCareersSetUpAGameAndTheHostsStartBeginsOneNetworkRace) {
    Peer& host = NewPeer(u"Hal");
    // The race is chosen before Host, and the program is later given another one, NetCircuit. When
    // the program's profile then reads NetSprint, the value can only have come from the host's
    // description.
    host.profile->currentRace = u"NetSprint";
    ASSERT_TRUE(host.link->Host(false));
    MPSessionLink& mine = *CareerSession();
    ASSERT_TRUE(Join(mine, *host.link));
    Peer& third = NewPeer(u"Cy");
    ASSERT_TRUE(Join(*third.link, *host.link));
    program->currentRace = u"NetCircuit";

    // Connect, login, the records and the description: every career sees the host's three players.
    ASSERT_TRUE(PumpUntil([&] { return Named(mine.game, 3) && Named(third.link->game, 3); }));
    // The entries stand in the order of joining, the host first. The race slots checked further
    // down take the same order, so index 1 is Ann in both.
    EXPECT_EQ(Names(mine.game), (std::vector<std::string>{"Hal", "Ann", "Cy"}));
    EXPECT_EQ(mine.game.players[1].connectionId, mine.player.connectionId);
    EXPECT_EQ(Narrow(ReadWireText(mine.game.players[1].carName)), "Demo");
    EXPECT_EQ(Narrow(program->currentRace), "NetSprint");
    EXPECT_EQ(Narrow(ReadWireText(mine.game.hostName)), Narrow(host.link->own.name));

    // Chat: the host relays the line with the sender's name to everyone, itself included.
    kxTextChanged typed;
    // The field trims the blanks, so what travels is "hi" and what everyone hears is "Ann: hi".
    // The count of one afterwards shows that the sender does not add the line itself on top of the
    // one that the host relays.
    typed.Text = u"  hi  ";
    Function<kxMPChatField>(u"kxMPChatField").OnTextChanged(typed);
    const auto heard = [](const MPSessionLink& link) {
        return std::find(link.chatLines.begin(), link.chatLines.end(), WString(u"Ann: hi")) !=
               link.chatLines.end();
    };
    ASSERT_TRUE(PumpUntil([&] { return heard(mine) && heard(*host.link) && heard(*third.link); }));
    EXPECT_EQ(mine.chatLines.size(), 1u);

    // Ready and ready 0.
    const std::uint8_t ready = 1;
    const std::uint8_t notReady = 0;
    // Cy joined last and so has index 2. The wait for 1 between the two messages matters: without
    // it the wait for 0 could be met by the state before either message arrived.
    third.link->SendToServer(TARGET_CONTEXT, kxMPReadyName.id, &ready, 1);
    ASSERT_TRUE(PumpUntil([&] { return host.link->game.players[2].ready == 1; }));
    third.link->SendToServer(TARGET_CONTEXT, kxMPReadyName.id, &notReady, 1);
    ASSERT_TRUE(PumpUntil([&] { return host.link->game.players[2].ready == 0; }));

    // The host's start arms the clients' starters; the program's next update starts its race.
    const std::uint32_t network = RACE_TYPE_NETWORK;
    // The message goes to all connections, the host's own loop-back client included, which is why
    // the host's starter is checked too.
    host.link->SendToClients(TARGET_FRONT_END, kxMPStartName.id, &network, sizeof network, ALL_CONNECTIONS);
    auto* starter = dynamic_cast<kxRaceStart*>(RaceStarter());
    ASSERT_NE(starter, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return starter->startRequested == 1 && third.starter.startRequested == 1; }));
    EXPECT_EQ(starter->raceType, static_cast<std::int32_t>(RACE_TYPE_NETWORK));
    EXPECT_EQ(starter->ghostLapCount, -1);
    EXPECT_EQ(host.starter.startRequested, 0); // a host ignores its own start
    // The start message has only set the request. The race is created in the starter's menu
    // update, so no game root is expected until this call has run.
    VarTree params;
    params.Set(u"MP", u"1");
    kxGameMenuUpdate update;
    update.UpdateParams = &params;
    starter->OnMenuUpdate(update);
    ASSERT_NE(CurrentGameRoot(), nullptr);
    const kxGameRoot& root = *CurrentGameRoot();
    ASSERT_EQ(root.slots.size(), 3u);
    const char* names[] = {"Hal", "Ann", "Cy"};
    // The remote id ties a slot to the connection whose car it shows, so it has to match the
    // description's entry at the same index, not just the name.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Narrow(root.slots[i].name), names[i]);
        EXPECT_EQ(root.slots[i].remoteId, mine.game.players[i].connectionId);
    }
    EXPECT_EQ(root.raceSelection[0], MP_DEFAULT_LAP_COUNT);
    // The demo's network sprint, whose start leaves the host's server open.
    EXPECT_EQ(Narrow(LastCareerScript()), "Scripts\\Demo\\NetSprint.kxScript");
}

// Drives the host's menu functions as clicks, with the program as the host and three peers as
// clients. The steps build on one another: each wait for a player count or a stack settles the
// messages of one step before the next begins.
TEST_F(CareerSessionTest, TheProgramsHostKicksPushesPopsAndEndsTheGame) {
    MPSessionLink& mine = *CareerSession();
    // The click carries a page for success and one for failure. Kicked.kxMenu serves here only as
    // a page that the fixture can load, and finding it on top of the stack shows that the success
    // link was taken.
    kxMenuClicked create =
        Click(menu.Stack, {{u"Live", u"0"}, {u"Link", u"Kicked.kxMenu"}, {u"Failed", u"MP_Failed.kxMenu"}});
    Function<kxMPCreateServer>(u"kxMPCreateServer").OnClicked(create);
    ASSERT_TRUE(mine.IsHosting());
    ASSERT_FALSE(menu.Stack.empty());
    EXPECT_EQ(menu.Stack.back(), MenuRoot(u"Kicked.kxMenu"));
    Peer& bo = NewPeer(u"Bo");
    ASSERT_TRUE(Join(*bo.link, mine));
    Peer& cy = NewPeer(u"Cy");
    ASSERT_TRUE(Join(*cy.link, mine));
    Peer& di = NewPeer(u"Di");
    ASSERT_TRUE(Join(*di.link, mine));
    ASSERT_TRUE(PumpUntil([&] { return Named(mine.game, 4); }));

    // The players' rows, keyed by connection.
    kxMultiList& players = Refill<kxMPPlayers>(u"kxMPPlayers", u"MP_PlayerRowTemplate.kxMenu");
    ASSERT_EQ(players.ItemArea.Children.size(), 4u);
    EXPECT_EQ(RowTextAt(players, 1, 0), "Bo");
    EXPECT_EQ(Narrow(players.ItemArea.Children[1]->IntName), std::to_string(bo.link->player.connectionId));

    // The middle of three leaves: two stay, in order.
    cy.link->Teardown();
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 3; }));
    EXPECT_EQ(Names(mine.game), (std::vector<std::string>{"Ann", "Bo", "Di"}));

    // The kick: never the host's own connection; Di sees Kicked.
    auto& kick = Function<kxMPKick>(u"kxMPKick");
    kxMenuEnabled enabled;
    // The function has to clear Enabled for the host's own connection. The field is then set to 1
    // by hand before the second call, since it would otherwise still hold the 0 of the first, and
    // for Di it must stay 1.
    MPPage().selectedPlayer = static_cast<std::int32_t>(mine.player.connectionId);
    kick.OnEnabled(enabled);
    EXPECT_EQ(enabled.Enabled, 0);
    MPPage().selectedPlayer = static_cast<std::int32_t>(di.link->player.connectionId);
    enabled.Enabled = 1;
    kick.OnEnabled(enabled);
    EXPECT_EQ(enabled.Enabled, 1);
    LogCapture log;
    kxMenuClicked kickClick = Click(menu.Stack, {});
    kick.OnClicked(kickClick);
    // The kicked client's page and the host's player count change at different times, as each
    // depends on its own message or disconnect. They are therefore waited for separately.
    ASSERT_TRUE(PumpUntil([&] { return !di.stack.empty(); }));
    EXPECT_EQ(di.stack.back(), MenuRoot(u"Kicked.kxMenu"));
    EXPECT_TRUE(log.Contains("Kicking player"));
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 2; }));

    // Push and pop on every client.
    kxMenuClicked push = Click(menu.Stack, {{u"Link", u"MP_Failed.kxMenu"}});
    Function<kxMPPushLinkFunc>(u"kxMPPushLinkFunc").OnClicked(push);
    ASSERT_TRUE(PumpUntil([&] { return !bo.stack.empty(); }));
    EXPECT_EQ(bo.stack.back(), MenuRoot(u"MP_Failed.kxMenu"));
    // A second page is put on Bo's stack by hand, so the pop has something to leave behind: the
    // size goes from 2 to 1 and the pushed page is on top again. With one page alone, a pop that
    // cleared the stack would look the same.
    bo.stack.push_back(MenuRoot(u"Kicked.kxMenu"));
    kxMenuClicked pop = Click(menu.Stack, {});
    Function<kxMPPopLinkFunc>(u"kxMPPopLinkFunc").OnClicked(pop);
    ASSERT_TRUE(PumpUntil([&] { return bo.stack.size() == 1; }));
    EXPECT_EQ(bo.stack.back(), MenuRoot(u"MP_Failed.kxMenu"));

    // The end: no network side, a default description.
    kxMenuClicked destroy = Click(menu.Stack, {});
    // The checks follow without any ticks in between, so ending the game has to take effect within
    // the click itself.
    Function<kxMPDestroyServer>(u"kxMPDestroyServer").OnClicked(destroy);
    EXPECT_FALSE(mine.IsHosting());
    EXPECT_FALSE(mine.IsClient());
    EXPECT_EQ(mine.game.playerCount, 0u);
    EXPECT_EQ(mine.game.lapCount, MP_DEFAULT_LAP_COUNT);
}

// What a raw socket sends the program's host: each is logged, nothing else changes, the game goes on.
TEST_F(CareerSessionTest, HostileMessagesToTheHostAreDroppedOrMended) {
    MPSessionLink& mine = *CareerSession();
    ASSERT_TRUE(mine.Host(false));
    // The host's own player must be in the list before the raw socket connects, so that the raw
    // connection is known to get index 1. It becomes a player by connecting alone, without sending
    // a record.
    ASSERT_TRUE(PumpUntil([&] { return Named(mine.game, 1); }));
    RawPeer raw;
    ASSERT_TRUE(raw.ConnectTcp(static_cast<std::uint16_t>(mine.own.port)));
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 2; }));
    const std::uint32_t rawId = mine.game.players[1].connectionId;

    LogCapture log;
    // Each field breaks one rule. The name fills its 64 characters with no closing zero and is cut
    // to 63; the unknown car becomes Demo; the scale 1000 becomes 1, the value 77 becomes 9 and -5
    // becomes -1. Skin 3 is acceptable and stays.
    MPPlayerMessage record{};
    std::fill(std::begin(record.playerName), std::end(record.playerName), u'x');
    WriteWireText(record.carName, u"Nope");
    ControlBlock setup(false);
    setup.scales103[0] = 1000.0f;
    setup.value79 = 77;
    setup.values101[0] = -5.0f;
    SetSetupSkin(setup, 3);
    std::memcpy(record.carSetup, &setup, sizeof setup);
    // The host goes by the connection that a record came in on, so the 999 claimed here must not
    // replace the entry's id.
    record.connectionId = 999;
    // Three bytes cannot be a whole number of 16-bit characters, and 600 bytes exceed the 512 that
    // a chat line may have. All three frames leave in one send, so the host also has to split them
    // again and go on after each bad one.
    const std::string odd(3, 'a');
    const std::string longer(600, 'a');
    ASSERT_TRUE(raw.Send(Frame(TARGET_CONTEXT, kxMPPlayerMessageName.id, &record, sizeof record) +
                         Frame(TARGET_CONTEXT, kxChatMessageName.id, odd.data(), 3) +
                         Frame(TARGET_CONTEXT, kxChatMessageName.id, longer.data(), 600)));
    MPPlayerMessage& entry = mine.game.players[1];
    ASSERT_TRUE(PumpUntil([&] {
        return entry.playerName[0] == u'x' && log.Contains("odd size") && log.Contains("more than 512");
    }));
    EXPECT_EQ(entry.connectionId, rawId);
    EXPECT_EQ(ReadWireText(entry.playerName).size(), 63u);
    EXPECT_EQ(Narrow(ReadWireText(entry.carName)), "Demo");
    ControlBlock mended(false);
    std::memcpy(&mended, entry.carSetup, sizeof mended);
    EXPECT_FLOAT_EQ(mended.scales103[0], 1.0f);
    EXPECT_EQ(mended.value79, 9u);
    EXPECT_FLOAT_EQ(mended.values101[0], -1.0f);
    EXPECT_EQ(SetupSkin(mended), 3u);
    EXPECT_TRUE(mine.chatLines.empty());

    // A line from a connection without a player relays as ": hi".
    const WString hi = u"hi";
    mine.chatLines.clear();
    MPSession& session = static_cast<MPSession&>(mine);
    // The size is in bytes: two characters make 4. No player has connection 4242, so the sender's
    // name is empty. The line reaches chatLines only when the host's own client receives the
    // relay, hence the wait.
    session.OnChat(const_cast<char16_t*>(hi.data()), 4, 4242);
    ASSERT_TRUE(PumpUntil([&] { return !mine.chatLines.empty(); }));
    EXPECT_EQ(Narrow(mine.chatLines[0]), ": hi");

    // A ninth player is kicked at once.
    const std::uint32_t before = mine.game.playerCount;
    mine.game.playerCount = MP_GAME_PLAYERS;
    session.OnConnect(nullptr, 0, 4343);
    EXPECT_TRUE(log.Contains("ninth"));
    EXPECT_EQ(mine.game.playerCount, MP_GAME_PLAYERS);
    mine.game.playerCount = before;

    // 2,000 bytes are more than a frame to the host may hold: the transport ends that sender alone.
    RawPeer flooder;
    ASSERT_TRUE(flooder.ConnectTcp(static_cast<std::uint16_t>(mine.own.port)));
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 3; }));
    // The logged 2012 is the 2,000 bytes of text plus 12 bytes of frame header. Only the flooder
    // leaves, so the count falls from 3 to 2, and the one chat line is still the relayed ": hi".
    const std::string huge(2000, 'a');
    ASSERT_TRUE(flooder.Send(Frame(TARGET_CONTEXT, kxChatMessageName.id, huge.data(), 2000)));
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 2; }));
    EXPECT_TRUE(log.Contains("Bad message length 2012"));
    EXPECT_TRUE(mine.chatLines.size() == 1);

    // The game goes on: a good record still lands.
    WriteWireText(record.playerName, u"Raw");
    // The same socket and record are used again with nothing but the name changed, which shows
    // that the bad messages cost this sender neither its connection nor its entry.
    ASSERT_TRUE(raw.Send(Frame(TARGET_CONTEXT, kxMPPlayerMessageName.id, &record, sizeof record)));
    ASSERT_TRUE(PumpUntil([&] { return Narrow(ReadWireText(mine.game.players[1].playerName)) == "Raw"; }));
    EXPECT_EQ(mine.game.playerCount, 2u);
}

// A host of the test's own, a raw listener, sends the program's client what a host should not.
TEST_F(CareerSessionTest, HostileMessagesToAClientAreDroppedAndItGoesOn) {
    RawPeer host; // starts the socket layer
    winsock::SOCKET listener = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    // The socket is bound to port 0 and getsockname then tells which port the system picked. That
    // port goes into the server entry, so the listener has to be ready before Join is called.
    winsock::sockaddr_in address = RawPeer::Loopback(0);
    ASSERT_EQ(winsock::bind(listener, reinterpret_cast<winsock::sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(winsock::listen(listener, 4), 0);
    int length = sizeof address;
    winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&address), &length);
    MPSessionLink& mine = *CareerSession();
    mine.servers = {Entry(5, winsock::ntohs(address.sin_port))};
    ASSERT_TRUE(mine.Join(5));
    // The system completes the connection from the listener's queue, so Join and accept can run
    // one after the other on this thread.
    host.s = winsock::accept(listener, nullptr, nullptr);
    winsock::closesocket(listener);
    ASSERT_NE(host.s, winsock::INVALID_SOCKET);
    const std::uint32_t id = 12;
    // The test plays the host's part of the login. Id 12 is freely chosen, and the client has to
    // take it over as its own.
    ASSERT_TRUE(host.Send(Frame(TARGET_FRONT_END, kxMPLoginName.id, &id, sizeof id)));
    ASSERT_TRUE(PumpUntil([&] { return mine.player.connectionId == id; }));

    MPGameMessage game = DefaultGameDescription();
    game.playerCount = 2;
    WriteWireText(game.players[0].playerName, u"Hal");
    WriteWireText(game.players[1].playerName, u"Ann");
    // A description is 5,820 bytes. One byte less and one byte more show that the size has to
    // match exactly, not just reach a minimum or stay under a maximum.
    std::string shortGame(reinterpret_cast<const char*>(&game), sizeof game - 1);
    std::string longGame(reinterpret_cast<const char*>(&game), sizeof game);
    longGame.push_back('\0');
    MPGameMessage nine = game;
    nine.playerCount = 9;
    MPGameMessage unterminated = game;
    std::fill(std::begin(unterminated.title), std::end(unterminated.title), u'T');
    std::fill(std::begin(unterminated.players[1].playerName), std::end(unterminated.players[1].playerName),
              u'N');
    // Three link names that must not open a page: one that climbs out of its folder, one with a
    // drive letter and one that fills its field without a closing zero. The loop below expects the
    // menu stack to stay empty after each of them.
    MPPushLinkMessage up{};
    WriteWireText(up.linkName, u"..\\Main.kxMenu");
    MPPushLinkMessage drive{};
    WriteWireText(drive.linkName, u"C:x");
    MPPushLinkMessage open{};
    std::fill(std::begin(open.linkName), std::end(open.linkName), u'K');
    const std::uint32_t seven = 7;

    LogCapture log;
    // The field logged holds a piece of the text that the drop writes to the log. It is null where
    // the test goes by the client's count of dropped messages instead.
    struct Case {
        const char* what;
        std::string frame;
        const char* logged;
    };
    const Case cases[] = {
        {"description of 5,819 bytes", Frame(1, kxMPGameMessageName.id, shortGame.data(), 5819),
         "of 5819 bytes"},
        {"description of 5,821 bytes", Frame(1, kxMPGameMessageName.id, longGame.data(), 5821), nullptr},
        {"PlayerCount 9", Frame(1, kxMPGameMessageName.id, &nine, sizeof nine),
         "kxMPGameMessage: a message of 5820"},
        {"push link ..\\Main", Frame(1, kxMPPushLinkName.id, &up, sizeof up), "Main.kxMenu"},
        {"push link C:x", Frame(1, kxMPPushLinkName.id, &drive, sizeof drive), "C:x"},
        {"push link without a zero", Frame(1, kxMPPushLinkName.id, &open, sizeof open), "KKKK"},
        {"start type 7", Frame(1, kxMPStartName.id, &seven, sizeof seven), "outside 0 to 3"},
    };
    auto* starter = dynamic_cast<kxRaceStart*>(RaceStarter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetClient& client = *static_cast<MPSession&>(mine).Client();
        // The count is read before the send, so any increase belongs to this case and not to an
        // earlier one.
        const std::uint64_t dropped = client.DroppedMessages();
        ASSERT_TRUE(host.Send(c.frame));
        // The transport logs one drop of a kind a while; it counts every one.
        EXPECT_TRUE(PumpUntil([&] {
            return c.logged != nullptr ? log.Contains(c.logged) : client.DroppedMessages() > dropped;
        }));
        // After each case the client is still as it was after the login: no description taken, no
        // page opened, no race requested and the connection kept. The cases share one connection,
        // so each also shows that the one before did no lasting harm.
        EXPECT_EQ(mine.game.playerCount, 0u);
        EXPECT_TRUE(menu.Stack.empty());
        EXPECT_EQ(starter->startRequested, 0);
        EXPECT_TRUE(mine.IsClient());
    }

    // Texts without their zero are cut; the client goes on taking descriptions.
    ASSERT_TRUE(host.Send(Frame(1, kxMPGameMessageName.id, &unterminated, sizeof unterminated)));
    ASSERT_TRUE(PumpUntil([&] { return mine.game.playerCount == 2; }));
    // Each text field holds 64 characters, and the last one gives way to the closing zero, which
    // leaves 63. The title also becomes the profile's current race, so the cut has to be made
    // before it is copied there.
    EXPECT_EQ(ReadWireText(mine.game.title).size(), 63u);
    EXPECT_EQ(ReadWireText(mine.game.players[1].playerName).size(), 63u);
    EXPECT_EQ(program->currentRace.size(), 63u);
}

// Hands the announcements straight to the session's handler, so the list rules are tested without
// any UDP traffic. The list is then followed through the menu rows, a failed join, the cap and the
// case where the session is itself a host.
TEST_F(CareerSessionTest, LocalNetworkAnswersFillTheServerList) {
    MPSessionLink& mine = *CareerSession();
    MPSession& session = static_cast<MPSession&>(mine);
    const auto answer = [&](std::uint32_t serverId, std::uint32_t gameId, const char16_t* track,
                            std::uint32_t players) {
        MPGameMessage game = DefaultGameDescription();
        WriteWireText(game.title, track);
        WriteWireText(game.hostName, u"Hal");
        game.playerCount = players;
        ServerMessageRecord record;
        record.gameId = gameId;
        record.serverId = serverId;
        record.address = u"10.0.0.2";
        record.port = 5600;
        // An announcement carries only the part of the description that comes before the player
        // array, so the copy stops at that offset.
        std::memcpy(record.game.data(), &game, offsetof(MPGameMessage, players));
        session.OnServerMessage(&record, sizeof record, 0);
    };
    answer(4, 0, u"Sprint", 1);
    // The second answer has the same server id, so it updates the entry in place: still one
    // server, now with 2 players.
    answer(4, 0, u"Sprint", 2);
    ASSERT_EQ(mine.servers.size(), 1u);
    EXPECT_EQ(mine.servers[0].curPlayers, 2u);
    EXPECT_EQ(Narrow(mine.servers[0].track), "Harbour street");
    EXPECT_EQ(Narrow(mine.servers[0].name), "Hal");
    answer(5, 9, u"Sprint", 1); // another game family: dropped without a word
    EXPECT_EQ(mine.servers.size(), 1u);
    answer(6, 0, u"Nowhere", 1);
    ASSERT_EQ(mine.servers.size(), 2u);
    EXPECT_EQ(Narrow(mine.servers[1].track), "No track"); // the "Invalid" race's text

    // The rows: three servers, then the second gone.
    answer(7, 0, u"Sprint", 2);
    // The list now holds servers 4, 6 and 7. Row 2 shows "2/6", the 2 players of the last answer
    // and the default maximum of 6. After server 6 is erased, a refill of the same widget must
    // leave 4 and 7, with each row keyed by its server id.
    kxMultiList& rows = Refill<kxMPServers>(u"kxMPServers", u"MP_ServerRowTemplate.kxMenu");
    ASSERT_EQ(rows.ItemArea.Children.size(), 3u);
    EXPECT_EQ(RowTextAt(rows, 2, 2), "2/6");
    mine.servers.erase(mine.servers.begin() + 1);
    Refill<kxMPServers>(u"kxMPServers", u"MP_ServerRowTemplate.kxMenu", &rows);
    ASSERT_EQ(rows.ItemArea.Children.size(), 2u);
    EXPECT_EQ(Narrow(rows.ItemArea.Children[1]->IntName), "7");
    EXPECT_EQ(RowTextAt(rows, 1, 0), "Hal");

    // Join of a ServerID that is not listed fails to "Failed".
    MPPage().selectedServer = 99;
    kxMenuClicked join = Click(menu.Stack, {{u"Link", u"Kicked.kxMenu"}, {u"Failed", u"MP_Failed.kxMenu"}});
    Function<kxMPJoinServer>(u"kxMPJoinServer").OnClicked(join);
    ASSERT_FALSE(menu.Stack.empty());
    EXPECT_EQ(menu.Stack.back(), MenuRoot(u"MP_Failed.kxMenu"));

    // 500 answers of different servers: 64 are listed, logged once.
    LogCapture log;
    // The ids 1000 to 1499 all differ, so none of these answers counts as an update of a listed
    // server and only the cap can stop the list from growing.
    for (std::uint32_t i = 0; i < 500; ++i) {
        answer(1000 + i, 0, u"Sprint", 1);
    }
    EXPECT_EQ(mine.servers.size(), MAX_LISTED_SERVERS);
    EXPECT_TRUE(log.Contains("64 servers"));

    // A host adds none.
    mine.servers.clear();
    ASSERT_TRUE(mine.Host(false));
    answer(8, 0, u"Sprint", 1);
    EXPECT_TRUE(mine.servers.empty());
}

// Passes descriptions straight to a client's front end, without a connection, to see when the
// host's fixed car and tuning replace the player's own. MPCars is program-wide, so the peer's
// front end works on the same choice that the test sets and reads.
TEST_F(CareerSessionTest, TheHostsDescriptionFixesCarAndTuningFromTwoPlayersOn) {
    Peer& client = NewPeer(u"Bo");
    // A second car is needed because the choice starts at index 0 and has to be seen moving to
    // DemoCop.
    ASSERT_GE(MPCarSetups().size(), 2u);
    MPCars().index = 0;
    ControlBlock own(false);
    // The skins tell the set-ups apart: the player's own has 2, the host's 1 and the second
    // player's 4. The host's tuning is marked by a gearing of 0.5, while the player's own is 0.
    SetSetupSkin(own, 2);
    MPCars().setup = own;
    MPGameMessage game = DefaultGameDescription();
    game.playerCount = 1;
    game.fixedCar = 1;
    game.fixedTuning = 1;
    game.careerValue = 160;
    ControlBlock hostSetup(false);
    hostSetup.SetGearingTune(0.5f);
    SetSetupSkin(hostSetup, 1);
    WriteWireText(game.players[0].carName, u"DemoCop");
    std::memcpy(game.players[0].carSetup, &hostSetup, sizeof hostSetup);
    WriteWireText(game.title, u"Sprint");

    // One player: only the variables.
    client.frontEnd.OnMPGameMessage(*client.link, &game, sizeof game, 0);
    EXPECT_EQ(MPCars().index, 0);
    EXPECT_FLOAT_EQ(MPCars().setup.GearingTune(), 0.0f);
    EXPECT_EQ(Narrow(ConsoleVariables.GetString(u"FixedCar", u"")), "1");
    EXPECT_EQ(Narrow(client.profile->currentRace), "Sprint");

    // Two: the host's car and set-up, each player's skin kept.
    game.playerCount = 2;
    ControlBlock second(false);
    SetSetupSkin(second, 4);
    std::memcpy(game.players[1].carSetup, &second, sizeof second);
    client.frontEnd.OnMPGameMessage(*client.link, &game, sizeof game, 0);
    // Car and gearing now come from the host, and the description's careerValue of 160 becomes the
    // list position. The skin stays at 2 and does not become the host's 1.
    EXPECT_EQ(Narrow(CurrentMPCar()->car->name), "DemoCop");
    EXPECT_EQ(MPCars().listPosition, 160);
    EXPECT_FLOAT_EQ(MPCars().setup.GearingTune(), 0.5f);
    EXPECT_EQ(SetupSkin(MPCars().setup), 2u);
    // The stored description is adapted as well: the second player, whose car name was empty in
    // the message, gets the host's car but keeps skin 4, which is the first byte of the set-up.
    const MPPlayerMessage& copied = client.link->game.players[1];
    EXPECT_EQ(Narrow(ReadWireText(copied.carName)), "DemoCop");
    EXPECT_EQ(copied.carSetup[0], 4);

    // A host car the client lacks keeps the client's car.
    WriteWireText(game.players[0].carName, u"Unknown");
    client.frontEnd.OnMPGameMessage(*client.link, &game, sizeof game, 0);
    // DemoCop is the choice left by the step before. An unknown name must not clear it or fall
    // back to the first car.
    EXPECT_EQ(Narrow(CurrentMPCar()->car->name), "DemoCop");
}

// Covers the items that edit the game's settings and the chat window. No session is ticked here,
// so gameTimer keeps the value a function gave it and can be compared exactly.
TEST_F(CareerSessionTest, TheEntryItemsAndTheChatWindow) {
    MPSessionLink& mine = *CareerSession();
    // The host name: blanks change nothing; 64 characters keep 63.
    auto& hostName = Function<kxMPHostName>(u"kxMPHostName");
    // The default host name is program-wide, so it is remembered here and put back once the long
    // name has been checked.
    const WString before = DefaultHostName();
    kxTextChanged blanks;
    blanks.Text = u"    ";
    hostName.OnTextChanged(blanks);
    EXPECT_EQ(DefaultHostName(), before);
    EXPECT_LE(mine.gameTimer, 0.0f);
    kxTextChanged longName;
    longName.Text = WString(64, u'h');
    hostName.OnTextChanged(longName);
    // The description's field needs its closing zero and keeps 63 characters, while the stored
    // default keeps all 64. The timer at 0.1 is CHANGE_DELAY, after which the changed description
    // is due to be sent.
    EXPECT_EQ(ReadWireText(mine.game.hostName).size(), 63u);
    EXPECT_EQ(DefaultHostName().size(), 64u);
    EXPECT_FLOAT_EQ(mine.gameTimer, 0.1f);
    DefaultHostName() = before;

    // FixedCar twice: back to "0", both schedule a description.
    auto& fixedCar = Function<kxMPFixedCar>(u"kxMPFixedCar");
    kxMenuClicked click = Click(menu.Stack, {});
    mine.gameTimer = 0.0f;
    fixedCar.OnClicked(click);
    EXPECT_EQ(Narrow(ConsoleVariables.GetString(u"FixedCar", u"")), "1");
    EXPECT_FLOAT_EQ(mine.gameTimer, 0.1f);
    // The timer is cleared between the clicks; otherwise the 0.1 of the first would hide a second
    // click that scheduled nothing.
    mine.gameTimer = 0.0f;
    fixedCar.OnClicked(click);
    EXPECT_EQ(Narrow(ConsoleVariables.GetString(u"FixedCar", u"")), "0");
    EXPECT_FLOAT_EQ(mine.gameTimer, 0.1f);

    // Five chat lines between two refills: five rows 20 apart.
    kxMultiList& chat = Refill<kxMPChatWindow>(u"kxMPChatWindow", u"MP_ChatLineTemplate.kxMenu");
    for (int i = 0; i < 5; ++i) {
        mine.chatLines.push_back(FormatW(u"line %d", i));
    }
    Refill<kxMPChatWindow>(u"kxMPChatWindow", u"MP_ChatLineTemplate.kxMenu", &chat);
    ASSERT_EQ(chat.ItemArea.Children.size(), 5u);
    auto* first = dynamic_cast<kxTextButton*>(chat.ItemArea.Children[0]);
    auto* last = dynamic_cast<kxTextButton*>(chat.ItemArea.Children[4]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // From the first row to the fifth there are four steps of 20, which makes 80.
    EXPECT_FLOAT_EQ(last->Pos.y - first->Pos.y, 80.0f);
    EXPECT_EQ(Narrow(last->Text), "line 4");
    // Rows are never rewritten.
    mine.chatLines[0] = u"changed";
    Refill<kxMPChatWindow>(u"kxMPChatWindow", u"MP_ChatLineTemplate.kxMenu", &chat);
    EXPECT_EQ(Narrow(first->Text), "line 0");

    // The cap: 501 lines keep 401, and the window builds its rows afresh.
    Peer& host = NewPeer(u"Hal");
    CareerSessionFrontEnd& relay = host.frontEnd;
    // The store is filled to its cap with empty lines, so the next line is the one that triggers
    // the drop. The session passed in is not a host, so the text is stored as received, without a
    // sender's name. The size 6 is three characters of two bytes.
    mine.chatLines.resize(CHAT_LINE_CAP);
    const WString text = u"new";
    relay.OnChat(mine, text.data(), 6, 0);
    EXPECT_EQ(mine.chatLines.size(), CHAT_LINE_CAP + 1 - CHAT_DROP);
    EXPECT_EQ(Narrow(mine.chatLines.back()), "new");
    Refill<kxMPChatWindow>(u"kxMPChatWindow", u"MP_ChatLineTemplate.kxMenu", &chat);
    ASSERT_EQ(chat.ItemArea.Children.size(), mine.chatLines.size());
    EXPECT_EQ(Narrow(dynamic_cast<kxTextButton*>(chat.ItemArea.Children.back())->Text), "new");
}

// Builds the option lists as the menu does and then changes the description through them. The last
// part joins a host to show that a client's list starts on the host's value and not on its own.
TEST_F(CareerSessionTest, TheSettingsListsBuildTheirEntriesOnceAndSetTheDescription) {
    MPSessionLink& mine = *CareerSession();
    const auto build = [&](const char16_t* function, VarTree params) {
        lists.push_back(std::make_unique<kxMultiList>());
        kxMultiList& list = *lists.back();
        params.Set(u"Template", u"Options_ListBoxTemplate.kxMenu");
        kxMenuItemUpdateItems items;
        items.Params = params;
        items.List = &list;
        items.Children = &list.ItemArea.Children;
        // The update is sent twice on purpose, through the message table and not by a direct call.
        // A list that built its entries on each update would hold 6 entries instead of 3.
        dynamic_cast<MessageHandler*>(LookupMenuFunc(function))
            ->HandleMessage(kxMenuItemUpdateItemsName.id, &items, sizeof items, 0);
        dynamic_cast<MessageHandler*>(LookupMenuFunc(function))
            ->HandleMessage(kxMenuItemUpdateItemsName.id, &items, sizeof items, 0);
        return &list;
    };
    VarTree three;
    three.Set(u"MaxLapCount", u"3");
    kxMultiList* ghost = build(u"kxGhostLapCount", three);
    ASSERT_EQ(ghost->ItemArea.Children.size(), 3u);
    EXPECT_EQ(Narrow(ghost->ItemArea.Children[2]->IntName), "3");
    kxMultiList* laps = build(u"kxMPLapCount", VarTree());
    ASSERT_EQ(laps->ItemArea.Children.size(), 10u);
    EXPECT_EQ(Narrow(laps->ItemArea.Children[9]->IntName), "10");

    // Choosing 4 players and 3 laps.
    laps->IntName = u"MPLapCount";
    kxMenuItemSelectionChanged chosen;
    chosen.List = laps;
    // Entries count from 1, so index 2 is the entry "3" and gives 3 laps. In the same way index 3
    // of the players' list gives 4 players.
    chosen.NewItem = laps->ItemArea.Children[2];
    chosen.Params.Set(u"IntName", u"MPLapCount");
    Function<kxMPLapCount>(u"kxMPLapCount").OnSelectionChanged(chosen);
    EXPECT_EQ(mine.game.lapCount, 3u);
    EXPECT_FLOAT_EQ(mine.gameTimer, 0.1f);
    kxMultiList* most = build(u"kxMPMaxPlayers", VarTree());
    chosen.List = most;
    chosen.NewItem = most->ItemArea.Children[3];
    Function<kxMPMaxPlayers>(u"kxMPMaxPlayers").OnSelectionChanged(chosen);
    EXPECT_EQ(mine.game.maxPlayers, 4u);

    // A client preselects the host's values.
    Peer& host = NewPeer(u"Hal");
    ASSERT_TRUE(host.link->Host(false));
    // The program's own lap count is 3 by now, so a 7 can only come from the host. Setting the
    // host's timer to 0.1 after the join makes it send its description soon, and the selection is
    // asked for only once that has arrived.
    host.link->game.lapCount = 7;
    ASSERT_TRUE(Join(mine, *host.link));
    host.link->gameTimer = 0.1f;
    ASSERT_TRUE(PumpUntil([&] { return mine.game.lapCount == 7; }));
    kxMenuItemInitSelection initial;
    initial.List = laps;
    Function<kxMPLapCount>(u"kxMPLapCount").OnInitSelection(initial);
    EXPECT_EQ(Narrow(initial.SelectName), "7");
}

} // namespace
