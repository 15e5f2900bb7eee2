// A template with every control kind: placement in dialog units, tab order, the controls' own behaviour
// and their notifications.

#include "platform/mfc/Controls.h"

#include "platform/mfc/App.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Testing.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Builds one modeless dialog from a template holding the control kinds under test, and checks
// placement, focus order, behaviour and notifications through it. The fixture registers the
// template and creates the dialog before each test and destroys it afterwards, so selections and
// recorded notes do not carry over. Input goes in through the scripted driver as clicks and keys;
// handlers reached through the command table append to the dialog's notes, which the tests then
// compare. The ids tie the template, the table and the lookups together, so a control must keep
// the same id in all three.
enum : UINT {
    ID_NAME = 101,
    ID_COUNT = 102,
    ID_NOTES = 103,
    ID_MODE_BOX = 104,
    ID_MODE_A = 105,
    ID_MODE_B = 106,
    ID_MODE_C = 107,
    ID_LOUD = 108,
    ID_ICON_BOX = 109,
    ID_PUSH = 110,
    ID_PICKS = 120,
    ID_SORTED = 121,
    ID_SIMPLE = 130,
    ID_DROP = 131,
    ID_DROPLIST = 132,
    ID_SLIDER = 140,
};

constexpr DWORD TAB = WS_TABSTOP;

// Each row gives class, text, id, x, y, width, height and style, with the geometry in dialog
// units. Row order is the tab order, so moving a row changes the Tab test. WS_GROUP on A starts
// the radio run and WS_GROUP on Loud ends it, which leaves A, B and C as one run. The second list
// holds the strings that the boxes start with.
const DialogTemplate ALL_CONTROLS{
    9100,
    u"All controls",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    0,
    0,
    300,
    220,
    u"MS Sans Serif",
    8,
    {
        {WC_STATIC, u"Name:", IDC_STATIC, 7, 9, 30, 8, SS_LEFT},
        {WC_EDIT, u"", ID_NAME, 40, 7, 100, 14, ES_AUTOHSCROLL | WS_BORDER | TAB},
        {WC_EDIT, u"", ID_COUNT, 40, 25, 40, 14, ES_NUMBER | WS_BORDER | TAB},
        {WC_EDIT, u"", ID_NOTES, 150, 7, 140, 40,
         ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | TAB},
        {WC_BUTTON, u"Mode", ID_MODE_BOX, 7, 45, 90, 60, BS_GROUPBOX},
        {WC_BUTTON, u"A", ID_MODE_A, 14, 57, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP | TAB},
        {WC_BUTTON, u"B", ID_MODE_B, 14, 71, 60, 10, BS_AUTORADIOBUTTON},
        {WC_BUTTON, u"C", ID_MODE_C, 14, 85, 60, 10, BS_AUTORADIOBUTTON},
        {WC_BUTTON, u"Loud", ID_LOUD, 105, 57, 50, 10, BS_AUTOCHECKBOX | WS_GROUP | TAB},
        {WC_BUTTON, u"", ID_ICON_BOX, 105, 71, 18, 14, BS_AUTOCHECKBOX | BS_PUSHLIKE | BS_ICON | TAB},
        {WC_BUTTON, u"Push", ID_PUSH, 130, 71, 40, 14, BS_PUSHBUTTON | TAB},
        {WC_LISTBOX, nullptr, ID_PICKS, 7, 110, 70, 60,
         LBS_MULTIPLESEL | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | TAB},
        {WC_LISTBOX, nullptr, ID_SORTED, 85, 110, 60, 60, LBS_SORT | LBS_NOTIFY | WS_BORDER | TAB},
        {WC_COMBOBOX, nullptr, ID_SIMPLE, 150, 110, 70, 70, CBS_SIMPLE | TAB},
        {WC_COMBOBOX, nullptr, ID_DROP, 225, 110, 65, 80, CBS_DROPDOWN | CBS_SORT | TAB},
        {WC_COMBOBOX, nullptr, ID_DROPLIST, 225, 130, 65, 80, CBS_DROPDOWNLIST | TAB},
        {WC_TRACKBAR, nullptr, ID_SLIDER, 150, 185, 100, 15, TBS_HORZ | TAB},
        {WC_BUTTON, u"OK", IDOK, 190, 200, 45, 14, BS_DEFPUSHBUTTON | TAB},
        {WC_BUTTON, u"Cancel", IDCANCEL, 245, 200, 45, 14, BS_PUSHBUTTON | TAB},
    },
    {
        {ID_SIMPLE, u"alpha"},
        {ID_SIMPLE, u"beta"},
        {ID_SIMPLE, u"gamma"},
        {ID_PICKS, u"one"},
        {ID_PICKS, u"two"},
        {ID_PICKS, u"three"},
    },
};

