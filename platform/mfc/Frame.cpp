// Frames, the MDI frame and its children, menus, accelerators, tool and status bars, and the command route.

#include "platform/mfc/Frame.h"

#include "platform/mfc/App.h"
#include "platform/mfc/DocLocal.h"
#include "platform/mfc/MfcLocal.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <algorithm>
#include <map>

namespace mfc {

namespace {

// One table for each record type, keyed by resource id. The map is made at the first call and
// never freed, so it stays usable whatever the order in which static objects are built and
// destroyed. It holds plain pointers, so a registered record must outlive the frames that look it
// up.
template <typename T>
std::map<UINT, const T*>& Records() {
    static auto* records = new std::map<UINT, const T*>();
    return *records;
}

// Null for an id that was never registered. Callers take that as "no such menu, accelerator table
// or tool bar" and carry on without it.
template <typename T>
const T* FindRecord(UINT id) {
    auto it = Records<T>().find(id);
    return it != Records<T>().end() ? it->second : nullptr;
}

// A pointer that asks the route whether a command has a handler.
int probeToken = 0;

// The property that ties a QAction to its command. An action without it, such as a separator or
// the entry of a popup, reads as 0 in IdOf, so 0 stands for "no command" in this code.
constexpr const char* ID_PROPERTY = "kxCommandId";

UINT IdOf(const QAction* action) {
    return action != nullptr ? action->property(ID_PROPERTY).toUInt() : 0;
}

// A command's state as the update pass sets it on a menu item or tool button.
class ActionCmdUI : public CCmdUI {
public:
    explicit ActionCmdUI(QAction* a) : action(a) {}
    // m_bEnableChanged records that a handler decided the state itself. UpdateMenu and
    // CToolBar::OnUpdateCmdUI look at it afterwards and then leave out their own enabling.
    void Enable(BOOL on) override {
        m_bHandled = true;
        m_bEnableChanged = true;
        action->setEnabled(on != FALSE);
    }
    // The action is made checkable first because Qt ignores setChecked on one that is not. Any
    // non-zero value counts as checked, so the indeterminate value 2 shows as a plain check.
    void SetCheck(int check) override {
        m_bHandled = true;
        action->setCheckable(true);
        action->setChecked(check != 0);
    }
    // The shortcut after the tab survives a renaming. With the old text "Undo\tCtrl+Z" and the new
    // text "Undo Typing", old.mid(tab) is "\tCtrl+Z" and the item reads "Undo Typing\tCtrl+Z".
    void SetText(LPCTSTR text) override {
        m_bHandled = true;
        const QString old = action->text();
        const qsizetype tab = old.indexOf(u'\t');
        action->setText(ToQString(text) + (tab >= 0 ? old.mid(tab) : QString()));
    }
    QAction* action;
};

CString LoadText(UINT id) {
    CString text;
    LoadStringResource(id, text);
    return text;
}

// A string's prompt (before '\n') and tip (after).
CString PromptOf(UINT id) {
    const CString text = LoadText(id);
    // Without a newline find gives npos and substr returns the whole string. For "Open a
    // document\nOpen" this yields "Open a document", while TipOf yields "Open".
    return text.substr(0, text.find(u'\n'));
}

CString TipOf(UINT id) {
    const CString text = LoadText(id);
    const std::size_t at = text.find(u'\n');
    // A string without a newline is all prompt, so the tip is empty and not the whole text.
    return at == CString::npos ? CString() : CString(text.substr(at + 1));
}

CString IdleText() {
    CString text = PromptOf(AFX_IDS_IDLEMESSAGE);
    return text.empty() ? CString(u"Ready") : text;
}

// Leaving a bar or a menu brings the idle text back.
class LeaveFilter : public QObject {
public:
    // The filter keeps the frame's handle instead of a pointer and looks the window up at each
    // event. Leave or Hide can still arrive while the frame is going away; the lookup or the cast
    // then fails and nothing is done.
    explicit LeaveFilter(HWND f) : frame(f) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Leave || e->type() == QEvent::Hide) {
            if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(frame)); f != nullptr) {
                f->SetMessageText(AFX_IDS_IDLEMESSAGE);
            }
        }
        // The base returns false, so the watched widget still gets the event.
        return QObject::eventFilter(watched, e);
    }
    HWND frame;
};

QIcon ButtonIcon(UINT id, QStyle* style) {
    switch (id) {
        case ID_FILE_NEW:
            return style->standardIcon(QStyle::SP_FileIcon);
        case ID_FILE_OPEN:
            return style->standardIcon(QStyle::SP_DialogOpenButton);
        case ID_FILE_SAVE:
            return style->standardIcon(QStyle::SP_DialogSaveButton);
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT:
            return style->standardIcon(QStyle::SP_FileDialogContentsView);
        case ID_FILE_PRINT_PREVIEW:
            return style->standardIcon(QStyle::SP_FileDialogInfoView);
        case ID_EDIT_CUT:
            return style->standardIcon(QStyle::SP_DialogDiscardButton);
        case ID_EDIT_COPY:
            return style->standardIcon(QStyle::SP_FileDialogDetailedView);
        case ID_EDIT_PASTE:
            return style->standardIcon(QStyle::SP_DialogApplyButton);
        case ID_APP_ABOUT:
            return style->standardIcon(QStyle::SP_MessageBoxInformation);
        default:
            break;
    }
    // A drawn glyph: the tip's first letter in a box.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(230, 230, 210));
    p.drawRect(1, 1, 13, 13);
    QString tip = ToQString(TipOf(id));
    // Without a tip the last digit of the id stands in for the letter, so 32771 is drawn as "1".
    if (tip.isEmpty()) {
        tip = QString::number(id % 10);
    }
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(1, 1, 14, 14), Qt::AlignCenter, tip.left(1).toUpper());
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

} // namespace

// A later registration under the same id replaces the earlier one, and null is ignored.
void RegisterMenu(const MenuTemplate* menu) {
    if (menu != nullptr) {
        Records<MenuTemplate>()[menu->id] = menu;
    }
}

void RegisterAccelerators(const AcceleratorTable* table) {
    if (table != nullptr) {
        Records<AcceleratorTable>()[table->id] = table;
    }
}

static std::map<UINT, HICON>& FrameIcons() {
    static auto* icons = new std::map<UINT, HICON>();
    return *icons;
}

void RegisterIcon(UINT id, HICON icon) {
    FrameIcons()[id] = icon;
}

void RegisterToolBar(const ToolBarTemplate* toolBar) {
    if (toolBar != nullptr) {
        Records<ToolBarTemplate>()[toolBar->id] = toolBar;
    }
}

// ---- The Qt side of a frame

struct CFrameWnd::Impl {
    // The widgets below are owned by their Qt parents, so Impl deletes none of them.
    QMenuBar* menuBar = nullptr;
    // The id of the template now shown in menuBar, which lets RebuildMenu leave an unchanged bar
    // alone.
    UINT menuId = 0;
    // Set only in an MDI frame, by OnCreateClient. RecalcLayout takes a non-null value as the sign
    // that the client area holds child windows and not a view.
    QMdiArea* mdiArea = nullptr;
    // Set only in an MDI child: the Qt window around its widget, from LoadFrame until OnNcDestroy.
    QMdiSubWindow* sub = nullptr;
    // In order of creation, which is also the order that MDINext and MDIPrev walk. A child adds
    // itself at the end of LoadFrame and takes itself off in OnNcDestroy.
    std::vector<CMDIChildWnd*> children;
    // The child that the command route, the menu and the main title follow. It keeps its value
    // when Qt reports that no subwindow is active.
    CMDIChildWnd* activeChild = nullptr;
    // Both scroll bars are made by RecalcLayout when the active view is first found to be a
    // CScrollView, then kept and shown or hidden as needed.
    QScrollBar* hBar = nullptr;
    QScrollBar* vBar = nullptr;
    LeaveFilter* leave = nullptr;
};

