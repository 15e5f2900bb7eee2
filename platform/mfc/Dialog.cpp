// Dialogs from templates, their keys and modal loop, and dialog data exchange.

#include "platform/mfc/Dialog.h"

#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/WindowLocal.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace mfc {

namespace {

// Rounds to the nearest integer, halves away from zero. The product is taken in 64 bits, so two
// large ints do not overflow before the division. 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11;
// -7 gives -11. The denominator must be positive; callers here pass 4 or 8.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

// The button type is a number in the low style bits, not a set of flags, so it is masked out and
// compared whole. The kind is tested too, because the same bits mean other things for other
// controls.
bool IsGroupBox(const WindowImpl* impl) {
    return impl->kind == Kind::BUTTON && (impl->style & BS_TYPEMASK) == BS_GROUPBOX;
}

// Check boxes, radio buttons and push-like buttons do not count, so Enter on one of them goes to
// the default button in PreTranslateMessage.
bool IsPushButton(const WindowImpl* impl) {
    const DWORD type = impl->style & BS_TYPEMASK;
    return impl->kind == Kind::BUTTON && (impl->style & BS_PUSHLIKE) == 0 &&
           (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// Searches direct children only and answers the first match, so of several controls with the same
// id the earliest in the list wins. Null when there is none.
WindowImpl* ChildWithId(WindowImpl* dialog, UINT id) {
    for (WindowImpl* child : dialog->children) {
        if (child->id == id) {
            return child;
        }
    }
    return nullptr;
}

class DialogImpl : public WindowImpl {
public:
    DialogImpl() : WindowImpl(Kind::DIALOG) {}

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_CLOSE) {
            // The close box is the cancel button.
            WindowImpl* cancel = ChildWithId(this, IDCANCEL);
            // Closing is only a request: the window is not destroyed here, and the command's
            // handler decides whether the dialog ends. A template without a cancel button still
            // gets the command, with a null lParam.
            win32::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(cancel != nullptr ? cancel->hwnd : nullptr));
            return 0;
        }
        return WindowImpl::Default(message, wParam, lParam);
    }
};

