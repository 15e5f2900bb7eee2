// The demo chase of the build's data folder played in-process on the Direct3D 9 device over OpenGL
// (llvmpipe when headless): the backdrop game runs under the main menu, a scripted click picks the
// chase, and scripted keys drive the player's car, get out, walk, get back in and drive through the gate
// until the third pass brings the main menu back; the race HUD hides the car's gauges on foot and the
// standings throughout.

#include "app/tests/DemoGameFixture.h"
#include "cars/Car.h"
#include "characters/CharacterImpl.h"
#include "characters/pedestrians/ScriptPed.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/objects/Scene.h"
#include "game/drivers/AIDriver.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "triggers/EntityEvents.h"
#include "triggers/LogicTriggers.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuMessages.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The main menu's chase entry.
constexpr int CHASE_X = 200;
constexpr int CHASE_Y = 496;
// The default keys: forward and back (they walk too), the handbrake and the switch between car and foot.
constexpr std::uint32_t UP_CODE = 200;
constexpr std::uint32_t DEMO_CHASE_PLAY_TEST_SPACE_CODE = 57;
constexpr std::uint32_t E_CODE = 18;

float Distance(const Vec3& a, const Vec3& b) {
    return Vec3::Length(Vec3Sub(a, b));
}

class DemoChasePlayTest : public DemoGameFixture {
protected:
    // The human driver once the chase has made it; null when it does not within the frames.
    kxHumanDriver* AwaitDriver(GameMLP& game, int frameLimit) {
        for (int frame = 0; frame < frameLimit; ++frame) {
            Frame();
            std::vector<kxHumanDriver*> drivers = All<kxHumanDriver>(game);
            if (!drivers.empty()) {
                return drivers.front();
            }
        }
        return nullptr;
    }
    static kxGameMenuItem* Top() {
        return MainMenu->Stack.empty() ? nullptr : MenuItemOf(MainMenu->Stack.back());
    }
    // The alpha the race HUD draws each item of its root panel with, under the name of the item's text
    // function or its first image ("Name=alpha", in file order).
    static std::vector<std::string> HudAlphas() {
        std::vector<std::string> alphas;
        auto* root = dynamic_cast<kxPanel*>(LoadMenu(u"RacingHUD.kxMenu", true, VarTree()));
        if (root == nullptr) {
            return alphas;
        }
        for (kxGameMenuItem* item : root->Children) {
            WString name;
            if (auto* text = dynamic_cast<kxTextButton*>(item)) {
                name = text->TextFunction.Name;
            } else if (auto* image = dynamic_cast<kxImageButton*>(item)) {
                name = image->TextureNames[0];
            }
            if (name.empty()) {
                continue;
            }
            kxMenuColor colour;
            item->HandleMessage(kxMenuColorName.id, &colour, sizeof colour, 0);
            alphas.push_back(ToNarrow(name) + "=" + (colour.A > 0.0f ? "1" : "0"));
        }
        return alphas;
    }
};

// The race HUD's items in the chase, by their text function or image: the gauges while at the wheel,
// none of them on foot; the standings never (the chase is no race), the pause overlay while paused.
std::vector<std::string> ChaseHud(bool inCar) {
    const char* car = inCar ? "1" : "0";
    std::vector<std::string> alphas = {"HudShade.KXT=0",     "kxRushStart=1",      "kxHUDMessage=1",
                                       "HudShade.KXT=0",     "kxPlayerRacePos=0",  "kxPlayerRaceLap=0",
                                       "kxRaceTime=0",       "kxRaceNextPlayer=1", "kxRaceNextPlayer=1",
                                       "kxRacePrevPlayer=1", "kxRacePrevPlayer=1"};
    for (const char* item : {"HudDial.KXT", "HudNeedle.KXT", "kxPlayerGear", "HudDial.KXT", "HudNeedle.KXT",
                             "HudDot.KXT", "kxPlayerSpeed"}) {
        alphas.push_back(std::string(item) + "=" + car);
    }
    return alphas;
}

