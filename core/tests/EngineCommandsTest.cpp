/*
 * Runs console commands against the global engine and checks what they leave behind: flag bits,
 * time settings, log lines, calls to the video device and screenshot files. The fixture registers
 * the commands and saves the flags before each test, and Run passes a name and its arguments to
 * TryCommand. FakeVideo stands in for the device, handing out a pixel array set by the test and
 * recording the dump requests. Two plain tests cover the toggle parser and the screenshot names
 * without the fixture.
 */
#include "core/console/EngineCommands.h"

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullVideo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A video device whose back buffer is a given pixel array.
class FakeVideo : public NullVideo {
public:
    bool GrabScreen(std::vector<std::uint32_t>& outPixels, int& outWidth, int& outHeight) override {
        outPixels = pixels;
        outWidth = width;
        outHeight = height;
        return grabs;
    }
    void DumpResources(bool toFiles) override { dumps.push_back(toFiles); }

    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool grabs = true;
    std::vector<bool> dumps;
};

class EngineCommandsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterEngineCommands(Engine);
        savedFlags = Engine.engineFlags;
    }
    // The tests point the engine at modules and devices that are locals of the test body and are
    // already destroyed here, so these pointers must be cleared before anything uses the engine
    // again.
    void TearDown() override {
        Engine.engineFlags = savedFlags;
        Engine.video = nullptr;
        Engine.timeScale = 1.0f;
        Engine.sleepTime = -1.0f;
        Engine.consoleKeyEnabled = true;
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        FolderFixture::TearDown();
    }
    bool Run(const char16_t* commandName, const char16_t* arguments = u"") {
        return Engine.TryCommand(commandName, arguments);
    }

    std::uint32_t savedFlags = 0;
};

} // namespace

TEST(ParseToggleTest, Table) {
    struct Case {
        bool current;
        const char16_t* argument;
        bool expected;
    };
    // The rows fit one rule: skip leading blanks, then a first character of 1 gives true, 0 gives
    // false, and anything else, the end of the text included, flips the current value. Only that
    // one character counts, so "0x" is off.
    const Case cases[] = {
        {false, u"", true},    {true, u"", false},   {false, u"1", true},   {true, u"1", true},
        {true, u"0", false},   {false, u"0", false}, {false, u"  1", true}, {true, u"   0x", false},
        {false, u"x", true},   {true, u"x", false},  {true, u"   ", false}, {false, u"10", true},
        {false, u"\t1", true}, // only blanks are skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseToggle(c.current, c.argument), c.expected)
            << ToNarrow(c.argument) << " from " << c.current;
    }
}

TEST(ScreenshotNameTest, ZerosBeforeTheNumber) {
    // The number is padded to four digits but not cut to them: 10000 makes the name one character
    // longer.
    const std::pair<int, const char*> cases[] = {
        {1, "Shot0001.TGA"},   {9, "Shot0009.TGA"},    {10, "Shot0010.TGA"},
        {999, "Shot0999.TGA"}, {1000, "Shot1000.TGA"}, {10000, "Shot10000.TGA"},
    };
    for (const auto& [n, name] : cases) {
        EXPECT_EQ(ToNarrow(ScreenshotName(n)), name);
    }
}

TEST_F(EngineCommandsTest, StatisticsTogglesSetTheirBits) {
    // Starting from the running bit alone lets the loop below compare the whole flag word.
    Engine.engineFlags = kxEngine::ENGINE_RUNNING;
    ASSERT_TRUE(Run(u"fps"));
    EXPECT_TRUE(Engine.engineFlags & kxEngine::ENGINE_SHOW_FPS);
    Run(u"FPS", u"1");
    Run(u"FPS", u"1");
    EXPECT_TRUE(Engine.engineFlags & kxEngine::ENGINE_SHOW_FPS);
    // The argument is neither 0 nor 1, so it flips the bit, which is on at this point.
    Run(u"FPS", u"x");
    EXPECT_FALSE(Engine.engineFlags & kxEngine::ENGINE_SHOW_FPS);

    const std::pair<const char16_t*, std::uint32_t> toggles[] = {
        {u"POLY", kxEngine::ENGINE_SHOW_POLY},
        {u"VERTEX", kxEngine::ENGINE_SHOW_VERTEX},
        {u"RENDERCALL", kxEngine::ENGINE_SHOW_RENDERCALL},
        {u"SHADERVAR", kxEngine::ENGINE_SHOW_SHADERVAR},
        {u"SHADERVARIGNORE", kxEngine::ENGINE_SHOW_SHADERVARIGNORE},
        {u"TEXSWITCH", kxEngine::ENGINE_SHOW_TEXSWITCH},
    };
    for (const auto& [commandName, bit] : toggles) {
        Run(commandName, u"1");
        // Equality on the whole word also shows that no other bit changed; the "0" that follows
        // clears this one before the next row.
        EXPECT_EQ(Engine.engineFlags, kxEngine::ENGINE_RUNNING | bit) << ToNarrow(commandName);
        Run(commandName, u"0");
    }
    Run(u"EXIT");
    EXPECT_FALSE(Engine.IsRunning());
}

