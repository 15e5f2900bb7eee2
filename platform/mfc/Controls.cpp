// The controls of templates over Qt's widgets: their messages and notifications, and the library's
// control classes.

#include "platform/mfc/Controls.h"

#include "platform/mfc/App.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

namespace mfc {

namespace {

// The Windows number of the message that asks for a row's rectangle; ListImpl::Default answers it.
constexpr UINT LB_GETITEMRECT = 0x0198;

// What an HICON points to in this layer. LoadImageW and CreateIconFromPixels allocate one with new
// and DestroyIcon deletes it, so a handle from anywhere else must not reach the casts in this
// code. The size is kept beside the icon because a button has to be told how large to draw it.
struct IconData {
    QIcon icon;
    QSize size;
};

// Orders texts by their case-folded UTF-16 units, with no locale rules. When one text is the start
// of the other, the shorter sorts first: "Map" against "map 2" matches for three units, then 3 < 5
// makes it less. Equal texts give false both ways, which SortedRow relies on.
bool LessFolded(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const WCHAR x = win32::FoldCase(a[i].unicode());
        const WCHAR y = win32::FoldCase(b[i].unicode());
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

// An empty prefix matches any text, since the loop has nothing to compare. The size test comes
// first so that text[i] stays in range.
bool StartsFolded(const QString& text, const QString& prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (win32::FoldCase(text[i].unicode()) != win32::FoldCase(prefix[i].unicode())) {
            return false;
        }
    }
    return true;
}

// With the sizes equal, a prefix match covers the whole text.
bool EqualsFolded(const QString& a, const QString& b) {
    return a.size() == b.size() && StartsFolded(a, b);
}

// The text a message carries as a pointer in lParam, read up to its terminating zero. A null
// pointer gives an empty string, so a WM_SETTEXT without text clears the control.
QString TextParam(LPARAM lParam) {
    return lParam != 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) : QString();
}

// The row a sorted list puts the text at: after every row that does not sort after it.
int SortedRow(const QStringList& rows, const QString& text) {
    // For the rows "Alpha", "bravo" and the new text "Bravo", neither row sorts after it, so the
    // scan runs to 2 and the text lands behind its equal. The rows must already be in order,
    // because the scan stops at the first one that sorts after the text.
    int row = 0;
    while (row < rows.size() && !LessFolded(text, rows[row])) {
        ++row;
    }
    return row;
}

// LB_FINDSTRING / CB_FINDSTRING: from the row after `startAfter`, wrapping once round the list.
int FindRow(const QStringList& rows, WPARAM startAfter, const QString& text, bool exact) {
    const int count = static_cast<int>(rows.size());
    if (count == 0) {
        return -1;
    }
    // The index arrives as an unsigned WPARAM, so it is read back as signed to recover -1, which
    // means "from the top".
    int start = static_cast<int>(static_cast<std::intptr_t>(startAfter));
    // With 5 rows and startAfter 3 the search visits 4, 0, 1, 2, 3, so the starting row itself is
    // tried last. With startAfter 4 the start becomes 5, which the modulo below turns into row 0.
    // An index outside the list starts at row 0.
    start = start < 0 || start >= count ? 0 : start + 1;
    for (int i = 0; i < count; ++i) {
        const int row = (start + i) % count;
        if (exact ? EqualsFolded(rows[row], text) : StartsFolded(rows[row], text)) {
            return row;
        }
    }
    // -1 stands for "not found" and goes back unchanged as the result of the find messages.
    return -1;
}

// ---- Buttons

class LayerRadioButton : public QRadioButton {
public:
    // Qt's own exclusivity would join all the radio buttons of one parent into a single group. It
    // is turned off because a dialog can hold several runs, which ButtonImpl::CheckInRun separates
    // by WS_GROUP.
    explicit LayerRadioButton(bool autoRadio, QWidget* parent) : QRadioButton(parent), automatic(autoRadio) {
        setAutoExclusive(false);
    }

protected:
    // Qt calls this on a click, before it emits clicked. A button that is not automatic keeps its
    // state, and the program changes it with BM_SETCHECK after hearing of the click. The other
    // buttons of the run are cleared later, in ButtonImpl::OnClicked.
    void nextCheckState() override {
        if (automatic) {
            setChecked(true);
        }
    }

private:
    bool automatic;
};

// A check box whose click changes the mark only for the automatic styles; otherwise the click is
// just reported and the mark waits for BM_SETCHECK.
class LayerCheckBox : public QCheckBox {
public:
    LayerCheckBox(bool autoCheck, QWidget* parent) : QCheckBox(parent), automatic(autoCheck) {}

protected:
    void nextCheckState() override {
        if (automatic) {
            QCheckBox::nextCheckState();
        }
    }

private:
    bool automatic;
};

// Serves plain push buttons as well as check boxes and radio buttons drawn as push buttons
// (BS_PUSHLIKE). checkBox makes it able to stay down; autoCheck lets a click toggle it.
class LayerPushButton : public QPushButton {
public:
    LayerPushButton(bool checkBox, bool autoCheck, QWidget* parent)
        : QPushButton(parent), automatic(autoCheck) {
        setCheckable(checkBox);
        // In a QDialog, Qt makes push buttons auto-default, so that Enter presses whichever has
        // the focus. That is switched off here, leaving the choice of a default button to other
        // code.
        setAutoDefault(false);
    }

protected:
    void nextCheckState() override {
        if (automatic) {
            QPushButton::nextCheckState();
        }
    }

private:
    bool automatic;
};

// One implementation for push buttons, check boxes, radio buttons and group boxes, told apart by
// the type bits of style. Clicks go from Qt through OnClicked to Notify, and messages come in
// through Default. The style must be set before Make, which picks the Qt class from it. For a
// group box, button stays null and just widget is set, hence the null tests throughout Default.
class ButtonImpl : public WindowImpl {
public:
    ButtonImpl() : WindowImpl(Kind::BUTTON) {}

    // The type is a number within the masked bits, not a set of flags, so it has to be compared as
    // a whole.
    DWORD Type() const { return style & BS_TYPEMASK; }
    bool IsRadio() const { return Type() == BS_RADIOBUTTON || Type() == BS_AUTORADIOBUTTON; }
    bool IsPush() const { return Type() == BS_PUSHBUTTON || Type() == BS_DEFPUSHBUTTON; }

