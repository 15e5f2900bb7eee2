// Windows: the layer's window records in platform/win32's handle space, the window procedure, CWnd and
// the generic window widget.

#include "platform/mfc/Wnd.h"

#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/win32/WindowLocal.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <unordered_map>

namespace mfc {

namespace {

// Ties window handles, Qt widgets and CWnd objects together through one WindowImpl record per
// window, found through a shared registry. Qt events enter at the window widget and sent messages
// at the Foreign functions; both reach Dispatch, which calls the bound object's WindowProc or,
// without one, the record's Default. WindowProc routes to the On... handlers, whose base versions
// fall back to the message on top of a per-thread stack. A record needs its widget before
// RegisterImpl enters it, and DestroyImpl takes it out again: it sends the last messages, clears
// the tables and frees the record.
struct Registry {
    std::unordered_map<HWND, WindowImpl*> byHandle;
    std::unordered_map<QWidget*, WindowImpl*> byWidget;
    std::vector<WindowImpl*> topLevel;
    QWidget* lastActive = nullptr;
};

// Allocated once and never deleted, so that a CWnd with static lifetime can still look up its
// handle while the process shuts down, whatever the order of static destructors.
Registry& Windows() {
    static Registry* registry = new Registry();
    return *registry;
}

// One message being handled, with its parameters as they arrived. Default reads them back, so a
// handler that changed its own arguments still passes on the original ones.
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    CWnd* window;
};
// A stack, because a handler may send further messages before it returns: each nested WindowProc
// pushes its own entry, and the outer message is on top again once that one is popped.
thread_local std::vector<CurrentMessage> currentMessages;

// Raising means nothing without a window system (the offscreen platform says so on every call).
void RaiseTopLevel(QWidget* window) {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        window->raise();
    }
}

// The handle space calls this for a message sent to one of the layer's windows. From another
// thread the message is only posted: the sender gets 0 at once and not the handler's result. On
// the layer's thread it is dispatched directly, and an unknown handle answers 0.
LRESULT ForeignSend(void*, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsLayerThread()) {
        win32::PostMessageW(window, message, wParam, lParam);
        return 0;
    }
    WindowImpl* impl = FindImpl(window);
    return impl != nullptr ? Dispatch(impl, message, wParam, lParam) : 0;
}

bool ForeignPost(void*, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostToLayer(window, message, wParam, lParam);
}

void ForeignDestroy(void*, HWND window) {
    if (!IsLayerThread()) {
        LogLayerFailure("DestroyWindow of a Qt window from another thread is ignored");
        return;
    }
    if (WindowImpl* impl = FindImpl(window); impl != nullptr) {
        // A bound window goes through its object's DestroyWindow; a window without an object has
        // only its record to take down.
        if (impl->owner != nullptr) {
            impl->owner->DestroyWindow();
        } else {
            DestroyImpl(impl);
        }
    }
}

// Refuses hidden windows and calls from other threads. A child's handle activates the top-level
// widget that holds it, and lastActive is set here so that FocusedWidget can find the window even
// if the window system does not grant the activation.
bool ForeignActivate(void*, HWND window) {
    if (!IsLayerThread()) {
        return false;
    }
    WindowImpl* impl = FindImpl(window);
    if (impl == nullptr || impl->widget == nullptr || !impl->widget->isVisible()) {
        return false;
    }
    RaiseTopLevel(impl->widget->window());
    impl->widget->window()->activateWindow();
    Windows().lastActive = impl->widget->window();
    return true;
}

// The entries are positional and have to keep the order of the struct's fields. RegisterImpl hands
// out the address of this table, so it needs static lifetime.
const win32::ForeignWindowCalls FOREIGN_CALLS = {ForeignSend, ForeignPost, ForeignDestroy, ForeignActivate};

// The library's point of a Qt position in the window.
LPARAM PointParam(const QPoint& p) {
    return win32::MAKELPARAM(p.x(), p.y());
}

// Builds the MK_ mask that mouse messages carry in wParam, for example MK_LBUTTON | MK_SHIFT for a
// drag with Shift held.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM keys = 0;
    keys |= (buttons & Qt::LeftButton) ? win32::MK_LBUTTON : 0;
    keys |= (buttons & Qt::RightButton) ? win32::MK_RBUTTON : 0;
    keys |= (buttons & Qt::MiddleButton) ? win32::MK_MBUTTON : 0;
    keys |= (modifiers & Qt::ShiftModifier) ? win32::MK_SHIFT : 0;
    keys |= (modifiers & Qt::ControlModifier) ? win32::MK_CONTROL : 0;
    return keys;
}

