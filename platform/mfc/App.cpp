// The application object, the Qt application and the loop over Qt's events and win32's queue.

#include "platform/mfc/App.h"

#include "platform/mfc/DocLocal.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/WindowLocal.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mfc {

namespace {

// An idle or modal loop looks at win32's queue again after at most this wait, so it bounds the
// delay of a message that arrives there meanwhile.
constexpr int WAIT_MILLISECONDS = 15;
// Rounds of Qt events and win32 messages one pump runs at most, so that a stream of posts never holds it.
constexpr int PUMP_ROUNDS = 64;
// In milliseconds of steady_clock, measured by RunModalLoop from the end of the script.
constexpr int SCRIPTED_LOOP_LIMIT = 2000;

// The number is registered once and kept in a static, so PostToLayer, PostTarget and
// LayerApplication::notify compare against the same type. Static initialisation is thread-safe,
// which matters because posting threads come here too.
QEvent::Type PostedMessageType() {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

class PostedMessage : public QEvent {
public:
    explicit PostedMessage(const MSG& m) : QEvent(PostedMessageType()), message(m) {}
    MSG message;
};

void DeliverPosted(MSG message);

// Qt delivers a posted event on its receiver's thread, so this object brings a post from another
// thread over to the thread that made it.
class PostTarget : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == PostedMessageType()) {
            DeliverPosted(static_cast<PostedMessage*>(e)->message);
            return true;
        }
        return QObject::event(e);
    }
};

// One instance for the process, reached through State(). The atomics can be read without a lock;
// the key flags and passes are plain fields, written by notify and by Run.
struct LayerState {
    // Held across the check of made and the making of the Qt application, so two threads in
    // AfxWinInit cannot both make one. Taken before postLock where both are needed.
    std::mutex initLock;
    // Held while a message is posted to the target, and while AfxWinTerm takes it away.
    std::mutex postLock;
    QApplication* application = nullptr;
    PostTarget* target = nullptr;
    QTimer* waitTimer = nullptr;
    std::atomic<bool> made{false};
    // Has a meaning once made is true, so IsLayerThread tests made first.
    std::thread::id thread;
    // Set by PostQuitMessage or a WM_QUIT. It stays set until Run clears it on its way out, so
    // nested modal loops end one after another and Run ends after them.
    std::atomic<bool> quit{false};
    std::atomic<int> quitCode{0};
    // Raised by input, activation, close and messages other than paints. Run takes it as the sign
    // to start the idle count again.
    std::atomic<bool> messageSeen{false};
    CWinApp* app = nullptr;
    long passes = 0;
    int savedArgc = 0;
    char** savedArgv = nullptr;
    // Qt keeps the count and the array it was made with.
    int qtArgc = 1;
    // Owns the bytes qtArgv[0] points at, so it must not change while the Qt application exists.
    std::string qtArgv0;
    char* qtArgv[2] = {nullptr, nullptr};
    std::mutex failureLock;
    std::set<std::string> failuresLogged;
    int keyModifiers = 0;
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

LayerState& State() {
    // Not deleted anywhere, so a CWinApp destroyed during static destruction can still reach it.
    static LayerState* state = new LayerState();
    return *state;
}

// A key or mouse event of one of the layer's widgets as the message it is.
bool MessageOfEvent(QWidget* widget, QEvent* e, MSG* out) {
    WindowImpl* impl = ImplOfWidget(widget);
    if (impl == nullptr) {
        return false;
    }
    // Popups (a combo box's open list) keep their keys.
    if (widget->window() != nullptr && widget->window()->windowType() == Qt::Popup) {
        return false;
    }
    *out = MSG{impl->hwnd, 0, 0, 0, 0, {0, 0}};
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
            // A key without a virtual-key code stays a plain Qt event and skips PreTranslate.
            const UINT vk = VirtualKeyOfQtKey(k->key());
            if (vk == 0) {
                return false;
            }
            const bool alt = (k->modifiers() & Qt::AltModifier) != 0;
            const bool press = e->type() == QEvent::KeyPress;
            out->message =
                press ? (alt ? win32::WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? win32::WM_SYSKEYUP : WM_KEYUP);
            out->wParam = vk;
            // Win32's layout: repeat count 1 in the low word, the scan code in bits 16 to 23, then
            // the Alt and release flags. A plain press with scan code 0x1E gives 1 | 0x1E0000 =
            // 0x1E0001.
            out->lParam = 1 | (LPARAM(k->nativeScanCode() & 0xFF) << 16) |
                          (alt ? win32::KEY_CONTEXT_ALT : 0) | (press ? 0 : win32::KEY_RELEASED);
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            // Going through the global point gives coordinates relative to the impl's widget even
            // when the event came to another widget inside it.
            const QPoint at = impl->widget != nullptr
                                  ? impl->widget->mapFromGlobal(m->globalPosition().toPoint())
                                  : m->position().toPoint();
            // Qt's buttons() holds what is down after the event, so a press includes its own
            // button and a release does not, as in win32.
            WPARAM keys = 0;
            keys |= (m->buttons() & Qt::LeftButton) ? win32::MK_LBUTTON : 0;
            keys |= (m->buttons() & Qt::RightButton) ? win32::MK_RBUTTON : 0;
            keys |= (m->buttons() & Qt::MiddleButton) ? win32::MK_MBUTTON : 0;
            keys |= (m->modifiers() & Qt::ShiftModifier) ? win32::MK_SHIFT : 0;
            keys |= (m->modifiers() & Qt::ControlModifier) ? win32::MK_CONTROL : 0;
            out->wParam = keys;
            // x goes into the low word and y into the high word: the point (10, 20) gives
            // 0x0014000A.
            out->lParam = win32::MAKELPARAM(at.x(), at.y());
            const Qt::MouseButton b = m->button();
            if (e->type() == QEvent::MouseMove) {
                out->message = WM_MOUSEMOVE;
            } else if (e->type() == QEvent::MouseButtonPress) {
                out->message = b == Qt::RightButton    ? WM_RBUTTONDOWN
                               : b == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                       : WM_LBUTTONDOWN;
            } else if (e->type() == QEvent::MouseButtonRelease) {
                out->message = b == Qt::RightButton    ? WM_RBUTTONUP
                               : b == Qt::MiddleButton ? WM_MBUTTONUP
                                                       : WM_LBUTTONUP;
            } else {
                out->message = b == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
            }
            return true;
        }
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(e);
            const QPoint global = w->globalPosition().toPoint();
            out->message = WM_MOUSEWHEEL;
            // The signed delta sits in the high word: 120 gives 0x00780000 and -120 gives
            // 0xFF880000. The low word, win32's place for key states, stays 0.
            out->wParam = MAKEWPARAM(0, WORD(std::int16_t(w->angleDelta().y())));
            // Unlike the mouse messages above, a wheel message carries screen coordinates, as
            // win32 defines it.
            out->lParam = win32::MAKELPARAM(global.x(), global.y());
            return true;
        }
        default:
            return false;
    }
}

