// The multiplayer lobby page over real loopback sockets: pages in one process, each made current in
// turn, their functions fed the payloads their items send.
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/GameRoot.h"
#include "game/LoadScreen.h"
#include "net/lobby/LobbyFunctions.h"
#include "net/lobby/LobbyPage.h"
#include "net/server/ServerMLP.h"
#include "net/tests/NetTestSupport.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetServer.h"
#include "render/tests/FakeVideoDevice.h"
#include "tools/master-server/MasterServer.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Five text buttons, because the host rows are read up to child 4: name, track, the player count
// at 3 and the ping at 4.
const char* const ROW_TEMPLATE = R"(<Menu><kxPanel><Size x="300" y="30"/>
  <kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";
// The template's own y of 7 is the offset of the first chat line; the second is expected at 7 + 20
// = 27.
const char* const LINE_TEMPLATE = R"(<Menu><kxTextButton><Pos x="5" y="7"/></kxTextButton></Menu>)";

// Holds several lobby pages in one process, though the menu functions and CONNECT act on the one
// current page. A peer must therefore be made current with Use before a function is sent anything
// on its behalf. The engine's video device, text table, modules and console variables are global
// too, so SetUp fills them and TearDown empties them for the next case.
class LobbyTest : public FolderFixture {
protected:
    // The cars, texts and templates have to be in place before a peer is made, since a new lobby
    // state takes its car choices from the definitions and its track names from the text table.
    void SetUp() override {
        FolderFixture::SetUp();
        Engine.video = &device;
        RunMenuFirstUseHooks();
        RegisterTriggersSubsystem();
        // Sends the LAN announcements to loopback, where a finder in this same process hears them.
        ConsoleVariables.Set(u"MPBroadcastAddress", u"127.0.0.1");
        for (const char* name : {"A", "B"}) {
            auto model = std::make_unique<CarDefinition>();
            model->Name = WidenString(name);
            model->Id = CarNameId(model->Name);
            // A has three skins and text 300, B two skins and text 301, so a list built for the
            // wrong car shows in its row count.
            model->DisplayNameTextId = name[0] == 'A' ? 300 : 301;
            for (int s = 0; s < (name[0] == 'A' ? 3 : 2); ++s) {
                // Red rises by 0.25 with each skin, which lets a swatch be matched to its index:
                // skin 1 has 0.25.
                model->Skins.emplace_back().MenuColour = {s * 0.25f, 0.5f, 1.0f, 1.0f};
            }
            model->Mass = 1000.0f;
            model->GearCount = 1;
            model->GearRatios = {-3.0f, 0.0f, 3.0f};
            model->DifferentialRatio = 3.0f;
            model->TransmissionEfficiency = 0.8f;
            model->TorqueCurve = {100.0f, 200.0f, 300.0f, 200.0f};
            models.push_back(std::move(model));
        }
        // A traffic car is no choice.
        auto traffic = std::make_unique<CarDefinition>();
        traffic->Name = u"Van";
        traffic->TrafficMult = 1;
        models.push_back(std::move(traffic));
        std::vector<CarDefinition*> list;
        for (auto& model : models) {
            list.push_back(model.get());
        }
        // The table is given raw pointers. The objects belong to models, a member, so they are
        // still alive when TearDown frees the table.
        CarDefinitions().Assign(static_cast<std::uint32_t>(list.size()), list.data());
        // Texts 100 and 110 name the folders Track1 and Track2, and 500 to 502 are the gear
        // slider's three words.
        Engine.textTable[300] = u"Model A";
        Engine.textTable[301] = u"Model B";
        Engine.textTable[100] = u"Harbour";
        Engine.textTable[110] = u"Hills";
        Engine.textTable[500] = u"short";
        Engine.textTable[501] = u"standard";
        Engine.textTable[502] = u"long";
        Engine.textTable[40] = u"Race";
        Engine.textTable[41] = u"Ready";
        for (const char* name : {"MP_HostTemplate.kxMenu", "Options_Controls_ListBoxTemplate.kxMenu",
                                 "Options_ListBoxTemplate.kxMenu"}) {
            folder.Write(std::string("Menu/") + name, ROW_TEMPLATE);
        }
        folder.Write("Menu/MP_ChatLineTemplate.kxMenu", LINE_TEMPLATE);
        for (const auto& group : {LobbyFunctionsBeforeState(), LobbyFunctionsBeforeConnection(),
                                  LobbyFunctionsAfterConnection()}) {
            // Registration by name is what lets Click and Function find a handler later; FreeMenus
            // in TearDown ends it.
            for (MessageHandler* function : group) {
                RegisterMenuFunc(function);
            }
        }
        folder.Write("Menu/SP_Garage_SkinTemplate.kxMenu",
                     R"(<Menu><kxPanel><Size x="32" y="32"/></kxPanel></Menu>)");
    }

    void TearDown() override {
        // Races that loaded leave their loading screens; the games' modules go with their roots.
        std::vector<MLP*> modules = Engine.moduleStack;
        // The current module is not on the stack, so it is added by hand. It may be null, which
        // the dynamic_cast below passes over. Working on a copy keeps the loop valid if OnPop
        // changes the engine's own stack.
        modules.push_back(Engine.currentModule);
        for (MLP* module : modules) {
            if (auto* screen = dynamic_cast<kxLoadScreen*>(module)) {
                screen->OnPop();
            }
        }
        // The engine's module pointers are dropped before the pages, because clearing the pages
        // destroys the game roots and the modules that go with them.
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        Engine.previousModule = nullptr;
        pages.clear();
        // Global, so it would otherwise still point at a destroyed page when the next case begins.
        CurrentLobbyPage() = nullptr;
        FreeMenus();
        CarDefinitions().Free();
        Engine.textTable.clear();
        ConsoleVariables.entries.erase(u"MPBroadcastAddress");
        ConsoleVariables.entries.erase(u"LocalIP");
        // The device is a member of this fixture and dies with it.
        Engine.video = nullptr;
        FolderFixture::TearDown();
    }