// The widget of generic windows and dialogs: Qt's events become the window's messages.
class WindowWidget : public QWidget {
public:
    WindowWidget(WindowImpl* owner, QWidget* parent) : QWidget(parent), impl(owner) {
        // Without tracking, Qt reports moves only while a button is down, and WM_MOUSEMOVE would
        // be missing for plain hovering.
        setMouseTracking(true);
        // The record decides how long the widget lives; DestroyImpl deletes it, so closing must
        // not.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

protected:
    void paintEvent(QPaintEvent*) override { Send(WM_PAINT, 0, 0); }
    void resizeEvent(QResizeEvent*) override {
        // Width and height share one LPARAM, 16 bits each: 800 by 600 becomes 0x02580320, which
        // OnWndMsg splits again with LOWORD and HIWORD.
        Send(WM_SIZE, win32::SIZE_RESTORED, win32::MAKELPARAM(width(), height()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        const UINT m = e->button() == Qt::RightButton    ? WM_RBUTTONDOWN
                       : e->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                         : WM_LBUTTONDOWN;
        Send(m, MouseKeys(e->buttons(), e->modifiers()), PointParam(e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const UINT m = e->button() == Qt::RightButton    ? WM_RBUTTONUP
                       : e->button() == Qt::MiddleButton ? WM_MBUTTONUP
                                                         : WM_LBUTTONUP;
        // On a release Qt's buttons() no longer holds the button that went up, so the mask names
        // only those still pressed.
        Send(m, MouseKeys(e->buttons(), e->modifiers()), PointParam(e->position().toPoint()));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        const UINT m = e->button() == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
        Send(m, MouseKeys(e->buttons(), e->modifiers()), PointParam(e->position().toPoint()));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        Send(WM_MOUSEMOVE, MouseKeys(e->buttons(), e->modifiers()), PointParam(e->position().toPoint()));
    }
    void wheelEvent(QWheelEvent* e) override {
        const WPARAM keys = MouseKeys(e->buttons(), e->modifiers());
        const QPoint global = e->globalPosition().toPoint();
        // The wheel delta sits in the high word as a signed 16-bit value: one notch towards the
        // user is -120, stored as 0xFF88 and turned back by the cast to short in OnWndMsg. The
        // position is in screen coordinates, unlike the client coordinates of the other mouse
        // messages.
        Send(WM_MOUSEWHEEL, MAKEWPARAM(WORD(keys), WORD(std::int16_t(e->angleDelta().y()))),
             PointParam(global));
    }
    void keyPressEvent(QKeyEvent* e) override {
        const UINT vk = VirtualKeyOfQtKey(e->key());
        if (vk != 0) {
            // The low word is a repeat count of 1 and bits 16 to 23 hold the scan code. OnWndMsg
            // passes these two words to OnKeyDown as its second and third arguments.
            Send(WM_KEYDOWN, vk, 1 | (LPARAM(e->nativeScanCode() & 0xFF) << 16));
        }
        const QString text = e->text();
        for (QChar ch : text) {
            // A control character that comes with a known key is dropped, so Enter arrives here as
            // WM_KEYDOWN alone. Text from a key without a virtual key code is sent whatever its
            // value, since no WM_KEYDOWN announced it.
            if (ch.unicode() >= 0x20 || vk == 0) {
                Send(WM_CHAR, ch.unicode(), 1);
            }
        }
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        const UINT vk = VirtualKeyOfQtKey(e->key());
        if (vk != 0) {
            Send(WM_KEYUP, vk, 1 | win32::KEY_RELEASED);
        }
    }
    void closeEvent(QCloseEvent* e) override {
        // Ignoring the event keeps Qt from hiding the widget by itself. WM_CLOSE decides instead:
        // a handler may keep the window open, and the default destroys it only for Kind::WINDOW.
        e->ignore();
        Send(WM_CLOSE, 0, 0);
    }

private:
    void Send(UINT message, WPARAM wParam, LPARAM lParam) {
        if (impl != nullptr && FindImpl(impl->hwnd) == impl && !impl->destroying) {
            Dispatch(impl, message, wParam, lParam);
        }
    }
    WindowImpl* impl;
};

} // namespace

// ---- Records

WindowImpl::~WindowImpl() {
    delete context;
}

// The behaviour of a window whose object does not handle a message, or that has no object. Text
// messages work on the widget's title, and messages not listed answer 0.
LRESULT WindowImpl::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            if (widget != nullptr && lParam != 0) {
                widget->setWindowTitle(ToQString(reinterpret_cast<const char16_t*>(lParam)));
            }
            return TRUE;
        case WM_GETTEXT:
            return widget != nullptr ? CopyText(widget->windowTitle(), wParam, lParam) : 0;
        case WM_GETTEXTLENGTH:
            return widget != nullptr ? widget->windowTitle().size() : 0;
        case WM_CLOSE:
            // Other kinds stay open here, so ending them is left to their own handling of
            // WM_CLOSE. Destroying frees this record, and therefore nothing after the call may
            // touch a member.
            if (kind == Kind::WINDOW) {
                if (owner != nullptr) {
                    owner->DestroyWindow();
                } else {
                    DestroyImpl(this);
                }
            }
            return 0;
        case WM_CREATE:
            return 0;
        default:
            return 0;
    }
}

CWnd* WindowImpl::HandleObject() {
    if (!handleObject) {
        switch (kind) {
            case Kind::BUTTON:
                handleObject = std::make_unique<CButton>();
                break;
            case Kind::STATIC:
                handleObject = std::make_unique<CStatic>();
                break;
            case Kind::EDIT:
                handleObject = std::make_unique<CEdit>();
                break;
            case Kind::LISTBOX:
                handleObject = std::make_unique<CListBox>();
                break;
            case Kind::COMBOBOX:
                handleObject = std::make_unique<CComboBox>();
                break;
            case Kind::SLIDER:
                handleObject = std::make_unique<CSliderCtrl>();
                break;
            default:
                handleObject = std::make_unique<CWnd>();
                break;
        }
        handleObject->m_hWnd = hwnd;
    }
    return handleObject.get();
}

// Created on first use and deleted in DestroyImpl. Qt drops connections made with a context object
// when that object dies, so callbacks tied to it end with the window.
QObject* WindowImpl::Context() {
    if (context == nullptr) {
        context = new QObject();
    }
    return context;
}

// Reports a control's event to its parent as WM_COMMAND, with the id in the low word and the code
// in the high word: id 5 with code 2 gives 0x00020005. Nothing is sent while quiet is above 0,
// during destruction, or for a window without a parent.
void WindowImpl::Notify(UINT code) {
    if (quiet > 0 || parent == nullptr || destroying) {
        return;
    }
    win32::SendMessageW(parent->hwnd, WM_COMMAND, MAKEWPARAM(WORD(id), WORD(code)),
                        reinterpret_cast<LPARAM>(hwnd));
}

// Follows parent links only. An owned top-level window is its own top, because ownerWindow is not
// followed.
WindowImpl* WindowImpl::TopLevel() {
    WindowImpl* w = this;
    while (w->parent != nullptr) {
        w = w->parent;
    }
    return w;
}

WindowImpl* FindImpl(HWND window) {
    if (window == nullptr) {
        return nullptr;
    }
    Registry& r = Windows();
    auto it = r.byHandle.find(window);
    return it != r.byHandle.end() ? it->second : nullptr;
}

// Climbs the Qt parents to the nearest widget with a record, so an inner part of a composite
// control resolves to the control. The result may therefore belong to an ancestor of the widget
// asked for.
WindowImpl* ImplOfWidget(QWidget* widget) {
    Registry& r = Windows();
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        auto it = r.byWidget.find(w);
        if (it != r.byWidget.end()) {
            return it->second;
        }
    }
    return nullptr;
}

// Gives the record its handle and enters it in the tables. The parent must be registered already,
// since its handle is passed on, and impl->widget must be set, or events and focus cannot be
// traced back from the widget to this record.
void RegisterImpl(WindowImpl* impl, WindowImpl* parent) {
    Registry& r = Windows();
    impl->parent = parent;
    DWORD style = impl->style;
    if (parent != nullptr) {
        // Only the handle space sees the added WS_CHILD; impl->style keeps what the caller gave.
        style |= WS_CHILD;
    }
    impl->hwnd =
        win32::AddForeignWindow(&FOREIGN_CALLS, impl, parent != nullptr ? parent->hwnd : nullptr, style);
    r.byHandle[impl->hwnd] = impl;
    if (impl->widget != nullptr) {
        r.byWidget[impl->widget] = impl;
    }
    if (parent != nullptr) {
        // Children stay in creation order, which makes GetDlgItem return the oldest one when ids
        // repeat.
        parent->children.push_back(impl);
    } else {
        r.topLevel.push_back(impl);
    }
}

// Takes a window down in a fixed order: WM_DESTROY while the children still exist, then the
// children, then WM_NCDESTROY, then the tables, the widget and the record. The record is freed at
// the end, so no caller may use it afterwards.
void DestroyImpl(WindowImpl* impl) {
    // A handler that calls DestroyWindow again while the window is going down ends here, instead
    // of starting a second teardown.
    if (impl == nullptr || impl->destroying) {
        return;
    }
    impl->destroying = true;
    Registry& r = Windows();
    Dispatch(impl, WM_DESTROY, 0, 0);
    // Each child erases itself from impl->children as it goes, so the loop walks a copy, newest
    // child first.
    std::vector<WindowImpl*> children = impl->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        DestroyImpl(*it);
    }
    Dispatch(impl, WM_NCDESTROY, 0, 0);
    if (impl->owner != nullptr) {
        // Bound by a CWnd that does not unbind in OnNcDestroy: unbind here.
        impl->owner->m_hWnd = nullptr;
        impl->owner = nullptr;
    }
    // The handle stays valid until both messages have been handled, because the handlers find
    // their record through it.
    win32::RemoveForeignWindow(impl->hwnd);
    r.byHandle.erase(impl->hwnd);
    if (impl->parent != nullptr) {
        std::erase(impl->parent->children, impl);
    } else {
        std::erase(r.topLevel, impl);
    }
    // Windows owned by this one are not destroyed with it. They only lose the link, which would
    // otherwise point to a freed record.
    for (auto& [handle, other] : r.byHandle) {
        if (other->ownerWindow == impl) {
            other->ownerWindow = nullptr;
        }
    }
    // Erases by record and not by widget, so that no entry leading to this record is left, even if
    // several widgets were entered for it.
    std::erase_if(r.byWidget, [impl](const auto& entry) { return entry.second == impl; });
    delete impl->context;
    impl->context = nullptr;
    if (impl->widget != nullptr && impl->ownsWidget) {
        // When the parent is going down too, Qt deletes this widget along with the parent's, so
        // only the topmost window of the teardown needs to act. deleteLater is needed because the
        // call may come from an event handler of this very widget.
        if (impl->parent == nullptr || !impl->parent->destroying) {
            impl->widget->hide();
            impl->widget->deleteLater();
        }
    }
    if (r.lastActive == impl->widget) {
        r.lastActive = nullptr;
    }
    if (impl->handleObject) {
        impl->handleObject->m_hWnd = nullptr;
    }
    delete impl;
}