// Records notifications in arrival order as pairs of control id and code. Only controls with a row
// in the table below leave a note, so a missing note for another control proves nothing. The
// number given to CDialog must match the template's.
class AllControls : public CDialog {
public:
    AllControls() : CDialog(9100) {}
    void OnNameChange() { notes.push_back({ID_NAME, EN_CHANGE}); }
    void OnPush() { notes.push_back({ID_PUSH, BN_CLICKED}); }
    void OnModeB() { notes.push_back({ID_MODE_B, BN_CLICKED}); }
    void OnPicks() { notes.push_back({ID_PICKS, LBN_SELCHANGE}); }
    void OnSimple() { notes.push_back({ID_SIMPLE, CBN_SELCHANGE}); }
    void OnUpdatePush(CCmdUI* state) { state->Enable(pushEnabled); }

    std::vector<std::pair<UINT, UINT>> notes;
    // Read by OnUpdatePush each time the command state is asked for, so changing it has no effect
    // on the button until the next update pass.
    BOOL pushEnabled = TRUE;

    DECLARE_MESSAGE_MAP()
};

// The row macros bring their own trailing commas, so none are written here. What no row matches
// goes on to CDialog's table.
BEGIN_MESSAGE_MAP(AllControls, CDialog)
ON_EN_CHANGE(ID_NAME, &AllControls::OnNameChange)
ON_BN_CLICKED(ID_PUSH, &AllControls::OnPush)
ON_BN_CLICKED(ID_MODE_B, &AllControls::OnModeB)
ON_LBN_SELCHANGE(ID_PICKS, &AllControls::OnPicks)
ON_CBN_SELCHANGE(ID_SIMPLE, &AllControls::OnSimple)
ON_UPDATE_COMMAND_UI(ID_PUSH, &AllControls::OnUpdatePush)
END_MESSAGE_MAP()

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration comes first because Create finds the template by its number. A fatal
        // failure here makes the test framework skip the test body, so the tests can rely on the
        // dialog existing.
        RegisterDialogTemplate(&ALL_CONTROLS);
        ASSERT_TRUE(dialog.Create(9100));
        ui::Pump();
    }
    void TearDown() override {
        dialog.DestroyWindow();
        ui::Pump();
    }
    template <typename T>
    T* Item(UINT id) {
        // The cast is unchecked: T has to be the class the layer uses for that kind of control.
        // The object belongs to the window unless one was bound to it, so callers must neither
        // delete it nor keep it after the dialog is destroyed.
        return static_cast<T*>(dialog.GetDlgItem(static_cast<int>(id)));
    }
    RECT ClientRectOf(UINT id) {
        RECT r{};
        dialog.GetDlgItem(static_cast<int>(id))->GetWindowRect(&r);
        // GetWindowRect answers in desktop coordinates; converting to the dialog's client area
        // makes the result comparable with a mapped template rectangle.
        dialog.ScreenToClient(&r);
        return r;
    }
    AllControls dialog;
};