    // One player's machine: a game root and the lobby page that points to it. The root is declared
    // first and so destroyed last, which keeps the page's pointer good throughout the page's own
    // destruction.
    struct Peer {
        kxGameRoot root;
        LobbyPage page;
        Peer() { page.root = &root; }
    };

    Peer& NewPeer() {
        // Each peer sits behind a unique_ptr, so references handed out earlier stay valid while
        // the vector grows.
        pages.push_back(std::make_unique<Peer>());
        Use(*pages.back());
        return *pages.back();
    }
    static void Use(Peer& peer) { CurrentLobbyPage() = &peer.page; }
    static MPLobbyState& S(Peer& peer) { return *peer.page.state; }
    static kxMPLobbyConnection& C(Peer& peer) { return *peer.page.connection; }

    // Frames every page (each current while it runs) until the condition holds; at most two seconds.
    bool Pump(const std::function<bool()>& done, float dt = 0.01f) {
        // Each pass moves the lobby clocks by dt but sleeps only one millisecond: with the
        // default, 2000 passes are 20 s of lobby time, less than the 30 s silence limit. On return
        // the last page is the current one, so callers that go on with another peer call Use
        // again.
        for (int i = 0; i < 2000; ++i) {
            for (auto& peer : pages) {
                Use(*peer);
                C(*peer).Frame(dt);
            }
            // Asked only after a full round, when each page has had its frame, so a message sent
            // by an early page can already have reached a later one.
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // A host and joiners, each with every player's record.
    void Game(std::size_t joiners) {
        // The host is made first and is therefore pages[0]; the joiners follow in order of
        // connecting.
        Peer& host = NewPeer();
        S(host).playerName = u"Hanna";
        ASSERT_TRUE(C(host).Host());
        for (std::size_t i = 0; i < joiners; ++i) {
            // NewPeer makes the joiner current, which is what directs the CONNECT below at it and
            // not at the host.
            Peer& joiner = NewPeer();
            ASSERT_TRUE(ConnectCommand(u"127.0.0.1"));
            // CONNECT leaves first, which makes a fresh state with the account's name.
            S(joiner).playerName = i == 0 ? u"Jon" : u"Kim";
        }
        ASSERT_TRUE(Pump([&] {
            for (auto& peer : pages) {
                // The count alone is not enough. A record can be in the list before its player's
                // name has arrived, so the first character of each name is checked as well.
                if (S(*peer).players.size() != joiners + 1) {
                    return false;
                }
                for (const MPPlayerRecord& p : S(*peer).players) {
                    if (p.record.playerName[0] == 0) {
                        return false;
                    }
                }
            }
            return true;
        }));
    }

    template <typename F, typename P>
    static void Send(F& function, const RegistryName& message, P& payload) {
        // The payload is passed by address and serves in both directions: for a query such as
        // kxMenuText the handler writes its answer into it, and the caller reads it afterwards.
        function.HandleMessage(message.id, &payload, sizeof payload, 0);
    }
    static bool Enabled(MessageHandler& function) {
        kxMenuEnabled enabled;
        function.HandleMessage(kxMenuEnabledName.id, &enabled, sizeof enabled, 0);
        return enabled.Enabled != 0;
    }
    static void Click(const WString& function) {
        kxMenuClicked click;
        // Sends the click straight to the function without asking whether it is enabled, as a menu
        // would. The name must be registered.
        LookupMenuFunc(function)->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    }
    static MessageHandler& Function(const WString& name) {
        MessageHandler* found = LookupMenuFunc(name);
        EXPECT_NE(found, nullptr) << ToNarrow(name);
        return *found;
    }
    static std::vector<std::string> Names(Peer& peer) {
        std::vector<std::string> names;
        for (const MPPlayerRecord& p : S(peer).players) {
            names.push_back(ToNarrow(ReadWireText(p.record.playerName)));
        }
        return names;
    }

    // A mission script with a start trigger named by the key, on the world when one is named.
    void WriteRace(const std::string& relative, std::int32_t key, const WString& world = WString()) {
        TestScene scene;
        auto* start = new kxStartTrigger();
        scene.Add(start);
        // The key is a text id: a race with key 210 is listed under whatever text 210 holds.
        start->NameKey = key;
        start->MapPath = world;
        SerialWriter writer;
        writer.scene = &scene;
        WString path = WidenString(relative.c_str());
        // Callers write forward slashes like the folder helper, while the game's script paths, as
        // the track list reports them, use backslashes.
        std::replace(path.begin(), path.end(), u'/', u'\\');
        ASSERT_TRUE(writer.WriteOne(path, start->id));
    }

    fake::Device device;
    std::vector<std::unique_ptr<CarDefinition>> models;
    // Owns the peers, in the order they were made; after Game the host is at 0.
    std::vector<std::unique_ptr<Peer>> pages;
};

TEST_F(LobbyTest, TheLoaderRegistersEveryFunctionAndConnect) {
    LoadLobbyPage();
    for (const char16_t* name :
         {u"kxMPPlayerName", u"kxMPRacesWon", u"kxMPGarageRender", u"kxMPCarSuspension", u"kxMPStartGame",
          u"kxMPCommitTuning", u"kxMPLobbyConnection", u"kxMPHosts", u"kxChatField", u"kxMPRefresh"}) {
        EXPECT_NE(LookupMenuFunc(name), nullptr) << ToNarrow(name);
    }
    EXPECT_EQ(Engine.commands.count(u"CONNECT"), 1u);
    EXPECT_TRUE(LookupMenuFunc(u"kxChatField")->IsA(kxTextFieldName.id));
    kxMenuText text;
    Send(Function(u"kxMPRacesWon"), kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "0");
}

TEST_F(LobbyTest, HostAndJoinersHoldOneListInTheHostsOrder) {
    Game(2);
    for (auto& peer : pages) {
        EXPECT_EQ(Names(*peer), (std::vector<std::string>{"Hanna", "Jon", "Kim"}));
        // Each lobby knows its own id through kxLogin.
        EXPECT_NE(C(*peer).client->connectionId, 0u);
        EXPECT_EQ(S(*peer).players.size(), 3u);
    }
    // The host's list is the reference. Entry i has to carry the same id in the first joiner's
    // list, and that id has to be the one page i's own client learned at login. This includes the
    // host, which is a client of its own server.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t id = S(*pages[0]).players[i].record.connectionId;
        EXPECT_EQ(S(*pages[1]).players[i].record.connectionId, id);
        EXPECT_EQ(C(*pages[i]).client->connectionId, id) << "the host's list is in the order of joining";
    }
    // The host is always ready; a joiner is not.
    EXPECT_EQ(S(*pages[0]).players[0].record.state, PLAYER_READY);
    EXPECT_EQ(S(*pages[0]).players[1].record.state, PLAYER_NOT_READY);
}

TEST_F(LobbyTest, ConnectArgumentsAndFailedJoins) {
    Peer& host = NewPeer();
    ASSERT_TRUE(C(host).Host());
    Peer& joiner = NewPeer();
    EXPECT_TRUE(ConnectCommand(u"127.0.0.1")) << "port 34635 by default";
    EXPECT_TRUE(C(joiner).Joined());
    // CONNECT leaves the running session before it tries the new address, so a failed attempt does
    // not fall back to the game joined above, and Joined is false at the end.
    EXPECT_FALSE(ConnectCommand(u"127.0.0.1:1")) << "nothing listens there";
    // A port without a host name is refused as well.
    EXPECT_FALSE(ConnectCommand(u":1234"));
    EXPECT_FALSE(C(joiner).Joined());
}

TEST_F(LobbyTest, APortInUseGivesNoServer) {
    NetServer other;
    // Holding the lobby's port beforehand makes the page's own listen fail. Host must then leave
    // no half-made server behind, which the null check below confirms.
    ASSERT_TRUE(other.Listen(u"0.0.0.0", LOBBY_GAME_PORT, false));
    Peer& host = NewPeer();
    Function(u"kxHostLocal");
    EXPECT_FALSE(C(host).Host());
    EXPECT_EQ(C(host).server, nullptr);
    EXPECT_FALSE(C(host).Hosting());
}

TEST_F(LobbyTest, TimeOutsFiveSecondsBeforeLoginThirtyAfter) {
    // A server that never logs anybody in.
    NetServer silent;
    RecordingHandler owner;
    NetHostSpace space;
    space.AttachServer(&silent);
    space.ownerHandler = &owner;
    // The link is accepted but no kxLogin follows, so the short limit for the time before login
    // applies.
    ASSERT_TRUE(silent.Listen(u"127.0.0.1", LOBBY_GAME_PORT, false));
    Peer& joiner = NewPeer();
    ASSERT_TRUE(ConnectCommand(u"127.0.0.1"));
    // The time is handed in, not waited for: 4.9 s stays under the limit of 5, and 0.2 more makes
    // 5.1.
    C(joiner).Frame(4.9f);
    EXPECT_TRUE(C(joiner).Joined());
    C(joiner).Frame(0.2f);
    EXPECT_FALSE(C(joiner).Joined()) << "left after 5 s without kxLogin";
    // The space is detached while the server still exists, so it holds no link to a closed one.
    // The close then gives the port back for the game hosted next.
    space.AttachServer(nullptr);
    silent.Close();

    // Removes the earlier joiner, so that Game's host and joiner become pages 0 and 1.
    pages.clear();
    Game(1);
    Peer& client = *pages[1];
    EXPECT_GT(C(client).timeout, 29.0f) << "30 s after kxLogin and each ping";
    // Only the client frames now: the host's pings stop.
    Use(client);
    // The timer stood above 29, so 29 s leave a little of it; another 1.5 make 30.5 s and pass the
    // limit.
    C(client).Frame(29.0f);
    EXPECT_TRUE(C(client).Joined());
    C(client).Frame(1.5f);
    EXPECT_FALSE(C(client).Joined()) << "left after 30 s of silence";
}

TEST_F(LobbyTest, ChatIsRelayedWithTheSendersName) {
    Game(1);
    Peer& host = *pages[0];
    Peer& joiner = *pages[1];
    kxTextChanged line;
    line.Text = u"  hello there ";
    Use(joiner);
    Send(ChatField(), kxTextChangedName, line);
    // Sent right after the real line. If blanks were passed on, a second line would turn up and
    // the counts of exactly one would not hold.
    kxTextChanged blanks;
    blanks.Text = u"    ";
    Send(ChatField(), kxTextChangedName, blanks);
    // One line on the joiner's side too: it shows its own words when the host relays them and does
    // not add them itself as well.
    ASSERT_TRUE(Pump([&] { return C(host).chatLines.size() == 1 && C(joiner).chatLines.size() == 1; }));
    EXPECT_EQ(ToNarrow(C(host).chatLines[0]), "Jon: hello there");
    EXPECT_EQ(ToNarrow(C(joiner).chatLines[0]), "Jon: hello there");
    // A line from a connection without a record.
    WString text = u"hi";
    Use(host);
    // Four bytes are the two UTF-16 units of the text. Sender 99 has no player record, so the name
    // before the colon stays empty, yet the line is still relayed.
    C(host).HandleMessage(kxChatMessageName.id, text.data(), 4, 99);
    ASSERT_TRUE(Pump([&] { return C(joiner).chatLines.size() == 2; }));
    EXPECT_EQ(ToNarrow(C(joiner).chatLines[1]), ": hi");
    // The chat rows: one per line, below one another.
    kxMultiList list;
    // The update message carries the list and a pointer to the list's own children, and the
    // function adds its rows there.
    kxMenuItemUpdateItems items;
    items.List = &list;
    items.Children = &list.ItemArea.Children;
    Use(joiner);
    Send(Function(u"kxChatWindow"), kxMenuItemUpdateItemsName, items);
    ASSERT_EQ(list.ItemArea.Children.size(), 2u);
    auto* second = dynamic_cast<kxTextButton*>(list.ItemArea.Children[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ToNarrow(second->Text), ": hi");
    EXPECT_FLOAT_EQ(second->Pos.y, 27.0f);
}

TEST_F(LobbyTest, StartButtonReadyMarksAndRestrictions) {
    Game(1);
    Peer& host = *pages[0];
    Peer& joiner = *pages[1];
    MessageHandler& start = Function(u"kxMPStartGame");
    const auto colour = [&](Peer& peer) {
        Use(peer);
        kxMenuColor c;
        // Starts from a colour the function does not use, so an untouched payload can be told from
        // one that was written.
        c.R = c.G = c.B = c.A = 0.25f;
        Send(start, kxMenuColorName, c);
        return std::vector<float>{c.R, c.G, c.B, c.A};
    };
    Use(host);
    // The joiner is not ready yet, so the host cannot start and its button is grey. The joiner's
    // button is its ready mark: red for not ready, green for ready.
    EXPECT_FALSE(Enabled(start));
    EXPECT_EQ(colour(host), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(colour(joiner), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));
    Use(joiner);
    EXPECT_TRUE(Enabled(start));
    Click(u"kxMPStartGame");
    // The mark takes effect on the host only once the joiner's new record has crossed the sockets,
    // hence the wait before the host's button is looked at.
    ASSERT_TRUE(Pump([&] { return S(host).players[1].record.state == PLAYER_READY; }));
    Use(host);
    EXPECT_TRUE(Enabled(start));
    EXPECT_EQ(colour(host), (std::vector<float>(4, 0.25f))) << "unchanged";
    EXPECT_EQ(colour(joiner), (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f}));
    // Ready twice: the second record says not ready.
    Use(joiner);
    Click(u"kxMPStartGame");
    ASSERT_TRUE(Pump([&] { return S(host).players[1].record.state == PLAYER_NOT_READY; }));
    // In the garage: state 2 keeps the start disabled.
    Click(u"kxMPEnterGarage");
    ASSERT_TRUE(Pump([&] { return S(host).players[1].record.state == PLAYER_IN_GARAGE; }));
    Use(host);
    EXPECT_FALSE(Enabled(start));
    Use(joiner);
    // Committing the tuning takes the player out of the garage state; the click after it then sets
    // the ready mark.
    Click(u"kxMPCommitTuning");
    Click(u"kxMPStartGame");
    ASSERT_TRUE(Pump([&] { return S(host).players[1].record.state == PLAYER_READY; }));
    // Any change the host distributes withdraws the ready mark.
    Use(host);
    kxMPLobbyConnection& hostConnection = C(host);
    // The host's data reaches the joiner, which clears its own ready flag and sends its record
    // back. That is why both the host's copy and the joiner's flag are checked.
    hostConnection.SendHostData(0);
    ASSERT_TRUE(Pump([&] { return S(host).players[1].record.state == PLAYER_NOT_READY; }));
    EXPECT_EQ(S(joiner).ready, 0);

    // Restrictions: 1 takes the car choice from clients, 2 the tuning too; the host keeps both.
    const struct {
        std::uint32_t restriction;
        bool choice;
        bool tuning;
    } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}};
    for (const auto& c : cases) {
        Use(host);
        kxMultiList rows;
        kxGameMenuItem row;
        // A row is identified by the number in its IntName, so a bare item with the restriction as
        // text stands for a selected row.
        row.IntName = FormatW(u"%d", static_cast<int>(c.restriction));
        kxMenuItemSelectionChanged chosen;
        chosen.NewItem = &row;
        Send(Function(u"kxMPCarRestrictions"), kxMenuItemSelectionChangedName, chosen);
        ASSERT_TRUE(Pump([&] { return S(joiner).description.carRestriction == c.restriction; }));
        // Pump has left the joiner current, so the host has to be selected again for its own
        // answers.
        Use(host);
        EXPECT_TRUE(Enabled(Function(u"kxMPCarRestrictionsEnabled0")));
        EXPECT_TRUE(Enabled(Function(u"kxMPCarRestrictions")));
        Use(joiner);
        EXPECT_EQ(Enabled(Function(u"kxMPCarRestrictionsEnabled0")), c.choice) << c.restriction;
        EXPECT_EQ(Enabled(Function(u"kxMPCarRestrictionsEnabled1")), c.tuning) << c.restriction;
        // The control for the restriction itself is open to the host alone, whatever its value.
        EXPECT_FALSE(Enabled(Function(u"kxMPCarRestrictions")));
    }
}

