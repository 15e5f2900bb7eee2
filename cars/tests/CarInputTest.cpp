// The car's input records and the controls that build them.

#include "cars/Car.h"
#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/ScriptedKeysFixture.h"
#include "core/Application.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/input/DirectInputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/Payloads.h"
#include "core/tests/TempFolder.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/drivers/Driver.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Replay.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, CAR_INPUT_SIZE>;

// An array can be compared whole by EXPECT_EQ, so a bit that strays into a neighbouring byte fails
// the test too.
Bytes BytesOf(const kxCarInput& input) {
    Bytes bytes;
    std::copy(input.bytes, input.bytes + CAR_INPUT_SIZE, bytes.begin());
    return bytes;
}

// write changes a fresh record, expected is the record's five bytes afterwards, and read decodes
// one field that must give readBack.
struct CodecCase {
    const char* name;
    std::function<void(kxCarInput&)> write;
    Bytes expected;
    std::function<float(const kxCarInput&)> read;
    float readBack;
};

// The layout these cases fix: byte 0 has the throttle in bits 0-5 at 15 steps per 1.0, the lights
// toggle at 0x40 and the held horn at 0x80. Byte 1 is the pressed horn. Byte 2 has the brake in
// bits 0-3, the handbrake in bits 4-6 and the boost at 0x80. Byte 3 is the signed steering over
// 127. Byte 4 has the signed gear in bits 0-3, the input type in bits 4-5 and the reset at 0x40.
TEST(CarInputTest, CodecStoresEachFieldInItsOwnBits) {
    const auto throttle = [](const kxCarInput& r) { return r.GetThrottle(); };
    const auto steer = [](const kxCarInput& r) { return r.GetSteer(); };
    const auto gear = [](const kxCarInput& r) { return static_cast<float>(r.GetGear()); };
    // Fractions are cut, not rounded: 0.999 * 127 = 126.87 is stored as 126, and 0.99 * 7 = 6.93
    // as 6, which is 0x60 in bits 4-6. A fresh record has input type 1, hence the 0x10 in the
    // cases that leave the type alone.
    const CodecCase cases[] = {
        {"default", [](kxCarInput&) {}, {0, 0, 0, 0, 0x10}, gear, 0.0f},
        {"throttle 1", [](kxCarInput& r) { r.SetThrottle(1.0f); }, {15, 0, 0, 0, 0x10}, throttle, 1.0f},
        {"throttle 5 caps at 4",
         [](kxCarInput& r) { r.SetThrottle(5.0f); },
         {60, 0, 0, 0, 0x10},
         throttle,
         4.0f},
        {"throttle -0.5", [](kxCarInput& r) { r.SetThrottle(-0.5f); }, {0, 0, 0, 0, 0x10}, throttle, 0.0f},
        {"steer -1", [](kxCarInput& r) { r.SetSteer(-1.0f); }, {0, 0, 0, 0x81, 0x10}, steer, -1.0f},
        {"steer 0.999", [](kxCarInput& r) { r.SetSteer(0.999f); }, {0, 0, 0, 126, 0x10}, steer, 126 / 127.0f},
        {"steer 3", [](kxCarInput& r) { r.SetSteer(3.0f); }, {0, 0, 0, 127, 0x10}, steer, 1.0f},
        {"brake 1.5",
         [](kxCarInput& r) { r.SetBrake(1.5f); },
         {0, 0, 15, 0, 0x10},
         [](const kxCarInput& r) { return r.GetBrake(); },
         1.0f},
        {"handbrake 0.99",
         [](kxCarInput& r) { r.SetHandbrake(0.99f); },
         {0, 0, 0x60, 0, 0x10},
         [](const kxCarInput& r) { return r.GetHandbrake(); },
         6 / 7.0f},
        {"gear field 15 is reverse",
         [](kxCarInput& r) { r.bytes[4] = 0x1F; },
         {0, 0, 0, 0, 0x1F},
         gear,
         -1.0f},
        {"gear -1", [](kxCarInput& r) { r.SetGear(-1); }, {0, 0, 0, 0, 0x1F}, gear, -1.0f},
        {"flags",
         [](kxCarInput& r) {
             r.SetLightsToggle(true);
             r.SetHornHeld(true);
             r.SetHornPressed(true);
             r.SetBoostHeld(true);
             r.SetResetRequest(true);
             // Type 0 clears the 0x10 of a fresh record, so just the reset's 0x40 is left in the
             // last byte.
             r.SetInputType(0);
         },
         {0xC0, 1, 0x80, 0, 0x40},
         [](const kxCarInput& r) { return r.ResetRequest() ? 1.0f : 0.0f; },
         1.0f},
        {"reserved bit 7 reads as a reset",
         [](kxCarInput& r) { r.bytes[4] = 0x90; },
         {0, 0, 0, 0, 0x90},
         [](const kxCarInput& r) { return r.ResetRequest() ? 1.0f : 0.0f; },
         1.0f},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        kxCarInput record;
        c.write(record);
        EXPECT_EQ(BytesOf(record), c.expected);
        EXPECT_FLOAT_EQ(c.read(record), c.readBack);
    }
}