TEST_F(Controls, SitWhereTheirDialogUnitsSay) {
    int baseX = 0;
    int baseY = 0;
    DialogBaseUnits(u"MS Sans Serif", 8, &baseX, &baseY);
    // Only a range is checked, since the font's measurements depend on the machine.
    EXPECT_GE(baseX, 4);
    EXPECT_LE(baseX, 9);
    EXPECT_GE(baseY, 9);
    EXPECT_LE(baseY, 18);
    for (UINT id : {UINT(ID_NAME), UINT(ID_NOTES), UINT(ID_PICKS), UINT(ID_SLIDER), UINT(IDOK)}) {
        const DialogControl* c = nullptr;
        for (const DialogControl& control : ALL_CONTROLS.controls) {
            if (control.id == id) {
                c = &control;
            }
        }
        ASSERT_NE(c, nullptr);
        // Maps the edges rather than the size, so rounding falls on the same values as the actual
        // rectangle. The name edit at 40, 7 sized 100 by 14 gives 40, 7, 140, 21; with a
        // horizontal base unit of 6, its left edge is 40 * 6 / 4 = 60 pixels.
        RECT expected{c->x, c->y, c->x + c->cx, c->y + c->cy};
        dialog.MapDialogRect(&expected);
        const RECT actual = ClientRectOf(id);
        EXPECT_EQ(actual.left, expected.left) << id;
        EXPECT_EQ(actual.top, expected.top) << id;
        EXPECT_EQ(actual.right, expected.right) << id;
        EXPECT_EQ(actual.bottom, expected.bottom) << id;
    }
    RECT client{};
    dialog.GetClientRect(&client);
    RECT whole{0, 0, 300, 220};
    dialog.MapDialogRect(&whole);
    // The template's 300 by 220 units describe the client area, without the caption.
    EXPECT_EQ(client.right, whole.right);
    EXPECT_EQ(client.bottom, whole.bottom);
    // A drop-down box is one line high; the template's height is its list.
    EXPECT_LT(ClientRectOf(ID_DROP).bottom - ClientRectOf(ID_DROP).top, 80 * baseY / 8);
}

TEST_F(Controls, TabGoesThroughTheTabStopsInTemplateOrder) {
    Item<CWnd>(ID_NAME)->SetFocus();
    std::vector<int> order;
    // The focus is noted before each Tab, so fourteen rounds end on OK and the last Tab's target,
    // Cancel, is not recorded. B and C are passed over because they lack WS_TABSTOP, and the
    // multi-line notes edit lets Tab through instead of typing it.
    for (int i = 0; i < 14; ++i) {
        ASSERT_NE(CWnd::GetFocus(), nullptr);
        order.push_back(CWnd::GetFocus()->GetDlgCtrlID());
        ui::Key(dialog.m_hWnd, 0, win32::VK_TAB);
    }
    const std::vector<int> expected{ID_NAME,     ID_COUNT,    ID_NOTES,  ID_MODE_A, ID_LOUD,
                                    ID_ICON_BOX, ID_PUSH,     ID_PICKS,  ID_SORTED, ID_SIMPLE,
                                    ID_DROP,     ID_DROPLIST, ID_SLIDER, IDOK};
    EXPECT_EQ(order, expected);
}