// Qt calls notify before the receiver sees an event, so a key or mouse event meets PreTranslate
// ahead of its widget, and the loop learns that something happened.
class LayerApplication : public QApplication {
public:
    LayerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* e) override {
        LayerState& s = State();
        switch (e->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                s.keyModifiers = int(static_cast<QKeyEvent*>(e)->modifiers());
                if (e->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(e)->isAutoRepeat()) {
                    const int key = static_cast<QKeyEvent*>(e)->key();
                    s.capsLock ^= key == Qt::Key_CapsLock;
                    s.numLock ^= key == Qt::Key_NumLock;
                    s.scrollLock ^= key == Qt::Key_ScrollLock;
                }
                [[fallthrough]];
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
                // Set before PreTranslate gets the event, so an eaten message also starts the idle
                // count again.
                s.messageSeen = true;
                // Qt also sends input to window objects that are no widgets; those events go
                // straight on to QApplication.
                if (receiver->isWidgetType()) {
                    auto* widget = static_cast<QWidget*>(receiver);
                    if (e->type() == QEvent::MouseButtonPress) {
                        ActivateTopLevel(widget->window());
                    }
                    MSG message;
                    // True tells Qt the event is dealt with, so the widget does not get it. A
                    // message that is not eaten is not dispatched either: the widget then handles
                    // the Qt event itself.
                    if (MessageOfEvent(widget, e, &message) && PreTranslate(&message)) {
                        return true;
                    }
                }
                break;
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
                if (receiver->isWidgetType()) {
                    auto* widget = static_cast<QWidget*>(receiver);
                    WindowImpl* impl = ImplOfWidget(widget);
                    // Qt sends activation to the widgets inside a window as well. The test lets
                    // through the impl's own top-level widget, so one change is not reported once
                    // per child.
                    if (impl != nullptr && impl->widget == widget && impl->IsTopLevel()) {
                        s.messageSeen = true;
                        win32::OnForeignActivated(impl->hwnd, e->type() == QEvent::WindowActivate);
                    }
                }
                break;
            case QEvent::Close:
                s.messageSeen = true;
                break;
            default:
                // A paint does not count: if it did, an idle update that repaints would restart
                // the idle count and could keep Run from waiting.
                if (e->type() == PostedMessageType() &&
                    static_cast<PostedMessage*>(e)->message.message != WM_PAINT) {
                    s.messageSeen = true;
                }
                break;
        }
        return QApplication::notify(receiver, e);
    }
};

