// Message boxes, the beep, and the colour and file dialogs over Qt's own dialogs, in the layer's modal
// loop.

#include "platform/mfc/CommonDialogs.h"

#include "platform/mfc/App.h"
#include "platform/mfc/DocLocal.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/mfc/Resources.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

namespace mfc {

namespace {

// Pairs a Qt button with its win32 id. The table below is searched in both directions and the
// first match wins, so a button or an id should stand in it once.
struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int id;
};

constexpr ButtonAnswer BUTTONS[] = {
    {QMessageBox::Ok, IDOK},       {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

int IdOfButton(QMessageBox::StandardButton button) {
    for (const ButtonAnswer& b : BUTTONS) {
        if (b.button == button) {
            return b.id;
        }
    }
    // A button outside the table, NoButton included, counts as cancel.
    return IDCANCEL;
}

QMessageBox::StandardButton ButtonOfId(int id) {
    for (const ButtonAnswer& b : BUTTONS) {
        if (b.id == id) {
            return b.button;
        }
    }
    // QMessageBox has no button for NoButton and answers null, which MessageBoxW tests before it
    // clicks.
    return QMessageBox::NoButton;
}

// The mask leaves just the type bits, so icon and default-button flags in the same value do not
// matter. MB_OK and unknown types get a single OK button.
QMessageBox::StandardButtons ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MB_ABORTRETRYIGNORE:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        case MB_YESNOCANCEL:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MB_YESNO:
            return QMessageBox::Yes | QMessageBox::No;
        case MB_RETRYCANCEL:
            return QMessageBox::Retry | QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

// What closing the box answers: its cancel button, IDOK for MB_OK, the last button without one.
int CloseAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return IDIGNORE;
        case MB_YESNO:
            return IDNO;
        default:
            return IDOK;
    }
}

// The second button of the box, which MB_DEFBUTTON2 makes the default.
int SecondAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE:
            return IDRETRY;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// Finds the Qt parent of a dialog: the window of the handle or, when the handle is unknown, the
// application's main window. A hidden owner is not replaced by the main window; it gives null, and
// the dialog has no parent.
QWidget* OwnerWidget(HWND owner) {
    WindowImpl* impl = FindImpl(owner);
    if (impl == nullptr && AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != nullptr) {
        impl = FindImpl(AfxGetApp()->m_pMainWnd->m_hWnd);
    }
    return impl != nullptr && impl->widget != nullptr && impl->widget->isVisible() ? impl->widget->window()
                                                                                   : nullptr;
}

// The caption of AfxMessageBox: the application's name, else the last part of argv[0], so
// /usr/bin/prog gives prog, else a fixed name.
CString ProgramName() {
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pszAppName != nullptr && app->m_pszAppName[0] != 0) {
        return CString(app->m_pszAppName);
    }
    CString name = u"karvantis";
    if (SavedArgumentCount() > 0 && SavedArguments() != nullptr && SavedArguments()[0] != nullptr) {
        const QString path = QString::fromUtf8(SavedArguments()[0]);
        name = FromQString(path.section(QLatin1Char('/'), -1));
    }
    return name;
}

// A Qt dialog in the layer's handle space while it runs, so that the scripted driver finds it; WM_SETTEXT
// sets what it selects (a colour "#rrggbb", a file path).
class CommonDialogImpl : public WindowImpl {
public:
    explicit CommonDialogImpl(QDialog* dialog) : WindowImpl(Kind::COMMON_DIALOG) {
        widget = dialog;
        // The dialog belongs to the caller of RunQtDialog, so destroying the impl must not delete
        // it.
        ownsWidget = false;
    }

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        // WM_SETTEXT carries its string as a pointer in lParam; a null one goes to the base class.
        if (message == WM_SETTEXT && lParam != 0) {
            const QString text = ToQString(reinterpret_cast<const char16_t*>(lParam));
            if (auto* colour = dynamic_cast<QColorDialog*>(widget); colour != nullptr) {
                colour->setCurrentColor(QColor(text));
            } else if (auto* file = dynamic_cast<QFileDialog*>(widget); file != nullptr) {
                // As typed into the name line, which takes whole paths.
                if (auto* edit = file->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    edit != nullptr) {
                    edit->setText(text);
                } else {
                    // Without that line edit the path goes in through the dialog's own interface.
                    file->selectFile(text);
                }
            }
            return TRUE;
        }
        return WindowImpl::Default(message, wParam, lParam);
    }
};

} // namespace