// Makes the dialog's window from the template, binds the object to it, runs WM_INITDIALOG and shows it
// when modal or WS_VISIBLE.
bool MakeDialogWindow(CDialog* dialog, const DialogTemplate& t, WindowImpl* ownerImpl, bool modal) {
    auto* impl = new DialogImpl();
    impl->style = t.style;
    impl->font = TemplateFont(t.fontFace, t.fontPointSize);
    BaseUnitsOf(impl->font, &impl->baseX, &impl->baseY);
    impl->widget = CreateWindowWidget(impl, nullptr);
    impl->widget->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    impl->widget->setFont(impl->font);
    impl->widget->setWindowTitle(ToQString(t.caption));
    impl->widget->setFocusPolicy(Qt::NoFocus);
    // Template sizes are in dialog units: 4 to a base width across, 8 to a base height down. With
    // base units 6 x 13, a 200 x 100 template becomes 300 x 163 pixels (162.5 rounded up).
    const QSize client(MulDiv(t.cx, impl->baseX, 4), MulDiv(t.cy, impl->baseY, 8));
    if ((t.style & WS_THICKFRAME) != 0) {
        impl->widget->resize(client);
    } else {
        impl->widget->setFixedSize(client);
    }
    if (modal) {
        impl->widget->setWindowModality(Qt::ApplicationModal);
    }
    impl->ownerWindow = ownerImpl;
    RegisterImpl(impl, nullptr);
    // Object and window are bound both ways before the controls are made and WM_INITDIALOG is
    // sent, since OnInitDialog needs m_hWnd to reach its controls.
    impl->owner = dialog;
    dialog->m_hWnd = impl->hwnd;
    // Kept apart from impl because handlers run below may destroy the window. After such a call,
    // impl may be used only once FindImpl(self) still answers it.
    const HWND self = impl->hwnd;

    for (const DialogControl& control : t.controls) {
        CreateControl(control, impl);
    }
    // A group box is a sibling of the controls inside its frame, so it goes to the bottom of the
    // stack to keep from covering them. Only the stacking changes; the children list, which gives
    // the tab stop search and radio runs their order, stays as it is.
    for (WindowImpl* child : impl->children) {
        if (IsGroupBox(child)) {
            child->widget->lower();
        }
    }
    // The strings go in before WM_INITDIALOG, so that OnInitDialog can already select one of them
    // by index or text. Entries for a missing control are skipped.
    for (const DialogInitString& init : t.initStrings) {
        WindowImpl* child = ChildWithId(impl, init.controlId);
        if (child == nullptr) {
            continue;
        }
        const UINT message = child->kind == Kind::COMBOBOX ? CB_ADDSTRING : LB_ADDSTRING;
        win32::SendMessageW(child->hwnd, message, 0, reinterpret_cast<LPARAM>(init.text));
    }

    // A modal dialog is centred whatever its template says. A modeless one without DS_CENTER goes
    // to the template's position, measured from the owner's widget, or from the screen when it has
    // no owner.
    if (modal || (t.style & DS_CENTER) != 0) {
        dialog->CenterWindow();
    } else {
        QPoint at(MulDiv(t.x, impl->baseX, 4), MulDiv(t.y, impl->baseY, 8));
        if (ownerImpl != nullptr && ownerImpl->widget != nullptr) {
            at = ownerImpl->widget->mapToGlobal(at);
        }
        impl->widget->move(at);
    }

    // The first enabled tab stop goes along as wParam of WM_INITDIALOG, the control that would get
    // the focus by default.
    WindowImpl* firstFocus = nullptr;
    for (WindowImpl* child : impl->children) {
        if ((child->style & WS_TABSTOP) != 0 && child->widget->isEnabled()) {
            firstFocus = child;
            break;
        }
    }
    const LRESULT focusFirst = win32::SendMessageW(
        self, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstFocus != nullptr ? firstFocus->hwnd : nullptr), 0);
    // OnInitDialog may have destroyed the window. This compares the pointer without reading
    // through it, so it holds up even when impl is gone.
    if (FindImpl(self) != impl) {
        return false;
    }
    if (modal || (t.style & WS_VISIBLE) != 0) {
        dialog->ShowWindow(win32::SW_SHOW);
    }
    // A nonzero answer leaves the focus to this code; zero means the handler has placed it itself.
    // The tab stop is looked up again because OnInitDialog may have enabled, disabled or removed
    // controls since the first search.
    if (focusFirst != 0 && FindImpl(self) == impl) {
        for (WindowImpl* child : impl->children) {
            if ((child->style & WS_TABSTOP) != 0 && child->widget->isEnabled()) {
                child->FocusTarget()->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    return FindImpl(self) == impl;
}

} // namespace

// ---- CDialog

CDialog::CDialog(UINT id, CWnd* parent) : templateId(id), parentWindow(parent) {}

// An object has one window at a time, so a second Create fails while m_hWnd is set. The id and
// parent are stored only after these checks, and a refused call leaves the object as it was.
BOOL CDialog::Create(UINT id, CWnd* parent) {
    if (!IsLayerThread()) {
        LogLayerFailure("a dialog made without AfxWinInit on this thread");
        return FALSE;
    }
    const DialogTemplate* t = FindDialogTemplate(id);
    if (t == nullptr || m_hWnd != nullptr) {
        LogLayerFailure("a dialog template is missing");
        return FALSE;
    }
    templateId = id;
    parentWindow = parent;
    modal = false;
    ended = false;
    return MakeDialogWindow(this, *t, parent != nullptr ? FindImpl(parent->m_hWnd) : nullptr, false) ? TRUE
                                                                                                     : FALSE;
}

// Answers the code given to EndDialog, IDCANCEL when the window goes away without one, or -1 when
// the dialog could not be made. The object can be run again afterwards, since the window is
// destroyed and the flags are reset at the start.
INT_PTR CDialog::DoModal() {
    if (!IsLayerThread()) {
        LogLayerFailure("a dialog made without AfxWinInit on this thread");
        return -1;
    }
    const DialogTemplate* t = FindDialogTemplate(templateId);
    if (t == nullptr || m_hWnd != nullptr) {
        LogLayerFailure("a dialog template is missing");
        return -1;
    }
    modal = true;
    ended = false;
    result = IDCANCEL;
    WindowImpl* ownerImpl = parentWindow != nullptr ? FindImpl(parentWindow->m_hWnd) : nullptr;
    // Without a usable parent window, the application's main window becomes the owner.
    if (ownerImpl == nullptr && AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != nullptr) {
        ownerImpl = FindImpl(AfxGetApp()->m_pMainWnd->m_hWnd);
    }
    if (!MakeDialogWindow(this, *t, ownerImpl, true)) {
        modal = false;
        // The window can be gone already because OnInitDialog ended the dialog and destroyed it;
        // then its code is the answer, not a failure.
        return ended ? result : -1;
    }
    // The handle is copied because the loop must also stop when the window is destroyed without
    // EndDialog, and by then m_hWnd may no longer hold it.
    const HWND self = m_hWnd;
    RunModalLoop(
        self, [this, self] { return ended || FindImpl(self) == nullptr; },
        [this] {
            ended = true;
            result = IDCANCEL;
        });
    // Taken before DestroyWindow, whose handlers could still call EndDialog and change the result.
    const int answer = result;
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
    modal = false;
    if (ownerImpl != nullptr && FindImpl(ownerImpl->hwnd) == ownerImpl && ownerImpl->widget->isVisible()) {
        ActivateTopLevel(ownerImpl->widget);
    }
    return answer;
}

// Only records the code and hides the window. The end condition in DoModal sees the flag and
// DoModal destroys the window, so the calling handler can still use the controls. A modeless
// dialog stays hidden but alive until DestroyWindow is called.
void CDialog::EndDialog(int code) {
    result = code;
    ended = true;
    ShowWindow(win32::SW_HIDE);
}

// Fills the controls from the members. TRUE lets MakeDialogWindow focus the first tab stop; an
// override that sets the focus itself answers FALSE.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// When a field does not validate, the dialog stays open, with the message already shown by the
// exchange.
void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

// TRUE reads the controls into the members, FALSE writes the members to the controls. Each pass
// has its own CDataExchange, whose failure flag makes the later fields skip. Fields read before
// the failing one keep their new values, so FALSE does not mean that nothing changed.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

// Turns Enter and Escape into the commands of the dialog's buttons; TRUE means the key is used up
// and must not reach the control.
BOOL CDialog::PreTranslateMessage(MSG* message) {
    if (message->message != WM_KEYDOWN ||
        (message->wParam != win32::VK_RETURN && message->wParam != win32::VK_ESCAPE)) {
        return CWnd::PreTranslateMessage(message);
    }
    WindowImpl* self = FindImpl(m_hWnd);
    WindowImpl* target = FindImpl(message->hwnd);
    // Keys meant for another top-level window, such as a second dialog, are left alone.
    if (self == nullptr || target == nullptr || target->TopLevel() != self) {
        return FALSE;
    }
    if (message->wParam == win32::VK_ESCAPE) {
        WindowImpl* cancel = ChildWithId(self, IDCANCEL);
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(cancel != nullptr ? cancel->hwnd : nullptr));
        return TRUE;
    }
    // Both bits are needed: a multi-line edit without ES_WANTRETURN still lets Enter press the
    // default button.
    if (target->kind == Kind::EDIT &&
        (target->style & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
        return FALSE;
    }
    WindowImpl* button = nullptr;
    // A focused push button takes Enter itself, ahead of the default button.
    if (IsPushButton(target)) {
        button = target;
    } else {
        for (WindowImpl* child : self->children) {
            if (child->kind == Kind::BUTTON && (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                button = child;
                break;
            }
        }
    }
    // Without a default button the command is IDOK. The IDOK control, if there is one, is then
    // looked up so that its disabled state counts as well.
    const UINT id = button != nullptr ? button->id : static_cast<UINT>(IDOK);
    if (button == nullptr) {
        button = ChildWithId(self, IDOK);
    }
    // Enter must not press a button the user cannot click, so the key is swallowed with a beep.
    if (button != nullptr && button->widget != nullptr && !button->widget->isEnabled()) {
        MessageBeep(0);
        return TRUE;
    }
    SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED),
                reinterpret_cast<LPARAM>(button != nullptr ? button->hwnd : nullptr));
    return TRUE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// IDOK and IDCANCEL clicks go to the virtual OnOK and OnCancel before CWnd::OnCmdMsg sees them. A
// call with a non-null extra is no plain click and is passed on.
BOOL CDialog::OnCmdMsg(UINT id, int code, void* extra) {
    if (code == static_cast<int>(BN_CLICKED) && extra == nullptr) {
        if (id == static_cast<UINT>(IDOK)) {
            OnOK();
            return TRUE;
        }
        if (id == static_cast<UINT>(IDCANCEL)) {
            OnCancel();
            return TRUE;
        }
    }
    return CWnd::OnCmdMsg(id, code, extra);
}

// The answer of OnInitDialog becomes the message's result, which MakeDialogWindow reads to decide
// about the focus.
BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* out) {
    if (message == WM_INITDIALOG) {
        *out = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, out);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control != nullptr) {
        control->SetFocus();
    }
}