// The window is looked up by handle at delivery, because it may have been destroyed since the
// post; the message is then dropped. Unlike PumpWin32, this path has no TranslateMessage step.
void DeliverPosted(MSG message) {
    WindowImpl* impl = FindImpl(message.hwnd);
    if (impl == nullptr) {
        return;
    }
    if (PreTranslate(&message)) {
        return;
    }
    Dispatch(impl, message.message, message.wParam, message.lParam);
}

// win32's queue: every waiting message, through PreTranslateMessage, TranslateMessage and
// DispatchMessageW. False when WM_QUIT came.
bool PumpWin32(bool* any) {
    LayerState& s = State();
    MSG message;
    int count = 0;
    // The bound gives control back to PumpPending even while handlers keep posting. With 64
    // rounds, one pump takes at most 64 * 1024 = 65536 messages here.
    while (count++ < 1024 && win32::PeekMessageW(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        *any = true;
        if (message.message == WM_QUIT) {
            s.quitCode = static_cast<int>(message.wParam);
            s.quit = true;
            return false;
        }
        if (message.message != WM_PAINT) {
            s.messageSeen = true;
        }
        if (PreTranslate(&message)) {
            continue;
        }
        win32::TranslateMessage(&message);
        win32::DispatchMessageW(&message);
    }
    return true;
}

} // namespace

// ---- Layer-internal (MfcLocal.h)

bool PostToLayer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LayerState& s = State();
    // Held until postEvent returns, so AfxWinTerm cannot delete the target in between.
    std::lock_guard<std::mutex> hold(s.postLock);
    if (!s.made || s.target == nullptr) {
        return false;
    }
    // Qt owns the event from here and deletes it after delivery.
    QCoreApplication::postEvent(s.target, new PostedMessage(MSG{window, message, wParam, lParam, 0, {0, 0}}));
    return true;
}

bool QuitAsked() {
    return State().quit;
}

// Alternates between Qt's events and win32's queue until a round finds both empty, since a handler
// on one side can post to the other. False means that quit was asked and the calling loop must
// end.
bool PumpPending(bool* sawMessage) {
    LayerState& s = State();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < PUMP_ROUNDS && !s.quit; ++round) {
        bool any = false;
        if (dispatcher != nullptr) {
            any = dispatcher->processEvents(QEventLoop::AllEvents);
        }
        // The layer drives the dispatcher itself instead of calling exec(), so objects given to
        // deleteLater are flushed explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!PumpWin32(&any)) {
            break;
        }
        if (!any) {
            break;
        }
    }
    // Read and cleared in one step. Modal loops pass null and leave the flag set, so Run still
    // learns of their messages.
    if (sawMessage != nullptr) {
        *sawMessage = s.messageSeen.exchange(false);
    }
    return !s.quit;
}