// Runs a Qt dialog in the modal loop; true when it was accepted.
bool RunQtDialog(QDialog& dialog) {
    auto* impl = new CommonDialogImpl(&dialog);
    RegisterImpl(impl, nullptr);
    const HWND handle = impl->hwnd;
    bool finished = false;
    // The connection is tied to the impl's context object and ends with it. The lambda writes to a
    // local by reference, so it must not outlast this call.
    QObject::connect(&dialog, &QDialog::finished, impl->Context(), [&finished] { finished = true; });
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ActivateTopLevel(&dialog);
    // Visibility is tested too, so a dialog hidden without the finished signal does not keep the
    // loop going. When quit is asked, reject() makes the result read as not accepted.
    RunModalLoop(
        handle, [&] { return finished || !dialog.isVisible(); }, [&] { dialog.reject(); });
    const bool accepted = dialog.result() == QDialog::Accepted;
    dialog.hide();
    // Looked up again by handle, because the impl may have been destroyed while the loop ran, for
    // instance by AfxWinTerm's sweep of windows; the old pointer would then dangle.
    if (WindowImpl* still = FindImpl(handle); still != nullptr) {
        DestroyImpl(still);
    }
    return accepted;
}

// Answers the id of the pressed button. The box is shown without exec(), so the layer's own loop
// keeps serving win32's queue while it is open.
int MessageBoxW(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type) {
    const CString title(caption != nullptr ? caption : u"Error");
    const CString message(text != nullptr ? text : u"");
    // Widgets belong to the thread of the Qt application. Elsewhere the box is not shown, and the
    // call answers as if it had been closed.
    if (!IsLayerThread()) {
        LogLayerFailure("a message box without AfxWinInit on this thread answers at once");
        return CloseAnswer(type);
    }
    QMessageBox box(IconOf(type), ToQString(title), ToQString(message), ButtonsOf(type), OwnerWidget(owner));
    const QMessageBox::StandardButton close = ButtonOfId(CloseAnswer(type));
    // Makes Escape agree with CloseAnswer: No for MB_YESNO, Ignore for MB_ABORTRETRYIGNORE.
    if (box.button(close) != nullptr) {
        box.setEscapeButton(close);
    }
    if ((type & MB_DEFBUTTON2) != 0) {
        box.setDefaultButton(ButtonOfId(SecondAnswer(type)));
    }
    // 0 stands for no answer yet, which works because win32's button ids start at 1.
    int answer = 0;
    QObject::connect(&box, &QMessageBox::buttonClicked, &box,
                     [&answer, &box](QAbstractButton* b) { answer = IdOfButton(box.standardButton(b)); });
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    if (TestingArmed()) {
        int scripted = CloseAnswer(type);
        // The default is set again after a refusal, so it holds whatever the call left in the
        // variable.
        if (!TakeMessageBoxAnswer(&scripted)) {
            scripted = CloseAnswer(type);
        }
        LogMessageBox(title, message, type, scripted);
        // click() emits buttonClicked, and the lambda above fills in answer. An id the box has no
        // button for is taken as it is: IDYES scripted for an MB_OK box comes back as IDYES.
        if (QAbstractButton* b = box.button(ButtonOfId(scripted)); b != nullptr) {
            b->click();
        }
        if (answer == 0) {
            answer = scripted;
        }
    }
    // The last argument is false because the script was consulted above. After a scripted answer
    // done() is true at once, so the loop pumps one time and returns.
    RunModalLoop(
        nullptr, [&] { return answer != 0 || !box.isVisible(); }, [&] { answer = CloseAnswer(type); }, false);
    box.hide();
    // A box hidden without a click leaves 0, which becomes the closing answer, IDNO for MB_YESNO.
    return answer != 0 ? answer : CloseAnswer(type);
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
    CWinApp* app = AfxGetApp();
    const CString caption = ProgramName();
    return MessageBoxW(app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr, text,
                       caption.c_str(), type);
}

// The help id goes on to the overload above, which does not use it.
int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    CString text;
    LoadStringResource(stringId, text);
    return AfxMessageBox(text.c_str(), type, helpId);
}

// The beep is counted on whatever thread asks for it, but sounds only on the layer's thread.
BOOL MessageBeep(UINT) {
    CountBeep();
    if (IsLayerThread()) {
        QApplication::beep();
    }
    return TRUE;
}

// ---- Colour dialog

CColorDialog::CColorDialog(COLORREF initial, DWORD dialogFlags, CWnd* parentWindow)
    : color(initial), flags(dialogFlags), parent(parentWindow) {}

