// The career's race functions through the loader's registrations: the race strip, the start on the
// game root for every race type, the result's rules, the texts and panels, and the score board
// against a web server on loop-back.

#include "core/game/GameServices.h"
#include "core/tests/NullInput.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "frontend/career/tests/CareerFixture.h"
#include "game/GameRoot.h"
#include "game/MPSessionLink.h"
#include "game/drivers/GhostHeader.h"
#include "platform/httpkit/LoopbackHttpServer.h"
#include "platform/win32/Random.h"
#include "ui/GameMenuItem.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "world/objects/StreetFurniture.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The three cars share prices and nitro, so the tests tell them apart by name alone: Mine is the
// car SetUp gives the player, Opp is driven by the opponents and the ghosts, and Prize is what
// winning race A unlocks.
const char* const CARS_XML = R"(<Cars>
  <Car Name="Mine"><Price Buy="100" Sell="50"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="Opp"><Price Buy="100" Sell="50"/><Nitro Max="1" Default="1"/></Car>
  <Car Name="Prize"><Price Buy="100" Sell="50"/><Nitro Max="1" Default="1"/></Car>
</Cars>)";

// A: three opponents, a fixed unlock of B and a car; B: a ghost race; C hidden; D a ghost race; E opens
// one or two of F, G, H by chance; F offers a challenge.
const char* const RACES_XML = R"(<Races>
  <Race Name="A" Popup="APopup.kxMenu"><Script Name="Scripts\A.kxScript" LapCount="3"/>
    <Display Name="201" Type="202" Description="203" Text="204" Panel="APanel.kxMenu"/>
    <AI Name="210" Car="Opp" Skin="2" Tuning0="0.3" Tuning1="0.7" Skill="0.5"/>
    <AI Name="211" Car="Opp" Skin="1" Skill="1"/><AI Name="212" Car="Opp" Skill="1"/>
    <Results Win="1000" Lose="300"/><Unlock Race="B"/><UnlockCar Name="Prize"/></Race>
  <Race Name="B" Ghost="1"><Script Name="Scripts\B.kxScript" LapCount="2"/><Display Name="220"/>
    <Results Win="900" Lose="90"/></Race>
  <Race Name="C" Hidden="1"><Script Name="Scripts\C.kxScript"/></Race>
  <Race Name="D" Ghost="1"><Script Name="Scripts\D.kxScript"/></Race>
  <Race Name="E"><Script Name="Scripts\E.kxScript"/><Results Win="10"/><UnlockCount Min="1" Max="3"/>
    <Unlock Race="F" Chance="0.1"/><Unlock Race="G" Chance="0.9"/><Unlock Race="H" Chance="0.5"/></Race>
  <Race Name="F"><Script Name="Scripts\F.kxScript"/><Results Win="10"/>
    <Unlock Race="G" Choice="Challenge.kxMenu"/></Race>
  <Race Name="G"><Script Name="Scripts\G.kxScript"/></Race>
  <Race Name="H"><Script Name="Scripts\H.kxScript"/></Race>
</Races>)";

// The order of the children matters, because the tests read a card by child index: texts at 0 to
// 2, then the two images at 3 and 4, whose forced states mark a won and a closed race.
const char* const CARD_XML = R"(<Menu><kxPanel><Size x="160" y="100"/>
  <kxTextButton/><kxTextButton/><kxTextButton/><kxImageButton/><kxImageButton/></kxPanel></Menu>)";
// Rows joins these three texts by index: the rank at 0, the name at 1 and the score at 2.
const char* const SCORE_ROW_XML = R"(<Menu><kxPanel><Size x="200" y="20"/>
  <kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";

// The session of a network race: a description, and the hand-over it was asked for.
class FakeSession : public MPSessionLink {
public:
    bool Host(bool) override { return true; }
    bool Join(std::uint32_t) override { return true; }
    void ListenLocal() override {}
    void ListServers() override {}
    void UpdateServer() override {}
    void Teardown() override {}
    bool IsHosting() const override { return hosting; }
    bool IsClient() const override { return client; }
    bool Kick(std::uint32_t) override { return false; }
    int FindConnectionIndex(std::uint32_t) const override { return -1; }
    // Keeps at most the first four bytes of the payload in a zeroed value, so a shorter payload
    // still gives a defined number. The race type test compares that number with the type it
    // started.
    void SendToClients(std::uint32_t target, NameId id, const void* payload, std::uint32_t size,
                       std::uint32_t connection) override {
        std::uint32_t value = 0;
        std::memcpy(&value, payload, std::min<std::size_t>(size, 4));
        sent.push_back({target, id, value, connection});
    }
    void SendToServer(std::uint32_t, NameId, const void*, std::uint32_t) override {}
    void SetOwnConnectionId(std::uint32_t) override {}
    // Only counts the call and leaves the root as it is, so the slots a network test sees come
    // from the start itself.
    void HandOver(kxGameRoot&) override { ++handOvers; }
    void Tick(float) override {}

    bool hosting = false;
    bool client = false;
    int handOvers = 0;
    struct Sent {
        std::uint32_t target;
        NameId id;
        std::uint32_t value;
        std::uint32_t connection;
    };
    std::vector<Sent> sent;
};

// A borrowed pointer to the session made last. The caller of the factory owns the session, so this
// must not be used once that owner lets it go, and TearDown sets it to null.
FakeSession* TheFakeSession = nullptr;

std::unique_ptr<MPSessionLink> MakeFakeSession(MPSessionFrontEnd&) {
    auto session = std::make_unique<FakeSession>();
    TheFakeSession = session.get();
    return session;
}