TEST_F(LobbyTest, GearTextsFollowTheSliderThroughZero) {
    NewPeer();
    MessageHandler& gear = Function(u"kxMPCarGear");
    // The sign picks the word: below zero text 500, zero text 501, above zero text 502. The value
    // itself must come back unchanged.
    const std::pair<float, const char*> cases[] = {{-0.5f, "short"}, {0.0f, "standard"}, {0.5f, "long"}};
    for (const auto& [value, text] : cases) {
        kxMenuItemValueChanged changed;
        changed.Value = value;
        Send(gear, kxMenuItemValueChangedName, changed);
        kxMenuText shown;
        Send(gear, kxMenuTextName, shown);
        EXPECT_EQ(ToNarrow(shown.Text), text);
        kxMenuValue asked;
        Send(gear, kxMenuValueName, asked);
        EXPECT_FLOAT_EQ(asked.Value, value);
    }
}

TEST_F(LobbyTest, CarAndSkinRows) {
    Peer& peer = NewPeer();
    EXPECT_EQ(S(peer).carSetups.size(), 2u) << "the traffic car is no choice";
    S(peer).currentCar = u"Nothing";
    EXPECT_EQ(ToNarrow(S(peer).CurrentCarSetup().carName), "A") << "an unknown car snaps to the first";
    kxMultiList cars;
    kxMenuItemUpdateItems items;
    items.List = &cars;
    items.Children = &cars.ItemArea.Children;
    Send(Function(u"kxMPPlayerCar"), kxMenuItemUpdateItemsName, items);
    // Sent twice on purpose: the second update finds its rows already there, so two rows remain
    // and not four.
    Send(Function(u"kxMPPlayerCar"), kxMenuItemUpdateItemsName, items);
    ASSERT_EQ(cars.ItemArea.Children.size(), 2u) << "rows are only added";
    EXPECT_EQ(ToNarrow(cars.ItemArea.Children[1]->IntName), "B");
    // The row's IntName is the car's internal name, used for the choice; its first child shows the
    // display text, here 301.
    EXPECT_EQ(
        ToNarrow(
            static_cast<kxTextButton*>(static_cast<kxPanel*>(cars.ItemArea.Children[1])->Children[0])->Text),
        "Model B");
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(cars.ItemArea.Children[1])->Pos.y, 20.0f);

    kxMultiList skins;
    kxMenuItemUpdateItems skinItems;
    skinItems.List = &skins;
    skinItems.Children = &skins.ItemArea.Children;
    Send(Function(u"kxMPCarSkins"), kxMenuItemUpdateItemsName, skinItems);
    ASSERT_EQ(skins.ItemArea.Children.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(skins.ItemArea.Children[2])->Pos.y, 48.0f);
    // Skin 1 of car A was given 1 * 0.25 as its red part in SetUp.
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(skins.ItemArea.Children[1])->Color[0], 0.25f);
    // A car change rebuilds the swatches for the new car.
    kxMenuItemSelectionChanged chosen;
    chosen.NewItem = cars.ItemArea.Children[1];
    C(peer).Host();
    Send(Function(u"kxMPPlayerCar"), kxMenuItemSelectionChangedName, chosen);
    EXPECT_EQ(ToNarrow(S(peer).currentCar), "B");
    // Unlike the car rows, the swatches already in the list are replaced: the three of car A give
    // way to the two of car B.
    Send(Function(u"kxMPCarSkins"), kxMenuItemUpdateItemsName, skinItems);
    EXPECT_EQ(skins.ItemArea.Children.size(), 2u);
}

