/*
 * Exercises the lookups that HUD functions use to find the local car and the race entries, then
 * the pause, message and bonus functions, and last the registry the loader fills. The tests put
 * state into the fixture's game, player and finish, ask through a message payload and compare what
 * the payload holds afterwards. A recurring check is what happens once the current game is
 * deleted: lookups give null and the functions asked then leave the item's own value alone. After
 * that deletion a test uses only the global lookups and functions, not the fixture's game or
 * player.
 */
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "frontend/pages/tests/HudFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

class HudLookupsTest : public HudFixture {};

TEST_F(HudLookupsTest, LocalVehicleIsTheCurrentPlayersCarInItsScene) {
    EXPECT_EQ(FindLocalVehicle(), nullptr); // the player holds no id
    kxCar* car = AddCar(true);
    EXPECT_EQ(FindLocalVehicle(), car);

    player->current = game->camera->id; // an entity that is no car
    EXPECT_EQ(FindLocalVehicle(), nullptr);
    player->current = 999999; // not in the scene
    EXPECT_EQ(FindLocalVehicle(), nullptr);

    // The game mode's own player is in no scene.
    game->scriptGame->currentPlayer = &game->scriptGame->defaultPlayer;
    // This id belongs to a real car, so the null result comes from which player holds it and not
    // from a failed id lookup.
    game->scriptGame->defaultPlayer.current = car->id;
    EXPECT_EQ(FindLocalVehicle(), nullptr);

    // The state that found the car is restored first, so that the null below can only come from
    // the deleted game.
    game->scriptGame->currentPlayer = player;
    player->current = car->id;
    GetGameFlow()->DeleteCurrentGame();
    EXPECT_EQ(FindLocalVehicle(), nullptr);
    EXPECT_EQ(HudGame(), nullptr);
}

TEST_F(HudLookupsTest, CurrentFinishIsTheLastOfTheList) {
    EXPECT_EQ(FindCurrentFinish(), nullptr);
    AddFinish();
    kxFinish* last = AddFinish();
    EXPECT_EQ(FindCurrentFinish(), last);
}

TEST_F(HudLookupsTest, EntriesByPlaceAndTheirCars) {
    kxCar* car = AddCar();
    // The three ids cover a car, an id with no entity, and an entity that is no car.
    kxFinish* finish = AddFinish({car->id, 777777, game->camera->id});
    // The fixture numbers places in list order, 0, 1, 2. Exchanging the outer two makes place and
    // index differ, so a lookup that went by index alone would return the wrong entry.
    finish->entries[0].place = 2;
    finish->entries[2].place = 0;
    EXPECT_EQ(EntryAtPlace(*finish, 2), &finish->entries[0]);
    EXPECT_EQ(EntryAtPlace(*finish, 0), &finish->entries[2]);
    // With places 2, -1 and 0, place 1 has no holder and the lookup falls back to index 1. Place 5
    // has neither a holder nor an index and gives null, while -1 is found as a stored place.
    finish->entries[1].place = -1;
    EXPECT_EQ(EntryAtPlace(*finish, 1), &finish->entries[1]); // nobody holds place 1: entry 1
    EXPECT_EQ(EntryAtPlace(*finish, 5), nullptr);
    EXPECT_EQ(EntryAtPlace(*finish, -1), &finish->entries[1]);

    EXPECT_EQ(EntryCar(*finish, finish->entries[0]), car);
    EXPECT_EQ(EntryEntity(*finish, finish->entries[1]), nullptr);
    EXPECT_EQ(EntryEntity(*finish, finish->entries[2]), game->camera);
    EXPECT_EQ(EntryCar(*finish, finish->entries[2]), nullptr);
}

// The selection is (local + offset) % count with the sign of the sum kept: 5 + 1 of 6 gives 0, and
// 0 - 7 of 6 gives -1, not 5. Callers therefore have to expect negative results. A count of 0
// gives -1 without dividing.
TEST(HudSelectedEntry, RemainderTruncatesTowardZero) {
    struct Case {
        std::int32_t local, offset, count, selected;
    };
    for (const Case& c : {Case{5, 1, 6, 0}, Case{0, -1, 6, -1}, Case{2, 3, 4, 1}, Case{0, -7, 6, -1},
                          Case{1, -3, 6, -2}, Case{3, 0, 6, 3}, Case{0, 0, 0, -1}}) {
        EXPECT_EQ(SelectedEntry(c.local, c.offset, c.count), c.selected)
            << c.local << " + " << c.offset << " of " << c.count;
    }
}