    void Make(QWidget* parentWidget, const QString& text) {
        const DWORD type = Type();
        const bool pushLike = (style & BS_PUSHLIKE) != 0;
        switch (type) {
            case BS_GROUPBOX: {
                auto* box = new QGroupBox(text, parentWidget);
                // The controls inside the frame are siblings of the group box, not its children.
                // Without this attribute a box lying above them would take their mouse clicks.
                box->setAttribute(Qt::WA_TransparentForMouseEvents);
                box->setFocusPolicy(Qt::NoFocus);
                widget = box;
                // Returns before the clicked connection at the end, as a group box has no button
                // to connect.
                return;
            }
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE:
                if (pushLike) {
                    // A push-like button has two states, so the three-state styles toggle between
                    // up and down here and BM_GETCHECK cannot report BST_INDETERMINATE for them.
                    button = new LayerPushButton(true, type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE,
                                                 parentWidget);
                } else {
                    auto* box =
                        new LayerCheckBox(type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE, parentWidget);
                    box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
                    button = box;
                }
                break;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                if (pushLike) {
                    // Not automatic even for BS_AUTORADIOBUTTON: a toggling button would come up
                    // again on a second click. CheckInRun presses it down instead.
                    button = new LayerPushButton(true, false, parentWidget);
                } else {
                    button = new LayerRadioButton(type == BS_AUTORADIOBUTTON, parentWidget);
                }
                break;
            default:
                button = new LayerPushButton(false, false, parentWidget);
                break;
        }
        // An icon button gets no text, here or in WM_SETTEXT, because Qt would draw it beside the
        // icon.
        if ((style & BS_ICON) == 0) {
            button->setText(text);
        }
        widget = button;
        // The clicked signal comes from the user or from click(), not from setChecked, so
        // BM_SETCHECK does not pass through OnClicked. Context() ties the connection's life to
        // that object: Qt drops the connection when it is destroyed.
        QObject::connect(button, &QAbstractButton::clicked, Context(), [this] { OnClicked(); });
    }

    // The run is brought up to date before the notification, so a handler of BN_CLICKED that asks
    // for the checks already sees the new choice.
    void OnClicked() {
        if (Type() == BS_AUTORADIOBUTTON) {
            CheckInRun();
        }
        Notify(BN_CLICKED);
    }

    // Checks this radio button and clears the others of its run (WS_GROUP to the next WS_GROUP).
    void CheckInRun() {
        if (parent == nullptr) {
            return;
        }
        // The parent's children in their stored order decide the run. Take A (WS_GROUP), B, C, D
        // (WS_GROUP), E: a click on C walks back to A, then forward over A, B and C, and stops at
        // D. The button must be in this list, otherwise nothing changes.
        std::vector<WindowImpl*>& siblings = parent->children;
        auto self = std::find(siblings.begin(), siblings.end(), this);
        if (self == siblings.end()) {
            return;
        }
        auto first = self;
        // The walk also ends at the first child, which opens a run even without WS_GROUP.
        while (first != siblings.begin() && ((*first)->style & WS_GROUP) == 0) {
            --first;
        }
        for (auto it = first; it != siblings.end(); ++it) {
            // The first member is exempt, since its own WS_GROUP is what opens the run and would
            // end the loop at once.
            if (it != first && ((*it)->style & WS_GROUP) != 0) {
                break;
            }
            // Children of other kinds inside the run give null here and are passed over; they
            // neither end the run nor change. IsRadio does the same for push buttons and check
            // boxes.
            auto* other = dynamic_cast<ButtonImpl*>(*it);
            if (other != nullptr && other != this && other->IsRadio() && other->button != nullptr) {
                // quiet is a counter rather than a flag, so nested changes by the program balance
                // out. Each raise needs its matching lowering on the same object, here the other
                // button and not this one.
                ++other->quiet;
                other->button->setChecked(false);
                --other->quiet;
            }
        }
        ++quiet;
        // A round radio button has already been checked by nextCheckState; a push-like one has
        // not, and gets its state here.
        button->setChecked(true);
        --quiet;
    }

    // Answers the button messages over the Qt widget and hands the rest to WindowImpl. Every case
    // has to cope with a null button, which is what a group box has.
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case BM_GETCHECK:
                // Only QCheckBox knows the third state. Radio buttons and push-like buttons fall
                // through to isChecked, which a plain push button answers with false.
                if (auto* box = dynamic_cast<QCheckBox*>(button); box != nullptr) {
                    return box->checkState() == Qt::Checked            ? BST_CHECKED
                           : box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                                       : BST_UNCHECKED;
                }
                return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            case BM_SETCHECK:
                if (button != nullptr && button->isCheckable()) {
                    ++quiet;
                    // A box without the third state takes the other branch, where any value but
                    // BST_UNCHECKED checks it, BST_INDETERMINATE included.
                    if (auto* box = dynamic_cast<QCheckBox*>(button); box != nullptr && box->isTristate()) {
                        box->setCheckState(wParam == BST_CHECKED         ? Qt::Checked
                                           : wParam == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                                         : Qt::Unchecked);
                    } else {
                        button->setChecked(wParam != BST_UNCHECKED);
                    }
                    --quiet;
                }
                return 0;
            case BM_CLICK:
                if (button != nullptr && button->isEnabled()) {
                    // Runs the same path as a mouse click: nextCheckState, then the clicked
                    // signal, then OnClicked and BN_CLICKED.
                    button->click();
                }
                return 0;
            case BM_SETIMAGE: {
                if (wParam != IMAGE_ICON || button == nullptr) {
                    return 0;
                }
                // The previous handle goes back to the sender, because the button does not own the
                // icons it shows and never deletes one. QIcon is copied into the Qt button, while
                // the handle itself is kept for BM_GETIMAGE.
                HICON previous = icon;
                icon = reinterpret_cast<HICON>(lParam);
                auto* data = static_cast<IconData*>(icon);
                button->setIcon(data != nullptr ? data->icon : QIcon());
                if (data != nullptr) {
                    button->setIconSize(data->size);
                }
                return reinterpret_cast<LRESULT>(previous);
            }
            case BM_GETIMAGE:
                return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(icon) : 0;
            case WM_SETTEXT:
                if (auto* box = dynamic_cast<QGroupBox*>(widget); box != nullptr) {
                    box->setTitle(TextParam(lParam));
                } else if (button != nullptr && (style & BS_ICON) == 0) {
                    button->setText(TextParam(lParam));
                }
                return TRUE;
            case WM_GETTEXT:
            case WM_GETTEXTLENGTH: {
                QString text;
                if (auto* box = dynamic_cast<QGroupBox*>(widget); box != nullptr) {
                    text = box->title();
                } else if (button != nullptr) {
                    text = button->text();
                }
                // Both messages use the same text, so the length matches what WM_GETTEXT copies.
                // It counts UTF-16 units without the terminating zero.
                return message == WM_GETTEXT ? CopyText(text, wParam, lParam) : text.size();
            }
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }

    QAbstractButton* button = nullptr;
    HICON icon = nullptr;
};

// ---- Statics

class StaticImpl : public WindowImpl {
public:
    StaticImpl() : WindowImpl(Kind::STATIC) {}

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        auto* label = static_cast<QLabel*>(widget);
        switch (message) {
            case WM_SETTEXT:
                label->setText(TextParam(lParam));
                return TRUE;
            case WM_GETTEXT:
                return CopyText(label->text(), wParam, lParam);
            case WM_GETTEXTLENGTH:
                return label->text().size();
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }
};

// ---- Edits

class EditImpl : public WindowImpl {
public:
    EditImpl() : WindowImpl(Kind::EDIT) {}

