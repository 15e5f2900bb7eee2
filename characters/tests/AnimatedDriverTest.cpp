// The driver figure on a scooter fixture: the Rider of the build's data folder on a car made in code,
// its seat on the demo car, its steering poses, the throw-off with the camera following, getting back
// on, a wrecked car, the car leaving the scene, and the spawn hook.

#include "characters/AnimatedDriver.h"

#include "cars/CarHooks.h"
#include "cars/tests/CarWorldFixture.h"
#include "characters/Character.h"
#include "characters/CharacterDefinition.h"
#include "characters/tests/CharacterFixture.h"
#include "core/EngineString.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "game/tests/LoopbackNet.h"
#include "render/Animation.h"
#include "render/Model.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Sends update, contact and visibility messages straight to a rider figure and checks what it does
// to its list of weighted poses, to the car's rider flag and to the game camera. SetUp makes the
// car first, then the player that owns it, then the figure, because the player refers to the car
// and the figure is created for it. The tests write the inputs into the car, player or figure
// fields and then step time by hand through Update. A throw-off therefore takes a contact message
// followed by updates, and its results are read between those steps.
class AnimatedDriverTest : public CharacterFixture {
protected:
    void SetUp() override {
        CharacterFixture::SetUp();
        // What the characters' registration installs.
        CarCreationHooks().CreateDriverFigure = CreateDriverFigure;
        wall.SetCategoryBits(1);
        carDefinition = MakeWorldCarDefinition();
        carDefinition.DriverPosition = {0.0f, 10.0f, 2.0f};
        car = new kxCar(game, &carDefinition, &block);
        car->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
        car->hitpoints = car->maxHitpoints = 100.0f;
        // The throw-off tests need this flag at 1; with 0 a head hit leaves the rider on board.
        car->canEjectRider = 1;
        player = new kxPlayer(game);
        scene->Add(player);
        // The player holds the car both in its list and as the current one. The visibility test
        // later clears just the second link.
        player->entities = {car->id};
        player->current = car->id;
        car->owningPlayer = player;
        ASSERT_NE(game->camera, nullptr);
        game->SetGameCameraTarget(player->id);
        // The hook is called directly and returns an id, so the figure has to be in the scene by
        // the time the call ends for the lookup to find it.
        const std::uint32_t figureId = CarCreationHooks().CreateDriverFigure(u"Rider", *car);
        figure = dynamic_cast<kxAnimatedDriver*>(scene->Find(figureId));
        ASSERT_NE(figure, nullptr);
        ASSERT_NE(figure->skeleton, nullptr);
        // The steering test scales its expected times by this length; at 0 all three would be 0
        // and the test would prove nothing.
        ASSERT_GT(figure->slowSteer->GetLength(), 0.0f);
        ASSERT_LT(figure->HeadPart(), figure->parts.size());
    }
    void TearDown() override {
        // The hook is global, so it is cleared here to keep later tests from creating driver
        // figures through it.
        CarCreationHooks().CreateDriverFigure = nullptr;
        CharacterFixture::TearDown();
    }
    // Writes the air time of all wheels anew on each call, so a test just flips inAir: 1 for a car
    // off the ground, 0 for one standing on it. The message goes to the figure alone and the car
    // is not stepped, so values a test sets on the car stay as set.
    void Update(float dt) {
        for (kxCar::Wheel& wheel : car->wheels) {
            wheel.airTime = inAir ? 1.0f : 0.0f;
        }
        kxUpdatePayload update{dt};
        figure->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    // Reports the head part touching the static wall. The car's rider flag reacts to the message
    // itself, while the figure's own fall is looked for after the next Update.
    void HitHead() {
        kxContact contact;
        contact.geom = figure->parts[figure->HeadPart()].geom.get();
        contact.otherGeom = &wall;
        contact.owner = figure;
        figure->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
    }

    // The car is given the addresses of this and of block, so both must outlive it. The seat test
    // changes DriverPosition here after the car was made.
    CarDefinition carDefinition;
    ControlBlock block;
    kxCar* car = nullptr;
    kxPlayer* player = nullptr;
    kxAnimatedDriver* figure = nullptr;
    bool inAir = false;
    // Static world geometry of the world's category.
    BoxGeom wall{Vec3{1.0f, 1.0f, 1.0f}};
};

TEST_F(AnimatedDriverTest, SteeringPosesTakeTheirTimeFromTheSteeringAngle) {
    const float length = figure->slowSteer->GetLength();
    const struct {
        float s;
        float time;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.5f * length}, {1.0f, length}};
    for (const auto& c : cases) {
        // The angle runs linearly over the pose's length as (s + 1) / 2: full lock one way gives
        // time 0, straight ahead half the length, full lock the other way the whole length. A step
        // of 0 seconds keeps the blends where they are.
        car->steerAngle = c.s * carDefinition.SteeringAngle;
        Update(0.0f);
        // No throttle: the slow pose alone, at full weight.
        ASSERT_EQ(figure->frameList.size(), 1u);
        EXPECT_EQ(figure->frameList[0].Animation, figure->slowSteer.get());
        EXPECT_FLOAT_EQ(figure->frameList[0].StartTime, c.time);
        EXPECT_EQ(figure->frameList[0].Weight, 1.0f);
        EXPECT_EQ(figure->frameList[0].Loops, 1u);
    }
}