// The one place that chooses between the bound object and the record's own behaviour. DestroyImpl
// uses it directly for its two messages, without passing through win32::SendMessageW.
LRESULT Dispatch(WindowImpl* impl, UINT message, WPARAM wParam, LPARAM lParam) {
    if (impl->owner != nullptr) {
        return impl->owner->WindowProc(message, wParam, lParam);
    }
    return impl->Default(message, wParam, lParam);
}

// Offers the message to the target's object and then to each parent's in turn; the first that
// returns TRUE consumes it. The handle is kept apart because the record may be gone after the
// handler, and then only the address may be compared. A message without a known window returns
// false.
bool WalkPreTranslateTree(MSG* message) {
    for (WindowImpl* w = FindImpl(message->hwnd); w != nullptr; w = w->parent) {
        HWND handle = w->hwnd;
        if (w->owner != nullptr && w->owner->PreTranslateMessage(message)) {
            return true;
        }
        // The handler may have destroyed the window.
        if (FindImpl(handle) != w) {
            return true;
        }
    }
    return false;
}

// With an application object, its PreTranslateMessage decides alone; the walk over the windows is
// started from here only when there is none.
bool PreTranslate(MSG* message) {
    if (CWinApp* app = AfxGetApp(); app != nullptr) {
        return app->PreTranslateMessage(message) != FALSE;
    }
    return WalkPreTranslateTree(message);
}