// Converts dialog units to pixels in place, with the rounding used for the dialog's own size. Each
// edge is scaled by itself, so equal widths at different positions can differ by a pixel. Without
// a window the rectangle stays unchanged.
void CDialog::MapDialogRect(RECT* rect) const {
    WindowImpl* impl = FindImpl(m_hWnd);
    if (rect == nullptr || impl == nullptr) {
        return;
    }
    *rect = RECT{MulDiv(rect->left, impl->baseX, 4), MulDiv(rect->top, impl->baseY, 8),
                 MulDiv(rect->right, impl->baseX, 4), MulDiv(rect->bottom, impl->baseY, 8)};
}

// ---- Data exchange

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

// Remembers the control so that a later Fail knows where to put the focus. A missing control fails
// the pass without a message box, only with a log entry.
HWND CDataExchange::PrepareCtrl(int id) {
    CWnd* control = m_pDlgWnd != nullptr ? m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (control == nullptr) {
        LogLayerFailure("data exchange with a control the dialog does not have");
        failed = true;
        return nullptr;
    }
    lastControl = control->m_hWnd;
    return lastControl;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    return PrepareCtrl(id);
}

// Acts on the control prepared last, so it has to be called before the next field is prepared.
// When saving, that control gets the focus, and the text of an edit is selected whole (0 to -1),
// ready to be typed over.
void CDataExchange::Fail() {
    failed = true;
    if (CWnd* control = CWnd::FromHandle(lastControl); control != nullptr && m_bSaveAndValidate) {
        control->SetFocus();
        if (WindowImpl* impl = FindImpl(lastControl); impl != nullptr && impl->kind == Kind::EDIT) {
            control->SendMessage(EM_SETSEL, 0, -1);
        }
    }
}