// Zeroes the whole field before copying, so a shorter name leaves nothing of a longer one behind.
// The text has to stay within 63 units for a terminating zero to remain; "Kim" leaves 61 zeros.
void SetName(char16_t (&field)[64], const WString& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
}

// Builds a small career from the XML above, loads the race functions and calls them through the
// menu function registry, as a menu would. The helpers wrap one menu event each, so a test reads
// as a series of clicks, updates and refills.
class RacesTest : public CareerFixture {
protected:
    // The order counts: the scripts and menus are written and the session factory is set before
    // LoadRacingFunctions, and the player and the car are filled in after it, when there is a
    // current profile to hold them.
    void SetUp() override {
        CareerFixture::SetUp();
        Script("Cars.XML", CARS_XML);
        Script("Races.XML", RACES_XML);
        Script("Available.XML", "<Root><AvailableMoney Value=\"5000\"/><AvailableRace Name=\"A\"/></Root>");
        Menu("Card.kxMenu", CARD_XML);
        Menu("ScoreRow.kxMenu", SCORE_ROW_XML);
        Menu("APanel.kxMenu", "<Menu><kxPanel><Size x=\"10\" y=\"10\"/></kxPanel></Menu>");
        Menu("Default_RaceWindow.kxMenu", "<Menu><kxPanel><Size x=\"20\" y=\"10\"/></kxPanel></Menu>");
        // One in-game HUD for each race type, told apart by prefix: SP_ for career, GR_ for ghost,
        // QR_ for quick and MP_ for network races. A start pushes one of them on the menu stack,
        // which the race type test counts.
        for (const char* prefix : {"SP_", "GR_", "QR_", "MP_"}) {
            Menu(std::string("HUD/") + prefix + "Ingame.kxMenu", "<Menu><kxPanel/></Menu>");
        }
        for (const char* page : {"Race.kxMenu", "GhostRace.kxMenu", "QuickRace.kxMenu", "Challenge.kxMenu"}) {
            Menu(page, "<Menu><kxPanel/></Menu>");
        }
        // The numbers are the text ids that race A's Display and AI elements name in RACES_XML, so
        // 201 becomes the race's title and 210 the first opponent's name.
        Engine.textTable[201] = u"Race A";
        Engine.textTable[202] = u"Sprint";
        Engine.textTable[203] = u"Docks";
        Engine.textTable[204] = u"About A";
        Engine.textTable[210] = u"Ada";
        Engine.textTable[211] = u"Bo";
        Engine.textTable[212] = u"Cy";
        Engine.textTable[GHOST_NAME_TEXT] = u"Your ghost";
        MPSessionFactory() = MakeFakeSession;
        RegisterGameFlowService();
        LoadRacingFunctions();
        ASSERT_NE(CurrentProfile(), nullptr);
        P().playerName = u"Pat";
        OwnedCar mine;
        // The car can only be looked up now that the career is loaded. It becomes entry 0 of the
        // owned cars, which currentCar then selects.
        mine.car = P().FindCareerCar(u"Mine");
        P().ownedCars.push_back(mine);
        P().currentCar = 0;
        savedMenu = MainMenu;
        MainMenu = &menu;
    }
    // The menu is a member of this fixture, so MainMenu must stop pointing at it before the
    // fixture goes. The other steps undo process-wide state that would reach the next test; the
    // ghost file test, for one, expects GhostLapCount to be unset when it begins.
    void TearDown() override {
        MainMenu = savedMenu;
        menu.Stack.clear();
        ReleaseRacingFunctions();
        MPSessionFactory() = nullptr;
        TheFakeSession = nullptr;
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        ConsoleVariables.entries.erase(u"GhostLapCount");
        ConsoleVariables.entries.erase(u"ScoreBoardHost");
        Engine.textTable.clear();
        CareerFixture::TearDown();
    }

    static CareerProfile& P() { return *CurrentProfile(); }
    // Finds the career entry of a race by name. For a race that is not open the result has a null
    // race pointer, which the tests use to check that an unlock did not happen.
    static RaceProgress& Entry(const WString& name) { return FindRaceProgress(P().careerRaces, name); }
    // Unlocks first and searches afterwards, so the reference is to the entry the unlock made.
    static RaceProgress& Open(const WString& name) {
        P().UnlockRace(name);
        return Entry(name);
    }
    // Looks the function up by its registered name, so a test also fails when the loader did not
    // register it or registered another type. EXPECT is used because gtest's ASSERT macros return
    // without a value and cannot stand in a function that returns one.
    template <typename T>
    static T& Function(const char16_t* name) {
        auto* function = dynamic_cast<T*>(LookupMenuFunc(name));
        EXPECT_NE(function, nullptr) << ToNarrow(WString(name));
        return *function;
    }
    // Fills a new list with race cards, as a menu does when it refreshes its items. The parameters
    // come by value, so adding the template leaves the caller's tree alone. The fixture keeps each
    // list behind its own pointer, so earlier references stay valid when more strips are made.
    kxMultiList& Strip(VarTree params = VarTree()) {
        auto list = std::make_unique<kxMultiList>();
        params.Set(u"Template", u"Card.kxMenu");
        kxMenuItemUpdateItems items;
        items.Params = params;
        items.List = list.get();
        items.Children = &list->ItemArea.Children;
        Function<kxAvailableRaces>(u"kxAvailableRaces").OnUpdateItems(items);
        lists.push_back(std::move(list));
        return *lists.back();
    }
    // Each card carries its race's name as its internal name, which makes the order and the filter
    // of the strip visible without reading texts.
    static std::vector<std::string> Keys(kxMultiList& list) {
        std::vector<std::string> keys;
        for (kxGameMenuItem* row : list.ItemArea.Children) {
            keys.push_back(ToNarrow(row->IntName));
        }
        return keys;
    }
    static std::int32_t Forced(kxMultiList& list, std::size_t row, std::size_t child) {
        return dynamic_cast<kxImageButton*>(RowChild(*list.ItemArea.Children.at(row), child))->ForcedState;
    }
    static kxGameRoot& Root() { return *CurrentGameRoot(); }
    // A click on the start button with those parameters and one update of it.
    void ClickStart(VarTree params = VarTree()) {
        kxRaceStart& start = Function<kxRaceStart>(u"kxRaceStart");
        kxMenuClicked click;
        click.Params = params;
        start.OnClicked(click);
        kxGameMenuUpdate update;
        update.UpdateParams = &params;
        start.OnMenuUpdate(update);
    }
    // Sets one parameter to 1, which chooses the value, and passes the text as the format to fill
    // in. What comes back is the text after the call, unchanged when the function has nothing to
    // show.
    WString Text(const char16_t* parameter, const WString& text) {
        kxMenuText payload;
        payload.Params.Set(parameter, u"1");
        payload.Text = text;
        Function<kxRaceText>(u"kxRaceText").OnText(payload);
        return payload.Text;
    }