TEST(CarInputTest, SettersKeepTheOtherBitsOfTheirByte) {
    kxCarInput record;
    record.SetLightsToggle(true);
    record.SetHornHeld(true);
    record.SetThrottle(2.0f);
    record.SetBoostHeld(true);
    record.SetHandbrake(1.0f);
    record.SetBrake(0.4f);
    record.SetGear(3);
    record.SetResetRequest(true);
    // 2.0 * 15 = 30 for the throttle, 0.4 * 15 = 6 for the brake, and a full handbrake is 7 in
    // bits 4-6, 0x70.
    EXPECT_EQ(BytesOf(record), (Bytes{0xC0 | 30, 0, 0x80 | 0x70 | 6, 0, 0x40 | 0x10 | 3}));
    // Writing zero over a set value shows that a setter clears its own bits first and does not
    // just add new ones. Byte 2 goes from 0xF6 to 0xF0: the brake is gone, boost and handbrake
    // stay.
    record.SetThrottle(0.0f);
    record.SetBrake(0.0f);
    record.SetGear(0);
    // Type 3 fills both of its bits, 0x30, beside the reset's 0x40.
    record.SetInputType(3);
    EXPECT_EQ(BytesOf(record), (Bytes{0xC0, 0, 0xF0, 0, 0x70}));
    EXPECT_EQ(record.GetInputType(), 3u);
}

// Because the setters cut fractions, a level whose decoded float came back a hair too small would
// lose a step with each pass.
TEST(CarInputTest, EveryLevelSurvivesAReadAndWriteBack) {
    // A driver that decodes a record and writes the values back gets the same bytes.
    for (std::uint8_t level = 0; level <= 60; ++level) {
        kxCarInput in;
        in.bytes[0] = level;
        kxCarInput out;
        out.SetThrottle(in.GetThrottle());
        EXPECT_EQ(out.bytes[0], level);
    }
    // Full lock is 127 either way, so -128 is left out: SetSteer(-1) writes 0x81, which is -127.
    for (int level = -127; level <= 127; ++level) {
        kxCarInput in;
        in.bytes[3] = static_cast<std::uint8_t>(static_cast<std::int8_t>(level));
        kxCarInput out;
        out.SetSteer(in.GetSteer());
        EXPECT_EQ(out.bytes[3], in.bytes[3]) << level;
    }
    // Runs through each pairing of the 16 brake and 8 handbrake levels, with the boost bit clear.
    for (std::uint8_t level = 0; level < 128; ++level) {
        kxCarInput in;
        in.bytes[2] = level;
        kxCarInput out;
        out.SetBrake(in.GetBrake());
        out.SetHandbrake(in.GetHandbrake());
        EXPECT_EQ(out.bytes[2], level);
    }
}

// Equality works on the raw bytes and not on what they decode to, so two records that mean the
// same can still count as a change.
TEST(CarInputTest, RecordsCompareAllFiveBytes) {
    kxCarInput a;
    kxCarInput b;
    EXPECT_TRUE(a == b);
    b.bytes[1] = 2;
    EXPECT_FALSE(a == b);
    a.SetHornPressed(true);
    EXPECT_FALSE(a == b); // 1 and 2 both mean pressed, but the bytes differ

    kxServerCarInput server;
    EXPECT_EQ(BytesOf(server.input), (Bytes{0, 0, 0, 0, 0x10}));
    EXPECT_EQ(server.time, 0.0f);
    kxServerCarInput other;
    // The padding is left out of the comparison; the time is part of it.
    other.padding[1] = 9;
    EXPECT_TRUE(server == other);
    other.time = 1.5f;
    EXPECT_FALSE(server == other);
}

} // namespace

// ---- The car applying records, and the player's controls ----

namespace {

inline const RegistryName noteHandlerName("kxTestNoteHandler");

// A scene entity that notes the turret, placement and input messages it gets; it answers kxTurretFind
// with `found` and kxOrientation with `placement`.
class NoteHandler : public EngineObject<NoteHandler, MessageHandler, noteHandlerName> {
public:
    struct Note {
        NameId message;
        std::vector<std::uint8_t> bytes;
    };
    NoteHandler() {
        // The table belongs to the class and is filled once, by whichever object is made first.
        // The handlers therefore capture nothing and reach their object through self.
        HandlerTable<NoteHandler>::Get().FillOnce([](HandlerTable<NoteHandler>& table) {
            table.Add(kxTurretFireName.id, [](NoteHandler& self, void* p, std::uint32_t size, std::uint32_t) {
                self.Keep(kxTurretFireName.id, p, size);
            });
            table.Add(kxCarInputName.id, [](NoteHandler& self, void* p, std::uint32_t size, std::uint32_t) {
                self.Keep(kxCarInputName.id, p, size);
            });
            table.Add(kxTurretFindName.id, [](NoteHandler& self, void* p, std::uint32_t size, std::uint32_t) {
                // Noted before the answer is written into the payload, so the note shows the
                // question as it was asked.
                self.Keep(kxTurretFindName.id, p, size);
                // With found at 0 the payload is left as it came, which stands for a turret
                // without a target.
                if (self.found != 0) {
                    static_cast<kxTurretFind*>(p)->found = self.found;
                }
            });
            table.Add(kxOrientationName.id, [](NoteHandler& self, void* p, std::uint32_t, std::uint32_t) {
                *static_cast<kxOrientation*>(p) = self.placement;
            });
        });
    }
    // The bytes are copied out, so a note stays valid after the sender's payload is gone.
    void Keep(NameId message, const void* payload, std::uint32_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        notes.push_back({message, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    // The payloads of one message, in order.
    std::vector<std::vector<std::uint8_t>> Of(NameId message) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const Note& note : notes) {
            if (note.message == message) {
                out.push_back(note.bytes);
            }
        }
        return out;
    }
    std::vector<Note> notes;
    std::uint32_t found = 0;
    kxOrientation placement;
};

// A network space that notes what is sent through it.
class NoteSpace : public NetSpace {
public:
    struct Sent {
        std::uint32_t target;
        NameId message;
        std::vector<std::uint8_t> bytes;
        std::uint32_t connection;
    };
    // Keeps the call and delivers nothing, so a test sees what would go over the network, and to
    // which connection, with no second machine.
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        sent.push_back({target, messageId, std::vector<std::uint8_t>(bytes, bytes + size), connection});
    }
    std::uint32_t NewId() override { return nextId++; }