namespace {

CString ControlText(HWND control) {
    CString text;
    if (CWnd* w = CWnd::FromHandle(control); w != nullptr) {
        w->GetWindowText(text);
    }
    return text;
}

void SetControlText(HWND control, const std::u16string& text) {
    win32::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The text without the blanks around it, as ASCII; false when something else than ASCII is left.
bool TrimmedAscii(const CString& text, std::string* out) {
    std::size_t first = 0;
    std::size_t last = text.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    out->clear();
    for (std::size_t i = first; i < last; ++i) {
        if (text[i] >= 0x80) {
            return false;
        }
        out->push_back(static_cast<char>(text[i]));
    }
    return true;
}

// Accepts a decimal integer only when the whole trimmed text is a number within the range: " 42 "
// gives 42, while "4 2" and "12.5" fail. On failure *out is untouched.
bool ParseInteger(const CString& text, long long minimum, long long maximum, long long* out) {
    std::string s;
    if (!TrimmedAscii(text, &s) || s.empty()) {
        return false;
    }
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // from_chars does not take a leading plus, so it is skipped here; a plus alone then fails as
    // empty.
    if (*begin == '+') {
        ++begin;
    }
    // For an unsigned range a minus is refused outright, so even "-0" fails.
    if (begin == end || (*begin == '-' && minimum >= 0)) {
        return false;
    }
    long long value = 0;
    auto [next, error] = std::from_chars(begin, end, value, 10);
    if (error != std::errc() || next != end || value < minimum || value > maximum) {
        return false;
    }
    *out = value;
    return true;
}

template <typename T>
bool ParseReal(const CString& text, T* out) {
    std::string s;
    if (!TrimmedAscii(text, &s) || s.empty()) {
        return false;
    }
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // The plus is dropped only when no minus follows; "+-5" keeps it and from_chars then rejects
    // the text.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') {
        ++begin;
    }
    T value{};
    // from_chars ignores the locale: the decimal sign is a point, and "1,5" fails because parsing
    // stops at the comma. Exponents such as "1e3" are accepted.
    auto [next, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || next != end) {
        return false;
    }
    *out = value;
    return true;
}

template <typename T>
CString FormatReal(T value, int digits) {
    char buffer[64];
    // Formats like printf's %g with `digits` significant digits: at 6 digits 0.5 gives "0.5" and
    // 1234567 gives "1.23457e+06".
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
    if (error != std::errc()) {
        return CString();
    }
    CString text;
    for (const char* p = buffer; p != end; ++p) {
        text.push_back(static_cast<char16_t>(*p));
    }
    return text;
}

void FailWith(CDataExchange* dx, const char16_t* message) {
    // The box comes before Fail so that the focus is set after the user has answered it.
    AfxMessageBox(message, MB_ICONEXCLAMATION);
    dx->Fail();
}

// The control a routine exchanges with, or null when an earlier field failed or the control is missing.
HWND ExchangedControl(CDataExchange* dx, int id, bool edit) {
    // One failure stops the remaining fields of the pass, so the user gets one message and the
    // focus stays on the first bad field.
    if (dx->Failed()) {
        return nullptr;
    }
    return edit ? dx->PrepareEditCtrl(id) : dx->PrepareCtrl(id);
}

// A control state read and written as one int by a pair of messages.
struct StateMessages {
    UINT get;
    UINT set;
    bool valueInLParam; // the set message takes TRUE (redraw) as wParam and the value as lParam
};

constexpr StateMessages kCheckState{BM_GETCHECK, BM_SETCHECK, false};
constexpr StateMessages kComboIndex{CB_GETCURSEL, CB_SETCURSEL, false};
constexpr StateMessages kListIndex{LB_GETCURSEL, LB_SETCURSEL, false};
constexpr StateMessages kSliderPos{TBM_GETPOS, TBM_SETPOS, true};

void ExchangeState(CDataExchange* dx, int id, int& value, const StateMessages& messages) {
    HWND control = ExchangedControl(dx, id, false);
    if (control == nullptr) {
        return;
    }
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(win32::SendMessageW(control, messages.get, 0, 0));
    } else if (messages.valueInLParam) {
        win32::SendMessageW(control, messages.set, TRUE, value);
    } else {
        // The cast through intptr_t keeps the sign, so -1 arrives as -1 and clears a list's
        // selection. Reading gives -1 back when nothing is selected.
        win32::SendMessageW(control, messages.set, static_cast<WPARAM>(static_cast<std::intptr_t>(value)), 0);
    }
}