TEST_F(LobbyTest, TracksRacesAndTheirRows) {
    // The scripts are written in the reverse of the order expected in the list, so the list has to
    // sort them. City1 exists under both tracks, which shows that races are kept apart by folder.
    WriteRace("Scripts/MP/Track1/Street1.kxScript", 210);
    WriteRace("Scripts/MP/Track1/Drag1.kxScript", 220);
    WriteRace("Scripts/MP/Track1/City1.kxScript", 230);
    WriteRace("Scripts/MP/Track2/City1.kxScript", 240);
    Engine.textTable[210] = u"Sprint";
    Engine.textTable[220] = u"Quarter";
    Engine.textTable[230] = u"Circuit";
    Peer& host = NewPeer();
    MPLobbyState& state = S(host);
    ASSERT_EQ(state.tracks.size(), 2u);
    EXPECT_EQ(ToNarrow(state.tracks[0].name), "Harbour");
    EXPECT_EQ(ToNarrow(state.tracks[1].name), "Hills");
    EXPECT_EQ(ToNarrow(state.tracks[0].image), "Scripts\\MP\\Track1\\Image.KXT");
    ASSERT_EQ(state.tracks[0].races.size(), 3u);
    EXPECT_EQ(ToNarrow(state.tracks[0].races[0].name), "Circuit");
    EXPECT_EQ(ToNarrow(state.tracks[0].races[1].name), "Quarter");
    EXPECT_EQ(ToNarrow(state.tracks[0].races[2].script), "Scripts\\MP\\Track1\\Street1.kxScript");

    kxMultiList races;
    kxMenuItemUpdateItems items;
    items.List = &races;
    items.Children = &races.ItemArea.Children;
    Send(RaceList(), kxMenuItemUpdateItemsName, items);
    ASSERT_EQ(races.ItemArea.Children.size(), 3u);
    // Rows are 20 apart, so index 2 stands at 40.
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(races.ItemArea.Children[2])->Pos.y, 40.0f);
    // Only the host changes the track; the next track's race list then has one row.
    EXPECT_FALSE(Enabled(Function(u"kxMPNextTrack")));
    ASSERT_TRUE(C(host).Host());
    // On the first of two tracks the host can only go forward; after the step to the second only
    // the way back is left.
    EXPECT_TRUE(Enabled(Function(u"kxMPNextTrack")));
    EXPECT_FALSE(Enabled(Function(u"kxMPPrevTrack")));
    kxMenuItemSelectionChanged chosen;
    chosen.NewItem = races.ItemArea.Children[2];
    Send(RaceList(), kxMenuItemSelectionChangedName, chosen);
    EXPECT_EQ(state.description.raceIndex, 2u);
    Click(u"kxMPNextTrack");
    EXPECT_EQ(state.description.trackIndex, 1u);
    // The race index goes back to 0 with the track. Index 2, chosen above, would lie outside the
    // second track's single race.
    EXPECT_EQ(state.description.raceIndex, 0u);
    EXPECT_FALSE(Enabled(Function(u"kxMPNextTrack")));
    // The same list held three rows for the first track and must shrink to one.
    Send(RaceList(), kxMenuItemUpdateItemsName, items);
    EXPECT_EQ(races.ItemArea.Children.size(), 1u);
    kxMenuText name;
    Send(Function(u"kxMPTrackName"), kxMenuTextName, name);
    EXPECT_EQ(ToNarrow(name.Text), "Hills");
}

