#pragma once
// The console window of the console-only mode and the application object whose thread runs it, in
// their terminal form: the window's output list is standard output, its input line is standard
// input. The window is a log sink; typed lines reach the engine through kxEngine::PendingCommandLines.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "core/Thread.h"

#include <atomic>
#include <string>
#include <vector>

class kxMFCApp;

// What the application object starts its main window with.
class WindowStarter {
public:
    virtual ~WindowStarter() = default;
    // Creates and shows the window and makes it the application's main window; false on failure.
    virtual bool CreateWindowFor(kxMFCApp* app) = 0;
};

// The text without its colour codes: a caret followed by any character but a caret drops both, two
// carets give one caret, a caret at the very end stays. Copying stops at a NUL character.
WString StripColourCodes(const WString& text);

// The "kxEngine MFC Console": shows every log line and hands typed lines to the engine.
class kxMFCConsole : public LogSink, public WindowStarter {
public:
    kxMFCConsole();
    ~kxMFCConsole() override;

    bool CreateWindowFor(kxMFCApp* app) override;
    // Any thread: the line without its colour codes joins the pending output lines, which are shown at
    // once (the terminal has no message queue to post the paint to).
    void Write(const WString& text) override;
    // Shows the pending output lines, one line of standard output each, and empties the list.
    void Paint();
    // The run button: a line that is not empty is written to the log at level 0 (secret values masked,
    // as in every log line) and appended whole to the engine's pending console lines under ConsoleLock.
    void Execute(const WString& line);

    CriticalSection lock;
    std::vector<WString> pendingOutputLines;
};

// The application object: its thread creates the main window and then runs the message loop, which
// in the terminal form reads standard input lines into the window's run button.
class kxMFCApp {
public:
    // Stores itself in TheMFCApp.
    kxMFCApp();
    kxMFCApp(const kxMFCApp&) = delete;
    kxMFCApp& operator=(const kxMFCApp&) = delete;

    // Creates the window through the starter (true without one) and signals the start-up event.
    bool InitInstance();
    // Reads standard input until it ends or the process ends; each line ends at LF (a CR before it is
    // dropped), is read as UTF-8 and goes to the main window's Execute. The end of input is not the
    // window closing: the program runs on.
    int Run();

    WindowStarter* windowStarter = nullptr;
    kxMFCConsole* mainWindow = nullptr;
    // Set when the process ends; Run returns soon after.
    std::atomic<bool> quitRequested{false};
};

// The application object, set by its constructor.
extern kxMFCApp* TheMFCApp;

// Starts the application thread of TheMFCApp (priority 0.5), waits until it has created its window,
// then releases the thread object. The thread stops reading when the process ends.
void StartMFCThread();
