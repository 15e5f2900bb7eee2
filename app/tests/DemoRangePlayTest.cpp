// The demo firing range of the build's data folder played in-process on the Direct3D 9 device over
// OpenGL (llvmpipe when headless): the backdrop game runs under the main menu, scripted clicks pick
// Vehicles and the firing range, and the mouse aims and fires the gun car's roof turret: the chain gun
// held for a second brings the boss's hit points down, the second button fires a rocket and the third
// the cannon, whose shot into the street shows an explosion. Throughout, the game camera chases the car
// with a level view.

#include "app/tests/DemoGameFixture.h"
#include "cars/Car.h"
#include "cars/commands/ChopperBoss.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/Turret.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The main menu's Vehicles entry and the vehicles page's firing range.
constexpr int DEMO_RANGE_PLAY_TEST_VEHICLES_X = 200;
constexpr int DEMO_RANGE_PLAY_TEST_VEHICLES_Y = 346;
constexpr int RANGE_X = 400;
constexpr int RANGE_Y = 246;
// Mouse movement (the car turns its turret 0.001 radians a unit): up toward the boss, then down into
// the street.
constexpr int AIM_UP = -130;
constexpr int AIM_DOWN = 400;
// The chase cameras sit some 50 units behind and above the car; the car is 40 long.
constexpr float CHASE_DISTANCE = 25.0f;

class DemoRangePlayTest : public DemoGameFixture {
protected:
    std::size_t Count(GameMLP& game, NameId classId) {
        std::size_t count = 0;
        for (const auto& [id, object] : game.scene->idMap) {
            count += object->IsA(classId) ? 1 : 0;
        }
        return count;
    }
    // The game camera chases the car: its view level (the up axis near the world's, not rolled about
    // the view) and from outside the car. A car without its camera modes gets the default one, which
    // sits in the middle of the car and shakes the view about by a radian each frame.
    void ExpectChaseView(GameMLP& game, kxCar& car, const char* step) {
        SCOPED_TRACE(step);
        ASSERT_NE(game.camera, nullptr);
        EXPECT_EQ(game.camera->target, car.id);
        const Matrix44 axes = QuatToMatrix44(QuatConjugate(game.camera->Rotation));
        const Vec3 right = Vec3::TransformNormal({1.0f, 0.0f, 0.0f}, axes);
        const Vec3 up = Vec3::TransformNormal({0.0f, 1.0f, 0.0f}, axes);
        EXPECT_LT(std::fabs(right.y), 0.05f) << "the view is rolled";
        EXPECT_GT(up.y, 0.9f) << "the view is tipped";
        EXPECT_GT(Vec3::Length(Vec3Sub(game.camera->Position, car.GetPosition())), CHASE_DISTANCE)
            << "the camera is inside the car";
    }
    void Aim(int dy) {
        source.MouseMove(0, dy);
        Frames(3);
    }
};

TEST_F(DemoRangePlayTest, TheGunCarShootsTheBossAndTheStreet) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(DEMO_RANGE_PLAY_TEST_VEHICLES_X, DEMO_RANGE_PLAY_TEST_VEHICLES_Y);
    ClickAt(RANGE_X, RANGE_Y);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Range.kxScript");

    kxHumanDriver* driver = nullptr;
    for (int frame = 0; frame < 300 && driver == nullptr; ++frame) {
        Frame();
        const std::vector<kxHumanDriver*> drivers = All<kxHumanDriver>(*game);
        driver = drivers.empty() ? nullptr : drivers.front();
    }
    ASSERT_NE(driver, nullptr);
    kxPlayer* player = driver->GetPlayer();
    ASSERT_NE(player, nullptr);
    auto* car = dynamic_cast<kxCar*>(game->scene->Find(player->current));
    ASSERT_NE(car, nullptr);
    // The roof turret's base and its three barrels, each barrel armed.
    ASSERT_EQ(car->turrets.size(), 4u);
    for (std::size_t i = 1; i < car->turrets.size(); ++i) {
        EXPECT_NE(static_cast<kxTurret*>(car->turrets[i])->weapon, 0u);
    }
    const std::vector<kxChopperBoss*> bosses = All<kxChopperBoss>(*game);
    ASSERT_EQ(bosses.size(), 1u);
    kxChopperBoss* boss = bosses.front();
    EXPECT_EQ(All<kxCar>(*game).size(), 2u) << "the player's gun car and the chaser";
    Frames(10);
    ExpectChaseView(*game, *car, "loaded");

    // Up toward the boss, the chain gun held for a second.
    Aim(AIM_UP);
    const float full = boss->hitpoints;
    source.MouseButton(0, true);
    Frames(30);
    source.MouseButton(0, false);
    EXPECT_GT(Count(*game, kxNewBulletName.id), 0u);
    Frames(10);
    EXPECT_LT(boss->hitpoints, full) << "the bullets hit the boss";
    ExpectChaseView(*game, *car, "after the chain gun");

    // A rocket from the second button.
    const std::size_t rockets = FiredBy<kxNewRocket>(*game, car->id);
    source.MouseButton(1, true);
    Frame();
    source.MouseButton(1, false);
    Frame();
    EXPECT_EQ(FiredBy<kxNewRocket>(*game, car->id), rockets + 1);
    ExpectChaseView(*game, *car, "after the rocket");

    // Down into the street: the cannon's shot there shows an explosion.
    Aim(AIM_DOWN);
    Frames(10);
    const std::size_t before = Count(*game, kxExplosionName.id);
    source.MouseButton(2, true);
    Frame();
    source.MouseButton(2, false);
    Frame();
    EXPECT_GT(Count(*game, kxExplosionName.id), before) << "the cannon's shot explodes in the street";
    ExpectChaseView(*game, *car, "after the cannon");
}

} // namespace