// On the demo car's DRIVER tag the seated figure sits in the car facing its front: its head under the
// cabin's roof and inside its sides, its pelvis above the body's floor, its hands ahead.
TEST_F(AnimatedDriverTest, OnTheDemoCarsSeatTheFigureSitsInTheCabin) {
    Model chassis(u"Vehicles\\Demo\\Chassis.KXM");
    // Finds a node's box by exact name. An unknown name records a failure and gives an empty box,
    // so the remaining checks still run.
    const auto node = [&chassis](const char16_t* name) {
        for (std::uint32_t i = 0; i < chassis.nodes.count; ++i) {
            if (chassis.nodes.data[i].name == name) {
                return chassis.nodes.data[i].nodeBox;
            }
        }
        ADD_FAILURE() << "no node " << ToNarrow(name);
        return Box{};
    };
    const Box cabin = node(u"CAR_CABIN");
    const Box body = node(u"CAR");
    // Guards against passing with the fixture's own seat position when the model has no DRIVER
    // helper.
    bool tagged = false;
    for (std::uint32_t i = 0; i < chassis.helpers.count; ++i) {
        if (chassis.helpers.data[i].name == u"DRIVER") {
            carDefinition.DriverPosition = chassis.helpers.data[i].first;
            tagged = true;
        }
    }
    ASSERT_TRUE(tagged);
    for (const float steer : {-1.0f, 0.0f, 1.0f}) {
        SCOPED_TRACE(steer);
        car->steerAngle = steer * carDefinition.SteeringAngle;
        Update(0.1f);
        Matrix44 render;
        car->GetRenderMatrix(render, true, true);
        // The bodies give world positions while the model's boxes are in the car's space, so part
        // positions go through the inverse of the car's render matrix. The rigid inverse holds
        // because that matrix is treated as rotation and translation without scale.
        const Matrix44 toCar = InvertRigidTransform(render);
        const auto inCar = [&](std::size_t part) {
            const float* p = figure->parts[part].body->GetPosition();
            return Matrix44TransformCoord(toCar, {p[0], p[1], p[2]});
        };
        const Vec3 head = inCar(figure->HeadPart());
        // Bone extents are in unscaled skeleton units. The half height is added for the roof check
        // alone; the sides are checked against the head's centre.
        const Vec3 headHalf = Vec3Scale(figure->parts[figure->HeadPart()].bone->BoxExtents, CharacterScale);
        EXPECT_LE(head.y + headHalf.y, cabin.centre.y + cabin.halfExtents.y);
        EXPECT_GE(head.y, cabin.centre.y - cabin.halfExtents.y);
        EXPECT_LE(std::fabs(head.x - cabin.centre.x), cabin.halfExtents.x);
        EXPECT_LE(std::fabs(head.z - cabin.centre.z), cabin.halfExtents.z);
        const Vec3 pelvis = inCar(0);
        EXPECT_EQ(figure->parts[0].bone->Name, u"Pelvis");
        EXPECT_GE(pelvis.y, body.centre.y - body.halfExtents.y);
        // Facing the car's front (-z), the hands ahead on the wheel.
        for (std::size_t part = 0; part < figure->parts.size(); ++part) {
            if (figure->parts[part].bone->Name == u"HandL" || figure->parts[part].bone->Name == u"HandR") {
                // More than 2 units ahead of the pelvis, so hands resting beside the body would
                // fail.
                EXPECT_LT(inCar(part).z, pelvis.z - 2.0f) << ToNarrow(figure->parts[part].bone->Name);
            }
        }
    }
}

