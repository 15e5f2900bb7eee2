// The race driver on test cars, and the test car itself.

#include "core/UpdatePayload.h"
#include "core/tests/TestScene.h"
#include "game/drivers/Player.h"
#include "game/tests/TestCar.h"
#include "world/WorldMessages.h"

#include <gtest/gtest.h>

namespace {

void Send(MessageHandler& to, NameId message, std::uint8_t b0, std::uint8_t b2, std::uint8_t b3,
          std::uint8_t b4) {
    std::uint8_t input[CAR_INPUT_SIZE] = {b0, 0, b2, b3, b4};
    to.HandleMessage(message, input, CAR_INPUT_SIZE, 0);
}

void Update(MessageHandler& to, float dt) {
    kxUpdatePayload update{dt};
    to.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
}

} // namespace

// Throttle in first gear drives it along its negative third axis; a positive steer turns it toward
// negative x, and SteerAngleTo then asks for a positive steer toward a point on that side.
TEST(TestCarTest, AppliesInputAndMoves) {
    TestScene scene;
    auto* car = new TestCar();
    scene.Add(car);
    kxDriver* driver = new kxDriver();
    scene.Add(driver);
    auto* player = new kxPlayer();
    scene.Add(player);
    player->driver = driver->id;
    car->owningPlayer = player;

    Send(*car, kxCarInputName.id, 15, 0, 0, 16 | 1);
    EXPECT_FLOAT_EQ(car->controls.throttle, 1.0f);
    EXPECT_EQ(car->controls.gear, 1);
    EXPECT_EQ(car->inputReceived, 1);
    for (int i = 0; i < 10; ++i) {
        Update(*car, 0.1f);
    }
    EXPECT_NEAR(car->position.x, 0.0f, 1e-3f);
    EXPECT_LT(car->position.z, -100.0f);
    EXPECT_GT(car->speed, 300.0f);

    Send(*car, kxCarInputName.id, 15, 0, 127, 16 | 1);
    EXPECT_FLOAT_EQ(car->controls.steer, 1.0f);
    Update(*car, 0.1f);
    EXPECT_LT(car->velocity.x, 0.0f);

    // A point to the car's right (negative x) ahead: positive steering; in neutral none.
    car->rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    const Vec3 toTarget{1.0f, 0.0f, 1.0f}; // from the point to the car
    EXPECT_GT(car->SteerAngleTo(Vec3Scale(toTarget, 0.7071f)), 0.0f);
    // Brake and reverse gear (field 15), a reset request (bit 6).
    Send(*car, kxCarInputName.id, 0, 15, 0, 16 | 15 | 64);
    EXPECT_EQ(car->controls.gear, -1);
    EXPECT_FLOAT_EQ(car->controls.brake, 1.0f);
    EXPECT_EQ(car->resets, 1);

    // Without an enabled driver the gear and the reset stay; disabled input changes nothing.
    driver->enabled = 0;
    Send(*car, kxCarInputName.id, 15, 0, 0, 16 | 1 | 64);
    EXPECT_EQ(car->controls.gear, -1);
    EXPECT_EQ(car->resets, 1);
    car->inputEnabled = 0;
    Send(*car, kxCarInputName.id, 0, 0, 0, 16);
    EXPECT_FLOAT_EQ(car->controls.throttle, 1.0f);
}