    // Stands in for the main menu during a test, so the menus a start pushes can be counted on its
    // stack.
    GameMenu menu{u"None", false};
    GameMenu* savedMenu = nullptr;
    std::vector<std::unique_ptr<kxMultiList>> lists;
};

TEST_F(RacesTest, TheStripShowsOpenWonAndClosedRacesAndKeepsItsPositionInRange) {
    Entry(u"A").wins = 2;
    Open(u"B");
    kxMultiList& strip = Strip();
    EXPECT_EQ(Keys(strip), (std::vector<std::string>{"A", "B", "D", "E", "F", "G", "H"}));
    // The states are in strip order: 1 for a won race, 0 for an open one and 2 for a closed one. A
    // has two wins, B was just opened and the remaining five are closed; the hidden C gets neither
    // a card nor a state.
    EXPECT_EQ(P().raceStates, (std::vector<std::uint32_t>{1, 0, 2, 2, 2, 2, 2}));
    EXPECT_EQ(ToNarrow(RowText(*strip.ItemArea.Children[0], 0)), "Race A");
    EXPECT_EQ(ToNarrow(RowText(*strip.ItemArea.Children[0], 2)), "Docks");
    // Child 3 is forced on for a won race and child 4 for a closed one. A has 1 and 0, the open B
    // has 0 on child 3, and the closed D has 1 on child 4.
    EXPECT_EQ(Forced(strip, 0, 3), 1);
    EXPECT_EQ(Forced(strip, 0, 4), 0);
    EXPECT_EQ(Forced(strip, 1, 3), 0);
    EXPECT_EQ(Forced(strip, 2, 4), 1);

    VarTree ghost;
    ghost.Set(u"Ghost", u"1");
    // The filter goes by the Ghost attribute and not by progress: B is open and D closed, yet both
    // are listed.
    EXPECT_EQ(Keys(Strip(ghost)), (std::vector<std::string>{"B", "D"}));

    // The network strip takes its cards from mpRaces instead of the career. Three entries for the
    // same race give three cards, so duplicates are kept, and each gets state 1 although G was not
    // unlocked.
    P().mpRaces.resize(3);
    for (RaceProgress& entry : P().mpRaces) {
        entry.race = &FindRace(P(), u"G");
    }
    VarTree mp;
    mp.Set(u"MP", u"1");
    EXPECT_EQ(Keys(Strip(mp)), (std::vector<std::string>{"G", "G", "G"}));
    EXPECT_EQ(P().raceStates, (std::vector<std::uint32_t>{1, 1, 1}));

    // {cards, position before, after}: the default amount 160 and limit 640.
    struct Case {
        std::size_t cards;
        std::int32_t before;
        std::int32_t after;
    };
    // The last allowed position is cards times 160 less 640. Three cards give 480 - 640 = -160, so
    // 0 is too far and moves to -160, where it stays. Ten cards give 960: 500 is kept, while 970
    // moves back one whole step of 160 to 810 and is not cut to 960.
    for (const Case& c : {Case{3, 0, -160}, Case{3, -160, -160}, Case{10, 500, 500}, Case{10, 970, 810}}) {
        // New entries are copies of the first, so each added card has a race behind it.
        P().mpRaces.resize(c.cards, P().mpRaces.front());
        P().raceListPosition = c.before;
        Strip(mp);
        EXPECT_EQ(P().raceListPosition, c.after) << c.cards << " cards from " << c.before;
    }
}

TEST_F(RacesTest, TheStartButtonNeedsAnOpenRaceAndACarAndStartsOnceAfterTheClick) {
    kxRaceStart& start = Function<kxRaceStart>(u"kxRaceStart");
    kxMenuEnabled enabled;
    P().currentRace = u"D";
    start.OnEnabled(enabled);
    EXPECT_EQ(enabled.Enabled, 0) << "a race not open";
    P().currentRace = u"A";
    start.OnEnabled(enabled);
    EXPECT_EQ(enabled.Enabled, 1);
    // With no cars left, the index 5 refers to nothing, and the button is disabled although race A
    // is still open.
    P().currentCar = 5;
    P().ownedCars.clear();
    start.OnEnabled(enabled);
    EXPECT_EQ(enabled.Enabled, 0) << "no car of the player's own";

    // The click goes straight to the function, so the start happens even though OnEnabled has just
    // said no. The two further updates show that one click is used up by one start.
    ClickStart();
    kxGameMenuUpdate update;
    start.OnMenuUpdate(update);
    start.OnMenuUpdate(update);
    EXPECT_EQ(Entry(u"A").starts, 1u);
    EXPECT_TRUE(P().dirty) << "the start's count waits for the deferred save";

    // A host's start of a type outside 0 to 3 does nothing.
    LogCapture log;
    // Request is the way in without a click, so the type is not derived from menu parameters and
    // has to be checked. A refused type is logged and leaves the count of starts at 1.
    start.Request(7);
    start.OnMenuUpdate(update);
    EXPECT_EQ(Entry(u"A").starts, 1u);
    EXPECT_TRUE(log.Contains("kxRaceStart: no race"));
}

