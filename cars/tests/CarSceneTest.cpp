// A car entering and leaving the game's scene: its lights under high ids, the add-on, the boost, the
// halos, the geometry in the physics space, the engine loops, and the placement by id 0 or a fixed id.

#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/tests/CarSceneFixture.h"
#include "core/objects/Payloads.h"
#include "game/drivers/Driver.h"
#include "lighting/lights/FastLight.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"

#include <gtest/gtest.h>

namespace {

class CarSceneTest : public CarSceneFixture {
protected:
    static void AddLights(kxCar& car, int count) {
        for (int i = 0; i < count; ++i) {
            kxCar::CarLight light;
            light.name = u"Lamp";
            light.light = new kxFastLight();
            light.light->persistent = 1;
            car.lights.push_back(light);
        }
    }
};

TEST_F(CarSceneTest, LightsTakeHighIdsAndTheNextIdGoesBack) {
    // A scene whose next id stands at the car's, as in a fresh one.
    scene->nextId = 50;
    kxCar* car = MakeCar();
    AddLights(*car, 3);
    car->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 50);
    EXPECT_EQ(car->id, 50u);
    ASSERT_EQ(car->lights.size(), 3u);
    EXPECT_EQ(car->lights[0].light->id, 128050u);
    EXPECT_EQ(car->lights[1].light->id, 256050u);
    EXPECT_EQ(car->lights[2].light->id, 384050u);
    EXPECT_EQ(scene->Find(384050), car->lights[2].light);
    // The add-on took the next id after the car's, 51.
    ASSERT_NE(car->special, nullptr);
    EXPECT_EQ(car->special->id, 51u);
    EXPECT_EQ(scene->nextId, 52u);

    // Under a fixed id below ids already handed out, the next id stays above them.
    auto* later = new kxDriver();
    scene->AddWithId(later, 200);
    kxCar* second = MakeCar();
    AddLights(*second, 1);
    second->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 60);
    EXPECT_EQ(second->lights[0].light->id, 128060u);
    EXPECT_EQ(second->special->id, 201u);

    // A game reset leaves the persistent lights in the scene; leaving takes them out, the car keeps them.
    kxGameReset reset;
    scene->Broadcast(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(scene->Find(128050), car->lights[0].light);
    car->RemoveFromScene();
    EXPECT_EQ(scene->Find(128050), nullptr);
    EXPECT_EQ(car->lights[0].light->owner, nullptr);
    delete car;
}

TEST_F(CarSceneTest, APoliceCarGetsACopAndEveryOtherCarAHorn) {
    kxCar* horned = SpawnCar();
    EXPECT_NE(dynamic_cast<kxCarHorn*>(horned->special), nullptr);
    EXPECT_EQ(scene->Find(horned->special->id), horned->special);
    EXPECT_EQ(static_cast<kxCarSpecialImpl*>(horned->special)->car, horned);
    ASSERT_NE(horned->boostEffect, nullptr);
    EXPECT_EQ(horned->boostEffect->car, horned);
    EXPECT_EQ(horned->boostEffect->fuel, 1.0f);

    definition.CopLights = {{{0.0f, 5.0f, 0.0f}, 2.0f, CopLightPoint::COLOUR_BLUE}};
    kxCar* cop = SpawnCar();
    EXPECT_NE(dynamic_cast<kxCarCop*>(cop->special), nullptr);
    EXPECT_EQ(dynamic_cast<kxCarHorn*>(cop->special), nullptr);

    // Leaving releases the add-on and drops the driver.
    const std::uint32_t specialId = cop->special->id;
    auto* driver = new kxDriver();
    scene->Add(driver);
    cop->SetDriver(driver);
    cop->RemoveFromScene();
    EXPECT_EQ(cop->special, nullptr);
    EXPECT_EQ(scene->Find(specialId), nullptr);
    EXPECT_EQ(cop->driver, nullptr);
    delete cop;
}

TEST_F(CarSceneTest, HalosAreTakenHiddenAndGivenBack) {
    CarHaloGroups halos;
    definition.HeadLights.resize(2);
    definition.BrakeLights.resize(1);
    definition.ThirdBrakeLights.resize(1);
    kxCar* car = SpawnCar();
    EXPECT_EQ(car->headLightHalos.count, 2u);
    EXPECT_EQ(car->brakeLightHalos.count, 1u);
    EXPECT_EQ(car->rearLightHalos.count, 0u);
    EXPECT_EQ(car->thirdBrakeLightHalos.count, 1u);
    EXPECT_EQ(halos[HALO_02].activeSets.size(), 2u);
    EXPECT_EQ(halos[HALO_01].activeSets.size(), 2u);
    const ParticleSet* set = car->headLightHalos.data[1].set;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->flags & ParticleSet::SET_VISIBLE, 0);
    EXPECT_NE(set->flags & ParticleSet::SET_SHOW_ONCE, 0);
    EXPECT_EQ(set->colour[3], 0.0f);
    ASSERT_EQ(set->quads.size(), 1u);
    EXPECT_EQ(set->quads[0].x, -2.5f);
    EXPECT_EQ(set->quads[0].w, 5.0f);
    EXPECT_GT(set->radius, 0.0f);

    car->RemoveFromScene();
    EXPECT_TRUE(halos[HALO_02].activeSets.empty());
    EXPECT_TRUE(halos[HALO_01].activeSets.empty());
    EXPECT_EQ(car->headLightHalos.count, 2u);
    EXPECT_EQ(car->headLightHalos.data[0].set, nullptr);
    delete car;
}