template <typename T>
void ExchangeInteger(CDataExchange* dx, int id, T& value) {
    HWND control = ExchangedControl(dx, id, true);
    if (control == nullptr) {
        return;
    }
    if (!dx->m_bSaveAndValidate) {
        SetControlText(control, win32::FromUtf8(std::to_string(value)));
        return;
    }
    long long parsed = 0;
    // The limits of T are the accepted range: an int field refuses 2147483648, a UINT field takes
    // it. On failure the member keeps its old value.
    if (!ParseInteger(ControlText(control), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                      &parsed)) {
        FailWith(dx, u"Please enter an integer.");
        return;
    }
    value = static_cast<T>(parsed);
}

template <typename T>
void ExchangeReal(CDataExchange* dx, int id, T& value, int digits, bool isFloat) {
    HWND control = ExchangedControl(dx, id, true);
    if (control == nullptr) {
        return;
    }
    auto* dialog = dynamic_cast<CDialog*>(dx->m_pDlgWnd);
    if (!dx->m_bSaveAndValidate) {
        const CString text = FormatReal(value, digits);
        SetControlText(control, text);
        if (dialog != nullptr) {
            // Remembers the text shown together with the exact number behind it, since the text
            // holds only `digits` digits.
            dialog->filledNumbers[id] = CDialog::FilledNumber{text, static_cast<double>(value), isFloat};
        }
        return;
    }
    const CString text = ControlText(control);
    if (dialog != nullptr) {
        auto it = dialog->filledNumbers.find(id);
        // If the text is still what was filled in, the exact number returns instead of the rounded
        // text. A double of 1.0 / 3 shows as 0.333333333333333, and saving it unedited keeps the
        // full value. isFloat keeps a float's entry from answering for a double under the same id.
        if (it != dialog->filledNumbers.end() && it->second.isFloat == isFloat && it->second.text == text) {
            value = static_cast<T>(it->second.value);
            return;
        }
    }
    T parsed{};
    if (!ParseReal(text, &parsed)) {
        FailWith(dx, u"Please enter a number.");
        return;
    }
    value = parsed;
}