TEST_F(EngineCommandsTest, TimeScaleSleepTimeAndConsoleKey) {
    // The scale has a floor of 0.01. Text without a number reads as 0 and so lands on it, and NaN
    // must end there too although it compares false with every bound.
    const std::pair<const char16_t*, float> scales[] = {
        {u"0", 0.01f}, {u"-5", 0.01f}, {u"3", 3.0f}, {u"abc", 0.01f}, {u"nan", 0.01f}, {u"0.5", 0.5f},
    };
    for (const auto& [argument, expected] : scales) {
        Run(u"TIMESCALAR", argument);
        EXPECT_FLOAT_EQ(Engine.timeScale, expected) << ToNarrow(argument);
    }
    // Unlike the time scale, the sleep time has no such floor: -1 is stored as it is and "abc"
    // gives 0.
    const std::pair<const char16_t*, float> sleeps[] = {{u"0.25", 0.25f}, {u"-1", -1.0f}, {u"abc", 0.0f}};
    for (const auto& [argument, expected] : sleeps) {
        Run(u"SLEEPTIME", argument);
        EXPECT_FLOAT_EQ(Engine.sleepTime, expected) << ToNarrow(argument);
    }
    Run(u"Console", u"0");
    EXPECT_FALSE(Engine.consoleKeyEnabled);
    Run(u"CONSOLE", u"2");
    EXPECT_TRUE(Engine.consoleKeyEnabled);
}

TEST_F(EngineCommandsTest, PrintMlpStackListsStackThenCurrent) {
    MLP a;
    a.name = u"A";
    MLP b;
    b.name = u"B";
    {
        LogCapture log;
        Engine.currentModule = &a;
        Run(u"PRINTMLPSTACK");
        // The current module is counted and numbered after the stack, so an empty stack still
        // reports one entry.
        EXPECT_EQ(log.lines, (std::vector<WString>{u"MLPStack has 1 entries", u"0. A"}));
    }
    LogCapture log;
    Engine.moduleStack = {&a, nullptr};
    Engine.currentModule = &b;
    Run(u"PRINTMLPSTACK");
    EXPECT_EQ(log.lines, (std::vector<WString>{u"MLPStack has 3 entries", u"0. A", u"1. null", u"2. B"}));
}

TEST_F(EngineCommandsTest, ScreenshotTakesTheFirstFreeNameAndWritesBottomUpRows) {
    folder.Write("Shot0001.TGA", "x");
    // The different case still makes the name taken, so the next free number is 3.
    folder.Write("shot0002.tga", "x");
    FakeVideo video;
    video.width = 2;
    video.height = 2;
    // The file drops the top byte of each pixel and stores the rest lowest byte first: 0xFF090807
    // becomes 07 08 09. That pixel starts the bottom row, which is written first.
    video.pixels = {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}; // top row, then bottom row
    Engine.video = &video;
    ASSERT_TRUE(Run(u"SCREENSHOT"));
    // The explicit length keeps the zero bytes of the header; without it the string would end at
    // the first one.
    const std::string expected = std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18) +
                                 "\x07\x08\x09\x0A\x0B\x0C" + "\x01\x02\x03\x04\x05\x06";
    EXPECT_EQ(folder.Read("Shot0003.TGA"), expected);

    // A failed grab must not leave a file behind, not even an empty one.
    video.grabs = false;
    Run(u"SCREENSHOT");
    EXPECT_FALSE(folder.Exists("Shot0004.TGA"));
}

TEST_F(EngineCommandsTest, DeviceCommandsUseTheVideoDeviceAndDoNothingWithout) {
    for (const char16_t* commandName : {u"WIREFRAME", u"SCREENSHOT", u"TEXDUMP"}) {
        EXPECT_TRUE(Run(commandName, u"1")); // no device: accepted, nothing happens
    }
    EXPECT_FALSE(folder.Exists("Shot0001.TGA"));
    FakeVideo video;
    Engine.video = &video;
    Run(u"WIREFRAME");
    EXPECT_EQ(video.flags, EngineVideo::DEVICE_WIREFRAME);
    Run(u"WIREFRAME", u"0");
    EXPECT_EQ(video.flags, 0u);
    Run(u"TEXDUMP", u"1");
    // TEXDUMP does not flip anything: "1" passes true to the device and "abc" passes false.
    Run(u"TEXDUMP", u"abc");
    EXPECT_EQ(video.dumps, (std::vector<bool>{true, false}));
}

TEST_F(EngineCommandsTest, VersionPluginAndKnownNoOps) {
    LogCapture log;
    Run(u"VER");
    EXPECT_EQ(log.lines, (std::vector<WString>{u"kxEngine [Build 4.8.500]"}));
    log.lines.clear();
    Engine.engineFlags = kxEngine::ENGINE_RUNNING;
    // The command is known, so it returns true, but it writes no log line and changes no flag.
    EXPECT_TRUE(Run(u"MEMREPORT", u"anything"));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Engine.engineFlags, kxEngine::ENGINE_RUNNING);
    // No plug-in library beside the program: nothing happens.
    EXPECT_TRUE(Run(u"INITZQ"));
    EXPECT_EQ(Engine.rendererPlugin, nullptr);
    EXPECT_TRUE(Run(u"LANGUAGEREFRESH"));
    EXPECT_TRUE(log.Contains("LANGUAGEREFRESH: the menu system is not built"));
}
