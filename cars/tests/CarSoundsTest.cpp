// The car's engine, layer, burnout and skid channels on the sound device over SDL's dummy driver: what
// one sound step leaves on each channel for a hand-filled frame.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/Engine.h"
#include "core/NameId.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/DS8Audio.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/LogCapture.h"
#include "world/physics/PhysicsBody.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr Vec3 CAR_AT = {10.0f, 20.0f, 30.0f};
// World units per second for a speed in km/h.
constexpr float UNITS_PER_KMH = 1.0f / 0.36f;

// Builds a layer whose volume rises from start0 to start1, stays full until end0 and falls to zero
// at end1. The pitch runs across the whole span from start0 to end1: for 1000 to 7000, 2000 rpm is
// a sixth of the way, and 0.5 + 1.5 / 6 = 0.75.
CarEngineSound Layer(float start0, float start1, float end0, float end1, float accelScale) {
    CarEngineSound layer;
    layer.RPMStart0 = start0;
    layer.RPMStart1 = start1;
    layer.RPMEnd0 = end0;
    layer.RPMEnd1 = end1;
    layer.PitchStart = 0.5f;
    layer.PitchEnd = 2.0f;
    layer.VolumeScale = 0.8f;
    layer.AccelScale = accelScale;
    return layer;
}

class CarSoundsTest : public DrivingCarFixture {
protected:
    void SetUp() override {
        device.Init(nullptr);
        savedAudio = Engine.audio;
        Engine.audio = &device;
        EntityVolumeGroup.SetValue(1.0f);
        // The definition is filled before the base SetUp and the car is touched after it. One
        // layer here means one layer channel on the car.
        definition.EngineSounds = {Layer(1000.0f, 3000.0f, 5000.0f, 7000.0f, 0.0f)};
        definition.Accel1PitchRpm = 4000.0f;
        definition.Accel2PitchRpm = 8000.0f;
        DrivingCarFixture::SetUp();
        SetOnGround(true);
        // A low steer factor with turned wheels starts the skid by itself, so the tests begin at
        // 1.
        car->steerFactor = 1.0f;
    }
    void TearDown() override {
        // The base fixture is torn down while Engine.audio still points at this device; restoring
        // the pointer first would leave that work facing another device.
        DrivingCarFixture::TearDown();
        Engine.audio = savedAudio;
        ConsoleVariables.Set(u"SoundPower", u"");
    }

    // An unchecked downcast, valid because the car's channels were opened on the DS8Audio device
    // above. Position also dereferences the emitter, so it needs a positioned channel, which the
    // first test asserts.
    static DS8Channel& Channel(SoundChannel* channel) { return *static_cast<DS8Channel*>(channel); }
    static float Volume(SoundChannel* channel) { return channel->GetValue(); }
    static float Pitch(SoundChannel* channel) { return Channel(channel).basePitch; }
    static Vec3 Position(SoundChannel* channel) { return Channel(channel).emitter->position; }
    static std::pair<float, float> Range(SoundChannel* channel) {
        std::pair<float, float> range;
        channel->GetDistances(range.first, range.second);
        return range;
    }
    SoundChannel* LayerChannel() { return car->engineLayerSounds.at(0); }

    // Fills the frame by hand and leaves its other fields at their defaults. No physics runs, so
    // neither the body's speed nor the engine's rpm changes between a test's assignments and its
    // checks. The length of dt matters to values that glide, such as the ranges and the skid
    // volume.
    void Step(float dt = 0.1f) {
        CarFrameState frame;
        frame.dt = dt;
        frame.active = true;
        // Three different non-zero coordinates, so a channel left at the origin or given swapped
        // axes fails the position checks.
        frame.position = CAR_AT;
        car->UpdateEngineSounds(frame);
    }
    // Takes world units, not km/h: 36 km/h is 100 units per second. The car's forward direction is
    // -z.
    void SetSpeed(float unitsPerSecond) { Body().SetLinearVelocity({0.0f, 0.0f, -unitsPerSecond}); }

    DS8Audio device;
    AudioDevice* savedAudio = nullptr;
};

