#include "core/ConsoleWindow.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Terminal.h"
#include "platform/win32/Threads.h"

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
constexpr win32::DWORD EXIT_WAIT_MILLISECONDS = 1000;

int ApplicationThread(Thread**, void* argument) {
    auto* app = static_cast<kxMFCApp*>(argument);
    if (app->InitInstance()) {
        app->Run();
    }
    threadEnded.Set();
    return 0;
}

// At process end, before the engine and the sinks are destroyed: the reading thread stops touching
// them.
void StopApplicationThread() {
    if (TheMFCApp != nullptr) {
        TheMFCApp->quitRequested = true;
        win32::WaitForSingleObject(threadEnded.handle, EXIT_WAIT_MILLISECONDS);
    }
}

} // namespace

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

kxMFCConsole::kxMFCConsole() {
    name = u"kxEngine MFC Console";
    lock.Init();
}

kxMFCConsole::~kxMFCConsole() {
    lock.Delete();
}

bool kxMFCConsole::CreateWindowFor(kxMFCApp* app) {
    // The terminal is the window: nothing to create or show.
    app->mainWindow = this;
    return true;
}

void kxMFCConsole::Write(const WString& text) {
    WString copy = StripColourCodes(text);
    CriticalSectionLock hold(lock);
    pendingOutputLines.push_back(std::move(copy));
    Paint();
}

void kxMFCConsole::Paint() {
    CriticalSectionLock hold(lock);
    if (pendingOutputLines.empty()) {
        return;
    }
    std::string out;
    for (const WString& line : pendingOutputLines) {
        out += win32::ToUtf8(line);
        if (out.empty() || out.back() != '\n') {
            out += '\n';
        }
    }
    pendingOutputLines.clear();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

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

kxMFCApp::kxMFCApp() {
    TheMFCApp = this;
}

bool kxMFCApp::InitInstance() {
    if (windowStarter == nullptr) {
        startupEvent.Set();
        return true;
    }
    bool created = windowStarter->CreateWindowFor(this);
    startupEvent.Set();
    return created;
}

int kxMFCApp::Run() {
    std::string line;
    bool cut = false;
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
    bool afterCr = false;
    char buffer[4096];
    while (!quitRequested) {
        std::size_t count = 0;
        const win32::TerminalRead result =
            win32::ReadStandardInput(buffer, sizeof(buffer), POLL_MILLISECONDS, count);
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
    static bool exitHookSet = false;
    if (!exitHookSet) {
        exitHookSet = true;
        std::atexit(StopApplicationThread);
    }
    startupEvent.Wait();
    Thread::Release(thread);
}
