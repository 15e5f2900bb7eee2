// The race HUD's standings and result panel on a finish filled by the test: the texts of every function
// across the race (before the start, leader and last, one racer, the last lap, rows by Index), the top
// speed's value and text, the camera buttons and Continue in a local and in a networked game (a host's
// after the race fires the continue links).

#include "core/objects/CreatableClasses.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/tests/HudFixture.h"
#include "ui/Button.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The racers of every case, in entry order: Ann, Bob (finished first) and Cid.
struct Racer {
    const char16_t* name;
    // Laps completed so far; the lap being driven is one more.
    std::uint32_t laps;
    // Race times at each crossing of the line, counted from the start and not per lap. Bob's 40
    // and 85 mean laps of 40 and 45 seconds.
    std::vector<float> splits;
    // Seconds behind the leader.
    float standingsTime;
    std::uint8_t finished;
};
// The index is shared by cars[i] and entry i of the finish, so the order here fixes what the
// indices in the test cases refer to.
const Racer RACERS[] = {
    {u"Ann", 1, {50.0f}, 2.5f, 0},
    {u"Bob", 2, {40.0f, 85.0f}, 0.0f, 1},
    {u"Cid", 0, {}, 7.25f, 0},
};
constexpr float ANN_TOP_SPEED = 100.0f;

// A client space that keeps what is sent through it.
class SentSpace : public NetSpace {
public:
    struct Sent {
        std::uint32_t target;
        NameId messageId;
        std::uint32_t size;
    };
    // Only the target, the message id and the size are kept. The payload is dropped, since the
    // sender's pointer need not outlive the call.
    void Send(std::uint32_t target, NameId messageId, const void*, std::uint32_t size,
              std::uint32_t) override {
        sent.push_back({target, messageId, size});
    }
    std::uint32_t NewId() override { return nextId++; }

    std::vector<Sent> sent;
    std::uint32_t nextId = 0x40000;
};

inline const RegistryName hudContinueProbeName("kxHudContinueProbe");

// Records the value of every kxTriggerMessage: a continue link.
class HudContinueProbe : public EngineObject<HudContinueProbe, MessageHandler, hudContinueProbeName> {
public:
    HudContinueProbe() {
        HandlerTable<HudContinueProbe>::Get().FillOnce([](HandlerTable<HudContinueProbe>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](HudContinueProbe& probe, void* payload, std::uint32_t size, std::uint32_t) {
                          // The value is read from the first four bytes, so an empty or shorter
                          // payload is ignored and not read past its end.
                          if (payload != nullptr && size >= 4) {
                              probe.values.push_back(*static_cast<std::uint32_t*>(payload));
                          }
                      });
        });
    }
    std::vector<std::uint32_t> values;
};

class HudStandingsTest : public HudFixture {
protected:
    // Registers the texts the functions look up by number, then builds a two-lap race 90 seconds
    // in, with Bob leading, Ann second and Cid last.
    void SetUp() override {
        HudFixture::SetUp();
        SetText(60020, u"Help");
        SetText(60021, u"Client help");
        SetText(60022, u"Top %.1f");
        // Place words are found by adding the place, counted from 0, to a base number: 160010 is
        // first and 160011 second. The last place has its own text, 160032, which wins over the
        // numbered one.
        SetText(160010, u"1st");
        SetText(160011, u"2nd");
        SetText(160032, u"Last");
        // Serves the PlaceKey case: a base of 510 plus Ann's place 1 gives 511.
        SetText(511, u"Second");
        for (const Racer& racer : RACERS) {
            kxCar* car = AddCar();
            car->displayName = racer.name;
            cars.push_back(car);
        }
        cars[0]->topSpeed = ANN_TOP_SPEED;
        finish = AddFinish();
        finish->LapCount = 2;
        finish->GameTimer = 90.0f;
        Fill(3, {1, 0, 2});
    }