    void Make(QWidget* parentWidget, const QString& text) {
        if ((style & ES_MULTILINE) != 0) {
            multi = new QPlainTextEdit(parentWidget);
            // Tab moves on to the next control of the dialog instead of being typed into the text.
            multi->setTabChangesFocus(true);
            multi->setReadOnly((style & ES_READONLY) != 0);
            // Either horizontal scrolling style turns wrapping off. ES_AUTOHSCROLL alone gives
            // long lines without a scroll bar, since the bar depends on WS_HSCROLL.
            multi->setLineWrapMode((style & (WS_HSCROLL | ES_AUTOHSCROLL)) != 0
                                       ? QPlainTextEdit::NoWrap
                                       : QPlainTextEdit::WidgetWidth);
            multi->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
            multi->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
            // The first text is set before the signal is connected, so creating the control sends
            // no EN_CHANGE. The single-line branch gets the same effect by passing the text to the
            // constructor.
            multi->setPlainText(text);
            QObject::connect(multi, &QPlainTextEdit::textChanged, Context(), [this] { Notify(EN_CHANGE); });
            widget = multi;
        } else {
            line = new QLineEdit(text, parentWidget);
            line->setReadOnly((style & ES_READONLY) != 0);
            if ((style & ES_PASSWORD) != 0) {
                line->setEchoMode(QLineEdit::Password);
            }
            if ((style & ES_NUMBER) != 0) {
                // The validator holds back what is typed or pasted; text set by the program
                // through WM_SETTEXT is not checked by it. The line edit is its parent and deletes
                // it.
                line->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), line));
            }
            QObject::connect(line, &QLineEdit::textChanged, Context(), [this] { Notify(EN_CHANGE); });
            widget = line;
        }
    }

    // The text with Windows line ends. Qt separates lines with "\n", so two lines "a" and "b" hold
    // 3 units inside the widget but come back as 4. WM_GETTEXTLENGTH measures this converted text,
    // so a buffer sized from it fits. Make must have run, or both pointers are null.
    QString Text() const {
        if (line != nullptr) {
            return line->text();
        }
        QString text = multi->toPlainText();
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return text;
    }

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_SETTEXT: {
                QString text = TextParam(lParam);
                if (line != nullptr) {
                    line->setText(text);
                } else {
                    // The reverse of the conversion in Text(), so text that is read and written
                    // back does not gain extra line breaks.
                    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                    multi->setPlainText(text);
                }
                return TRUE;
            }
            case WM_GETTEXT:
                return CopyText(Text(), wParam, lParam);
            case WM_GETTEXTLENGTH:
                return Text().size();
            case EM_SETSEL: {
                // Both ends are read as signed, because negative values carry a meaning: a
                // negative start removes the selection, and a negative end selects up to the end
                // of the text.
                const int start = static_cast<int>(static_cast<std::intptr_t>(wParam));
                const int end = static_cast<int>(lParam);
                if (line != nullptr) {
                    if (start < 0) {
                        line->deselect();
                    } else if (end < 0) {
                        line->setSelection(start, static_cast<int>(line->text().size()) - start);
                    } else {
                        // Qt wants a start and a length, the message gives two positions: 2 and 5
                        // select 3 units from position 2.
                        line->setSelection(start, end - start);
                    }
                } else if (start == 0 && end < 0) {
                    multi->selectAll();
                }
                return 0;
            }
            case EM_LIMITTEXT:
                if (line != nullptr) {
                    // Zero asks for the largest limit. The number of units, not bytes, is limited.
                    line->setMaxLength(wParam == 0 ? 0x7FFFFFFE : static_cast<int>(wParam));
                }
                return 0;
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }

    QLineEdit* line = nullptr;
    QPlainTextEdit* multi = nullptr;
};

// ---- List boxes

class ListImpl : public WindowImpl {
public:
    ListImpl() : WindowImpl(Kind::LISTBOX) {}

    void Make(QWidget* parentWidget) {
        list = new QListWidget(parentWidget);
        // LBS_MULTIPLESEL is tested first and wins when both styles are set: each click then
        // toggles one row, without Shift or Ctrl.
        if ((style & LBS_MULTIPLESEL) != 0) {
            list->setSelectionMode(QAbstractItemView::MultiSelection);
        } else if ((style & LBS_EXTENDEDSEL) != 0) {
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        } else {
            list->setSelectionMode(QAbstractItemView::SingleSelection);
        }
        list->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        QObject::connect(list, &QListWidget::itemSelectionChanged, Context(), [this] {
            if ((style & LBS_NOTIFY) != 0) {
                Notify(LBN_SELCHANGE);
            }
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, Context(), [this] {
            if ((style & LBS_NOTIFY) != 0) {
                Notify(LBN_DBLCLK);
            }
        });
        widget = list;
    }

    // Both multiple styles count. Several messages answer LB_ERR or act differently depending on
    // this, so it has to agree with the modes set in Make.
    bool Multiple() const { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

    // Copies the text of every row, so a search or a sorted insertion costs time in proportion to
    // the length of the list.
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) {
            rows.push_back(list->item(i)->text());
        }
        return rows;
    }

    // Compared as signed, so that an index of -1 is refused instead of passing as a huge positive
    // number.
    bool ValidRow(WPARAM index) const {
        return static_cast<std::intptr_t>(index) >= 0 && static_cast<std::intptr_t>(index) < list->count();
    }

    // The row must already be checked: it is returned as the new index without asking Qt where the
    // item went.
    int Insert(int row, const QString& text) {
        ++quiet;
        list->insertItem(row, text);
        --quiet;
        return row;
    }

    // Selects one row and drops all others, or selects nothing for a row out of range. Clearing
    // does not reset Qt's current row, which is why LB_GETCURSEL looks at the selected items of a
    // single-selection list.
    void SelectOnly(int row) {
        ++quiet;
        list->clearSelection();
        if (row >= 0 && row < list->count()) {
            list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            list->scrollToItem(list->item(row));
        }
        --quiet;
    }

