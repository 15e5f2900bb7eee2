// The car's visibility test with its halos, lamps and blob shadow, its shadow-map answer, the body and
// wheel matrices and the fast-particle defaults.

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/tests/CarSceneFixture.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "lighting/effects/CarShadow.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/lights/FastLight.h"
#include "platform/win32/Random.h"
#include "render/shaders/ShaderInstance.h"
#include "world/physics/PhysicsBody.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Sends visibility and shadow messages to spawned cars and reads the effects back from their
// halos, light entities, blob shadow batches and flags; other tests compare body and wheel
// matrices or check particle defaults. Lamp definitions are filled in SetUp and may be changed
// until SpawnCar, which builds the halos from them. A visibility test through the game's own
// camera also updates the lamps, the shadow and visibleInMainView, while one through any other
// camera must leave these alone. Cameras therefore have to be placed before each test message.
constexpr Quat FACING_NOSE{0.0f, 1.0f, 0.0f, 0.0f}; // a half turn: looks along +z, at the car's nose
constexpr Quat CAR_VISIBILITY_TEST_IDENTITY{0.0f, 0.0f, 0.0f, 1.0f}; // looks along -z, at the car's tail

// The translation sits in row 3, so points are row vectors and in a product the left matrix
// applies first. The wheel checks below rely on that order.
Vec3 Translation(const Matrix44& m) {
    return {m.At(3, 0), m.At(3, 1), m.At(3, 2)};
}

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

class CarVisibilityTest : public CarSceneFixture {
protected:
    void SetUp() override {
        CarSceneFixture::SetUp();
        // The nose is at -z and the tail at +z. Each group gets one lamp, so index 0 is the whole
        // group.
        definition.HeadLights = {{{-5.0f, 0.0f, -20.0f}}};
        definition.BrakeLights = {{{5.0f, 0.0f, 20.0f}}};
        definition.RearLights = {{{-5.0f, 1.0f, 20.0f}}};
        definition.ThirdBrakeLights = {{{0.0f, 4.0f, 20.0f}}};
        // The variables outlive a test, and being unset is a case of its own here, so the entry is
        // erased instead of being given a value.
        ConsoleVariables.entries.erase(u"LocalShadowQuality");
    }
    void TearDown() override { ConsoleVariables.entries.erase(u"LocalShadowQuality"); }

    kxEntityCamera& Main() { return *game->camera; }
    // Update comes last, once both position and rotation are in place.
    static void Place(kxCamera& camera, const Vec3& position, const Quat& rotation) {
        camera.Position = position;
        camera.Rotation = rotation;
        camera.Update();
    }
    // Calls the message handler directly; the car writes its answer into the payload, so the
    // struct must outlive the call. The halo, lamp and shadow changes are side effects of the same
    // message, and several tests send it for those alone.
    static bool VisTest(kxCar& car, kxCamera& view) {
        kxVisTest test;
        test.camera = &view;
        car.HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        return test.visible != 0;
    }
    // Needs at least one lamp in the group, since the index is not checked. The result refers to
    // the car's live set, so it shows the values of the latest visibility test.
    static ParticleSet& Halo(DynArray<kxCar::LightHalo>& halos) { return *halos.data[0].set; }
    // Separate from SET_VISIBLE: a halo facing the view can be enabled while the car is out of
    // sight and nothing is shown.
    static bool Enabled(const ParticleSet& set) { return (set.flags & 0x40) != 0; }
    static bool Shown(const ParticleSet& set) { return (set.flags & ParticleSet::SET_VISIBLE) != 0; }
    // The name decides which lamp level drives the light, and case does not matter: headlight_left
    // and HeadLight both count as headlights. The starting 0.5 differs from the levels the tests
    // expect a driven light to take, so an untouched light can be told apart.
    kxFastLight* AddLight(kxCar& car, const WString& name) {
        auto* light = new kxFastLight();
        light->diffuse[3] = light->specular[3] = 0.5f;
        car.lights.push_back({name, light, {}, CAR_VISIBILITY_TEST_IDENTITY});
        return light;
    }