TEST_F(LobbyTest, HostRowsFromAnnouncementsAndTheMasterServer) {
    Peer& peer = NewPeer();
    kxMPLobbyConnection& connection = C(peer);
    ASSERT_TRUE(connection.FindHosts(LOBBY_GAME_PORT));
    // Handed to the handler directly, so the entry's age depends only on the times given to Frame
    // and not on the network.
    ServerMessageRecord heard;
    heard.gameId = LOBBY_GAME_ID;
    heard.serverId = 77;
    heard.address = u"10.0.0.5";
    heard.port = LOBBY_GAME_PORT;
    heard.serverText = u"Evening race";
    connection.HandleMessage(kxServerMessageName.id, &heard, sizeof heard, 0);
    for (int i = 0; i < 4; ++i) {
        // Four steps of 3 s make 12 s, longer than an entry lives without news, so it survives
        // only because each announcement renews it.
        connection.Frame(3.0f);
        connection.HandleMessage(kxServerMessageName.id, &heard, sizeof heard, 0);
    }
    ASSERT_EQ(connection.hosts.size(), 1u) << "a repeated announcement keeps one entry";
    // 9 s after the last announcement the entry is still listed; 1.5 more make 10.5 and remove it.
    connection.Frame(9.0f);
    EXPECT_EQ(connection.hosts.size(), 1u);
    connection.Frame(1.5f);
    EXPECT_TRUE(connection.hosts.empty()) << "gone 10 s after it stopped";

    // Three GH_OK segments; the second shows 5 of 4 players and is not shown.
    const auto segment = [](std::uint32_t id, const WString& name, std::int32_t count) {
        LobbyHostRecord record{};
        WriteWireText(record.gameName, name);
        WriteWireText(record.info.trackName, u"Harbour");
        record.info.playerCount = count;
        record.info.maxPlayers = 4;
        record.info.averagePing = 42;
        // A segment is the host's id in decimal, one space, then the raw bytes of the record.
        return std::to_string(id) + " " + std::string(reinterpret_cast<const char*>(&record), sizeof record);
    };
    connection.OnReply("GH_OK", segment(1, u"One", 1));
    connection.OnReply("GH_OK", segment(2, u"Two", 5));
    // The reply's name is in lower case here and must be accepted all the same.
    connection.OnReply("gh_ok", segment(3, u"Three", 2));
    // Forms that carry no whole record.
    connection.OnReply("GH_OK", "12");
    // The id is whole but the record is cut short, so the segment must be dropped and not read
    // past its end.
    connection.OnReply("GH_OK", segment(4, u"Four", 1).substr(0, 200));
    std::string unterminated = segment(5, u"Five", 1);
    // Starts behind the two bytes of the id and the space and sets the low byte of 64 UTF-16
    // units, so the name has no terminator left and the record is refused.
    for (std::size_t i = 2; i < 2 + 128; i += 2) {
        unterminated[i] = 'x';
    }
    connection.OnReply("GH_OK", unterminated);
    connection.OnReply("CH_OK", "1");
    // One, Two and Three. The host with too many players is kept in the list and only left out of
    // the display.
    ASSERT_EQ(connection.hosts.size(), 3u);

    kxMultiList list;
    kxMenuItemUpdateItems items;
    items.List = &list;
    items.Children = &list.ItemArea.Children;
    Send(Function(u"kxMPHostsLive"), kxMenuItemUpdateItemsName, items);
    std::vector<kxGameMenuItem*>& rows = list.ItemArea.Children;
    // One row more than there are hosts: row 0 stands before them, so the host at position k has
    // row k + 1.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(ToNarrow(rows[1]->IntName), "1");
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(rows[1])->Pos.y, 30.0f);
    EXPECT_TRUE(rows[2]->IntName.empty()) << "5 of 4 is not shown";
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(rows[2])->Pos.y, 0.0f) << "and its row stays where it was made";
    // Third host, row 3, 3 * 30 = 90: the row that is not shown still uses up its place, otherwise
    // this one would stand at 60.
    EXPECT_FLOAT_EQ(static_cast<kxButton*>(rows[3])->Pos.y, 90.0f);
    const auto child = [&](std::size_t row, std::size_t i) {
        return ToNarrow(static_cast<kxTextButton*>(static_cast<kxPanel*>(rows[row])->Children[i])->Text);
    };
    EXPECT_EQ(child(3, 0), "Three");
    EXPECT_EQ(child(3, 1), "Harbour");
    EXPECT_EQ(child(3, 3), "2/4");
    EXPECT_EQ(child(3, 4), "42ms");
    // The rows age out; a selected row whose host has gone does nothing.
    connection.Frame(10.5f);
    kxMenuItemSelectionChanged chosen;
    // The row still carries id 1, but the entry behind it aged out after 10.5 s. The page must go
    // on listening and not try to join.
    chosen.NewItem = rows[1];
    Send(Function(u"kxMPHosts"), kxMenuItemSelectionChangedName, chosen);
    EXPECT_TRUE(connection.Listening());
}

