// The ship: speed and turning, the player's keys and weapon group, the mouse aim of its turrets, the
// shared model, no collision and no damage.

#include "vehicles/Ship.h"

#include "core/input/KeyControl.h"
#include "core/objects/Payloads.h"
#include "core/tests/FolderFixture.h"
#include "game/drivers/HumanDriver.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/ScriptedInput.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Turret.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Tests a ship through the messages it gets in play: human input sets throttle, steering, weapon
// group and aim, and updates turn these into motion. The fixture saves a small model with a hull
// and one turret, builds a game around it and points the global key bindings at scripted codes.
// Update and HumanInput address one ship directly, so other ships in the scene stand still, and
// input has effect only after HumanInput is sent. Bindings, input system and vehicle definitions
// are global, so TearDown puts them back.
constexpr float SHIP_DT = 1.0f / 60.0f;

class ShipTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Definitions are kept between tests, so old ones are dropped before the new model is
        // written.
        ReleaseVehicleDefinitions();
        ASSERT_TRUE(
            BoxModel(u"Ships\\Test\\Body.KXM", {{u"HULL", {0.0f, 0.0f, 0.0f}, {20.0f, 10.0f, 60.0f}},
                                                {u"TURRET",
                                                 {0.0f, 12.0f, -20.0f},
                                                 {3.0f, 2.0f, 3.0f},
                                                 u"ENTITY kxTurret\nWEAPONID 1\nLIMITX 180\nLIMITY 90"}})
                .Save());
        t = std::make_unique<VehicleTestGame>();
        TheInputSystem = &input;
        // Both codes of each binding are saved, and the second is unbound so that only the
        // scripted code can trigger the key.
        for (KeyControl* key : {&ForwardKey, &ReverseKey, &LeftKey, &RightKey}) {
            saved.push_back({key->keys[0], key->keys[1]});
            key->keys[1] = UNBOUND_KEY;
        }
        ForwardKey.keys[0] = FORWARD;
        ReverseKey.keys[0] = REVERSE;
        LeftKey.keys[0] = LEFT;
        RightKey.keys[0] = RIGHT;
    }
    void TearDown() override {
        // The order must match the list in SetUp, since the saved codes are paired by index. The
        // loop runs over what was saved, so a SetUp that stopped early restores nothing.
        KeyControl* keys[] = {&ForwardKey, &ReverseKey, &LeftKey, &RightKey};
        for (std::size_t i = 0; i < saved.size(); ++i) {
            keys[i]->keys[0] = saved[i].first;
            keys[i]->keys[1] = saved[i].second;
        }
        TheInputSystem = nullptr;
        // The game goes before the definitions, because its ships use the model that the
        // definition owns.
        t.reset();
        ReleaseVehicleDefinitions();
        FolderFixture::TearDown();
    }

    // The type is the folder name under Ships where SetUp saved the model.
    kxShip* Spawn(float hp = 100.0f) {
        VehicleSpawnData spawn;
        spawn.type = u"Test";
        spawn.hp = hp;
        return t->Add(new kxShip(t->game, spawn));
    }
    static void Update(kxShip& ship, float dt = SHIP_DT) {
        kxUpdatePayload update{dt};
        ship.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    static void HumanInput(kxShip& ship) {
        kxHumanInput human;
        ship.HandleMessage(kxHumanInputName.id, &human, sizeof human, 0);
    }
    // The angle about the up axis, 0 for an unrotated ship. Only differences of it are used, and
    // without a sign.
    static float Heading(kxShip& ship) {
        const Matrix34 r = QuatToMatrix34(ship.Rotation());
        return std::atan2(r.At(2, 0), r.At(2, 2));
    }

    static constexpr std::uint32_t FORWARD = 0x11;
    static constexpr std::uint32_t REVERSE = 0x1F;
    static constexpr std::uint32_t LEFT = 0x1E;
    static constexpr std::uint32_t RIGHT = 0x20;
    ScriptedInput input;
    std::unique_ptr<VehicleTestGame> t;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> saved;
};

TEST_F(ShipTest, SpeedFollowsTheThrottleSlowly) {
    kxShip* ship = Spawn();
    input.held = {FORWARD};
    for (int i = 0; i < 20 * 60; ++i) {
        HumanInput(*ship);
        Update(*ship);
    }
    // After 20 s the speed has reached 63.2 percent of 250, about 158, as an approach with a time
    // constant of 20 s does. The sign is turned because the nose points along -Z.
    EXPECT_NEAR(-ship->velocity.z, 0.632f * 250.0f, 2.0f);
    EXPECT_LT(ship->Position().z, -1000.0f) << "along the nose";
    EXPECT_EQ(ship->Position().y, 0.0f) << "level: it keeps its height";

    kxShip* back = Spawn();
    input.held = {REVERSE};
    // One input message is enough: the throttle stays at -1 through the updates that follow.
    HumanInput(*back);
    EXPECT_EQ(back->throttle, -1.0f);
    for (int i = 0; i < 60; ++i) {
        Update(*back);
    }
    EXPECT_GT(back->velocity.z, 0.0f) << "backwards";
}