TEST_F(RacesTest, EveryRaceTypeFillsTheGameRootsSlotsAndStartsTheRacesScript) {
    P().difficulty = 2;
    Open(u"B");
    P().currentRace = u"A";
    // Opponents 1 and 3 are switched off to show that a quick race skips them but keeps the
    // numbering: a slot's number is the opponent's index plus one, so Q0, Q2 and Q4 get 1, 3 and
    // 5.
    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        P().opponents[i] = QuickRaceOpponent();
        P().opponents[i].skill = 2;
        P().opponents[i].enabled = i == 1 || i == 3 ? 0 : 1;
        P().opponents[i].name = FormatW(u"Q%d", static_cast<std::int32_t>(i));
    }
    // The ghost files of B: one recorded at position 1, one at 0 under the player's name.
    ConsoleVariables.Set(u"GhostLapCount", u"2");
    // Writes the file that a start of race B looks for. The number is the grid position at which
    // the ghost was recorded, and the player then takes the other one of 0 and 1.
    auto writeGhost = [](std::uint32_t number, const WString& name) {
        GhostHeader ghost;
        ghost.name = name;
        ghost.car = u"Opp";
        ghost.number = number;
        ghost.time = 60.0f;
        ghost.bestLap = 30.0f;
        ASSERT_TRUE(ghost.Write(u"Scripts\\B_2.kxGhost"));
    };

    // One start and what the game root should hold after it. The cases run in order on the same
    // profile and folder, so prepare may rely on what an earlier case left, as the removal of the
    // ghost file does.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        VarTree params;
        std::int32_t type;
        const char* prefix;
        std::vector<std::pair<std::string, std::uint32_t>> slots; // name and number, in slot order
        std::vector<bool> ai;
        std::uint32_t laps;
        // The second value of the race selection: 0 for the ghost races and all bits set for the
        // other types.
        std::uint32_t further;
        const char* ghostFile;
    };
    // The click's parameters choose the race type: none means career (0), Ghost 1, Quick 2 and MP
    // 3.
    VarTree ghostParams;
    ghostParams.Set(u"Ghost", u"1");
    VarTree quickParams;
    quickParams.Set(u"Quick", u"1");
    VarTree mpParams;
    mpParams.Set(u"MP", u"1");
    // In the ghost cases the slots are in order of position, so a ghost at 0 comes before the
    // player. PAT matches the player Pat regardless of case, and the ghost then shows the text
    // "Your ghost". Without a file the player drives alone, but the root still gets the file's
    // name.
    const std::vector<Case> cases = {
        {"career",
         [] {},
         VarTree(),
         0,
         "HUD\\SP_",
         {{"Pat", 0}, {"Ada", 1}, {"Bo", 2}, {"Cy", 3}},
         {false, true, true, true},
         3,
         0xFFFFFFFFu,
         ""},
        {"quick",
         [] {},
         quickParams,
         2,
         "HUD\\QR_",
         {{"Pat", 0}, {"Q0", 1}, {"Q2", 3}, {"Q4", 5}},
         {false, true, true, true},
         2,
         0xFFFFFFFFu,
         ""},
        {"ghost at 1",
         [&] { writeGhost(1, u"Ghosty"); },
         ghostParams,
         1,
         "HUD\\GR_",
         {{"Pat", 0}, {"Ghosty", 1}},
         {false, false},
         2,
         0,
         "Scripts\\B_2.kxGhost"},
        {"ghost at 0, the player's name",
         [&] { writeGhost(0, u"PAT"); },
         ghostParams,
         1,
         "HUD\\GR_",
         {{"Your ghost", 0}, {"Pat", 1}},
         {false, false},
         2,
         0,
         "Scripts\\B_2.kxGhost"},
        {"no ghost file",
         [&] { std::filesystem::remove(std::filesystem::path(folder.path) / "Scripts" / "B_2.kxGhost"); },
         ghostParams,
         1,
         "HUD\\GR_",
         {{"Pat", 0}},
         {false},
         2,
         0,
         "Scripts\\B_2.kxGhost"},
        {"network",
         [] {
             // The description of a network race lives in the session, so its four laps replace
             // the three of race A. The connection ids 10, 11 and 12 differ from the slot numbers,
             // which lets the later check on remoteId tell the two apart.
             MPGameMessage& game = TheFakeSession->game;
             game.playerCount = 3;
             game.lapCount = 4;
             const char16_t* names[] = {u"Host", u"Kim", u"Lee"};
             for (std::uint32_t i = 0; i < 3; ++i) {
                 game.players[i].connectionId = 10 + i;
                 SetName(game.players[i].playerName, names[i]);
                 SetName(game.players[i].carName, u"Opp");
             }
         },
         mpParams,
         3,
         "HUD\\MP_",
         {{"Host", 0}, {"Kim", 1}, {"Lee", 2}},
         {false, false, false},
         4,
         0xFFFFFFFFu,
         ""},
    };
    // The network case writes through this pointer, so the test stops here if loading the
    // functions did not make a session.
    ASSERT_NE(TheFakeSession, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Network and ghost races have lists of their own beside the career's. Each gets one entry
        // for the race that currentRace names before the click is sent.
        if (c.type == 3) {
            P().mpRaces.resize(1);
            P().mpRaces[0].race = &FindRace(P(), u"A");
        }
        P().currentRace = c.type == 1 ? u"B" : u"A";
        if (c.type == 1) {
            P().ghostRaces.resize(1);
            P().ghostRaces[0].race = &FindRace(P(), u"B");
        }
        if (c.type == 2) {
            // A quick race's lap count is the ghost lap count setting.
        }
        // Empties the stack so that the size of 1 checked below counts only the menu pushed by
        // this start.
        menu.Stack.clear();
        ClickStart(c.params);
        ASSERT_NE(CurrentGameRoot(), nullptr);
        // Fetched anew for each case, after the start, so the checks do not use a reference taken
        // before it.
        kxGameRoot& root = Root();
        EXPECT_EQ(ToNarrow(root.hudPrefix), c.prefix);
        EXPECT_EQ(ToNarrow(root.ghostFile), c.ghostFile);
        EXPECT_EQ(root.raceSelection[0], c.laps);
        EXPECT_EQ(root.raceSelection[1], c.further);
        EXPECT_EQ(root.menuEnabled, 0);
        ASSERT_EQ(root.slots.size(), c.slots.size());
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(ToNarrow(root.slots[i].name), c.slots[i].first) << i;
            EXPECT_EQ(root.slots[i].number, c.slots[i].second) << i;
            EXPECT_EQ(root.slots[i].IsAI(), c.ai[i]) << i;
        }
        ASSERT_EQ(menu.Stack.size(), 1u) << "the HUD's in-game menu";
        EXPECT_EQ(ToNarrow(LastCareerScript()), c.type == 1 ? "Scripts\\B.kxScript" : "Scripts\\A.kxScript");
        if (c.type == 0) {
            // The configured skill 0.5 becomes 0.25 here and a quick opponent's 2 becomes 4.0
            // below. Both are squares at difficulty 2; multiplying by the difficulty would have
            // given 1.0 here.
            EXPECT_FLOAT_EQ(root.slots[1].skill, 0.25f);
            EXPECT_EQ(root.slots[1].car, u"Opp");
            const ControlBlock setup = root.slots[1].GetControl();
            EXPECT_EQ(SetupSkin(setup), 2u);
            // The opponent's Tuning0 of 0.3 arrives as the gearing tune and Tuning1 of 0.7 as the
            // drag tune, so swapping the two would show.
            EXPECT_FLOAT_EQ(setup.GearingTune(), 0.3f);
            EXPECT_FLOAT_EQ(setup.DragTune(), 0.7f);
            EXPECT_EQ(root.slots[0].car, u"Mine");
        }
        if (c.type == 2) {
            EXPECT_FLOAT_EQ(root.slots[1].skill, 4.0f);
        }
        if (c.type == 3) {
            // The network case runs last, so a count of 1 also proves that the five starts before
            // it handed nothing over.
            EXPECT_EQ(TheFakeSession->handOvers, 1);
            EXPECT_EQ(root.slots[2].remoteId, 12u);
        }
    }
    // A host's click tells every client the type.
    TheFakeSession->hosting = true;
    ClickStart(mpParams);
    ASSERT_EQ(TheFakeSession->sent.size(), 1u);
    EXPECT_EQ(TheFakeSession->sent[0].target, 1u);
    EXPECT_EQ(TheFakeSession->sent[0].value, 3u);
    EXPECT_EQ(TheFakeSession->sent[0].connection, 0u);
}

