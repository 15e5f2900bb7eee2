/*
 * Exercises the console in its terminal form, which writes log lines to standard output, and in
 * its window form, driven offscreen by scripted mouse and keyboard input. In both forms a typed
 * line goes whole to Engine.PendingCommandLines and, with a secret masked, to the log and so to
 * the sinks. The window runs on the test's own thread, so a logged line may not be listed until
 * the test pumps messages.
 */
#include "core/ConsoleWindow.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/tests/LogCapture.h"
#include "platform/mfc/App.h"
#include "platform/mfc/Testing.h"
#include "platform/win32/Window.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ConsoleWindow, StripsColourCodes) {
    struct Case {
        WString text;
        WString shown;
    };
    // A doubled caret gives one caret, a caret before another character vanishes with it, and a
    // caret at the very end stays. In "^^^1" the first two give "^" and "^1" is dropped. The
    // explicit length of 8 keeps the embedded null in the input, where the shown text must end.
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
    // This line brings its own line feed, and the expected output shows that no second one is
    // added.
    LogPrintf("Ends in a line feed\n");
    // The logger holds a bare pointer, so the sink has to leave it before the window is deleted.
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
    // An empty line must leave no trace: the pending lines, the log and the output below all start
    // with "VER now".
    window.Execute(u"");
    window.Execute(u"VER now");
    window.Execute(u"VAR ArchivePassword hunter2");
    std::string out = testing::internal::GetCapturedStdout();
    GetLogger()->RemoveSink(&window);

    std::vector<WString> pending;
    {
        CriticalSectionLock hold(Engine.ConsoleLock);
        // The swap takes the lines and empties the shared list in one step under the lock, so they
        // do not leak into a later test.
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
    // Without a starter the call succeeds and leaves the main window null; the second call, with
    // windowStarter set, fills it in.
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.mainWindow, nullptr);
    app.windowStarter = &window;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.mainWindow, &window);
    // The application object is local to this test, so the global pointer must not outlive it.
    TheMFCApp = nullptr;
}

// ---- The window form, offscreen on this thread as the console window's thread runs it

namespace ui = mfc::scripted;

class ConsoleWindowForm : public ::testing::Test {
protected:
    // The class library has to be initialised once before the first window of the suite is
    // created.
    static void SetUpTestSuite() { ASSERT_TRUE(mfc::AfxWinInit(0, nullptr)); }

    void SetUp() override {
        // The set-up follows StartConsoleWindow: the sink first, then the application's fields.
        // InitInstance is called directly here, so the window belongs to the test's thread.
        window = new kxMFCConsole(ConsoleForm::WINDOW);
        GetLogger()->AddSink(window);
        window->SetLevel(0);
        app.windowStarter = window;
        app.windowForm = true;
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(window->m_hWnd, nullptr);
        // Kept apart from the object, which deletes itself with its window and could not be asked
        // afterwards whether that window still exists.
        handle = window->m_hWnd;
        // Drops lines left by earlier tests, so that each test sees its own alone.
        TakePending();
    }
    void TearDown() override {
        // The window deletes itself with its window; the sink goes with it.
        if (win32::IsWindow(handle)) {
            window->DestroyWindow();
        }
        // Messages left over from the destruction are handled while the application object is
        // still published.
        ui::Pump();
        TheMFCApp = nullptr;
    }

    std::vector<WString> TakePending() {
        std::vector<WString> pending;
        CriticalSectionLock hold(Engine.ConsoleLock);
        pending.swap(Engine.PendingCommandLines);
        return pending;
    }
    std::vector<WString> Shown() {
        std::vector<WString> rows;
        for (int i = 0; i < window->outputList.GetCount(); ++i) {
            mfc::CString row;
            window->outputList.GetText(i, row);
            rows.push_back(row);
        }
        return rows;
    }
    WString Input() {
        mfc::CString text;
        window->inputLine.GetWindowText(text);
        return text;
    }

    kxMFCApp app;
    kxMFCConsole* window = nullptr;
    mfc::HWND handle = nullptr;
};

TEST_F(ConsoleWindowForm, ShowsTheLast33LinesWithTheLastSelected) {
    mfc::CString title;
    window->GetWindowText(title);
    EXPECT_EQ(title, u"kxEngine MFC Console");
    EXPECT_EQ(app.m_pMainWnd, window);
    EXPECT_TRUE(window->IsWindowVisible());
    for (int i = 1; i <= 40; ++i) {
        LogPrintf("line %d", i);
    }
    ASSERT_TRUE(ui::PumpUntil([&] { return Shown().size() == 33 && Shown().back() == u"line 40"; }))
        << Shown().size();
    const std::vector<WString> rows = Shown();
    EXPECT_EQ(rows.front(), u"line 8");
    EXPECT_EQ(window->outputList.GetSelCount(), 1);
    EXPECT_EQ(window->outputList.GetSel(32), 1);
    LogPrintf("^1Error^7 in ^^x");
    // One more line pushes out the oldest, so the count stays at 33 and the selection is still on
    // index 32, now the new line.
    ASSERT_TRUE(ui::PumpUntil([&] { return Shown().back() == u"Error in ^x"; }));
    EXPECT_EQ(Shown().size(), 33u);
    EXPECT_EQ(window->outputList.GetSel(32), 1);
    EXPECT_EQ(window->outputList.GetSelCount(), 1);
}

