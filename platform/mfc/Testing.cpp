// The scripted driver of the layer's windows for tests.

#include "platform/mfc/Testing.h"

#include "platform/mfc/App.h"
#include "platform/mfc/DocLocal.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/GdiLocal.h"
#include "platform/mfc/MfcLocal.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtPrintSupport/QPrintPreviewWidget>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <atomic>
#include <deque>

namespace mfc {

namespace {

// Plays a user's part in the layer's windows and records what they showed. One Driver holds the
// waiting scripts and message box answers, which tests queue before the modal loop or message box
// that needs them; the layer then takes them from the front in the order its loops and boxes open.
// Each step of a script finds its control by id and becomes Qt key and mouse events or a window
// message. The mouse and key functions can also be called directly and act at once, without a
// queue. The remaining functions read results back: the message box log, counters, window pictures
// and page counts.
struct Driver {
    // Once set it stays set; dropping the pending answers doesn't clear it.
    bool armed = false;
    std::deque<std::vector<scripted::Step>> scripts;
    std::deque<int> answers;
    std::vector<scripted::MessageBoxShown> log;
    // The other fields have no lock, so this count alone may be changed by several threads at
    // once.
    std::atomic<int> beeps{0};
    // Counts modal loops without a script and also message boxes without an answer.
    int unscripted = 0;
};

Driver& TheDriver() {
    static Driver* driver = new Driver();
    return *driver;
}

QWidget* WidgetOf(HWND window) {
    WindowImpl* impl = FindImpl(window);
    return impl != nullptr ? impl->widget : nullptr;
}

// The point a user clicks a button at: the box of a check box or radio button, the middle of others.
QPoint ClickPoint(QWidget* w) {
    // Qt reacts to a click on these buttons only over the box and its label, which may end well
    // before the middle of a wide control. A 200 by 20 check box is clicked at (8, 10), one 10
    // pixels wide at (5, 10).
    if (dynamic_cast<QCheckBox*>(w) != nullptr || dynamic_cast<QRadioButton*>(w) != nullptr) {
        return QPoint(std::min(8, w->width() / 2), w->height() / 2);
    }
    return w->rect().center();
}

void SendKey(QWidget* target, UINT virtualKey, const QString& text) {
    const int key = QtKeyOfVirtualKey(virtualKey);
    // A key without a Qt code goes out as Key_unknown, but an edit still inserts its text. That is
    // how punctuation and other characters get through.
    QKeyEvent press(QEvent::KeyPress, key != 0 ? key : Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key != 0 ? key : Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// The widget keys of a control go to, focused first.
QWidget* KeyTarget(HWND dialog, int id) {
    // With an id, the window is activated before the control gets the focus; null means there is
    // no such control or nothing in it to focus. With id 0 the focus stays where it is if it lies
    // in the dialog's window, else the dialog's own focus widget or the dialog itself is used.
    if (id != 0) {
        WindowImpl* impl = FindImpl(scripted::Control(dialog, id));
        if (impl == nullptr || impl->FocusTarget() == nullptr) {
            return nullptr;
        }
        ActivateTopLevel(impl->widget->window());
        impl->FocusTarget()->setFocus(Qt::OtherFocusReason);
        return impl->FocusTarget();
    }
    QWidget* top = WidgetOf(dialog);
    QWidget* focus = FocusedWidget();
    if (top != nullptr && (focus == nullptr || focus->window() != top->window())) {
        focus = top->focusWidget() != nullptr ? top->focusWidget() : top;
    }
    return focus;
}

void TypeInto(QWidget* target, const CString& text) {
    for (char16_t ch : text) {
        const QString s(QChar(static_cast<char16_t>(ch)));
        UINT vk = 0;
        // Virtual key codes of letters are those of the capitals, so 'b' is sent as key 'B' with
        // the text "b". The text keeps the case, and no Shift is sent.
        if (ch >= u'a' && ch <= u'z') {
            vk = ch - u'a' + u'A';
        } else if ((ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9')) {
            vk = ch;
        }
        SendKey(target, vk, s);
    }
}

void RunStep(HWND dialog, const scripted::Step& step) {
    using scripted::Step;
    switch (step.kind) {
        case Step::SET_TEXT: {
            WindowImpl* impl = FindImpl(scripted::Control(dialog, step.id));
            if (impl == nullptr) {
                return;
            }
            // A common dialog gets the whole text in one message instead of key by key.
            if (impl->kind == Kind::COMMON_DIALOG) {
                win32::SendMessageW(impl->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.text.c_str()));
                return;
            }
            QWidget* target = KeyTarget(dialog, step.id);
            // Selecting everything makes the first typed character replace the old text. An empty
            // text has no such character, so Delete removes the selection instead.
            if (auto* line = dynamic_cast<QLineEdit*>(target); line != nullptr) {
                line->selectAll();
            } else if (auto* multi = dynamic_cast<QPlainTextEdit*>(target); multi != nullptr) {
                multi->selectAll();
            }
            if (step.text.empty()) {
                SendKey(target, win32::VK_DELETE, QString());
            } else {
                TypeInto(target, step.text);
            }
            return;
        }
        case Step::TICK: {
            HWND control = scripted::Control(dialog, step.id);
            // A three-state box can need two clicks to reach the wanted state, so the state is
            // read again before each click. An indeterminate box counts as not checked. The limit
            // of three keeps a control that ignores clicks from looping forever, and the loop also
            // ends when a click destroys the control.
            for (int i = 0; i < 3; ++i) {
                const bool checked = win32::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
                if (checked == (step.value != 0) || FindImpl(control) == nullptr) {
                    break;
                }
                scripted::MouseClick(dialog, step.id);
            }
            return;
        }
        case Step::SELECT:
            if (WindowImpl* impl = FindImpl(scripted::Control(dialog, step.id)); impl != nullptr) {
                impl->UserSelect(step.value);
            }
            return;
        case Step::CLICK:
            scripted::MouseClick(dialog, step.id);
            return;
        case Step::ENTER:
        case Step::ESCAPE: {
            const UINT vk = step.kind == Step::ENTER ? win32::VK_RETURN : win32::VK_ESCAPE;
            // Qt's own dialogs: Enter is their default button, wherever their focus is.
            if (WindowImpl* impl = FindImpl(dialog); step.kind == Step::ENTER && step.id == 0 &&
                                                     impl != nullptr && impl->kind == Kind::COMMON_DIALOG) {
                for (QPushButton* button : impl->widget->findChildren<QPushButton*>()) {
                    // The file dialog enables its button once its folder has been read.
                    if (button->isDefault() &&
                        scripted::PumpUntil([button] { return button->isEnabled(); })) {
                        button->click();
                        return;
                    }
                }
            }
            // Also reached for a common dialog whose default button is missing or wasn't enabled
            // in time; Enter then goes out as an ordinary key.
            if (QWidget* target = KeyTarget(dialog, step.id); target != nullptr) {
                SendKey(target, vk, step.kind == Step::ENTER ? QStringLiteral("\r") : QStringLiteral("\x1b"));
            }
            return;
        }
        case Step::CALL:
            if (step.call) {
                step.call(dialog);
            }
            return;
    }
}

} // namespace

bool TestingArmed() {
    return TheDriver().armed;
}

void RunModalScript(HWND window, const std::function<bool()>& done, const std::function<void()>& cancel) {
    Driver& d = TheDriver();
    // Without a script the loop is cancelled at once, so an unexpected dialog can't hang a test.
    if (d.scripts.empty()) {
        ++d.unscripted;
        cancel();
        return;
    }
    // The script leaves the queue before its first step runs, because a step may open another
    // modal loop that enters this function again. With scripts A and B queued, a click in A that
    // opens a second dialog runs B to its end inside that click, then A goes on.
    std::vector<scripted::Step> steps = std::move(d.scripts.front());
    d.scripts.pop_front();
    for (const scripted::Step& step : steps) {
        // Steps left over when the dialog has closed are dropped. If the steps run out while it is
        // still open, cancel isn't called and the dialog stays open.
        if (done()) {
            break;
        }
        RunStep(window, step);
        // Lets events and messages caused by the step arrive before done() is asked again and the
        // next step looks for its control.
        PumpPending(nullptr);
    }
}

void CountUnscriptedLoop() {
    ++TheDriver().unscripted;
}

bool TakeMessageBoxAnswer(int* answer) {
    Driver& d = TheDriver();
    // Here `answer` is left untouched, so the caller must look at the result before using it.
    if (d.answers.empty()) {
        ++d.unscripted;
        return false;
    }
    *answer = d.answers.front();
    d.answers.pop_front();
    return true;
}

void LogMessageBox(const CString& caption, const CString& text, UINT type, int answer) {
    TheDriver().log.push_back(scripted::MessageBoxShown{caption, text, type, answer});
}

void CountBeep() {
    ++TheDriver().beeps;
}

namespace scripted {

Step SetText(int id, LPCTSTR text) {
    return Step{Step::SET_TEXT, id, CString(text), 0, {}};
}
Step Tick(int id, bool checked) {
    return Step{Step::TICK, id, CString(), checked ? 1 : 0, {}};
}
Step Select(int id, int index) {
    return Step{Step::SELECT, id, CString(), index, {}};
}
Step Click(int id) {
    return Step{Step::CLICK, id, CString(), 0, {}};
}
// Id 0 presses the key wherever the focus is; another id moves the focus to that control first.
Step Enter(int id) {
    return Step{Step::ENTER, id, CString(), 0, {}};
}
Step Escape(int id) {
    return Step{Step::ESCAPE, id, CString(), 0, {}};
}
Step Call(std::function<void(HWND dialog)> call) {
    return Step{Step::CALL, 0, CString(), 0, std::move(call)};
}

// Each call serves one modal loop, so two dialogs need two calls. An empty list still uses up its
// turn: that loop is neither cancelled nor counted as unscripted.
void ScriptModal(std::vector<Step> steps) {
    Driver& d = TheDriver();
    d.armed = true;
    d.scripts.push_back(std::move(steps));
}

int UnscriptedModalLoops() {
    return TheDriver().unscripted;
}

void AnswerMessageBoxes(std::vector<int> answers) {
    Driver& d = TheDriver();
    d.armed = true;
    // New answers go behind those still waiting: with 1 left over, adding 6 and 7 gives 1, 6, 7.
    d.answers.insert(d.answers.end(), answers.begin(), answers.end());
}

// Drops waiting scripts as well as answers; the log and the counters stay.
void DropPendingAnswers() {
    TheDriver().answers.clear();
    TheDriver().scripts.clear();
}

// Refers to the live log, so the next message box may move its elements. Copy what must outlast
// it.
const std::vector<MessageBoxShown>& MessageBoxLog() {
    return TheDriver().log;
}

void ClearMessageBoxLog() {
    TheDriver().log.clear();
}

int BeepCount() {
    return TheDriver().beeps;
}

// Searches direct children only, in creation order, so the first of several controls with the same
// id wins. Id 0 stands for the dialog itself, which lets steps address it like a control.
HWND Control(HWND dialog, int id) {
    if (id == 0) {
        return dialog;
    }
    WindowImpl* impl = FindImpl(dialog);
    if (impl == nullptr) {
        return nullptr;
    }
    for (WindowImpl* child : impl->children) {
        if (child->id == static_cast<UINT>(id)) {
            return child->hwnd;
        }
    }
    return nullptr;
}

namespace {

// The widget under a client point of the window (the window itself where no child is), and the point on
// screen.
struct PointTarget {
    QWidget* widget = nullptr;
    QPoint global;
};

PointTarget TargetAt(HWND window, POINT client) {
    QWidget* w = WidgetOf(window);
    if (w == nullptr) {
        return {};
    }
    const QPoint at(client.x, client.y);
    // childAt gives the innermost visible child, such as a widget inside a control, and null where
    // only the window itself lies.
    QWidget* target = w->childAt(at);
    return PointTarget{target != nullptr ? target : w, w->mapToGlobal(at)};
}

} // namespace

void MouseClick(HWND window, POINT client, int button) {
    TheDriver().armed = true;
    const auto [target, global] = TargetAt(window, client);
    if (target == nullptr) {
        return;
    }
    // The event needs the point three times: relative to the receiving child, to its top-level
    // window and to the screen. All come from the one global point, so they agree even for nested
    // children.
    const QPoint local = target->mapFromGlobal(global);
    const QPoint scene = target->window()->mapFromGlobal(global);
    const Qt::MouseButton b = button == 1 ? Qt::RightButton : button == 2 ? Qt::MiddleButton : Qt::LeftButton;
    QMouseEvent press(QEvent::MouseButtonPress, local, scene, global, b, b, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // Handling the press may have destroyed the window; the release is then left out.
    if (FindImpl(window) == nullptr) {
        return;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, local, scene, global, b, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void MouseClick(HWND dialog, int id) {
    HWND control = Control(dialog, id);
    QWidget* w = WidgetOf(control);
    if (w == nullptr) {
        return;
    }
    const QPoint p = ClickPoint(w);
    MouseClick(control, POINT{p.x(), p.y()}, 0);
}

void MouseWheel(HWND window, POINT client, int notches) {
    const auto [target, global] = TargetAt(window, client);
    if (target == nullptr) {
        return;
    }
    // Qt counts 120 units of angle per wheel notch, so 2 notches give 240, and a negative count
    // turns the wheel towards the user.
    QWheelEvent wheel(target->mapFromGlobal(global), global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

void Key(HWND dialog, int id, UINT virtualKey) {
    TheDriver().armed = true;
    QWidget* target = KeyTarget(dialog, id);
    if (target == nullptr) {
        return;
    }
    // Edits insert the event's text, not its key, so letters and digits need one. Letters are
    // lower case because no Shift is sent: 'B' types "b". Other keys, such as Delete, carry no
    // text.
    QString text;
    if (virtualKey == win32::VK_RETURN) {
        text = QStringLiteral("\r");
    } else if (virtualKey == win32::VK_ESCAPE) {
        text = QStringLiteral("\x1b");
    } else if (virtualKey >= 'A' && virtualKey <= 'Z') {
        text = QChar(char16_t(virtualKey - 'A' + 'a'));
    } else if (virtualKey >= '0' && virtualKey <= '9') {
        text = QChar(char16_t(virtualKey));
    }
    SendKey(target, virtualKey, text);
}

void Type(HWND dialog, int id, LPCTSTR text) {
    TheDriver().armed = true;
    if (QWidget* target = KeyTarget(dialog, id); target != nullptr) {
        TypeInto(target, CString(text));
    }
}

void CloseBox(HWND window) {
    if (QWidget* w = WidgetOf(window); w != nullptr) {
        // Goes through the widget's close event, so the window can still refuse to close.
        w->close();
    }
}

void Pump() {
    TheDriver().armed = true;
    PumpPending(nullptr);
}

bool PumpUntil(const std::function<bool()>& condition, int milliseconds) {
    TheDriver().armed = true;
    QElapsedTimer timer;
    timer.start();
    // A condition that already holds returns true without pumping, even with a limit of 0. It may
    // be asked twice in a pass, so it should be cheap and free of side effects. The limit is
    // looked at only between passes, so one long pass can overrun it.
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        PumpPending(nullptr);
        if (!condition()) {
            // Sleeps briefly between passes instead of spinning; an arriving event ends the sleep
            // early.
            WaitForEvents(5);
        }
    }
    return true;
}

long LoopPasses() {
    return LoopPassCount();
}

Image Grab(HWND window) {
    TheDriver().armed = true;
    Image out;
    WindowImpl* impl = FindImpl(window);
    if (impl == nullptr || impl->widget == nullptr) {
        return out;
    }
    const QImage client = impl->widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // window with just a border gets no bar.
    const bool caption = impl->IsTopLevel() && (impl->style & WS_CAPTION) == WS_CAPTION;
    const int bar = caption ? win32::FRAME_CAPTION : 0;
    QImage image(client.width(), client.height() + bar, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0));
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&image);
        if (caption) {
            painter.fillRect(QRect(0, 0, image.width(), bar), QColor(10, 36, 106));
            QFont font = impl->widget->font();
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(QColor(255, 255, 255));
            painter.drawText(QRect(6, 0, image.width() - 12, bar), Qt::AlignVCenter | Qt::AlignLeft,
                             impl->widget->windowTitle());
        }
        painter.drawImage(0, bar, client);
    }
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        // Rows are read through constScanLine and packed without gaps, so pixel (x, y) lands at y
        // * width + x: in a picture 200 wide, (3, 2) is element 403. Each element is 0xAARRGGBB.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + out.width, out.pixels.begin() + std::ptrdiff_t(y) * out.width);
    }
    return out;
}

void KeyChord(HWND window, UINT virtualKey, BYTE modifiers) {
    TheDriver().armed = true;
    QWidget* target = WidgetOf(window);
    if (target == nullptr) {
        return;
    }
    // The chord goes to the window's own widget, not to a child that had the focus.
    target->setFocus();
    Qt::KeyboardModifiers mods;
    // The flags combine, so FCONTROL | FSHIFT gives Ctrl+Shift. The modifiers travel only as state
    // in the two events, with no key presses of their own, and the events carry no text.
    mods |= (modifiers & FCONTROL) != 0 ? Qt::ControlModifier : Qt::NoModifier;
    mods |= (modifiers & FSHIFT) != 0 ? Qt::ShiftModifier : Qt::NoModifier;
    mods |= (modifiers & FALT) != 0 ? Qt::AltModifier : Qt::NoModifier;
    const int key = QtKeyOfVirtualKey(virtualKey);
    QKeyEvent press(QEvent::KeyPress, key != 0 ? key : Qt::Key_unknown, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key != 0 ? key : Qt::Key_unknown, mods);
    QApplication::sendEvent(target, &release);
}

bool MenuCommand(HWND frame, UINT id) {
    TheDriver().armed = true;
    auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(frame));
    return f != nullptr && f->ClickMenuItem(id) != FALSE;
}

// Null when any link is missing: the handle isn't a frame, there is no active frame, or that frame
// has no active view.
HWND ActiveView(HWND frame) {
    auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(frame));
    CFrameWnd* active = f != nullptr ? f->GetActiveFrame() : nullptr;
    CView* view = active != nullptr ? active->GetActiveView() : nullptr;
    return view != nullptr ? view->m_hWnd : nullptr;
}

void PrintToFile(const char* path) {
    QPrinter* printer = ApplicationPrinter();
    // Nothing here puts the printer's settings back, so they outlast the next print job.
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromUtf8(path));
}

int PreviewPageCount(HWND dialog) {
    QWidget* w = WidgetOf(dialog);
    auto* preview = w != nullptr ? w->findChild<QPrintPreviewWidget*>() : nullptr;
    // -1 means there is no preview in the window, which keeps it apart from a preview with 0
    // pages.
    return preview != nullptr ? preview->pageCount() : -1;
}

// Parses, writes the result as text and parses that again. True means equal numbers of records,
// and of entries in each; names and values aren't compared.
bool ProfileRoundTrip(const char* data, std::size_t size) {
    const auto first = ParseProfile(data, size);
    const std::string text = ProfileText(first);
    const auto second = ParseProfile(text.data(), text.size());
    if (first.size() != second.size()) {
        return false;
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].entries.size() != second[i].entries.size()) {
            return false;
        }
    }
    return true;
}

int LiveQtFonts() {
    return LiveFontFaces();
}

bool SavePng(const Image& image, const char* path) {
    if (image.width <= 0 || image.height <= 0) {
        return false;
    }
    // The QImage uses the caller's pixels without copying them, so they must stay alive until save
    // returns and hold at least width * height elements. A row takes 4 bytes per pixel: 200 pixels
    // are 800 bytes.
    QImage q(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height, image.width * 4,
             QImage::Format_ARGB32);
    return q.save(QString::fromUtf8(path), "PNG");
}

} // namespace scripted

} // namespace mfc