TEST_F(CarSoundsTest, TheCarOpensItsChannelsOnTheDevice) {
    for (SoundChannel* channel :
         {car->engineSound1, car->engineSound2, car->burnoutSound, car->skidSound, car->gearSound}) {
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(Channel(channel).emitter, nullptr) << "car channels are positioned";
    }
    ASSERT_EQ(car->engineLayerSounds.size(), 1u);
    ASSERT_NE(LayerChannel(), nullptr);
}

TEST_F(CarSoundsTest, LayerWindowAndPitchFollowTheEngineUnderSoundPower) {
    struct Case {
        const char16_t* power;
        float rpm;
        float volume;
        float pitch;
    };
    // SoundPower is the exponent applied to the window's edge before VolumeScale. At 2000 rpm the
    // edge stands at 0.5, so power 1 gives 0.8 x 0.5 = 0.4 and power 0.5 gives 0.8 x 0.707 =
    // 0.566. The pitch ignores the power and is held at PitchEnd past RPMEnd1.
    const Case cases[] = {
        {u"1", 2000.0f, 0.4f, 0.75f},                     // half way up the rising edge: linear
        {u"0.5", 2000.0f, 0.8f * std::sqrt(0.5f), 0.75f}, // square root: louder edges
        {u"", 2000.0f, 0.8f * std::sqrt(0.5f), 0.75f},    // unset: 0.5
        {u"1", 1000.0f, 0.0f, 0.5f},                      // at RPMStart0 the window is 0
        {u"1", 5000.0f, 0.8f, 1.5f},                      // at RPMEnd0 still full ...
        {u"1", 6000.0f, 0.4f, 1.75f},                     // ... and falling after it
        {u"1", 8000.0f, 0.0f, 2.0f},                      // past RPMEnd1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rpm));
        ConsoleVariables.Set(u"SoundPower", c.power);
        car->engineRpm = c.rpm;
        Step();
        EXPECT_NEAR(Volume(LayerChannel()), c.volume, 1e-5f);
        EXPECT_NEAR(Pitch(LayerChannel()), c.pitch, 1e-5f);
        ExpectVecNear(Position(LayerChannel()), CAR_AT);
    }
}

// A positive scale fades the layer in with the throttle, a negative one fades it out and 0 leaves
// it alone. With the throttle shut, 0.5 still leaves half the volume, and -2 leaves all of it. The
// throttle comes from lastInput, where 15 in the low bits is full, and not from controls.throttle.
TEST_F(CarSoundsTest, AccelScaleTiesALayerToTheThrottleOfTheLastInput) {
    struct Case {
        float accelScale;
        std::uint8_t inputByte;
        float factor;
    };
    // Bits 6 and 7 of the byte are the lights and horn flags, not throttle.
    const Case cases[] = {
        {1.0f, 0x00, 0.0f}, {1.0f, 0xC0 | 15, 1.0f}, {-1.0f, 0x00, 1.0f}, {-1.0f, 15, 0.0f},
        {0.0f, 0x00, 1.0f}, {0.0f, 15, 1.0f},        {0.5f, 0x00, 0.5f},  {-2.0f, 0x00, 1.0f},
    };
    ConsoleVariables.Set(u"SoundPower", u"1");
    car->engineRpm = 4000.0f; // on the plateau
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.accelScale) + " " + std::to_string(c.inputByte));
        // The step reads the definition afresh, so a change made after the car was set up takes
        // effect at once.
        definition.EngineSounds[0].AccelScale = c.accelScale;
        car->lastInput[0] = c.inputByte;
        Step();
        EXPECT_NEAR(Volume(LayerChannel()), 0.8f * c.factor, 1e-5f);
    }
}