class HudBasicsTest : public HudFixture {
protected:
    // Made straight from their factories, so these tests do not depend on the registry or on the
    // loader having run.
    std::unique_ptr<MessageHandler> pause = MakePauseFunc();
    std::unique_ptr<MessageHandler> message = MakeHUDMessage();
    std::unique_ptr<MessageHandler> bonus = MakeRaceBonus();

    void Click(const VarTree& params) {
        kxMenuClicked click;
        click.Params = params;
        Send(*pause, kxMenuClickedName, click);
    }
    // Returns what the payload holds after the message, which is its initial value if the handler
    // leaves it alone.
    std::uint8_t Enabled() {
        kxMenuEnabled ask;
        Send(*pause, kxMenuEnabledName, ask);
        return ask.Enabled;
    }
};

TEST_F(HudBasicsTest, PauseWorksOnlyWithoutNetwork) {
    EXPECT_EQ(Enabled(), 1);
    root->client = std::make_unique<NullClientLink>();
    EXPECT_EQ(Enabled(), 0);
    // The client goes before the server comes, so that each link is shown to disable pausing by
    // itself.
    root->client.reset();
    root->server = std::make_unique<NullServerLink>();
    EXPECT_EQ(Enabled(), 0);
    root->server.reset();
    EXPECT_EQ(Enabled(), 1);
}

TEST_F(HudBasicsTest, PauseClicksSetClearOrToggleThePausedFlag) {
    struct Case {
        const char16_t* pause; // null: no attribute
        std::uint8_t before, after;
    };
    // "1" and "0" set the flag whatever it was before, and "7" is stored as 1. Without the
    // attribute the flag flips, hence one case from each state.
    for (const Case& c : {Case{u"1", 0, 1}, Case{u"1", 1, 1}, Case{u"0", 1, 0}, Case{u"0", 0, 0},
                          Case{u"7", 0, 1}, Case{nullptr, 0, 1}, Case{nullptr, 1, 0}}) {
        game->paused = c.before;
        Click(c.pause != nullptr ? Params({{u"Pause", c.pause}}) : VarTree());
        EXPECT_EQ(game->paused, c.after)
            << (c.pause != nullptr ? ToNarrow(c.pause) : "none") << " from " << int(c.before);
    }
}

TEST_F(HudBasicsTest, PauseOverlayFadesWithTheGame) {
    // Only alpha is scaled by the fade: the incoming 0.8 times 0.5 gives 0.4, while red stays at
    // 0.2.
    game->pauseFade = 0.5f;
    const kxMenuColor colour = Colour(*pause);
    EXPECT_FLOAT_EQ(colour.A, 0.4f);
    EXPECT_EQ(colour.R, 0.2f);
    game->pauseFade = 0.0f;
    EXPECT_EQ(Colour(*pause).A, 0.0f);

    GetGameFlow()->DeleteCurrentGame();
    // Without a game there is no fade to apply, so the incoming alpha stays as it is instead of
    // dropping to 0.
    EXPECT_EQ(Colour(*pause).A, 0.8f);
    Click(VarTree()); // nothing to pause
    EXPECT_EQ(Enabled(), 1);
}

TEST_F(HudBasicsTest, MessageIsTheGamesFirstOrEmpty) {
    // A game with no messages empties the text, whereas having no game leaves the item's own text
    // in place.
    EXPECT_EQ(ToNarrow(Text(*message, u"from the file")), "");
    game->scriptGame->messages = {{1, u"Checkpoint!"}, {2, u"Next"}};
    EXPECT_EQ(ToNarrow(Text(*message, u"from the file")), "Checkpoint!");
    GetGameFlow()->DeleteCurrentGame();
    EXPECT_EQ(ToNarrow(Text(*message, u"from the file")), "from the file");
}

TEST_F(HudBasicsTest, BonusLeavesThePosition) {
    // 7 and 9 are the coordinates the helper puts into the payload, so getting them back means
    // they were not changed.
    const Vec2 at = Position(*bonus);
    EXPECT_EQ(at.x, 7.0f);
    EXPECT_EQ(at.y, 9.0f);
}