TEST_F(LobbyTest, AHostAppearsUnderFindLanGamesAndIsJoined) {
    Peer& host = NewPeer();
    ASSERT_TRUE(C(host).Host());
    Peer& finder = NewPeer();
    ASSERT_TRUE(C(finder).FindHosts(LOBBY_GAME_PORT));
    // The finder learns of the host only from the announcements the host sends during its frames.
    ASSERT_TRUE(Pump([&] { return C(finder).hosts.size() == 1; }));
    const MPHostEntry& entry = C(finder).hosts[0];
    EXPECT_EQ(entry.port, LOBBY_GAME_PORT);
    EXPECT_EQ(entry.Info().playerCount, 1);
    EXPECT_EQ(entry.Info().maxPlayers, 4);
    kxGameMenuItem row;
    // The selected row is known by the host id in its IntName. On the LAN the entry already has
    // address and port, so the join happens within the selection itself.
    row.IntName = FormatW(u"%d", static_cast<int>(entry.hostId));
    kxMenuItemSelectionChanged chosen;
    chosen.NewItem = &row;
    Use(finder);
    Send(Function(u"kxMPHosts"), kxMenuItemSelectionChangedName, chosen);
    EXPECT_TRUE(C(finder).Joined());
    ASSERT_TRUE(Pump([&] { return S(host).players.size() == 2 && S(finder).players.size() == 2; }));
}