    // Selects as a user would: quiet is not raised here, so itemSelectionChanged runs as it does
    // after a click. In a multiple-selection list the row is toggled and the others stay. A row
    // beyond the end is ignored.
    void UserSelect(int row) override {
        if (row < 0) {
            list->clearSelection();
        } else if (row < list->count()) {
            list->setCurrentRow(row, Multiple() ? QItemSelectionModel::Toggle
                                                : QItemSelectionModel::ClearAndSelect);
        }
    }

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case LB_ADDSTRING: {
                const QString text = TextParam(lParam);
                // The index returned is where the text ended up, which in a sorted list need not
                // be the end. Callers that keep data by row must use it.
                return Insert((style & LBS_SORT) != 0 ? SortedRow(Rows(), text) : list->count(), text);
            }
            case LB_INSERTSTRING: {
                const std::intptr_t row = static_cast<std::intptr_t>(wParam);
                // A row equal to the count is allowed and appends; a negative one appends too.
                // LBS_SORT is not looked at, so this message can break the order that SortedRow
                // relies on.
                if (row > list->count()) {
                    return LB_ERR;
                }
                return Insert(row < 0 ? list->count() : static_cast<int>(row), TextParam(lParam));
            }
            case LB_DELETESTRING:
                if (!ValidRow(wParam)) {
                    return LB_ERR;
                }
                ++quiet;
                // takeItem removes the row from the list and gives up its ownership, so the item
                // must be deleted here.
                delete list->takeItem(static_cast<int>(wParam));
                --quiet;
                return list->count();
            case LB_RESETCONTENT:
                ++quiet;
                list->clear();
                --quiet;
                return 0;
            case LB_GETCOUNT:
                return list->count();
            case LB_SETCURSEL:
                // A negative index is the request to clear the selection. It returns LB_ERR even
                // though it succeeds, so that result alone does not mean failure. An index past
                // the end returns the same but leaves the selection alone.
                if (static_cast<std::intptr_t>(wParam) < 0) {
                    SelectOnly(-1);
                    return LB_ERR;
                }
                if (!ValidRow(wParam)) {
                    return LB_ERR;
                }
                SelectOnly(static_cast<int>(wParam));
                return static_cast<LRESULT>(wParam);
            case LB_GETCURSEL: {
                if (Multiple()) {
                    // With several rows selected there is no single answer, so the row that has
                    // the keyboard position is given; it need not be selected.
                    return list->currentRow();
                }
                const QList<QListWidgetItem*> selected = list->selectedItems();
                return selected.isEmpty() ? LB_ERR : list->row(selected.front());
            }
            case LB_SETSEL: {
                if (!Multiple()) {
                    return LB_ERR;
                }
                // The row comes in lParam and the on/off value in wParam, the other way round from
                // most row messages. A negative row applies to the whole list.
                const std::intptr_t row = static_cast<std::intptr_t>(lParam);
                ++quiet;
                if (row < 0) {
                    for (int i = 0; i < list->count(); ++i) {
                        list->item(i)->setSelected(wParam != 0);
                    }
                } else if (row < list->count()) {
                    list->item(static_cast<int>(row))->setSelected(wParam != 0);
                }
                --quiet;
                return row < list->count() ? 0 : LB_ERR;
            }
            case LB_GETSEL:
                return ValidRow(wParam) ? (list->item(static_cast<int>(wParam))->isSelected() ? 1 : 0)
                                        : LB_ERR;
            case LB_GETSELCOUNT:
                return Multiple() ? static_cast<LRESULT>(list->selectedItems().size()) : LB_ERR;
            case LB_GETSELITEMS: {
                if (!Multiple()) {
                    return LB_ERR;
                }
                auto* out = reinterpret_cast<int*>(lParam);
                LRESULT n = 0;
                // Writes the selected rows in ascending order, at most wParam of them, and returns
                // how many were written. With rows 1, 4 and 6 selected and room for 2, it writes 1
                // and 4. A null buffer gives 0.
                for (int i = 0; i < list->count() && n < static_cast<LRESULT>(wParam) && out != nullptr;
                     ++i) {
                    if (list->item(i)->isSelected()) {
                        out[n++] = i;
                    }
                }
                return n;
            }
            case LB_GETTEXT:
                if (!ValidRow(wParam)) {
                    return LB_ERR;
                }
                // The message carries no buffer size, so the largest limit is passed. The sender
                // must ask LB_GETTEXTLEN first and provide one unit more, as ItemText does.
                return CopyText(list->item(static_cast<int>(wParam))->text(), 0x7FFFFFFF, lParam);
            case LB_GETTEXTLEN:
                return ValidRow(wParam) ? list->item(static_cast<int>(wParam))->text().size() : LB_ERR;
            case LB_FINDSTRING:
            case LB_FINDSTRINGEXACT:
                return FindRow(Rows(), wParam, TextParam(lParam), message == LB_FINDSTRINGEXACT);
            case LB_SELECTSTRING: {
                const int row = FindRow(Rows(), wParam, TextParam(lParam), false);
                // The row is selected only in a single-selection list; a multiple-selection list
                // just reports the match.
                if (row >= 0 && !Multiple()) {
                    SelectOnly(row);
                }
                return row;
            }
            case LB_GETTOPINDEX: {
                // The row under a point just inside the top left corner is the first visible one.
                // An empty list has none there and answers 0.
                QListWidgetItem* top = list->itemAt(QPoint(1, 1));
                return top != nullptr ? list->row(top) : 0;
            }
            case LB_SETTOPINDEX:
                if (!ValidRow(wParam)) {
                    return LB_ERR;
                }
                list->scrollToItem(list->item(static_cast<int>(wParam)), QAbstractItemView::PositionAtTop);
                return 0;
            case LB_GETITEMRECT: {
                if (!ValidRow(wParam) || lParam == 0) {
                    return LB_ERR;
                }
                const QRect r = list->visualItemRect(list->item(static_cast<int>(wParam)));
                // Qt gives the rectangle relative to the scrolled viewport, which lies inside the
                // frame. It is moved to the coordinates of the list widget itself.
                const QPoint origin = list->viewport()->mapTo(list, r.topLeft());
                *reinterpret_cast<RECT*>(lParam) =
                    RECT{origin.x(), origin.y(), origin.x() + r.width(), origin.y() + r.height()};
                return 0;
            }
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }

    QListWidget* list = nullptr;
};

// ---- Combo boxes: a Qt combo box, or for CBS_SIMPLE an edit over a list that is always open.

class ComboImpl : public WindowImpl {
public:
    ComboImpl() : WindowImpl(Kind::COMBOBOX) {}

    // The two low style bits hold the combo type as a number, so CBS_DROPDOWNLIST (3) is not a mix
    // of the flags 1 and 2.
    DWORD Type() const { return style & 3; }