// The loader registers each function under its class name, answering its own messages and no other,
// so an item keeps what its file gave it for the rest; only the mirror also answers kxConfigFunc's.
TEST_F(HudBasicsTest, LoaderRegistersTheFunctionsWithoutFallBack) {
    LoadRacingHudFunctions();
    const RegistryName& text = kxMenuTextName;
    const RegistryName& value = kxMenuValueName;
    const RegistryName& colour = kxMenuColorName;
    const RegistryName& pos = kxMenuPosName;
    const RegistryName& image = kxMenuImageName;
    const RegistryName& begin = kxMenuBeginRenderName;
    const RegistryName& end = kxMenuEndRenderName;
    const RegistryName& clicked = kxMenuClickedName;
    const RegistryName& enabled = kxMenuEnabledName;
    const RegistryName& items = kxMenuItemUpdateItemsName;
    const RegistryName& initSelection = kxMenuItemInitSelectionName;
    const RegistryName& selection = kxMenuItemSelectionChangedName;
    const RegistryName& valueChanged = kxMenuItemValueChangedName;
    struct Case {
        const char16_t* name;
        std::vector<const RegistryName*> answers;
    };
    const std::vector<Case> cases = {
        {u"kxMenuRotator", {&begin, &end}},
        {u"kxMenuPosition", {&pos}},
        {u"kxPlayerSpeed", {&text, &value}},
        {u"kxPlayerRPM", {&text, &value}},
        {u"kxPlayerGear", {&colour, &text, &value}},
        {u"kxPlayerBoost", {&value}},
        {u"kxPlayerMirror", {&colour, &image, &initSelection, &selection, &value, &valueChanged}},
        {u"kxPlayerMap", {&pos, &colour, &image, &begin, &end}},
        {u"kxPlayerCrosshair", {&pos}},
        {u"kxPlayerRacePos", {&text}},
        {u"kxPlayerRaceLap", {&text}},
        {u"kxRaceTime", {&text}},
        {u"kxRacePlayers", {&items}},
        {u"kxRaceNextPlayer", {&text}},
        {u"kxRacePrevPlayer", {&text}},
        {u"kxRaceWrongWay", {&colour}},
        {u"kxRaceResultsHelpLine", {&text}},
        {u"kxRaceResultsName", {&text}},
        {u"kxRaceResultsPlace", {&text}},
        {u"kxRaceResultsTopSpeed", {&text, &value}},
        {u"kxRaceResultsFastestLap", {&text}},
        {u"kxRaceResultsTotalTime", {&text}},
        {u"kxRaceResultsPrevCar", {&clicked}},
        {u"kxRaceResultsNextCar", {&clicked}},
        {u"kxRaceResultsContinue", {&clicked}},
        {u"kxRaceConnectionInterrupted", {&colour}},
        {u"kxRaceBonus", {&pos}},
        {u"kxPauseFunc", {&clicked, &enabled, &colour}},
        {u"kxHUDMessage", {&text}},
        {u"kxPlayerInCar", {&colour}},
        {u"kxPlayerInRace", {&colour}},
    };
    // Only messages in this list are compared. A new menu message has to be added here as well, or
    // a function that wrongly answers it goes unnoticed.
    const RegistryName* menuMessages[] = {&text,          &value,     &colour,      &pos,     &image,
                                          &begin,         &end,       &clicked,     &enabled, &items,
                                          &initSelection, &selection, &valueChanged};
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.name));
        MessageHandler* function = LookupMenuFunc(c.name);
        // The pointer is used right below, so a missing name ends the test here.
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(ToNarrow(function->GetClassName()), ToNarrow(c.name));
        EXPECT_TRUE(function->IsA(MenuFuncId(c.name)));
        // Wrapping one side in WString compares the characters; two plain literals would compare
        // addresses.
        EXPECT_EQ(function->IsA(MenuFuncId(u"kxConfigFunc")), c.name == WString(u"kxPlayerMirror"));
        for (const RegistryName* message : menuMessages) {
            // Both lists hold addresses of the same name objects, so finding a pointer is enough
            // and no text is compared.
            const bool listed = std::find(c.answers.begin(), c.answers.end(), message) != c.answers.end();
            EXPECT_EQ(function->HasHandler(message->id), listed) << ToNarrow(message->name);
        }
    }
    // Loading a second time must keep the registered object, or pointers looked up earlier would
    // no longer match the registry.
    MessageHandler* first = LookupMenuFunc(u"kxPlayerSpeed");
    LoadRacingHudFunctions();
    EXPECT_EQ(LookupMenuFunc(u"kxPlayerSpeed"), first);

    // The speed function has no colour handler, so the call returns 0 and the payload keeps its
    // alpha.
    kxMenuColor unanswered;
    unanswered.A = 0.3f;
    EXPECT_EQ(first->HandleMessage(kxMenuColorName.id, &unanswered, sizeof unanswered, 0), 0u);
    EXPECT_EQ(unanswered.A, 0.3f);
}

} // namespace
