#pragma once
// Command targets with their command tables, and windows: CWnd over the layer's Qt windows and
// controls, whose handles live in platform/win32's handle space (IsWindow, PostMessageW and SendMessageW
// answer for them). Every call runs on the thread of the application object, except PostMessage.

#include "platform/mfc/Afx.h"

namespace mfc {

class CCmdTarget;
class CWnd;

// What an ON_UPDATE_COMMAND_UI handler sets for one command: enabled, checked, text.
class CCmdUI {
public:
    UINT m_nID = 0;
    // The control that shows the command; null when nothing shows it.
    CWnd* m_pOther = nullptr;
    // Set once a handler answered for the command.
    bool m_bHandled = false;
    // Set once a handler called Enable: otherwise the command is enabled when something handles it.
    bool m_bEnableChanged = false;

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetText(LPCTSTR text);
};

using CommandHandler = void (CCmdTarget::*)();
using UpdateHandler = void (CCmdTarget::*)(CCmdUI*);

// The notification code that marks an update entry.
constexpr UINT CN_UPDATE_COMMAND_UI = 0xFFFFFFFFu;
// WM_COMMAND of menus and accelerators.
constexpr UINT CN_COMMAND = 0;

// One row of a command table: a notification code and control id, and the member that answers it.
struct CommandEntry {
    UINT code;
    UINT id;
    CommandHandler handler;
    UpdateHandler update;
};

// Runs the first row of the table (ended by a row with neither member) matching the code and id; true
// when one did.
bool DispatchCommandEntries(CCmdTarget* target, const CommandEntry* entries, UINT id, int code, void* extra);

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // Looks the command up in the class's table and then in its bases' tables; TRUE when answered.
    // `extra` is the CCmdUI of CN_UPDATE_COMMAND_UI; with a command it only asks whether a handler exists
    // (TRUE without running it).
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra);
};

// ---- Command tables: BEGIN_MESSAGE_MAP(Class, Base) rows END_MESSAGE_MAP() in the source file,
// DECLARE_MESSAGE_MAP() in the class.

#define DECLARE_MESSAGE_MAP()                                                                                \
public:                                                                                                      \
    ::mfc::BOOL OnCmdMsg(::mfc::UINT nID, int nCode, void* pExtra) override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    ::mfc::BOOL theClass::OnCmdMsg(::mfc::UINT nID, int nCode, void* pExtra) {                               \
        using ThisClass = theClass;                                                                          \
        using TheBaseClass = baseClass;                                                                      \
        static const ::mfc::CommandEntry kxCommandEntries[] = {
#define END_MESSAGE_MAP()                                                                                    \
    { 0, 0, nullptr, nullptr }                                                                               \
    }                                                                                                        \
    ;                                                                                                        \
    if (::mfc::DispatchCommandEntries(this, kxCommandEntries, nID, nCode, pExtra)) {                         \
        return ::mfc::TRUE;                                                                                  \
    }                                                                                                        \
    return TheBaseClass::OnCmdMsg(nID, nCode, pExtra);                                                       \
    }

#define ON_CONTROL(code, id, member)                                                                         \
    {static_cast<::mfc::UINT>(code), static_cast<::mfc::UINT>(id),                                           \
     static_cast<::mfc::CommandHandler>(static_cast<void (ThisClass::*)()>(member)), nullptr},
#define ON_COMMAND(id, member) ON_CONTROL(::mfc::CN_COMMAND, id, member)
#define ON_BN_CLICKED(id, member) ON_CONTROL(::mfc::BN_CLICKED, id, member)
#define ON_EN_CHANGE(id, member) ON_CONTROL(::mfc::EN_CHANGE, id, member)
#define ON_CBN_SELCHANGE(id, member) ON_CONTROL(::mfc::CBN_SELCHANGE, id, member)
#define ON_CBN_EDITCHANGE(id, member) ON_CONTROL(::mfc::CBN_EDITCHANGE, id, member)
#define ON_CBN_SELENDOK(id, member) ON_CONTROL(::mfc::CBN_SELENDOK, id, member)
#define ON_CBN_DBLCLK(id, member) ON_CONTROL(::mfc::CBN_DBLCLK, id, member)
#define ON_CBN_DROPDOWN(id, member) ON_CONTROL(::mfc::CBN_DROPDOWN, id, member)
#define ON_CBN_CLOSEUP(id, member) ON_CONTROL(::mfc::CBN_CLOSEUP, id, member)
#define ON_LBN_SELCHANGE(id, member) ON_CONTROL(::mfc::LBN_SELCHANGE, id, member)
#define ON_LBN_DBLCLK(id, member) ON_CONTROL(::mfc::LBN_DBLCLK, id, member)
#define ON_UPDATE_COMMAND_UI(id, member)                                                                     \
    {::mfc::CN_UPDATE_COMMAND_UI, static_cast<::mfc::UINT>(id), nullptr,                                     \
     static_cast<::mfc::UpdateHandler>(static_cast<void (ThisClass::*)(::mfc::CCmdUI*)>(member))},