// Returns a copy, so the caller can loop over it while windows are created or destroyed. A pointer
// in it may go stale that way.
std::vector<WindowImpl*> TopLevelWindows() {
    return Windows().topLevel;
}

QWidget* CreateWindowWidget(WindowImpl* impl, QWidget* parent) {
    return new WindowWidget(impl, parent);
}

// Qt has no focus widget while none of its windows is active. Then the widget that the last
// activated window remembers is taken, and after that the one of the newest visible top-level
// window that remembers any.
QWidget* FocusedWidget() {
    if (QWidget* w = QApplication::focusWidget(); w != nullptr) {
        return w;
    }
    Registry& r = Windows();
    if (r.lastActive != nullptr && r.lastActive->isVisible() && r.lastActive->focusWidget() != nullptr) {
        return r.lastActive->focusWidget();
    }
    for (auto it = r.topLevel.rbegin(); it != r.topLevel.rend(); ++it) {
        QWidget* top = (*it)->widget;
        if (top != nullptr && top->isVisible() && top->focusWidget() != nullptr) {
            return top->focusWidget();
        }
    }
    return nullptr;
}

// Makes a window the active one and tells the handle space about it. Popups are left out, so
// opening one does not change lastActive.
void ActivateTopLevel(QWidget* window) {
    if (window == nullptr || window->windowType() == Qt::Popup) {
        return;
    }
    WindowImpl* impl = ImplOfWidget(window);
    // ImplOfWidget may have climbed to an ancestor; only a widget with a record of its own counts
    // here.
    if (impl == nullptr || impl->widget != window) {
        return;
    }
    Windows().lastActive = window;
    if (!window->isActiveWindow()) {
        window->activateWindow();
    }
    win32::OnForeignActivated(impl->hwnd, true);
}

// Uses the stored length, so zero characters inside the text survive. The pointer version below
// stops at the first one and turns null into an empty string.
QString ToQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString ToQString(const char16_t* text) {
    return text != nullptr ? QString::fromUtf16(text) : QString();
}

CString FromQString(const QString& text) {
    return CString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// Writes at most capacity characters including the closing zero and returns the count without it.
// "Hello" with capacity 4 gives "Hel" and 3. A null buffer or capacity 0 writes nothing and
// returns 0.
LRESULT CopyText(const QString& text, WPARAM capacity, LPARAM buffer) {
    if (buffer == 0 || capacity == 0) {
        return 0;
    }
    auto* out = reinterpret_cast<char16_t*>(buffer);
    const qsizetype n = std::min<qsizetype>(text.size(), static_cast<qsizetype>(capacity) - 1);
    for (qsizetype i = 0; i < n; ++i) {
        out[i] = text[i].unicode();
    }
    out[n] = 0;
    return n;
}

// ---- Keys

namespace {

struct KeyPair {
    int qt;
    UINT vk;
};

// Searched from the front in both directions, so the order counts where two Qt keys share a code:
// 0x09 turns back into Key_Tab, 0x0D into Key_Return and 0xBB into Key_Equal.
constexpr KeyPair KEYS[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},          {Qt::Key_Backtab, 0x09},
    {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},        {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},   {Qt::Key_Alt, 0x12},          {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},       {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},     {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},         {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},         {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},       {Qt::Key_Meta, 0x5B},
    {Qt::Key_Menu, 0x5D},      {Qt::Key_NumLock, 0x90},      {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},        {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},     {Qt::Key_Minus, 0xBD},        {Qt::Key_Period, 0xBE},
    {Qt::Key_Slash, 0xBF},     {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
};

} // namespace

UINT VirtualKeyOfQtKey(int key) {
    // Qt uses the same numbers as the virtual key codes for digits and capital letters, so these
    // pass unchanged.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return static_cast<UINT>(key);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Function keys are consecutive in both sets: F5 is 0x70 + 4 = 0x74, and F24 is 0x87. Keys
        // found neither here nor in the table give 0.
        return 0x70 + static_cast<UINT>(key - Qt::Key_F1);
    }
    for (const KeyPair& k : KEYS) {
        if (k.qt == key) {
            return k.vk;
        }
    }
    return 0;
}

int QtKeyOfVirtualKey(UINT virtualKey) {
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        return static_cast<int>(virtualKey);
    }
    if (virtualKey >= 0x70 && virtualKey <= 0x87) {
        return Qt::Key_F1 + static_cast<int>(virtualKey - 0x70);
    }
    for (const KeyPair& k : KEYS) {
        if (k.vk == virtualKey) {
            return k.qt;
        }
    }
    return 0;
}

