// Dialogs: the keys, modal runs under the scripted driver, and data exchange in both directions.

#include "platform/mfc/Dialog.h"

#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Testing.h"

#include <bit>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// The two templates below add this to each control Tab should stop at; radio buttons B and C go
// without it, so Tab enters their group only once, at A.
constexpr DWORD DIALOG_TEST_TAB = WS_TABSTOP;

// ---- Keys

enum : UINT {
    // The three edits differ in style, so the id a case names also picks how Enter is treated.
    ID_PLAIN = 201,
    ID_WANTS_RETURN = 202,
    ID_MULTI = 203
};

// OK carries BS_DEFPUSHBUTTON, so Enter presses it unless the focused control claims the key. The
// empty last list means no control starts with entries.
const DialogTemplate KEYS_DIALOG{
    9200,
    u"Keys",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    0,
    0,
    200,
    120,
    u"MS Sans Serif",
    8,
    {
        {WC_EDIT, u"", ID_PLAIN, 7, 7, 100, 14, ES_AUTOHSCROLL | WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_WANTS_RETURN, 7, 25, 100, 30,
         ES_MULTILINE | ES_WANTRETURN | WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_MULTI, 7, 60, 100, 30, ES_MULTILINE | WS_BORDER | DIALOG_TEST_TAB},
        {WC_BUTTON, u"OK", IDOK, 120, 7, 50, 14, BS_DEFPUSHBUTTON | DIALOG_TEST_TAB},
        {WC_BUTTON, u"Cancel", IDCANCEL, 120, 25, 50, 14, BS_PUSHBUTTON | DIALOG_TEST_TAB},
    },
    {},
};

// OK and Cancel that do nothing but count, as the settings dialogs have them.
class KeysDialog : public CDialog {
public:
    // Neither override calls the base class, so the window stays open, the counts show exactly how
    // often each handler ran, and the edit can still be read afterwards.
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }
    int oks = 0;
    int cancels = 0;
};

// Each case opens a new dialog, makes one gesture and compares both counters, so a gesture that
// ran the wrong handler, or one handler twice, fails.
TEST(DialogKeys, EnterIsOkUnlessTheEditWantsReturnAndEscapeAndTheCloseBoxCancel) {
    // Create(9200) finds the template by its number, so registration comes first. Each test that
    // uses it registers it itself and can therefore run alone.
    RegisterDialogTemplate(&KEYS_DIALOG);
    struct Case {
        const char* what;
        // The control that gets the key, and whose text is read afterwards. With the close box it
        // is only read.
        UINT focus;
        int action; // 0 Enter, 1 Escape, 2 the close box
        int oks;
        int cancels;
        bool newLine;
    };
    // ES_WANTRETURN alone decides between rows two and three: with it Enter becomes a line break
    // and OK is not called, without it the multi-line edit lets Enter through to OK. On a focused
    // push button Enter presses that button, not the default one. Escape gets through even where
    // Enter does not.
    const Case cases[] = {
        {"Enter in a plain edit", ID_PLAIN, 0, 1, 0, false},
        {"Enter in an ES_WANTRETURN edit", ID_WANTS_RETURN, 0, 0, 0, true},
        {"Enter in a plain multi-line edit", ID_MULTI, 0, 1, 0, false},
        {"Enter on the Cancel button", IDCANCEL, 0, 0, 1, false},
        {"Escape", ID_PLAIN, 1, 0, 1, false},
        {"Escape in a multi-line edit", ID_WANTS_RETURN, 1, 0, 1, false},
        {"the close box", ID_PLAIN, 2, 0, 1, false},
    };
    for (const Case& c : cases) {
        KeysDialog dialog;
        ASSERT_TRUE(dialog.Create(9200));
        ui::Pump();
        if (c.action == 2) {
            ui::CloseBox(dialog.m_hWnd);
        } else {
            ui::Key(dialog.m_hWnd, static_cast<int>(c.focus),
                    c.action == 0 ? win32::VK_RETURN : win32::VK_ESCAPE);
        }
        // Lets messages still in the queue reach the handlers before the counters are read.
        ui::Pump();
        EXPECT_EQ(dialog.oks, c.oks) << c.what;
        EXPECT_EQ(dialog.cancels, c.cancels) << c.what;
        CString text;
        // When the focus is on IDCANCEL this reads the button's caption, which has no line feed,
        // so the same check fits that row.
        dialog.GetDlgItemText(static_cast<int>(c.focus), text);
        EXPECT_EQ(text.find(u'\n') != CString::npos, c.newLine) << c.what;
        // Empty OnOK and OnCancel leave a modeless dialog open.
        EXPECT_TRUE(dialog.IsWindowVisible()) << c.what;
        EXPECT_TRUE(win32::IsWindow(dialog.m_hWnd)) << c.what;
        // The handlers never close the window, so the test does so before the dialog object leaves
        // scope at the end of the pass.
        dialog.DestroyWindow();
        ui::Pump();
    }
}