TEST_F(CarSceneTest, GeometryAndLoopsComeAndGoWithTheScene) {
    UseAudio();
    kxCar* car = MakeCar();
    ASSERT_NE(car->engineSound1, nullptr);
    ASSERT_NE(car->chassisGeom, nullptr);
    EXPECT_EQ(car->chassisGeom->flags & GeomInSpace, 0u);
    car->visibleInMainView = 1;
    car->impactBlur = 0.5f;
    car->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
    EXPECT_EQ(car->chassisGeom->space, game->physicsSpace);
    EXPECT_NE(car->chassisGeom->flags & GeomInSpace, 0u);
    for (const kxCar::Wheel& wheel : car->wheels) {
        EXPECT_EQ(wheel.sphere->space, game->physicsSpace);
        EXPECT_NE(wheel.sphere->flags & GeomInSpace, 0u);
    }
    EXPECT_TRUE(car->body->IsEnabled());
    EXPECT_EQ(car->visibleInMainView, 0);
    EXPECT_EQ(car->impactBlur, 0.0f);
    for (SoundChannel* loop : {car->engineSound1, car->engineSound2, car->burnoutSound, car->skidSound}) {
        auto* channel = static_cast<CarNoteChannel*>(loop);
        EXPECT_TRUE(channel->playing && channel->looping);
        EXPECT_EQ(channel->value, 0.0f);
    }
    EXPECT_FALSE(static_cast<CarNoteChannel*>(car->gearSound)->playing);

    car->RemoveFromScene();
    EXPECT_EQ(car->chassisGeom->flags & GeomInSpace, 0u);
    EXPECT_EQ(car->wheels[3].sphere->flags & GeomInSpace, 0u);
    EXPECT_FALSE(car->body->IsEnabled());
    EXPECT_FALSE(static_cast<CarNoteChannel*>(car->engineSound1)->playing);
    delete car;
}

TEST_F(CarSceneTest, ANewIdAndAFixedIdBothEndWithTheCarPlaced) {
    // The body stands the box's height above the ground point, on its wheels.
    const float lift = definition.BoxHalfSize.y - definition.BoxCentre.y + definition.WheelRadii[0];
    for (std::uint32_t id : {0u, 900u}) {
        SCOPED_TRACE(id);
        kxCar* car = MakeCar();
        car->inWater = 1;
        car->resetCountdown = 1.0f;
        const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 3.14159265f);
        car->SpawnAt({100.0f, 0.0f, 50.0f}, turned, {0.0f, 0.0f, -10.0f}, id);
        if (id != 0) {
            EXPECT_EQ(car->id, id);
        }
        EXPECT_EQ(scene->Find(car->id), car);
        const Vec3 position = car->GetPosition();
        EXPECT_FLOAT_EQ(position.x, 100.0f);
        EXPECT_FLOAT_EQ(position.y, lift);
        EXPECT_FLOAT_EQ(position.z, 50.0f);
        // The velocity is given in the car's frame: turned half round, the nose's -z becomes +z.
        EXPECT_NEAR(car->GetLinearVelocity().z, 10.0f, 1e-4f);
        EXPECT_EQ(car->inWater, 0);
        EXPECT_EQ(car->resetCountdown, 0.0f);
    }
}

// The wheel spheres are not carried by the body: placing the car puts them under it, so that a car which
// has not driven yet does not touch the ground at the world's origin with them.
TEST_F(CarSceneTest, TheWheelSpheresGoWhereTheCarIsPlaced) {
    const float lift = definition.BoxHalfSize.y - definition.BoxCentre.y + definition.WheelRadii[0];
    kxCar* car = MakeCar();
    const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 3.14159265f);
    car->SpawnAt({100.0f, 0.0f, 50.0f}, turned, {}, 0);
    const struct {
        Vec3 place;
        Quat rotation;
        float sign; // turned half round: x and z of the wheel's place change sign
    } placings[] = {{{100.0f, 0.0f, 50.0f}, turned, -1.0f},
                    {{-300.0f, 20.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f}};
    for (const auto& placing : placings) {
        kxRespawnMessage respawn(placing.place, placing.rotation, VEC3_ZERO);
        car->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
        for (int i = 0; i < kxCar::WHEELS; ++i) {
            SCOPED_TRACE(i);
            const Vec3& w = definition.WheelPositions[i];
            const float* at = car->wheels[i].sphere->GetPosition();
            EXPECT_NEAR(at[0], placing.place.x + placing.sign * w.x, 1e-3f);
            EXPECT_NEAR(at[1], placing.place.y + lift + w.y, 1e-3f);
            EXPECT_NEAR(at[2], placing.place.z + placing.sign * w.z, 1e-3f);
            EXPECT_NEAR(car->wheels[i].lastPosition.x, at[0], 1e-3f) << "a set-back is no wheel travel";
        }
    }
    delete car;
}

} // namespace
