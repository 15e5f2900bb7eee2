#pragma once
// Frames and bars: menus and accelerator tables as resource records, the frame window with its menu,
// accelerators, tool and status bars and the command route (active view, its document, the template, the
// child frame, the main frame, the application), the MDI frame over a Qt MDI area and its child frames.

#include "platform/mfc/Doc.h"

#include <utility>
#include <vector>

namespace mfc {

class CControlBar;
class CStatusBar;
class CToolBar;

// ---- Resource records

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

// A menu item: a command, a separator or a popup with its items. The text may carry the shortcut after
// a tab ("&Save\tCtrl+S").
struct MenuItem {
    MenuItem(LPCTSTR t, UINT i, UINT f = MF_STRING, std::vector<MenuItem> sub = {})
        : text(t), id(i), flags(f), items(std::move(sub)) {}
    LPCTSTR text;
    UINT id;
    UINT flags;
    std::vector<MenuItem> items;
};

struct MenuTemplate {
    UINT id;
    std::vector<MenuItem> items;
};

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

// With FVIRTKEY the key is a VK code (a capital letter for letters), else a character.
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

struct AcceleratorTable {
    UINT id;
    std::vector<ACCEL> entries;
};

// The buttons of a tool bar: command ids, ID_SEPARATOR for a gap.
struct ToolBarTemplate {
    UINT id;
    int buttonWidth;
    int buttonHeight;
    std::vector<UINT> buttons;
};

// The records stay the caller's; a second one with the same id replaces the first.
void RegisterMenu(const MenuTemplate* menu);
void RegisterAccelerators(const AcceleratorTable* table);
void RegisterToolBar(const ToolBarTemplate* toolBar);
// The icon LoadFrame gives the frame of the id (CreateIconFromPixels or LoadImageW; it stays the caller's).
void RegisterIcon(UINT id, HICON icon);

// ---- Frames

constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD CBRS_ALIGN_TOP = 0x1000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x4000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_GRIPPER = 0x00400000;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040;
constexpr DWORD TBSTYLE_FLAT = 0x0800;

struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // A top-level frame (or an MDI child in CMDIChildWnd): its title from string `id`'s first field, its
    // menu and accelerators of `id` when registered; with a context it makes the view. OnCreate runs.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    CView* GetActiveView() const { return activeView; }
    void SetActiveView(CView* view, BOOL notify = TRUE);
    virtual CDocument* GetActiveDocument();
    // The active child frame of an MDI frame; this frame otherwise.
    virtual CFrameWnd* GetActiveFrame() { return this; }
    virtual void OnUpdateFrameTitle(BOOL addToTitle);
    // Lays the bars and the client out again.
    void RecalcLayout(BOOL notify = TRUE);

    void EnableDocking(DWORD style);
    void DockControlBar(CControlBar* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    CControlBar* GetControlBar(UINT id) const;
    // ID_VIEW_TOOLBAR and ID_VIEW_STATUS_BAR: shows or hides the bar of that id; FALSE when there is none.
    BOOL OnBarCheck(UINT id);
    // The status bar's first pane: a prompt string's first line, or AFX_IDS_IDLEMESSAGE.
    void SetMessageText(LPCTSTR text);
    void SetMessageText(UINT id);
    CStatusBar* GetMessageBar() const;

    // The route of a command or an update: the active view (then its document and template), the
    // active child frame, this frame, the application. TRUE when something answered.
    BOOL RouteCommand(UINT id, int code, void* extra);
    // The states of the tool bars' buttons and the status bar's indicators (at idle).
    void UpdateBarsAtIdle();

    BOOL OnCmdMsg(UINT id, int code, void* extra) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* message) override;

    BOOL m_bAutoMenuEnable = TRUE;