// The radio buttons of the run that begins at the control.
std::vector<WindowImpl*> RadioRun(HWND first) {
    std::vector<WindowImpl*> run;
    WindowImpl* start = FindImpl(first);
    if (start == nullptr || start->parent == nullptr) {
        return run;
    }
    std::vector<WindowImpl*>& siblings = start->parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), start);
    for (; it != siblings.end(); ++it) {
        // WS_GROUP on the first button opens the run; on a later sibling of whatever kind it ends
        // it.
        if (*it != start && ((*it)->style & WS_GROUP) != 0) {
            break;
        }
        const DWORD type = (*it)->style & BS_TYPEMASK;
        // Other controls between the radio buttons are passed over and take no index.
        if ((*it)->kind == Kind::BUTTON && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) {
            run.push_back(*it);
        }
    }
    return run;
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, std::u16string& value) {
    HWND control = ExchangedControl(dx, id, true);
    if (control == nullptr) {
        return;
    }
    if (dx->m_bSaveAndValidate) {
        value = ControlText(control);
    } else {
        SetControlText(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    ExchangeInteger(dx, id, value);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    ExchangeInteger(dx, id, value);
}

// digits10 is 6 for float and 15 for double, few enough that 0.1f shows as "0.1" and not as
// "0.100000001".
void DDX_Text(CDataExchange* dx, int id, float& value) {
    ExchangeReal(dx, id, value, std::numeric_limits<float>::digits10, true);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    ExchangeReal(dx, id, value, std::numeric_limits<double>::digits10, false);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    ExchangeState(dx, id, value, kCheckState);
}

// The value is the zero-based index within the run that starts at the given id, or -1 for none.
// With three buttons, 1 checks the second and clears the other two; -1 clears all three. The id
// should be that of the group's first button, because counting starts there.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND control = ExchangedControl(dx, id, false);
    if (control == nullptr) {
        return;
    }
    const std::vector<WindowImpl*> run = RadioRun(control);
    if (dx->m_bSaveAndValidate) {
        value = -1;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (dx->m_bSaveAndValidate) {
            if (win32::SendMessageW(run[i]->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = static_cast<int>(i);
            }
        } else {
            win32::SendMessageW(run[i]->hwnd, BM_SETCHECK,
                                static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value) {
    ExchangeState(dx, id, value, kComboIndex);
}

void DDX_CBString(CDataExchange* dx, int id, std::u16string& value) {
    HWND control = ExchangedControl(dx, id, false);
    if (control == nullptr) {
        return;
    }
    if (dx->m_bSaveAndValidate) {
        value = ControlText(control);
        return;
    }
    // CB_SELECTSTRING searches from the top by prefix, ignoring case, so "Red" can also select
    // "Reddish". An empty value, or one that matches no item, is set as the control's text
    // instead.
    if (!value.empty() && win32::SendMessageW(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(value.c_str())) != CB_ERR) {
        return;
    }
    SetControlText(control, value);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& value) {
    ExchangeState(dx, id, value, kListIndex);
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    ExchangeState(dx, id, value, kSliderPos);
}

// Binds the object once: later passes find m_hWnd set and return, so it can stand in
// DoDataExchange with the other fields. The object has to be bound before code uses it, which the
// first UpdateData in OnInitDialog sees to.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd != nullptr) {
        return;
    }
    HWND window = dx->PrepareCtrl(id);
    if (window != nullptr && !control.SubclassWindow(window)) {
        LogLayerFailure("a dialog control bound to two objects keeps the first");
    }
}

} // namespace mfc
