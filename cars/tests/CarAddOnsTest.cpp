// The car's add-ons: the horn, the police siren with its flashing halos and lights, and the boost with
// its fuel and the local player's motion blur.

#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/tests/CarSceneFixture.h"
#include "game/ScriptGame.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "world/physics/PhysicsBody.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

class CarAddOnsTest : public CarSceneFixture {
protected:
    void TearDown() override { MotionBlurAmount() = 0.0f; }

    // A police car with a red and a blue point and one matching light each, plus one unrelated light.
    kxCar* SpawnCop() {
        definition.CopLights = {{{1.0f, 5.0f, 0.0f}, 4.0f, CopLightPoint::COLOUR_RED},
                                {{-1.0f, 5.0f, 0.0f}, 2.0f, CopLightPoint::COLOUR_BLUE}};
        kxCar* car = MakeCar();
        for (const char16_t* name : {u"copLight2_front", u"CopLight1_rear", u"HeadLight"}) {
            kxCar::CarLight light;
            light.name = name;
            light.light = new kxFastLight();
            car->lights.push_back(light);
        }
        car->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
        return car;
    }

    CarNoteChannel* Channel(SoundChannel* channel) { return static_cast<CarNoteChannel*>(channel); }
};

TEST_F(CarAddOnsTest, HornSoundsWhileHeldAndSendsOneOffOnRelease) {
    UseAudio();
    kxCar* car = SpawnCar();
    auto* horn = dynamic_cast<kxCarHorn*>(car->special);
    ASSERT_NE(horn, nullptr);
    ASSERT_NE(horn->channel, nullptr);
    CarNoteChannel* channel = Channel(horn->channel);
    EXPECT_EQ(channel->minimum, 500.0f);
    EXPECT_EQ(channel->maximum, 1000.0f);
    EXPECT_FALSE(channel->playing);

    horn->SetInput(true, true);
    horn->SetInput(true, false);
    EXPECT_EQ(horn->on, 1);
    EXPECT_TRUE(channel->playing && channel->looping);
    EXPECT_EQ(channel->plays, 1);

    horn->SetInput(false, false);
    horn->SetInput(false, false);
    EXPECT_EQ(horn->on, 0);
    EXPECT_EQ(channel->stops, 1);

    // The message alone switches it, whatever the byte says besides 1.
    kxSpecialMessage message(7);
    SendSpecialOn(horn);
    EXPECT_EQ(horn->on, 1);
    horn->HandleMessage(kxSpecialMessageName.id, &message, sizeof message, 0);
    EXPECT_EQ(horn->on, 0);

    // The channel follows the car and takes the engine sound's Doppler state.
    car->body->SetPosition({10.0f, 20.0f, 30.0f});
    Update(*horn, 0.1f);
    EXPECT_EQ(channel->emitter.x, 10.0f);
    EXPECT_EQ(channel->dopplerFrom, car->engineSound1);
}

TEST_F(CarAddOnsTest, CopTogglesOnEachPressAndStartsTheSirenAtARandomPoint) {
    UseAudio();
    CarHaloGroups halos;
    kxCar* car = SpawnCop();
    auto* cop = dynamic_cast<kxCarCop*>(car->special);
    ASSERT_NE(cop, nullptr);
    ASSERT_EQ(cop->lightRecords.size(), 2u);
    EXPECT_EQ(cop->lightRecords[0].carLights, std::vector<kxFastLight*>{car->lights[0].light});
    EXPECT_EQ(cop->lightRecords[1].carLights, std::vector<kxFastLight*>{car->lights[1].light});
    EXPECT_EQ(cop->lightRecords[0].offset.x, 1.0f);
    ASSERT_NE(cop->lightRecords[0].halo, nullptr);
    ASSERT_NE(cop->lightRecords[1].halo, nullptr);
    EXPECT_EQ(halos[HALO_COP_RED].activeSets.size(), 1u);
    EXPECT_EQ(halos[HALO_COP_BLUE].activeSets.size(), 1u);
    const ParticleSet& red = *cop->lightRecords[0].halo;
    EXPECT_EQ(red.flags & (ParticleSet::SET_VISIBLE | ParticleSet::SET_SHOW_ONCE), 0);
    ASSERT_EQ(red.quads.size(), 1u);
    EXPECT_EQ(red.quads[0].x, -2.0f);
    EXPECT_EQ(red.quads[0].w, 4.0f);

    CarNoteChannel* siren = Channel(cop->channel);
    EXPECT_EQ(siren->minimum, 1000.0f);
    EXPECT_EQ(siren->maximum, 2500.0f);
    cop->SetInput(true, true);
    EXPECT_EQ(cop->on, 1);
    EXPECT_TRUE(siren->playing && siren->looping);
    EXPECT_GE(siren->time, 0.0f);
    EXPECT_LE(siren->time, siren->length);
    const float r = siren->time / siren->length;
    EXPECT_FLOAT_EQ(cop->lightRecords[0].phase, r);
    EXPECT_FLOAT_EQ(cop->lightRecords[1].phase, 1.0f + r);

    cop->SetInput(true, false);
    EXPECT_EQ(cop->on, 1);
    cop->SetInput(true, true);
    EXPECT_EQ(cop->on, 0);
    EXPECT_FALSE(siren->playing);
}