    void Make(QWidget* parentWidget, int editHeight) {
        if (Type() == CBS_SIMPLE) {
            auto* box = new QWidget(parentWidget);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            edit = new QLineEdit(box);
            edit->setFixedHeight(editHeight);
            simpleList = new QListWidget(box);
            simpleList->setSelectionMode(QAbstractItemView::SingleSelection);
            simpleList->setFocusPolicy(Qt::ClickFocus);
            layout->addWidget(edit);
            layout->addWidget(simpleList, 1);
            // Focus given to the container goes on to the edit, since the container itself takes
            // no typing.
            box->setFocusProxy(edit);
            // textEdited fires for typing only, so the setText calls in this class do not send
            // CBN_EDITCHANGE.
            QObject::connect(edit, &QLineEdit::textEdited, Context(), [this] { Notify(CBN_EDITCHANGE); });
            QObject::connect(simpleList, &QListWidget::currentRowChanged, Context(), [this](int row) {
                // Changes made through Insert, Select and the messages raise quiet, and end here
                // without touching the edit or notifying the parent.
                if (quiet > 0) {
                    return;
                }
                ++quiet;
                // The chosen text is in the edit before the parent hears of it, so a handler can
                // read it with WM_GETTEXT. No current row leaves the edit empty.
                edit->setText(row >= 0 ? simpleList->item(row)->text() : QString());
                --quiet;
                Notify(CBN_SELCHANGE);
                Notify(CBN_SELENDOK);
            });
            widget = box;
            return;
        }
        combo = new QComboBox(parentWidget);
        combo->setEditable(Type() == CBS_DROPDOWN);
        // Otherwise Qt would add the typed text as a new row when Enter is pressed.
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->isEditable()) {
            // Qt completes typed text from the rows by default; without a completer the edit holds
            // just what was typed.
            combo->setCompleter(nullptr);
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, Context(),
                             [this] { Notify(CBN_EDITCHANGE); });
        }
        // activated comes from a choice by the user, even of the row already current, and not from
        // setCurrentIndex. That is why UserSelect has to notify by itself.
        QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), Context(), [this] {
            Notify(CBN_SELCHANGE);
            Notify(CBN_SELENDOK);
        });
        widget = combo;
    }

    // CreateControl sets the focus policy on this widget. For CBS_SIMPLE that is the edit, while
    // the list below keeps its click-only policy and stays out of the Tab order.
    QWidget* FocusTarget() override { return edit != nullptr ? static_cast<QWidget*>(edit) : widget; }

    int Count() const { return combo != nullptr ? combo->count() : simpleList->count(); }
    // The row must be valid: for a simple box, item() returns null beyond the end and would be
    // dereferenced.
    QString Row(int row) const {
        return combo != nullptr ? combo->itemText(row) : simpleList->item(row)->text();
    }
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < Count(); ++i) {
            rows.push_back(Row(i));
        }
        return rows;
    }
    int Current() const { return combo != nullptr ? combo->currentIndex() : simpleList->currentRow(); }
    bool ValidRow(WPARAM index) const {
        return static_cast<std::intptr_t>(index) >= 0 && static_cast<std::intptr_t>(index) < Count();
    }

    int Insert(int row, const QString& text) {
        ++quiet;
        if (combo != nullptr) {
            // Qt selects the first row of an empty box and shows it; the library's box stays as it was.
            const int before = combo->currentIndex();
            // Going back to index -1 empties the edit field as well, so the text typed so far is
            // saved here and put back below.
            const QString shown = combo->isEditable() ? combo->currentText() : QString();
            combo->insertItem(row, text);
            if (before < 0) {
                combo->setCurrentIndex(-1);
                if (combo->isEditable()) {
                    combo->setEditText(shown);
                }
            }
        } else {
            const int before = simpleList->currentRow();
            simpleList->insertItem(row, text);
            if (before < 0) {
                simpleList->setCurrentRow(-1);
            }
        }
        --quiet;
        return row;
    }

    // Selects a row as the program does, without telling the parent; -1 clears the selection. For
    // a simple box the handler in Make returns early while quiet is raised, so the edit has to be
    // filled here.
    void Select(int row) {
        ++quiet;
        if (combo != nullptr) {
            combo->setCurrentIndex(row);
        } else {
            simpleList->setCurrentRow(row);
            edit->setText(row >= 0 ? simpleList->item(row)->text() : QString());
        }
        --quiet;
    }

    // Selects as a user would, with notifications. For a simple box, setCurrentRow emits
    // currentRowChanged and the handler in Make does the rest; choosing the row that is already
    // current therefore sends nothing.
    void UserSelect(int row) override {
        if (combo != nullptr) {
            combo->setCurrentIndex(row);
            Notify(CBN_SELCHANGE);
            Notify(CBN_SELENDOK);
        } else {
            simpleList->setCurrentRow(row);
        }
    }

    // What the box shows: the contents of the edit field, which need not match any row, or the
    // current row's text in a drop-down list.
    QString Text() const {
        if (edit != nullptr) {
            return edit->text();
        }
        return combo->currentText();
    }

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case CB_ADDSTRING: {
                const QString text = TextParam(lParam);
                return Insert((style & CBS_SORT) != 0 ? SortedRow(Rows(), text) : Count(), text);
            }
            case CB_INSERTSTRING: {
                const std::intptr_t row = static_cast<std::intptr_t>(wParam);
                // As in the list box, a row equal to the count or a negative one appends, and
                // CBS_SORT is not applied.
                if (row > Count()) {
                    return CB_ERR;
                }
                return Insert(row < 0 ? Count() : static_cast<int>(row), TextParam(lParam));
            }
            case CB_DELETESTRING:
                if (!ValidRow(wParam)) {
                    return CB_ERR;
                }
                ++quiet;
                if (combo != nullptr) {
                    combo->removeItem(static_cast<int>(wParam));
                } else {
                    delete simpleList->takeItem(static_cast<int>(wParam));
                }
                --quiet;
                return Count();
            case CB_RESETCONTENT:
                ++quiet;
                if (combo != nullptr) {
                    combo->clear();
                } else {
                    simpleList->clear();
                    // The edit is cleared by hand, because the list's handler does nothing while
                    // quiet is raised.
                    edit->clear();
                }
                --quiet;
                return 0;
            case CB_GETCOUNT:
                return Count();
            case CB_GETCURSEL:
                return Current();
            case CB_SETCURSEL:
                // Any bad index clears the selection here, including one past the end.
                // LB_SETCURSEL differs: it keeps its selection for an index that is too large.
                if (static_cast<std::intptr_t>(wParam) < 0 || !ValidRow(wParam)) {
                    Select(-1);
                    return CB_ERR;
                }
                Select(static_cast<int>(wParam));
                return static_cast<LRESULT>(wParam);
            case CB_GETLBTEXT:
                return ValidRow(wParam) ? CopyText(Row(static_cast<int>(wParam)), 0x7FFFFFFF, lParam)
                                        : CB_ERR;
            case CB_GETLBTEXTLEN:
                return ValidRow(wParam) ? Row(static_cast<int>(wParam)).size() : CB_ERR;
            case CB_FINDSTRING:
            case CB_FINDSTRINGEXACT:
                return FindRow(Rows(), wParam, TextParam(lParam), message == CB_FINDSTRINGEXACT);
            case CB_SELECTSTRING: {
                const int row = FindRow(Rows(), wParam, TextParam(lParam), false);
                // Without a match the current selection stays as it was.
                if (row >= 0) {
                    Select(row);
                }
                return row;
            }
            case CB_SHOWDROPDOWN:
                if (combo != nullptr) {
                    if (wParam != 0) {
                        combo->showPopup();
                    } else {
                        combo->hidePopup();
                    }
                }
                return TRUE;
            case CB_GETDROPPEDSTATE:
                if (combo == nullptr) {
                    // The list of a simple box cannot close, so it counts as dropped whenever it
                    // is on screen.
                    return simpleList->isVisible() ? TRUE : FALSE;
                }
                return combo->view() != nullptr && combo->view()->isVisible() ? TRUE : FALSE;
            case WM_SETTEXT:
                if (edit != nullptr) {
                    ++quiet;
                    edit->setText(TextParam(lParam));
                    --quiet;
                    return TRUE;
                }
                if (combo->isEditable()) {
                    ++quiet;
                    combo->setEditText(TextParam(lParam));
                    --quiet;
                    return TRUE;
                }
                // A drop-down list has no edit field, so its text cannot be set; it changes by
                // selecting a row.
                return CB_ERR;
            case WM_GETTEXT:
                return CopyText(Text(), wParam, lParam);
            case WM_GETTEXTLENGTH:
                return Text().size();
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }

    QComboBox* combo = nullptr;
    QLineEdit* edit = nullptr;
    QListWidget* simpleList = nullptr;
};

// ---- Sliders

class SliderImpl : public WindowImpl {
public:
    SliderImpl() : WindowImpl(Kind::SLIDER) {}