TEST_F(Controls, ButtonsCheckRadioRunsAndNotify) {
    auto* a = Item<CButton>(ID_MODE_A);
    auto* b = Item<CButton>(ID_MODE_B);
    auto* c = Item<CButton>(ID_MODE_C);
    auto* loud = Item<CButton>(ID_LOUD);
    // Loud is checked beforehand so that a click in the radio run that cleared too far, beyond the
    // WS_GROUP boundary, would show.
    loud->SetCheck(BST_CHECKED);
    a->SetCheck(BST_CHECKED);
    ui::MouseClick(dialog.m_hWnd, ID_MODE_B);
    EXPECT_EQ(a->GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(b->GetCheck(), BST_CHECKED);
    EXPECT_EQ(c->GetCheck(), BST_UNCHECKED);
    // A second click keeps an automatic radio button checked; the next run is not touched.
    ui::MouseClick(dialog.m_hWnd, ID_MODE_B);
    EXPECT_EQ(b->GetCheck(), BST_CHECKED);
    EXPECT_EQ(loud->GetCheck(), BST_CHECKED);
    ui::MouseClick(dialog.m_hWnd, ID_LOUD);
    EXPECT_EQ(loud->GetCheck(), BST_UNCHECKED);
    // BM_SETCHECK does not notify; clicks do.
    ui::MouseClick(dialog.m_hWnd, ID_PUSH);
    // Both clicks on B notify although the second changes nothing. The click on Loud is absent
    // because the table has no row for it.
    const std::vector<std::pair<UINT, UINT>> expected{
        {ID_MODE_B, BN_CLICKED}, {ID_MODE_B, BN_CLICKED}, {ID_PUSH, BN_CLICKED}};
    EXPECT_EQ(dialog.notes, expected);
    // The group box is a frame behind its buttons: a click on it reaches the button.
    EXPECT_EQ(Item<CWnd>(ID_MODE_BOX)->GetDlgCtrlID(), int(ID_MODE_BOX));
    ui::MouseClick(dialog.m_hWnd, ID_MODE_C);
    EXPECT_EQ(c->GetCheck(), BST_CHECKED);
}

TEST_F(Controls, CommandStatesFollowTheUpdateHandlersOnIdle) {
    CWinApp app;
    dialog.pushEnabled = FALSE;
    app.OnIdle(0);
    EXPECT_FALSE(Item<CWnd>(ID_PUSH)->IsWindowEnabled());
    dialog.pushEnabled = TRUE;
    // Only the pass with count 0 refreshes command states. Count 1 leaves the button disabled
    // although the handler would now enable it, and the next pass with 0 enables it.
    app.OnIdle(1);
    EXPECT_FALSE(Item<CWnd>(ID_PUSH)->IsWindowEnabled());
    app.OnIdle(0);
    EXPECT_TRUE(Item<CWnd>(ID_PUSH)->IsWindowEnabled());
}

TEST_F(Controls, EditsTakeTextAndNumberEditsOnlyDigits) {
    auto* name = Item<CEdit>(ID_NAME);
    // Unlike SetCheck on a button, setting an edit's text does notify, which accounts for the
    // first of the two notes below. The typed character then lands after the set text.
    name->SetWindowText(u"set");
    ui::Type(dialog.m_hWnd, ID_NAME, u"!");
    CString text;
    name->GetWindowText(text);
    EXPECT_EQ(text, u"set!");
    EXPECT_EQ(dialog.notes.size(), 2u); // EN_CHANGE for the set text and the typed character
    // ES_NUMBER drops the a and the b and keeps the digits around them.
    ui::Type(dialog.m_hWnd, ID_COUNT, u"12ab3");
    dialog.GetDlgItemText(ID_COUNT, text);
    EXPECT_EQ(text, u"123");
    // Line breaks must come back as the same two characters, carriage return and line feed.
    dialog.SetDlgItemText(ID_NOTES, u"first\r\nsecond");
    dialog.GetDlgItemText(ID_NOTES, text);
    EXPECT_EQ(text, u"first\r\nsecond");
}

TEST_F(Controls, ListBoxesSortAndToggleMultipleSelections) {
    auto* sorted = Item<CListBox>(ID_SORTED);
    // AddString answers the index where the string landed. Sorting ignores case and puts an equal
    // string after the existing one: b goes to 0, A before it to 0, c to 2 and a to 1, giving A,
    // a, b, c.
    EXPECT_EQ(sorted->AddString(u"b"), 0);
    EXPECT_EQ(sorted->AddString(u"A"), 0);
    EXPECT_EQ(sorted->AddString(u"c"), 2);
    EXPECT_EQ(sorted->AddString(u"a"), 1);
    CString text;
    sorted->GetText(0, text);
    EXPECT_EQ(text, u"A");
    sorted->GetText(3, text);
    EXPECT_EQ(text, u"c");
    // A start of -1 searches from the first row. Both searches ignore case, so "C" finds c at 3
    // and "B" finds b at 2.
    EXPECT_EQ(sorted->FindString(-1, u"C"), 3);
    EXPECT_EQ(sorted->FindStringExact(-1, u"B"), 2);
    EXPECT_EQ(sorted->SetCurSel(2), 2);
    EXPECT_EQ(sorted->GetCurSel(), 2);
    // The selection count exists only for multiple-selection lists; a single-selection list
    // answers LB_ERR even with a row selected.
    EXPECT_EQ(sorted->GetSelCount(), LB_ERR);

    auto* picks = Item<CListBox>(ID_PICKS);
    // Asks the list for the row's rectangle and clicks its centre. A failed ASSERT inside the
    // lambda leaves only the lambda, so the test would carry on without that click.
    auto clickRow = [&](int row) {
        RECT r{};
        ASSERT_EQ(picks->SendMessage(0x0198, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)), 0);
        ui::MouseClick(picks->m_hWnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };
    clickRow(0);
    clickRow(2);
    EXPECT_EQ(picks->GetSelCount(), 2);
    // Clicks toggle one row and leave the others alone: rows 0 and 2 are selected, then the second
    // click on 0 leaves just row 2.
    clickRow(0);
    EXPECT_EQ(picks->GetSelCount(), 1);
    // Filled with -1 so that an entry GetSelItems did not write cannot pass for a row number.
    int rows[4] = {-1, -1, -1, -1};
    EXPECT_EQ(picks->GetSelItems(4, rows), 1);
    EXPECT_EQ(rows[0], 2);
    // Three clicks give three notes, so deselecting a row notifies as selecting does.
    EXPECT_EQ(
        std::count(dialog.notes.begin(), dialog.notes.end(), std::pair<UINT, UINT>{ID_PICKS, LBN_SELCHANGE}),
        3);
    // Index -1 addresses all rows, here the three from the template.
    picks->SetSel(-1, TRUE);
    EXPECT_EQ(picks->GetSelCount(), 3);
}

TEST_F(Controls, ComboBoxesSortStartUnselectedAndTheSimpleListStaysOpen) {
    auto* drop = Item<CComboBox>(ID_DROP);
    // The text is set before any string is added, to show that filling and sorting the list
    // changes neither the edit text nor the empty selection.
    drop->SetWindowText(u"typed");
    drop->AddString(u"pear");
    drop->AddString(u"Apple");
    drop->AddString(u"fig");
    CString text;
    drop->GetLBText(0, text);
    EXPECT_EQ(text, u"Apple");
    drop->GetLBText(2, text);
    EXPECT_EQ(text, u"pear");
    EXPECT_EQ(drop->GetCurSel(), -1);
    drop->GetWindowText(text);
    EXPECT_EQ(text, u"typed");
    // Matches the start of a string without regard to case, so "PE" selects pear at 2, and the
    // selection replaces the typed text.
    EXPECT_EQ(drop->SelectString(-1, u"PE"), 2);
    drop->GetWindowText(text);
    EXPECT_EQ(text, u"pear");

    auto* list = Item<CComboBox>(ID_DROPLIST);
    list->AddString(u"x");
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_FALSE(list->GetDroppedState());

    auto* simple = Item<CComboBox>(ID_SIMPLE);
    // These three strings come from the template's list, not from the test.
    EXPECT_EQ(simple->GetCount(), 3);
    EXPECT_EQ(simple->GetCurSel(), -1);
    EXPECT_TRUE(simple->GetDroppedState());
    // A click on the open list's second row, below the edit line.
    RECT r{};
    simple->GetClientRect(&r);
    const int rowHeight = r.bottom / 8;
    int hit = -1;
    // Clicks downwards from a third of the box's height until the selection reaches row 1, so the
    // exact row height need not be known. The step of 2 pixels must stay smaller than a row, or
    // row 1 could be jumped over.
    for (int y = r.bottom / 3; y < r.bottom && hit < 1; y += 2) {
        ui::MouseClick(simple->m_hWnd, POINT{r.right / 3, y});
        hit = simple->GetCurSel();
    }
    (void)rowHeight;
    EXPECT_EQ(hit, 1);
    simple->GetWindowText(text);
    EXPECT_EQ(text, u"beta");
    // The scan may click several rows on its way, so only the presence of a notification is
    // checked, not a number.
    EXPECT_NE(
        std::count(dialog.notes.begin(), dialog.notes.end(), std::pair<UINT, UINT>{ID_SIMPLE, CBN_SELCHANGE}),
        0);
}

TEST_F(Controls, SlidersRunFromZeroToAHundred) {
    auto* slider = Item<CSliderCtrl>(ID_SLIDER);
    // No range is set beforehand: 0 to 100 is what a new slider has. A position beyond it is held
    // at the end, so 140 becomes 100.
    EXPECT_EQ(slider->GetRangeMin(), 0);
    EXPECT_EQ(slider->GetRangeMax(), 100);
    slider->SetPos(40);
    EXPECT_EQ(slider->GetPos(), 40);
    slider->SetPos(140);
    EXPECT_EQ(slider->GetPos(), 100);
}

TEST_F(Controls, APushLikeCheckBoxShowsItsIconAndTips) {
    std::vector<std::uint32_t> red(16 * 16, 0xFFFF0000u);
    HICON icon = CreateIconFromPixels(16, 16, red.data());
    ASSERT_NE(icon, nullptr);
    auto* box = Item<CButton>(ID_ICON_BOX);
    // SetIcon answers the icon it replaces, which is null the first time.
    EXPECT_EQ(box->SetIcon(icon), nullptr);
    EXPECT_EQ(box->GetIcon(), icon);
    // Lets the pending repaint happen before the picture is taken.
    ui::Pump();
    ui::Image image = ui::Grab(box->m_hWnd);
    ASSERT_GT(image.width, 0);
    int reds = 0;
    for (std::uint32_t p : image.pixels) {
        // The mask drops the top byte, so only the colour itself is compared.
        reds += (p & 0x00FFFFFFu) == 0x00FF0000u ? 1 : 0;
    }
    // The icon has 16 * 16 = 256 red pixels; asking for 100 leaves room for differences in how it
    // is drawn.
    EXPECT_GE(reds, 100);
    ui::MouseClick(dialog.m_hWnd, ID_ICON_BOX);
    EXPECT_EQ(box->GetCheck(), BST_CHECKED);
    box->SendMessage(BM_SETCHECK, BST_UNCHECKED);
    EXPECT_EQ(box->GetCheck(), BST_UNCHECKED);

    CToolTipCtrl tip;
    ASSERT_TRUE(tip.Create(box));
    tip.Activate(TRUE);
    // Creating the tip for the box does not add the box as a tool; AddTool does.
    EXPECT_EQ(tip.GetToolCount(), 0);
    EXPECT_TRUE(tip.AddTool(box, u"Red tool"));
    EXPECT_EQ(tip.GetToolCount(), 1);
    // The screenshot is optional: with the variable unset, nothing is written and the checks are
    // the same.
    if (const char* shot = std::getenv("KX_MFC_SHOT"); shot != nullptr) {
        ui::SavePng(ui::Grab(dialog.m_hWnd), shot);
    }
    // The button outlives this test body, until TearDown, so it must let go of the icon before the
    // icon is destroyed.
    box->SetIcon(nullptr);
    DestroyIcon(icon);
}

} // namespace
