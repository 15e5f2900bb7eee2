// The car's input records and the controls that build them.

#include "world/WorldMessages.h"

#include <array>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Bytes = std::array<std::uint8_t, CAR_INPUT_SIZE>;

Bytes BytesOf(const kxCarInput& input) {
    Bytes bytes;
    std::copy(input.bytes, input.bytes + CAR_INPUT_SIZE, bytes.begin());
    return bytes;
}

struct CodecCase {
    const char* name;
    std::function<void(kxCarInput&)> write;
    Bytes expected;
    std::function<float(const kxCarInput&)> read;
    float readBack;
};

TEST(CarInputTest, CodecStoresEachFieldInItsOwnBits) {
    const auto throttle = [](const kxCarInput& r) { return r.GetThrottle(); };
    const auto steer = [](const kxCarInput& r) { return r.GetSteer(); };
    const auto gear = [](const kxCarInput& r) { return static_cast<float>(r.GetGear()); };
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
    EXPECT_EQ(BytesOf(record), (Bytes{0xC0 | 30, 0, 0x80 | 0x70 | 6, 0, 0x40 | 0x10 | 3}));
    record.SetThrottle(0.0f);
    record.SetBrake(0.0f);
    record.SetGear(0);
    record.SetInputType(3);
    EXPECT_EQ(BytesOf(record), (Bytes{0xC0, 0, 0xF0, 0, 0x70}));
    EXPECT_EQ(record.GetInputType(), 3u);
}

TEST(CarInputTest, EveryLevelSurvivesAReadAndWriteBack) {
    // A driver that decodes a record and writes the values back gets the same bytes.
    for (std::uint8_t level = 0; level <= 60; ++level) {
        kxCarInput in;
        in.bytes[0] = level;
        kxCarInput out;
        out.SetThrottle(in.GetThrottle());
        EXPECT_EQ(out.bytes[0], level);
    }
    for (int level = -127; level <= 127; ++level) {
        kxCarInput in;
        in.bytes[3] = static_cast<std::uint8_t>(static_cast<std::int8_t>(level));
        kxCarInput out;
        out.SetSteer(in.GetSteer());
        EXPECT_EQ(out.bytes[3], in.bytes[3]) << level;
    }
    for (std::uint8_t level = 0; level < 128; ++level) {
        kxCarInput in;
        in.bytes[2] = level;
        kxCarInput out;
        out.SetBrake(in.GetBrake());
        out.SetHandbrake(in.GetHandbrake());
        EXPECT_EQ(out.bytes[2], level);
    }
}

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
    other.padding[1] = 9;
    EXPECT_TRUE(server == other);
    other.time = 1.5f;
    EXPECT_FALSE(server == other);
}

} // namespace