    std::vector<Sent> sent;
};

struct Recorded {
    float time;
    Bytes input;
};

// Feeds records to a spawned car with Apply or as server messages. The effect is read in four
// places: the car's controls, the notes of driverEntity, the messages in a NoteSpace, and the
// replay file through RecordedInputs.
class CarInputCarTest : public CarSceneFixture {
protected:
    void SetUp() override {
        CarSceneFixture::SetUp();
        // Puts the replay into this test's own folder, where RecordedInputs looks for it.
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
        // RecordedInputs reads the file in the middle of a test, while the recorder is still in
        // the scene, so what was recorded has to be on disk by then.
        ConsoleVariables.Set(u"ReplayAutoFlush", u"1");
        definition.GearCount = 5;
        // Reverse and neutral come first, so five gears need seven ratios and gear g uses index g
        // + 1.
        definition.GearRatios = {-3.0f, 0.0f, 3.5f, 2.5f, 1.8f, 1.3f, 1.0f};
        definition.DifferentialRatio = 4.0f;
        definition.TransmissionEfficiency = 0.5f;
        // Peak torque at 4000 rpm, none from 7000 on.
        definition.TorqueCurve = {100, 120, 140, 160, 180, 200, 220, 240, 250, 200, 150, 100, 50, 0, 0};
        definition.TorqueScale = 1.0f;
    }
    // The console variables are global and outlive the fixture, so what SetUp changed is undone
    // for the tests that follow.
    void TearDown() override {
        ConsoleVariables.entries.erase(u"ReplayAutoFlush");
        ConsoleVariables.Set(u"WritePath", u"");
    }

    // A spawned car on its wheels, driven by the human driver of a player.
    kxCar& DrivenCar() {
        kxCar& car = *SpawnCar();
        car.hitpoints = car.maxHitpoints = 100.0f;
        car.computerDriven = 0;
        player = new kxPlayer(game);
        scene->Add(player);
        player->entities = {car.id};
        player->current = car.id;
        car.owningPlayer = player;
        driverEntity = new NoteHandler();
        scene->Add(driverEntity);
        return car;
    }
    // The driver becomes a real driver entity (enabled unless told otherwise).
    void GiveDriver(bool enabled) {
        auto* driver = new kxDriver();
        driver->enabled = enabled ? 1 : 0;
        scene->Add(driver);
        player->driver = driver->id;
    }
    // The car reaches the recorder through the context, so adding it to the scene would not be
    // enough.
    kxReplayRecorder& Record() {
        auto* recorder = new kxReplayRecorder(u"Replays\\Input.kxReplay", context);
        scene->Add(recorder);
        context.recorder = recorder;
        return *recorder;
    }
    // The car inputs the replay file holds for the entity, with their times.
    std::vector<Recorded> RecordedInputs(std::uint32_t entity) {
        const std::string bytes = folder.Read("Replays/Input.kxReplay");
        std::uint8_t pattern[16];
        const std::uint32_t words[4] = {entity, kxCarInputName.id, 0, CAR_INPUT_SIZE};
        std::memcpy(pattern, words, sizeof pattern);
        std::vector<Recorded> out;
        // Goes byte by byte, because five-byte payloads leave later records unaligned. Starting at
        // 4 keeps the time in front inside the file, and the upper bound does the same for the
        // payload behind.
        for (std::size_t at = 4; at + 16 + CAR_INPUT_SIZE <= bytes.size(); ++at) {
            if (std::memcmp(bytes.data() + at, pattern, sizeof pattern) == 0) {
                Recorded r;
                std::memcpy(&r.time, bytes.data() + at - 4, 4);
                std::memcpy(r.input.data(), bytes.data() + at + 16, CAR_INPUT_SIZE);
                out.push_back(r);
            }
        }
        return out;
    }
    // The size is passed as claimed, apart from the five real bytes. The buffer has eight, so a
    // claimed size of 6 still lies inside it.
    static void Apply(kxCar& car, const Bytes& bytes, std::uint32_t size = CAR_INPUT_SIZE) {
        std::uint8_t copy[8] = {};
        std::copy(bytes.begin(), bytes.end(), copy);
        car.HandleMessage(kxCarInputName.id, copy, size, 0);
    }

