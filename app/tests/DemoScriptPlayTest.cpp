// The demo script run from the console over the backdrop game, in-process: SCRIPTRUN Demo Main
// compiles the build's "Scripting\*.kx" and counts down, one Debug line every half second of engine
// frames, until it returns.

#include "app/tests/DemoGameFixture.h"
#include "core/Subsystems.h"
#include "core/tests/LogCapture.h"
#include "script/ScriptHost.h"
#include "script/ScriptSubsystem.h"
#include "script/ScriptSystem.h"
#include "script/VMScheduler.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

class DemoScriptPlayTest : public DemoGameFixture {
protected:
    void TearDown() override {
        TheScriptHost().Unload();
        std::filesystem::current_path(previous);
        DemoGameFixture::TearDown();
    }
    // The program runs in its data folder: the grammar is read from the file system there.
    std::filesystem::path previous = std::filesystem::current_path();
};

TEST_F(DemoScriptPlayTest, ScriptRunDemoMainCountsDownOverTheBackdropFrames) {
    std::filesystem::current_path(KX_DATA_DIR);
    RegisterScriptSubsystem();
    EnterSubsystemCommands();
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);

    LogCapture capture;
    ASSERT_TRUE(Engine.ExecuteCommand(u"SCRIPTRUN", u"Demo Main"));
    EXPECT_TRUE(capture.Contains("Compiling class Demo"));
    EXPECT_TRUE(capture.Contains("SCRIPTRUN Demo.Main: sleeping"));
    EXPECT_FALSE(capture.Contains("no module runs"));
    EXPECT_TRUE(capture.Contains("Debug (5)"));
    EXPECT_FALSE(capture.Contains("Debug (4)"));
    Frames(20); // two thirds of a second
    EXPECT_TRUE(capture.Contains("Debug (4)"));
    EXPECT_FALSE(capture.Contains("Debug (3)"));
    Frames(100);
    for (const char* line : {"Debug (3)", "Debug (2)", "Debug (1)", "Debug (0)"}) {
        EXPECT_TRUE(capture.Contains(line)) << line;
    }
    ASSERT_TRUE(TheScriptHost().Loaded());
    EXPECT_EQ(TheScriptHost().system->scheduler->SleepingCount(), 0u);
    EXPECT_EQ(Engine.currentModule, game);
}

} // namespace
