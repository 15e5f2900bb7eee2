#pragma once
// Shared private declarations of the MFC stand-in: the Qt side of its windows, the loop's pumps and the
// modal loop. Included only by platform/mfc/*.cpp.

#include "platform/mfc/Afx.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Wnd.h"

#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace mfc {

enum class Kind {
    WINDOW,
    DIALOG,
    BUTTON,
    STATIC,
    EDIT,
    LISTBOX,
    COMBOBOX,
    SLIDER,
    TOOLTIP,
    COMMON_DIALOG
};

// One window of the layer: its Qt widget, its handle in platform/win32's space, the CWnd bound to it
// and its children in creation (tab) order.
struct WindowImpl {
    explicit WindowImpl(Kind k) : kind(k) {}
    virtual ~WindowImpl();
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;

    // The window class's own handling of a message.
    virtual LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
    // The widget that takes the keyboard focus.
    virtual QWidget* FocusTarget() { return widget; }
    // A selection as a user makes it, with the notifications (Testing).
    virtual void UserSelect(int) {}
    // The context of the layer's signal connections: they end with the window.
    QObject* Context();
    // The object FromHandle gives while no CWnd is bound.
    CWnd* HandleObject();
    // WM_COMMAND with the id and the code to the parent window.
    void Notify(UINT code);
    WindowImpl* TopLevel();
    bool IsTopLevel() const { return parent == nullptr; }

    Kind kind;
    HWND hwnd = nullptr;
    QWidget* widget = nullptr;
    CWnd* owner = nullptr;
    std::unique_ptr<CWnd> handleObject;
    QObject* context = nullptr;
    WindowImpl* parent = nullptr;
    // The owner window of a top-level window (GetParent).
    WindowImpl* ownerWindow = nullptr;
    std::vector<WindowImpl*> children;
    UINT id = 0;
    DWORD style = 0;
    // Above 0 while the layer itself changes the control: no notifications.
    int quiet = 0;
    bool destroying = false;
    // False for a widget its maker owns (the colour and file dialogs).
    bool ownsWidget = true;
    // Dialogs: the font and its base units.
    QFont font;
    int baseX = 6;
    int baseY = 13;
};

// Widgets and handles to their windows; null for none of the layer's.
WindowImpl* FindImpl(HWND window);
// The window of a widget or of the nearest ancestor that is one.
WindowImpl* ImplOfWidget(QWidget* widget);
// Enters the window in platform/win32's handle space and the layer's tables.
void RegisterImpl(WindowImpl* impl, WindowImpl* parent);
// WM_DESTROY, the children, WM_NCDESTROY, then the widget goes (deferred) and the record is freed.
void DestroyImpl(WindowImpl* impl);
// The window procedure: the bound CWnd's WindowProc, else the class's Default.
LRESULT Dispatch(WindowImpl* impl, UINT message, WPARAM wParam, LPARAM lParam);
// The application's PreTranslateMessage, or the walk from the window to its top-level window.
bool PreTranslate(MSG* message);
bool WalkPreTranslateTree(MSG* message);
// Every top-level window of the layer, oldest first.
std::vector<WindowImpl*> TopLevelWindows();

// A generic window's widget: turns Qt's events into the window's messages.
QWidget* CreateWindowWidget(WindowImpl* impl, QWidget* parent);
// A control of a template, as a child of the dialog.
WindowImpl* CreateControl(const DialogControl& control, WindowImpl* dialog);

QString ToQString(const std::u16string& text);
QString ToQString(const char16_t* text);
CString FromQString(const QString& text);
// WM_GETTEXT's copy into a caller's buffer of `capacity` units, NUL-terminated; answers the length.
LRESULT CopyText(const QString& text, WPARAM capacity, LPARAM buffer);

// The font of a template's face and size.
QFont TemplateFont(LPCTSTR face, int pointSize);
void BaseUnitsOf(const QFont& font, int* baseX, int* baseY);

// ---- The loop

// Runs every waiting Qt event and win32 message once; false when a quit was asked. `sawMessage` is set
// when something that counts as a message (input, a posted message, activation) was handled.
bool PumpPending(bool* sawMessage);
// Sleeps until an event arrives or the milliseconds pass.
void WaitForEvents(int milliseconds);
// Shows nothing itself: pumps until `done` holds, every 15 ms at most; the scripted driver runs inside.
// A quit ends it through `cancel` and stays asked for the outer loop.
void RunModalLoop(HWND window, const std::function<bool()>& done, const std::function<void()>& cancel,
                  bool scripted = true);
bool QuitAsked();
long LoopPassCount();
// The widget that has the keyboard focus, even while no window is active (offscreen).
QWidget* FocusedWidget();
// Makes a top-level window active and the foreground window.
void ActivateTopLevel(QWidget* window);
// PostMessageW to a window of the layer, from any thread: a queued Qt event on the layer's thread.
bool PostToLayer(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether the scripted driver runs (Testing.h was used).
bool TestingArmed();
// Testing.cpp: the steps of the next modal loop, or the cancel of an unscripted one.
void RunModalScript(HWND window, const std::function<bool()>& done, const std::function<void()>& cancel);
// Testing.cpp: the answer of the next message box; false (and counted) when none was given.
bool TakeMessageBoxAnswer(int* answer);
void LogMessageBox(const CString& caption, const CString& text, UINT type, int answer);
void CountBeep();
void CountUnscriptedLoop();

// The Qt icon of an icon handle (Controls.cpp); empty for null.
QIcon IconOfHandle(HICON icon);

// VK codes of Qt keys and back.
UINT VirtualKeyOfQtKey(int key);
int QtKeyOfVirtualKey(UINT virtualKey);

} // namespace mfc
