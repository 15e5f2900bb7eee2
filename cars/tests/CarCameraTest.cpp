// The car's answers to the game camera: the mode table, the wreck override, the speed ramp, the lean, the
// shake fading per request, the placement with and without "ROTATECAM", the thrown rider answering
// and the editor's mode index.

#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/VarTree.h"
#include "game/drivers/EntityCamera.h"
#include "game/tests/FakeTargets.h"
#include "world/physics/PhysicsBody.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Sends camera messages to a spawned car and checks what it writes back. SetUp gives the
// definition three camera modes before the car is spawned; the helpers each send a record by
// pointer and return it once the car has had its chance to fill it in. Between requests the tests
// change the definition, the car's fields or its body directly, so the answers must follow the
// current state, not the state at the spawn.
class CarCameraTest : public CarSceneFixture {
protected:
    void SetUp() override {
        CarSceneFixture::SetUp();
        for (int i = 0; i < 3; ++i) {
            kxCamMode mode;
            mode.rampLow = 10.0f;
            mode.rampHigh = 30.0f;
            // The x offset carries the mode's index, so an answer shows which record it came from.
            mode.offset = {static_cast<float>(i), 0.0f, 0.0f};
            definition.CameraModes.push_back(mode);
        }
        car = SpawnCar(70);
    }
    void TearDown() override {
        // The placement test switches both variables on; blanking them here, even after a failed
        // assertion there, keeps them out of the next test.
        ConsoleVariables.Set(u"ROTATECAM", u"");
        ConsoleVariables.Set(u"NOVERTICALAIM", u"");
    }

    // Asking has a side effect: each request also fades damageShake, so the number of calls
    // matters in the shake test.
    kxCamMode Ask(std::uint32_t mode) {
        kxCamMode record;
        record.mode = mode;
        car->HandleMessage(kxCamModeName.id, &record, sizeof record, 0);
        return record;
    }
    std::uint32_t Override(std::uint32_t mode) {
        kxCamModeOverride asked;
        asked.mode = mode;
        car->HandleMessage(kxCamModeOverrideName.id, &asked, sizeof asked, 0);
        return asked.mode;
    }
    // A record that nobody fills in comes back with its defaults, which the thrown rider test
    // reads as a zero position.
    kxCamOrientation Where() {
        kxCamOrientation asked;
        car->HandleMessage(kxCamOrientationName.id, &asked, sizeof asked, 0);
        return asked;
    }
    void SetSpeed(float speed) { car->body->SetLinearVelocity({0.0f, 0.0f, -speed}); }

    kxCar* car = nullptr;
};

TEST_F(CarCameraTest, TheModeIsTheDefinitionsRecordModuloItsCountAndAWreckAnswersTheTvMode) {
    EXPECT_FLOAT_EQ(Ask(4).offset.x, 1.0f);
    EXPECT_FLOAT_EQ(Ask(2).offset.x, 2.0f);
    EXPECT_FLOAT_EQ(Ask(0).offset.x, 0.0f);

    const struct {
        float hitpoints;
        std::uint8_t inWater;
        std::uint32_t asked;
        std::uint32_t answered;
    } cases[] = {{0.0f, 0, 2, 9},   {0.0f, 0, 13, 13},   {0.5f, 0, 2, 2},
                 {500.0f, 1, 2, 9}, {500.0f, 1, 13, 13}, {500.0f, 0, 4, 4}};
    // Either 0 hit points or water turns mode 2 into 9, while 13 is kept; 0.5 hit points is not
    // yet a wreck. Mode 4 stays 4, so no modulo is applied here.
    for (const auto& c : cases) {
        car->hitpoints = c.hitpoints;
        car->inWater = c.inWater;
        EXPECT_EQ(Override(c.asked), c.answered) << c.hitpoints << " " << int(c.inWater) << " " << c.asked;
    }
}

TEST_F(CarCameraTest, TheBlendFollowsTheSpeedAndTheLeanTheSteering) {
    const struct {
        float speed;
        float blend;
    } cases[] = {{0.0f, 0.0f}, {10.0f, 0.0f}, {20.0f, 0.5f}, {30.0f, 1.0f}, {45.0f, 1.0f}};
    // The blend is (speed - 10) / (30 - 10), clamped: 20 gives 0.5, and 45 would give 1.75 but
    // stays at 1.
    for (const auto& c : cases) {
        SetSpeed(c.speed);
        EXPECT_FLOAT_EQ(Ask(0).blend, c.blend) << c.speed;
    }

    // A lean angle of 0.1 at rest and 0.3 at full speed, times the steering angle, about z.
    definition.CameraModes[0].profileA[kxCamMode::P_ROTATE_ANGLE] = 0.1f;
    definition.CameraModes[0].profileB[kxCamMode::P_ROTATE_ANGLE] = 0.3f;
    car->steerAngle = 0.5f;
    SetSpeed(20.0f);
    // The blend of 0.5 gives an angle of 0.2, and the steering of 0.5 makes that 0.1; a quaternion
    // holds half the angle, hence 0.05 below.
    const Quat lean = Ask(0).viewRotation;
    EXPECT_NEAR(lean.x, 0.0f, 1e-6f);
    EXPECT_NEAR(lean.y, 0.0f, 1e-6f);
    EXPECT_NEAR(lean.z, std::sin(0.05f), 1e-6f);
    EXPECT_NEAR(lean.w, std::cos(0.05f), 1e-6f);

    // kxCamMode's own blends clamp the factor.
    kxCamMode mode;
    mode.profileA[kxCamMode::P_SHOCK_LERP] = 2.0f;
    mode.profileB[kxCamMode::P_SHOCK_LERP] = 4.0f;
    // Unclamped, 1.5 would give 5 and -1 would give 0, both outside the two profiles.
    mode.blend = 1.5f;
    EXPECT_FLOAT_EQ(mode.BlendShockLerp(), 4.0f);
    mode.blend = -1.0f;
    EXPECT_FLOAT_EQ(mode.BlendShockLerp(), 2.0f);
}