// color holds the choice after IDOK and keeps its old value after a cancel. A COLORREF has red in
// its lowest byte, so RGB(255, 128, 0) is 0x000080FF; the channels are passed one by one to QColor
// and back.
INT_PTR CColorDialog::DoModal() {
    if (!IsLayerThread()) {
        LogLayerFailure("a colour dialog without AfxWinInit on this thread");
        return IDCANCEL;
    }
    QColorDialog dialog(QColor(GetRValue(color), GetGValue(color), GetBValue(color)),
                        OwnerWidget(parent != nullptr ? parent->m_hWnd : nullptr));
    // Keeps the choice in Qt's own widget, where CommonDialogImpl can set it.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (!RunQtDialog(dialog)) {
        return IDCANCEL;
    }
    const QColor chosen = dialog.currentColor();
    color = RGB(BYTE(chosen.red()), BYTE(chosen.green()), BYTE(chosen.blue()));
    return IDOK;
}

// ---- File dialog

CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR extension, LPCTSTR fileName, DWORD dialogFlags,
                         LPCTSTR filterText, CWnd* parentWindow)
    : open(openFileDialog != FALSE), defaultExtension(extension), path(fileName), flags(dialogFlags),
      filter(filterText), parent(parentWindow) {}

// Turns win32's pairs of description and patterns into Qt's name filters. "Text
// (*.txt)|*.txt;*.log|All|*.*||" gives "Text (*.txt *.log)" and "All (*)"; the empty pair at the
// end stops the loop.
std::vector<CString> CFileDialog::NameFilters(LPCTSTR filterText) {
    std::vector<CString> filters;
    const QStringList parts = ToQString(filterText).split(QLatin1Char('|'));
    // Parts are taken two at a time, so a last part without a partner is left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        if (description.isEmpty() && patterns.isEmpty()) {
            break;
        }
        // Drops the patterns the description already shows in parentheses, which would otherwise
        // appear twice.
        if (description.endsWith(QLatin1Char(')')) && description.contains(QLatin1Char('('))) {
            description = description.left(description.lastIndexOf(QLatin1Char('('))).trimmed();
        }
        QStringList list;
        for (QString p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            // As a plain wildcard, *.* asks for a dot in the name, while in win32 it stands for
            // every file.
            list.push_back(p == QStringLiteral("*.*") ? QStringLiteral("*") : p);
        }
        filters.push_back(
            FromQString(description + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')')));
    }
    return filters;
}

INT_PTR CFileDialog::DoModal() {
    if (!IsLayerThread()) {
        LogLayerFailure("a file dialog without AfxWinInit on this thread");
        return IDCANCEL;
    }
    QFileDialog dialog(OwnerWidget(parent != nullptr ? parent->m_hWnd : nullptr));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // A name that does not exist yet can be given when saving, and when opening without
    // OFN_FILEMUSTEXIST.
    dialog.setFileMode(open && (flags & OFN_FILEMUSTEXIST) != 0 ? QFileDialog::ExistingFile
                                                                : QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, the reverse of the win32 flag, so its absence
    // is what sets the option.
    if ((flags & OFN_OVERWRITEPROMPT) == 0) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    QStringList filters;
    for (const CString& f : NameFilters(filter.c_str())) {
        filters.push_back(ToQString(f));
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!defaultExtension.empty()) {
        dialog.setDefaultSuffix(ToQString(defaultExtension));
    }
    if (!path.empty()) {
        QString initial = ToQString(path);
        // The initial path may come with win32's separators, while Qt works with forward slashes.
        initial.replace(QLatin1Char('\\'), QLatin1Char('/'));
        dialog.selectFile(initial);
    }
    if (!RunQtDialog(dialog)) {
        return IDCANCEL;
    }
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog without a file counts as a cancel. path is written after this check, so
    // IDCANCEL leaves the former path in place.
    if (chosen.isEmpty()) {
        return IDCANCEL;
    }
    path = FromQString(chosen.front());
    return IDOK;
}

// Both separators count, whichever comes last, and a path without one is the name itself:
// /data/town.map gives town.map.
CString CFileDialog::GetFileName() const {
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == CString::npos ? path : CString(path.substr(slash + 1));
}

// Searches the name alone, so a dot in a folder does not count. The last dot decides:
// archive.tar.gz gives gz, without the dot, and a name with no dot gives an empty string.
CString CFileDialog::GetFileExt() const {
    const CString name = GetFileName();
    const std::size_t dot = name.rfind(u'.');
    return dot == CString::npos ? CString() : CString(name.substr(dot + 1));
}

// The counterpart of GetFileExt, cut at the same dot: archive.tar.gz gives archive.tar, and
// .profile gives an empty title.
CString CFileDialog::GetFileTitle() const {
    const CString name = GetFileName();
    const std::size_t dot = name.rfind(u'.');
    return dot == CString::npos ? name : CString(name.substr(0, dot));
}

} // namespace mfc