// ---- Command targets

void CCmdUI::Enable(BOOL on) {
    m_bHandled = true;
    m_bEnableChanged = true;
    if (m_pOther != nullptr) {
        m_pOther->EnableWindow(on);
    }
}

void CCmdUI::SetCheck(int check) {
    m_bHandled = true;
    if (m_pOther != nullptr) {
        m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0);
    }
}

void CCmdUI::SetText(LPCTSTR text) {
    m_bHandled = true;
    if (m_pOther != nullptr) {
        m_pOther->SetWindowText(text);
    }
}

// Runs the first table entry that fits the id and code; the table ends at the entry with neither
// handler nor update. A null `extra` means the command is to be carried out, otherwise it is the
// CCmdUI for an update handler. Returns false when nothing fits, so the caller can try another
// target.
bool DispatchCommandEntries(CCmdTarget* target, const CommandEntry* entries, UINT id, int code, void* extra) {
    for (const CommandEntry* e = entries; e->handler != nullptr || e->update != nullptr; ++e) {
        if (e->id != id || e->code != static_cast<UINT>(code)) {
            continue;
        }
        if (e->update != nullptr) {
            // An update entry cannot serve a real command, so the search goes on to a handler
            // entry with the same id and code.
            if (extra == nullptr) {
                continue;
            }
            (target->*(e->update))(static_cast<CCmdUI*>(extra));
        } else if (extra == nullptr) {
            (target->*(e->handler))();
        }
        // A command with `extra` only asks whether a handler exists.
        return true;
    }
    return false;
}

BOOL CCmdTarget::OnCmdMsg(UINT, int, void*) {
    return FALSE;
}

// ---- CWnd

CWnd::~CWnd() {
    if (m_hWnd != nullptr && IsLayerThread()) {
        if (WindowImpl* impl = FindImpl(m_hWnd); impl != nullptr) {
            if (impl->owner == this) {
                DestroyImpl(impl);
            }
        }
    }
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
    WindowImpl* impl = FindImpl(window);
    if (impl == nullptr) {
        return nullptr;
    }
    return impl->owner != nullptr ? impl->owner : impl->HandleObject();
}

// The focus may sit in an inner widget of a control; the nearest recorded ancestor is what gets
// returned.
CWnd* CWnd::GetFocus() {
    WindowImpl* impl = ImplOfWidget(FocusedWidget());
    return impl != nullptr ? FromHandle(impl->hwnd) : nullptr;
}

// Builds record and widget, registers them, binds this object and sends WM_CREATE. It fails when
// the object already has a window, on the wrong thread, or when OnCreate returns -1. The class
// name is not used.
BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id) {
    if (!IsLayerThread()) {
        LogLayerFailure("a window made without AfxWinInit on this thread");
        return FALSE;
    }
    if (m_hWnd != nullptr) {
        return FALSE;
    }
    WindowImpl* parentImpl = parent != nullptr ? FindImpl(parent->m_hWnd) : nullptr;
    // WS_CHILD without a usable parent makes a top-level window. A parent given without WS_CHILD
    // becomes the owner, which GetParent and CenterWindow use.
    const bool child = (style & WS_CHILD) != 0 && parentImpl != nullptr;
    auto* impl = new WindowImpl(Kind::WINDOW);
    impl->style = style;
    impl->id = id;
    impl->widget = CreateWindowWidget(impl, child ? parentImpl->widget : nullptr);
    if (!child) {
        impl->widget->setWindowFlag(Qt::Window, true);
        impl->ownerWindow = parentImpl;
    }
    impl->widget->setFocusPolicy(Qt::StrongFocus);
    impl->widget->setWindowTitle(ToQString(windowName));
    impl->widget->setGeometry(rect.left, rect.top, std::max<LONG>(rect.right - rect.left, 1),
                              std::max<LONG>(rect.bottom - rect.top, 1));
    if ((style & WS_DISABLED) != 0) {
        impl->widget->setEnabled(false);
    }
    RegisterImpl(impl, child ? parentImpl : nullptr);
    // Binding comes before WM_CREATE, as otherwise Dispatch would pass that message to the record
    // and OnCreate would not run.
    impl->owner = this;
    m_hWnd = impl->hwnd;
    CREATESTRUCT create{style,
                        exStyle,
                        rect.left,
                        rect.top,
                        rect.right - rect.left,
                        rect.bottom - rect.top,
                        parent != nullptr ? parent->m_hWnd : nullptr,
                        windowName};
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    // Shown only after OnCreate, so controls made there are in place when the window first
    // appears.
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(win32::SW_SHOW);
    }
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id) {
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || !IsLayerThread()) {
        return FALSE;
    }
    DestroyImpl(impl);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (parent == nullptr) {
        return FALSE;
    }
    CWnd* item = parent->GetDlgItem(static_cast<int>(id));
    return item != nullptr ? SubclassWindow(item->m_hWnd) : FALSE;
}

// Binds this object to an existing window, whose messages then pass through WindowProc. It returns
// TRUE if the window is already bound to this object, and FALSE for an unknown handle, a window
// bound to another object, or an object that already has a different window.
BOOL CWnd::SubclassWindow(HWND window) {
    WindowImpl* impl = FindImpl(window);
    if (impl == nullptr || (impl->owner != nullptr && impl->owner != this) || m_hWnd != nullptr) {
        return impl != nullptr && impl->owner == this ? TRUE : FALSE;
    }
    impl->owner = this;
    m_hWnd = window;
    return TRUE;
}