TEST_F(CarAddOnsTest, AWreckedCopSwitchesOffAndItsLightsFade) {
    CarHaloGroups halos;
    kxCar* car = SpawnCop();
    auto* cop = dynamic_cast<kxCarCop*>(car->special);
    ASSERT_NE(cop, nullptr);
    EXPECT_EQ(cop->channel, nullptr); // no audio device: every channel step is skipped
    SendSpecialOn(cop);
    car->visibleInMainView = 1;
    for (int i = 0; i < 3; ++i) {
        Update(*cop, 0.1f);
    }
    EXPECT_FLOAT_EQ(cop->level, 1.0f);
    const CopLightRecord& record = cop->lightRecords[0];
    const float expected = std::fabs(std::sin(record.phase)) * std::fabs(std::sin(4.0f * record.phase));
    EXPECT_FLOAT_EQ(record.halo->colour[3], expected);
    EXPECT_FLOAT_EQ(record.carLights[0]->diffuse[3], expected);
    EXPECT_FLOAT_EQ(record.carLights[0]->specular[3], expected);
    EXPECT_NE(record.halo->flags & ParticleSet::SET_VISIBLE, 0);
    EXPECT_EQ(car->lights[2].light->diffuse[3], 1.0f); // not a police light

    car->hitpoints = 0.0f;
    Update(*cop, 0.1f);
    EXPECT_EQ(cop->on, 0);
    EXPECT_NEAR(cop->level, 0.6f, 1e-6f);
    Update(*cop, 0.1f);
    EXPECT_NEAR(cop->level, 0.2f, 1e-6f);
    Update(*cop, 0.1f);
    EXPECT_EQ(cop->level, 0.0f);
    EXPECT_EQ(record.halo->colour[3], 0.0f);
}

TEST_F(CarAddOnsTest, BoostNeedsFuelBurnsItAndStopsWhenEmpty) {
    UseAudio();
    kxCar* car = SpawnCar();
    BoostEffect* boost = car->boostEffect;
    ASSERT_NE(boost, nullptr);
    EXPECT_EQ(boost->fuel, 1.0f);
    CarNoteChannel* channel = Channel(boost->channel);

    boost->fuel = 0.005f;
    boost->SetBoosting(true);
    EXPECT_EQ(boost->active, 0);

    boost->fuel = 0.5f;
    boost->SetBoosting(true);
    EXPECT_EQ(boost->active, 1);
    EXPECT_TRUE(channel->playing);
    EXPECT_FALSE(channel->looping);

    // Below the minimum a boost that runs keeps running; the tank empties and stops it.
    boost->fuel = 0.005f;
    boost->SetBoosting(false);
    EXPECT_EQ(boost->active, 1);
    boost->Update(1.0f);
    EXPECT_EQ(boost->fuel, 0.0f);
    EXPECT_EQ(boost->active, 0);
    EXPECT_FALSE(channel->playing);

    // A full tank burns at the flame's rate; a wreck stops the boost.
    boost->fuel = 1.0f;
    boost->SetBoosting(true);
    const float flame = boost->flame + (BoostEffect::BOOST_FLAME - boost->flame) * 0.05f;
    boost->Update(0.1f);
    EXPECT_FLOAT_EQ(boost->flame, flame);
    EXPECT_FLOAT_EQ(boost->fuel, 1.0f - flame * 0.1f / 20.0f);
    car->hitpoints = 0.0f;
    boost->Update(0.1f);
    EXPECT_EQ(boost->active, 0);
}

TEST_F(CarAddOnsTest, TheLocalCarsBlurFollowsItsSpeedAndBoost) {
    kxCar* car = SpawnCar();
    BoostEffect* boost = car->boostEffect;
    struct Case {
        const char* name;
        float speed;
        bool boosting;
        float blur;
    };
    // BlurSpeed 50 to 150, BlurAmount 0 to 0.5, boost x 2 + 0.25; dt 0.5 reaches the target at once.
    for (const Case& c : {Case{"slow", 10.0f, false, 0.0f}, Case{"midway", 100.0f, false, 0.25f},
                          Case{"fast", 400.0f, false, 0.5f}, Case{"boosting midway", 100.0f, true, 0.75f},
                          Case{"boosting fast", 400.0f, true, 1.0f}}) {
        SCOPED_TRACE(c.name);
        MotionBlurAmount() = 0.3f;
        car->body->SetLinearVelocity({c.speed, 0.0f, 0.0f});
        boost->active = c.boosting ? 1 : 0;
        boost->fuel = 1.0f;
        // Not the local player's car: the blur is left alone.
        game->scriptGame->currentPlayer->current = 0;
        boost->Update(0.5f);
        EXPECT_FLOAT_EQ(MotionBlurAmount(), 0.3f);
        game->scriptGame->currentPlayer->current = car->id;
        boost->Update(0.5f);
        EXPECT_FLOAT_EQ(MotionBlurAmount(), c.blur);
    }
    // The impact blur adds on; equal speeds make a step rather than a division by zero.
    boost->active = 0;
    car->impactBlur = 0.1f;
    definition.BlurSpeed2 = definition.BlurSpeed1;
    car->body->SetLinearVelocity({60.0f, 0.0f, 0.0f});
    boost->Update(0.5f);
    EXPECT_FLOAT_EQ(MotionBlurAmount(), 0.6f);
}

} // namespace