TEST_F(LobbyTest, AnInternetHostIsListedByTheMasterServerAndJoinedAtTheAddressItGives) {
    master::MasterServer master;
    ASSERT_TRUE(master.Start()) << master.Error();
    ConsoleVariables.Set(u"MasterServer", u"127.0.0.1", true);
    ConsoleVariables.Set(u"MasterServerPort", FormatW(u"%d", static_cast<int>(master.Port())), true);
    Peer& host = NewPeer();
    Peer& finder = NewPeer();
    // Needed only while the two peers are made, since their connections take up the master
    // server's address then; erasing them here leaves nothing behind for later cases.
    ConsoleVariables.entries.erase(u"MasterServer");
    ConsoleVariables.entries.erase(u"MasterServerPort");

    // The live host creates its entry and posts its record with each announcement.
    Use(host);
    Click(u"kxHostLive");
    ASSERT_TRUE(C(host).Hosting());
    // The first listed host's id, once its whole record is there (0 before).
    const auto listed = [&master] {
        return master.WithState([](master::MasterState& state) -> std::uint32_t {
            for (const auto& [id, entry] : state.hosts) {
                // The entry is created first and its record posted afterwards, so an id alone does
                // not mean that the host can be listed yet.
                if (entry.record.size() == 396) {
                    return id;
                }
            }
            return 0;
        });
    };
    ASSERT_TRUE(Pump([&] { return listed() != 0; }));

    Use(finder);
    Click(u"kxFindHostLive");
    Click(u"kxMPRefresh");
    ASSERT_TRUE(Pump([&] { return C(finder).hosts.size() == 1; }));
    EXPECT_EQ(C(finder).hosts[0].hostId, listed());
    EXPECT_EQ(C(finder).hosts[0].gameName, S(host).gameName);
    EXPECT_EQ(C(finder).hosts[0].Info().playerCount, 1);

    // The selection asks for the host's address; the answer joins it.
    kxGameMenuItem row;
    row.IntName = FormatW(u"%d", static_cast<int>(C(finder).hosts[0].hostId));
    kxMenuItemSelectionChanged chosen;
    chosen.NewItem = &row;
    Send(Function(u"kxMPHostsLive"), kxMenuItemSelectionChangedName, chosen);
    // The address has to come from the master server first, so unlike a LAN selection this join is
    // complete only some frames later.
    ASSERT_TRUE(Pump([&] { return S(host).players.size() == 2 && S(finder).players.size() == 2; }));
    EXPECT_TRUE(C(finder).Joined());
    EXPECT_EQ(C(finder).joinedThroughMaster, 1);
    EXPECT_EQ(S(finder).description.live, 1) << "the host's description says the race is live";
}

TEST_F(LobbyTest, TheRaceStartsForThreePeersWithOneSlotList) {
    Game(2);
    Use(*pages[0]);
    // Neither joiner has marked itself ready. The click goes to the function directly and does not
    // depend on the button being enabled.
    Click(u"kxMPStartGame");
    ASSERT_TRUE(Pump([&] {
        for (auto& peer : pages) {
            // The slots are filled when the start message reaches each peer, which happens in
            // different frames.
            if (peer->root.slots.size() != 3) {
                return false;
            }
        }
        return true;
    }));
    for (auto& peer : pages) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 3; ++i) {
            names.push_back(ToNarrow(peer->root.slots[i].name));
            EXPECT_EQ(peer->root.slots[i].number, i);
            // The host's slots serve as the reference, so slot i means the same player on each
            // machine.
            EXPECT_EQ(peer->root.slots[i].remoteId, pages[0]->root.slots[i].remoteId);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Hanna", "Jon", "Kim"}));
        EXPECT_NE(peer->root.client, nullptr) << "the lobby's client is the game's";
        // The link is moved, not shared: the game root now has it and the lobby's pointer is
        // empty.
        EXPECT_EQ(C(*peer).client, nullptr);
        EXPECT_EQ(peer->root.menuEnabled, 0);
    }
    // Only the host's root takes over a server; the joiners have a client alone.
    EXPECT_NE(pages[0]->root.server, nullptr);
    EXPECT_EQ(pages[1]->root.server, nullptr);
    EXPECT_FALSE(PlayerNameField().focused);

    // The race runs without the menus: the engine's frames carry each lobby's frame, and a client whose
    // race server goes away leaves the race.
    const std::vector<FrameListener*>& listeners = Engine.frameListeners;
    for (auto& peer : pages) {
        EXPECT_NE(std::find(listeners.begin(), listeners.end(), &C(*peer).raceWatch), listeners.end());
    }
    pages[0]->root.server->Close();
    ASSERT_TRUE(Pump([&] {
        for (std::size_t i = 1; i < pages.size(); ++i) {
            // The client's tick notices the closed link, and the watch's frame then lets the lobby
            // act on it. Both are called by hand because no engine loop runs here.
            pages[i]->root.client->Tick(0.01f);
            C(*pages[i]).raceWatch.OnFrame(0.01f);
        }
        return !C(*pages[1]).linksHanded && !C(*pages[2]).linksHanded;
    }));
    for (std::size_t i = 1; i < pages.size(); ++i) {
        // Having left the race, the watch has taken itself off the engine's list, so it is not
        // called again for a race that is over.
        EXPECT_EQ(std::find(listeners.begin(), listeners.end(), &C(*pages[i]).raceWatch), listeners.end());
        EXPECT_TRUE(S(*pages[i]).players.empty()) << "a fresh lobby state";
    }
}

