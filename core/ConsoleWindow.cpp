/*
 * Runs a console on a thread of its own, either as a dialog or on the terminal. StartMFCThread
 * starts ApplicationThread and waits for startupEvent, which InitInstance sets once the window has
 * been tried. Log text goes through Write into pendingOutputLines, guarded by the lock, and Paint
 * empties that list into the list box or standard output. Typed text goes the other way, through
 * Execute to the engine's pending lines. Stopping sets quitRequested and waits a limited time for
 * threadEnded.
 */
#include "core/ConsoleWindow.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "platform/mfc/Resources.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Terminal.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Window.h"

#include <cstdio>
#include <cstdlib>

kxMFCApp* TheMFCApp = nullptr;

namespace {

// Signals that the application thread has finished its start-up.
Event startupEvent(true);
// Signalled when the application thread has ended.
Event threadEnded(false);

// A typed line keeps at most this many bytes; the rest of it is dropped.
constexpr std::size_t MAX_INPUT_LINE_BYTES = 32768;
// How often the reading thread looks whether the process is ending.
constexpr int POLL_MILLISECONDS = 100;
// A bounded wait, so an application thread that does not come back cannot hold up the process end
// for good.
constexpr win32::DWORD EXIT_WAIT_MILLISECONDS = 1000;

// Template 307: the window form's dialog, in dialog units of "MS Sans Serif" 8; no title in the
// template (the window sets the sink's name).
const mfc::DialogTemplate CONSOLE_TEMPLATE{
    CONSOLE_TEMPLATE_ID,
    u"",
    mfc::WS_POPUP | mfc::WS_CAPTION | mfc::WS_SYSMENU,
    0,
    0,
    348,
    337,
    u"MS Sans Serif",
    8,
    {
        {mfc::WC_LISTBOX, nullptr, CONSOLE_OUTPUT_LIST_ID, 18, 21, 316, 272,
         mfc::LBS_NOTIFY | mfc::LBS_MULTIPLESEL | mfc::LBS_NOINTEGRALHEIGHT | mfc::WS_VSCROLL |
             mfc::WS_BORDER | mfc::WS_TABSTOP},
        {mfc::WC_EDIT, u"", CONSOLE_INPUT_LINE_ID, 18, 297, 263, 14,
         mfc::ES_AUTOHSCROLL | mfc::WS_BORDER | mfc::WS_TABSTOP},
        {mfc::WC_BUTTON, u"Execute", CONSOLE_RUN_BUTTON_ID, 285, 298, 50, 14,
         mfc::BS_PUSHBUTTON | mfc::WS_TABSTOP},
        {mfc::WC_STATIC, u"Console output:", mfc::IDC_STATIC, 18, 12, 89, 8, mfc::SS_LEFT},
        {mfc::WC_STATIC, u"Type 'exit' to shutdown", mfc::IDC_STATIC, 18, 314, 89, 8, mfc::SS_LEFT},
    },
    {},
};

int ApplicationThread(Thread**, void* argument) {
    auto* app = static_cast<kxMFCApp*>(argument);
    // The window form's class library start-up makes this thread's Qt application.
    if (app->windowForm && !mfc::AfxWinInit(mfc::SavedArgumentCount(), mfc::SavedArguments())) {
        LogPrintf("The console window cannot start its window system");
        // InitInstance, which otherwise sets this event, is not reached on this path, and
        // StartMFCThread waits for it without a time limit.
        startupEvent.Set();
        threadEnded.Set();
        return 0;
    }
    if (app->InitApplication() && app->InitInstance()) {
        app->Run();
    }
    if (app->windowForm) {
        mfc::AfxWinTerm();
    }
    // Set last, after the window system is closed, so that whoever waits for it knows this thread
    // has finished its work.
    threadEnded.Set();
    return 0;
}

// Cleared by the first stop, so that StopMFCThread followed by the exit hook does the work once.
bool threadStarted = false;

// At process end, before the engine and the sinks are destroyed: the application thread stops touching
// them.
void StopApplicationThread() {
    if (TheMFCApp != nullptr && threadStarted) {
        TheMFCApp->quitRequested = true;
        if (TheMFCApp->windowForm) {
            mfc::PostQuitMessage(0);
        }
        win32::WaitForSingleObject(threadEnded.handle, EXIT_WAIT_MILLISECONDS);
        threadStarted = false;
    }
}

} // namespace