    // The first `count` racers with these places.
    void Fill(std::size_t count, const std::vector<std::int32_t>& places) {
        finish->entries.clear();
        for (std::size_t i = 0; i < count; ++i) {
            RaceResultEntry entry;
            entry.id = cars[i]->id;
            entry.laps = RACERS[i].laps;
            entry.splits = RACERS[i].splits;
            entry.standingsTime = RACERS[i].standingsTime;
            // The catch-up's value, which is no gap: the gaps never read it.
            entry.lead = -100.0f - RACERS[i].standingsTime;
            entry.finished = RACERS[i].finished;
            entry.place = places[i];
            finish->entries.push_back(entry);
        }
    }
    // The local player drives the racer of that entry; -1: none of them.
    void SetLocal(std::int32_t entry) {
        player->current = entry >= 0 ? cars[static_cast<std::size_t>(entry)]->id : 0;
    }
    // Follows the same convention as SetLocal: -1 leaves the camera with target 0, so it watches
    // nobody.
    void Watch(std::int32_t entry) {
        game->camera->target = entry >= 0 ? cars[static_cast<std::size_t>(entry)]->id : 0;
    }
    // The inverse of Watch: turns the camera's target back into an entry index, with -1 when it is
    // none of the cars.
    std::int32_t Watched() const {
        for (std::size_t i = 0; i < cars.size(); ++i) {
            if (cars[i]->id == game->camera->target) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }
    // Each call makes a new function object, so no answer depends on an earlier one. The text
    // passed in comes back unchanged when the function has nothing to show, which is what the
    // tests use "keep" for.
    static std::string Ask(HudFunctionMaker make, const VarTree& params, const WString& text) {
        std::unique_ptr<MessageHandler> function = make();
        return ToNarrow(Text(*function, text, params));
    }
    static void Click(HudFunctionMaker make) {
        std::unique_ptr<MessageHandler> function = make();
        kxMenuClicked payload;
        Send(*function, kxMenuClickedName, payload);
    }

    std::vector<kxCar*> cars;
    kxFinish* finish = nullptr;
    // Functions a test registers; they outlive the fixture's unregistering.
    std::vector<std::unique_ptr<MessageHandler>> functions;
};

TEST_F(HudStandingsTest, TextsFollowTheStandingsAndTheSelectedRow) {
    // Ann, second of three, drives; 90 s into the race; the camera watches nobody.
    struct Race {
        // The initialisers describe the usual race, so a case names only the members it changes.
        std::int32_t local = 0;
        float timer = 90.0f;
        std::int32_t watched = -1;
        std::size_t racers = 3;
        // Indexed by entry: Ann holds place 1, Bob 0 and Cid 2. A place of -1 means not placed
        // yet.
        std::vector<std::int32_t> places = {1, 0, 2};
    };
    struct Case {
        const char* what;
        HudFunctionMaker make;
        // Index steps through the entries, not the places: one on from Cid wraps to Ann, entry 0,
        // although Bob leads. Stepping back from entry 0 does not wrap and selects nobody.
        std::vector<std::pair<const char16_t*, const char16_t*>> params;
        // For the place and lap functions this is the format to fill in. For most others it is a
        // marker that must come back when there is nothing to show.
        const char16_t* in;
        const char* out;
        Race race = {};
    };
    // The times follow from RACERS. Ann is 2.5 behind Bob, and Cid is 7.25 - 2.5 = 4.75 behind
    // Ann. Ann's running lap is 90 - 50 = 40 seconds, and Bob's last is 85 - 40 = 45. A finished
    // racer's total is the last split, 85 or 1:25, while one still racing shows the timer. Ann has
    // one lap done and is on lap 2; Bob's 2 + 1 is held at the lap count of 2.
    const std::vector<Case> cases = {
        {"own place", MakePlayerRacePos, {}, u"%d/%d", "2/3"},
        {"one racer's place", MakePlayerRacePos, {}, u"%d/%d", "1/1", {.racers = 1, .places = {0}}},
        {"no local entry", MakePlayerRacePos, {}, u"%d/%d", "%d/%d", {.local = -1}},
        {"current lap", MakePlayerRaceLap, {}, u"%d/%d", "2/2"},
        {"lap capped after the finish", MakePlayerRaceLap, {}, u"%d/%d", "2/2", {.local = 1}},
        {"race time", MakeRaceTime, {}, u"x", "1:30.00"},
        {"race time before the start", MakeRaceTime, {}, u"x", "0:00.00", {.timer = -2.0f}},
        {"ahead before the start", MakeRaceNextPlayer, {}, u"keep", "keep", {.timer = -1.0f}},
        {"behind before the start", MakeRacePrevPlayer, {}, u"keep", "keep", {.timer = -1.0f}},
        {"nobody ahead of the leader", MakeRaceNextPlayer, {}, u"keep", "keep", {.local = 1}},
        {"the racer ahead", MakeRaceNextPlayer, {}, u"keep", "1. Bob"},
        {"the gap ahead", MakeRaceNextPlayer, {{u"Time", u"1"}}, u"keep", "0:02.50"},
        {"the racer behind", MakeRacePrevPlayer, {}, u"keep", "3. Cid"},
        {"the gap behind", MakeRacePrevPlayer, {{u"Time", u"1"}}, u"keep", "0:04.75"},
        {"nobody behind the last", MakeRacePrevPlayer, {}, u"keep", "keep", {.local = 2}},
        {"local help line", MakeRaceResultsHelpLine, {}, u"keep", "Help"},
        {"help line needs the local entry", MakeRaceResultsHelpLine, {}, u"keep", "keep", {.local = -1}},
        {"own name", MakeRaceResultsName, {}, u"keep", "Ann"},
        {"Index 1 of the last wraps", MakeRaceResultsName, {{u"Index", u"1"}}, u"keep", "Ann", {.local = 2}},
        {"Index -1 from the first selects none", MakeRaceResultsName, {{u"Index", u"-1"}}, u"keep", "keep"},
        {"the watched car's name", MakeRaceResultsName, {{u"Camera", u"1"}}, u"keep", "Bob", {.watched = 1}},
        {"no watched car", MakeRaceResultsName, {{u"Camera", u"1"}}, u"keep", "keep"},
        {"place word", MakeRaceResultsPlace, {}, u"keep", "2nd"},
        {"last place word", MakeRaceResultsPlace, {}, u"keep", "Last", {.local = 2}},
        {"a single racer is last", MakeRaceResultsPlace, {}, u"keep", "Last", {.racers = 1, .places = {0}}},
        {"own PlaceKey", MakeRaceResultsPlace, {{u"PlaceKey", u"510"}}, u"keep", "Second"},
        {"not placed yet", MakeRaceResultsPlace, {}, u"keep", "keep", {.places = {-1, -1, -1}}},
        {"top speed text", MakeRaceResultsTopSpeed, {}, u"keep", "Top 27.0"},
        {"fastest lap", MakeRaceResultsFastestLap, {{u"Index", u"1"}}, u"keep", "0:40.00"},
        {"no lap yet", MakeRaceResultsFastestLap, {{u"Index", u"2"}}, u"keep", "keep"},
        {"total before a crossing", MakeRaceResultsTotalTime, {{u"Index", u"2"}}, u"keep", "1:30.00"},
        {"total while racing", MakeRaceResultsTotalTime, {}, u"keep", "1:30.00"},
        {"lap while racing", MakeRaceResultsTotalTime, {{u"LapTime", u"1"}}, u"keep", "0:40.00"},
        {"total once finished", MakeRaceResultsTotalTime, {{u"Index", u"1"}}, u"keep", "1:25.00"},
        {"last lap", MakeRaceResultsTotalTime, {{u"Index", u"1"}, {u"LapTime", u"1"}}, u"keep", "0:45.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything a case can change is set again here, so the cases do not depend on their
        // order.
        Fill(c.race.racers, c.race.places);
        SetLocal(c.race.local);
        Watch(c.race.watched);
        finish->GameTimer = c.race.timer;
        VarTree params;
        for (const auto& [name, value] : c.params) {
            params.Set(name, value);
        }
        EXPECT_EQ(Ask(c.make, params, c.in), c.out);
    }
}

TEST_F(HudStandingsTest, EveryFunctionLeavesItsItemWithoutAFinishOrWithItsCarGone) {
    // A local car and a watched car are in place, so the missing finish is the only possible
    // reason for an unchanged text.
    SetLocal(0);
    Watch(0);
    const HudFunctionMaker makers[] = {
        MakePlayerRacePos,         MakePlayerRaceLap,       MakeRaceTime,
        MakeRaceNextPlayer,        MakeRacePrevPlayer,      MakeRaceResultsHelpLine,
        MakeRaceResultsName,       MakeRaceResultsPlace,    MakeRaceResultsTopSpeed,
        MakeRaceResultsFastestLap, MakeRaceResultsTotalTime};
    // The list is emptied but the finish itself still exists, which is why the same pointer can be
    // put back below.
    FinishList().clear();
    for (HudFunctionMaker make : makers) {
        EXPECT_EQ(Ask(make, {}, u"keep"), "keep");
    }
    // A racer whose car left the scene has no name; an entity that is no car has no top speed.
    FinishList().push_back(finish);
    // Bob's entry now carries an id that belongs to no car of the test. He is both the racer ahead
    // of Ann and the one at Index 1, so both lookups fail on the same entry.
    finish->entries[1].id = 0x7777;
    EXPECT_EQ(Ask(MakeRaceNextPlayer, {}, u"keep"), "keep");
    EXPECT_EQ(Ask(MakeRaceResultsName, Params({{u"Index", u"1"}}), u"keep"), "keep");
    // The camera is a real entity of the scene but not a car. Entry and player both get its id, so
    // the local entry is still found and only the step to a car's top speed fails.
    finish->entries[0].id = game->camera->id;
    player->current = game->camera->id;
    EXPECT_EQ(Ask(MakeRaceResultsTopSpeed, {}, u"keep"), "keep");
}

// The standings' items keep their colour while the local player has an entry in the current race and
// hide without one: a race the player is not in, or no race (a mission without a finish).
TEST_F(HudStandingsTest, InRaceHidesTheStandingsOutsideARace) {
    std::unique_ptr<MessageHandler> inRace = MakePlayerInRace();
    SetLocal(1);
    EXPECT_EQ(Colour(*inRace).A, 0.8f);
    EXPECT_EQ(Colour(*inRace).R, 0.2f);
    SetLocal(-1);
    // Hiding works through alpha alone; red is checked again to show that the rest of the colour
    // is left as it was.
    EXPECT_EQ(Colour(*inRace).A, 0.0f);
    EXPECT_EQ(Colour(*inRace).R, 0.2f);
    // The player gets an entry again first, so that this time only the empty finish list can hide
    // the item.
    SetLocal(1);
    FinishList().clear();
    EXPECT_EQ(Colour(*inRace).A, 0.0f);
}

TEST_F(HudStandingsTest, TopSpeedTextShowsThreeQuartersOfItsValue) {
    SetLocal(0);
    std::unique_ptr<MessageHandler> function = MakeRaceResultsTopSpeed();
    kxMenuValue value;
    function->HandleMessage(kxMenuValueName.id, &value, sizeof value, 0);
    // The value is the car's speed times 0.36, here 36. The text shows three quarters of that, 27.
    EXPECT_FLOAT_EQ(value.Value, ANN_TOP_SPEED * 0.36f);
    // The format is replaced by a plain %f so that the text can be parsed back to a number and
    // compared with the value; the one decimal of the usual text would be too coarse.
    SetText(60022, u"%f");
    EXPECT_NEAR(std::stod(Ask(MakeRaceResultsTopSpeed, {}, u"")), value.Value * 0.75, 1e-4);
}

TEST_F(HudStandingsTest, CameraButtonsStepToTheCarsStillRacing) {
    // Ann and Cid race, Bob has finished.
    struct Case {
        const char* what;
        std::uint8_t cidFinished;
        // The entry watched before the click, with -1 for nobody. The buttons step in entry order,
        // so from Ann the next is Cid, because Bob at index 1 has finished.
        std::int32_t from;
        HudFunctionMaker make;
        std::int32_t to;
    };
    const Case cases[] = {
        {"next skips the finished", 0, 0, MakeRaceResultsNextCar, 2},
        {"next wraps to the first", 0, 2, MakeRaceResultsNextCar, 0},
        {"previous wraps to the last", 0, 0, MakeRaceResultsPrevCar, 2},
        {"previous skips the finished", 0, 2, MakeRaceResultsPrevCar, 0},
        {"next without a watched car starts at the first", 0, -1, MakeRaceResultsNextCar, 0},
        {"previous without a watched car does nothing", 0, -1, MakeRaceResultsPrevCar, -1},
        {"every other car finished: next", 1, 0, MakeRaceResultsNextCar, 0},
        {"every other car finished: previous", 1, 0, MakeRaceResultsPrevCar, 0},
    };
    SetLocal(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only Cid's flag varies. With it set, Ann is the only one still racing, and a step in
        // either direction comes back to her.
        finish->entries[2].finished = c.cidFinished;
        Watch(c.from);
        // Set again for each case so that a reset of the mode by the click can be seen.
        game->camera->mode = kxEntityCamera::MODE_TV;
        Click(c.make);
        EXPECT_EQ(Watched(), c.to);
        // The mode goes back to 0 only when the click really moves to another car. When the target
        // stays, the chosen camera mode stays too.
        EXPECT_EQ(game->camera->mode, c.to != c.from ? 0u : kxEntityCamera::MODE_TV);
    }
}

TEST_F(HudStandingsTest, ContinueEndsTheLocalRace) {
    SetLocal(0);
    // The test sets up neither a client nor a server link, so the click acts on the finish
    // directly.
    Click(MakeRaceResultsContinue);
    EXPECT_EQ(finish->raceEnded, 1);
}

TEST_F(HudStandingsTest, OnAClientContinueGoesToTheServersFinish) {
    SetLocal(0);
    // A client link without a server link is what makes this game a client; the help line then
    // uses text 60021 instead of 60020.
    root->client = std::make_unique<NullClientLink>();
    auto* space = new SentSpace(); // the game root deletes it
    root->clientSpace = space;
    EXPECT_EQ(Ask(MakeRaceResultsHelpLine, {}, u"keep"), "Client help");
    Click(MakeRaceResultsContinue);
    ASSERT_EQ(space->sent.size(), 1u);
    // The message is addressed to the finish by its id and carries a single byte.
    EXPECT_EQ(space->sent[0].target, finish->id);
    EXPECT_EQ(space->sent[0].messageId, kxEnterHighScoresName.id);
    EXPECT_EQ(space->sent[0].size, 1u);
    // The client does not end its own copy of the race; that is left to the server.
    EXPECT_EQ(finish->raceEnded, 0);
}

TEST_F(HudStandingsTest, OnAHostContinueAfterTheRaceFiresTheContinueLinks) {
    SetLocal(0);
    // A host has both links at once. The server link is what separates it from a client once the
    // race is over.
    root->server = std::make_unique<NullServerLink>();
    root->client = std::make_unique<NullClientLink>();
    auto* space = new SentSpace(); // the game root deletes it
    root->clientSpace = space;
    auto* probe = new HudContinueProbe();
    scene->Add(probe);
    // This record outlives the fixture, and its links hold the probe's id. It is therefore reset
    // on the last line, or later tests would start with a link to an object that is gone.
    HighscoresContinue().value = finish->id;
    HighscoresContinue().links = {probe->id};
    // Racing: to the server's finish, as a client's.
    Click(MakeRaceResultsContinue);
    EXPECT_EQ(space->sent.size(), 1u);
    EXPECT_TRUE(probe->values.empty());
    // Over: the links fire with the finish's id, nothing is sent.
    finish->raceEnded = 1;
    Click(MakeRaceResultsContinue);
    EXPECT_EQ(space->sent.size(), 1u);
    EXPECT_EQ(probe->values, std::vector<std::uint32_t>{finish->id});
    // A client's Continue after the race still goes to the server.
    root->server.reset();
    Click(MakeRaceResultsContinue);
    // The counts run on through the test: one message from the host during the race and one from
    // the client now, with the probe still at its single value.
    EXPECT_EQ(space->sent.size(), 2u);
    EXPECT_EQ(probe->values.size(), 1u);
    HighscoresContinue() = HighscoresContinueRecord();
}

TEST_F(HudStandingsTest, DemoResultPanelShowsTheLocalEntry) {
    // The demo's panel from the source data, its texts asked as the menu asks them.
    std::filesystem::create_directories(folder.path + "/Menu");
    for (const char* name : {"Racing_Finish.kxMenu", "Frame.kxMenu"}) {
        std::filesystem::copy_file(std::string(KX_SOURCE_DATA_DIR) + "/Menu/" + name,
                                   folder.path + "/Menu/" + name);
    }
    // Registered for this test only, as LOADRACINGHUDFUNCTIONS would register them.
    const std::pair<const char16_t*, HudFunctionMaker> used[] = {
        {u"kxRaceResultsName", MakeRaceResultsName},
        {u"kxRaceResultsPlace", MakeRaceResultsPlace},
        {u"kxRaceResultsTotalTime", MakeRaceResultsTotalTime},
        {u"kxRaceResultsFastestLap", MakeRaceResultsFastestLap},
        {u"kxRaceResultsTopSpeed", MakeRaceResultsTopSpeed},
        {u"kxRaceResultsHelpLine", MakeRaceResultsHelpLine},
        {u"kxRaceResultsPrevCar", MakeRaceResultsPrevCar},
        {u"kxRaceResultsNextCar", MakeRaceResultsNextCar},
        {u"kxRaceResultsContinue", MakeRaceResultsContinue},
    };
    for (const auto& [name, make] : used) {
        // The registration refers to the object and not to the pointer in the vector, so it stays
        // valid when the vector grows and moves its pointers.
        functions.push_back(make());
        Register(*functions.back(), name);
    }
    // Ann drives while the camera watches Cid, so an item that mixed up the local and the watched
    // racer would show the wrong name.
    SetLocal(0);
    Watch(2);
    RunMenuFirstUseHooks(); // the item classes
    // The result is null if the menu fails to load or its root is not a panel. The item classes
    // and functions have to be registered by this point.
    auto* frame = dynamic_cast<kxPanel*>(LoadMenu(u"Racing_Finish.kxMenu", false, {}));
    ASSERT_NE(frame, nullptr);
    // A multimap keeps duplicates, so a panel that used a function twice is caught by the count
    // and not silently overwritten.
    std::multimap<std::string, std::string> texts; // function (and Camera) to text
    kxButton* continueButton = nullptr;
    for (kxGameMenuItem* child : frame->Children) {
        auto* text = dynamic_cast<kxTextButton*>(child);
        if (text == nullptr) {
            continue;
        }
        // The name function is used by two items. The suffix for the Camera parameter keeps the
        // local racer's name apart from the watched one's.
        const std::string function =
            ToNarrow(text->TextFunction.Name) + (text->TextFunction.Params.Has(u"Camera") ? " camera" : "");
        kxMenuText ask;
        ask.Item = text;
        // The question goes to the item and not straight to the function, so the name in the menu
        // file, its parameters and the registration are all exercised.
        text->HandleMessage(kxMenuTextName.id, &ask, sizeof ask, 0);
        texts.emplace(function, ToNarrow(ask.Text));
        for (const MenuFuncBinding& clicked : text->ClickedFunctions) {
            if (clicked.Name == u"kxRaceResultsContinue") {
                continueButton = text;
            }
        }
    }
    // Returns an empty string when the count is wrong, so a missing item gives a failed comparison
    // and not a read through the end iterator.
    const auto one = [&texts](const std::string& function) {
        EXPECT_EQ(texts.count(function), 1u) << function;
        return texts.count(function) == 1 ? texts.find(function)->second : std::string();
    };
    EXPECT_EQ(one("kxRaceResultsName"), "Ann");
    EXPECT_EQ(one("kxRaceResultsPlace"), "2nd");
    EXPECT_EQ(one("kxRaceResultsTotalTime"), ToNarrow(FormatRaceTime(finish->GetResultTime(0))));
    // Ann has one crossing at 50 seconds, so that lap is also her fastest.
    EXPECT_EQ(one("kxRaceResultsFastestLap"), "0:50.00");
    EXPECT_EQ(one("kxRaceResultsTopSpeed"), "Top 27.0");
    EXPECT_EQ(one("kxRaceResultsName camera"), "Cid");
    EXPECT_EQ(one("kxRaceResultsHelpLine"), "Help");
    ASSERT_NE(continueButton, nullptr);
    kxMenuClicked click;
    // The click takes the same route through the button's clicked functions to the registered
    // Continue, which ends the race at once in a local game.
    continueButton->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    EXPECT_EQ(finish->raceEnded, 1);
}

} // namespace