    void Make(QWidget* parentWidget) {
        slider = new QSlider((style & TBS_VERT) != 0 ? Qt::Vertical : Qt::Horizontal, parentWidget);
        // The range before any message sets another. It is set ahead of the connections, so it
        // sends nothing.
        slider->setRange(0, 100);
        QObject::connect(slider, &QSlider::valueChanged, Context(),
                         [this](int value) { Scroll(TB_THUMBTRACK, value); });
        QObject::connect(slider, &QSlider::sliderReleased, Context(),
                         [this] { Scroll(TB_ENDTRACK, slider->value()); });
        widget = slider;
    }

    // Sends the code in the low word and the position in the high word of wParam, with the
    // slider's handle in lParam. The position is cut to 16 bits, so a parent with a wider range
    // must ask with TBM_GETPOS. It does nothing while quiet is raised or without a parent.
    void Scroll(UINT code, int value) {
        if (quiet > 0 || parent == nullptr) {
            return;
        }
        win32::SendMessageW(parent->hwnd, (style & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL,
                            MAKEWPARAM(WORD(code), WORD(value)), reinterpret_cast<LPARAM>(hwnd));
    }

    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case TBM_GETPOS:
                return slider->value();
            case TBM_SETPOS:
                ++quiet;
                slider->setValue(static_cast<int>(lParam));
                --quiet;
                return 0;
            case TBM_SETRANGE:
                // Narrowing the range can push the value inside it and make Qt emit valueChanged,
                // so every range change raises quiet, just like TBM_SETPOS.
                ++quiet;
                // Each word is read as a signed 16-bit number: a minimum of -10 arrives as 0xFFF6
                // and becomes -10 again. Limits beyond that width need TBM_SETRANGEMIN and
                // TBM_SETRANGEMAX, which use the whole lParam.
                slider->setRange(static_cast<std::int16_t>(lParam & 0xFFFF),
                                 static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
                --quiet;
                return 0;
            case TBM_SETRANGEMIN:
                ++quiet;
                slider->setMinimum(static_cast<int>(lParam));
                --quiet;
                return 0;
            case TBM_SETRANGEMAX:
                ++quiet;
                slider->setMaximum(static_cast<int>(lParam));
                --quiet;
                return 0;
            case TBM_GETRANGEMIN:
                return slider->minimum();
            case TBM_GETRANGEMAX:
                return slider->maximum();
            default:
                return WindowImpl::Default(message, wParam, lParam);
        }
    }

    QSlider* slider = nullptr;
};

// Gives the tooltip control a window handle. It makes no Qt widget; CToolTipCtrl puts the texts on
// the widgets of its tools instead.
class ToolTipImpl : public WindowImpl {
public:
    ToolTipImpl() : WindowImpl(Kind::TOOLTIP) {}
};

} // namespace

// Builds one control of a dialog template: it picks the class by name, sets the style, makes the
// widget, places it and registers the result with the dialog. The dialog must already have its
// widget, font and base units. An unknown class is logged and gives nullptr, which the caller has
// to expect.
WindowImpl* CreateControl(const DialogControl& control, WindowImpl* dialog) {
    const QString cls = ToQString(control.className);
    const QString text = ToQString(control.text);
    auto is = [&cls](const char16_t* name) { return cls.compare(ToQString(name), Qt::CaseInsensitive) == 0; };
    QWidget* parentWidget = dialog->widget;
    // Dialog units to pixels: a quarter of baseX across and an eighth of baseY down, rounded to
    // the nearest by adding half the divisor. With baseX 7, 5 units give (35 + 2) / 4 = 9; with
    // baseY 13, 14 units give (182 + 4) / 8 = 23.
    auto across = [dialog](int units) { return (units * dialog->baseX + 2) / 4; };
    auto down = [dialog](int units) { return (units * dialog->baseY + 4) / 8; };
    const int left = across(control.x);
    const int top = down(control.y);
    // The far edges are converted and then subtracted, instead of converting the size, so
    // neighbours meet exactly. With baseX 6, x 3 and cx 3 run from 5 to 9, a width of 4, and a
    // control at x 6 starts at 9. Converting the width alone would give 5 and overlap by a pixel.
    QRect rect(left, top, across(control.x + control.cx) - left, down(control.y + control.cy) - top);
    WindowImpl* impl = nullptr;
    if (is(WC_BUTTON)) {
        auto* b = new ButtonImpl();
        // In each branch the style is stored before Make, which reads it to choose the widget and
        // its settings.
        b->style = control.style;
        b->Make(parentWidget, text);
        impl = b;
    } else if (is(WC_STATIC)) {
        auto* s = new StaticImpl();
        s->style = control.style;
        auto* label = new QLabel(text, parentWidget);
        label->setWordWrap(true);
        // The low style bits hold the alignment as a number; any value other than SS_CENTER and
        // SS_RIGHT is aligned left.
        label->setAlignment(((control.style & 3) == SS_CENTER  ? Qt::AlignHCenter
                             : (control.style & 3) == SS_RIGHT ? Qt::AlignRight
                                                               : Qt::AlignLeft) |
                            Qt::AlignTop);
        s->widget = label;
        impl = s;
    } else if (is(WC_EDIT)) {
        auto* e = new EditImpl();
        e->style = control.style;
        e->Make(parentWidget, text);
        impl = e;
    } else if (is(WC_LISTBOX)) {
        auto* l = new ListImpl();
        l->style = control.style;
        l->Make(parentWidget);
        impl = l;
    } else if (is(WC_COMBOBOX)) {
        auto* c = new ComboImpl();
        c->style = control.style;
        // Twelve dialog units, but at least the font's height plus 6 pixels so that the text fits.
        // With baseY 16 and a font 15 high that is the larger of 24 and 21, so 24.
        const int editHeight =
            std::max((12 * dialog->baseY + 4) / 8, QFontMetrics(dialog->font).height() + 6);
        c->Make(parentWidget, editHeight);
        if (c->Type() != CBS_SIMPLE) {
            // The template height of a drop-down box includes its open list. The closed widget is
            // cut to one line: 200 pixels in the template become the larger of editHeight and Qt's
            // size hint. A simple box keeps the full height, since its list is in view.
            rect.setHeight(std::min(rect.height(), std::max(editHeight, c->widget->sizeHint().height())));
        }
        impl = c;
    } else if (is(WC_TRACKBAR)) {
        auto* s = new SliderImpl();
        s->style = control.style;
        s->Make(parentWidget);
        impl = s;
    } else {
        LogLayerFailure("a template control of an unknown class is left out");
        return nullptr;
    }
    impl->id = control.id;
    impl->widget->setGeometry(rect);
    if ((control.style & WS_DISABLED) != 0) {
        impl->widget->setEnabled(false);
    }
    // Labels and group boxes keep the policy they have, so they do not become stops for the Tab
    // key.
    if (impl->kind != Kind::STATIC &&
        !(impl->kind == Kind::BUTTON && (control.style & BS_TYPEMASK) == BS_GROUPBOX)) {
        QWidget* focus = impl->FocusTarget();
        // Without WS_TABSTOP a control can still be focused by a click, but Tab passes it by.
        focus->setFocusPolicy((control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // Comes last, when the id, widget, position and enabled state are in place.
    RegisterImpl(impl, dialog);
    return impl;
}

// ---- Icons

HICON LoadImageW(HINSTANCE, LPCTSTR name, UINT type, int cx, int cy, UINT flags) {
    // Loads icons from image files only; any other request gives null. Pixmaps belong to Qt's GUI
    // thread, hence the thread test before any of them is made.
    if (type != IMAGE_ICON || (flags & LR_LOADFROMFILE) == 0 || name == nullptr || !IsLayerThread()) {
        return nullptr;
    }
    const std::string path = win32::MapPath(name);
    QImage image(QString::fromUtf8(path.c_str()));
    if (image.isNull()) {
        return nullptr;
    }
    // Both sizes must be positive to count; otherwise the image keeps its own. The scaling ignores
    // proportions, so a 32 by 16 image asked for at 16 by 16 is squeezed. The caller owns the
    // handle and frees it with DestroyIcon.
    const QSize size = cx > 0 && cy > 0 ? QSize(cx, cy) : image.size();
    auto* data = new IconData{
        QIcon(QPixmap::fromImage(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))), size};
    return data;
}

// Returns a copy that shares Qt's data, so it remains usable after the handle is destroyed. A null
// handle gives an empty icon.
QIcon IconOfHandle(HICON icon) {
    const auto* data = static_cast<const IconData*>(icon);
    return data != nullptr ? data->icon : QIcon();
}

// The pixels are width * height values of 0xAARRGGBB, top row first, without padding and with
// colours not multiplied by alpha. At width 16, x 3 and y 2 read element 35. They are copied, so
// the caller may free its array; the returned handle goes to DestroyIcon.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* pixels) {
    if (width <= 0 || height <= 0 || pixels == nullptr || !IsLayerThread()) {
        return nullptr;
    }
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
        }
    }
    return new IconData{QIcon(QPixmap::fromImage(image)), QSize(width, height)};
}