TEST_F(RacesTest, ResultsPayRewardsKeepBestTimesAndOpenRacesAndCars) {
    RaceProgress* a = &Open(u"A");
    P().currentRace = u"A";
    const std::int32_t money = P().money;
    // The first two values end up in the current car's setup, 100 is money earned in the race, and
    // 80 and 40 are the track and lap times.
    CareerRaceResult result{0.5f, 0.25f, 100.0f, 80.0f, 40.0f};
    // {won, expected money added}: the win reward over wins + 1, a lose reward after them.
    struct Case {
        std::uint32_t won;
        std::int32_t paid;
    };
    std::int32_t expected = money;
    // Race A pays 1000 for a win and 300 for a loss, divided by the wins so far plus one, and the
    // result adds 100. That gives 1000 + 100, then 500 + 100, then for the loss 300 / 3 + 100 =
    // 200, and at last 333 + 100 = 433, the fraction dropped.
    for (const Case& c : {Case{1, 1100}, Case{1, 600}, Case{0, 200}, Case{1, 433}}) {
        // Looked up again in each round, because a result can add unlocked races to the list that
        // holds this entry.
        a = &Entry(u"A");
        P().currentRace = u"A";
        const std::vector<WString> menus = ApplyRaceResult(*a, result, c.won);
        expected += c.paid;
        EXPECT_EQ(P().money, expected);
        EXPECT_EQ(menus.front(), u"Race.kxMenu");
        // The track times run 80, 90, 100 and 110, so only the first is a best time and the later
        // ones must not replace it.
        result.trackTime += 10.0f;
    }
    a = &Entry(u"A");
    EXPECT_EQ(a->wins, 3u);
    EXPECT_FLOAT_EQ(a->bestTrackTime, 80.0f) << "slower results keep the best";
    EXPECT_FLOAT_EQ(P().CurrentSetup().scales103[0], 0.5f);
    EXPECT_FLOAT_EQ(P().CurrentSetup().scales103[1], 0.25f);
    EXPECT_NE(Entry(u"B").race, nullptr) << "the fixed unlock";
    // Race A was won three times, but its car must be offered only once.
    EXPECT_EQ(std::count(P().availableCars.begin(), P().availableCars.end(), P().FindCareerCar(u"Prize")), 1);
    // The file is compared with the profile's bytes right after the results, with no update in
    // between, so a result does not wait for the deferred save as a start does.
    EXPECT_EQ(folder.Read("Misc/Default.KRS"), ProfileBytes(P())) << "saved at once";

    // A race that is not current only saves.
    P().currentRace = u"B";
    // The race counts as won here, so the unchanged money shows that being the current race is
    // what decides about the reward.
    const std::int32_t before = P().money;
    EXPECT_EQ(ApplyRaceResult(Entry(u"A"), result, 1), std::vector<WString>{u"Race.kxMenu"});
    EXPECT_EQ(P().money, before);

    // A challenge: F's unlock of G shows its menu and waits.
    RaceProgress& f = Open(u"F");
    P().currentRace = u"F";
    EXPECT_EQ(ApplyRaceResult(f, result, 1), (std::vector<WString>{u"Race.kxMenu", u"Challenge.kxMenu"}));
    EXPECT_EQ(P().pendingChallenge, u"G");
    EXPECT_EQ(Entry(u"G").race, nullptr);
    kxMenuClicked decline;
    decline.Params.Set(u"Accept", u"0");
    Function<kxAcceptChallenge>(u"kxAcceptChallenge").OnClicked(decline);
    EXPECT_TRUE(P().pendingChallenge.empty());
    EXPECT_EQ(Entry(u"G").race, nullptr);

    // E's chance unlocks: one or two of three, never three, over 100 seeds.
    std::set<std::size_t> counts;
    // The list is cleared in each round so that its size less one, for E itself, is the number of
    // races this win opened. Min 1 and Max 3 give one or two, so the maximum is exclusive, and the
    // set also proves that both numbers occur.
    for (unsigned seed = 0; seed < 100; ++seed) {
        win32::srand(seed);
        P().careerRaces.clear();
        RaceProgress& e = Open(u"E");
        P().currentRace = u"E";
        ApplyRaceResult(e, result, 1);
        counts.insert(P().careerRaces.size() - 1);
    }
    EXPECT_EQ(counts, (std::set<std::size_t>{1, 2}));
}