TEST_F(CarCameraTest, TheShakeFadesByTheShockLerpOnEachRequest) {
    definition.CameraModes[0].profileA[kxCamMode::P_SHOCK_LERP] = 0.25f;
    definition.CameraModes[0].profileB[kxCamMode::P_SHOCK_LERP] = 0.25f;
    car->damageShake = 1.0f;
    // Each answer keeps 1 - 0.25 of the stored shake and writes it back to the car. Both profiles
    // hold the same fade, so the speed plays no part.
    for (float expected : {0.75f, 0.5625f, 0.421875f}) {
        const kxCamMode answer = Ask(0);
        EXPECT_FLOAT_EQ(answer.shakeWeight2, expected);
        EXPECT_FLOAT_EQ(answer.shakeWeight1, 1.0f);
        EXPECT_FLOAT_EQ(car->damageShake, expected);
    }
    // A fade above 1 takes the shake at once.
    definition.CameraModes[1].profileA[kxCamMode::P_SHOCK_LERP] = 3.0f;
    definition.CameraModes[1].profileB[kxCamMode::P_SHOCK_LERP] = 3.0f;
    // 1 - 3 would turn the shake negative; the answer stops at 0.
    EXPECT_FLOAT_EQ(Ask(1).shakeWeight2, 0.0f);
}

TEST_F(CarCameraTest, ThePlacementIsTheBodysWithALevelViewUnderRotatecam) {
    // Turned a quarter about the up axis, moving forward in its own frame.
    const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 1.5707964f);
    car->body->SetPosition({5.0f, 1.0f, -3.0f});
    car->body->SetRotation(turned);
    // This velocity is in the car's own frame, so the answer has to turn it by the body's
    // rotation.
    car->laggedVelocity = {0.0f, 0.0f, -10.0f};
    car->netRotationError = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.2f);
    kxCamOrientation where = Where();
    ExpectVecNear(where.position, {5.0f, 1.0f, -3.0f});
    EXPECT_NEAR(where.rotation.y, turned.y, 1e-5f);
    EXPECT_NEAR(where.rotation.w, turned.w, 1e-5f);
    const Vec3 nose = RowOf(turned, 2);
    ExpectVecNear(RowOf(where.heading, 2), nose);
    ExpectVecNear(where.velocity, Vec3Scale(nose, -10.0f));
    EXPECT_FLOAT_EQ(where.third.x, car->netRotationError.x);

    // Level car, turret aim pitched upward: the view stays level unless NOVERTICALAIM keeps the pitch.
    car->body->SetRotation({0.0f, 0.0f, 0.0f, 1.0f});
    car->turretAim = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -0.5f);
    ASSERT_GT(std::fabs(RowOf(car->turretAim, 2).y), 0.1f);
    ConsoleVariables.Set(u"ROTATECAM", u"1");
    where = Where();
    const Vec3 view = RowOf(where.heading, 2);
    EXPECT_NEAR(view.y, 0.0f, 1e-5f);
    // Dropping y alone would leave a length of cos 0.5, about 0.88, so the level view has to be
    // scaled back to 1.
    EXPECT_NEAR(Vec3::Length(view), 1.0f, 1e-5f);
    ConsoleVariables.Set(u"NOVERTICALAIM", u"1");
    EXPECT_NEAR(RowOf(Where().heading, 2).y, RowOf(car->turretAim, 2).y, 1e-5f);
}

TEST_F(CarCameraTest, AThrownRiderAnswersForTheCar) {
    auto* figure = new FakeTarget();
    scene->AddWithId(figure, 900);
    figure->position = {1.0f, 2.0f, 3.0f};
    car->riderOnBoard = 0;
    car->driverFigureId = 900;
    kxCamOrientation where = Where();
    ExpectVecNear(where.position, {1.0f, 2.0f, 3.0f});
    ASSERT_EQ(figure->askedModes.size(), 1u);

    // Without the figure the request is left as it came.
    scene->Remove(figure);
    delete figure;
    // The car is moved off the origin so that an answer of its own would show as x = 7.
    car->body->SetPosition({7.0f, 0.0f, 0.0f});
    where = Where();
    ExpectVecNear(where.position, {0.0f, 0.0f, 0.0f});
}

TEST_F(CarCameraTest, TheEditorGetsTheDefinitionsRecordByIndexModuloTheCount) {
    for (std::uint32_t index : {0u, 2u, 5u}) {
        kxCamEdit edit{index, nullptr};
        car->HandleMessage(kxCamEditName.id, &edit, sizeof edit, 0);
        // The address is compared, not the contents: the editor gets the definition's own record,
        // and writing through it changes the definition.
        EXPECT_EQ(edit.record, &definition.CameraModes[index % 3]);
    }
}

} // namespace