// Releases the window without destroying it. The record lives on and answers with its Default, and
// the destructor no longer touches it.
HWND CWnd::UnsubclassWindow() {
    WindowImpl* impl = FindImpl(m_hWnd);
    HWND window = m_hWnd;
    if (impl != nullptr && impl->owner == this) {
        impl->owner = nullptr;
    }
    m_hWnd = nullptr;
    return window;
}

// Looks only at direct children, not at their children.
CWnd* CWnd::GetDlgItem(int id) const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr) {
        return nullptr;
    }
    for (WindowImpl* child : impl->children) {
        if (child->id == static_cast<UINT>(id)) {
            return FromHandle(child->hwnd);
        }
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    return impl != nullptr ? static_cast<int>(impl->id) : 0;
}

// A top-level window has no parent in the record, so its owner window is returned in that case.
CWnd* CWnd::GetParent() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr) {
        return nullptr;
    }
    WindowImpl* p = impl->parent != nullptr ? impl->parent : impl->ownerWindow;
    return p != nullptr ? FromHandle(p->hwnd) : nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    return impl != nullptr ? FromHandle(impl->TopLevel()->hwnd) : nullptr;
}

DWORD CWnd::GetStyle() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr) {
        return 0;
    }
    return impl->style | (impl->widget != nullptr && impl->widget->isVisible() ? WS_VISIBLE : 0) |
           (impl->widget != nullptr && !impl->widget->isEnabled() ? WS_DISABLED : 0);
}

void CWnd::SetWindowText(LPCTSTR text) {
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u""));
}

void CWnd::GetWindowText(CString& outText) const {
    const int length = GetWindowTextLength();
    // One extra character leaves room for the closing zero that WM_GETTEXT writes.
    std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
    const LRESULT n = const_cast<CWnd*>(this)->SendMessage(WM_GETTEXT, buffer.size(),
                                                           reinterpret_cast<LPARAM>(buffer.data()));
    // A handler may return fewer characters than WM_GETTEXTLENGTH announced, or a value out of
    // range. The clamp keeps the text within the buffer and cuts off the zero.
    buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(n, 0, length)));
    outText = std::move(buffer);
}

int CWnd::GetWindowTextLength() const {
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessage(WM_GETTEXTLENGTH, 0, 0));
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
    if (CWnd* item = GetDlgItem(id); item != nullptr) {
        item->SetWindowText(text);
    }
}

int CWnd::GetDlgItemText(int id, CString& outText) const {
    outText.clear();
    if (CWnd* item = GetDlgItem(id); item != nullptr) {
        item->GetWindowText(outText);
    }
    return outText.GetLength();
}

void CWnd::CheckDlgButton(int id, UINT check) {
    SendDlgItemMessage(id, BM_SETCHECK, check, 0);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
    return static_cast<UINT>(const_cast<CWnd*>(this)->SendDlgItemMessage(id, BM_GETCHECK, 0, 0));
}

// Both ends are included. With first 10, last 12 and checked 11, the buttons 10 and 12 are cleared
// and 11 is set; ids without a control are passed over.
void CWnd::CheckRadioButton(int first, int last, int checked) {
    for (int id = first; id <= last; ++id) {
        CheckDlgButton(id, id == checked ? BST_CHECKED : BST_UNCHECKED);
    }
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* item = GetDlgItem(id);
    return item != nullptr ? item->SendMessage(message, wParam, lParam) : 0;
}

// Every command except SW_HIDE shows the window. Returns whether it was visible before, not
// whether the call worked.
BOOL CWnd::ShowWindow(int command) {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || impl->widget == nullptr) {
        return FALSE;
    }
    const bool wasVisible = impl->widget->isVisible();
    const bool show = command != win32::SW_HIDE;
    impl->widget->setVisible(show);
    // The handle space keeps its own note of visibility, which has to follow the widget's.
    win32::SetForeignWindowVisible(m_hWnd, show);
    // The two "no activate" commands show the window but leave the active window and the focus
    // where they are.
    if (show && impl->IsTopLevel() && command != win32::SW_SHOWNA && command != win32::SW_SHOWNOACTIVATE) {
        RaiseTopLevel(impl->widget);
        ActivateTopLevel(impl->widget);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    return impl != nullptr && impl->widget != nullptr && impl->widget->isVisible() ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before. Qt also counts a widget as disabled when one of
// its ancestors is, so a child of a disabled window reports TRUE.
BOOL CWnd::EnableWindow(BOOL enable) {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || impl->widget == nullptr) {
        return FALSE;
    }
    const bool wasDisabled = !impl->widget->isEnabled();
    impl->widget->setEnabled(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    WindowImpl* impl = FindImpl(m_hWnd);
    return impl != nullptr && impl->widget != nullptr && impl->widget->isEnabled() ? TRUE : FALSE;
}

CWnd* CWnd::SetFocus() {
    // Read before the focus moves, since the return value is the previous holder, or null if there
    // was none.
    CWnd* previous = GetFocus();
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl != nullptr && impl->FocusTarget() != nullptr) {
        impl->FocusTarget()->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

void CWnd::SetForegroundWindow() {
    win32::SetForegroundWindow(m_hWnd);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || impl->widget == nullptr) {
        return;
    }
    if (impl->IsTopLevel()) {
        // For a top-level window the caller's rectangle includes the frame, while Qt's geometry
        // does not. Adjusting an empty rectangle yields the frame widths: with (-8, -31, 8, 8),
        // moving to (100, 100) at 400 by 300 puts the client area at (108, 131) with 384 by 261.
        RECT frame{0, 0, 0, 0};
        win32::AdjustWindowRectEx(&frame, impl->style, FALSE, 0);
        impl->widget->setGeometry(x - frame.left, y - frame.top,
                                  std::max(width + frame.left - frame.right, 1),
                                  std::max(height + frame.top - frame.bottom, 1));
    } else {
        impl->widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    }
    if (repaint) {
        impl->widget->update();
    }
}

void CWnd::MoveWindow(const RECT& rect, BOOL repaint) {
    MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}

void CWnd::GetClientRect(RECT* outRect) const {
    if (outRect == nullptr) {
        return;
    }
    WindowImpl* impl = FindImpl(m_hWnd);
    *outRect = impl != nullptr && impl->widget != nullptr
                   ? RECT{0, 0, impl->widget->width(), impl->widget->height()}
                   : RECT{0, 0, 0, 0};
}

void CWnd::GetWindowRect(RECT* outRect) const {
    if (outRect == nullptr) {
        return;
    }
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || impl->widget == nullptr) {
        *outRect = RECT{0, 0, 0, 0};
        return;
    }
    // The widget covers the client area only, so a top-level window has its frame added below.
    // This is the reverse of the step in MoveWindow.
    const QPoint origin = impl->widget->mapToGlobal(QPoint(0, 0));
    RECT r{origin.x(), origin.y(), origin.x() + impl->widget->width(), origin.y() + impl->widget->height()};
    if (impl->IsTopLevel()) {
        win32::AdjustWindowRectEx(&r, impl->style, FALSE, 0);
    }
    *outRect = r;
}