// A self-owning modeless dialog: the close box destroys it, and it deletes itself.
class SelfOwned : public CDialog {
public:
    // The flag belongs to the test and outlives the dialog, so the deletion can be seen without
    // touching a deleted object.
    explicit SelfOwned(bool* gone) : deleted(gone) {}
    ~SelfOwned() override { *deleted = true; }
    // No member may be used after this call, since destroying the window leads to PostNcDestroy
    // and the object may be gone.
    void OnCancel() override { DestroyWindow(); }
    // PostNcDestroy is the last call a window makes on its object, which is why deleting here is
    // possible. The object must come from new; one on the stack would be freed twice.
    void PostNcDestroy() override { delete this; }
    bool* deleted;
};

TEST(DialogKeys, ASelfOwningModelessDialogDeletesItselfAfterItsWindow) {
    RegisterDialogTemplate(&KEYS_DIALOG);
    bool deleted = false;
    auto* dialog = new SelfOwned(&deleted);
    ASSERT_TRUE(dialog->Create(9200));
    // The handle is copied while the object exists, because dialog->m_hWnd can't be read once the
    // dialog has deleted itself.
    const HWND window = dialog->m_hWnd;
    ui::CloseBox(window);
    ui::Pump();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(win32::IsWindow(window));
}

// Where the client area of the window sits on the screen.
RECT ScreenClientRect(const CWnd& window) {
    // A client rectangle starts at 0,0, so its right and bottom are a width and a height. Added to
    // the mapped origin they give the far corner: origin 300,200 with a 400 x 240 client gives
    // 300, 200, 700, 440.
    RECT client{};
    window.GetClientRect(&client);
    POINT origin{0, 0};
    window.ClientToScreen(&origin);
    return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

// The dialog is centred twice, first alone to learn its size and the screen's extent, then on an
// owner it could follow only by leaving the screen.
TEST(DialogPlace, ACentredDialogStaysOnTheScreenBesideAnOwnerAtItsEdge) {
    RegisterDialogTemplate(&KEYS_DIALOG);
    KeysDialog centred;
    ASSERT_TRUE(centred.Create(9200));
    // Without an owner it is centred on the screen: its two edges add up to about the screen's width
    // (the frame's margins beyond).
    centred.CenterWindow();
    const RECT alone = ScreenClientRect(centred);
    // Equal margins on both sides make left plus right the screen's width. On a screen 1024 wide,
    // a client 400 wide sits from 312 to 712, and the sum is 1024.
    const LONG screenRight = alone.left + alone.right;
    const LONG screenBottom = alone.top + alone.bottom;
    // An owner far beyond the screen's bottom right.
    KeysDialog owner;
    ASSERT_TRUE(owner.Create(9200));
    // The owner lies 500 beyond both edges, so plain centring on it would put the dialog wholly
    // off the screen.
    owner.MoveWindow(screenRight + 500, screenBottom + 500, alone.right - alone.left,
                     alone.bottom - alone.top);
    centred.CenterWindow(&owner);
    const RECT r = ScreenClientRect(centred);
    // Right of and below the first position shows that the owner was taken into account and the
    // dialog was not just centred again.
    EXPECT_GT(r.left, alone.left);
    EXPECT_GT(r.top, alone.top);
    EXPECT_LE(r.right, screenRight);
    EXPECT_LE(r.bottom, screenBottom);
    // With the upper bound above, this pins the dialog to the edge: for a width of 1024 the right
    // side must lie from 1016 to 1024. The slack of 8 leaves room for the frame around the client
    // area.
    EXPECT_GE(r.right, screenRight - 8);
    EXPECT_GE(r.bottom, screenBottom - 8);
    // The dialog is moved to fit, not made narrower.
    EXPECT_EQ(r.right - r.left, alone.right - alone.left);
    centred.DestroyWindow();
    owner.DestroyWindow();
}

// ---- Data exchange

enum : UINT {
    ID_INT = 301,
    ID_UINT = 302,
    ID_FLOAT = 303,
    ID_DOUBLE = 304,
    ID_TEXT = 305,
    ID_CHECK = 306,
    ID_RADIO_A = 307,
    ID_RADIO_B = 308,
    ID_RADIO_C = 309,
    ID_PICK = 310,
    ID_ZOOM = 311,
    ID_LIST = 312,
    DIALOG_TEST_ID_SLIDER = 313,
};

// WS_GROUP on A opens the radio group and WS_GROUP on ID_PICK ends it, so the group is exactly A,
// B and C. ID_PICK can hold only one of its entries, while ID_ZOOM has an edit and can hold other
// text too. The last list fills the combo boxes and the list box, with indexes from 0: green is 1.
const DialogTemplate EXCHANGE_DIALOG{
    9300,
    u"Exchange",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    0,
    0,
    260,
    200,
    u"MS Sans Serif",
    8,
    {
        {WC_EDIT, u"", ID_INT, 7, 7, 60, 14, WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_UINT, 7, 25, 60, 14, WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_FLOAT, 7, 43, 60, 14, WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_DOUBLE, 7, 61, 60, 14, WS_BORDER | DIALOG_TEST_TAB},
        {WC_EDIT, u"", ID_TEXT, 7, 79, 60, 14, WS_BORDER | DIALOG_TEST_TAB},
        {WC_BUTTON, u"Check", ID_CHECK, 80, 7, 60, 10, BS_AUTOCHECKBOX | DIALOG_TEST_TAB},
        {WC_BUTTON, u"A", ID_RADIO_A, 80, 25, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP | DIALOG_TEST_TAB},
        {WC_BUTTON, u"B", ID_RADIO_B, 80, 39, 60, 10, BS_AUTORADIOBUTTON},
        {WC_BUTTON, u"C", ID_RADIO_C, 80, 53, 60, 10, BS_AUTORADIOBUTTON},
        {WC_COMBOBOX, nullptr, ID_PICK, 150, 7, 60, 60, CBS_DROPDOWNLIST | WS_GROUP | DIALOG_TEST_TAB},
        {WC_COMBOBOX, nullptr, ID_ZOOM, 150, 25, 60, 60, CBS_DROPDOWN | DIALOG_TEST_TAB},
        {WC_LISTBOX, nullptr, ID_LIST, 150, 45, 60, 40, WS_BORDER | DIALOG_TEST_TAB},
        {WC_TRACKBAR, nullptr, DIALOG_TEST_ID_SLIDER, 7, 100, 100, 15, DIALOG_TEST_TAB},
        {WC_BUTTON, u"OK", IDOK, 140, 180, 50, 14, BS_DEFPUSHBUTTON | DIALOG_TEST_TAB},
        {WC_BUTTON, u"Cancel", IDCANCEL, 200, 180, 50, 14, BS_PUSHBUTTON | DIALOG_TEST_TAB},
    },
    {
        {ID_PICK, u"red"},
        {ID_PICK, u"green"},
        {ID_ZOOM, u"alpha"},
        {ID_ZOOM, u"beta"},
        {ID_LIST, u"first"},
        {ID_LIST, u"second"},
    },
};

// One DoDataExchange serves both directions. The starting values differ from what the tests type,
// so a member that was not written can be told from one that was.
class ExchangeDialog : public CDialog {
public:
    ExchangeDialog() : CDialog(9300) {}
    // The order of the calls matters: an exchange into the members stops at the first bad field,
    // so members named earlier are already new and later ones keep their old values. The order
    // array in the parsing test must match the first five calls.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, ID_INT, integer);
        DDX_Text(dx, ID_UINT, unsignedInteger);
        DDX_Text(dx, ID_FLOAT, single);
        DDX_Text(dx, ID_DOUBLE, real);
        DDX_Text(dx, ID_TEXT, text);
        DDX_Check(dx, ID_CHECK, check);
        // Only the first button is named; the value is an index within the group, so A is 0, B is
        // 1 and C is 2.
        DDX_Radio(dx, ID_RADIO_A, radio);
        DDX_CBIndex(dx, ID_PICK, pick);
        DDX_CBString(dx, ID_ZOOM, zoom);
        DDX_LBIndex(dx, ID_LIST, row);
        DDX_Slider(dx, DIALOG_TEST_ID_SLIDER, position);
        // Ties the member to the list box's window during the first exchange, which Create itself
        // brings about.
        DDX_Control(dx, ID_LIST, list);
    }
    int integer = 7;
    UINT unsignedInteger = 7;
    float single = 7;
    double real = 7;
    CString text = u"seven";
    int check = 0;
    // -1 stands for no selection, here and in pick and row.
    int radio = -1;
    int pick = -1;
    CString zoom;
    int row = -1;
    int position = 0;
    CListBox list;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDialogTemplate(&EXCHANGE_DIALOG);
        // The log is shared by all tests, so each starts with an empty one.
        ui::ClearMessageBoxLog();
    }
    void TearDown() override {
        // The locale belongs to the whole process. Resetting it here, also after a failed ASSERT,
        // keeps a German decimal comma out of later tests.
        std::setlocale(LC_ALL, "C");
        ui::Pump();
    }
};