TEST_F(ShipTest, TurnRateGrowsWithSpeed) {
    for (const float speed : {0.0f, 250.0f}) {
        SCOPED_TRACE(speed);
        kxShip* ship = Spawn();
        ship->steer = 1.0f;
        // Setting the smoothed value too skips the build-up of the steering, so one step shows the
        // full rate.
        ship->smoothedSteer = 1.0f;
        // The throttle matches the speed, so the ship neither speeds up nor slows down during the
        // step.
        ship->throttle = speed / 250.0f;
        ship->velocity = {0.0f, 0.0f, -speed};
        const float before = Heading(*ship);
        Update(*ship, 0.1f);
        // The rate is 0.1 radians a second at rest and 0.3 at 250, so the step of 0.1 s turns it
        // by 0.01 or 0.03.
        const float expected = speed == 0.0f ? 0.1f : 0.3f;
        EXPECT_NEAR(std::fabs(Heading(*ship) - before), expected * 0.1f, 1e-4f);
        ship->Release();
    }
}

TEST_F(ShipTest, WeaponGroupKeys) {
    kxShip* ship = Spawn();
    EXPECT_EQ(ship->weaponGroup, 1u);
    input.pressed = {kxShip::KEY_2};
    HumanInput(*ship);
    EXPECT_EQ(ship->weaponGroup, 2u);
    input.pressed = {kxShip::KEY_3};
    HumanInput(*ship);
    // The group is a bit mask, so the third group is 4 and not 3.
    EXPECT_EQ(ship->weaponGroup, 4u);
    input.pressed = {kxShip::KEY_1};
    HumanInput(*ship);
    EXPECT_EQ(ship->weaponGroup, 1u);
    input.pressed = {kxShip::KEY_2, kxShip::KEY_3};
    HumanInput(*ship);
    EXPECT_EQ(ship->weaponGroup, 4u) << "3 wins in one frame";
}

TEST_F(ShipTest, TheMouseTurnsTheAimAndTheTurrets) {
    kxShip* ship = Spawn();
    ASSERT_EQ(ship->turrets.size(), 1u);
    input.move[0] = 100.0f;
    HumanInput(*ship);
    Vec3 axis;
    float angle = 0.0f;
    QuatToAxisAngle(ship->aim, axis, angle);
    // A mouse movement of 100 turns the aim by 0.1 radians, 0.001 for each unit.
    EXPECT_NEAR(std::fabs(angle), 0.1f, 1e-4f);
    // The axis is not normalized: it is the vector part of the quaternion, whose length is the
    // sine of half the angle.
    EXPECT_NEAR(std::fabs(axis.y), std::sin(0.05f), 1e-4f) << "about the up axis";
    input.move[0] = 0.0f;
    auto* turret = dynamic_cast<kxTurret*>(ship->turrets[0]);
    ASSERT_NE(turret, nullptr);
    const float yaw = turret->yaw;
    // The ship is updated first and the scene's final frame follows, over ten rounds, before the
    // turret's yaw is read. LIMITX 180 in the model leaves room for the 0.1 radians.
    for (int i = 0; i < 10; ++i) {
        Update(*ship);
        t->FinalFrame(SHIP_DT);
    }
    EXPECT_NEAR(std::fabs(turret->yaw - yaw), 0.1f, 1e-3f) << "the turret swings to the aim";
}

TEST_F(ShipTest, SharedModelNoCollisionAndHpZeroIgnoresKeys) {
    kxShip* one = Spawn();
    kxShip* two = Spawn();
    ASSERT_NE(one->model, nullptr);
    EXPECT_EQ(one->model, two->model);
    EXPECT_EQ(one->model, one->definition->model.get());
    EXPECT_EQ(one->model->parent, t->game->RenderVariables());
    EXPECT_EQ(one->bodyBox.space, nullptr) << "the box is in no space";
    EXPECT_FALSE(one->HasHandler(kxDamageMessageName.id));
    EXPECT_FALSE(one->HasHandler(kxContactName.id));

    // Through a wall.
    t->Add(new TestBox(t->space, {0.0f, 0.0f, -100.0f}, {500.0f, 500.0f, 10.0f}));
    // At 250 a second the ship would be at -250 after 60 updates, well past the wall at -100.
    one->velocity = {0.0f, 0.0f, -250.0f};
    one->throttle = 1.0f;
    for (int i = 0; i < 60; ++i) {
        Update(*one);
    }
    EXPECT_LT(one->Position().z, -200.0f);

    kxShip* dead = Spawn(0.0f);
    input.held = {FORWARD};
    input.pressed = {kxShip::KEY_3};
    input.move[0] = 50.0f;
    HumanInput(*dead);
    EXPECT_EQ(dead->throttle, 0.0f);
    EXPECT_EQ(dead->weaponGroup, 1u);
    // An aim still at w = 1 has not turned, so the mouse was ignored along with the keys.
    EXPECT_EQ(dead->aim.w, 1.0f);
}

} // namespace