void CWnd::ClientToScreen(POINT* point) const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (point == nullptr || impl == nullptr || impl->widget == nullptr) {
        return;
    }
    const QPoint p = impl->widget->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
}

void CWnd::ScreenToClient(POINT* point) const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (point == nullptr || impl == nullptr || impl->widget == nullptr) {
        return;
    }
    const QPoint p = impl->widget->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
}

void CWnd::ScreenToClient(RECT* rect) const {
    if (rect == nullptr) {
        return;
    }
    POINT a{rect->left, rect->top};
    POINT b{rect->right, rect->bottom};
    ScreenToClient(&a);
    ScreenToClient(&b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

// Only requests a repaint: Qt merges several requests into one paint event later. UpdateWindow
// paints at once.
void CWnd::Invalidate(BOOL) {
    if (WindowImpl* impl = FindImpl(m_hWnd); impl != nullptr && impl->widget != nullptr) {
        impl->widget->update();
    }
}

void CWnd::InvalidateRect(const RECT* rect, BOOL erase) {
    if (rect == nullptr) {
        Invalidate(erase);
        return;
    }
    if (WindowImpl* impl = FindImpl(m_hWnd); impl != nullptr && impl->widget != nullptr) {
        // RECT excludes its right and bottom edges while QRect's corner points are included, hence
        // the -1: (10, 10, 20, 20) covers pixels 10 to 19.
        const QRect area =
            QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)).normalized();
        impl->widget->update(area);
    }
}

void CWnd::UpdateWindow() {
    if (WindowImpl* impl = FindImpl(m_hWnd); impl != nullptr && impl->widget != nullptr) {
        impl->widget->repaint();
    }
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || impl->widget == nullptr || !impl->IsTopLevel()) {
        return;
    }
    // The given window takes precedence over the owner. If the chosen one is hidden or missing,
    // the window is centred on the primary screen.
    WindowImpl* around = alternateOwner != nullptr ? FindImpl(alternateOwner->m_hWnd) : impl->ownerWindow;
    QRect area;
    if (around != nullptr && around->widget != nullptr && around->widget->isVisible()) {
        area = QRect(around->widget->mapToGlobal(QPoint(0, 0)), around->widget->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
        area = screen->availableGeometry();
    }
    QRect mine(QPoint(0, 0), impl->widget->size());
    mine.moveCenter(area.center());
    // A window larger than the area starts at the area's left and top edge and does not stick out
    // on both sides.
    int left = std::max(mine.left(), area.left());
    int top = std::max(mine.top(), area.top());
    // Centred on an owner near the screen's edge, the window still stays on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
        const QRect shown = screen->availableGeometry();
        const QSize outer = impl->widget->frameGeometry().size().expandedTo(mine.size());
        // QRect's right() is the last pixel inside, so +1 gives the edge: on a screen 1920 wide a
        // window 400 wide gets at most left 1520. The outer max wins for a window larger than the
        // screen, which keeps its top left corner visible.
        left = std::max(shown.left(), std::min(left, shown.right() + 1 - outer.width()));
        top = std::max(shown.top(), std::min(top, shown.bottom() + 1 - outer.height()));
    }
    impl->widget->move(left, top);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return win32::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return win32::PostMessageW(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
    return MessageBoxW(m_hWnd, text, caption, type);
}

// Keeps the message on the stack while it is handled, so that Default can find it. After OnWndMsg
// has handled WM_NCDESTROY the object may have deleted itself; the code that follows then uses
// only locals and the per-thread stack.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    currentMessages.push_back({message, wParam, lParam, this});
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    currentMessages.pop_back();
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowImpl* impl = FindImpl(m_hWnd);
    return impl != nullptr ? impl->Default(message, wParam, lParam) : 0;
}

