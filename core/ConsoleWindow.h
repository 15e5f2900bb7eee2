#pragma once
// The console window of the console-only mode and the application object whose thread runs it. The
// window form is a modeless dialog (template 307) whose thread runs the class library's loop; the
// terminal form, for a machine without a display, uses standard output as the output list and standard
// input as the input line. The window is a log sink; typed lines reach the engine through
// kxEngine::PendingCommandLines.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "platform/mfc/App.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"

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

enum class ConsoleForm {
    TERMINAL,
    WINDOW
};

// The dialog template of the window form: "kxEngine MFC Console" is set as its title.
constexpr mfc::UINT CONSOLE_TEMPLATE_ID = 307;
constexpr mfc::UINT CONSOLE_OUTPUT_LIST_ID = 1147;
constexpr mfc::UINT CONSOLE_INPUT_LINE_ID = 1144;
constexpr mfc::UINT CONSOLE_RUN_BUTTON_ID = 1146;
// The output list shows at most this many lines.
constexpr int CONSOLE_SHOWN_LINES = 33;

// The "kxEngine MFC Console": shows every log line and hands typed lines to the engine.
class kxMFCConsole : public mfc::CDialog, public LogSink, public WindowStarter {
public:
    explicit kxMFCConsole(ConsoleForm consoleForm = ConsoleForm::TERMINAL);
    ~kxMFCConsole() override;

    // Window form: the modeless dialog from template 307 with the sink's name as its title, shown, the
    // application's main window. Terminal form: the terminal is the window.
    bool CreateWindowFor(kxMFCApp* app) override;
    // Any thread: the line without its colour codes joins the pending output lines; the window form
    // posts WM_PAINT to its window, the terminal form shows them at once.
    void Write(const WString& text) override;
    // Shows the pending output lines and empties them: window form: each is added to the output list,
    // whose first line goes while it holds more than 32, and the last line is selected; terminal form:
    // one line of standard output each.
    void Paint();
    // The run button: a line that is not empty is written to the log at level 0 (secret values masked,
    // as in every log line) and appended whole to the engine's pending console lines under ConsoleLock.
    void Execute(const WString& line);

    // Binds the input line 1144 and the output list 1147.
    mfc::BOOL OnInitDialog() override;
    // Enter and the run button: the input line's text is emptied and executed.
    void OnOK() override;
    // Escape and the close box: the input line is emptied; the window stays.
    void OnCancel() override;
    void OnRunButton();

    const ConsoleForm form;
    mfc::CEdit inputLine;
    mfc::CListBox outputList;
    CriticalSection lock;
    std::vector<WString> pendingOutputLines;

protected:
    void OnPaint() override;
    // The window form's object deletes itself with its window.
    void PostNcDestroy() override;

private:
    std::atomic<mfc::HWND> paintTarget{nullptr};

    DECLARE_MESSAGE_MAP()
};

// The application object: its thread creates the main window and then runs the message loop, which
// in the terminal form reads standard input lines into the window's run button.
class kxMFCApp : public mfc::CWinApp {
public:
    // Stores itself in TheMFCApp.
    kxMFCApp();
    kxMFCApp(const kxMFCApp&) = delete;
    kxMFCApp& operator=(const kxMFCApp&) = delete;

    // Creates the window through the starter (true without one) and signals the start-up event.
    mfc::BOOL InitInstance() override;
    // Window form: the class library's loop until the process ends. Terminal form: reads standard input
    // until it ends or the process ends; each line ends at LF (a CR before it is dropped), is read as
    // UTF-8 and goes to the main window's Execute. The end of input is not the window closing: the
    // program runs on.
    int Run() override;

    WindowStarter* windowStarter = nullptr;
    kxMFCConsole* mainWindow = nullptr;
    // The thread runs the class library's start-up (AfxWinInit with the saved arguments) and its loop.
    bool windowForm = false;
    // Set when the process ends; Run returns soon after.
    std::atomic<bool> quitRequested{false};
};

// The application object, set by its constructor.
extern kxMFCApp* TheMFCApp;

// Starts the application thread of TheMFCApp (priority 0.5), waits until it has created its window,
// then releases the thread object. The thread stops reading when the process ends.
void StartMFCThread();
// At the end of the run: the application thread leaves its loop (the window form takes its windows and
// window system with it) and ends, waited for at most a second. Nothing without a thread.
void StopMFCThread();