// Must be called once per handle, and not while a button may still be asked for it through
// BM_GETIMAGE. A null handle is harmless and returns FALSE.
BOOL DestroyIcon(HICON icon) {
    delete static_cast<IconData*>(icon);
    return icon != nullptr ? TRUE : FALSE;
}

// ---- The control classes

int CButton::GetCheck() const {
    // SendMessage is not const, so the reading methods of these classes cast constness away; the
    // messages they send just ask for state.
    return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK));
}

void CButton::SetCheck(int check) {
    SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

// Returns the icon shown before, which is the caller's to destroy; the button does not free it.
HICON CButton::SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

HICON CButton::GetIcon() const {
    return reinterpret_cast<HICON>(const_cast<CButton*>(this)->SendMessage(BM_GETIMAGE, IMAGE_ICON));
}

void CEdit::SetSel(int start, int end, BOOL) {
    // The start is widened as a signed number, so that -1 survives the trip through the unsigned
    // WPARAM. The third argument is ignored.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(start)), end);
}

void CEdit::SetLimitText(UINT maximum) {
    SendMessage(EM_LIMITTEXT, maximum);
}

namespace {

// A null text is replaced by a pointer to a literal, so the messages sent through here do not
// carry a null pointer.
LPARAM Text(LPCTSTR text) {
    return reinterpret_cast<LPARAM>(text != nullptr ? text : u"");
}

// Widens with the sign, so that -1 reaches the handlers as a negative number and not as 4294967295
// where WPARAM has 64 bits.
WPARAM Index(int index) {
    return static_cast<WPARAM>(static_cast<std::intptr_t>(index));
}

// Fetches a row's text in two messages, length first. A length of 5 gives a buffer of 6 units, one
// for the terminating zero, which is cut off again afterwards. A bad index makes the length
// negative and returns an empty string before any buffer is made.
CString ItemText(CWnd* window, UINT lengthMessage, UINT textMessage, int index) {
    const LRESULT length = window->SendMessage(lengthMessage, Index(index));
    if (length < 0) {
        return CString();
    }
    std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
    window->SendMessage(textMessage, Index(index), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<std::size_t>(length));
    return CString(std::move(buffer));
}

} // namespace

// The message numbers that StringListCtrl takes from its parameter M, so that one set of methods
// serves both list boxes and combo boxes. Each name here must have its counterpart in
// ComboBoxMessages.
struct ListBoxMessages {
    static constexpr UINT add = LB_ADDSTRING;
    static constexpr UINT insert = LB_INSERTSTRING;
    static constexpr UINT remove = LB_DELETESTRING;
    static constexpr UINT reset = LB_RESETCONTENT;
    static constexpr UINT count = LB_GETCOUNT;
    static constexpr UINT getCurSel = LB_GETCURSEL;
    static constexpr UINT setCurSel = LB_SETCURSEL;
    static constexpr UINT find = LB_FINDSTRING;
    static constexpr UINT findExact = LB_FINDSTRINGEXACT;
    static constexpr UINT select = LB_SELECTSTRING;
};

struct ComboBoxMessages {
    static constexpr UINT add = CB_ADDSTRING;
    static constexpr UINT insert = CB_INSERTSTRING;
    static constexpr UINT remove = CB_DELETESTRING;
    static constexpr UINT reset = CB_RESETCONTENT;
    static constexpr UINT count = CB_GETCOUNT;
    static constexpr UINT getCurSel = CB_GETCURSEL;
    static constexpr UINT setCurSel = CB_SETCURSEL;
    static constexpr UINT find = CB_FINDSTRING;
    static constexpr UINT findExact = CB_FINDSTRINGEXACT;
    static constexpr UINT select = CB_SELECTSTRING;
};

template <typename M>
int StringListCtrl<M>::AddString(LPCTSTR text) {
    // Returns the row the text landed on, which in a sorted list may be anywhere.
    return static_cast<int>(SendMessage(M::add, 0, Text(text)));
}
template <typename M>
int StringListCtrl<M>::InsertString(int index, LPCTSTR text) {
    return static_cast<int>(SendMessage(M::insert, Index(index), Text(text)));
}
template <typename M>
int StringListCtrl<M>::DeleteString(UINT index) {
    // The unsigned index is passed on as it is. A -1 from the caller is refused by ValidRow,
    // whether it arrives as a huge number or as a negative one.
    return static_cast<int>(SendMessage(M::remove, index));
}
template <typename M>
void StringListCtrl<M>::ResetContent() {
    SendMessage(M::reset);
}
template <typename M>
int StringListCtrl<M>::GetCount() const {
    return static_cast<int>(const_cast<StringListCtrl*>(this)->SendMessage(M::count));
}
template <typename M>
int StringListCtrl<M>::GetCurSel() const {
    return static_cast<int>(const_cast<StringListCtrl*>(this)->SendMessage(M::getCurSel));
}
template <typename M>
int StringListCtrl<M>::SetCurSel(int index) {
    return static_cast<int>(SendMessage(M::setCurSel, Index(index)));
}
template <typename M>
int StringListCtrl<M>::FindString(int startAfter, LPCTSTR prefix) const {
    // Finds a row whose text starts with the prefix, ignoring case. startAfter -1 searches from
    // the top.
    return static_cast<int>(
        const_cast<StringListCtrl*>(this)->SendMessage(M::find, Index(startAfter), Text(prefix)));
}
template <typename M>
int StringListCtrl<M>::FindStringExact(int startAfter, LPCTSTR text) const {
    return static_cast<int>(
        const_cast<StringListCtrl*>(this)->SendMessage(M::findExact, Index(startAfter), Text(text)));
}
template <typename M>
int StringListCtrl<M>::SelectString(int startAfter, LPCTSTR prefix) {
    return static_cast<int>(SendMessage(M::select, Index(startAfter), Text(prefix)));
}

// The method bodies are in this source file, so other files can link to them only through these
// two instantiations. A list class with another M needs its own line here.
template class StringListCtrl<ListBoxMessages>;
template class StringListCtrl<ComboBoxMessages>;

int CListBox::GetSel(int index) const {
    return static_cast<int>(const_cast<CListBox*>(this)->SendMessage(LB_GETSEL, Index(index)));
}
int CListBox::SetSel(int index, BOOL select) {
    // The index goes into lParam and the on/off value into wParam, as LB_SETSEL expects. An index
    // of -1 sets or clears all rows.
    return static_cast<int>(SendMessage(LB_SETSEL, static_cast<WPARAM>(select), index));
}
int CListBox::GetSelCount() const {
    return static_cast<int>(const_cast<CListBox*>(this)->SendMessage(LB_GETSELCOUNT));
}
int CListBox::GetSelItems(int maximum, int* outIndices) const {
    // outIndices must have room for maximum entries. A negative maximum stays negative through
    // Index and writes nothing.
    return static_cast<int>(const_cast<CListBox*>(this)->SendMessage(LB_GETSELITEMS, Index(maximum),
                                                                     reinterpret_cast<LPARAM>(outIndices)));
}
int CListBox::GetText(int index, CString& outText) const {
    // A bad index leaves outText empty and the result 0, the same as for an empty row; GetTextLen
    // tells the two apart with LB_ERR.
    outText = ItemText(const_cast<CListBox*>(this), LB_GETTEXTLEN, LB_GETTEXT, index);
    return outText.GetLength();
}
int CListBox::GetTextLen(int index) const {
    return static_cast<int>(const_cast<CListBox*>(this)->SendMessage(LB_GETTEXTLEN, Index(index)));
}
int CListBox::GetTopIndex() const {
    return static_cast<int>(const_cast<CListBox*>(this)->SendMessage(LB_GETTOPINDEX));
}
int CListBox::SetTopIndex(int index) {
    return static_cast<int>(SendMessage(LB_SETTOPINDEX, Index(index)));
}

void CComboBox::GetLBText(int index, CString& outText) const {
    outText = ItemText(const_cast<CComboBox*>(this), CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}
int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXTLEN, Index(index)));
}
void CComboBox::ShowDropDown(BOOL show) {
    SendMessage(CB_SHOWDROPDOWN, static_cast<WPARAM>(show));
}
BOOL CComboBox::GetDroppedState() const {
    return static_cast<BOOL>(const_cast<CComboBox*>(this)->SendMessage(CB_GETDROPPEDSTATE));
}