struct FrameAccess {
    // The bridge from a window object to its Qt widget. It gives null for a null window or a
    // handle without a record, so code that may run before creation or after destruction must test
    // the result.
    static QWidget* Widget(const CWnd* w) {
        WindowImpl* impl = w != nullptr ? FindImpl(w->m_hWnd) : nullptr;
        return impl != nullptr ? impl->widget : nullptr;
    }
};

namespace {

// The menu bar, the status bar and the command route belong to the outermost frame. An MDI child
// answers with its MDI frame; a child without one, like any other frame, answers with itself.
CFrameWnd* TopFrame(CFrameWnd* frame) {
    if (auto* child = dynamic_cast<CMDIChildWnd*>(frame);
        child != nullptr && child->GetMDIFrame() != nullptr) {
        return child->GetMDIFrame();
    }
    return frame;
}

// The menu items' states before the menu shows.
void UpdateMenu(CFrameWnd* frame, QMenu* menu) {
    CWinApp* app = AfxGetApp();
    // The recent-file item becomes the list.
    const QList<QAction*> actions = menu->actions();
    // The index of the first recent-file item. The items before it stay put while the block is
    // taken out, so the index remains valid. For New, Open, Recent, separator, Exit it is 2, and
    // after the removal index 2 is the separator, before which the new list goes in.
    int mruAt = -1;
    QString mruText;
    for (int i = 0; i < actions.size(); ++i) {
        const UINT id = IdOf(actions[i]);
        if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
            if (mruAt < 0) {
                mruAt = i;
                // The placeholder's text is handed from one generation of items to the next in a
                // property, as the items themselves are deleted. Otherwise a list that becomes
                // empty would take an old file name for its placeholder.
                mruText = actions[i]->property("kxPlaceholder").toString();
                if (mruText.isEmpty()) {
                    mruText = actions[i]->text();
                }
            }
            // The item leaves the menu at once, but its deletion waits for the event loop, as Qt
            // may still be working with it. The loop walks a copy of the list, so the indexes do
            // not shift.
            menu->removeAction(actions[i]);
            actions[i]->deleteLater();
        }
    }
    if (mruAt >= 0) {
        // If the block was last in the menu nothing follows it, and a null before makes
        // insertAction append.
        QAction* before = mruAt < menu->actions().size() ? menu->actions()[mruAt] : nullptr;
        const std::vector<CString> none;
        const std::vector<CString>& recent = app != nullptr ? app->RecentFiles() : none;
        auto add = [&](const QString& text, UINT id) {
            auto* action = new QAction(text, menu);
            action->setProperty(ID_PROPERTY, id);
            action->setProperty("kxPlaceholder", mruText);
            // The slot holds the handle and not the frame pointer, so a frame destroyed in the
            // meantime is just not found.
            QObject::connect(action, &QAction::triggered, menu, [frame = frame->m_hWnd, id] {
                if (CWnd* w = CWnd::FromHandle(frame); w != nullptr) {
                    w->SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), 0), 0);
                }
            });
            menu->insertAction(before, action);
            return action;
        };
        if (recent.empty()) {
            add(mruText, ID_FILE_MRU_FIRST)->setEnabled(false);
        }
        for (std::size_t i = 0; i < recent.size(); ++i) {
            // The first file is shown with "&1 " before its name and gets ID_FILE_MRU_FIRST, the
            // second has "&2 " and the id after it.
            add(QStringLiteral("&%1 %2").arg(i + 1).arg(ToQString(recent[i])), UINT(ID_FILE_MRU_FIRST + i));
        }
    }
    for (QAction* action : menu->actions()) {
        const UINT id = IdOf(action);
        if (id == 0 || action->menu() != nullptr || action->isSeparator()) {
            continue;
        }
        // With no recent files the item in this range is the disabled placeholder. Leaving it out
        // of the update keeps a handler for the id from enabling it.
        if ((id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) && app != nullptr &&
            app->RecentFiles().empty()) {
            continue;
        }
        ActionCmdUI ui(action);
        ui.m_nID = id;
        // The route is first asked for the command's state. If no handler called Enable, a second
        // question with CN_COMMAND and the address of probeToken asks only whether someone would
        // take the command: the frames here run their own commands only when extra is null. An
        // item that nobody takes is greyed, unless m_bAutoMenuEnable is off.
        frame->RouteCommand(id, static_cast<int>(CN_UPDATE_COMMAND_UI), &ui);
        if (!ui.m_bEnableChanged && frame->m_bAutoMenuEnable) {
            action->setEnabled(frame->RouteCommand(id, static_cast<int>(CN_COMMAND), &probeToken) != FALSE);
        }
    }
}

// Builds a popup from its template and calls itself for nested ones. Each popup gets its own
// connections, so the items of a submenu are brought up to date when that submenu opens, not when
// its parent does.
void AddItems(CFrameWnd* frame, QMenu* menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            menu->addSeparator();
        } else if ((item.flags & MF_POPUP) != 0) {
            QMenu* popup = menu->addMenu(ToQString(item.text));
            AddItems(frame, popup, item.items);
        } else {
            QAction* action = menu->addAction(ToQString(item.text));
            action->setProperty(ID_PROPERTY, item.id);
            // Only the starting state, as UpdateMenu may set it anew each time the menu opens.
            action->setEnabled((item.flags & MF_GRAYED) == 0);
            const UINT id = item.id;
            QObject::connect(action, &QAction::triggered, menu, [h = frame->m_hWnd, id] {
                if (CWnd* w = CWnd::FromHandle(h); w != nullptr) {
                    w->SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), 0), 0);
                }
            });
        }
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [h = frame->m_hWnd, menu] {
        if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(h)); f != nullptr) {
            UpdateMenu(f, menu);
        }
    });
    QObject::connect(menu, &QMenu::hovered, menu, [h = frame->m_hWnd](QAction* action) {
        if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(h)); f != nullptr && IdOf(action) != 0) {
            f->SetMessageText(IdOf(action));
        }
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [h = frame->m_hWnd] {
        if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(h)); f != nullptr) {
            f->SetMessageText(AFX_IDS_IDLEMESSAGE);
        }
    });
}

// Every menu of the bar, popups within popups too.
std::vector<QMenu*> MenusOf(QMenuBar* bar) {
    std::vector<QMenu*> menus;
    if (bar == nullptr) {
        return menus;
    }
    for (QAction* a : bar->actions()) {
        if (a->menu() != nullptr) {
            menus.push_back(a->menu());
        }
    }
    // The list grows while it is walked, so the loop goes by index; push_back would invalidate the
    // iterators of a range-for. Popups found on one level are visited later in the same loop for
    // their own popups.
    for (std::size_t i = 0; i < menus.size(); ++i) {
        for (QAction* a : menus[i]->actions()) {
            if (a->menu() != nullptr) {
                menus.push_back(a->menu());
            }
        }
    }
    return menus;
}

} // namespace