    TempFolder folder;
    kxPlayer* player = nullptr;
    NoteHandler* driverEntity = nullptr;
};

TEST_F(CarInputCarTest, ARecordSetsTheControlsAndAPeersGearIsClampedToTheCarsGears) {
    UseAudio();
    kxCar& car = DrivenCar();
    GiveDriver(true);
    auto* gearSound = static_cast<CarNoteChannel*>(car.gearSound);
    ASSERT_NE(gearSound, nullptr);
    // throttle 2.0 with the lights toggle, horn pressed, brake 1/3 and handbrake 4/7 with boost, steer
    // -0.5, gear 2, digital input.
    Apply(car, {0x40 | 30, 1, 0x80 | 0x40 | 5, static_cast<std::uint8_t>(-64 & 0xFF), 0x02});
    EXPECT_EQ(car.inputReceived, 1);
    EXPECT_FLOAT_EQ(car.controls.throttle, 2.0f);
    EXPECT_FLOAT_EQ(car.controls.brake, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(car.controls.handbrake, 4.0f / 7.0f);
    // The steering byte is 0xC0, which is -64 as a signed byte.
    EXPECT_FLOAT_EQ(car.controls.steer, -64.0f / 127.0f);
    EXPECT_EQ(car.controls.gear, 2);
    // The toggle acts with the record that carries the bit; the second record lacks it and must
    // leave the lights as they are.
    EXPECT_EQ(car.lightsOn, 0);
    // Bits 4-5 of 0x02 are zero, so the input type is 0 and the car counts the input as digital.
    EXPECT_EQ(car.analogInput, 0);
    // A gear change restarts the gear sound once; the same gear does not.
    EXPECT_EQ(gearSound->plays, 1);
    EXPECT_FALSE(gearSound->looping);
    EXPECT_GE(gearSound->stops, 1);
    Apply(car, {0, 0, 0, 0, 0x02});
    EXPECT_EQ(gearSound->plays, 1);
    EXPECT_EQ(car.lightsOn, 0);

    struct Case {
        std::uint8_t gearByte;
        std::int32_t gear;
    };
    // A peer's gear 7 on a five-gear car gives the top gear; -8 and -2 give reverse.
    for (const Case& c : {Case{0x17, 5}, Case{0x18, -1}, Case{0x1E, -1}, Case{0x13, 3}, Case{0x10, 0}}) {
        // The gear is a signed four-bit number: 0x18 holds 8, which reads as 8 - 16 = -8 and is
        // clamped to -1. A wild value from a peer must not get past the car's list of ratios.
        Apply(car, {0, 0, 0, 0, c.gearByte});
        EXPECT_EQ(car.controls.gear, c.gear) << int(c.gearByte);
        // These bytes have 0x10 set, input type 1, which switches the car back to analog.
        EXPECT_EQ(car.analogInput, 1);
    }

    // The reset request (either bit) needs an enabled owner; so does a gear change.
    Apply(car, {0, 0, 0, 0, 0x80 | 0x12});
    // 0x80 by itself is enough to ask for the reset.
    EXPECT_GT(car.resetCountdown, 0.0f);
    car.resetCountdown = 0.0f;
    static_cast<kxDriver*>(scene->Find(player->driver))->enabled = 0;
    Apply(car, {0, 0, 0, 0, 0x40 | 0x14});
    EXPECT_EQ(car.resetCountdown, 0.0f);
    // The record asked for gear 4 while its driver was disabled, so the car stays in gear 2 from
    // the record before.
    EXPECT_EQ(car.controls.gear, 2);
    EXPECT_FLOAT_EQ(car.controls.throttle, 0.0f);

    // Another size, or input switched off, changes nothing.
    car.inputReceived = 0;
    Apply(car, {60, 0, 0, 0, 0x10}, 4);
    Apply(car, {60, 0, 0, 0, 0x10}, 6);
    car.inputEnabled = 0;
    Apply(car, {60, 0, 0, 0, 0x10});
    EXPECT_EQ(car.inputReceived, 0);
    EXPECT_FLOAT_EQ(car.controls.throttle, 0.0f);
}

// A peer sends its record only when it changes: a gear it asked for while its car was held at the start
// is engaged when the start lets the car go, unless a later record asks for the gear the car is in.
TEST_F(CarInputCarTest, AGearAskedForAtTheStartIsEngagedWhenTheDriverIsReleased) {
    UseAudio();
    kxCar& car = DrivenCar();
    GiveDriver(false);
    auto* driver = static_cast<kxDriver*>(scene->Find(player->driver));
    auto* gearSound = static_cast<CarNoteChannel*>(car.gearSound);
    ASSERT_NE(gearSound, nullptr);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> gearBytes; // the records' byte 4 while the driver is held
        std::int32_t engaged;
        int plays;
    };
    // A later record replaces the gear that is waiting. In the last case it asks for neutral,
    // which the car is already in, so the wait for gear 2 is cancelled and no sound is played.
    const Case cases[] = {
        {"first gear", {0x11}, 1, 1},
        {"the last asked for", {0x11, 0x13}, 3, 1},
        {"back to neutral", {0x12, 0x10}, 0, 0},
    };
    // The cases share one car, so gear, driver and sound count are put back before each.
    for (const Case& c : cases) {
        car.controls.gear = 0;
        driver->enabled = 0;
        gearSound->plays = 0;
        for (std::uint8_t gearByte : c.gearBytes) {
            Apply(car, {15, 0, 0, 0, gearByte});
        }
        Update(car, 0.02f);
        EXPECT_EQ(car.controls.gear, 0) << c.name;
        // Just the gear waits for the driver; the throttle of the same record, 15 / 15, is applied
        // at once.
        EXPECT_FLOAT_EQ(car.controls.throttle, 1.0f) << c.name;
        driver->enabled = 1;
        Update(car, 0.02f);
        // A second update shows that the waiting gear is forgotten once engaged; otherwise the
        // sound count would be 2.
        Update(car, 0.02f);
        EXPECT_EQ(car.controls.gear, c.engaged) << c.name;
        EXPECT_EQ(gearSound->plays, c.plays) << c.name;
    }
}

TEST_F(CarInputCarTest, RecordsAreRecordedAndForwardedOnlyWithAReplayRecorder) {
    kxCar& car = DrivenCar();
    // Makes the noting entity the driver, so that a forwarded record can be seen.
    player->driver = driverEntity->id;
    Apply(car, {15, 0, 0, 0, 0x10});
    EXPECT_TRUE(driverEntity->Of(kxCarInputName.id).empty());

    kxReplayRecorder& recorder = Record();
    // Moves the recorder's clock to 0.5, a time that the replay entry and the message to the
    // clients must both carry.
    recorder.AddTime(0.5f);
    auto* host = new NoteSpace();
    context.server = std::make_unique<NullServerLink>();
    context.serverSpace = host;
    Apply(car, {30, 0, 0, 0, 0x11});
    const auto recorded = RecordedInputs(car.id);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FLOAT_EQ(recorded[0].time, 0.5f);
    EXPECT_EQ(recorded[0].input, (Bytes{30, 0, 0, 0, 0x11}));
    ASSERT_EQ(driverEntity->Of(kxCarInputName.id).size(), 1u);
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0].target, car.id);
    EXPECT_EQ(host->sent[0].message, kxServerCarInputName.id);
    EXPECT_EQ(host->sent[0].connection, ALL_CONNECTIONS);
    // Five bytes of input, three of padding and a four-byte time: the time starts at byte 8. The
    // padding is expected to be zero, so no stray memory goes out.
    ASSERT_EQ(host->sent[0].bytes.size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(host->sent[0].bytes.begin(), host->sent[0].bytes.begin() + 8),
              (std::vector<std::uint8_t>{30, 0, 0, 0, 0x11, 0, 0, 0}));
    float time = 0.0f;
    std::memcpy(&time, host->sent[0].bytes.data() + 8, 4);
    EXPECT_FLOAT_EQ(time, 0.5f);

    // A computer-driven car is not recorded, but the server still passes its input on; a ghost hands
    // nothing to its driver.
    car.computerDriven = 1;
    Apply(car, {45, 0, 0, 0, 0x11});
    EXPECT_EQ(RecordedInputs(car.id).size(), 1u);
    EXPECT_EQ(host->sent.size(), 2u);
    car.computerDriven = 0;
    car.recording = std::make_shared<GhostHeader>();
    Apply(car, {60, 0, 0, 0, 0x11});
    EXPECT_EQ(RecordedInputs(car.id).size(), 2u);
    // Still the single note from before: the ghost's record went to the replay, which grew to two,
    // but not to the driver.
    EXPECT_EQ(driverEntity->Of(kxCarInputName.id).size(), 1u);
    // A race driver's car (a test build's local car) is driven again by the driver its replay rebuilds:
    // not recorded, though the server still passes its input on.
    car.recording.reset();
    auto* raceDriver = new kxRaceDriver(game);
    scene->Add(raceDriver);
    player->driver = raceDriver->id;
    Apply(car, {75, 0, 0, 0, 0x11});
    EXPECT_EQ(RecordedInputs(car.id).size(), 2u);
    // One message for each record since the server was set up: the player's, the computer's, the
    // ghost's and the race driver's. What is left out of the replay is still sent.
    EXPECT_EQ(host->sent.size(), 4u);
}