// Example: "^1Hot ^^ cold^" becomes "Hot ^ cold^".
WString StripColourCodes(const WString& text) {
    WString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size() && text[i] != u'\0'; ++i) {
        if (text[i] != u'^' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == u'^') {
            out += u'^';
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- kxMFCConsole

BEGIN_MESSAGE_MAP(kxMFCConsole, mfc::CDialog)
ON_BN_CLICKED(CONSOLE_RUN_BUTTON_ID, &kxMFCConsole::OnRunButton)
END_MESSAGE_MAP()

kxMFCConsole::kxMFCConsole(ConsoleForm consoleForm) : mfc::CDialog(CONSOLE_TEMPLATE_ID), form(consoleForm) {
    name = u"kxEngine MFC Console";
    lock.Init();
}

kxMFCConsole::~kxMFCConsole() {
    lock.Delete();
}

bool kxMFCConsole::CreateWindowFor(kxMFCApp* app) {
    // Set for both forms, because the terminal loop in Run hands its lines to mainWindow.
    app->mainWindow = this;
    if (form == ConsoleForm::TERMINAL) {
        // The terminal is the window: nothing to create or show.
        return true;
    }
    mfc::RegisterDialogTemplate(&CONSOLE_TEMPLATE);
    if (!Create(CONSOLE_TEMPLATE_ID, mfc::CWnd::FromHandle(win32::GetDesktopWindow()))) {
        LogPrintf("The console window cannot be made");
        return false;
    }
    // Set before the Paint below: a line written earlier is shown by that Paint, and one written
    // later posts its own message, so none stays unseen in between.
    paintTarget = m_hWnd;
    SetWindowText(name.c_str());
    ShowWindow(win32::SW_SHOW);
    app->m_pMainWnd = this;
    // Lines logged before the window was there.
    Paint();
    return true;
}

// Until the list is bound here its handle is null, and Paint keeps the lines pending.
mfc::BOOL kxMFCConsole::OnInitDialog() {
    mfc::CDialog::OnInitDialog();
    inputLine.SubclassDlgItem(CONSOLE_INPUT_LINE_ID, this);
    outputList.SubclassDlgItem(CONSOLE_OUTPUT_LIST_ID, this);
    return mfc::TRUE;
}

// In the window form the caller only queues the line and posts a message, leaving the list box to
// the window's own thread. In the terminal form Paint takes the lock again while it is held here,
// so the lock must let the same thread enter twice.
void kxMFCConsole::Write(const WString& text) {
    WString copy = StripColourCodes(text);
    CriticalSectionLock hold(lock);
    pendingOutputLines.push_back(std::move(copy));
    if (form == ConsoleForm::TERMINAL) {
        Paint();
    } else if (mfc::HWND window = paintTarget; window != nullptr) {
        win32::PostMessageW(window, mfc::WM_PAINT, 0, 0);
    }
}

void kxMFCConsole::OnPaint() {
    Paint();
    mfc::CDialog::OnPaint();
}

void kxMFCConsole::Paint() {
    CriticalSectionLock hold(lock);
    if (pendingOutputLines.empty()) {
        return;
    }
    if (form == ConsoleForm::WINDOW) {
        if (outputList.m_hWnd == nullptr) {
            return;
        }
        for (const WString& line : pendingOutputLines) {
            // With 33 lines shown the oldest goes before the new one is added, so the count stays
            // at 33.
            if (outputList.GetCount() > CONSOLE_SHOWN_LINES - 1) {
                outputList.DeleteString(0);
            }
            outputList.AddString(line.c_str());
        }
        pendingOutputLines.clear();
        outputList.SetCurSel(outputList.GetCount() - 1);
        return;
    }
    std::string out;
    for (const WString& line : pendingOutputLines) {
        out += win32::ToUtf8(line);
        // Text that already ends with a line feed does not get a second one.
        if (out.empty() || out.back() != '\n') {
            out += '\n';
        }
    }
    pendingOutputLines.clear();
    // One write for the whole batch, then a flush, so the text appears at once even when standard
    // output is a pipe or a file.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The base class version is not called, because it would end the dialog. The input line is emptied
// before its text is executed.
void kxMFCConsole::OnOK() {
    if (inputLine.m_hWnd == nullptr) {
        return;
    }
    mfc::CString text;
    inputLine.GetWindowText(text);
    if (text.empty()) {
        return;
    }
    inputLine.SetWindowText(u"");
    Execute(text);
}

void kxMFCConsole::OnCancel() {
    if (inputLine.m_hWnd != nullptr) {
        inputLine.SetWindowText(u"");
    }
}

void kxMFCConsole::OnRunButton() {
    OnOK();
}

// The window form deletes itself here, so it must have been made with new, must not be deleted by
// its creator as well, and must not be touched after this call.
void kxMFCConsole::PostNcDestroy() {
    paintTarget = nullptr;
    if (form == ConsoleForm::WINDOW) {
        delete this;
    }
}

// Runs nothing itself. The line is logged before it is queued, so the log shows it ahead of
// whatever the engine writes while running it.
void kxMFCConsole::Execute(const WString& line) {
    if (line.empty()) {
        return;
    }
    if (owner != nullptr) {
        owner->Write(0, line);
    }
    Engine.AddPendingLine(line);
}

// ---- kxMFCApp

kxMFCApp::kxMFCApp() : mfc::CWinApp(nullptr) {
    TheMFCApp = this;
}

// The event is set whether or not the window could be made, since the starting thread waits for
// it. A false result makes ApplicationThread skip Run.
mfc::BOOL kxMFCApp::InitInstance() {
    if (windowStarter == nullptr) {
        startupEvent.Set();
        return true;
    }
    bool created = windowStarter->CreateWindowFor(this);
    startupEvent.Set();
    return created;
}

int kxMFCApp::Run() {
    if (windowForm) {
        return mfc::CWinApp::Run();
    }
    // Kept across reads, so a line that arrives in several pieces is joined before it is handed
    // over.
    std::string line;
    bool cut = false;
    // A line that was too long is reported, and its kept part is still executed. Empty lines pass
    // through here too; Execute ignores them.
    auto handOver = [&] {
        if (cut) {
            LogPrintf("A typed line longer than %d bytes is cut", static_cast<int>(MAX_INPUT_LINE_BYTES));
        }
        if (mainWindow != nullptr) {
            mainWindow->Execute(win32::FromUtf8(line));
        }
        line.clear();
        cut = false;
    };
    // Also kept across reads: "a\r" followed by "\nb\n" in the next read gives the two lines "a"
    // and "b", with no empty one between them.
    bool afterCr = false;
    char buffer[4096];
    while (!quitRequested) {
        std::size_t count = 0;
        const win32::TerminalRead result =
            win32::ReadStandardInput(buffer, sizeof(buffer), POLL_MILLISECONDS, count);
        // The timeout brings the loop back to its test of quitRequested, so a quiet terminal does
        // not block the end.
        if (result == win32::TERMINAL_TIMEOUT) {
            continue;
        }
        if (result == win32::TERMINAL_END) {
            break; // the end of input, or input that cannot be read
        }
        for (std::size_t i = 0; i < count && !quitRequested; ++i) {
            // LF, CR LF and CR each end a line.
            const char ch = buffer[i];
            const bool lfOfCrLf = afterCr && ch == '\n';
            afterCr = ch == '\r';
            if (lfOfCrLf) {
                continue;
            }
            if (ch == '\n' || ch == '\r') {
                handOver();
            } else if (line.size() < MAX_INPUT_LINE_BYTES) {
                line += ch;
            } else {
                cut = true;
            }
        }
    }
    // The last line may end with the input instead of a line end; it still counts, unless the
    // process is ending.
    if (!line.empty() && !quitRequested) {
        handOver();
    }
    return 0;
}

void StartMFCThread() {
    KX_FAIL_COND(TheMFCApp == nullptr);
    Thread* thread = nullptr;
    if (!StartThread(thread, ApplicationThread, TheMFCApp, 0.5f)) {
        return;
    }
    threadStarted = true;
    startupEvent.Wait();
    // After the thread's start-up, so that the hook runs before what that start-up left to the exit.
    static bool exitHookSet = false;
    if (!exitHookSet) {
        exitHookSet = true;
        std::atexit(StopApplicationThread);
    }
    // The thread object is not needed for stopping, which goes by quitRequested and threadEnded.
    Thread::Release(thread);
}

void StopMFCThread() {
    StopApplicationThread();
}