// ---- CFrameWnd

CFrameWnd::CFrameWnd() : impl(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
CFrameWnd::~CFrameWnd() = default;

// Title, menu, accelerators and icon are all looked up under the one resource id. Creating the
// window runs OnCreate, which needs resourceId for the menu and createContext for the view, so
// both are set before CreateEx.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    resourceId = id;
    frameStyle = style;
    const CString text = LoadText(id);
    title = text.substr(0, text.find(u'\n'));
    createContext = context;
    const RECT rect{0, 0, 800, 600};
    // FWS_ADDTOTITLE is a flag for the frame classes and not a window style. WS_VISIBLE is held
    // back so that the frame first appears with its title and icon in place.
    const DWORD windowStyle = (style & ~(FWS_ADDTOTITLE | WS_VISIBLE)) | WS_CAPTION;
    const BOOL made = CreateEx(0, nullptr, title.c_str(), windowStyle, rect, parent, 0);
    createContext = nullptr;
    if (!made) {
        return FALSE;
    }
    OnUpdateFrameTitle(TRUE);
    if (auto it = FrameIcons().find(id); it != FrameIcons().end()) {
        if (QWidget* widget = FrameAccess::Widget(this); widget != nullptr) {
            widget->setWindowIcon(IconOfHandle(it->second));
        }
    }
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(win32::SW_SHOW);
    }
    return TRUE;
}

// The order matters: the leave filter comes first, ready for tool bars created later, and the
// layout comes last, when the menu and the client area exist to be placed. A result of -1 makes
// the window creation fail.
int CFrameWnd::OnCreate(LPCREATESTRUCT createStruct) {
    QWidget* widget = FrameAccess::Widget(this);
    impl->leave = new LeaveFilter(m_hWnd);
    impl->leave->setParent(widget);
    // An MDI child shows no menu itself; the MDI frame displays the child's menu through
    // RebuildMenu.
    if (dynamic_cast<CMDIChildWnd*>(this) == nullptr) {
        RebuildMenu();
    }
    if (!OnCreateClient(createStruct, createContext)) {
        return -1;
    }
    RecalcLayout();
    return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* context) {
    if (context != nullptr && context->m_pNewViewClass != nullptr) {
        return CreateView(context) != nullptr ? TRUE : FALSE;
    }
    return TRUE;
}

// Needs a context with a view class, which OnCreateClient has checked. The view joins its document
// before it gets a window, so that it can already reach the document while its creation messages
// run.
CView* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
    CCmdTarget* object = context->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CView*>(object);
    if (view == nullptr) {
        delete object;
        LogLayerFailure("a document template whose view class makes no view");
        return nullptr;
    }
    if (context->m_pCurrentDoc != nullptr) {
        context->m_pCurrentDoc->AddView(view);
    }
    // A temporary size. RecalcLayout gives the view its real place once it is the active view.
    const RECT rect{0, 0, 100, 100};
    if (!view->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, rect, this, id)) {
        // A view that failed to create has deleted itself with its window.
        return nullptr;
    }
    // Views paint on the window colour.
    if (QWidget* w = FrameAccess::Widget(view); w != nullptr) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, QColor(255, 255, 255));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    SetActiveView(view);
    return view;
}

// RecalcLayout and GetActiveDocument work from this pointer. A null view clears it and leaves the
// focus where it is.
void CFrameWnd::SetActiveView(CView* view, BOOL) {
    activeView = view;
    if (view != nullptr) {
        view->SetFocus();
    }
}

CDocument* CFrameWnd::GetActiveDocument() {
    return activeView != nullptr ? activeView->GetDocument() : nullptr;
}

// With a document called Report and a frame title of Editor the result is "Report - Editor"; with
// an empty frame title it is "Report". Without a document or the FWS_ADDTOTITLE style the frame
// title stands alone.
void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
    CString text = title;
    if (addToTitle && (frameStyle & FWS_ADDTOTITLE) != 0) {
        if (CDocument* document = GetActiveDocument(); document != nullptr) {
            text = document->GetTitle() + (title.empty() ? CString() : CString(u" - ") + title);
        }
    }
    SetWindowText(text.c_str());
}

void CFrameWnd::RebuildMenu() {
    QWidget* widget = FrameAccess::Widget(this);
    if (widget == nullptr) {
        return;
    }
    UINT id = resourceId;
    // The active child's menu replaces the frame's own, but only if one is registered under the
    // child's id. Otherwise the frame shows its own menu for that child.
    if (auto* mdi = dynamic_cast<CMDIFrameWnd*>(this);
        mdi != nullptr && impl->activeChild != nullptr &&
        FindRecord<MenuTemplate>(impl->activeChild->resourceId)) {
        id = impl->activeChild->resourceId;
    }
    const MenuTemplate* menu = FindRecord<MenuTemplate>(id);
    // MDIActivate comes here at each activation, so a bar that already shows this template is left
    // as it is. An id without a menu changes nothing either, and an earlier menu stays.
    if (menu == nullptr || (impl->menuBar != nullptr && impl->menuId == id)) {
        return;
    }
    if (impl->menuBar == nullptr) {
        impl->menuBar = new QMenuBar(widget);
        // On some platforms a native menu bar lies outside the window, whereas RecalcLayout places
        // this one as a widget and counts its height.
        impl->menuBar->setNativeMenuBar(false);
        impl->menuBar->show();
    }
    impl->menuBar->clear();
    impl->menuId = id;
    for (const MenuItem& item : menu->items) {
        if ((item.flags & MF_POPUP) != 0) {
            QMenu* popup = impl->menuBar->addMenu(ToQString(item.text));
            AddItems(this, popup, item.items);
        }
    }
    RecalcLayout();
}

