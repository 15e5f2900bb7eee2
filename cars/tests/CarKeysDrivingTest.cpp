// The fixture's coupe driven by the human driver with scripted keys on the shipped bindings, in game
// frames on the flat fixture world: it drives off, turns round a corner, crashes into the wall and is
// set right on its wheels by the respawn key.

#include "cars/tests/CarWorldFixture.h"
#include "cars/tests/ScriptedKeysFixture.h"
#include "core/objects/Scene.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "triggers/EntityEvents.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr float PI = 3.1415927f;

// Counts the damage reports of the car it listens to.
const RegistryName damageNoteName("kxTestDamageNote");
class DamageNote : public EngineObject<DamageNote, MessageHandler, damageNoteName> {
public:
    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId messageId, void*, std::uint32_t, std::uint32_t) override {
        damaged += messageId == kxEntityDamagedName.id ? 1 : 0;
        return 1;
    }
    int damaged = 0;
};

class CarKeysDrivingTest : public CarWorldFixture, protected ScriptedKeys {
protected:
    void SetUp() override {
        CarWorldFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        CarWorldFixture::TearDown();
        context.game.reset();
        Stop();
    }

    // The coupe at the origin, its nose toward +z (the wall on its right), driven by a human driver
    // through its player.
    kxCar& HumanCar() {
        kxCar& car = *SpawnCar({}, {0.0f, 1.0f, 0.0f, 0.0f});
        car.computerDriven = 0;
        auto* player = new kxPlayer(game);
        game->ContextScene()->Add(player);
        player->entities = {car.id};
        player->current = car.id;
        car.owningPlayer = player;
        driver = new kxHumanDriver(game);
        game->ContextScene()->Add(driver);
        driver->Possess(player, game->camera);
        return car;
    }
    // Game frames of 1/75 s: the keys read and handed to the car, then the fixture's frame.
    void Drive(float seconds) {
        for (int i = 0; i < static_cast<int>(seconds / STEP + 0.5f); ++i) {
            input->Update(STEP);
            kxUpdatePayload step{STEP};
            driver->HandleMessage(kxUserInputName.id, &step, sizeof step, 0);
            Frame();
        }
    }
    // The nose's angle from +z toward +x, in degrees (the nose is the body's -z axis).
    static float Heading(kxCar& car) {
        Matrix44 r;
        car.body->GetRotationMatrix(r);
        return std::atan2(-r.At(2, 0), -r.At(2, 2)) * 180.0f / PI;
    }
    static float Up(kxCar& car) {
        Matrix44 r;
        car.body->GetRotationMatrix(r);
        return r.At(1, 1);
    }

    kxHumanDriver* driver = nullptr;
};

TEST_F(CarKeysDrivingTest, ForwardDrivesAroundACornerIntoTheWallAndTheRespawnKeySetsItRight) {
    kxCar& car = HumanCar();
    auto* note = new DamageNote();
    game->ContextScene()->Add(note);
    car.OnAddEntityListener(note->id);
    Drive(0.5f); // settled on its wheels

    // Forward drives off along the nose.
    HoldKey(u"KXK_UP", true);
    Drive(2.0f);
    EXPECT_GT(ForwardSpeed(car), 50.0f);
    EXPECT_GE(car.controls.gear, 1);
    EXPECT_GT(Position(car).z, 50.0f);
    EXPECT_NEAR(Heading(car), 0.0f, 5.0f);
    EXPECT_TRUE(car.HasGroundContact());

    // A held steer key turns it right, round the corner toward the wall.
    HoldKey(u"KXK_RIGHT", true);
    for (int i = 0; i < 40 && Heading(car) < 75.0f; ++i) {
        Drive(0.1f);
    }
    EXPECT_GT(Heading(car), 60.0f);
    EXPECT_GT(Up(car), 0.9f) << "round the corner on its wheels";
    HoldKey(u"KXK_RIGHT", false);

    // Driving on into the wall crashes it.
    const float full = car.hitpoints;
    ASSERT_EQ(note->damaged, 0);
    for (int i = 0; i < 100 && note->damaged == 0; ++i) {
        Drive(0.1f);
    }
    EXPECT_GT(note->damaged, 0);
    EXPECT_LT(car.hitpoints, full);
    EXPECT_GT(Position(car).x, WALL_X - 60.0f) << "at the wall";
    EXPECT_LT(Position(car).x, WALL_X);
    HoldKey(u"KXK_UP", false);
    Drive(1.0f);

    // Thrown on its side, the respawn key sets it back on its wheels where it last stood on them.
    car.body->SetRotation({0.0f, 0.0f, std::sin(PI / 4.0f), std::cos(PI / 4.0f)});
    car.body->SetPosition(Vec3Add(Position(car), {0.0f, 10.0f, 0.0f}));
    ASSERT_LT(Up(car), 0.1f);
    HoldKey(u"KXK_R", true);
    Drive(0.1f);
    HoldKey(u"KXK_R", false);
    Drive(3.0f);
    EXPECT_GT(Up(car), 0.99f);
    EXPECT_TRUE(car.HasGroundContact());
    EXPECT_LT(Position(car).x, WALL_X);
    EXPECT_LT(Speed(car), 5.0f);
}

} // namespace