TEST_F(CarInputCarTest, AClientAppliesServerInputToOtherCarsOnlyAndRecordsItAtTheServersTime) {
    kxCar& own = DrivenCar();
    kxCar& other = *SpawnCar();
    other.computerDriven = 0;
    // Marks this car as the client's own. It has already applied its input locally, so the
    // server's later copy must not overwrite its controls.
    game->scriptGame->CurrentPlayer()->current = own.id;
    context.client = std::make_unique<NullClientLink>();
    context.clientSpace = new NoteSpace();
    Record();

    kxServerCarInput input;
    input.input.SetThrottle(1.0f);
    input.input.SetSteer(0.5f);
    input.time = 2.25f;
    for (kxCar* car : {&own, &other}) {
        car->HandleMessage(kxServerCarInputName.id, &input, sizeof input, 0);
    }
    EXPECT_FLOAT_EQ(own.controls.throttle, 0.0f);
    // The server's record does not even count as received on the client's own car.
    EXPECT_EQ(own.inputReceived, 0);
    EXPECT_FLOAT_EQ(other.controls.throttle, 1.0f);
    // 0.5 * 127 = 63.5 is cut to 63.
    EXPECT_FLOAT_EQ(other.controls.steer, 63.0f / 127.0f);
    // Both are recorded at the server's time; the client records none of its own applying.
    for (kxCar* car : {&own, &other}) {
        const auto recorded = RecordedInputs(car->id);
        // Exactly one entry for each car: the other car also applied the record, and an entry from
        // that step would make two.
        ASSERT_EQ(recorded.size(), 1u);
        // The recorder's clock is not moved in this test, so 2.25 can have come just from the
        // message.
        EXPECT_FLOAT_EQ(recorded[0].time, 2.25f);
        EXPECT_EQ(recorded[0].input, BytesOf(input.input));
    }
    // A short payload is dropped.
    input.input.SetThrottle(3.0f);
    // Eight bytes hold the whole input but not the time behind it, and the message is dropped as a
    // whole.
    other.HandleMessage(kxServerCarInputName.id, &input, 8, 0);
    EXPECT_FLOAT_EQ(other.controls.throttle, 1.0f);
    // The client's own race-driven car (a test build's) is driven again by its rebuilt driver.
    auto* raceDriver = new kxRaceDriver(game);
    scene->Add(raceDriver);
    player->driver = raceDriver->id;
    own.HandleMessage(kxServerCarInputName.id, &input, sizeof input, 0);
    EXPECT_EQ(RecordedInputs(own.id).size(), 1u);
    EXPECT_EQ(RecordedInputs(other.id).size(), 1u);
}