TEST_F(CarSoundsTest, EngineChannelsFollowRpmSpeedAndThrottle) {
    car->engineRpm = 4000.0f;
    SetSpeed(150.0f * UNITS_PER_KMH);
    car->controls.throttle = 1.0f;
    Step(0.1f);
    // The pitch is 1 plus the rpm over the channel's own pitch rpm: 4000 / 4000 + 1 = 2 here and
    // 4000 / 8000 + 1 = 1.5 for the second channel.
    EXPECT_NEAR(Pitch(car->engineSound1), 2.0f, 1e-5f);
    EXPECT_NEAR(Pitch(car->engineSound2), 1.5f, 1e-5f);
    // Half way between the burnout speeds: the engine at 0.65 of full, a third into its cross-fade.
    EXPECT_NEAR(Volume(car->burnoutSound), 0.5f, 1e-4f);
    EXPECT_NEAR(Volume(car->engineSound1), 0.65f * 2.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(Volume(car->engineSound2), 0.65f / 3.0f, 1e-4f);
    for (SoundChannel* channel :
         {car->engineSound1, car->engineSound2, car->burnoutSound, car->skidSound, car->gearSound}) {
        ExpectVecNear(Position(channel), CAR_AT);
    }
    // From the constructor's 100 to 2500 a fifth of the way toward full throttle's 250 to 1500.
    EXPECT_NEAR(Range(car->engineSound1).first, 130.0f, 1e-3f);
    EXPECT_NEAR(Range(car->engineSound1).second, 2300.0f, 1e-3f);
    EXPECT_EQ(Range(car->engineSound2), Range(car->engineSound1));

    // The ranges glide by twice dt, so a step of 0.5 covers the whole way and lands exactly on the
    // target. That is why these checks can compare for equality, and why no trace of the earlier
    // throttle remains.
    Step(0.5f);
    EXPECT_EQ(Range(car->engineSound1), std::make_pair(250.0f, 1500.0f));
    car->controls.throttle = 0.0f;
    Step(0.5f);
    EXPECT_EQ(Range(car->engineSound2), std::make_pair(50.0f, 500.0f));
}

// With both ends equal there is no width to divide by, so each blend has to become a step.
// Reaching the shared value counts as being past it.
TEST_F(CarSoundsTest, BlendsWithEqualEndsStepAtThatEnd) {
    definition.BurnoutSpeed1 = definition.BurnoutSpeed2 = 100.0f;
    definition.Accel2MinRpm = definition.Accel2MaxRpm = 4000.0f;
    definition.EngineSounds[0] = Layer(3000.0f, 3000.0f, 3000.0f, 3000.0f, 0.0f);
    struct Case {
        float kmh;
        float rpm;
        float burnout;
        float engine2;
        float layerPitch;
    };
    // At 100 km/h and 4000 rpm both blends are at 1. Full burnout cuts the engine to 0.3, and the
    // finished cross-fade gives all of that to the second channel.
    const Case cases[] = {
        {90.0f, 3999.0f, 0.0f, 0.0f, 2.0f},
        {100.0f, 4000.0f, 1.0f, 0.3f, 2.0f},
        {110.0f, 2999.0f, 1.0f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kmh));
        SetSpeed(c.kmh * UNITS_PER_KMH);
        car->engineRpm = c.rpm;
        Step();
        EXPECT_NEAR(Volume(car->burnoutSound), c.burnout, 1e-5f);
        EXPECT_NEAR(Volume(car->engineSound2), c.engine2, 1e-5f);
        EXPECT_NEAR(Pitch(LayerChannel()), c.layerPitch, 1e-5f);
        EXPECT_EQ(Volume(LayerChannel()), 0.0f) << "a window of no width is never open";
    }
}

TEST_F(CarSoundsTest, AWreckFallsSilentAndKeepsItsBurnoutVolume) {
    SetSpeed(140.0f * UNITS_PER_KMH);
    car->engineRpm = 5000.0f;
    car->controls.brake = 1.0f;
    Step();
    ASSERT_GT(Volume(car->engineSound1), 0.0f);
    ASSERT_GT(Volume(car->skidSound), 0.0f);
    ASSERT_NEAR(Volume(car->burnoutSound), 0.4f, 1e-4f);

    // At speed 0 a live car's burnout volume would drop to 0, so the 0.4 found below shows that a
    // wreck's value is left as it was. The engine and skid channels go to 0 within this one step,
    // without a glide.
    car->hitpoints = 0.0f;
    SetSpeed(0.0f);
    car->engineRpm = 2000.0f;
    Step();
    EXPECT_EQ(Volume(car->engineSound1), 0.0f);
    EXPECT_EQ(Volume(car->engineSound2), 0.0f);
    EXPECT_EQ(Volume(car->skidSound), 0.0f);
    EXPECT_NEAR(Volume(car->burnoutSound), 0.4f, 1e-4f);
    EXPECT_NEAR(Pitch(car->engineSound1), 1.5f, 1e-5f) << "the pitch still follows the engine";
    ExpectVecNear(Position(car->burnoutSound), CAR_AT);
}