void WaitForEvents(int milliseconds) {
    LayerState& s = State();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The dispatcher is the calling thread's own. Without one, or without the timer AfxWinInit
    // makes, a plain sleep has to do.
    if (dispatcher == nullptr || s.waitTimer == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    // WaitForMoreEvents can block without end, and the timer's event is what ends it. Stopping the
    // timer afterwards keeps it from firing in a later pump when another event came first.
    s.waitTimer->start(milliseconds);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    s.waitTimer->stop();
}

// Pumps until done() answers true. cancel must settle the caller's result by itself, because the
// loop is left right after it without asking done() again.
void RunModalLoop(HWND window, const std::function<bool()>& done, const std::function<void()>& cancel,
                  bool scripted) {
    // Lets the events of showing the window through before a script works on it.
    PumpPending(nullptr);
    const bool driven = scripted && TestingArmed();
    if (driven && !done()) {
        RunModalScript(window, done, cancel);
    }
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (!PumpPending(nullptr)) {
            cancel();
            break;
        }
        // The pump may have finished the dialog; without this second check the loop would go on to
        // wait up to 15 ms.
        if (done()) {
            break;
        }
        // Scripted, a loop its script left open ends after a while rather than hang the test.
        if (driven &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(SCRIPTED_LOOP_LIMIT)) {
            CountUnscriptedLoop();
            cancel();
            break;
        }
        WaitForEvents(WAIT_MILLISECONDS);
    }
}

// ---- Start-up

void SaveProgramArguments(int argc, char** argv) {
    // The pointer is kept, not the strings, so the array must live as long as SavedArguments is
    // used.
    State().savedArgc = argc;
    State().savedArgv = argv;
}

int SavedArgumentCount() {
    return State().savedArgc;
}

char** SavedArguments() {
    return State().savedArgv;
}

void LogLayerFailure(const char* text) {
    LayerState& s = State();
    std::lock_guard<std::mutex> hold(s.failureLock);
    // insert tells whether the text is new. The lock is separate from initLock, which AfxWinInit
    // holds while it logs.
    if (s.failuresLogged.insert(text).second) {
        std::fprintf(stderr, "mfc: %s\n", text);
    }
}

bool IsLayerThread() {
    LayerState& s = State();
    return s.made && s.thread == std::this_thread::get_id();
}

// A second call on the same thread makes nothing new but still sets the application object's
// command line from its arguments.
BOOL AfxWinInit(int argc, char** argv) {
    LayerState& s = State();
    {
        std::lock_guard<std::mutex> hold(s.initLock);
        if (s.made) {
            if (s.thread != std::this_thread::get_id()) {
                LogLayerFailure("the Qt application belongs to another thread: AfxWinInit refused");
                return FALSE;
            }
        } else {
            if (QCoreApplication::instance() != nullptr) {
                LogLayerFailure("a Qt application of another part exists: AfxWinInit refused");
                return FALSE;
            }
            s.qtArgv0 = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "karvantis";
            s.qtArgv[0] = s.qtArgv0.data();
            s.qtArgc = 1;
            s.application = new LayerApplication(s.qtArgc, s.qtArgv);
            // Closing the last window must not make Qt ask to quit; the end comes from
            // PostQuitMessage or WM_QUIT.
            QApplication::setQuitOnLastWindowClosed(false);
            s.target = new PostTarget();
            s.waitTimer = new QTimer();
            s.waitTimer->setSingleShot(true);
            s.waitTimer->setTimerType(Qt::PreciseTimer);
            s.thread = std::this_thread::get_id();
            // Set last, so a thread that sees made also sees the finished target and thread id.
            s.made = true;
        }
    }
    CWinApp* app = AfxGetApp();
    if (app != nullptr) {
        std::string line;
        // Starts after the program's name and joins with single spaces: prog, a.txt, /p becomes
        // "a.txt /p".
        for (int i = 1; argv != nullptr && i < argc; ++i) {
            if (argv[i] == nullptr) {
                continue;
            }
            if (!line.empty()) {
                line += ' ';
            }
            line += argv[i];
        }
        app->commandLine = win32::FromUtf8(line);
        // Points into commandLine, so it must be set again whenever that string changes.
        app->m_lpCmdLine = app->commandLine.c_str();
        app->m_hInstance = win32::GetModuleHandleW(nullptr);
    }
    return TRUE;
}

void AfxWinTerm() {
    LayerState& s = State();
    if (!IsLayerThread()) {
        return;
    }
    // Destroying one window can take others with it, so the list is fetched again after each step
    // instead of walked.
    for (std::vector<WindowImpl*> left = TopLevelWindows(); !left.empty(); left = TopLevelWindows()) {
        DestroyImpl(left.back());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PostTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.initLock);
        // Once target is cleared under this lock, PostToLayer answers false, and no post can be
        // under way when the target is deleted below.
        std::lock_guard<std::mutex> post(s.postLock);
        target = s.target;
        s.target = nullptr;
        s.made = false;
    }
    delete target;
    delete s.waitTimer;
    s.waitTimer = nullptr;
    delete s.application;
    s.application = nullptr;
}