// Returns what the control shows, which can differ from the member until the next exchange.
CString TextOf(CDialog& dialog, UINT id) {
    CString text;
    dialog.GetDlgItemText(static_cast<int>(id), text);
    return text;
}

TEST_F(Exchange, EditTextsParseInTheCLocaleAndStopAtTheFirstBadField) {
    // setlocale returns null when the locale isn't installed. German writes 1,5 for one and a
    // half, so taking 0.1 and refusing 1,5 under it shows that parsing ignores the locale.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    struct Case {
        UINT id;
        const char16_t* typed;
        bool ok;
        // A double holds every int and UINT exactly, so one type serves all four fields. In rows
        // that fail it is not looked at.
        double value; // what the field holds after a good exchange
    };
    // Blanks around a number are accepted, trailing letters and empty text are not. 99999999999 is
    // too large for an int, while 4000000000 fits only the unsigned field. The float row expects
    // 0.1f, because 0.1 as a double is a different value.
    const Case cases[] = {
        {ID_INT, u" 12 ", true, 12},        {ID_INT, u"-5", true, -5},
        {ID_INT, u"12abc", false, 0},       {ID_INT, u"", false, 0},
        {ID_INT, u"99999999999", false, 0}, {ID_UINT, u"4000000000", true, 4000000000.0},
        {ID_UINT, u"-1", false, 0},         {ID_FLOAT, u"0.1", true, 0.1f},
        {ID_FLOAT, u"1e+06", true, 1e6},    {ID_FLOAT, u"-0.5", true, -0.5},
        {ID_FLOAT, u"1,5", false, 0},       {ID_FLOAT, u"", false, 0},
        {ID_DOUBLE, u" 0.1\t", true, 0.1},  {ID_DOUBLE, u"1,5", false, 0},
        {ID_DOUBLE, u"2x", false, 0},
    };
    const UINT order[] = {ID_INT, ID_UINT, ID_FLOAT, ID_DOUBLE, ID_TEXT};
    const char16_t* fresh[] = {u"1", u"2", u"3", u"4", u"five"};
    for (const Case& c : cases) {
        ExchangeDialog dialog;
        ASSERT_TRUE(dialog.Create(9300));
        // Every field gets a new good text, then the case's field its text.
        for (int i = 0; i < 5; ++i) {
            dialog.SetDlgItemText(static_cast<int>(order[i]), fresh[i]);
        }
        dialog.SetDlgItemText(static_cast<int>(c.id), c.typed);
        // Queued beforehand, because a bad field shows its message box inside UpdateData.
        ui::AnswerMessageBoxes({IDOK});
        // The log grows from case to case, so the checks below compare with its size before the
        // exchange.
        const std::size_t boxes = ui::MessageBoxLog().size();
        const std::string what = std::to_string(c.id) + " \"" +
                                 std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)) +
                                 "\"";
        EXPECT_EQ(dialog.UpdateData(TRUE) != FALSE, c.ok) << what;
        const double held[] = {double(dialog.integer), double(dialog.unsignedInteger), double(dialog.single),
                               dialog.real};
        // The position of the case's field in the exchange order, which is also its index in held:
        // ID_FLOAT gives 2.
        const int bad = static_cast<int>(std::find(order, order + 5, c.id) - order);
        if (c.ok) {
            EXPECT_EQ(ui::MessageBoxLog().size(), boxes) << what;
            EXPECT_EQ(held[bad], c.value) << what;
            EXPECT_EQ(dialog.text, u"five") << what;
        } else {
            // Stops here if no box appeared, since back() would otherwise be an earlier case's
            // message or not exist.
            ASSERT_EQ(ui::MessageBoxLog().size(), boxes + 1) << what;
            const bool integral = c.id == ID_INT || c.id == ID_UINT;
            EXPECT_EQ(ui::MessageBoxLog().back().text,
                      integral ? u"Please enter an integer." : u"Please enter a number.")
                << what;
            EXPECT_EQ(ui::MessageBoxLog().back().type & MB_ICONMASK, MB_ICONEXCLAMATION) << what;
            ASSERT_NE(CWnd::GetFocus(), nullptr) << what;
            EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), int(c.id)) << what;
            // Before the bad field: the new values; from it on: the old ones.
            for (int i = 0; i < 4; ++i) {
                // For a bad ID_FLOAT the index is 2, so the four numbers must read 1, 2, 7, 7.
                EXPECT_EQ(held[i], i < bad ? double(i + 1) : 7.0) << what << " field " << i;
            }
            // The text comes after all four numbers in the exchange, so any bad number leaves it
            // untouched.
            EXPECT_EQ(dialog.text, u"seven") << what;
        }
        dialog.DestroyWindow();
    }
    // Placed after the loop so that the cases are checked in either locale and the skip only
    // reports the weaker run.
    if (!german) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale here (LOCPATH): the cases ran in the C locale";
    }
}