// The car driven by the human driver through a real input system fed with scripted keys, on the
// keyboard bindings the game ships.
class CarControlsTest : public CarInputCarTest, protected ScriptedKeys {
protected:
    void SetUp() override {
        CarInputCarTest::SetUp();
        // A fatal failure inside Start leaves just Start; the macro makes SetUp stop there too
        // instead of going on without an input system.
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        // Cleared first, so that the context does not keep a pointer to a recorder that is
        // destroyed with the game below.
        context.recorder = nullptr; // it goes with the scene
        // The game and the human driver in it go before Stop takes away the input they read from.
        context.game.reset();
        Stop();
        for (const char16_t* name : {u"SteeringSensitivity", u"MouseSensitivity"}) {
            ConsoleVariables.entries.erase(name);
        }
        // Debug mode is global as well, and a test here turns it on.
        Application.debugMode = false;
        CarInputCarTest::TearDown();
    }
    // Replaces the noting driver with a real one: Possess ties the driver to the player made by
    // DrivenCar, and so to its current car.
    kxCar& HumanCar() {
        kxCar& car = DrivenCar();
        driver = new kxHumanDriver(game);
        scene->Add(driver);
        driver->Possess(player, game->camera);
        return car;
    }
    // One frame of play: the input system has to take in the keys before the driver is asked to
    // turn them into a record. The car's controls can be checked right after, without an update of
    // the car.
    void Frame(float dt = 0.04f) {
        input->Update(dt);
        kxUpdatePayload step{dt};
        driver->HandleMessage(kxUserInputName.id, &step, sizeof step, 0);
    }
    void Hold(const char16_t* key, bool down) { HoldKey(key, down); }
    // Two frames, one with the key down and one with it up, so that the next Tap is a new press.
    void Tap(const char16_t* key) {
        Hold(key, true);
        Frame();
        Hold(key, false);
        Frame();
    }
    // Moving along the car's nose (negative: backwards), on its wheels.
    static void Roll(kxCar& car, float forwardSpeed) {
        car.body->SetLinearVelocity({0.0f, 0.0f, -forwardSpeed});
    }

    kxHumanDriver* driver = nullptr;
};

TEST_F(CarControlsTest, ForwardDrivesAndShiftsUpWithTheSpeed) {
    kxCar& car = HumanCar();
    Hold(u"KXK_UP", true);
    Frame();
    EXPECT_FLOAT_EQ(car.controls.throttle, 1.0f);
    EXPECT_FLOAT_EQ(car.controls.brake, 0.0f);
    EXPECT_EQ(car.controls.gear, 1);
    Roll(car, 300.0f);
    Frame();
    // The box goes from first to third in a single frame, without a stop in second.
    EXPECT_EQ(car.controls.gear, 3); // past the torque peak in first and second
    EXPECT_FLOAT_EQ(car.controls.throttle, 1.0f);

    // Steering with its sensitivity; the record's input type is the device's setting.
    ConsoleVariables.Set(u"SteeringSensitivity", u"0.5");
    ConsoleVariables.Set(u"Keyboard_InputType", u"1");
    Hold(u"KXK_LEFT", true);
    Frame();
    // A full key times 0.5 gives -63.5 steps, cut towards zero to -63.
    EXPECT_FLOAT_EQ(car.controls.steer, -63.0f / 127.0f);
    EXPECT_EQ(car.analogInput, 1);
    // Without the variable the keyboard falls back to digital, which the last check of this test
    // relies on.
    ConsoleVariables.entries.erase(u"Keyboard_InputType");

    // Rolling back faster than 5, forward brakes.
    Roll(car, -20.0f);
    Frame();
    EXPECT_FLOAT_EQ(car.controls.brake, 1.0f);
    EXPECT_FLOAT_EQ(car.controls.throttle, 0.0f);
    EXPECT_EQ(car.analogInput, 0);
}