// Shares out the client area from the outside in: the menu bar, the control bars in list order,
// then the rest for the MDI area or the active view. In a frame 600 high with a menu of 24, a tool
// bar of 30 and a status bar of 22, the rest runs from 54 to 578. No Qt layout does this, so code
// that changes a bar or the size of a scroll view's content has to call it again.
void CFrameWnd::RecalcLayout(BOOL) {
    QWidget* widget = FrameAccess::Widget(this);
    if (widget == nullptr) {
        return;
    }
    int top = 0;
    int bottom = widget->height();
    const int width = widget->width();
    // isVisibleTo asks whether the bar would show if the frame did, so the layout can be worked
    // out before the frame itself is shown.
    if (impl->menuBar != nullptr && impl->menuBar->isVisibleTo(widget)) {
        const int h = impl->menuBar->sizeHint().height();
        impl->menuBar->setGeometry(0, 0, width, h);
        top += h;
    }
    for (CControlBar* bar : bars) {
        QWidget* w = FrameAccess::Widget(bar);
        if (w == nullptr || !w->isVisibleTo(widget)) {
            continue;
        }
        const int h = w->sizeHint().height();
        // Bottom bars stack upwards, the first in the list at the very edge.
        if ((bar->GetBarStyle() & CBRS_ALIGN_BOTTOM) != 0) {
            bottom -= h;
            w->setGeometry(0, bottom, width, h);
        } else {
            w->setGeometry(0, top, width, h);
            top += h;
        }
    }
    const QRect area(0, top, width, std::max(0, bottom - top));
    if (impl->mdiArea != nullptr) {
        impl->mdiArea->setGeometry(area);
        return;
    }
    CView* view = activeView;
    QWidget* viewWidget = FrameAccess::Widget(view);
    if (viewWidget == nullptr) {
        return;
    }
    auto* scrollView = dynamic_cast<CScrollView*>(view);
    if (scrollView == nullptr) {
        viewWidget->setGeometry(area);
        return;
    }
    const int extent = widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const CSize total = scrollView->total;
    // Each scroll bar takes room from the other direction, so one can bring about the other. With
    // an extent of 16, an area of 400 by 300 and a total of 390 by 310, the height calls for a
    // vertical bar, which leaves a width of 384, so a horizontal one is needed too. One pass is
    // enough: the last step can turn needH on only when needV already holds.
    bool needH = total.cx > area.width();
    bool needV = total.cy > area.height();
    needV = needV || (needH && total.cy > area.height() - extent);
    needH = needH || (needV && total.cx > area.width() - extent);
    const int vw = std::max(0, area.width() - (needV ? extent : 0));
    const int vh = std::max(0, area.height() - (needH ? extent : 0));
    viewWidget->setGeometry(area.left(), area.top(), vw, vh);
    // A larger window or a smaller total can leave the position past the end, so it is held
    // between 0 and the total less the visible size. With a total of 1000 and 400 visible, a
    // position of 700 becomes 600.
    scrollView->scroll.x = std::clamp<LONG>(scrollView->scroll.x, 0, std::max<LONG>(0, total.cx - vw));
    scrollView->scroll.y = std::clamp<LONG>(scrollView->scroll.y, 0, std::max<LONG>(0, total.cy - vh));
    // Makes a bar once and keeps it for later layouts. Moving it changes only its own axis; the
    // other coordinate comes from the view's present position.
    auto makeBar = [&](QScrollBar*& bar, Qt::Orientation orientation, bool horizontal) {
        if (bar == nullptr) {
            bar = new QScrollBar(orientation, widget);
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [h = view->m_hWnd, horizontal](int value) {
                if (auto* v = dynamic_cast<CScrollView*>(CWnd::FromHandle(h)); v != nullptr) {
                    const CPoint at = v->GetDeviceScrollPosition();
                    v->ScrollToPosition(horizontal ? CPoint(value, at.y) : CPoint(at.x, value));
                }
            });
        }
    };
    makeBar(impl->hBar, Qt::Horizontal, true);
    makeBar(impl->vBar, Qt::Vertical, false);
    {
        // Setting the range or the value could emit valueChanged and scroll the view in the middle
        // of its own layout. The blocker lasts to the end of this block.
        const QSignalBlocker blockH(impl->hBar);
        impl->hBar->setGeometry(area.left(), area.top() + vh, vw, extent);
        impl->hBar->setRange(0, std::max<int>(0, total.cx - vw));
        impl->hBar->setPageStep(std::max<int>(1, scrollView->page.cx));
        impl->hBar->setSingleStep(std::max<int>(1, scrollView->line.cx));
        impl->hBar->setValue(scrollView->scroll.x);
        impl->hBar->setVisible(needH);
    }
    {
        const QSignalBlocker blockV(impl->vBar);
        impl->vBar->setGeometry(area.left() + vw, area.top(), extent, vh);
        impl->vBar->setRange(0, std::max<int>(0, total.cy - vh));
        impl->vBar->setPageStep(std::max<int>(1, scrollView->page.cy));
        impl->vBar->setSingleStep(std::max<int>(1, scrollView->line.cy));
        impl->vBar->setValue(scrollView->scroll.y);
        impl->vBar->setVisible(needV);
    }
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    RecalcLayout();
}

void CFrameWnd::EnableDocking(DWORD) {}

// A bar's place follows from its style and its position in the list, so the side and rectangle
// asked for are not used.
void CFrameWnd::DockControlBar(CControlBar*, UINT, LPCRECT) {
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
    if (QWidget* w = FrameAccess::Widget(bar); w != nullptr) {
        w->setVisible(show != FALSE);
        RecalcLayout();
    }
}

CControlBar* CFrameWnd::GetControlBar(UINT id) const {
    for (CControlBar* bar : bars) {
        if (UINT(bar->GetDlgCtrlID()) == id) {
            return bar;
        }
    }
    return nullptr;
}

BOOL CFrameWnd::OnBarCheck(UINT id) {
    CControlBar* bar = GetControlBar(id);
    if (bar == nullptr) {
        return FALSE;
    }
    ShowControlBar(bar, bar->IsWindowVisible() ? FALSE : TRUE, FALSE);
    return TRUE;
}

CStatusBar* CFrameWnd::GetMessageBar() const {
    return dynamic_cast<CStatusBar*>(GetControlBar(AFX_IDW_STATUS_BAR));
}

// The status bar is sought in the top frame, so a message from an MDI child reaches the main
// window. Pane 0 is the message pane, and without a status bar the text is dropped.
void CFrameWnd::SetMessageText(LPCTSTR text) {
    CFrameWnd* top = TopFrame(this);
    if (CStatusBar* bar = top->GetMessageBar(); bar != nullptr) {
        bar->SetPaneText(0, text);
    }
}

void CFrameWnd::SetMessageText(UINT id) {
    const CString prompt = id == AFX_IDS_IDLEMESSAGE ? IdleText() : PromptOf(id);
    SetMessageText(prompt.c_str());
}

// Offers a command or an update question in a fixed order and stops at the first taker: the active
// view, the active child frame, this frame, then the application. A call on an MDI child is first
// passed up to its MDI frame, so the order is the same wherever it starts.
BOOL CFrameWnd::RouteCommand(UINT id, int code, void* extra) {
    CFrameWnd* top = TopFrame(this);
    if (top != this) {
        return top->RouteCommand(id, code, extra);
    }
    CFrameWnd* active = GetActiveFrame();
    if (active != nullptr) {
        if (CView* view = active->GetActiveView(); view != nullptr && view->OnCmdMsg(id, code, extra)) {
            return TRUE;
        }
        if (active != this && active->OnCmdMsg(id, code, extra)) {
            return TRUE;
        }
    }
    if (OnCmdMsg(id, code, extra)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(id, code, extra) ? TRUE : FALSE;
}

void CFrameWnd::UpdateBarsAtIdle() {
    // A copy, so that an update handler that adds or removes a bar does not upset the iteration.
    const std::vector<CControlBar*> copy = bars;
    for (CControlBar* bar : copy) {
        bar->OnUpdateCmdUI(this, TRUE);
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra) {
    // The command id itself is used to find the bar, so a bar can be toggled by these commands
    // only if it was created with the same number as its control id. Without such a bar the base
    // class gets the command.
    if (id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR) {
        CControlBar* bar = GetControlBar(id);
        if (bar == nullptr) {
            return CWnd::OnCmdMsg(id, code, extra);
        }
        if (code == static_cast<int>(CN_UPDATE_COMMAND_UI)) {
            if (auto* ui = static_cast<CCmdUI*>(extra); ui != nullptr) {
                ui->Enable(TRUE);
                ui->SetCheck(bar->IsWindowVisible() ? 1 : 0);
            }
            return TRUE;
        }
        if (code == static_cast<int>(CN_COMMAND)) {
            // A non-null extra is the probe of a menu or tool bar. It is answered yes without
            // toggling the bar.
            if (extra == nullptr) {
                OnBarCheck(id);
            }
            return TRUE;
        }
    }
    return CWnd::OnCmdMsg(id, code, extra);
}

// A non-zero lParam marks a message from a control, which is left to the base class. Menu items,
// tool buttons and accelerators send 0 and go to the route. Only the low word is the command, as
// an accelerator sets the high word to 1.
BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam != 0) {
        return CWnd::OnCommand(wParam, lParam);
    }
    const UINT id = win32::LOWORD(wParam);
    CFrameWnd* top = TopFrame(this);
    return top->RouteCommand(id, static_cast<int>(CN_COMMAND), nullptr);
}