int CSliderCtrl::GetPos() const {
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETPOS));
}
void CSliderCtrl::SetPos(int position) {
    // The new position is set without a scroll message to the parent; QSlider keeps it within the
    // range.
    SendMessage(TBM_SETPOS, TRUE, position);
}
void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    // Both limits are packed into one 32-bit value and cut to 16 bits each, so they must lie
    // between -32768 and 32767.
    SendMessage(TBM_SETRANGE, static_cast<WPARAM>(redraw), MAKELONG(WORD(minimum), WORD(maximum)));
}
void CSliderCtrl::GetRange(int& minimum, int& maximum) const {
    minimum = GetRangeMin();
    maximum = GetRangeMax();
}
int CSliderCtrl::GetRangeMin() const {
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMIN));
}
int CSliderCtrl::GetRangeMax() const {
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMAX));
}

// ---- Tooltips

CToolTipCtrl::~CToolTipCtrl() {
    // Takes the tips off the tools while the tools list still exists. The qualified name states
    // what happens anyway in a destructor: a further derived override is not called.
    CToolTipCtrl::DestroyWindow();
}

// Registers a window handle without a Qt widget. It fails while a window exists or off the layer's
// thread. A null parent is allowed. The handle is read after RegisterImpl, with the owner already
// set.
BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
    if (m_hWnd != nullptr || !IsLayerThread()) {
        return FALSE;
    }
    auto* impl = new ToolTipImpl();
    impl->style = style;
    WindowImpl* parentImpl = parent != nullptr ? FindImpl(parent->m_hWnd) : nullptr;
    RegisterImpl(impl, parentImpl);
    impl->owner = this;
    m_hWnd = impl->hwnd;
    return TRUE;
}

void CToolTipCtrl::Activate(BOOL activate) {
    SendMessage(TTM_ACTIVATE, static_cast<WPARAM>(activate));
}

// Remembers the tool by its window handle, so the tool must have its window first. Adding the same
// window twice keeps both entries. The rectangle is ignored: the tip belongs to the whole widget.
BOOL CToolTipCtrl::AddTool(CWnd* tool, LPCTSTR text, const RECT*, UINT_PTR toolId) {
    if (m_hWnd == nullptr || tool == nullptr || tool->m_hWnd == nullptr) {
        return FALSE;
    }
    tools.push_back(Tool{tool->m_hWnd, CString(text), toolId});
    ShowTips();
    return TRUE;
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* tool, UINT_PTR toolId) {
    for (Tool& t : tools) {
        // Window and id must both match; if no tool does, the texts stay as they were.
        if (tool != nullptr && t.window == tool->m_hWnd && t.id == toolId) {
            t.text = CString(text);
        }
    }
    ShowTips();
}

int CToolTipCtrl::GetToolCount() const {
    return static_cast<int>(const_cast<CToolTipCtrl*>(this)->SendMessage(TTM_GETTOOLCOUNT));
}

void CToolTipCtrl::RelayEvent(MSG* message) {
    SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(message));
}

// The control's own state is handled here, where the messages from Activate, GetToolCount and
// RelayEvent are answered.
LRESULT CToolTipCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case TTM_ACTIVATE:
            active = wParam != 0;
            ShowTips();
            return 0;
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(tools.size());
        case TTM_RELAYEVENT:
            // Nothing to do: Qt watches the mouse itself and shows the tooltip of the widget under
            // it.
            return 0;
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

BOOL CToolTipCtrl::DestroyWindow() {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    // The order matters: with active off, ShowTips empties the tip of every tool, and for that it
    // needs the list that is cleared next. Otherwise the widgets would go on showing their texts
    // after the control is gone.
    active = false;
    ShowTips();
    tools.clear();
    return CWnd::DestroyWindow();
}

// Writes the tips of all tools anew, or empties them while inactive, so it has to run after every
// change to active or tools. Tools whose window is gone are skipped. A widget holds one tip, so of
// two tools on the same window the one added later shows.
void CToolTipCtrl::ShowTips() {
    for (const Tool& t : tools) {
        WindowImpl* impl = FindImpl(t.window);
        if (impl != nullptr && impl->widget != nullptr) {
            impl->widget->setToolTip(active ? ToQString(t.text) : QString());
        }
    }
}

} // namespace mfc