TEST_F(AnimatedDriverTest, ThrottleFadesTheNormalPoseInOverHalfASecondWithTheSineEase) {
    // Just above the limit: 0.51 counts as throttle, while 0.5, used at the end, counts as none.
    car->controls.throttle = 0.51f;
    Update(0.125f);
    // The blend rises by 2 per second: 0.125 x 2 = 0.25. The slow pose then weighs the ease of
    // 0.75, about 0.854, and the normal one the ease of 0.25, about 0.146, which add up to 1.
    EXPECT_FLOAT_EQ(figure->steerBlend, 0.25f);
    ASSERT_EQ(figure->frameList.size(), 2u);
    EXPECT_NEAR(figure->frameList[0].Weight, kxAnimatedDriver::EaseWeight(0.75f), 1e-6f);
    EXPECT_NEAR(figure->frameList[1].Weight, kxAnimatedDriver::EaseWeight(0.25f), 1e-6f);
    EXPECT_NEAR(kxAnimatedDriver::EaseWeight(0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(kxAnimatedDriver::EaseWeight(0.25f), (1.0f - std::sqrt(0.5f)) / 2.0f, 1e-6f);
    // 0.25 + 0.375 x 2 reaches 1, and the slow pose leaves the list instead of staying with weight
    // 0.
    Update(0.375f);
    EXPECT_EQ(figure->steerBlend, 1.0f);
    ASSERT_EQ(figure->frameList.size(), 1u);
    EXPECT_EQ(figure->frameList[0].Animation, figure->steer.get());
    // Throttle off: back at 2 per second.
    car->controls.throttle = 0.5f;
    Update(0.25f);
    EXPECT_EQ(figure->steerBlend, 0.5f);
}

TEST_F(AnimatedDriverTest, InTheAirTheJumpPoseBlendsInAndAbove0999StandsAlone) {
    inAir = true;
    Update(0.125f);
    // Half blended after an eighth of a second, twice as fast as the throttle blend.
    EXPECT_FLOAT_EQ(figure->airBlend, 0.5f);
    ASSERT_EQ(figure->frameList.size(), 2u);
    EXPECT_EQ(figure->frameList[1].Animation, figure->jumpSteer.get());
    EXPECT_FLOAT_EQ(figure->frameList[1].Weight, 0.5f);
    // The limit is strict: exactly 0.999 still lists both poses, 0.9995 leaves the jump pose
    // alone. The blend is written directly and stepped by 0 seconds to land on either side.
    figure->airBlend = 0.999f;
    Update(0.0f);
    EXPECT_EQ(figure->frameList.size(), 2u);
    figure->airBlend = 0.9995f;
    Update(0.0f);
    ASSERT_EQ(figure->frameList.size(), 1u);
    EXPECT_EQ(figure->frameList[0].Animation, figure->jumpSteer.get());
    // Back on the ground it fades out.
    inAir = false;
    Update(0.25f);
    EXPECT_LT(figure->airBlend, 0.001f);
}

TEST_F(AnimatedDriverTest, AHeadHitThrowsItOffTheCameraFollowsAndItIsBackThreeSecondsAfterRest) {
    Update(0.0f);
    HitHead();
    EXPECT_EQ(car->riderOnBoard, 0);
    Update(0.1f);
    EXPECT_TRUE(figure->fallen);
    EXPECT_EQ(figure->restTimer, 3.0f);
    Update(0.1f);
    EXPECT_EQ(game->camera->target, figure->id);
    // Lying still: 3 seconds later it is back on, held in its seat, and the camera returns.
    for (int i = 0; i < 29; ++i) {
        // At most 30 steps of 0.1, about 3 seconds, have passed since the timer was read as 3, so
        // the figure must still be down. The 0.2 after the loop goes clearly past the end.
        Update(0.1f);
    }
    EXPECT_TRUE(figure->fallen);
    Update(0.2f);
    EXPECT_FALSE(figure->fallen);
    EXPECT_EQ(car->riderOnBoard, 1);
    EXPECT_GT(figure->seatTimer, 0.0f);
    Update(0.1f);
    EXPECT_EQ(game->camera->target, player->id);
    // Sliding fast restarts the wait.
    HitHead();
    // Getting back on left seatTimer above 0, so one long step uses it up before the new fall is
    // checked.
    Update(1.0f); // the seat hold runs out
    Update(0.1f);
    ASSERT_TRUE(figure->fallen);
    figure->parts[0].body->SetLinearVelocity({80.0f, 0.0f, 0.0f});
    // Set to 1 so that a 3 read afterwards can come only from the restart, not from a timer that
    // had not moved yet.
    figure->restTimer = 1.0f;
    Update(0.1f);
    EXPECT_EQ(figure->restTimer, 3.0f);
}

TEST_F(AnimatedDriverTest, OnlyAnEjectingCarOffTheClientThrowsItOff) {
    LoopbackNet loop;
    const struct {
        std::uint8_t canEject;
        bool client;
        std::uint8_t onBoard;
    } cases[] = {{1, false, 0}, {0, false, 1}, {1, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.canEject) << " " << c.client);
        // An earlier case may have taken the rider off, so the flag is set again before each hit.
        car->riderOnBoard = 1;
        car->canEjectRider = c.canEject;
        if (c.client) {
            context.client = loop.MakeClient(2);
        }
        HitHead();
        EXPECT_EQ(car->riderOnBoard, c.onBoard);
        if (c.client) {
            // The client is closed before it is dropped and is set for its own case alone, so the
            // contact check after the loop runs off the client again.
            context.client->Close();
            context.client.reset();
        }
    }
    // A car body makes no contact joint.
    car->riderOnBoard = 1;
    kxContact contact;
    contact.geom = figure->parts[0].geom.get();
    contact.otherGeom = car->chassisGeom.get();
    figure->HandleMessage(kxContactName.id, &contact, sizeof contact, 0);
    EXPECT_EQ(contact.accept, 0);
}

TEST_F(AnimatedDriverTest, AWreckedCarKeepsItDownAndAReleasedCarTakesItAlong) {
    car->hitpoints = 0.0f;
    HitHead();
    // Six seconds, twice the normal wait, so it is the car's 0 hitpoints that keep the figure down
    // and not the timer.
    for (int i = 0; i < 60; ++i) {
        Update(0.1f);
    }
    EXPECT_TRUE(figure->fallen);
    EXPECT_EQ(car->riderOnBoard, 0);
    // A car in the water puts it back at once.
    car->inWater = 1;
    // The hitpoints are still 0 here: water takes precedence over the wreck.
    Update(0.1f);
    EXPECT_FALSE(figure->fallen);
    car->inWater = 0;

    // The id is kept because the figure is gone after the flush and its pointer must not be used
    // then. The figure leaves in its own update once the car is out of the scene.
    const std::uint32_t figureId = figure->id;
    car->RemoveFromScene();
    Update(0.1f);
    scene->FlushDestroyed();
    EXPECT_EQ(scene->Find(figureId), nullptr);
    // The car was taken out of the scene by hand, so the test deletes it.
    delete car;
}

TEST_F(AnimatedDriverTest, ACarWithoutAPlayerShowsTheFigureAndLeavesTheCamera) {
    kxVisTest test;
    figure->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1);
    player->current = 0;
    // Set to 1 first, so the 0 can only be the handler's answer: the owner's current entity is no
    // longer this car. The next message starts from that 0, so its 1 is an answer as well.
    test.visible = 1;
    figure->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 0);
    car->owningPlayer = nullptr;
    figure->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1);
    // A marker id. With an owning player the camera would be on the figure after the hit and two
    // updates; here it has to keep 77.
    game->SetGameCameraTarget(77);
    HitHead();
    Update(0.1f);
    Update(0.1f);
    EXPECT_TRUE(figure->fallen);
    EXPECT_EQ(game->camera->target, 77u);
}

} // namespace