// The modifiers must match exactly: Ctrl+Shift+S does not fire an entry for Ctrl+S, because mods
// then holds FSHIFT as well. Entries without FVIRTKEY are passed over. WM_SYSKEYDOWN is included
// because keys pressed with Alt arrive that way. TRUE ends the handling of the key, so the focused
// window does not also take it as input.
BOOL CFrameWnd::PreTranslateMessage(MSG* message) {
    if (message->message == WM_KEYDOWN || message->message == win32::WM_SYSKEYDOWN) {
        const int qt = LastKeyModifiers();
        BYTE mods = 0;
        mods |= (qt & Qt::ControlModifier) != 0 ? FCONTROL : 0;
        mods |= (qt & Qt::ShiftModifier) != 0 ? FSHIFT : 0;
        mods |= (qt & Qt::AltModifier) != 0 ? FALT : 0;
        // The table is the one under this frame's own id, but the command goes to the top frame,
        // where the route begins.
        if (const AcceleratorTable* table = FindRecord<AcceleratorTable>(resourceId); table != nullptr) {
            for (const ACCEL& a : table->entries) {
                if ((a.fVirt & FVIRTKEY) != 0 && a.key == message->wParam &&
                    (a.fVirt & (FCONTROL | FSHIFT | FALT)) == mods) {
                    TopFrame(this)->SendMessage(WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
                    return TRUE;
                }
            }
        }
    }
    return CWnd::PreTranslateMessage(message);
}

// Each menu is updated before it is searched, since item states are otherwise renewed only when a
// menu opens. If no item has the id, the state is returned as constructed.
CFrameWnd::MenuState CFrameWnd::MenuItemState(UINT id) {
    MenuState state;
    CFrameWnd* top = TopFrame(this);
    for (QMenu* menu : MenusOf(top->impl->menuBar)) {
        UpdateMenu(top, menu);
        for (QAction* a : menu->actions()) {
            if (IdOf(a) == id && a->menu() == nullptr) {
                state.exists = true;
                state.enabled = a->isEnabled();
                state.checked = a->isChecked();
                state.text = FromQString(a->text());
                return state;
            }
        }
    }
    return state;
}

BOOL CFrameWnd::ClickMenuItem(UINT id) {
    CFrameWnd* top = TopFrame(this);
    for (QMenu* menu : MenusOf(top->impl->menuBar)) {
        UpdateMenu(top, menu);
        for (QAction* a : menu->actions()) {
            if (IdOf(a) == id && a->menu() == nullptr) {
                if (!a->isEnabled()) {
                    return FALSE;
                }
                // The search ends straight after the trigger, as the command may have rebuilt the
                // menus or destroyed the frame.
                a->trigger();
                return TRUE;
            }
        }
    }
    return FALSE;
}

void CFrameWnd::OnClose() {
    CDocument* document = GetActiveDocument();
    if (document != nullptr && !document->CanCloseFrame(this)) {
        return;
    }
    CWinApp* app = AfxGetApp();
    // Closing the main window closes the whole application, so all documents are asked about and
    // not just the one in this frame. The asking comes before any closing, so a refusal leaves
    // them open.
    if (app != nullptr && app->m_pMainWnd == this) {
        if (!app->SaveAllModified()) {
            return;
        }
        app->CloseAllDocuments(FALSE);
        if (m_hWnd == nullptr) {
            return;
        }
    }
    DestroyWindow();
}

void CFrameWnd::OnNcDestroy() {
    CWinApp* app = AfxGetApp();
    // Read before the base call, because the frame can be deleted during it through PostNcDestroy.
    // Only locals are used afterwards.
    const bool main = app != nullptr && app->m_pMainWnd == this;
    CWnd::OnNcDestroy();
    if (main) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
}

void CFrameWnd::PostNcDestroy() {
    // Frames are made with new and go with their windows.
    delete this;
}

// ---- CMDIFrameWnd

BOOL CMDIFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    return CFrameWnd::LoadFrame(id, style, parent, context);
}

// The client area of an MDI frame is a QMdiArea, so the context is ignored here; views come with
// the child frames.
BOOL CMDIFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext*) {
    QWidget* widget = FrameAccess::Widget(this);
    impl->mdiArea = new QMdiArea(widget);
    impl->mdiArea->setBackground(QColor(128, 128, 128));
    impl->mdiArea->show();
    // Follows a change of window made in Qt, such as a click on a child. MDIActivate sets
    // activeChild before it turns to Qt, so when its own call raises this signal, the test for an
    // already active child ends the round trip. Qt sends a null sub when no window is active, and
    // activeChild is then left alone.
    QObject::connect(impl->mdiArea, &QMdiArea::subWindowActivated, impl->mdiArea,
                     [h = m_hWnd](QMdiSubWindow* sub) {
                         auto* frame = dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandle(h));
                         if (frame == nullptr || sub == nullptr) {
                             return;
                         }
                         for (CMDIChildWnd* child : frame->impl->children) {
                             if (child->impl->sub == sub && frame->impl->activeChild != child) {
                                 child->MDIActivate();
                             }
                         }
                     });
    return TRUE;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const {
    return impl->activeChild;
}

// Never null: without a child the MDI frame is its own active frame, and RouteCommand then passes
// over the child step.
CFrameWnd* CMDIFrameWnd::GetActiveFrame() {
    return impl->activeChild != nullptr ? static_cast<CFrameWnd*>(impl->activeChild) : this;
}

CDocument* CMDIFrameWnd::GetActiveDocument() {
    return impl->activeChild != nullptr ? impl->activeChild->GetActiveDocument() : nullptr;
}

void CMDIFrameWnd::MDIActivate(CWnd* child) {
    if (auto* c = dynamic_cast<CMDIChildWnd*>(child); c != nullptr) {
        c->MDIActivate();
    }
}

// Goes round in a ring: with three children and the last one active, (2 + 1) % 3 leads to the
// first. Fewer than two leave nothing to switch to, and an active child missing from the list
// counts as index 0.
void CMDIFrameWnd::MDINext() {
    auto& list = impl->children;
    if (list.size() < 2) {
        return;
    }
    auto it = std::find(list.begin(), list.end(), impl->activeChild);
    const std::size_t at = it == list.end() ? 0 : std::size_t(it - list.begin());
    list[(at + 1) % list.size()]->MDIActivate();
}

void CMDIFrameWnd::MDIPrev() {
    auto& list = impl->children;
    if (list.size() < 2) {
        return;
    }
    auto it = std::find(list.begin(), list.end(), impl->activeChild);
    const std::size_t at = it == list.end() ? 0 : std::size_t(it - list.begin());
    // The size is added before 1 is taken off because the index is unsigned: from the first of
    // three, (0 + 3 - 1) % 3 is 2, the last.
    list[(at + list.size() - 1) % list.size()]->MDIActivate();
}

