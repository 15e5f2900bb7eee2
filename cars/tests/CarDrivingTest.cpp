// The car's per-frame update and handling model on the flat fixture world, at fixed steps of 1/75 s.

#include "cars/tests/CarWorldFixture.h"

#include <gtest/gtest.h>

namespace {

class CarDrivingTest : public CarWorldFixture {};

TEST_F(CarDrivingTest, TheFixtureWorldHoldsACarUpAndStopsItAtTheWall) {
    kxCar* falling = SpawnCar({0.0f, 20.0f, 0.0f});
    RunFor(3.0f);
    // The chassis (from the wheel centres up) comes to rest on the ground.
    EXPECT_NEAR(Position(*falling).y, -3.2f, 1.0f);
    EXPECT_NEAR(Velocity(*falling).y, 0.0f, 5.0f);

    kxCar* pushed = SpawnCar({WALL_X - 100.0f, 1.0f, 0.0f});
    pushed->body->Enable();
    pushed->body->SetLinearVelocity({300.0f, 0.0f, 0.0f});
    RunFor(1.0f);
    EXPECT_LT(Position(*pushed).x, WALL_X);
}

} // namespace