TEST_F(Exchange, NumbersShowInTheCLocaleAndAnUntouchedFloatKeepsEveryBit) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    ExchangeDialog dialog;
    dialog.integer = -3;
    // Too large for a signed int: formatted as one it would show as -294967296.
    dialog.unsignedInteger = 4000000000u;
    dialog.single = 0.1f;
    dialog.real = -0.5;
    // Create already writes the members to the controls, so they are set before it and no
    // UpdateData(FALSE) is needed.
    ASSERT_TRUE(dialog.Create(9300));
    EXPECT_EQ(TextOf(dialog, ID_INT), u"-3");
    EXPECT_EQ(TextOf(dialog, ID_UINT), u"4000000000");
    EXPECT_EQ(TextOf(dialog, ID_FLOAT), u"0.1");
    EXPECT_EQ(TextOf(dialog, ID_DOUBLE), u"-0.5");
    EXPECT_EQ(TextOf(dialog, ID_TEXT), u"seven");
    // Floats show six significant digits. A million needs seven, so it turns to exponent form.
    dialog.single = 1e6f;
    dialog.UpdateData(FALSE);
    EXPECT_EQ(TextOf(dialog, ID_FLOAT), u"1e+06");

    // This float has more digits than the edit shows. Parsing 10.1235 back would change it, so the
    // exchange must leave the member alone while the text is still the one it wrote; the bit
    // patterns are compared to catch the smallest change.
    const float exact = 10.1234567f;
    dialog.single = exact;
    dialog.UpdateData(FALSE);
    EXPECT_EQ(TextOf(dialog, ID_FLOAT), u"10.1235");
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(dialog.single), std::bit_cast<std::uint32_t>(exact));
    // A changed text is parsed.
    dialog.SetDlgItemText(ID_FLOAT, u"10.12");
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.single, 10.12f);
    dialog.DestroyWindow();
}