    CarHaloGroups haloGroups;
};

TEST_F(CarVisibilityTest, HalosFollowTheFacingAndTheDistance) {
    kxCar& car = *SpawnCar();
    car.lampLevel = 0.8f;
    car.brakeLampLevel = 1.0f;
    // A value above 1 makes the clamp visible in the cases below. The rear halo's alpha stays 0,
    // which keeps it disabled even where its sprite has a size.
    Halo(car.brakeLightHalos).colour[3] = 3.0f; // the fades do not limit it

    // The first test puts the halos at their lamp points.
    Place(Main(), {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    ASSERT_TRUE(VisTest(car, Main()));
    Matrix44 body;
    car.GetRenderMatrix(body, true, true);
    ExpectNear(Halo(car.headLightHalos).position,
               Matrix44TransformCoord(body, definition.HeadLights[0].Position));
    ExpectNear(Halo(car.thirdBrakeLightHalos).position,
               Matrix44TransformCoord(body, definition.ThirdBrakeLights[0].Position));

    // Copied by value, because the eyes below are measured from the lamps themselves. An eye taken
    // from the car's centre would be 20 units off along z and would change the distance factor.
    const Vec3 head = Halo(car.headLightHalos).position;
    const Vec3 brake = Halo(car.brakeLightHalos).position;
    struct Case {
        const char* name;
        Vec3 eye;
        Quat rotation;
        float headSize;  // the sprite's width: 10 x k x s
        float brakeSize; // brake and rear halos alike (brake lamps at 1)
    };
    const float front = std::sqrt(0.67f);
    const float side = std::sqrt(0.5f);
    // Seen straight on, the sprite is 10 x 1.5 x 0.819 = 12.28 wide at 100 units and 10 x 6 x
    // 0.819 = 49.11 at 1000, so it grows far more slowly than the distance. The quarter turn about
    // y puts the view axis across the car's length, where neither end faces the camera and both
    // sizes are 0.
    const Case cases[] = {
        {"nose on, 100 away: k = 1.5", Vec3Add(head, {0.0f, 0.0f, -100.0f}), FACING_NOSE, 10 * 1.5f * front,
         0},
        {"nose on, 1000 away: k = 6", Vec3Add(head, {0.0f, 0.0f, -1000.0f}), FACING_NOSE, 10 * 6.0f * front,
         0},
        {"tail on, 1000 away", Vec3Add(brake, {0.0f, 0.0f, 1000.0f}), CAR_VISIBILITY_TEST_IDENTITY, 0,
         10 * 6.0f * front},
        {"from the side: D = 0", {300.0f, 0.0f, 0.0f}, {0.0f, side, 0.0f, side}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(Main(), c.eye, c.rotation);
        VisTest(car, Main());
        const ParticleSet& headHalo = Halo(car.headLightHalos);
        const ParticleSet& brakeHalo = Halo(car.brakeLightHalos);
        const ParticleSet& rearHalo = Halo(car.rearLightHalos);
        EXPECT_NEAR(headHalo.quads[0].w, c.headSize, 1e-3f);
        // The quad starts half its width to the left, which keeps the sprite centred on the lamp
        // as it grows.
        EXPECT_NEAR(headHalo.quads[0].x, -c.headSize / 2, 1e-3f);
        EXPECT_NEAR(brakeHalo.quads[0].w, c.brakeSize, 1e-3f);
        EXPECT_NEAR(rearHalo.quads[0].h, c.brakeSize, 1e-3f);
        EXPECT_FLOAT_EQ(headHalo.colour[3], 0.8f);
        EXPECT_FLOAT_EQ(brakeHalo.colour[3], 1.0f); // clamped
        EXPECT_EQ(Enabled(headHalo), c.headSize > 0);
        EXPECT_EQ(Enabled(brakeHalo), c.brakeSize > 0);
        EXPECT_EQ(Enabled(rearHalo), false); // its alpha is 0
    }

    // The third brake lamp's sprite is half the size; the brake lamps' level scales both.
    car.brakeLampLevel = 0.5f;
    // Given alpha, or the halo would stay hidden whatever its size.
    Halo(car.thirdBrakeLightHalos).colour[3] = 1.0f;
    Place(Main(), Vec3Add(brake, {0.0f, 0.0f, 1000.0f}), CAR_VISIBILITY_TEST_IDENTITY);
    VisTest(car, Main());
    // Half of 49.11 is 24.56 for the brake lamp; the third lamp gets half of that again, 12.28,
    // and starts at -6.14.
    EXPECT_NEAR(Halo(car.brakeLightHalos).quads[0].w, 10 * 6.0f * front * 0.5f, 1e-3f);
    EXPECT_NEAR(Halo(car.thirdBrakeLightHalos).quads[0].w, 5 * 6.0f * front * 0.5f, 1e-3f);
    EXPECT_NEAR(Halo(car.thirdBrakeLightHalos).quads[0].y, -2.5f * 6.0f * front * 0.5f, 1e-3f);
    EXPECT_TRUE(Shown(Halo(car.thirdBrakeLightHalos)));
    EXPECT_FALSE(Shown(Halo(car.headLightHalos)));

    // Behind the camera the car is not visible and no halo shows.
    Place(Main(), Vec3Add(brake, {0.0f, 0.0f, 1000.0f}), FACING_NOSE);
    EXPECT_FALSE(VisTest(car, Main()));
    EXPECT_TRUE(Enabled(Halo(car.headLightHalos)));
    EXPECT_FALSE(Shown(Halo(car.headLightHalos)));
    EXPECT_FALSE(Shown(Halo(car.thirdBrakeLightHalos)));
}

TEST_F(CarVisibilityTest, LightEntitiesTakeTheirHalosIntensity) {
    kxCar& car = *SpawnCar();
    kxFastLight* head = AddLight(car, u"headlight_left");
    kxFastLight* brake = AddLight(car, u"BrakeLight1");
    kxFastLight* reverse = AddLight(car, u"ReverseLight");
    kxFastLight* boost = AddLight(car, u"BoostLight");
    kxFastLight* other = AddLight(car, u"Interior");
    car.lampLevel = 0.6f;
    car.brakeLampLevel = 0.75f;
    Halo(car.brakeLightHalos).colour[3] = 1.0f;
    Halo(car.rearLightHalos).colour[3] = 0.3f;
    Place(Main(), {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    VisTest(car, Main());

    // The view is from the tail, where the head halo has no size, yet the light still takes the
    // full lamp level: facing affects the sprites and not the light entities.
    EXPECT_FLOAT_EQ(head->diffuse[3], 0.6f);
    EXPECT_FLOAT_EQ(head->specular[3], 0.6f);
    EXPECT_FLOAT_EQ(head->fogFalloff, 2.0f);
    EXPECT_FLOAT_EQ(brake->diffuse[3], 0.0f); // dark at 0.75 with its halo at full alpha
    EXPECT_FLOAT_EQ(brake->specular[3], 0.0f);
    // A reverse light copies the alpha of the rear halo, 0.3 here.
    EXPECT_FLOAT_EQ(reverse->diffuse[3], 0.3f);
    EXPECT_FLOAT_EQ(boost->diffuse[3], 0.0f);
    // A name that matches no lamp keeps both its intensity and its falloff.
    EXPECT_FLOAT_EQ(other->diffuse[3], 0.5f);
    EXPECT_FLOAT_EQ(other->fogFalloff, 1.0f);

    car.brakeLampLevel = 1.0f;
    car.boostEffect->active = 1;
    VisTest(car, Main());
    EXPECT_FLOAT_EQ(brake->diffuse[3], 1.0f);
    EXPECT_FLOAT_EQ(boost->specular[3], 1.0f);

    // Another view changes no lamp.
    car.lampLevel = 0.1f;
    kxCamera mirror;
    // Same place and rotation as the main camera, so the camera's identity is the one thing that
    // can make the difference.
    Place(mirror, {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    VisTest(car, mirror);
    EXPECT_FLOAT_EQ(head->diffuse[3], 0.6f);
}

TEST_F(CarVisibilityTest, WithoutHalosTheHeadAndBrakeLightsStayAndTheReverseLightsGoOff) {
    // Cleared before the spawn, so the car gets no halos for these groups. ThirdBrakeLights stays
    // filled, which shows that its halo does not stand in for a missing brake halo: the brake
    // light keeps its 0.5.
    definition.HeadLights.clear();
    definition.BrakeLights.clear();
    definition.RearLights.clear();
    kxCar& car = *SpawnCar();
    kxFastLight* head = AddLight(car, u"HeadLight");
    kxFastLight* brake = AddLight(car, u"BrakeLight");
    kxFastLight* reverse = AddLight(car, u"ReverseLight");
    Place(Main(), {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    VisTest(car, Main());
    EXPECT_FLOAT_EQ(head->diffuse[3], 0.5f);
    EXPECT_FLOAT_EQ(head->fogFalloff, 1.0f);
    EXPECT_FLOAT_EQ(brake->diffuse[3], 0.5f);
    EXPECT_FLOAT_EQ(reverse->diffuse[3], 0.0f);
}

TEST_F(CarVisibilityTest, TheInCarModeHidesTheFollowedCarFromTheMainViewOnly) {
    kxCar& car = *SpawnCar();
    auto* player = new kxPlayer();
    scene->Add(player);
    car.owningPlayer = player;
    Place(Main(), {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    kxCamera reflection;
    Place(reflection, {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    EXPECT_TRUE(VisTest(car, Main()));
    EXPECT_EQ(car.visibleInMainView, 1);

    // Hiding takes both this 0 and a matching target. The target may be the car's own id or that
    // of the player who owns it, so the loop tries both.
    Main().drawTarget = 0;
    for (std::uint32_t target : {car.id, player->id}) {
        Main().target = target;
        EXPECT_FALSE(VisTest(car, Main()));
        EXPECT_EQ(car.visibleInMainView, 0);
        // The reflection still sees the car, and it runs after the main view has written 0, so a
        // wrong write from here would show in the next check.
        EXPECT_TRUE(VisTest(car, reflection));
        EXPECT_EQ(car.visibleInMainView, 0); // only the main view writes it
    }
    // A mode that hides another entity does not hide this car.
    Main().target = player->id + 100;
    EXPECT_TRUE(VisTest(car, Main()));
}

TEST_F(CarVisibilityTest, TheBlobShadowIsSubmittedOncePerFrame) {
    kxCarShadow shadows(game);
    kxCar& car = *SpawnCar(0, {10.0f, 0.0f, 0.0f});
    // The shadow is submitted when the car has a shader object; the name matches no real shader,
    // as nothing is drawn here.
    car.shadowShader = std::make_unique<ShaderInstance>(nullptr, u"NoSuchShadow.KXS", VarTree());
    car.shadowColour = {0.1f, 0.2f, 0.3f, 0.4f};
    Place(Main(), {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    kxCamera other;
    Place(other, {0.0f, 0.0f, 150.0f}, CAR_VISIBILITY_TEST_IDENTITY);
    // Starts a new frame so that the first submission is not taken for a repeat within the current
    // one.
    ++Engine.frameCounter;
    // There is no batch before the first submission, so that case counts as 0. Nothing empties the
    // batch during the test, and the count adds up over the frames.
    const auto Items = [&] { return shadows.Batches().empty() ? 0u : shadows.Batches()[0].items.size(); };

    VisTest(car, other);
    EXPECT_EQ(Items(), 0u); // other views submit nothing
    VisTest(car, Main());
    VisTest(car, other);
    VisTest(car, Main());
    ASSERT_EQ(Items(), 1u);
    // Read in full before the next submission, which may move the vector's storage and leave this
    // reference dangling.
    const ShadowItem& item = shadows.Batches()[0].items[0];
    const Vec3 position = car.GetPosition();
    ExpectNear(item.position, {position.x, position.y - 3.0f, position.z}); // half height 5 - centre 2
    EXPECT_FLOAT_EQ(item.size[0], 16.5f);
    EXPECT_FLOAT_EQ(item.size[1], 40.0f);
    EXPECT_FLOAT_EQ(item.colour[3], 0.4f);

    ++Engine.frameCounter;
    VisTest(car, Main());
    EXPECT_EQ(Items(), 2u);
    // Not visible: no shadow.
    ++Engine.frameCounter;
    Place(Main(), {0.0f, 0.0f, 150.0f}, FACING_NOSE);
    VisTest(car, Main());
    EXPECT_EQ(Items(), 2u);
    car.shadowShader.reset(); // it hangs below the shadow's variables
}

TEST_F(CarVisibilityTest, LocalShadowQualityChoosesTheCastingCars) {
    kxCar& player = *SpawnCar();
    kxCar& ai = *SpawnCar();
    kxCar& traffic = *SpawnCar();
    traffic.traffic = 1;
    // The player's car is recognised by this id. The second car has neither the id nor the traffic
    // mark and so counts as an AI car.
    game->scriptGame->CurrentPlayer()->current = player.id;
    struct Case {
        const char16_t* quality; // null: unset
        bool player, ai, traffic;
    };
    // Levels 1 to 3 each add a group to the one before, but 4 casts nothing instead of acting like
    // 3. The unset case has to come first, because the loop sets the variable and never erases it
    // again.
    const Case cases[] = {
        {nullptr, false, false, false}, {u"0", false, false, false}, {u"1", true, false, false},
        {u"2", true, true, false},      {u"3", true, true, true},    {u"4", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality != nullptr ? NarrowString(c.quality).get() : "unset");
        if (c.quality != nullptr) {
            ConsoleVariables.Set(u"LocalShadowQuality", c.quality);
        }
        const bool expected[3] = {c.player, c.ai, c.traffic};
        kxCar* cars[3] = {&player, &ai, &traffic};
        for (int i = 0; i < 3; ++i) {
            kxComputeShadow shadow;
            cars[i]->HandleMessage(kxComputeShadowName.id, &shadow, sizeof shadow, 0);
            EXPECT_EQ(shadow.casts, expected[i] ? 1 : 0) << i;
            // The centre is filled in for cars that cast no shadow as well.
            ExpectNear(shadow.centre, cars[i]->GetPosition());
        }
    }
}

// The body leans on its suspension while the wheels stay level on the road. A wheel drawn as a
// child of the tilted body must therefore carry the inverse of the tilt, so that multiplying by
// the tilted matrix brings it back to its untilted place.
TEST_F(CarVisibilityTest, WheelsDrawUntiltedUnderTheTiltedBody) {
    kxCar& car = *SpawnCar(0, {30.0f, 0.0f, -40.0f});
    car.pitchTilt = 0.08f;
    car.rollTilt = -0.05f;
    car.steerAngle = 0.3f;
    car.visualSteerAngle = 0.4f;
    car.steerFactor = 0.5f;
    car.wheels[0].heightOffset = 0.7f;
    Matrix44 plain;
    car.GetRenderMatrix(plain, false, false);
    Matrix44 tilted;
    car.GetRenderMatrix(tilted, true, true);
    ExpectNear(Translation(plain), car.GetPosition());
    // The tilt turns the body about its own origin.
    ExpectNear(Translation(tilted), Translation(plain));
    // Row 2 is the body's z axis and column 1 its height, so this entry shows the pitch. A tilt of
    // 0.08 changes it by about 0.08; without this check the wheel comparisons could pass with no
    // tilt applied.
    EXPECT_GT(std::fabs(tilted.At(2, 1) - plain.At(2, 1)), 0.05f);

    for (int wheel = 0; wheel < kxCar::WHEELS; ++wheel) {
        SCOPED_TRACE(wheel);
        Matrix44 world;
        // Three ways to the same spot: with a body matrix passed in, relative to the tilted body,
        // and with null, where the car supplies its own untilted matrix.
        car.GetWheelMatrix(world, &plain, wheel, false);
        const Vec3 local = Vec3Add(car.wheels[wheel].position, {0.0f, car.wheels[wheel].heightOffset, 0.0f});
        ExpectNear(Translation(world), Matrix44TransformCoord(plain, local));
        Matrix44 drawn;
        car.GetWheelMatrix(drawn, nullptr, wheel, true);
        ExpectNear(Translation(Matrix44Multiply(drawn, tilted)), Translation(world));
        Matrix44 underBody;
        car.GetWheelMatrix(underBody, nullptr, wheel, false);
        ExpectNear(Translation(underBody), Translation(world));
    }
    // The front wheels steer: by steerAngle in the world, by the blend of the drawn angle when local.
    const auto Steered = [](float angle) {
        Matrix44 m = MATRIX44_IDENTITY;
        Matrix::PostRotateAxis(m, {0.0f, 1.0f, 0.0f}, angle);
        return m.At(2, 0);
    };
    Matrix44 front;
    // An identity body leaves just the wheel's own rotation in the matrix. Wheels 0 and 1 are the
    // front pair; wheel 2 is at the rear and must not steer.
    car.GetWheelMatrix(front, &MATRIX44_IDENTITY, 0, false);
    EXPECT_NEAR(front.At(2, 0), Steered(0.3f), 1e-5f);
    Matrix44 rear;
    car.GetWheelMatrix(rear, &MATRIX44_IDENTITY, 2, false);
    EXPECT_FLOAT_EQ(rear.At(2, 0), 0.0f);
    // Spin and tilt would also turn the z axis, so both are cleared to leave the steering alone in
    // the entry checked below.
    car.wheels[1].spinAngle = 0.0f;
    car.pitchTilt = car.rollTilt = 0.0f;
    Matrix44 drawnFront;
    car.GetWheelMatrix(drawnFront, nullptr, 1, true);
    EXPECT_NEAR(drawnFront.At(2, 0), Steered(0.3f), 1e-5f); // halfway from 0.4 to 0.2
}

TEST_F(CarVisibilityTest, AScooterBodyIsLevelledOnItsWheelsAndTurnsAboutItsRearAxle) {
    // Set before the spawn, since the car becomes a scooter from its definition's name.
    definition.Name = u"ScooterTest";
    definition.WheelPairCentre34 = {0.0f, -3.0f, 14.0f};
    kxCar& scooter = *SpawnCar();
    ASSERT_EQ(scooter.isScooter, 1);
    const float roll = 0.05f;
    scooter.body->SetRotation(Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, roll));
    // Levelling needs wheel contact, which here takes zero air time and a car with hitpoints left.
    // The assertion below confirms it, so a later failure points at the levelling itself.
    for (kxCar::Wheel& wheel : scooter.wheels) {
        wheel.airTime = 0.0f;
    }
    scooter.hitpoints = 100.0f;
    ASSERT_TRUE(CarWheelContact(scooter, scooter.contactThreshold));
    Matrix44 raw;
    scooter.GetRenderMatrix(raw, false, false);
    Matrix44 aligned;
    scooter.GetRenderMatrix(aligned, true, false);
    // sin 0.05 is about 0.05, so the unaligned body really is rolled and the upright result below
    // means something.
    EXPECT_GT(std::fabs(raw.At(0, 1)), 0.04f);
    EXPECT_NEAR(aligned.At(0, 1), 0.0f, 1e-6f); // rolled less than the limit: stood upright
    EXPECT_NEAR(aligned.At(1, 1), 1.0f, 1e-6f);
    ExpectNear(Translation(aligned), Translation(raw));

    // Off its wheels the body keeps its roll.
    for (kxCar::Wheel& wheel : scooter.wheels) {
        wheel.airTime = 1.0f;
    }
    scooter.GetRenderMatrix(aligned, true, false);
    EXPECT_FLOAT_EQ(aligned.At(0, 1), raw.At(0, 1));

    scooter.body->SetRotation(CAR_VISIBILITY_TEST_IDENTITY);
    // The angle is twice the stored value.
    scooter.scooterWheelie = 0.25f; // 0.5 radians
    Matrix44 level;
    scooter.GetRenderMatrix(level, false, false);
    Matrix44 wheelie;
    scooter.GetRenderMatrix(wheelie, false, true);
    const Vec3 axle = definition.WheelPairCentre34;
    // The axle is the pivot, so it must stay where it was while the rest of the body turns.
    ExpectNear(Matrix44TransformCoord(wheelie, axle), Matrix44TransformCoord(level, axle));
    // At the same height as the axle and 28 units ahead of it, so the lever is purely lengthwise
    // and the rise is 28 x sin 0.5 = 13.42. The check takes the size of the rise and leaves its
    // direction open.
    const Vec3 nose{0.0f, -3.0f, -14.0f};
    const Vec3 raised = Vec3Sub(Matrix44TransformCoord(wheelie, nose), Matrix44TransformCoord(level, nose));
    EXPECT_NEAR(std::fabs(raised.y), 28.0f * std::sin(0.5f), 1e-2f);

    // The lean goes with its square, keeping its sign.
    scooter.scooterWheelie = 0.0f;
    scooter.scooterLean = -0.4f;
    Matrix44 lean;
    scooter.GetRenderMatrix(lean, false, true);
    Matrix44 expected = MATRIX44_IDENTITY;
    // -0.4 squared with its sign kept is -0.16, and three quarters of that is -0.12 radians.
    Matrix::PreRotateAxis(expected, {0.0f, 0.0f, 1.0f}, -0.12f);
    Matrix44 leanLevel;
    scooter.GetRenderMatrix(leanLevel, false, false);
    EXPECT_NEAR(lean.At(0, 1), Matrix44Multiply(expected, leanLevel).At(0, 1), 1e-5f);
    // Without this, a lean that was ignored on both sides of the comparison would pass.
    EXPECT_NE(lean.At(0, 1), 0.0f);
}

TEST_F(CarVisibilityTest, FastParticleDefaultsAndRandomSpin) {
    const FastParticle defaults = FastParticleDefaults();
    float values[29];
    // Adding a field to the vertex breaks the build here instead of silently shifting the indices
    // below.
    static_assert(sizeof values == sizeof(FastParticleVertex));
    // The cast picks the vertex part of the particle and leaves out the particle's other fields.
    // Copying the bytes allows the members to be read as one row of floats.
    std::memcpy(values, static_cast<const FastParticleVertex*>(&defaults), sizeof values);
    for (int i = 0; i < 29; ++i) {
        const bool one = (i >= 3 && i <= 12) || i == 23 || i == 24;
        EXPECT_EQ(values[i], one ? 1.0f : 0.0f) << i;
    }

    for (std::uint32_t seed : {1u, 7u, 12345u}) {
        win32::srand(seed);
        // Three separate statements fix the order of the draws: lifetime, spin, then angle.
        // Seeding again afterwards makes RandomSpinParticle draw the same three numbers, so an
        // extra draw before or between them, or a different order, fails the test.
        const int r1 = win32::rand();
        const int r2 = win32::rand();
        const int r3 = win32::rand();
        win32::srand(seed);
        const FastParticle spin = RandomSpinParticle();
        // The divisor is 2, 3 or 4, so a particle's lifetime is 1.5, 1 or 0.75 and never divides
        // by zero. The spin below runs from -10 to 9, and the angle covers a full turn, both ends
        // included.
        EXPECT_FLOAT_EQ(spin.lifetime, 3.0f / static_cast<float>(r1 % 3 + 2));
        EXPECT_FLOAT_EQ(spin.spin, static_cast<float>(r2 % 20 - 10));
        EXPECT_FLOAT_EQ(spin.angle, 2.0f * 3.1415927f * (static_cast<float>(r3) * (1.0f / 32767.0f)));
        EXPECT_FLOAT_EQ(spin.colour1[3], 1.0f);
    }
}

} // namespace