TEST_F(ConsoleWindowForm, AWorkerThreadsLineAppearsWithoutWaitingForTheWindow) {
    // The worker ends before the window's thread has run at all: the paint is only posted.
    std::thread worker([] { LogPrintf("from a worker"); });
    // This thread is blocked here and handles no messages. A log call that waited for the window
    // would never return, and the join would hang.
    worker.join();
    EXPECT_TRUE(Shown().empty() || Shown().back() != u"from a worker");
    ASSERT_TRUE(ui::PumpUntil([&] { return !Shown().empty() && Shown().back() == u"from a worker"; }));
}

TEST_F(ConsoleWindowForm, ExecuteAndEnterQueueAndEchoTheTypedLine) {
    LogCapture capture;
    ui::Type(handle, CONSOLE_INPUT_LINE_ID, u"VER now");
    EXPECT_EQ(Input(), u"VER now");
    ui::MouseClick(handle, CONSOLE_RUN_BUTTON_ID);
    EXPECT_EQ(Input(), u"");
    ui::Type(handle, CONSOLE_INPUT_LINE_ID, u"VAR ArchivePassword hunter2");
    ui::Key(handle, CONSOLE_INPUT_LINE_ID, win32::VK_RETURN);
    EXPECT_EQ(Input(), u"");
    // Nothing typed: neither Execute nor Enter does anything.
    ui::MouseClick(handle, CONSOLE_RUN_BUTTON_ID);
    ui::Key(handle, CONSOLE_INPUT_LINE_ID, win32::VK_RETURN);
    EXPECT_EQ(TakePending(), (std::vector<WString>{u"VER now", u"VAR ArchivePassword hunter2"}));
    EXPECT_EQ(capture.lines, (std::vector<WString>{u"VER now", u"VAR ArchivePassword ****"}));
    ASSERT_TRUE(ui::PumpUntil([&] { return Shown().size() >= 2; }));
    const std::vector<WString> rows = Shown();
    // The list may hold earlier log lines, so only its last two rows are compared.
    EXPECT_EQ(std::vector<WString>(rows.end() - 2, rows.end()),
              (std::vector<WString>{u"VER now", u"VAR ArchivePassword ****"}));
}

TEST_F(ConsoleWindowForm, EscapeAndTheCloseBoxOnlyEmptyTheInput) {
    ui::Type(handle, CONSOLE_INPUT_LINE_ID, u"half typed");
    ui::Key(handle, CONSOLE_INPUT_LINE_ID, win32::VK_ESCAPE);
    EXPECT_EQ(Input(), u"");
    ui::Type(handle, CONSOLE_INPUT_LINE_ID, u"again");
    // The close box must act like Escape: the window stays open and visible, and the half-typed
    // text is thrown away.
    ui::CloseBox(handle);
    ui::Pump();
    EXPECT_EQ(Input(), u"");
    EXPECT_TRUE(win32::IsWindow(handle));
    EXPECT_TRUE(window->IsWindowVisible());
    // Discarded text must not reach the pending commands either.
    EXPECT_TRUE(TakePending().empty());
}

TEST_F(ConsoleWindowForm, ShowsItsTitleLabelsAndRunButton) {
    LogPrintf("kxEngine [Build test]");
    ASSERT_TRUE(ui::PumpUntil([&] { return !Shown().empty(); }));
    const ui::Image image = ui::Grab(handle);
    ASSERT_GT(image.width, 300);
    ASSERT_GT(image.height, 300);
    // Setting this variable to a file path saves the grabbed picture there for a look by eye; the
    // checks run either way.
    if (const char* shot = std::getenv("KX_CONSOLE_SHOT"); shot != nullptr) {
        ui::SavePng(image, shot);
    }
    // Light text on the caption bar, dark text on the labels and the button.
    auto count = [&](int x0, int y0, int x1, int y1, bool light) {
        // Counts pixels by the sum of their three colour channels, from 0 to 765: above 600 is
        // light and below 200 is dark. A middle grey of 3 * 128 = 384 counts as neither, so a
        // plain grey background adds nothing.
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t p = image.At(x, y);
                const int sum = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
                n += light ? (sum > 600 ? 1 : 0) : (sum < 200 ? 1 : 0);
            }
        }
        return n;
    };
    const int caption = win32::FRAME_CAPTION;
    EXPECT_GT(count(0, 0, image.width / 2, caption, true), 40) << "the title";
    mfc::RECT button{};
    window->GetDlgItem(CONSOLE_RUN_BUTTON_ID)->GetWindowRect(&button);
    // Turns the button's screen position into client coordinates. The grabbed picture includes the
    // caption bar, so the caption's height is added to each y below.
    window->ScreenToClient(&button);
    // The inset of 3 pixels on each side keeps the button's edge out of the count, leaving its
    // text.
    EXPECT_GT(count(button.left + 3, caption + button.top + 3, button.right - 3, caption + button.bottom - 3,
                    false),
              20)
        << "Execute";
    mfc::RECT label{0, 0, 0, 0};
    // The label's place is given in dialog units, 89 wide and 8 high from (18, 12); MapDialogRect
    // turns them into pixels for the dialog's font.
    label = mfc::RECT{18, 12, 18 + 89, 12 + 8};
    window->MapDialogRect(&label);
    EXPECT_GT(count(label.left, caption + label.top, label.right, caption + label.bottom, false), 20)
        << "Console output:";
}

} // namespace