TEST_F(DemoChasePlayTest, TheChaseIsDrivenWalkedAndPassedThreeTimesToTheMainMenu) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(CHASE_X, CHASE_Y);
    ASSERT_EQ(CurrentGame(), game) << "the same world: the game is reset, not rebuilt";
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Chase.kxScript");

    // The player: the car at the wheel first, the Runner on foot.
    kxHumanDriver* driver = AwaitDriver(*game, 300);
    ASSERT_NE(driver, nullptr);
    kxPlayer* player = driver->GetPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->entities.size(), 2u);
    auto* car = dynamic_cast<kxCar*>(game->scene->Find(player->entities[0]));
    auto* runner = dynamic_cast<kxCharacterImpl*>(game->scene->Find(player->entities[1]));
    ASSERT_NE(car, nullptr);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(player->current, car->id);
    EXPECT_EQ(MainMenu->Visible, 0) << "the chase closes the menu onto the in-game menu";
    EXPECT_EQ(HudAlphas(), ChaseHud(true));

    // The patrol car and the traffic car.
    const std::vector<kxAIDriver*> chasers = All<kxAIDriver>(*game);
    const std::vector<kxTrafficDriver*> followers = All<kxTrafficDriver>(*game);
    ASSERT_EQ(chasers.size(), 1u);
    ASSERT_EQ(followers.size(), 1u);
    auto* chaser = dynamic_cast<GameCar*>(chasers[0]->GetEntity());
    auto* follower = dynamic_cast<GameCar*>(followers[0]->GetEntity());
    ASSERT_NE(chaser, nullptr);
    ASSERT_NE(follower, nullptr);
    const Vec3 chaserFrom = chaser->GetPosition();
    const Vec3 followerFrom = follower->GetPosition();
    const std::vector<kxScriptPed*> walkers = All<kxScriptPed>(*game);
    ASSERT_EQ(walkers.size(), 3u);
    std::vector<Quat> walkersFrom;
    for (kxScriptPed* walker : walkers) {
        EXPECT_NE(walker->targetId, 0u) << "the change gave each Walker the player as its target";
        walkersFrom.push_back(walker->Rotation());
    }

    // Driven east a second and a half, then held by the handbrake until slow enough to get out.
    const Vec3 carFrom = car->GetPosition();
    source.Key(UP_CODE, true);
    Frames(45);
    source.Key(UP_CODE, false);
    EXPECT_GT(car->GetPosition().x, carFrom.x + 20.0f);
    source.Key(DEMO_CHASE_PLAY_TEST_SPACE_CODE, true);
    for (int frame = 0; frame < 150 && Vec3::Length(car->GetLinearVelocity()) >= kxHumanDriver::LEAVE_SPEED;
         ++frame) {
        Frame();
    }
    source.Key(DEMO_CHASE_PLAY_TEST_SPACE_CODE, false);
    ASSERT_LT(Vec3::Length(car->GetLinearVelocity()), kxHumanDriver::LEAVE_SPEED);

    // Out beside the car, a few steps on foot, and back in.
    Tap(E_CODE);
    ASSERT_EQ(player->current, runner->id);
    EXPECT_EQ(HudAlphas(), ChaseHud(false)) << "on foot the car's gauges hide";
    EXPECT_LT(Distance(runner->position, car->GetPosition()), kxHumanDriver::ENTER_DISTANCE);
    const Vec3 stoodAt = runner->position;
    source.Key(UP_CODE, true);
    Frames(10);
    source.Key(UP_CODE, false);
    Frames(5);
    EXPECT_GT(Distance(runner->position, stoodAt), 1.0f) << "the Runner walked";
    ASSERT_LT(Distance(runner->position, car->GetPosition()), kxHumanDriver::ENTER_DISTANCE);
    Tap(E_CODE);
    ASSERT_EQ(player->current, car->id);
    EXPECT_EQ(HudAlphas(), ChaseHud(true));

    EXPECT_GT(Distance(chaser->GetPosition(), chaserFrom), 10.0f) << "the patrol car drives";
    EXPECT_GT(Distance(follower->GetPosition(), followerFrom), 10.0f) << "the traffic car drives";
    int turned = 0;
    for (std::size_t i = 0; i < walkers.size(); ++i) {
        const Quat now = walkers[i]->Rotation();
        const Quat& before = walkersFrom[i];
        turned +=
            std::abs(now.x * before.x + now.y * before.y + now.z * before.z + now.w * before.w) < 0.999f;
    }
    EXPECT_GT(turned, 0) << "the Walkers turn to the player";

    // Forward held: each pass through the gate hurts the car, puts it back at the start and counts; the
    // hurt of the third wrecks it, and the main menu is back on top.
    kxCountTrigger* passes = nullptr;
    for (kxCountTrigger* count : All<kxCountTrigger>(*game)) {
        passes = count->MaxCount == 3 ? count : passes;
    }
    ASSERT_NE(passes, nullptr);
    const std::vector<kxEntityKilledEvent*> kills = All<kxEntityKilledEvent>(*game);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(passes->Count, 0);
    kxGameMenuItem* mainPage = LoadMenu(u"Main.kxMenu", true, VarTree());
    source.Key(UP_CODE, true);
    std::vector<float> hitPointsAtPass;
    float furthest = car->GetPosition().x;
    bool ended = false;
    for (int frame = 0; frame < 30 * 90 && !ended; ++frame) {
        const std::int32_t counted = passes->Count;
        const float hitPoints = car->HitPoints();
        Frame();
        furthest = std::max(furthest, car->GetPosition().x);
        if (passes->Count != counted) {
            ASSERT_EQ(passes->Count, counted + 1);
            // Down by the gate's damage, to the floor of a wreck at most.
            EXPECT_LE(car->HitPoints(), std::max(hitPoints - 350.0f, 0.1f))
                << "pass " << passes->Count << " hurts";
            EXPECT_LT(car->GetPosition().x, furthest - 200.0f) << "and goes back to the start";
            EXPECT_EQ(kills[0]->subject != 0, passes->Count == 3) << "the third pass wrecks the car";
            hitPointsAtPass.push_back(car->HitPoints());
            furthest = car->GetPosition().x;
        }
        ended = MainMenu->Visible != 0;
    }
    source.Key(UP_CODE, false);
    ASSERT_TRUE(ended) << "the chase ends within 90 s of game time; passes: " << passes->Count;
    EXPECT_EQ(passes->Count, 3);
    ASSERT_EQ(hitPointsAtPass.size(), 3u);
    EXPECT_EQ(kills[0]->subject, car->id);
    EXPECT_NE(mainPage, nullptr);
    EXPECT_EQ(Top(), mainPage) << "the main menu is back on top";
}

} // namespace