struct CREATESTRUCT {
    DWORD style;
    DWORD exStyle;
    int x;
    int y;
    int cx;
    int cy;
    HWND hwndParent;
    LPCTSTR lpszName;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// A window. A CWnd is bound to at most one window; the window calls its virtual handlers with the
// library's arguments (MK_ flags, VK codes, 120 a wheel notch).
class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // Destroys the window when it still exists.
    ~CWnd() override;

    // The bound object of a window of this layer (for a control not bound to one, an object of its class
    // that the window owns); null for other handles.
    static CWnd* FromHandle(HWND window);
    // The window that has the keyboard focus; null when none of ours has it.
    static CWnd* GetFocus();

    // A plain window (`className` is informational). Top-level unless `style` has WS_CHILD; the rectangle
    // is in the parent's client coordinates (desktop for top-level windows) and is the client area.
    // OnCreate runs before it answers; -1 from it destroys the window again.
    BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id);
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // WM_DESTROY, the children, WM_NCDESTROY (the handle is unbound) and then PostNcDestroy.
    virtual BOOL DestroyWindow();

    // Binds this object to the dialog's control with the id; FALSE when there is none or it is bound.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    BOOL SubclassWindow(HWND window);
    HWND UnsubclassWindow();

    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    CWnd* GetTopLevelParent() const;
    DWORD GetStyle() const;

    void SetWindowText(LPCTSTR text);
    void GetWindowText(CString& outText) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, CString& outText) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    // Checks `checked` and clears the other buttons of first..last.
    void CheckRadioButton(int first, int last, int checked);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    CWnd* SetFocus();
    void SetForegroundWindow();
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
    void GetClientRect(RECT* outRect) const;
    // Desktop coordinates.
    void GetWindowRect(RECT* outRect) const;
    void ClientToScreen(POINT* point) const;
    void ScreenToClient(POINT* point) const;
    void ScreenToClient(RECT* rect) const;
    void Invalidate(BOOL erase = TRUE);
    // Client pixels; null is the whole client area.
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
    void UpdateWindow();
    void CenterWindow(CWnd* alternateOwner = nullptr);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = 0);

    // The window procedure: OnWndMsg, then DefWindowProc for what it left.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The layer's own handling of the window's class (a control's messages, a dialog's keys).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being handled, to DefWindowProc.
    LRESULT Default();
    // Called for each key and mouse message and each posted message before it is handled, from the window
    // it is for up to its top-level window; TRUE eats it.
    virtual BOOL PreTranslateMessage(MSG* message);
    // After WM_NCDESTROY, the handle unbound: a self-owning window deletes itself here.
    virtual void PostNcDestroy();

    // WM_COMMAND: control notifications and commands to OnCmdMsg.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

protected:
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    virtual int OnCreate(LPCREATESTRUCT createStruct);
    virtual void OnDestroy();
    virtual void OnNcDestroy();
    virtual void OnPaint();
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnClose();
    virtual void OnActivate(UINT state, CWnd* other, BOOL minimized);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonUp(UINT flags, CPoint point);
    virtual void OnMButtonDown(UINT flags, CPoint point);
    virtual void OnMButtonUp(UINT flags, CPoint point);
    // zDelta: 120 a notch away from the user; the point is in desktop coordinates.
    virtual BOOL OnMouseWheel(UINT flags, short zDelta, CPoint point);
    virtual void OnKeyDown(UINT nChar, UINT repeatCount, UINT flags);
    virtual void OnKeyUp(UINT nChar, UINT repeatCount, UINT flags);
    virtual void OnChar(UINT nChar, UINT repeatCount, UINT flags);
    virtual void OnHScroll(UINT code, UINT pos, CWnd* scrollBar);
    virtual void OnVScroll(UINT code, UINT pos, CWnd* scrollBar);

    friend struct WindowAccess;
};

} // namespace mfc