TEST_F(RacesTest, TextsPanelsAndPortraitsOfTheRaceShown) {
    RaceProgress& a = Entry(u"A");
    P().currentRace = u"A";
    // Two wins in five starts make three losses, and the next win would pay 1000 / (2 + 1) = 333.
    // The texts derive these from the two counts and the race's reward.
    a.wins = 2;
    a.starts = 5;
    EXPECT_EQ(ToNarrow(Text(u"WinCount", u"%d")), "2");
    EXPECT_EQ(ToNarrow(Text(u"LoseCount", u"%d")), "3");
    EXPECT_EQ(ToNarrow(Text(u"WinAmount", u"%d")), "333");
    EXPECT_EQ(ToNarrow(Text(u"Opponents", u"%d AI")), "3 AI");
    EXPECT_EQ(ToNarrow(Text(u"TrackTime", u"--")), "--") << "never finished";
    // 83.5 seconds is one minute and 23.5 seconds, shown with two decimals. Before a first finish
    // there is no time, and the menu's own text stays.
    a.bestTrackTime = 83.5f;
    EXPECT_EQ(ToNarrow(Text(u"TrackTime", u"--")), "1:23.50");
    EXPECT_EQ(ToNarrow(Text(u"RaceType", u"")), "Race A");
    // With a parameter that selects no value, the function falls back to the race's own text,
    // number 204.
    EXPECT_EQ(ToNarrow(Text(u"Nothing", u"")), "About A");
    P().currentRace = u"Nowhere";
    EXPECT_EQ(ToNarrow(Text(u"WinCount", u"kept")), "kept") << "the Invalid race";

    // The panel loads its menu once while the race stays; the Invalid race shows the default window.
    P().currentRace = u"A";
    kxPanel container;
    kxMenuItemUpdateItems items;
    items.Children = &container.Children;
    Function<kxRacePanel>(u"kxRacePanel").OnUpdateItems(items);
    ASSERT_EQ(container.Children.size(), 1u);
    // The address of the loaded panel shows whether the second refill built a new one. Reloading
    // on each refill would throw away the panel already on display.
    kxGameMenuItem* first = container.Children[0];
    Function<kxRacePanel>(u"kxRacePanel").OnUpdateItems(items);
    EXPECT_EQ(container.Children[0], first) << "not reloaded";
    P().currentRace = u"Nowhere";
    Function<kxRacePanel>(u"kxRacePanel").OnUpdateItems(items);
    ASSERT_EQ(container.Children.size(), 1u);
    FloatRect r;
    container.Children[0]->GetRect(r);
    // The default window is 20 wide and race A's panel 10, so the width tells which menu was
    // loaded.
    EXPECT_FLOAT_EQ(r.right - r.left, 20.0f) << "Default_RaceWindow.kxMenu";
    kxPanel ghostContainer;
    items.Children = &ghostContainer.Children;
    Function<kxGhostRacePanel>(u"kxGhostRacePanel").OnUpdateItems(items);
    EXPECT_TRUE(ghostContainer.Children.empty());

    kxMenuImage image;
    image.Params.Set(u"Index", u"7");
    // There is no opponent 7 to show, so the image is left without a texture.
    Function<kxAIImage>(u"kxAIImage").OnImage(image);
    EXPECT_EQ(image.Texture, nullptr);
}