void CMDIFrameWnd::MDICascade() {
    impl->mdiArea->cascadeSubWindows();
}

void CMDIFrameWnd::MDITile() {
    impl->mdiArea->tileSubWindows();
}

void CMDIFrameWnd::MDIIconArrange() {}

// The order is the reverse of CFrameWnd's: a frame title of Editor and a child titled Report:2
// give "Editor - Report:2". The child's window text is copied as it stands, so a child must set
// its own title before it calls this.
void CMDIFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
    CString text = title;
    if (addToTitle && (frameStyle & FWS_ADDTOTITLE) != 0 && impl->activeChild != nullptr) {
        CString childTitle;
        impl->activeChild->GetWindowText(childTitle);
        if (!childTitle.empty()) {
            text += u" - " + childTitle;
        }
    }
    SetWindowText(text.c_str());
}

// Opens another frame on the active child's document through the document's template. A second
// view also changes titles of windows already open, from Report to Report:1, so the document's
// frames are all titled again once the new view exists. The main title comes last because it
// copies a child's.
void CMDIFrameWnd::OnWindowNew() {
    CMDIChildWnd* active = impl->activeChild;
    CDocument* document = active != nullptr ? active->GetActiveDocument() : nullptr;
    CDocTemplate* t = document != nullptr ? document->GetDocTemplate() : nullptr;
    if (t == nullptr) {
        return;
    }
    CFrameWnd* frame = t->CreateNewFrame(document, active);
    if (frame != nullptr) {
        t->InitialUpdateFrame(frame, document);
        POSITION at = document->GetFirstViewPosition();
        while (CView* view = document->GetNextView(at)) {
            if (CFrameWnd* f = view->GetParentFrame(); f != nullptr) {
                f->OnUpdateFrameTitle(TRUE);
            }
        }
        OnUpdateFrameTitle(TRUE);
    }
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT id, int code, void* extra) {
    const bool haveChild = impl->activeChild != nullptr;
    // One answer for the ways a command id can arrive. An update question sets the enabled state,
    // a probe with extra set is told yes and runs nothing, and a real command runs only while
    // enabled. A disabled command still counts as handled, so it goes no further along the route.
    // Other codes are declined.
    auto answer = [&](bool enabled, auto run) -> BOOL {
        if (code == static_cast<int>(CN_UPDATE_COMMAND_UI)) {
            if (extra != nullptr) {
                static_cast<CCmdUI*>(extra)->Enable(enabled ? TRUE : FALSE);
            }
            return TRUE;
        }
        if (code != static_cast<int>(CN_COMMAND)) {
            return FALSE;
        }
        if (extra == nullptr && enabled) {
            run();
        }
        return TRUE;
    };
    switch (id) {
        case ID_WINDOW_NEW:
            // A new window needs a document to show, while the other commands here need only a
            // child.
            return answer(GetActiveDocument() != nullptr, [this] { OnWindowNew(); });
        case ID_WINDOW_ARRANGE:
            return answer(haveChild, [this] { MDIIconArrange(); });
        case ID_WINDOW_CASCADE:
            return answer(haveChild, [this] { MDICascade(); });
        case ID_WINDOW_TILE_HORZ:
        case ID_WINDOW_TILE_VERT:
            return answer(haveChild, [this] { MDITile(); });
        case ID_NEXT_PANE:
            return answer(haveChild, [this] { MDINext(); });
        case ID_PREV_PANE:
            return answer(haveChild, [this] { MDIPrev(); });
        default:
            return CFrameWnd::OnCmdMsg(id, code, extra);
    }
}

void CMDIFrameWnd::OnClose() {
    CWinApp* app = AfxGetApp();
    if (app != nullptr) {
        // Asked before anything is closed, so a refusal leaves the frame and its documents open.
        if (!app->SaveAllModified()) {
            return;
        }
        app->CloseAllDocuments(FALSE);
    }
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
}

// ---- CMDIChildWnd

BOOL CMDIChildWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    // A parent that is not an MDI frame is replaced by the application's main window, so a caller
    // may pass null.
    CMDIFrameWnd* main = dynamic_cast<CMDIFrameWnd*>(parent);
    if (main == nullptr) {
        if (CWinApp* app = AfxGetApp(); app != nullptr) {
            main = dynamic_cast<CMDIFrameWnd*>(app->m_pMainWnd);
        }
    }
    if (main == nullptr || main->impl->mdiArea == nullptr) {
        LogLayerFailure("an MDI child frame without an MDI frame");
        // There is no window yet whose destruction would delete the object, so it is deleted here.
        // The caller must not touch the frame after this FALSE.
        delete this;
        return FALSE;
    }
    resourceId = id;
    frameStyle = style;
    createContext = context;
    const RECT rect{0, 0, 400, 300};
    const BOOL made = CreateEx(0, nullptr, u"", WS_CHILD | WS_CAPTION, rect, main, 0);
    createContext = nullptr;
    if (!made) {
        return FALSE;
    }
    QWidget* widget = FrameAccess::Widget(this);
    impl->sub = main->impl->mdiArea->addSubWindow(widget);
    // The subwindow that Qt wraps around the widget must not delete itself on closing: it would
    // take the frame's widget along and leave impl->sub dangling. OnNcDestroy disposes of it
    // instead.
    impl->sub->setAttribute(Qt::WA_DeleteOnClose, false);
    impl->sub->resize(400, 300);
    if (auto it = FrameIcons().find(id); it != FrameIcons().end()) {
        impl->sub->setWindowIcon(IconOfHandle(it->second));
    }
    widget->show();
    // The child joins the list only when its subwindow exists, so MDINext and the activation slot
    // meet finished children.
    main->impl->children.push_back(this);
    return TRUE;
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const {
    return dynamic_cast<CMDIFrameWnd*>(GetParent());
}

void CMDIChildWnd::MDIActivate() {
    CMDIFrameWnd* main = GetMDIFrame();
    if (main == nullptr) {
        return;
    }
    // Set first, because setActiveSubWindow can raise subWindowActivated during the call, and
    // because RebuildMenu and the main title below read it.
    main->impl->activeChild = this;
    if (impl->sub != nullptr) {
        impl->sub->show();
        if (main->impl->mdiArea->activeSubWindow() != impl->sub) {
            main->impl->mdiArea->setActiveSubWindow(impl->sub);
        }
    }
    if (activeView != nullptr) {
        activeView->SetFocus();
    }
    main->RebuildMenu();
    main->OnUpdateFrameTitle(TRUE);
}

// Numbers the windows of a document with more than one view. With two views in two frames, the
// frame of the second finds index 2 and count 2 and is titled "Report:2"; with a single view
// m_nWindow is 0 and the plain title is used. Numbers follow the document's view order, so closing
// one view can renumber the others.
void CMDIChildWnd::OnUpdateFrameTitle(BOOL addToTitle) {
    CDocument* document = GetActiveDocument();
    if (!addToTitle || document == nullptr) {
        return;
    }
    CString text = document->GetTitle();
    int index = 0;
    int count = 0;
    POSITION at = document->GetFirstViewPosition();
    while (CView* view = document->GetNextView(at)) {
        ++count;
        if (view->GetParentFrame() == this) {
            index = count;
        }
    }
    m_nWindow = count > 1 ? index : 0;
    if (m_nWindow > 0) {
        const std::string n = ":" + std::to_string(m_nWindow);
        // The colon and digits are ASCII, so widening them one by one keeps the text intact.
        text += CString(n.begin(), n.end());
    }
    SetWindowText(text.c_str());
    // The main title contains the active child's text and has to follow it.
    if (CMDIFrameWnd* main = GetMDIFrame(); main != nullptr && main->impl->activeChild == this) {
        main->OnUpdateFrameTitle(TRUE);
    }
}