TEST_F(CarControlsTest, ReverseBrakesWhileRollingForwardAndEngagesReverseBelowFive) {
    kxCar& car = HumanCar();
    Roll(car, 100.0f);
    Hold(u"KXK_DOWN", true);
    Frame();
    // At 100 forwards the reverse key means brake, and the box stays in a forward gear.
    EXPECT_FLOAT_EQ(car.controls.brake, 1.0f);
    EXPECT_FLOAT_EQ(car.controls.throttle, 0.0f);
    EXPECT_EQ(car.controls.gear, 1);
    Roll(car, 4.0f);
    Frame();
    // 4 is below the limit of 5, so the same held key now engages reverse and becomes the
    // throttle.
    EXPECT_EQ(car.controls.gear, -1);
    EXPECT_FLOAT_EQ(car.controls.throttle, 1.0f);
    EXPECT_FLOAT_EQ(car.controls.brake, 0.0f);
}

TEST_F(CarControlsTest, AGearKeyEngagesOnlyWithTheClutchAndShiftKeysStayInTheGears) {
    kxCar& car = HumanCar();
    car.control.manualGear = 1;
    car.controls.gear = 1;
    // Index 2 is third gear: the keys count from 0, the forward gears from 1.
    GearKeys[2].OnChange(u"Keyboard_GearKeys[2]_0", u"KXK_G");
    Clutch.OnChange(u"Keyboard_Clutch_0", u"KXK_V");
    Hold(u"KXK_G", true);
    Frame();
    // The gear key by itself changes nothing until the clutch is down as well.
    EXPECT_EQ(car.controls.gear, 1);
    Hold(u"KXK_V", true);
    Frame();
    EXPECT_EQ(car.controls.gear, 3);
    Hold(u"KXK_V", false);
    Frame();
    // Letting the clutch go leaves the gear in as long as its key is held.
    EXPECT_EQ(car.controls.gear, 3);
    Hold(u"KXK_G", false);
    Frame();
    EXPECT_EQ(car.controls.gear, 0); // neutral needs no clutch

    // Sequential shifting when no gear key is bound, within reverse and the top gear.
    GearKeys[2].keys[0] = UNBOUND_KEY;
    Tap(u"KXK_A");
    EXPECT_EQ(car.controls.gear, 1);
    Tap(u"KXK_Z");
    Tap(u"KXK_Z");
    Tap(u"KXK_Z");
    // From first, three taps down pass neutral and reach reverse; the third has nowhere further to
    // go.
    EXPECT_EQ(car.controls.gear, -1);
    car.controls.gear = 5;
    Tap(u"KXK_A");
    EXPECT_EQ(car.controls.gear, 5);
    // The manual box drives with forward less the clutch.
    Hold(u"KXK_UP", true);
    Frame();
    EXPECT_FLOAT_EQ(car.controls.throttle, 1.0f);
    Hold(u"KXK_V", true);
    Frame();
    // 1 for forward less 1 for the clutch leaves no throttle.
    EXPECT_FLOAT_EQ(car.controls.throttle, 0.0f);
}

TEST_F(CarControlsTest, AnUnchangedRecordIsNeitherSentNorRecorded) {
    kxCar& car = HumanCar();
    Record();
    Hold(u"KXK_UP", true);
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    // Three frames with the same key give one entry: the driver compares each new record with the
    // last and passes on just the changes.
    EXPECT_EQ(RecordedInputs(car.id).size(), 1u);
    Hold(u"KXK_UP", false);
    Frame();
    Frame();
    const auto recorded = RecordedInputs(car.id);
    ASSERT_EQ(recorded.size(), 2u);
    // With the key released just gear 1 is left, and the digital keyboard gives input type 0, so
    // the last byte is 0x01.
    EXPECT_EQ(recorded[1].input, (Bytes{0, 0, 0, 0, 0x01}));

    // A pure client sends each change to the server, and records none of them itself.
    context.client = std::make_unique<NullClientLink>();
    auto* space = new NoteSpace();
    context.clientSpace = space;
    Hold(u"KXK_RIGHT", true);
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    // Three frames with the key held again make a single message.
    ASSERT_EQ(space->sent.size(), 1u);
    EXPECT_EQ(space->sent[0].target, car.id);
    EXPECT_EQ(space->sent[0].message, kxCarInputName.id);
    EXPECT_EQ(space->sent[0].bytes, (std::vector<std::uint8_t>{0, 0, 0, 127, 0x01}));
    Hold(u"KXK_RIGHT", false);
    Frame();
    EXPECT_EQ(space->sent.size(), 2u);
    // Still the two entries from before the client link was set: on a client the entries come with
    // the server's messages instead.
    EXPECT_EQ(RecordedInputs(car.id).size(), 2u);
    EXPECT_FLOAT_EQ(car.controls.steer, 0.0f);
}