TEST_F(RacesTest, TheGhostFileOfARaceAndItsInfo) {
    RaceDefinition race;
    // The name is the script's path up to the dot, then an underscore, the lap count setting and
    // the ghost extension. An unset count appears as -1, and a script without a dot contributes
    // nothing, which leaves only "_3.kxGhost".
    race.script = u"Scripts\\Race1.kxScript";
    EXPECT_EQ(GhostFileName(race), u"Scripts\\Race1_-1.kxGhost");
    ConsoleVariables.Set(u"GhostLapCount", u"3");
    EXPECT_EQ(GhostFileName(race), u"Scripts\\Race1_3.kxGhost");
    race.script = u"NoDot";
    EXPECT_EQ(GhostFileName(race), u"_3.kxGhost");

    GhostHeader ghost;
    ghost.name = u"Zed";
    ghost.time = 65.0f;
    ghost.bestLap = 30.0f;
    ASSERT_TRUE(ghost.Write(u"Scripts\\A_3.kxGhost"));
    RaceProgress& a = Entry(u"A");
    // Race A's script and the lap count 3 lead to the file just written. The track time shown is 3
    // seconds less than the stored one, 65 - 3 = 62, while the lap time is taken as it stands.
    UpdateGhostInfo(a);
    EXPECT_EQ(a.ghostName, u"Zed");
    EXPECT_FLOAT_EQ(a.ghostTrackTime, 62.0f);
    EXPECT_FLOAT_EQ(a.ghostLapTime, 30.0f);
    // No file exists for four laps, so the update has to clear the name; otherwise Zed would still
    // be shown for a lap count he has no ghost for.
    ConsoleVariables.Set(u"GhostLapCount", u"4");
    UpdateGhostInfo(a);
    EXPECT_TRUE(a.ghostName.empty());
}

// The score board's web server: the requests it got and the reply of each page.
struct BoardServer {
    BoardServer() {
        for (const char* page : {"/Pekt_GetScores.php", "/Pekt_AddScore.php"}) {
            server.HandleGet(page, [this](const httpkit::HttpRequest& request) {
                std::lock_guard<std::mutex> hold(lock);
                // The target includes the query, which is what the tests check, while the path
                // below is compared without it to choose the reply.
                targets.push_back(request.target);
                httpkit::HttpResponse response;
                response.contentType = "text/xml";
                response.body = request.path == "/Pekt_GetScores.php" ? reply : "<OnAddScore/>";
                return response;
            });
        }
        EXPECT_TRUE(server.Start());
    }
    // Returns a copy made under the lock, so the caller can read it while more requests come in.
    std::vector<std::string> Targets() {
        std::lock_guard<std::mutex> hold(lock);
        return targets;
    }
    httpkit::LoopbackHttpServer server;
    std::mutex lock;
    std::vector<std::string> targets;
    std::string reply;
};

// Keys that went down this frame, and the text receivers told after it.
class KeypadInput : public NullInput {
public:
    bool KeyWentDown(std::uint32_t code) override { return down.count(code) != 0; }
    void AddListener(InputTextListener* listener) override {
        listener->registered = 1;
        listeners.push_back(listener);
    }
    // Clears the mark even when the listener was not in the list; the return value tells whether
    // it was.
    bool RemoveListener(InputTextListener* listener) override {
        listener->registered = 0;
        const auto at = std::find(listeners.begin(), listeners.end(), listener);
        if (at == listeners.end()) {
            return false;
        }
        listeners.erase(at);
        return true;
    }
    // One keyboard update with those keys down.
    void Frame(std::set<std::uint32_t> keys) {
        down = std::move(keys);
        const std::vector<InputTextListener*> told = listeners;
        for (InputTextListener* listener : told) {
            listener->OnTextFrame();
        }
        down.clear();
    }
    std::set<std::uint32_t> down;
    std::vector<InputTextListener*> listeners;
};