TEST_F(LobbyTest, ALiveStartToAnUnreachableServerLogsAndStops) {
    Peer& host = NewPeer();
    ASSERT_TRUE(C(host).Host());
    // Set after the page was made: the dedicated server's address is read when the race starts,
    // not when the connection is built.
    ConsoleVariables.Set(u"ConnectIP", u"127.0.0.1");
    ConsoleVariables.Set(u"ConnectPort", u"1");
    ConsoleVariables.Set(u"LocalIP", u"192.0.2.7");
    ASSERT_TRUE(Pump([&] { return S(host).players.size() == 1; }));
    // The live flag sends the start to the dedicated server instead of the host's own game server.
    S(host).description.live = 1;
    LogCapture log;
    Click(u"kxMPStartGame");
    C(host).Frame(0.01f);
    ConsoleVariables.entries.erase(u"ConnectIP");
    ConsoleVariables.entries.erase(u"ConnectPort");
    const auto has = [&](const char* text) { return log.Contains(text); };
    EXPECT_TRUE(has("Your IP address is specified as 192.0.2.7"));
    EXPECT_TRUE(has("Type \"Var LocalIP <IP>\" to specify your IP, and try again"));
    EXPECT_TRUE(has("Dedicated server could not be found at destination 127.0.0.1"));
    // No client is handed to the game root when the connection fails, so no race begins.
    EXPECT_EQ(host.root.client, nullptr);
    EXPECT_FALSE(C(host).Hosting()) << "the lobby's own game is closed";
}

// A live race through the dedicated server in process: the host's create and the others' joins make one
// waiting game there of the lobby's three players, in the host's order, which is scheduled once it starts.
TEST_F(LobbyTest, ALiveRaceIsScheduledOnTheDedicatedServerWithTheLobbysThreePlayers) {
    // The race script names this copy as its world, so the map must lie in the case's own folder
    // before the game is created.
    std::filesystem::create_directories(folder.path + "/Maps");
    std::filesystem::copy_file(std::string(KX_DATA_DIR) + "/Maps/Demo.KXW", folder.path + "/Maps/Copy.KXW");
    WriteRace("Scripts/MP/Track1/City1.kxScript", 230, u"Maps\\Copy.KXW");
    // Remembers each variable it sets and erases them in its destructor, so they go away even when
    // a failed ASSERT returns early. It is declared before the server and therefore outlives it.
    struct Settings {
        std::vector<WString> names;
        void Set(const char16_t* name, const WString& value) {
            ConsoleVariables.Set(name, value);
            names.emplace_back(name);
        }
        ~Settings() {
            for (const WString& name : names) {
                ConsoleVariables.entries.erase(name);
            }
        }
    } settings;
    for (const auto& [name, value] : {std::pair<const char16_t*, const char16_t*>{u"ListenPort", u"0"},
                                      {u"ThreadCount", u"1"},
                                      {u"VOX_COUNT", u"0"},
                                      {u"AllowLobbyGames", u"1"}}) {
        // Done before the server is made. Port 0 lets the system choose a free one, which is why
        // ConnectPort can only be set afterwards, from ListenPort.
        settings.Set(name, value);
    }
    auto server = std::make_unique<kxServerMLP>();
    ASSERT_NE(server->ListenPort(), 0);
    settings.Set(u"ConnectIP", u"127.0.0.1");
    settings.Set(u"ConnectPort", FormatW(u"%d", static_cast<int>(server->ListenPort())));
    settings.Set(u"GameID", u"4711");

    Game(2);
    // Taken before the start, while the host's lobby still holds its player list, to compare with
    // the ids the dedicated server is told.
    std::vector<std::uint32_t> ids;
    for (const MPPlayerRecord& player : S(*pages[0]).players) {
        ids.push_back(player.record.connectionId);
    }
    S(*pages[0]).description.live = 1;
    Use(*pages[0]);
    Click(u"kxMPStartGame");
    const auto waiting = [&] {
        // Pump frames the lobbies only, so this condition also drives the server and the clients
        // already handed to their game roots. A root has no client until its peer has started,
        // hence the null check.
        server->Update(0.01f);
        for (auto& peer : pages) {
            if (peer->root.client != nullptr) {
                peer->root.client->Tick(0.01f);
            }
        }
        if (server->waitingGames.size() != 1 || server->waitingGames[0]->players.size() != 3) {
            return false;
        }
        for (const PendingPlayer& player : server->waitingGames[0]->players) {
            // A player can be named in the game before that player's own connection has come in,
            // so three entries alone do not mean that three have joined.
            if (player.connectionId == PendingPlayer::NO_CONNECTION) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(Pump(waiting));
    // Valid only until the server's next update, which takes the game off the waiting list; it is
    // not used after that.
    const PendingGame& game = *server->waitingGames[0];
    EXPECT_EQ(ToNarrow(game.roomId), "4711");
    EXPECT_EQ(ToNarrow(game.gameId), "4711");
    EXPECT_EQ(ToNarrow(game.scriptPath), "Scripts\\MP\\Track1\\City1.kxScript");
    const char* const names[] = {"Hanna", "Jon", "Kim"};
    for (std::size_t i = 0; i < 3; ++i) {
        const PendingPlayer& player = game.players[i];
        EXPECT_EQ(ToNarrow(player.name), names[i]);
        // The player id is the lobby's connection id written in decimal.
        EXPECT_EQ(ToNarrow(player.id), std::to_string(ids[i]));
        EXPECT_EQ(ToNarrow(player.ip), "127.0.0.1");
        // The placement follows the host's list and not the order in which the connections
        // arrived.
        EXPECT_EQ(player.placement, i);
    }
    EXPECT_EQ(pages[0]->root.server, nullptr) << "the host's own game server is closed";

    // Past the loading limit the game leaves the waiting list for a worker, with every player.
    server->Update(kxServerMLP::CLIENT_LOADING_LIMIT + 1.0f);
    EXPECT_TRUE(server->waitingGames.empty());
    std::uint32_t games = 0;
    std::uint32_t players = 0;
    std::uint32_t connections = 0;
    for (const std::unique_ptr<GameScheduler>& scheduler : server->schedulers) {
        scheduler->Stats(games, players, connections);
    }
    // Exactly one game with the lobby's three players has reached a scheduler, so nobody was lost
    // on the way from the waiting list.
    EXPECT_EQ(games, 1u);
    EXPECT_EQ(players, 3u);
}

} // namespace
