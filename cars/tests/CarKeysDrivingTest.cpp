// The fixture's coupe driven by the human driver with scripted keys on the shipped bindings, in game
// frames on the flat fixture world: it drives off, turns round a corner, crashes into the wall and is
// set right on its wheels by the respawn key; it and the demo car keep straight on at full speed.

#include "cars/tests/CarWorldFixture.h"
#include "cars/tests/EngineFolders.h"
#include "cars/tests/ScriptedKeysFixture.h"
#include "core/objects/Scene.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "render/tests/DemoContent.h"
#include "triggers/EntityEvents.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr float CAR_KEYS_DRIVING_TEST_PI = 3.1415927f;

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
    kxCar& HumanCar(CarDefinition* def = nullptr) {
        kxCar& car = *SpawnCar({}, {0.0f, 1.0f, 0.0f, 0.0f}, def);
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
        return std::atan2(-r.At(2, 0), -r.At(2, 2)) * 180.0f / CAR_KEYS_DRIVING_TEST_PI;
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
    car.body->SetRotation(
        {0.0f, 0.0f, std::sin(CAR_KEYS_DRIVING_TEST_PI / 4.0f), std::cos(CAR_KEYS_DRIVING_TEST_PI / 4.0f)});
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

// Forward held for 15 s on the flat ground, by the fixture's coupe and by the demo car as the content
// builder writes it: the gearbox goes up through the gears and stays there (past the top of the torque
// curve first gear pulls nothing), so the car keeps straight on and passes 140 km/h.
class CarTopSpeedTest : public CarKeysDrivingTest, public ::testing::WithParamInterface<const char16_t*> {
protected:
    void TearDown() override {
        CarKeysDrivingTest::TearDown();
        ReleaseCarDefinitions();
    }
};

TEST_P(CarTopSpeedTest, FifteenSecondsOfForwardKeepStraightAndPass140KmH) {
    DemoContent content;
    EngineFolders folders;
    CarDefinition* def = nullptr;
    if (GetParam() != nullptr) {
        LoadCarDefinitions();
        const std::int32_t index = FindCarIndexByName(GetParam(), false);
        ASSERT_GE(index, 0);
        def = CarDefinitions().data[index];
    }
    kxCar& car = HumanCar(def);
    Drive(0.5f);
    HoldKey(u"KXK_UP", true);
    std::int32_t topGear = 0;
    for (int second = 0; second < 15; ++second) {
        Drive(1.0f);
        SCOPED_TRACE(testing::Message() << "after " << second + 1 << " s, gear " << car.controls.gear);
        EXPECT_LT(std::fabs(Heading(car)), 2.0f);
        EXPECT_LT(std::fabs(Position(car).x), 10.0f);
        EXPECT_EQ(car.handbrakeLevel, 0.0f) << "the over-rev rule spins the car";
        EXPECT_GE(car.controls.gear, topGear) << "the gearbox never drops back";
        topGear = std::max(topGear, car.controls.gear);
    }
    EXPECT_GT(ForwardSpeed(car) * 0.36f, 140.0f);
    EXPECT_GE(topGear, 4);
    EXPECT_GT(Up(car), 0.99f);
    EXPECT_TRUE(car.HasGroundContact());
}

// The fixture's coupe (no name) and the demo car by its name.
constexpr const char16_t* TOP_SPEED_CARS[] = {nullptr, u"Demo"};
INSTANTIATE_TEST_SUITE_P(Cars, CarTopSpeedTest, ::testing::ValuesIn(TOP_SPEED_CARS),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                             return std::string(info.param == nullptr ? "TheFixturesCoupe" : "TheDemoCar");
                         });

} // namespace