// Puts the keypad input in place of the game's input system for the duration of a test. The input
// is a member, so the global pointer is restored before the fixture is destroyed.
class ScoreBoardTest : public RacesTest {
protected:
    void SetUp() override {
        RacesTest::SetUp();
        savedInput = TheInputSystem;
        TheInputSystem = &input;
    }
    void TearDown() override {
        TheInputSystem = savedInput;
        RacesTest::TearDown();
    }
    kxPlayerScore& Board() { return Function<kxPlayerScore>(u"kxPlayerScore"); }
    // Refills until `rows` rows show or two seconds pass.
    std::vector<std::string> Rows(std::size_t rows) {
        for (int wait = 0; wait < 2000; ++wait) {
            Refill();
            if (list.ItemArea.Children.size() >= rows && WebRequestClient::RunningRequestThreads() == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Refill();
        std::vector<std::string> shown;
        for (kxGameMenuItem* row : list.ItemArea.Children) {
            WString name = RowText(*row, 1);
            // The blinking cursor aside.
            if (!name.empty() && name.back() == u'_') {
                name.pop_back();
            }
            shown.push_back(ToNarrow(RowText(*row, 0) + u" " + name + u" " + RowText(*row, 2)));
        }
        return shown;
    }
    // Uses the same list each time, so a refill also has to replace the rows of an earlier reply.
    void Refill() {
        kxMenuItemUpdateItems items;
        items.Params.Set(u"Template", u"ScoreRow.kxMenu");
        items.List = &list;
        items.Children = &list.ItemArea.Children;
        Board().OnUpdateItems(items);
    }
    // Plays the end of a race that reports its score. With "1" for the last parameter the player's
    // own score joins the board and the name entry opens; with "0" the board is only fetched.
    void Click(const char* score, const char* addScore) {
        kxMenuClicked click;
        click.Params.Set(u"Score", WidenString(score));
        click.Params.Set(u"Script", u"Scripts\\A.kxScript");
        click.Params.Set(u"AddScore", WidenString(addScore));
        Board().OnClicked(click);
    }
    // The address is taken from the running server, so this has to come after its construction,
    // which starts it.
    void Use(BoardServer& server) {
        ConsoleVariables.Set(u"ScoreBoardHost", WidenString(server.server.Url("").c_str()));
    }
    kxMultiList list;
    KeypadInput input;
    InputSystem* savedInput = nullptr;
};

TEST_F(ScoreBoardTest, TheOwnScoreJoinsTheBoardAtItsRank) {
    BoardServer server;
    server.reply = R"(<OnGetScores Rank="41"><Entry Name="a" Score="2000"/><Entry Name="b" Score="1600"/>)"
                   R"(<Entry Name="c" Score="1500"/><Entry Name="d" Score="1400"/></OnGetScores>)";
    Use(server);
    kxPlayerScore& board = Board();
    // The name is set before the click so that the entry is created with it. Its spaces and
    // ampersand need escaping in a query, which the request for adding the score checks.
    board.nameEntry.text = u"Ann & Bob";
    Click("1500", "1");
    // The own entry is there at once, before any reply, so the board has something to show while
    // the request runs.
    ASSERT_EQ(board.entries.size(), 1u);
    EXPECT_EQ(input.listeners.size(), 1u) << "the name entry listens";
    const std::vector<std::string> rows = Rows(5);
    // The reply's rank 41 counts the better scores, so the own score is 42nd. Two entries of the
    // reply are above it, which puts the first row at 42 - 2 = 40. On the tie at 1500 the own
    // score goes before c.
    EXPECT_EQ(rows, (std::vector<std::string>{"40. a 2000", "41. b 1600", "42. Ann & Bob 1500", "43. c 1500",
                                              "44. d 1400"}));
    EXPECT_EQ(board.rank, 41);
    ASSERT_EQ(board.entries.size(), 5u);
    EXPECT_NE(board.entries[2].own, 0);
    EXPECT_FLOAT_EQ(board.entries[2].colour[1], 0.0f);
    EXPECT_EQ(server.Targets().at(0), "/Pekt_GetScores.php?Score=1500&Script=Scripts%5CA.kxScript");
    // The first frame has no key down and must not send. Once the entry has sent the score it
    // unregisters, so the remaining key frames find no listener and cannot send it again.
    input.Frame({});
    input.Frame({156});
    input.Frame({156});
    input.Frame({28});
    // Waits up to about two seconds for the second request and also for the client threads to end,
    // so that a surplus request would be recorded before the count is checked.
    for (int wait = 0;
         wait < 2000 && (server.Targets().size() < 2 || WebRequestClient::RunningRequestThreads() > 0);
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<std::string> targets = server.Targets();
    ASSERT_EQ(targets.size(), 2u) << "keypad Enter sends once";
    EXPECT_EQ(targets[1], "/Pekt_AddScore.php?Score=1500&Name=Ann%20%26%20Bob&Script=");
    EXPECT_TRUE(input.listeners.empty());
    EXPECT_EQ(board.nameEntry.active, 0);
}

TEST_F(ScoreBoardTest, RepliesInOrderUnknownElementsMalformedAndLargeRepliesAndNoServer) {
    LogCapture log;
    kxPlayerScore& board = Board();
    // No host: no request, logged once.
    Click("10", "0");
    Click("10", "0");
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const WString& l) { return l.find(u"ScoreBoardHost") != WString::npos; }),
              1);
    BoardServer server;
    Use(server);
    // The reply has two top-level elements, and the unknown one must not cost the entries before
    // it. Both Strange and the Inner inside it are logged, so the reader goes on into the children
    // of an element it does not know.
    server.reply =
        R"(<OnGetScores Rank="0"><Entry Name="x" Score="5"/><Entry Name="y" Score="5"/></OnGetScores>)"
        R"(<Strange><Inner/></Strange>)";
    Click("10", "0");
    std::vector<std::string> rows = Rows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 4), "1. x");
    EXPECT_EQ(rows[1].substr(0, 4), "2. y");
    EXPECT_TRUE(log.Contains("Received unknown Vox message: Strange"));
    EXPECT_TRUE(log.Contains("Received unknown Vox message: Inner"));

    // The reply breaks off inside an attribute. The entry z must not appear half read, and the
    // rows x and y of the previous reply must be gone too.
    server.reply = "<OnGetScores Rank=\"3\"><Entry Name=\"z\" Score=";
    Click("10", "0");
    rows = Rows(0);
    EXPECT_TRUE(rows.empty());

    // Ten thousand entries exceed what the board accepts, so the list stops at MAX_REPLY_ENTRIES
    // and the rest of the reply adds no rows.
    std::string large = "<OnGetScores Rank=\"1\">";
    for (int i = 0; i < 10000; ++i) {
        large += "<Entry Name=\"n\" Score=\"" + std::to_string(i) + "\"/>";
    }
    server.reply = large + "</OnGetScores>";
    Click("10", "0");
    rows = Rows(kxPlayerScore::MAX_REPLY_ENTRIES);
    EXPECT_EQ(rows.size(), kxPlayerScore::MAX_REPLY_ENTRIES);

    // The host setting still names the stopped server, so this request is made and fails. The
    // click has dropped the entries of the large reply, and the failure must leave the player's
    // own entry in place.
    server.server.Stop();
    Click("10", "1");
    rows = Rows(1);
    ASSERT_EQ(rows.size(), 1u) << "only the own entry";
    EXPECT_EQ(board.entries[0].own, 1);
}

} // namespace