    // The layer's own: the menu's items by id (for tests), after their update pass.
    struct MenuState {
        bool exists = false;
        bool enabled = false;
        bool checked = false;
        CString text;
    };
    MenuState MenuItemState(UINT id);
    // Runs a menu item as a click on it does (nothing when it shows disabled); FALSE when not run.
    BOOL ClickMenuItem(UINT id);
    // The active frame's menu (an MDI frame shows its active child's).
    void RebuildMenu();

protected:
    int OnCreate(LPCREATESTRUCT createStruct) override;
    void OnClose() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnNcDestroy() override;
    void PostNcDestroy() override;
    virtual BOOL OnCreateClient(LPCREATESTRUCT createStruct, CCreateContext* context);
    CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);

    UINT resourceId = 0;
    CString title;
    DWORD frameStyle = 0;
    CView* activeView = nullptr;
    std::vector<CControlBar*> bars;
    CCreateContext* createContext = nullptr;
    struct Impl;
    std::unique_ptr<Impl> impl;
    friend class CControlBar;
    friend class CToolBar;
    friend class CMDIFrameWnd;
    friend class CMDIChildWnd;
    friend class CDocTemplate;
    friend class CView;
    friend class CScrollView;
    friend struct FrameAccess;
};

class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
public:
    BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                   CCreateContext* context = nullptr) override;
    CMDIChildWnd* MDIGetActive() const;
    void MDIActivate(CWnd* child);
    void MDINext();
    void MDIPrev();
    void MDICascade();
    void MDITile();
    void MDIIconArrange();
    CFrameWnd* GetActiveFrame() override;
    CDocument* GetActiveDocument() override;
    void OnUpdateFrameTitle(BOOL addToTitle) override;
    // New Window: another view and child frame of the active document.
    void OnWindowNew();
    BOOL OnCmdMsg(UINT id, int code, void* extra) override;

protected:
    void OnClose() override;
    BOOL OnCreateClient(LPCREATESTRUCT createStruct, CCreateContext* context) override;
    friend class CMDIChildWnd;
};

class CMDIChildWnd : public CFrameWnd {
public:
    BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                   CCreateContext* context = nullptr) override;
    CMDIFrameWnd* GetMDIFrame() const;
    void MDIActivate();
    void OnUpdateFrameTitle(BOOL addToTitle) override;
    // The position of this view among its document's views (":2"), 0 when it is the only one.
    int m_nWindow = 0;

protected:
    void OnClose() override;
    void OnNcDestroy() override;
};

// ---- Bars

class CControlBar : public CWnd {
public:
    void EnableDocking(DWORD style) { dockStyle = style; }
    DWORD GetBarStyle() const { return barStyle; }
    void SetBarStyle(DWORD style) { barStyle = style; }
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;

protected:
    // Makes the bar's window in the frame with a widget of the layer's.
    BOOL CreateBar(CWnd* parent, DWORD style, UINT id, void* widget);
    void OnNcDestroy() override;
    DWORD barStyle = 0;
    DWORD dockStyle = 0;
    CFrameWnd* frame = nullptr;
};

class CToolBar : public CControlBar {
public:
    BOOL CreateEx(CWnd* parent, DWORD controlStyle = TBSTYLE_FLAT,
                  DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect borders = CRect(),
                  UINT id = AFX_IDW_TOOLBAR);
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
    // The buttons of the record: the style's standard icons for the framework's commands, a drawn glyph
    // for the others; tooltips and fly-by prompts from the string table's "prompt\ntip".
    BOOL LoadToolBar(UINT id);
    int GetCount() const;
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

    // The layer's own: the button's state and tooltip, and a click on it (nothing when disabled).
    bool IsButtonEnabled(UINT id) const;
    bool IsButtonChecked(UINT id) const;
    CString ButtonTip(UINT id) const;
    BOOL ClickButton(UINT id);
    // Moves the pointer over the button (the fly-by prompt shows in the status bar).
    void HoverButton(UINT id);

private:
    std::vector<UINT> ids;
};

class CStatusBar : public CControlBar {
public:
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                UINT id = AFX_IDW_STATUS_BAR);
    // ID_SEPARATOR shows the prompt or the idle text; ID_INDICATOR_CAPS, _NUM, _SCRL their string while on.
    BOOL SetIndicators(const UINT* ids, int count);
    BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    int CommandToIndex(UINT id) const;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

private:
    std::vector<UINT> ids;
};

} // namespace mfc