// The glide starts from the volume stored in the channel, which is why each case sets it first. A
// spin is wheelRpm running well ahead of engineRpm, here 2500 against 1000. In the air the brake
// no longer counts, so the skid fades from 1 to 0.5. Speeds are world units per second: 150 is 54
// km/h.
TEST_F(CarSoundsTest, BrakingAndASuddenSpinStartTheSkid) {
    struct Case {
        const char* what;
        bool onGround;
        float speed;
        float brake;
        float steerFactor;
        float steerAngle;
        float wheelRpm;
        float startVolume;
        float volume;
    };
    // dt 0.1: the volume moves half way to its target, or jumps there on a spin.
    const Case cases[] = {
        {"hard braking from speed", true, 150.0f, 1.0f, 1.0f, 0.0f, 1000.0f, 0.0f, 0.5f},
        {"light braking", true, 150.0f, 0.5f, 1.0f, 0.0f, 1000.0f, 0.0f, 0.0f},
        {"sudden spin", true, 0.0f, 0.0f, 1.0f, 0.0f, 2500.0f, 0.0f, 1.0f},
        {"turned wheels at a low steer factor", true, 0.0f, 0.0f, 0.5f, 0.6f, 1000.0f, 0.0f, 0.5f},
        {"braking in the air", false, 150.0f, 1.0f, 1.0f, 0.0f, 1000.0f, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOnGround(c.onGround);
        SetSpeed(c.speed);
        car->controls.brake = c.brake;
        car->steerFactor = c.steerFactor;
        car->steerAngle = c.steerAngle;
        car->engineRpm = 1000.0f;
        car->wheelRpm = c.wheelRpm;
        car->skidSound->SetValue(c.startVolume);
        Step(0.1f);
        EXPECT_NEAR(Volume(car->skidSound), c.volume, 1e-5f);
    }
}

TEST_F(CarSoundsTest, LayerValuesAreDebugLines) {
    ConsoleVariables.Set(u"SoundPower", u"1");
    car->engineRpm = 2000.0f;
    {
        // The inner scope ends this capture before the more detailed one opens.
        LogCapture quiet(1);
        Step();
        EXPECT_FALSE(quiet.Contains("Sound values"));
    }
    LogCapture debug(3);
    Step();
    // The whole list is compared, so one step must log these lines in this order and nothing else.
    // RPMScale is 1000 / 6000, rounded to 0.17, and Volume is 0.8 x 0.50 x 1.00.
    const std::vector<WString> expected = {u"Sound values: 0",  u"RPM = 2000.00",      u"RPMScale = 0.17",
                                           u"RPMVolume = 0.50", u"AccelVolume = 1.00", u"Volume = 0.40",
                                           u"Pitch = 0.75"};
    EXPECT_EQ(debug.lines, expected);
}

TEST_F(CarSoundsTest, TheUpdateMovesTheChannelsWithTheCar) {
    car->SetTransform({5.0f, 6.0f, 7.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
    car->controls.throttle = 1.0f;
    kxUpdatePayload update{0.1f};
    car->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    // Guards the next check: with the engine at 0 rpm the expected pitch would be 1 whatever the
    // throttle did.
    ASSERT_GT(car->engineRpm, 0.0f);
    EXPECT_NEAR(Pitch(car->engineSound1), car->engineRpm / 4000.0f + 1.0f, 1e-5f);
    for (SoundChannel* channel : {car->engineSound1, car->skidSound, LayerChannel()}) {
        ExpectVecNear(Position(channel), car->GetPosition(), 1e-3f);
    }
}

} // namespace