// Passes the message now being handled on to the default behaviour with its original parameters.
// Outside any message it returns 0.
LRESULT CWnd::Default() {
    if (currentMessages.empty()) {
        return 0;
    }
    // Copied, because the default behaviour can send further messages, and pushing those may move
    // the vector's storage.
    const CurrentMessage m = currentMessages.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CWnd::PostNcDestroy() {}

// Splits the parameter into id and notification code and offers them to the command targets. The
// null third argument means "carry it out" and not "update".
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(win32::LOWORD(wParam), win32::HIWORD(wParam), nullptr);
}

// Unpacks the parameters and calls the matching handler. TRUE means handled, which also holds for
// the base handlers, as they call Default themselves. FALSE makes WindowProc call DefWindowProc,
// so a new case has to do one or the other.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The GET_ macros keep the sign, so positions left of or above the window come out negative.
    // For messages without a position the value is meaningless and stays unused.
    const CPoint point(win32::GET_X_LPARAM(lParam), win32::GET_Y_LPARAM(lParam));
    const UINT flags = static_cast<UINT>(wParam);
    *result = 0;
    switch (message) {
        case WM_COMMAND:
            // The only case that passes the handler's answer on: a command that no target takes
            // goes to the default behaviour.
            return OnCommand(wParam, lParam);
        case WM_CREATE:
            *result = OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
            return TRUE;
        case WM_DESTROY:
            OnDestroy();
            return TRUE;
        case WM_NCDESTROY:
            OnNcDestroy();
            return TRUE;
        case WM_PAINT:
            OnPaint();
            return TRUE;
        case WM_SIZE:
            OnSize(flags, win32::LOWORD(static_cast<std::uintptr_t>(lParam)),
                   win32::HIWORD(static_cast<std::uintptr_t>(lParam)));
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_ACTIVATE:
            OnActivate(win32::LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)),
                       win32::HIWORD(wParam));
            return TRUE;
        case WM_MOUSEMOVE:
            OnMouseMove(flags, point);
            return TRUE;
        case WM_LBUTTONDOWN:
            OnLButtonDown(flags, point);
            return TRUE;
        case WM_LBUTTONUP:
            OnLButtonUp(flags, point);
            return TRUE;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(flags, point);
            return TRUE;
        case WM_RBUTTONDOWN:
            OnRButtonDown(flags, point);
            return TRUE;
        case WM_RBUTTONUP:
            OnRButtonUp(flags, point);
            return TRUE;
        case WM_MBUTTONDOWN:
            OnMButtonDown(flags, point);
            return TRUE;
        case WM_MBUTTONUP:
            OnMButtonUp(flags, point);
            return TRUE;
        case WM_MOUSEWHEEL:
            *result = OnMouseWheel(win32::LOWORD(wParam), static_cast<short>(win32::HIWORD(wParam)), point);
            return TRUE;
        case WM_KEYDOWN:
            OnKeyDown(flags, win32::LOWORD(static_cast<std::uintptr_t>(lParam)),
                      win32::HIWORD(static_cast<std::uintptr_t>(lParam)));
            return TRUE;
        case WM_KEYUP:
            OnKeyUp(flags, win32::LOWORD(static_cast<std::uintptr_t>(lParam)),
                    win32::HIWORD(static_cast<std::uintptr_t>(lParam)));
            return TRUE;
        case WM_CHAR:
            OnChar(flags, win32::LOWORD(static_cast<std::uintptr_t>(lParam)),
                   win32::HIWORD(static_cast<std::uintptr_t>(lParam)));
            return TRUE;
        case WM_HSCROLL:
            OnHScroll(win32::LOWORD(wParam), win32::HIWORD(wParam),
                      FromHandle(reinterpret_cast<HWND>(lParam)));
            return TRUE;
        case WM_VSCROLL:
            OnVScroll(win32::LOWORD(wParam), win32::HIWORD(wParam),
                      FromHandle(reinterpret_cast<HWND>(lParam)));
            return TRUE;
        default:
            return FALSE;
    }
}

int CWnd::OnCreate(LPCREATESTRUCT) {
    return static_cast<int>(Default());
}

void CWnd::OnDestroy() {
    Default();
}

// The last message of a window. Default has to come first, since it needs m_hWnd to find the
// record; then record and object are separated from both sides. PostNcDestroy comes last because
// an override may delete the object, whose destructor then finds no handle and does not destroy
// again.
void CWnd::OnNcDestroy() {
    Default();
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl != nullptr && impl->owner == this) {
        impl->owner = nullptr;
    }
    m_hWnd = nullptr;
    PostNcDestroy();
}

void CWnd::OnPaint() {
    Default();
}

void CWnd::OnSize(UINT, int, int) {
    Default();
}

void CWnd::OnClose() {
    Default();
}

void CWnd::OnActivate(UINT, CWnd*, BOOL) {
    Default();
}

void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}

void CWnd::OnRButtonDown(UINT, CPoint) {
    Default();
}

void CWnd::OnRButtonUp(UINT, CPoint) {
    Default();
}

void CWnd::OnMButtonDown(UINT, CPoint) {
    Default();
}

void CWnd::OnMButtonUp(UINT, CPoint) {
    Default();
}

BOOL CWnd::OnMouseWheel(UINT, short, CPoint) {
    return static_cast<BOOL>(Default());
}

void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnHScroll(UINT, UINT, CWnd*) {
    Default();
}

void CWnd::OnVScroll(UINT, UINT, CWnd*) {
    Default();
}

} // namespace mfc