void PostQuitMessage(int exitCode) {
    LayerState& s = State();
    // The code is stored before the flag, so a loop that sees the flag reads the code that goes
    // with it.
    s.quitCode = exitCode;
    s.quit = true;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(); dispatcher != nullptr) {
        // Cuts short a wait of this thread's dispatcher, so the flag is seen before the timer runs
        // out.
        dispatcher->wakeUp();
    }
}

// ---- CWinApp

CWinApp* AfxGetApp() {
    return State().app;
}

// m_pszAppName points into appName, so the two must change together. The object made last is the
// one AfxGetApp answers.
CWinApp::CWinApp(LPCTSTR name) : appName(name != nullptr ? name : u"") {
    m_pszAppName = appName.c_str();
    State().app = this;
}

int LastKeyModifiers() {
    return State().keyModifiers;
}

bool LockKeyOn(int qtKey) {
    const LayerState& s = State();
    // A key other than Caps Lock and Num Lock gets the Scroll Lock flag.
    return qtKey == Qt::Key_CapsLock ? s.capsLock : qtKey == Qt::Key_NumLock ? s.numLock : s.scrollLock;
}

CWinApp::~CWinApp() {
    // An object that a later one has replaced leaves the pointer alone.
    if (State().app == this) {
        State().app = nullptr;
    }
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return exitCode;
}

BOOL CWinApp::PreTranslateMessage(MSG* message) {
    return WalkPreTranslateTree(message) ? TRUE : FALSE;
}

BOOL CWinApp::OnIdle(LONG count) {
    if (count == 0) {
        for (WindowImpl* top : TopLevelWindows()) {
            if (top->owner == nullptr || top->widget == nullptr || !top->widget->isVisible()) {
                continue;
            }
            // Frames update their bars' buttons and indicators through the command route.
            if (auto* frame = dynamic_cast<CFrameWnd*>(top->owner); frame != nullptr) {
                frame->UpdateBarsAtIdle();
                continue;
            }
            // Walks the descendants level by level, appending children while the list is read. It
            // goes by index because insert can move the vector's storage, which would invalidate
            // an iterator.
            std::vector<WindowImpl*> pending(top->children.begin(), top->children.end());
            for (std::size_t i = 0; i < pending.size(); ++i) {
                WindowImpl* child = pending[i];
                pending.insert(pending.end(), child->children.begin(), child->children.end());
                // These ids name no command to ask about; the children of such a window are on the
                // list already.
                if (child->id == 0 || child->id == IDC_STATIC) {
                    continue;
                }
                CCmdUI state;
                state.m_nID = child->id;
                state.m_pOther = CWnd::FromHandle(child->hwnd);
                top->owner->OnCmdMsg(child->id, static_cast<int>(CN_UPDATE_COMMAND_UI), &state);
            }
        }
    }
    return count < 2 ? TRUE : FALSE;
}

int CWinApp::Run() {
    LayerState& s = State();
    // The pump must run on the thread of the Qt application. Elsewhere Run answers -1 at once,
    // without ExitInstance.
    if (!IsLayerThread()) {
        LogLayerFailure("Run without AfxWinInit on its thread");
        return -1;
    }
    LONG idleCount = 0;
    bool idle = true;
    for (;;) {
        ++s.passes;
        bool saw = false;
        if (!PumpPending(&saw)) {
            break;
        }
        if (saw) {
            idle = true;
            idleCount = 0;
            continue;
        }
        if (idle) {
            // With the default OnIdle, a message is followed by OnIdle(0) and OnIdle(1), both
            // true, then OnIdle(2), false, after which the loop waits. The queues are pumped
            // between calls, so input interrupts idle work.
            if (!OnIdle(idleCount++)) {
                idle = false;
            }
            if (s.quit) {
                break;
            }
            continue;
        }
        WaitForEvents(WAIT_MILLISECONDS);
    }
    // Stored before ExitInstance, whose default answers exitCode. Clearing the flag lets a later
    // Run start afresh.
    exitCode = s.quitCode;
    s.quit = false;
    return ExitInstance();
}

// Counts the rounds of Run; modal loops do not add to it.
long LoopPassCount() {
    return State().passes;
}

} // namespace mfc