TEST_F(CarControlsTest, TurretKeysAndTheMouseAimAndFire) {
    kxCar& car = HumanCar();
    auto* turret = new NoteHandler();
    auto* target = new NoteHandler();
    scene->Add(turret);
    scene->Add(target);
    car.turrets = {turret};
    // Keys 1 to 5 choose the bit at key - 1, so 5 gives 16; key 6 chooses no group.
    for (auto [key, mask] : {std::pair{u"KXK_2", 2u}, {u"KXK_5", 16u}, {u"KXK_1", 1u}, {u"KXK_6", 0u}}) {
        Tap(key);
        EXPECT_EQ(car.turretGroupMask, mask);
    }

    ConsoleVariables.Set(u"MouseSensitivity", u"2");
    source.MouseMove(40, -25);
    Frame();
    const float* move = input->GetMouseMove();
    // Without this check a mouse that did not move would leave both rotations at identity, and the
    // comparison would prove nothing.
    ASSERT_NE(move[0], 0.0f);
    // The sensitivity of 2 times 0.001 for each unit of movement.
    const float yaw = move[0] * 0.002f;
    const float pitch = -move[1] * 0.002f;
    Quat expected =
        QuatMultiply({0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, std::sin(yaw / 2), 0.0f, std::cos(yaw / 2)});
    // The yaw about y is applied to the starting aim first and the pitch about x is then
    // multiplied from the left; swapping the two would give another rotation. A quaternion holds
    // half the angle, hence the / 2.
    expected = QuatMultiply({std::sin(pitch / 2), 0.0f, 0.0f, std::cos(pitch / 2)}, expected);
    EXPECT_NEAR(car.turretAim.x, expected.x, 1e-6f);
    EXPECT_NEAR(car.turretAim.y, expected.y, 1e-6f);
    EXPECT_NEAR(car.turretAim.w, expected.w, 1e-6f);

    Roll(car, 50.0f);
    source.MouseButton(0, true);
    Frame();
    Frame();
    source.MouseButton(0, false);
    Frame();
    auto fired = turret->Of(kxTurretFireName.id);
    // The button was down for two frames and up for the third: a held button fires once a frame.
    ASSERT_EQ(fired.size(), 2u);
    kxTurretFire fire;
    std::memcpy(&fire, fired[0].data(), sizeof fire);
    EXPECT_EQ(fire.channel, 1u);
    // The car moves at -50 along z, and the shot carries twice that.
    EXPECT_FLOAT_EQ(fire.velocity.z, -100.0f);
    EXPECT_FLOAT_EQ(fire.rotation.w, 1.0f);

    // Gives the turret a target to answer with, so that the next button's shot goes there.
    turret->found = target->id;
    source.MouseButton(1, true);
    Frame();
    source.MouseButton(1, false);
    source.MouseButton(2, true);
    Frame();
    source.MouseButton(2, false);
    const auto asked = turret->Of(kxTurretFindName.id);
    ASSERT_EQ(asked.size(), 1u);
    const std::uint32_t question[2] = {2, 0};
    // The first eight bytes asked for channel 2 with the following word still 0.
    EXPECT_EQ(std::memcmp(asked[0].data(), question, sizeof question), 0);
    ASSERT_EQ(target->Of(kxTurretFireName.id).size(), 1u);
    std::memcpy(&fire, target->Of(kxTurretFireName.id)[0].data(), sizeof fire);
    EXPECT_EQ(fire.channel, 2u);
    fired = turret->Of(kxTurretFireName.id);
    // Two shots from the first button and one from the third; the second button's shot went to the
    // target and is not among them.
    ASSERT_EQ(fired.size(), 3u);
    std::memcpy(&fire, fired[2].data(), sizeof fire);
    EXPECT_EQ(fire.channel, 16u);
    EXPECT_FLOAT_EQ(fire.velocity.z, -100.0f);
    // The car must not hold on to the turret when the scene is taken down.
    car.turrets.clear();
}

TEST_F(CarControlsTest, InDebugModeIJumpsToTheNextCheckpoint) {
    kxCar& car = HumanCar();
    auto* checkpoint = new NoteHandler();
    scene->Add(checkpoint);
    checkpoint->placement.position = {100.0f, 0.0f, 200.0f};
    car.pendingCheckpoints = {checkpoint->id};
    const Vec3 start = car.GetPosition();
    Tap(u"KXK_I");
    // Outside debug mode the key does nothing, though a checkpoint is waiting.
    EXPECT_FLOAT_EQ(car.GetPosition().z, start.z);
    Application.debugMode = true;
    Tap(u"KXK_I");
    EXPECT_NEAR(car.GetPosition().x, 100.0f, 1e-3f);
    // The checkpoint stands at z 200 with no rotation, so its z row is the world's z axis and the
    // car lands at 200 - 30 = 170.
    EXPECT_NEAR(car.GetPosition().z, 170.0f, 1e-3f); // 30 back along the checkpoint's z row
}

} // namespace
