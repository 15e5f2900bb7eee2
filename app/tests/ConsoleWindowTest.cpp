#include "core/ConsoleWindow.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleWindow, StripsColourCodes) {
    struct Case {
        WString text;
        WString shown;
    };
    const Case cases[] = {
        {u"^1Error^7 in ^^x", u"Error in ^x"},
        {u"plain", u"plain"},
        {u"^", u"^"},
        {u"end^", u"end^"},
        {u"^x^9hidden", u"hidden"},
        {u"^^^1", u"^"},
        {WString(u"cut\0here", 8), u"cut"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripColourCodes(c.text), c.shown) << ToNarrow(c.text);
    }
}

TEST(ConsoleWindow, WritesEachLogLineToStandardOutput) {
    auto* window = new kxMFCConsole();
    EXPECT_EQ(window->name, u"kxEngine MFC Console");
    GetLogger()->AddSink(window);
    window->SetLevel(0);
    testing::internal::CaptureStdout();
    LogPrintf("^2Ready^7 %d", 3);
    LogPrintf("Ends in a line feed\n");
    GetLogger()->RemoveSink(window);
    std::string out = testing::internal::GetCapturedStdout();
    delete window;
    EXPECT_EQ(out, "Ready 3\nEnds in a line feed\n");
}

TEST(ConsoleWindow, TypedLinesGoToThePendingLinesAndTheLog) {
    kxMFCConsole window;
    GetLogger()->AddSink(&window);
    LogCapture capture;
    testing::internal::CaptureStdout();
    window.Execute(u"");
    window.Execute(u"VER now");
    window.Execute(u"VAR ArchivePassword hunter2");
    std::string out = testing::internal::GetCapturedStdout();
    GetLogger()->RemoveSink(&window);

    std::vector<WString> pending;
    {
        CriticalSectionLock hold(Engine.ConsoleLock);
        pending.swap(Engine.PendingCommandLines);
    }
    // The secret reaches the command whole, but no sink sees it.
    EXPECT_EQ(pending, (std::vector<WString>{u"VER now", u"VAR ArchivePassword hunter2"}));
    EXPECT_EQ(capture.lines, (std::vector<WString>{u"VER now", u"VAR ArchivePassword ****"}));
    EXPECT_EQ(out, "VER now\nVAR ArchivePassword ****\n");
}

TEST(ConsoleWindow, StarterMakesTheWindowTheMainWindow) {
    kxMFCConsole window;
    kxMFCApp app;
    EXPECT_EQ(TheMFCApp, &app);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.mainWindow, nullptr);
    app.windowStarter = &window;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.mainWindow, &window);
    TheMFCApp = nullptr;
}

} // namespace