// Runs the controls from members to screen, then from user input back to members, and last with
// values that match nothing.
TEST_F(Exchange, ButtonsListsAndSlidersBothWays) {
    ExchangeDialog dialog;
    dialog.check = 1;
    dialog.radio = 1;
    dialog.pick = 1;
    dialog.zoom = u"BE";
    dialog.row = 0;
    dialog.position = 40;
    ASSERT_TRUE(dialog.Create(9300));
    auto item = [&](UINT id) { return dialog.GetDlgItem(static_cast<int>(id)); };
    EXPECT_EQ(item(ID_CHECK)->SendMessage(BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(item(ID_RADIO_B)->SendMessage(BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(item(ID_RADIO_A)->SendMessage(BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(static_cast<CComboBox*>(item(ID_PICK))->GetCurSel(), 1);
    // The first entry that begins with the text, in any case.
    EXPECT_EQ(static_cast<CComboBox*>(item(ID_ZOOM))->GetCurSel(), 1);
    EXPECT_EQ(TextOf(dialog, ID_ZOOM), u"beta");
    EXPECT_EQ(static_cast<CListBox*>(item(ID_LIST))->GetCurSel(), 0);
    EXPECT_EQ(static_cast<CSliderCtrl*>(item(DIALOG_TEST_ID_SLIDER))->GetPos(), 40);
    // DDX_Control bound the member to the control.
    EXPECT_EQ(dialog.list.m_hWnd, item(ID_LIST)->m_hWnd);
    // Looking up the handle gives the member itself, so the object and the window know each other
    // in both directions.
    EXPECT_EQ(CWnd::FromHandle(dialog.list.m_hWnd), &dialog.list);

    // The automatic check box flips from 1 to 0, and clicking C takes the mark from B, which makes
    // the radio index 2.
    ui::MouseClick(dialog.m_hWnd, ID_CHECK);
    ui::MouseClick(dialog.m_hWnd, ID_RADIO_C);
    static_cast<CComboBox*>(item(ID_PICK))->SetCurSel(-1);
    // No entry matches this text, so reading it back shows that the string comes from the edit and
    // not from the selected entry.
    dialog.SetDlgItemText(ID_ZOOM, u"typed");
    dialog.list.SetCurSel(1);
    static_cast<CSliderCtrl*>(item(DIALOG_TEST_ID_SLIDER))->SetPos(75);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.check, 0);
    EXPECT_EQ(dialog.radio, 2);
    EXPECT_EQ(dialog.pick, -1);
    EXPECT_EQ(dialog.zoom, u"typed");
    EXPECT_EQ(dialog.row, 1);
    EXPECT_EQ(dialog.position, 75);

    // A text no entry begins with stays in the edit.
    dialog.zoom = u"zeta";
    // Writing -1 clears all three buttons, and a group with none set reads back as -1.
    dialog.radio = -1;
    dialog.UpdateData(FALSE);
    EXPECT_EQ(TextOf(dialog, ID_ZOOM), u"zeta");
    EXPECT_EQ(item(ID_RADIO_C)->SendMessage(BM_GETCHECK), BST_UNCHECKED);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.radio, -1);
    dialog.DestroyWindow();
}

TEST_F(Exchange, AScriptedModalRunFillsTheMembersOnOkAndNotOnCancel) {
    ExchangeDialog ok;
    // DoModal returns only when the dialog has closed, so its steps are queued first and played in
    // order inside the modal loop.
    ui::ScriptModal({ui::SetText(ID_INT, u"42"), ui::SetText(ID_TEXT, u"typed"), ui::Tick(ID_CHECK, true),
                     ui::Select(ID_PICK, 0), ui::Click(IDOK)});
    EXPECT_EQ(ok.DoModal(), IDOK);
    EXPECT_EQ(ok.integer, 42);
    EXPECT_EQ(ok.text, u"typed");
    EXPECT_EQ(ok.check, 1);
    EXPECT_EQ(ok.pick, 0);
    // The window is gone after the run while the members keep their values, so results are read
    // from the members.
    EXPECT_EQ(ok.m_hWnd, nullptr);

    ExchangeDialog cancel;
    // Edits of the same kind, but Escape ends the run without an exchange, so the members keep
    // their starting values.
    ui::ScriptModal({ui::SetText(ID_INT, u"42"), ui::Tick(ID_CHECK, true), ui::Escape()});
    EXPECT_EQ(cancel.DoModal(), IDCANCEL);
    EXPECT_EQ(cancel.integer, 7);
    EXPECT_EQ(cancel.check, 0);

    // A bad field keeps the dialog open with the focus on it; Enter then runs OK again.
    ExchangeDialog fixed;
    int focused = 0;
    ui::AnswerMessageBoxes({IDOK});
    // Enter goes to ID_TEXT, so finding the focus on ID_INT afterwards shows that the failed
    // exchange moved it. The script then corrects 4x to 4, and the second Enter closes the dialog
    // with OK.
    ui::ScriptModal({ui::SetText(ID_INT, u"4x"), ui::Enter(ID_TEXT), ui::Call([&](HWND) {
                         focused = CWnd::GetFocus() != nullptr ? CWnd::GetFocus()->GetDlgCtrlID() : 0;
                     }),
                     ui::SetText(ID_INT, u"4"), ui::Enter()});
    EXPECT_EQ(fixed.DoModal(), IDOK);
    EXPECT_EQ(focused, int(ID_INT));
    EXPECT_EQ(fixed.integer, 4);
    ASSERT_FALSE(ui::MessageBoxLog().empty());
    EXPECT_EQ(ui::MessageBoxLog().back().text, u"Please enter an integer.");
}

} // namespace