void CMDIChildWnd::OnClose() {
    CDocument* document = GetActiveDocument();
    if (document != nullptr) {
        if (!document->CanCloseFrame(this)) {
            return;
        }
        int views = 0;
        POSITION at = document->GetFirstViewPosition();
        while (document->GetNextView(at) != nullptr) {
            ++views;
        }
        // With the last view the document itself is closed, so the rest is left to
        // OnCloseDocument. While other views remain, only this frame goes.
        if (views <= 1) {
            document->OnCloseDocument();
            return;
        }
    }
    DestroyWindow();
}

// The base call can delete this object through PostNcDestroy, so the subwindow and the main
// frame's handle are first taken into locals. The child also leaves the list and activeChild
// beforehand, so nothing that runs during the teardown can activate it again.
void CMDIChildWnd::OnNcDestroy() {
    CMDIFrameWnd* main = GetMDIFrame();
    QMdiSubWindow* sub = impl->sub;
    impl->sub = nullptr;
    if (main != nullptr) {
        std::erase(main->impl->children, this);
        if (main->impl->activeChild == this) {
            main->impl->activeChild = nullptr;
        }
    }
    const HWND mainHandle = main != nullptr ? main->m_hWnd : nullptr;
    CFrameWnd::OnNcDestroy();
    if (sub != nullptr) {
        // Hidden at once but deleted from the event loop, as the closing may have started in the
        // subwindow's own event handling.
        sub->hide();
        sub->deleteLater();
    }
    // Looked up again by handle, in case the main frame has gone in the meantime. If children
    // remain, the one created last becomes active; otherwise the frame returns to its own menu and
    // title.
    if (auto* m = dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandle(mainHandle)); m != nullptr) {
        if (!m->impl->children.empty()) {
            m->impl->children.back()->MDIActivate();
        } else {
            m->RebuildMenu();
            m->OnUpdateFrameTitle(TRUE);
        }
        // Other views of the documents renumber.
        for (CMDIChildWnd* child : m->impl->children) {
            child->OnUpdateFrameTitle(TRUE);
        }
    }
}

// ---- Bars

BOOL CControlBar::CreateBar(CWnd* parent, DWORD style, UINT id, void* widget) {
    // The widget belongs to this method from the call on: on failure it is deleted here, so the
    // caller must not use it afterwards. It fails unless the parent is a frame with a window and
    // the bar has none yet.
    auto* frameWnd = dynamic_cast<CFrameWnd*>(parent);
    WindowImpl* parentImpl = parent != nullptr ? FindImpl(parent->m_hWnd) : nullptr;
    auto* w = static_cast<QWidget*>(widget);
    if (frameWnd == nullptr || parentImpl == nullptr || m_hWnd != nullptr) {
        delete w;
        return FALSE;
    }
    auto* impl = new WindowImpl(Kind::WINDOW);
    impl->style = style | WS_CHILD;
    impl->id = id;
    impl->widget = w;
    w->setParent(parentImpl->widget);
    RegisterImpl(impl, parentImpl);
    impl->owner = this;
    m_hWnd = impl->hwnd;
    frame = frameWnd;
    barStyle = style & (CBRS_ALIGN_ANY | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_GRIPPER | CBRS_SIZE_DYNAMIC);
    // The place in this list is the place in the layout, counted from the edge inwards.
    frame->bars.push_back(this);
    w->setVisible((style & WS_VISIBLE) != 0);
    frame->RecalcLayout();
    return TRUE;
}

void CControlBar::OnNcDestroy() {
    // Taken off the list before the window goes, so that the layout and the idle update do not
    // reach a dead bar.
    if (frame != nullptr) {
        std::erase(frame->bars, this);
        frame = nullptr;
    }
    CWnd::OnNcDestroy();
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, CRect, UINT id) {
    return Create(parent, style, id);
}

BOOL CToolBar::Create(CWnd* parent, DWORD style, UINT id) {
    auto* bar = new QToolBar();
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    if ((style & CBRS_ALIGN_ANY) == 0) {
        style |= CBRS_TOP;
    }
    if (!CreateBar(parent, style, id, bar)) {
        return FALSE;
    }
    // The filter exists once the frame's base OnCreate has run, so a bar should be created after
    // that to bring back the idle text when the mouse leaves it.
    if (frame != nullptr && frame->impl->leave != nullptr) {
        bar->installEventFilter(frame->impl->leave);
    }
    return TRUE;
}

// Needs a bar already made by Create and a registered template. It can be called again, as the
// actions and ids are cleared together first.
BOOL CToolBar::LoadToolBar(UINT id) {
    const ToolBarTemplate* record = FindRecord<ToolBarTemplate>(id);
    WindowImpl* impl = FindImpl(m_hWnd);
    auto* bar = impl != nullptr ? dynamic_cast<QToolBar*>(impl->widget) : nullptr;
    if (record == nullptr || bar == nullptr) {
        return FALSE;
    }
    bar->clear();
    ids.clear();
    if (record->buttonWidth > 0 && record->buttonHeight > 0) {
        bar->setIconSize(QSize(record->buttonWidth, record->buttonHeight));
    }
    for (UINT command : record->buttons) {
        // Separators are recorded too, so indexes count them as the template does: for New,
        // separator, Cut, the index of Cut is 2.
        ids.push_back(command);
        if (command == ID_SEPARATOR) {
            bar->addSeparator();
            continue;
        }
        QAction* action = bar->addAction(ButtonIcon(command, bar->style()), ToQString(TipOf(command)));
        action->setProperty(ID_PROPERTY, command);
        // Set explicitly because Qt otherwise derives the tip from the text, which an update
        // handler can change through SetText.
        action->setToolTip(ToQString(TipOf(command)));
        const HWND self = m_hWnd;
        QObject::connect(action, &QAction::triggered, bar, [self, command] {
            auto* me = dynamic_cast<CToolBar*>(CWnd::FromHandle(self));
            if (me != nullptr && me->frame != nullptr) {
                me->frame->SendMessage(WM_COMMAND, MAKEWPARAM(WORD(command), 0), 0);
            }
        });
        QObject::connect(action, &QAction::hovered, bar, [self, command] {
            auto* me = dynamic_cast<CToolBar*>(CWnd::FromHandle(self));
            if (me != nullptr && me->frame != nullptr && (me->GetBarStyle() & CBRS_FLYBY) != 0) {
                me->frame->SetMessageText(command);
            }
        });
    }
    if (frame != nullptr) {
        frame->RecalcLayout();
    }
    return TRUE;
}

int CToolBar::GetCount() const {
    return int(ids.size());
}

UINT CToolBar::GetItemID(int index) const {
    return index >= 0 && std::size_t(index) < ids.size() ? ids[std::size_t(index)] : 0;
}

int CToolBar::CommandToIndex(UINT id) const {
    auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : int(it - ids.begin());
}

