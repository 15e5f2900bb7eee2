#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "frontend/pages/tests/HudFixture.h"

#include <gtest/gtest.h>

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
    game->scriptGame->defaultPlayer.current = car->id;
    EXPECT_EQ(FindLocalVehicle(), nullptr);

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
    kxFinish* finish = AddFinish({car->id, 777777, game->camera->id});
    finish->entries[0].place = 2;
    finish->entries[2].place = 0;
    EXPECT_EQ(EntryAtPlace(*finish, 2), &finish->entries[0]);
    EXPECT_EQ(EntryAtPlace(*finish, 0), &finish->entries[2]);
    finish->entries[1].place = -1;
    EXPECT_EQ(EntryAtPlace(*finish, 1), &finish->entries[1]); // nobody holds place 1: entry 1
    EXPECT_EQ(EntryAtPlace(*finish, 5), nullptr);
    EXPECT_EQ(EntryAtPlace(*finish, -1), &finish->entries[1]);

    EXPECT_EQ(EntryCar(*finish, finish->entries[0]), car);
    EXPECT_EQ(EntryEntity(*finish, finish->entries[1]), nullptr);
    EXPECT_EQ(EntryEntity(*finish, finish->entries[2]), game->camera);
    EXPECT_EQ(EntryCar(*finish, finish->entries[2]), nullptr);
}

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

} // namespace
