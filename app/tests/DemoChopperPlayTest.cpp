// The demo chopper mission of the build's data folder played in-process on the Direct3D 9 device over
// OpenGL (llvmpipe when headless): the backdrop game runs under the main menu, scripted clicks pick
// Vehicles and the chopper, the HUD's health bar shows at the bottom left, the first mouse button held on
// the pad shoots the boss (locked on ahead) with the nose gun, the second released fires a rocket, and
// the forward key and the numeric pad's 1 held for two seconds fly it up along its nose. With KX_SHOT_DIR set
// the frames are also written there as TGA files, to be looked at.

#include "app/tests/DemoGameFixture.h"
#include "cars/commands/ChopperBoss.h"
#include "core/EngineVideo.h"
#include "core/console/EngineCommands.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "platform/win32/CodePage.h"
#include "vehicles/Chopper.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Rocket.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The main menu's Vehicles entry and the vehicles page's chopper mission.
constexpr int VEHICLES_X = 200;
constexpr int VEHICLES_Y = 346;
constexpr int CHOPPER_X = 400;
constexpr int CHOPPER_Y = 316;
constexpr std::uint32_t KEY_UP = 0xC8;
constexpr std::uint32_t KEY_KP1 = 0x4F;

class DemoChopperPlayTest : public DemoGameFixture {};

TEST_F(DemoChopperPlayTest, TheChopperShowsItsHudShootsTheBossAndClimbs) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(VEHICLES_X, VEHICLES_Y);
    ClickAt(CHOPPER_X, CHOPPER_Y);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Chopper.kxScript");

    kxChopper* chopper = nullptr;
    for (int frame = 0; frame < 300 && chopper == nullptr; ++frame) {
        Frame();
        const std::vector<kxHumanDriver*> drivers = All<kxHumanDriver>(*game);
        kxPlayer* player = drivers.empty() ? nullptr : drivers.front()->GetPlayer();
        chopper = player != nullptr ? dynamic_cast<kxChopper*>(game->scene->Find(player->current)) : nullptr;
    }
    ASSERT_NE(chopper, nullptr);
    ASSERT_TRUE(chopper->IsBuilt());
    EXPECT_EQ(chopper->turrets.size(), 4u) << "the nose gun, two rocket pods and the bomb launcher";
    const std::vector<kxChopperBoss*> bosses = All<kxChopperBoss>(*game);
    ASSERT_EQ(bosses.size(), 1u);
    kxChopperBoss* boss = bosses.front();
    Frames(10);
    ASSERT_NE(game->camera, nullptr);
    EXPECT_EQ(game->camera->target, chopper->id);
    EXPECT_EQ(game->camera->GetMode(), 0u) << "the mission's camera: preset 0, behind and above";

    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels = GrabbedFrame(width, height);
    Shoot(pixels, width, height, "chopper-start");
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    // The health bar, full, at the bottom left: green.
    const std::uint32_t bar = pixels[static_cast<std::size_t>(HEIGHT - 11) * WIDTH + 30];
    EXPECT_GT((bar >> 8) & 0xFF, 150u) << std::hex << bar;
    EXPECT_LT((bar >> 16) & 0xFF, 100u) << std::hex << bar;
    EXPECT_LT(bar & 0xFF, 100u) << std::hex << bar;

    // The first button held on the pad: the lock on the boss ahead and above, the nose gun's bullets on it.
    const float full = boss->hitpoints;
    source.MouseButton(0, true);
    Frames(45);
    EXPECT_EQ(chopper->target, boss->id) << "locked on the boss";
    EXPECT_GT(FiredBy<kxNewBullet>(*game, chopper->id), 0u);
    pixels = GrabbedFrame(width, height);
    Shoot(pixels, width, height, "chopper-firing");
    source.MouseButton(0, false);
    Frames(15);
    EXPECT_LT(boss->hitpoints, full) << "the bullets hit the boss";

    // The second button released: a rocket from a pod.
    const std::size_t rockets = FiredBy<kxNewRocket>(*game, chopper->id);
    source.MouseButton(1, true);
    Frame();
    source.MouseButton(1, false);
    Frame();
    EXPECT_EQ(FiredBy<kxNewRocket>(*game, chopper->id), rockets + 1);
    Frames(5);
    pixels = GrabbedFrame(width, height);
    Shoot(pixels, width, height, "chopper-rocket");

    // Then forward and climb for two seconds: up along the nose (east).
    const Vec3 before = chopper->position;
    source.Key(KEY_UP, true);
    source.Key(KEY_KP1, true);
    Frames(60);
    source.Key(KEY_UP, false);
    source.Key(KEY_KP1, false);
    Frame();
    const Vec3 nose = Vec3Negate(chopper->Axis(2));
    const Vec3 moved = Vec3Sub(chopper->position, before);
    EXPECT_GT(moved.y, 100.0f) << "it climbs";
    EXPECT_GT(moved.x * nose.x + moved.z * nose.z, 50.0f) << "along its nose";
    pixels = GrabbedFrame(width, height);
    Shoot(pixels, width, height, "chopper-climbed");

    EXPECT_EQ(chopper->lives, 3);
}

} // namespace
