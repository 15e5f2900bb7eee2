/*
 * Holds the editor shell's menus, accelerators, tool bar and about box as constant tables, and
 * hands them to the MFC layer in one guarded call. RegisterShellResources passes the tables by
 * address, which works because they have static lifetime. They are built during static
 * initialisation, so the call belongs after that stage and not in another file's static
 * initialiser. Menu entries, keys and tool bar buttons meet only through command ids: entries that
 * share an id raise the same command.
 */
#include "editor/ShellResources.h"

#include "editor/SettingsDialogs.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/Resources.h"

#include <mutex>

using namespace mfc;

namespace {

constexpr UINT MF_POPUP_ = MF_POPUP;

// Builds the File popup for both menus. With document false it holds New, Open, Print Setup, the
// recent file entry and Exit; with true the save and print entries go in between Open and Print
// Setup. The text after a tab is only a label: the key itself works through AcceleratorEntries.
std::vector<MenuItem> FileItems(bool document) {
    std::vector<MenuItem> items{{u"&New\tCtrl+N", ID_FILE_NEW}, {u"&Open...\tCtrl+O", ID_FILE_OPEN}};
    if (document) {
        items.insert(items.end(), {{u"&Save\tCtrl+S", ID_FILE_SAVE},
                                   {u"Save &As...", ID_FILE_SAVE_AS},
                                   {u"", 0, MF_SEPARATOR},
                                   {u"&Print...\tCtrl+P", ID_FILE_PRINT},
                                   {u"Print Pre&view", ID_FILE_PRINT_PREVIEW}});
    }
    items.insert(items.end(), {{u"P&rint Setup...", ID_FILE_PRINT_SETUP},
                               {u"", 0, MF_SEPARATOR},
                               {u"Recent File", ID_FILE_MRU_FILE1, MF_GRAYED},
                               {u"", 0, MF_SEPARATOR},
                               {u"E&xit", ID_APP_EXIT}});
    return items;
}

const MenuTemplate NO_DOCUMENT_MENU{
    IDR_MAINFRAME,
    {
        {u"&File", 0, MF_POPUP_, FileItems(false)},
        {u"&View", 0, MF_POPUP_, {{u"&Toolbar", ID_VIEW_TOOLBAR}, {u"&Status Bar", ID_VIEW_STATUS_BAR}}},
        {u"&Help", 0, MF_POPUP_, {{u"&About RelationalEditor...", ID_APP_ABOUT}}},
    },
};

const MenuTemplate MISSION_MENU{
    IDR_MISSION,
    {
        {u"&File", 0, MF_POPUP_, FileItems(true)},
        {u"&Edit",
         0,
         MF_POPUP_,
         {{u"&Undo\tCtrl+Z", ID_EDIT_UNDO},
          {u"", 0, MF_SEPARATOR},
          {u"Cu&t\tCtrl+X", ID_EDIT_CUT},
          {u"&Copy\tCtrl+C", ID_EDIT_COPY},
          {u"&Paste\tCtrl+V", ID_EDIT_PASTE}}},
        {u"&View", 0, MF_POPUP_, {{u"&Toolbar", ID_VIEW_TOOLBAR}, {u"&Status Bar", ID_VIEW_STATUS_BAR}}},
        {u"Misc",
         0,
         MF_POPUP_,
         {{u"Car Settings", ID_CAR_SETTINGS},
          {u"Character Settings", ID_CHARACTER_SETTINGS},
          {u"Lighting Settings", ID_LIGHTING_SETTINGS}}},
        {u"&Window",
         0,
         MF_POPUP_,
         {{u"&New Window", ID_WINDOW_NEW},
          {u"&Cascade", ID_WINDOW_CASCADE},
          {u"&Tile", ID_WINDOW_TILE_HORZ},
          {u"&Arrange Icons", ID_WINDOW_ARRANGE}}},
        {u"&Help", 0, MF_POPUP_, {{u"&About RelationalEditor...", ID_APP_ABOUT}}},
    },
};

constexpr WORD VK_F6 = 0x75;

// FVIRTKEY makes the second field a virtual-key code. Letter codes equal the upper-case
// characters, so 'C' is right while 'c' would name a numeric keypad key. Copy, cut, paste and undo
// each have two rows, one with the letter and one with the older Insert, Delete or Backspace
// combination.
std::vector<ACCEL> AcceleratorEntries() {
    constexpr BYTE CTRL = FVIRTKEY | FCONTROL;
    constexpr BYTE SHIFT = FVIRTKEY | FSHIFT;
    return {
        {CTRL, 'C', ID_EDIT_COPY},
        {CTRL, static_cast<WORD>(win32::VK_INSERT), ID_EDIT_COPY},
        {SHIFT, static_cast<WORD>(win32::VK_DELETE), ID_EDIT_CUT},
        {CTRL, 'X', ID_EDIT_CUT},
        {CTRL, 'V', ID_EDIT_PASTE},
        {SHIFT, static_cast<WORD>(win32::VK_INSERT), ID_EDIT_PASTE},
        {FVIRTKEY | FALT, static_cast<WORD>(win32::VK_BACK), ID_EDIT_UNDO},
        {CTRL, 'Z', ID_EDIT_UNDO},
        {CTRL, 'N', ID_FILE_NEW},
        {CTRL, 'O', ID_FILE_OPEN},
        {CTRL, 'R', static_cast<WORD>(ID_RUN_MISSION)},
        {CTRL, 'S', ID_FILE_SAVE},
        {FVIRTKEY, VK_F6, ID_NEXT_PANE},
        {SHIFT, VK_F6, ID_PREV_PANE},
    };
}

const AcceleratorTable ACCELERATORS{IDR_MAINFRAME, AcceleratorEntries()};

const ToolBarTemplate TOOL_BAR{IDR_MAINFRAME,
                               16,
                               15,
                               {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_SEPARATOR, ID_EDIT_CUT,
                                ID_EDIT_COPY, ID_EDIT_PASTE, ID_SEPARATOR, ID_RUN_MISSION, ID_SEPARATOR,
                                ID_RUN_SELECTION, ID_APP_ABOUT}};

// Positions and sizes are in dialog units, which follow the font given here, so another font
// rescales the whole box. The OK button ends at 178 + 50 = 228, leaving 7 of the 235 units as the
// right margin. Both static controls share IDC_STATIC and so can't be told apart by id.
const DialogTemplate ABOUT_BOX{
    IDD_ABOUTBOX,
    u"About Ironmile Run Editor",
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0,
    235,
    55,
    u"MS Shell Dlg",
    8,
    {
        {WC_STATIC, u"", IDC_STATIC, 11, 17, 20, 20, SS_LEFT},
        {WC_STATIC, u"Ironmile Run mission editor", IDC_STATIC, 40, 10, 119, 8, SS_LEFT},
        {WC_BUTTON, u"OK", IDOK, 178, 7, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
    },
    {},
};

} // namespace

void RegisterShellResources() {
    // Later calls do nothing, and a call made at the same time from another thread waits for the
    // first to finish. Should a registration throw, the flag stays unset and the next call runs
    // the whole list again from the top.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterMenu(&NO_DOCUMENT_MENU);
        RegisterMenu(&MISSION_MENU);
        RegisterAccelerators(&ACCELERATORS);
        RegisterToolBar(&TOOL_BAR);
        RegisterDialogTemplate(&ABOUT_BOX);
        RegisterSettingsTemplates();
        RegisterString(IDR_MAINFRAME, u"RelationalEditor");
        // The fields are positional, split by newlines in the order of an MFC document template
        // string: the fourth is the file dialog's filter text and the fifth the extension. Adding
        // or dropping a newline shifts each field after it.
        RegisterString(IDR_MISSION,
                       u"\nMission\nMission\nMission files (*.kxScript)\n.kxScript\naaaa\nMission files");
        RegisterString(IDS_APP_TITLE, u"RelationalEditor");
        RegisterString(AFX_IDS_IDLEMESSAGE, u"Ready");
        RegisterString(ID_FILE_PRINT, u"Run the active script\nRun");
    });
}
