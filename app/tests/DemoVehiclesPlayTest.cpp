// The demo airplane and ship missions of the build's data folder played in-process on the Direct3D 9
// device over OpenGL (llvmpipe when headless): scripted clicks pick Vehicles and the mission. In the
// airplane the first mouse button held fires the nose gun, the "3" key held flies at 750 along the
// nose, and the AI airplanes come at the player firing. In the ship the forward key held moves it and
// the mouse swings its turret's nodes. With KX_SHOT_DIR set the frames are also written there as TGA
// files, to be looked at.

#include "app/tests/DemoGameFixture.h"
#include "core/EngineVideo.h"
#include "core/console/EngineCommands.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "platform/win32/CodePage.h"
#include "render/Model.h"
#include "vehicles/Airplane.h"
#include "vehicles/Ship.h"
#include "vehicles/ai/VehicleAI.h"
#include "vehicles/weapons/Bullet.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The main menu's Vehicles entry and the vehicles page's airplane and ship missions.
constexpr int VEHICLES_PLAY_X = 200;
constexpr int VEHICLES_PLAY_Y = 346;
constexpr int MISSION_X = 400;
constexpr int AIRPLANE_Y = 386;
constexpr int SHIP_Y = 456;
constexpr std::uint32_t KEY_3 = 0x04;
constexpr std::uint32_t VEHICLES_PLAY_KEY_UP = 0xC8;

class DemoVehiclesPlayTest : public DemoGameFixture {
protected:
    // The mission from the vehicles page, then the entity the local player drives once it has made it.
    template <typename T>
    T* PlayerVehicle(GameMLP& game, int missionY, const char16_t* script) {
        ClickAt(VEHICLES_PLAY_X, VEHICLES_PLAY_Y);
        ClickAt(MISSION_X, missionY);
        EXPECT_EQ(game.scriptPath, script);
        for (int frame = 0; frame < 300; ++frame) {
            Frame();
            const std::vector<kxHumanDriver*> drivers = All<kxHumanDriver>(game);
            kxPlayer* player = drivers.empty() ? nullptr : drivers.front()->GetPlayer();
            if (auto* vehicle =
                    player != nullptr ? dynamic_cast<T*>(game.scene->Find(player->current)) : nullptr) {
                return vehicle;
            }
        }
        return nullptr;
    }
    void Shoot(const char* name) {
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> pixels = GrabbedFrame(width, height);
        DemoGameFixture::Shoot(pixels, width, height, name);
    }
};

TEST_F(DemoVehiclesPlayTest, TheAirplaneFliesAndFightsTheAIPilots) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    kxAirplane* plane = PlayerVehicle<kxAirplane>(*game, AIRPLANE_Y, u"Scripts\\Demo\\Airplane.kxScript");
    ASSERT_NE(plane, nullptr);
    ASSERT_TRUE(plane->IsBuilt());
    EXPECT_EQ(plane->turrets.size(), 2u) << "the nose gun and the rocket pod";
    EXPECT_EQ(plane->hp, 100.0f);
    ASSERT_NE(game->camera, nullptr);
    EXPECT_EQ(game->camera->target, plane->id);
    std::vector<kxAirplane*> hunters;
    for (kxAirplane* other : All<kxAirplane>(*game)) {
        if (other != plane) {
            hunters.push_back(other);
        }
    }
    ASSERT_EQ(hunters.size(), 2u);
    EXPECT_EQ(All<kxAI>(*game).size(), 2u);
    EXPECT_EQ(All<kxChopperAI>(*game).size(), 1u);
    Shoot("airplane-start");

    // The first button held: the nose gun fires.
    source.MouseButton(0, true);
    Frames(10);
    EXPECT_GT(FiredBy<kxNewBullet>(*game, plane->id), 0u);
    source.MouseButton(0, false);

    // "3" held: throttle 0.3, toward 750 along the nose.
    const Vec3 before = plane->Position();
    source.Key(KEY_3, true);
    Frames(2);
    source.Key(KEY_3, false);
    EXPECT_FLOAT_EQ(plane->controls.throttle, 0.3f);
    Frames(60);
    EXPECT_EQ(plane->controls.throttle, 0.3f) << "kept without the key";
    const float speed = Vec3::Length(plane->velocity);
    EXPECT_GT(speed, 400.0f) << "63 % of 750 after 2 s";
    EXPECT_LT(speed, 750.0f);
    const Matrix34 r = QuatToMatrix34(plane->Rotation());
    const Vec3 nose{-r.At(2, 0), -r.At(2, 1), -r.At(2, 2)};
    const Vec3 moved = Vec3Sub(plane->Position(), before);
    EXPECT_GT(moved.x * nose.x + moved.y * nose.y + moved.z * nose.z, 300.0f) << "along its nose";

    std::size_t hostile = 0;
    for (int frame = 0; frame < 30 * 8 && hostile == 0; ++frame) {
        Frame();
        for (kxAirplane* hunter : hunters) {
            hostile += FiredBy<kxNewBullet>(*game, hunter->id);
        }
    }
    Shoot("airplane-attacked");
    EXPECT_GT(hostile, 0u) << "an AI airplane fires at the player";
}

TEST_F(DemoVehiclesPlayTest, TheShipSailsAndSwingsItsTurret) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    kxShip* ship = PlayerVehicle<kxShip>(*game, SHIP_Y, u"Scripts\\Demo\\Ship.kxScript");
    ASSERT_NE(ship, nullptr);
    ASSERT_TRUE(ship->IsBuilt());
    ASSERT_EQ(ship->turrets.size(), 2u) << "the base and the barrel, its child";
    ASSERT_NE(ship->model, nullptr);
    ModelNode* base = ship->model->FindNode(u"TURRET_BASE");
    ASSERT_NE(base, nullptr);
    Shoot("ship-start");

    const Vec3 before = ship->Position();
    source.Key(VEHICLES_PLAY_KEY_UP, true);
    Frames(30 * 5);
    source.Key(VEHICLES_PLAY_KEY_UP, false);
    const Vec3 moved = Vec3Sub(ship->Position(), before);
    EXPECT_GT(std::hypot(moved.x, moved.z), 50.0f) << "the ship moves";
    EXPECT_NEAR(moved.y, 0.0f, 1e-2f) << "and keeps its height";

    const Quat rest = base->rotation;
    for (int i = 0; i < 10; ++i) {
        source.MouseMove(40, 0);
        Frame();
    }
    Frames(30);
    Shoot("ship-turret");
    const float turned = std::fabs(base->rotation.x - rest.x) + std::fabs(base->rotation.y - rest.y) +
                         std::fabs(base->rotation.z - rest.z) + std::fabs(base->rotation.w - rest.w);
    EXPECT_GT(turned, 0.05f) << "the mouse swings the turret base";
}

} // namespace