namespace {

QAction* ButtonAction(HWND bar, UINT id) {
    WindowImpl* impl = FindImpl(bar);
    auto* toolBar = impl != nullptr ? dynamic_cast<QToolBar*>(impl->widget) : nullptr;
    // An id of 0 is refused, since separators read as 0 in IdOf and the first of them would match.
    if (toolBar == nullptr || id == 0) {
        return nullptr;
    }
    for (QAction* a : toolBar->actions()) {
        if (IdOf(a) == id) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

// Asks the same two questions as UpdateMenu for each button: the state first, then the probe if no
// handler called Enable. Separators have no action to be found and are passed over.
void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
    for (UINT id : ids) {
        QAction* action = ButtonAction(m_hWnd, id);
        if (action == nullptr) {
            continue;
        }
        ActionCmdUI ui(action);
        ui.m_nID = id;
        target->RouteCommand(id, static_cast<int>(CN_UPDATE_COMMAND_UI), &ui);
        if (!ui.m_bEnableChanged && disableIfNoHandler) {
            action->setEnabled(target->RouteCommand(id, static_cast<int>(CN_COMMAND), &probeToken) != FALSE);
        }
    }
}

bool CToolBar::IsButtonEnabled(UINT id) const {
    QAction* a = ButtonAction(m_hWnd, id);
    return a != nullptr && a->isEnabled();
}

bool CToolBar::IsButtonChecked(UINT id) const {
    QAction* a = ButtonAction(m_hWnd, id);
    return a != nullptr && a->isChecked();
}

CString CToolBar::ButtonTip(UINT id) const {
    QAction* a = ButtonAction(m_hWnd, id);
    return a != nullptr ? FromQString(a->toolTip()) : CString();
}

BOOL CToolBar::ClickButton(UINT id) {
    // The states are as old as the last update pass, so they are renewed first, and a button that
    // has just become disabled is refused.
    if (frame != nullptr) {
        OnUpdateCmdUI(frame, TRUE);
    }
    QAction* a = ButtonAction(m_hWnd, id);
    if (a == nullptr || !a->isEnabled()) {
        return FALSE;
    }
    a->trigger();
    return TRUE;
}

void CToolBar::HoverButton(UINT id) {
    if (QAction* a = ButtonAction(m_hWnd, id); a != nullptr) {
        a->hover();
    }
}

namespace {

// Qt lists children in the order they were added, so index i here matches ids[i] as SetIndicators
// filled it. The layout is a child object too and drops out at the cast.
std::vector<QLabel*> PanesOf(HWND bar) {
    std::vector<QLabel*> panes;
    WindowImpl* impl = FindImpl(bar);
    if (impl == nullptr || impl->widget == nullptr) {
        return panes;
    }
    for (QObject* child : impl->widget->children()) {
        if (auto* label = qobject_cast<QLabel*>(child); label != nullptr) {
            panes.push_back(label);
        }
    }
    return panes;
}

// An id other than caps and num is taken as scroll lock, so callers must pass one of the three
// lock ids.
bool LockOn(UINT id) {
    return LockKeyOn(id == ID_INDICATOR_CAPS  ? Qt::Key_CapsLock
                     : id == ID_INDICATOR_NUM ? Qt::Key_NumLock
                                              : Qt::Key_ScrollLock);
}

} // namespace

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
    auto* bar = new QWidget();
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    if ((style & CBRS_ALIGN_ANY) == 0) {
        style |= CBRS_BOTTOM;
    }
    return CreateBar(parent, style, id, bar);
}

BOOL CStatusBar::SetIndicators(const UINT* indicators, int count) {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (impl == nullptr || indicators == nullptr || count <= 0) {
        return FALSE;
    }
    // Deleting a label also removes it from the widget's children and the layout. Labels left
    // behind would shift the indexes that PanesOf gives.
    for (QLabel* old : PanesOf(m_hWnd)) {
        delete old;
    }
    // The cast holds because Create gave the widget a QHBoxLayout.
    auto* layout = static_cast<QHBoxLayout*>(impl->widget->layout());
    ids.assign(indicators, indicators + count);
    for (int i = 0; i < count; ++i) {
        auto* pane = new QLabel(impl->widget);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setTextFormat(Qt::PlainText);
        if (ids[std::size_t(i)] == ID_SEPARATOR) {
            // A stretch of 1 gives this pane the width that the others, with 0, leave over.
            layout->addWidget(pane, 1);
        } else {
            CString text = LoadText(ids[std::size_t(i)]);
            if (text.empty()) {
                text = ids[std::size_t(i)] == ID_INDICATOR_CAPS   ? u"CAP"
                       : ids[std::size_t(i)] == ID_INDICATOR_NUM  ? u"NUM"
                       : ids[std::size_t(i)] == ID_INDICATOR_SCRL ? u"SCRL"
                                                                  : u"";
            }
            // Room is reserved for the full text because the pane starts out empty and a lock
            // indicator is blank while its key is off. Without it the panes would shift as keys
            // are toggled.
            pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(ToQString(text)) + 12);
            // Kept apart from the label's own text, which is blank while the lock is off;
            // OnUpdateCmdUI takes it from here to show it again.
            pane->setProperty("kxIndicator", ToQString(text));
            layout->addWidget(pane, 0);
        }
    }
    if (!ids.empty() && ids.front() == ID_SEPARATOR) {
        SetPaneText(0, IdleText().c_str());
    }
    if (frame != nullptr) {
        frame->RecalcLayout();
    }
    return TRUE;
}

BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL) {
    const std::vector<QLabel*> panes = PanesOf(m_hWnd);
    // Before SetIndicators there are no panes, so even index 0 gives FALSE.
    if (index < 0 || std::size_t(index) >= panes.size()) {
        return FALSE;
    }
    panes[std::size_t(index)]->setText(ToQString(text));
    return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
    const std::vector<QLabel*> panes = PanesOf(m_hWnd);
    if (index < 0 || std::size_t(index) >= panes.size()) {
        return CString();
    }
    return FromQString(panes[std::size_t(index)]->text());
}

int CStatusBar::CommandToIndex(UINT id) const {
    auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : int(it - ids.begin());
}

// Only lock indicators are driven from here; other panes keep what SetPaneText gave them.
void CStatusBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {
    const std::vector<QLabel*> panes = PanesOf(m_hWnd);
    for (std::size_t i = 0; i < ids.size() && i < panes.size(); ++i) {
        const UINT id = ids[i];
        if (id == ID_INDICATOR_CAPS || id == ID_INDICATOR_NUM || id == ID_INDICATOR_SCRL) {
            panes[i]->setText(LockOn(id) ? panes[i]->property("kxIndicator").toString() : QString());
        }
    }
}

} // namespace mfc

namespace mfc {

// The scroll bars belong to the parent frame and not to the view. A null frame gives a null
// widget, so the test of w also guards the use of f. isVisibleTo makes the answer hold even while
// the frame itself is not on screen.
bool CScrollView::HorizontalBarShown() const {
    CFrameWnd* f = GetParentFrame();
    QWidget* w = FrameAccess::Widget(f);
    return w != nullptr && f->impl->hBar != nullptr && f->impl->hBar->isVisibleTo(w);
}

bool CScrollView::VerticalBarShown() const {
    CFrameWnd* f = GetParentFrame();
    QWidget* w = FrameAccess::Widget(f);
    return w != nullptr && f->impl->vBar != nullptr && f->impl->vBar->isVisibleTo(w);
}

} // namespace mfc
