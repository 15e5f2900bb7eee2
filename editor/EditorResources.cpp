/*
 * Describes the editor's dialogs as data and registers them, each under its own id. Three small
 * dialogs are constant tables; the others are built at run time by functions that append one
 * control after another, many of them through NodeDialog, which starts with OK and Cancel, or
 * LightRows, which keeps a running row position. RegisterEditorResources runs those functions
 * once, keeps their results in static storage and registers each template by address. Nothing here
 * reads a control or fills one, apart from the zoom combo's starting strings.
 */
#include "editor/EditorResources.h"

#include "platform/mfc/Resources.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

using namespace mfc;

namespace {

// Shared by the modal-framed dialogs built here. DS_SETFONT makes the template's font name and
// size count, and dialog units scale with that font, so changing the font resizes the whole
// layout.
constexpr DWORD DIALOG_STYLE = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD EDIT_STYLE = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Also the source of the Script Sync dialog, which VehicleRaceNodeDialogs copies under another id,
// so an edit here changes both. OK and Cancel end 7 units from the right edge: 211 + 50 + 7 = 268.
// A new width has to move both buttons by hand, as nothing computes their place in this table.
const DialogTemplate TIME_TRIGGER_DIALOG{
    IDD_TIME_TRIGGER,
    u"Time Trigger",
    DIALOG_STYLE,
    0,
    0,
    268,
    50,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Time Trigger Settings:", IDC_STATIC, 7, 7, 198, 36, BS_GROUPBOX},
        {WC_STATIC, u"Time in seconds:", IDC_STATIC, 14, 21, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_TIME, 80, 19, 118, 14, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 211, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 211, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

// Edit rows are 14 units apart and 12 high, at y 18, 32 and 46, with each label 2 units lower so
// that its 8-unit text is centred on its edit. IDC_MODE appears again in the Compare Trigger
// dialog; control ids need to be distinct only within one dialog.
const DialogTemplate COUNT_TRIGGER_DIALOG{
    IDD_COUNT_TRIGGER,
    u"Count Trigger",
    DIALOG_STYLE,
    0,
    0,
    267,
    73,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Count Trigger Settings", IDC_STATIC, 7, 7, 198, 59, BS_GROUPBOX},
        {WC_STATIC, u"Mode", IDC_STATIC, 14, 20, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_MODE, 80, 18, 118, 12, EDIT_STYLE},
        {WC_STATIC, u"Initial Count", IDC_STATIC, 14, 34, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_INITIAL_COUNT, 80, 32, 118, 12, EDIT_STYLE},
        {WC_STATIC, u"Max Count", IDC_STATIC, 14, 48, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_MAX_COUNT, 80, 46, 118, 12, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 210, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 210, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

// Same frame as the other two tables: the group box takes the left part and the buttons keep a
// 7-unit right margin, 206 + 50 + 7 = 263.
const DialogTemplate RANDOM_TRIGGER_DIALOG{
    IDD_RANDOM_TRIGGER,
    u"Dialog",
    DIALOG_STYLE,
    0,
    0,
    263,
    73,
    u"MS Sans Serif",
    8,
    {
        {WC_BUTTON, u"Random Trigger Settings", IDC_STATIC, 7, 7, 194, 59, BS_GROUPBOX},
        {WC_STATIC, u"Count", IDC_STATIC, 14, 30, 60, 8, SS_LEFT},
        {WC_EDIT, u"", IDC_PICK_COUNT, 80, 28, 114, 14, EDIT_STYLE},
        {WC_BUTTON, u"OK", IDOK, 206, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {WC_BUTTON, u"Cancel", IDCANCEL, 206, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    },
    {},
};

// An auto checkbox flips its own mark when clicked, so no click handler is needed just to toggle
// it.
constexpr DWORD CHECK_STYLE = BS_AUTOCHECKBOX | WS_TABSTOP;
// With LBS_MULTIPLESEL each click toggles one line and leaves the others alone, so the selection
// is a set of lines and must be read as one, not as a single current index.
constexpr DWORD LIST_STYLE = LBS_NOTIFY | LBS_MULTIPLESEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

// Builds the mission settings dialog from the top down. The lambdas capture the local template by
// reference and append to it, so the order of the calls below is the order of the controls, which
// in a Windows dialog is also the tab order; here OK and Cancel come last.
DialogTemplate MissionDialog() {
    DialogTemplate t{IDD_MISSION, u"Mission", DIALOG_STYLE, 0, 0, 313, 457, u"MS Sans Serif", 8, {}, {}};
    auto add = [&](LPCTSTR cls, LPCTSTR text, UINT id, int x, int y, int cx, int cy, DWORD style) {
        t.controls.push_back({cls, text, id, x, y, cx, cy, style});
    };
    // Puts a label and its edit on one row, the edit starting where the label's width ends. For
    // the map path that is a label at x 7, y 9 and an edit from x 57 to 237, which stays clear of
    // the OK button at x 256.
    auto labelled = [&](LPCTSTR label, UINT id, int x, int y, int labelWidth, int editWidth) {
        add(WC_STATIC, label, IDC_STATIC, x, y + 2, labelWidth, 8, SS_LEFT);
        add(WC_EDIT, u"", id, x + labelWidth, y, editWidth, 12, EDIT_STYLE);
    };
    labelled(u"Map:", IDC_MAP_PATH, 7, 7, 50, 180);
    labelled(u"Load screen:", IDC_LOAD_SCREEN, 7, 22, 50, 180);
    labelled(u"Texture dir:", IDC_TEXTURE_DIR, 7, 37, 50, 180);
    add(WC_BUTTON, u"Allow Start", IDC_ALLOW_START, 7, 53, 70, 10, CHECK_STYLE);
    add(WC_BUTTON, u"Pause On Start", IDC_PAUSE_ON_START, 90, 53, 80, 10, CHECK_STYLE);
    // Two pairs share this row: the name edit ends at 7 + 50 + 60 = 117, before the description
    // label starts at x 125.
    labelled(u"Name", IDC_MISSION_NAME, 7, 67, 50, 60);
    labelled(u"Description", IDC_MISSION_DESCRIPTION, 125, 67, 50, 60);
    labelled(u"Internal Name", IDC_INTERNAL_NAME, 7, 82, 50, 180);
    labelled(u"Image Name", IDC_IMAGE_NAME, 7, 97, 50, 180);
    // The frame and the checkbox below have the same caption, but only the checkbox has an id of
    // its own. A group box is just a drawn border: controls belong to it by position alone, so
    // moving it doesn't move them.
    add(WC_BUTTON, u"Multiplay", IDC_STATIC, 7, 113, 299, 205, BS_GROUPBOX);
    add(WC_BUTTON, u"Multiplay", IDC_MULTIPLAY, 14, 124, 60, 10, CHECK_STYLE);
    // The four team blocks form a two by two grid. Each takes 86 units of height, a 14-unit header
    // and a 72-unit list, so the upper pair ends at y 223, just above the lower pair at 227, and
    // the lower pair ends at 313, inside the frame that ends at 318.
    const struct {
        LPCTSTR title;
        UINT check, name, list;
        int x, y;
    } blocks[4] = {
        {u"Red Team", IDC_RED_TEAM, IDC_RED_NAME, IDC_RED_CARS, 14, 137},
        {u"Blue Team", IDC_BLUE_TEAM, IDC_BLUE_NAME, IDC_BLUE_CARS, 160, 137},
        {u"Green Team", IDC_GREEN_TEAM, IDC_GREEN_NAME, IDC_GREEN_CARS, 14, 227},
        {u"Gold Team", IDC_GOLD_TEAM, IDC_GOLD_NAME, IDC_GOLD_CARS, 160, 227},
    };
    for (const auto& b : blocks) {
        add(WC_BUTTON, b.title, b.check, b.x, b.y, 60, 10, CHECK_STYLE);
        // One unit up, so the 12-unit edit is centred on the 10-unit checkbox beside it. The edit
        // ends at b.x + 70 + 22 + 45 = b.x + 137, the right edge of the list below.
        labelled(u"Name", b.name, b.x + 70, b.y - 1, 22, 45);
        add(WC_LISTBOX, u"", b.list, b.x, b.y + 14, 137, 72, LIST_STYLE);
    }
    add(WC_BUTTON, u"Rush", IDC_STATIC, 7, 322, 299, 30, BS_GROUPBOX);
    labelled(u"Respect", IDC_RESPECT, 14, 334, 32, 55);
    labelled(u"Money", IDC_MONEY, 110, 334, 28, 55);
    labelled(u"Contacts", IDC_CONTACTS, 200, 334, 35, 55);
    add(WC_STATIC, u"AI Mode", IDC_STATIC, 7, 361, 40, 8, SS_LEFT);
    // For a drop-down combo the template height covers the opened list too, so 80 is not the
    // closed height and may reach over the controls below.
    add(WC_COMBOBOX, u"", IDC_AI_MODE, 50, 359, 100, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
    add(WC_BUTTON, u"Play once", IDC_PLAY_ONCE, 170, 360, 60, 10, CHECK_STYLE);
    add(WC_STATIC, u"Forced cars:", IDC_STATIC, 7, 378, 100, 8, SS_LEFT);
    add(WC_STATIC, u"Forced colors", IDC_STATIC, 170, 378, 100, 8, SS_LEFT);
    // The two arrays are matched by index: entry i of each lands on the same row, so a change in
    // the order of one needs the same change in the other.
    const UINT cars[4] = {IDC_FORCED_CAR1, IDC_FORCED_CAR2, IDC_FORCED_CAR3, IDC_FORCED_CAR4};
    const UINT colours[4] = {IDC_FORCED_COLOUR1, IDC_FORCED_COLOUR2, IDC_FORCED_COLOUR3, IDC_FORCED_COLOUR4};
    for (int i = 0; i < 4; ++i) {
        // Rows fall at y 389, 404, 419 and 434; the last ends at 446, within the dialog's height
        // of 457. A fifth row would end at 461 and need a taller dialog.
        add(WC_EDIT, u"", cars[i], 7, 389 + 15 * i, 150, 12, EDIT_STYLE);
        add(WC_EDIT, u"", colours[i], 170, 389 + 15 * i, 50, 12, EDIT_STYLE);
    }
    // The x of 256 is the dialog width 313 less 57, that is 50 for the button and 7 for the
    // margin. It is written out here, unlike in NodeDialog, so it must follow any change of width.
    add(WC_BUTTON, u"OK", IDOK, 256, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
    add(WC_BUTTON, u"Cancel", IDCANCEL, 256, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP);
    return t;
}

// BS_PUSHLIKE draws the checkbox as a button that stays pressed while checked, and BS_ICON makes
// it show an image instead of text, which is why the tool buttons are created with an empty
// caption.
constexpr DWORD TOOL_STYLE = BS_AUTOCHECKBOX | BS_PUSHLIKE | BS_ICON | WS_TABSTOP;

// Builds the tool palette. Its style is spelled out because it differs from DIALOG_STYLE: without
// WS_VISIBLE the window isn't shown by its creation alone, and without WS_SYSMENU the caption has
// no close button.
DialogTemplate PaletteBarDialog() {
    DialogTemplate t{IDD_PALETTE_BAR,
                     u"Mission editor",
                     DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION,
                     0,
                     60,
                     158,
                     433,
                     u"MS Sans Serif",
                     8,
                     {},
                     {}};
    // Every tool button is 18 by 14 units, and the grids below use the same numbers as their
    // pitch, so neighbours touch without a gap. A new size must be changed in those formulas as
    // well.
    auto button = [&](UINT id, int x, int y) {
        t.controls.push_back({WC_BUTTON, u"", id, x, y, 18, 14, TOOL_STYLE});
    };
    // A titled group box with its buttons in rows of as many as fit.
    auto group = [&](LPCTSTR title, int x, int y, int cx, int cy, std::initializer_list<UINT> ids) {
        t.controls.push_back({WC_BUTTON, title, IDC_STATIC, x, y, cx, cy, BS_GROUPBOX});
        // The 6 units taken off are side margins, and what is left is divided by the button width.
        // The widths used here, 61 and 63, both give 3 columns. A box narrower than 24 would give
        // 0, and the modulo and division below would then divide by zero, so the count is held to
        // at least 1.
        const int columns = std::max(1, (cx - 6) / 18);
        int i = 0;
        for (UINT id : ids) {
            // Fills row by row from the order of the ids. With 3 columns the fourth id, i = 3,
            // gets column 0 of row 1, at x + 4 and y + 24. The box isn't enlarged to fit, so its
            // height must leave room for the rows: the HUD group's nine ids end at 305 + 10 + 42 =
            // 357, inside its bottom at 362.
            button(id, x + 4 + 18 * (i % columns), y + 10 + 14 * (i / columns));
            ++i;
        }
    };
    // This frame and those down to the Basic one are pushed directly rather than through group,
    // because their contents are placed by hand or include controls that aren't tool buttons.
    t.controls.push_back({WC_BUTTON, u"View:", IDC_STATIC, 2, 0, 45, 45, BS_GROUPBOX});
    t.controls.push_back({WC_COMBOBOX, u"", IDC_ZOOM, 6, 9, 36, 120, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"+", IDC_ZOOM_IN, 6, 27, 18, 14, BS_PUSHBUTTON | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"-", IDC_ZOOM_OUT, 24, 27, 18, 14, BS_PUSHBUTTON | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"Edit/Select:", IDC_STATIC, 2, 47, 45, 58, BS_GROUPBOX});
    // These positions don't follow a regular grid: 1061 sits one unit higher than 1056 beside it.
    // The numeric ids tie each button to its tool, so swapping two of them swaps the tools'
    // places.
    button(1059, 6, 58);
    button(1056, 6, 75);
    button(1061, 24, 74);
    button(1063, 6, 89);
    button(1058, 24, 89);
    t.controls.push_back({WC_BUTTON, u"Helpers:", IDC_STATIC, 2, 115, 48, 28, BS_GROUPBOX});
    button(1062, 6, 125);
    button(IDC_PALETTE_NOTHING, 24, 125);
    t.controls.push_back({WC_BUTTON, u"Basic", IDC_STATIC, 2, 143, 84, 62, BS_GROUPBOX});
    // A 0 marks a cell with no button. It has to stay in the table, since the column index sets
    // the x position: in the second row 1038 has column 2 and so lands at x 42, y 171.
    const UINT basic[3][4] = {{1054, 1041, 1036, 1044}, {1042, 1033, 1038, 0}, {1069, 1047, 1034, 0}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (basic[row][column] != 0) {
                // The first row's last cell, column 3, gives x 6 + 54 = 60 and y 157.
                button(basic[row][column], 6 + 18 * column, 157 + 14 * row);
            }
        }
    }
    button(1044, 60, 157); // a second control of the same id; the first is bound
    // From here the buttons are laid out by group, so adding a tool is a matter of adding its id,
    // as long as the box still has room. Script's height of 31 holds one row of three; a fourth id
    // would start a second row that reaches y 245, past the box's bottom at 238.
    group(u"Script:", 5, 207, 61, 31, {1079, 1078, 1092});
    group(u"Entity:", 75, 208, 61, 40, {1071, 1090, 1053, 1111, 1095, 1112});
    group(u"Car:", 6, 243, 61, 47, {1035, 1039, 1049, 1080, 1081});
    group(u"Volume:", 75, 252, 61, 49, {1043, 1077, 1045, 1052, 1075});
    group(u"Character:", 6, 297, 61, 32, {1085, 1086, 1087});
    group(u"HUD:", 75, 305, 63, 57, {1074, 1050, 1083, 1073, 1082, 1070, 1048, 1072, 1076});
    group(u"Ped", 6, 334, 61, 31, {1064, 1066});
    group(u"Player", 6, 368, 61, 31, {1037, 1097});
    group(u"Whatever", 73, 372, 63, 48, {1040, 1065, 1046, 1099, 1051, 1098});
    group(u"Multiplayer", 83, 44, 61, 49, {1094, 1093, 1096});
    group(u"Spawn", 83, 94, 61, 49, {1091, 1089, 1068, 1084, 1088});
    // Buttons with a position each and no frame of their own. The first rows are spaced like tool
    // buttons, 18 across, but 16 rather than 14 between y 6 and 22.
    const struct {
        UINT id;
        int x, y;
    } loose[] = {{1100, 90, 6},    {1101, 108, 6},   {1102, 126, 6},
                 {1103, 90, 22},   {1104, 108, 22},  {1105, 126, 22},
                 {1108, 90, 146},  {1110, 90, 160},  {1113, 90, 174},
                 {1109, 90, 188},  {1116, 108, 146}, {1114, 126, 146},
                 {1115, 126, 160}, {1107, 51, 403},  {IDC_PALETTE_UNBOUND, 33, 403}};
    for (const auto& l : loose) {
        button(l.id, l.x, l.y);
    }
    // The strings go into the template's own start-up list, each paired with the combo's id,
    // instead of being added by dialog code. They are literals, so the pointers stay valid for the
    // whole run.
    for (const char16_t* zoom : {u"25", u"50", u"75", u"100", u"125", u"150", u"175", u"200", u"300", u"400",
                                 u"500", u"600", u"700", u"800"}) {
        t.initStrings.push_back({IDC_ZOOM, zoom});
    }
    return t;
}

// ---- The entity, HUD, spawner and Rush node types' dialogs

// A node type's dialog: "OK" and "Cancel" at its right edge, and ways to add labelled controls.
struct NodeDialog {
    // OK and Cancel are added before anything else, so they come first in the control list and in
    // the tab order that follows from it. Their x is derived from the width: for 186 it is 129,
    // leaving 50 for the button and 7 for the margin. Content between y 7 and 38 should therefore
    // end left of cx - 57; below Cancel it may use the full width.
    NodeDialog(UINT id, LPCTSTR caption, int cx, int cy)
        : t{id, caption, DIALOG_STYLE, 0, 0, cx, cy, u"MS Sans Serif", 8, {}, {}} {
        add(WC_BUTTON, u"OK", IDOK, cx - 57, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
        add(WC_BUTTON, u"Cancel", IDCANCEL, cx - 57, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP);
    }
    // Every other helper ends here. It appends without checking for overlaps, for a place outside
    // the dialog or for an id used twice.
    void add(LPCTSTR cls, LPCTSTR text, UINT id, int x, int y, int cx, int cy, DWORD style) {
        t.controls.push_back({cls, text, id, x, y, cx, cy, style});
    }
    // Callers pass the row's y, the same one they give the edit; the added 2 centres the 8-unit
    // text on a 12-unit edit. Labels all share IDC_STATIC, so a label can't be found by its id.
    void label(LPCTSTR text, int x, int y, int cx = 60) {
        add(WC_STATIC, text, IDC_STATIC, x, y + 2, cx, 8, SS_LEFT);
    }
    void edit(UINT id, int x, int y, int cx = 60) { add(WC_EDIT, u"", id, x, y, cx, 12, EDIT_STYLE); }
    // A label and its edit on one row.
    void field(LPCTSTR text, UINT id, int x, int y, int labelWidth = 60, int editWidth = 60) {
        // Both calls take the plain y, because label adds its own offset. With the default widths
        // an x of 7 puts the edit at 67, ending at 127.
        label(text, x, y, labelWidth);
        edit(id, x + labelWidth, y, editWidth);
    }
    // Unlike label, this uses y as given. To centre a 10-unit checkbox on an edit in the same row
    // the caller adds the offset, as the Modify Ped dialog does with checks at y 9 beside a
    // control at 7.
    void check(LPCTSTR text, UINT id, int x, int y, int cx = 90) {
        add(WC_BUTTON, text, id, x, y, cx, 10, CHECK_STYLE);
    }
    // Only draws a frame. It neither moves nor owns the controls inside, and it doesn't set off
    // radio buttons from each other, which takes WS_GROUP.
    void group(LPCTSTR text, int x, int y, int cx, int cy) {
        add(WC_BUTTON, text, IDC_STATIC, x, y, cx, cy, BS_GROUPBOX);
    }
    // Labelled edits in a column from the top left, one every 18 units.
    void column(std::initializer_list<std::pair<LPCTSTR, UINT>> rows, int editWidth) {
        // Rows start at y 9, so n of them end at 9 + 18 * (n - 1) + 12: five end at 93. What
        // follows a column has to be placed below that by the caller, since the final y isn't
        // returned.
        int y = 9;
        for (const auto& [text, id] : rows) {
            label(text, 7, y, 40);
            edit(id, 50, y, editWidth);
            y += 18;
        }
    }
    // The fixed height of 80 is that of the opened list, while the closed combo takes about one
    // row, so the next control can be placed 18 units further down.
    void combo(UINT id, int x, int y, int cx) {
        add(WC_COMBOBOX, u"", id, x, y, cx, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
    }
    DialogTemplate t;
};
// The entity-to-Rush families' name for it.
using NodeDialogBuilder = NodeDialog;

// Builds one template after another, each in its own block so that the name d can be used again.
// push_back copies the finished template, so a control added to d after that line would be missing
// from the result.
std::vector<DialogTemplate> CommandNodeDialogs() {
    std::vector<DialogTemplate> dialogs;
    // Nothing is added to these two, so they hold just the OK and Cancel buttons that the
    // constructor supplies.
    dialogs.push_back(NodeDialog(IDD_CREATE_CHARACTER_AI, u"Dialog", 186, 95).t);
    dialogs.push_back(NodeDialog(IDD_MOD_CHARACTER, u"Dialog", 186, 95).t);
    {
        NodeDialog d(IDD_DESTROY_AI_DRIVER, u"Dialog", 184, 46);
        d.check(u"Keep Car", IDC_KEEP_CAR, 7, 9, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_HURT_ENTITY, u"Hurt Entity", 187, 94);
        d.label(u"Damage", 7, 9, 30);
        d.edit(IDC_HURT_DAMAGE, 40, 9, 80);
        d.label(u"Type", 7, 27, 30);
        d.combo(IDC_HURT_TYPE, 40, 27, 80);
        dialogs.push_back(d.t);
    }
    // The Near Event node shares the Enter and Leave Event nodes' dialog (IDD_VOLUME_EVENT).
    {
        NodeDialog d(IDD_PLAYER_CAR_TRIGGER, u"Player-Car Trigger", 186, 95);
        d.edit(IDC_SPEED_LIMIT, 7, 9, 110);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SHOW_MODEL, u"Show Model", 186, 90);
        d.edit(IDC_SHOW_MODEL_NAME, 7, 9, 110);
        d.check(u"Collision", IDC_SHOW_MODEL_COLLISION, 7, 27, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_TEXT_NOTE, u"Text note:", 263, 86);
        // Goes through add, not label, so the text sits at exactly y 7 and can be wider than the
        // usual label.
        d.add(WC_STATIC, u"Change the text of this note:", IDC_STATIC, 7, 7, 190, 8, SS_LEFT);
        // This style leaves out ES_AUTOHSCROLL, so a multi-line edit wraps its text at the right
        // edge instead of scrolling sideways. It also has no ES_WANTRETURN, so in a dialog the
        // Enter key goes to the default button, and Ctrl+Enter makes a new line.
        d.add(WC_EDIT, u"", IDC_NOTE_TEXT, 7, 18, 190, 61,
              ES_MULTILINE | ES_AUTOVSCROLL | WS_BORDER | WS_TABSTOP);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_TEXT_MESSAGE, u"Create Text Message", 259, 76);
        d.label(u"Icon Name", 7, 9, 40);
        d.edit(IDC_MESSAGE_ICON, 50, 9, 140);
        d.label(u"Key", 7, 27, 40);
        d.edit(IDC_MESSAGE_KEY, 50, 27, 60);
        d.check(u"Absolute", IDC_MESSAGE_ABSOLUTE, 7, 45, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_HUD_LINK, u"HUD Link", 248, 161);
        d.combo(IDC_HUD_SLOT, 7, 9, 100);
        d.combo(IDC_HUD_MODE, 7, 27, 100);
        d.label(u"Color:", 7, 45, 30);
        const UINT colours[4] = {IDC_HUD_RED, IDC_HUD_GREEN, IDC_HUD_BLUE, IDC_HUD_ALPHA};
        for (int i = 0; i < 4; ++i) {
            // Four edits 38 apart, at x 40, 78, 116 and 154. The last ends at 188, level with the
            // image and name edits (40 + 148) and just left of OK at 248 - 57 = 191.
            d.edit(colours[i], 40 + 38 * i, 45, 34);
        }
        d.label(u"Image:", 7, 63, 30);
        d.edit(IDC_HUD_IMAGE, 40, 63, 148);
        d.label(u"Name:", 7, 81, 30);
        d.edit(IDC_HUD_NAME, 40, 81, 148);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_PLAY_MUSIC, u"Play Music", 186, 95);
        d.edit(IDC_MUSIC_FILE, 7, 9, 110);
        // A template holds a trackbar's place and style but not its range or position; the code
        // that opens the dialog has to set those where the control's defaults don't suit.
        d.add(WC_TRACKBAR, u"", IDC_MUSIC_VOLUME, 7, 27, 110, 15, TBS_HORZ | WS_TABSTOP);
        d.check(u"Immediate Stop", IDC_MUSIC_IMMEDIATE_STOP, 7, 48, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_END_GAME, u"Dialog", 180, 108);
        d.check(u"Silent", IDC_END_SILENT, 7, 9, 60);
        d.check(u"Succes", IDC_END_SUCCESS, 7, 23, 60);
        d.edit(IDC_END_MENU, 7, 39, 110);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SPAWN_TRAFFIC, u"Spawn Traffic", 209, 153);
        d.column({{u"Spawn In", IDC_SPAWN_IN},
                  {u"Spawn Out", IDC_SPAWN_OUT},
                  {u"Remove", IDC_SPAWN_REMOVE},
                  {u"Count", IDC_SPAWN_COUNT},
                  {u"Type", IDC_SPAWN_TYPE}},
                 90);
        // Placed by hand under the column: its five rows end at 81 + 12 = 93, so y 102 leaves a
        // gap. A sixth row would start at 99 and run into these checkboxes.
        d.check(u"Full Start", IDC_SPAWN_FULL_START, 7, 102, 60);
        d.check(u"Instant Empty", IDC_SPAWN_INSTANT_EMPTY, 75, 102, 70);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_RUSH_CREATE_PLAYER, u"Create Rush Player", 246, 105);
        d.label(u"Name", 7, 9, 40);
        d.edit(IDC_RUSH_PLAYER_NAME, 50, 9, 120);
        d.check(u"Allow AI", IDC_RUSH_ALLOW_AI, 7, 27, 60);
        d.check(u"Allow Carselect", IDC_RUSH_ALLOW_CARSELECT, 75, 27, 80);
        d.label(u"AI Name", 7, 43, 40);
        d.edit(IDC_RUSH_AI_NAME, 50, 43, 60);
        dialogs.push_back(d.t);
    }
    {
        NodeDialog d(IDD_RUSH_END_GAME, u"Rush end game", 286, 159);
        d.column({{u"Respect", IDC_RUSH_RESPECT},
                  {u"Money", IDC_RUSH_MONEY},
                  {u"Contacts", IDC_RUSH_CONTACTS},
                  {u"Earn car", IDC_RUSH_EARN_CAR},
                  {u"Lose car", IDC_RUSH_LOSE_CAR}},
                 150);
        dialogs.push_back(d.t);
    }
    return dialogs;
}

} // namespace

// ---- The volume, driver, screen and item node types' dialogs

namespace {

// Auto radio buttons clear the others of their group when one is chosen. A group runs from a
// control with WS_GROUP up to the next one that has it, so WS_GROUP is left out here and added to
// the first button alone.
constexpr DWORD RADIO_STYLE = BS_AUTORADIOBUTTON | WS_TABSTOP;
// Two kinds of combo: this one lets the user type text that isn't in the list, so its text may be
// anything, while the list style below it accepts just the listed entries.
constexpr DWORD DROP_EDIT_STYLE = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD DROP_LIST_STYLE = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

std::vector<DialogTemplate> PlacementNodeDialogs() {
    std::vector<DialogTemplate> all;
    {
        NodeDialog d(IDD_KEY_TRIGGER, u"Dialog", 324, 105);
        d.group(u"Type", 7, 7, 120, 64);
        // WS_GROUP on this button starts the set, and the three after it join by lacking the flag.
        // A radio button inserted above this one would fall outside the set.
        d.add(WC_BUTTON, u"Up", IDC_KEY_UP, 14, 19, 50, 10, RADIO_STYLE | WS_GROUP);
        d.add(WC_BUTTON, u"Down", IDC_KEY_DOWN, 14, 31, 50, 10, RADIO_STYLE);
        d.add(WC_BUTTON, u"Pressed", IDC_KEY_PRESSED, 14, 43, 50, 10, RADIO_STYLE);
        d.add(WC_BUTTON, u"Radio4", IDC_KEY_RADIO4, 14, 55, 50, 10, RADIO_STYLE);
        d.edit(IDC_KEY_EDIT, 135, 7, 110);
        // LBS_SORT orders entries by their text, so an entry's index is not the order in which it
        // was added and may change with the next insertion.
        d.add(WC_LISTBOX, u"", IDC_KEY_LIST, 135, 23, 110, 60,
              LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP);
        d.add(WC_BUTTON, u"DEL", IDC_KEY_DEL, 135, 86, 50, 14, BS_PUSHBUTTON | WS_TABSTOP);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_VOLUME_TRIGGER, u"Volume Trigger", 452, 171);
        d.label(u"Volume Type :", 7, 7);
        d.group(u"Sphere", 7, 22, 380, 46);
        // The three shape buttons make one exclusive set even though each stands in its own frame,
        // because this is the sole one with WS_GROUP. Giving it to the Box or Plane button would
        // let two shapes be checked at once. Their captions are alike, so code tells them apart by
        // id.
        d.add(WC_BUTTON, u"Radio1", IDC_VOLUME_SPHERE, 14, 34, 50, 10, RADIO_STYLE | WS_GROUP);
        d.edit(IDC_VOLUME_X, 70, 32, 60);
        d.edit(IDC_VOLUME_Y, 135, 32, 60);
        d.edit(IDC_VOLUME_Z, 200, 32, 60);
        d.field(u"Radius:", IDC_VOLUME_RADIUS, 270, 32, 30, 60);
        d.group(u"Box", 7, 72, 380, 30);
        d.add(WC_BUTTON, u"Radio1", IDC_VOLUME_BOX, 14, 84, 50, 10, RADIO_STYLE);
        d.group(u"Plane", 7, 106, 380, 30);
        d.add(WC_BUTTON, u"Radio1", IDC_VOLUME_PLANE, 14, 118, 50, 10, RADIO_STYLE);
        d.check(u"Auto Destroy", IDC_VOLUME_AUTO_DESTROY, 7, 145);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_VOLUME_EVENT, u"Enter/Leave Event", 186, 46);
        d.check(u"Refer to Target", IDC_REFER_TARGET, 7, 15);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_AI_DRIVER, u"Create AI Driver", 347, 231);
        // The first frame spans y 7 to 59 and the second 63 to 224. Their captions are empty, so
        // they serve only as borders.
        d.group(u"", 7, 7, 270, 52);
        d.check(u"Follow Path", IDC_AI_FOLLOW_PATH, 14, 16);
        d.field(u"First Path Node", IDC_AI_FIRST_PATH_NODE, 14, 28, 70, 180);
        d.field(u"Weapon Level", IDC_AI_WEAPON_LEVEL, 14, 43, 70, 40);
        d.group(u"", 7, 63, 270, 161);
        const struct {
            LPCTSTR text;
            UINT id;
        } checks[] = {{u"Spawn near target", IDC_AI_SPAWN_NEAR},
                      {u"Respawn near target", IDC_AI_RESPAWN_NEAR},
                      {u"Spawn Rockets", IDC_AI_SPAWN_ROCKETS},
                      {u"Turn on horn", IDC_AI_HORN},
                      {u"Turn on lights", IDC_AI_LIGHTS},
                      {u"Non agressive", IDC_AI_NON_AGGRESSIVE},
                      {u"Allow weapon control", IDC_AI_WEAPON_CONTROL},
                      {u"Allow boost control", IDC_AI_BOOST_CONTROL},
                      {u"Crush Traffic", IDC_AI_CRUSH_TRAFFIC}};
        int y = 72;
        // Nine checks, 12 units apart from y 72: the last is at 168 and ends at 178, well inside
        // the frame. At the default width of 90 they end at x 104, clear of the second column of
        // fields at 140.
        for (const auto& c : checks) {
            d.check(c.text, c.id, 14, y);
            y += 12;
        }
        d.field(u"Max Velocity", IDC_AI_MAX_VELOCITY, 140, 72, 70, 60);
        d.field(u"Max Acceleration", IDC_AI_MAX_ACCELERATION, 140, 87, 70, 60);
        d.field(u"Driver", IDC_AI_DRIVER, 140, 102, 70, 60);
        d.field(u"Priority", IDC_AI_PRIORITY, 140, 117, 70, 60);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_SOUND, u"Create Sound", 186, 115);
        d.edit(IDC_SOUND_NAME, 7, 7, 115);
        d.check(u"Spatial", IDC_SOUND_SPATIAL, 7, 24, 60);
        // Three edits of 38, one unit apart, end at 85 + 38 = 123. The two wider ones below, at 7
        // and 66 with width 57, end at 123 as well, so a change to one row calls for the same in
        // the other.
        d.edit(IDC_SOUND_X, 7, 38, 38);
        d.edit(IDC_SOUND_Y, 46, 38, 38);
        d.edit(IDC_SOUND_Z, 85, 38, 38);
        d.edit(IDC_SOUND_MIN, 7, 56, 57);
        d.edit(IDC_SOUND_MAX, 66, 56, 57);
        d.check(u"Looped", IDC_SOUND_LOOPED, 7, 76, 60);
        d.check(u"Special Volume", IDC_SOUND_SPECIAL_VOLUME, 7, 90, 80);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_PED, u"Create Pedestrian", 193, 137);
        d.label(u"Type", 7, 7, 40);
        // Sorted by text through CBS_SORT, so positions in this list say nothing about the order
        // of insertion. The mode combo below lacks the flag and keeps its entries in the order
        // they are added.
        d.add(WC_COMBOBOX, u"", IDC_PED_TYPE, 50, 7, 80, 100, DROP_EDIT_STYLE | CBS_SORT);
        d.label(u"Mode", 7, 25, 40);
        d.add(WC_COMBOBOX, u"", IDC_PED_MODE, 50, 25, 80, 100, DROP_EDIT_STYLE);
        // A label width of 43 puts the edit at 7 + 43 = 50, in line with the two combos above.
        d.field(u"Animation", IDC_PED_ANIMATION, 7, 43, 43, 80);
        d.field(u"HP", IDC_PED_HP, 7, 61, 43, 80);
        d.field(u"Max HP", IDC_PED_MAX_HP, 7, 79, 43, 80);
        d.field(u"Priority", IDC_PED_PRIORITY, 7, 97, 43, 80);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_MODIFY_PED, u"Modify Ped", 227, 118);
        // Each row pairs a checkbox with the control that holds the value. The template creates no
        // link between the two, so any enabling or disabling has to come from the dialog's code.
        // The value controls reuse the ids of the Create Pedestrian dialog, the checkboxes have
        // their own.
        d.check(u"Mode", IDC_MODIFY_MODE_CHECK, 7, 9, 60);
        d.add(WC_COMBOBOX, u"", IDC_PED_MODE, 70, 7, 90, 100, DROP_EDIT_STYLE);
        d.check(u"Animation", IDC_MODIFY_ANIMATION_CHECK, 7, 27, 60);
        d.edit(IDC_PED_ANIMATION, 70, 25, 90);
        d.check(u"HP", IDC_MODIFY_HP_CHECK, 7, 45, 60);
        d.edit(IDC_PED_HP, 70, 43, 90);
        d.check(u"MaxHP", IDC_MODIFY_MAX_HP_CHECK, 7, 63, 60);
        d.edit(IDC_PED_MAX_HP, 70, 61, 90);
        d.check(u"Priority", IDC_MODIFY_PRIORITY_CHECK, 7, 81, 60);
        d.edit(IDC_PED_PRIORITY, 70, 79, 90);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SCREEN_IMAGE, u"Screen Image", 248, 142);
        d.field(u"Fade in:", IDC_IMAGE_FADE_IN, 7, 7, 40, 50);
        d.field(u"Wait:", IDC_IMAGE_WAIT, 7, 22, 40, 50);
        d.field(u"Fade out:", IDC_IMAGE_FADE_OUT, 7, 37, 40, 50);
        d.label(u"Color:", 7, 55, 40);
        // The four colour edits are 34 apart, from x 47, and the last ends at 149 + 32 = 181. The
        // image and shader edits below reach the same edge with 47 + 134.
        d.edit(IDC_IMAGE_RED, 47, 55, 32);
        d.edit(IDC_IMAGE_GREEN, 81, 55, 32);
        d.edit(IDC_IMAGE_BLUE, 115, 55, 32);
        d.edit(IDC_IMAGE_ALPHA, 149, 55, 32);
        d.field(u"Image", IDC_IMAGE_FILE, 7, 73, 40, 134);
        d.field(u"Shader", IDC_IMAGE_SHADER, 7, 91, 40, 134);
        d.check(u"Link FX Volume", IDC_IMAGE_LINK_FX, 7, 111);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SCRIPT_CLEAN, u"Script Clean", 185, 46);
        d.check(u"Clean World", IDC_CLEAN_WORLD, 7, 15);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_TIME_SCALAR, u"Time Scalar", 248, 130);
        d.field(u"Scalar", IDC_SCALAR, 7, 7, 40, 60);
        d.field(u"Fade in:", IDC_SCALAR_FADE_IN, 7, 25, 40, 60);
        d.field(u"Wait:", IDC_SCALAR_WAIT, 7, 43, 40, 60);
        d.field(u"Fade out:", IDC_SCALAR_FADE_OUT, 7, 61, 40, 60);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_COMPARE_TRIGGER, u"Compare Trigger", 267, 73);
        d.group(u"Compare Trigger Settings", 7, 7, 198, 59);
        d.field(u"Mode", IDC_MODE, 14, 30, 60, 118);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_ENTITY_KILLED, u"Entity Killed Event", 186, 62);
        d.check(u"Refer to Killer", IDC_REFER_KILLER, 7, 12);
        d.check(u"Check for all entities", IDC_CHECK_ALL_ENTITIES, 7, 30);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SCRIPT_PARAMETER, u"Script Parameter", 186, 67);
        d.edit(IDC_PARAMETER, 7, 25, 115);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CONTROL_ITEM, u"Control Item", 185, 73);
        // Both combos are drop lists, so the user can only pick an entry and the index is enough
        // to identify the choice. The Give Item dialog below uses the first one's id again for its
        // own list.
        d.add(WC_COMBOBOX, u"", IDC_ITEM, 7, 12, 110, 100, DROP_LIST_STYLE);
        d.add(WC_COMBOBOX, u"", IDC_ITEM_ACTION, 7, 36, 110, 100, DROP_LIST_STYLE);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_GIVE_ITEM, u"Give Item", 185, 73);
        d.add(WC_COMBOBOX, u"", IDC_ITEM, 7, 12, 110, 100, DROP_LIST_STYLE);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_MP_CREATE_CAR, u"MP Create Car", 219, 191);
        d.field(u"Velocity ", IDC_MP_VELOCITY, 7, 7, 50, 80);
        d.field(u"HP", IDC_MP_HP, 7, 25, 50, 80);
        d.field(u"Max HP", IDC_MP_MAX_HP, 7, 43, 50, 80);
        d.check(u"Turn on horn", IDC_MP_HORN, 7, 63);
        d.check(u"Turn on lights", IDC_MP_LIGHTS, 7, 77);
        d.field(u"Driver", IDC_MP_DRIVER, 7, 93, 50, 80);
        d.field(u"Priority", IDC_MP_PRIORITY, 7, 111, 50, 80);
        d.check(u"Random Locations", IDC_MP_RANDOM, 7, 131);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_MP_ACTION, u"MP Action", 186, 90);
        d.add(WC_COMBOBOX, u"", IDC_MP_ACTION, 7, 12, 110, 100, DROP_LIST_STYLE);
        d.edit(IDC_MP_AMOUNT, 7, 36, 110);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_ENTITY_CACHE, u"Dialog", 186, 90);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SPAWN_BOSS, u"Dialog", 186, 95);
        d.edit(IDC_BOSS, 7, 25, 115);
        all.push_back(d.t);
    }
    return all;
}

// ---- The entity, camera, script, race and vehicle node types' dialogs

// "Type", "HP", "Max HP" and the unbound "Velocity " of the spawn commands.
DialogTemplate SpawnDialog(UINT id, LPCTSTR title) {
    // One layout for four spawn dialogs, which differ in id and title, so an edit here reaches all
    // of them, and code that reads these ids can serve them alike. Rows are 16 apart; the last
    // ends at 57 + 12 = 69 of the dialog's 80.
    NodeDialog d(id, title, 186, 80);
    d.field(u"Type", IDC_SPAWN_NAME, 7, 9, 40, 75);
    d.field(u"HP", IDC_SPAWN_HP, 7, 25, 40, 75);
    d.field(u"Max HP", IDC_SPAWN_MAX_HP, 7, 41, 40, 75);
    d.field(u"Velocity ", IDC_SPAWN_VELOCITY, 7, 57, 40, 75);
    return d.t;
}

// The Create AI and Create Chopper AI dialogs share their controls.
DialogTemplate ChopperAIDialog(UINT id, LPCTSTR title) {
    // OK and Cancel stand at x 230 - 57 = 173 and end at y 38. The right-hand checks reach x 180,
    // which works only because they start lower, at y 43.
    NodeDialog d(id, title, 230, 130);
    d.field(u"Velocity ", IDC_CHOPPER_AI_VELOCITY, 7, 9, 50, 60);
    d.field(u"Throttle", IDC_CHOPPER_AI_THROTTLE, 7, 25, 50, 60);
    d.check(u"Cannon", IDC_CHOPPER_AI_CANNON, 7, 43);
    d.check(u"Rockets", IDC_CHOPPER_AI_ROCKETS, 7, 55);
    d.check(u"Missiles", IDC_CHOPPER_AI_MISSILES, 7, 67);
    d.check(u"Move (dont shoot)", IDC_CHOPPER_AI_MOVE, 7, 79);
    const LPCTSTR constraints[] = {u"Constrain XZ rotate", u"Constrain Y rotate", u"Constrain F/R",
                                   u"Constrain L/R", u"Constrain U/D"};
    for (int i = 0; i < 5; ++i) {
        // The ids are computed, so the five constraint ids must be consecutive numbers starting at
        // IDC_CHOPPER_AI_CONSTRAIN_XZ, in the order of the captions above. For i = 4, "Constrain
        // U/D", the id is that value plus 4 and y is 91. Renumbering one of them would bind a
        // caption to the wrong control.
        d.check(constraints[i], IDC_CHOPPER_AI_CONSTRAIN_XZ + i, 100, 43 + 12 * i, 80);
    }
    return d.t;
}

std::vector<DialogTemplate> VehicleRaceNodeDialogs() {
    std::vector<DialogTemplate> all;
    {
        NodeDialog d(IDD_BUILDING_TRIGGER, u"Building trigger", 186, 45);
        d.field(u"Name (start)", IDC_BUILDING_NAME, 7, 9, 45, 70);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_DAMAGE_TRIGGER, u"Entity Killed Event", 186, 62);
        d.check(u"Refer to Killer", IDC_REFER_KILLER, 7, 12);
        d.check(u"Check for all entities", IDC_CHECK_ALL_ENTITIES, 7, 26);
        d.field(u"Treshold", IDC_DAMAGE_THRESHOLD, 7, 40, 40, 60);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_CAMERA, u"Create Camera", 250, 150);
        d.field(u"Mode", IDC_CAMERA_MODE, 7, 9, 50, 50);
        d.field(u"Start FOV", IDC_CAMERA_START_FOV, 7, 25, 50, 50);
        d.field(u"End FOV", IDC_CAMERA_END_FOV, 7, 41, 50, 50);
        d.field(u"Pos Blend", IDC_CAMERA_POS_BLEND, 7, 57, 50, 50);
        d.field(u"Rot Blend", IDC_CAMERA_ROT_BLEND, 7, 73, 50, 50);
        d.field(u"FOV Blend", IDC_CAMERA_FOV_BLEND, 7, 89, 50, 50);
        const LPCTSTR parts[] = {u"Position", u"Rotation", u"FOV"};
        d.group(u"Smooth start", 120, 50, 60, 50);
        d.group(u"Smooth end", 184, 50, 60, 50);
        // Each pass adds one row to both frames. The ids again rely on consecutive numbers: three
        // from IDC_CAMERA_SMOOTH_START and three from IDC_CAMERA_SMOOTH_END, and the two runs must
        // not overlap. Rows fall at y 60, 72 and 84, the last ending at 94 inside frames that end
        // at 100.
        for (int i = 0; i < 3; ++i) {
            d.check(parts[i], IDC_CAMERA_SMOOTH_START + i, 124, 60 + 12 * i, 50);
            d.check(parts[i], IDC_CAMERA_SMOOTH_END + i, 188, 60 + 12 * i, 50);
        }
        d.add(WC_BUTTON, u"Compute visibility", IDC_CAMERA_VISIBILITY, 7, 110, 90, 14,
              BS_PUSHBUTTON | WS_TABSTOP);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_SCRIPT_LINK, u"Script Link", 186, 50);
        d.edit(IDC_SCRIPT_NAME, 7, 9, 115);
        d.check(u"Clean old script", IDC_CLEAN_OLD_SCRIPT, 7, 27);
        all.push_back(d.t);
    }
    {
        // A copy is needed because the original is constant and is registered under its own id.
        // Only the id is replaced: the caption, the layout and the IDC_TIME edit stay as in the
        // Time Trigger dialog.
        DialogTemplate sync = TIME_TRIGGER_DIALOG;
        sync.id = IDD_SCRIPT_SYNC;
        all.push_back(sync);
    }
    {
        NodeDialog d(IDD_CHECKPOINT, u"Checkpoint", 200, 115);
        d.field(u"Mesh", IDC_CHECKPOINT_MESH, 7, 9, 35, 90);
        d.field(u"Sound", IDC_CHECKPOINT_SOUND, 7, 25, 35, 90);
        d.field(u"HUD", IDC_CHECKPOINT_HUD, 7, 41, 35, 90);
        d.field(u"Visual", IDC_CHECKPOINT_VISUAL, 7, 57, 35, 90);
        d.field(u"Size", IDC_CHECKPOINT_SIZE, 7, 73, 35, 50);
        d.check(u"Always Visible", IDC_CHECKPOINT_ALWAYS, 7, 92);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_FINISH, u"Finish", 220, 62);
        // The label width of 90 is set by the longest text, in the third row, and is used for all
        // three so that the edits line up at x 97.
        d.field(u"LapCount", IDC_FINISH_LAPS, 7, 9, 90, 50);
        d.field(u"Track direction", IDC_FINISH_DIRECTION, 7, 25, 90, 50);
        d.field(u"AI look ahead time (sec):", IDC_FINISH_LOOK_AHEAD, 7, 41, 90, 50);
        all.push_back(d.t);
    }
    {
        NodeDialog d(IDD_CREATE_CAR, u"Create Car", 230, 175);
        // The type row is built from a separate label and combo, since field can only pair a label
        // with an edit.
        d.label(u"Type", 7, 9, 45);
        d.add(WC_COMBOBOX, u"", IDC_CAR_TYPE, 55, 9, 100, 100, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
        d.field(u"Velocity ", IDC_SPAWN_VELOCITY, 7, 25, 45, 60);
        d.field(u"HP", IDC_SPAWN_HP, 7, 41, 45, 60);
        d.field(u"Max HP", IDC_SPAWN_MAX_HP, 7, 57, 45, 60);
        d.field(u"Driver", IDC_CAR_DRIVER, 7, 73, 45, 100);
        d.field(u"Priority", IDC_CAR_PRIORITY, 7, 89, 45, 60);
        d.field(u"Color", IDC_CAR_COLOR, 7, 105, 45, 60);
        d.field(u"Boost", IDC_CAR_BOOST, 7, 121, 45, 60);
        d.check(u"Turn on horn", IDC_CAR_HORN, 7, 139, 70);
        d.check(u"Turn on lights", IDC_CAR_LIGHTS, 80, 139, 70);
        d.check(u"Allow spot", IDC_CAR_ALLOW_SPOT, 7, 153, 70);
        all.push_back(d.t);
    }
    // These six come from shared builders, so a control needed by just one of them can't be added
    // there without showing up in its siblings.
    all.push_back(SpawnDialog(IDD_CREATE_CHARACTER, u"Create Character"));
    all.push_back(SpawnDialog(IDD_CREATE_CHOPPER, u"Create Chopper"));
    all.push_back(SpawnDialog(IDD_CREATE_SHIP, u"Create Chopper"));
    all.push_back(SpawnDialog(IDD_CREATE_AIRPLANE, u"Create Chopper"));
    all.push_back(ChopperAIDialog(IDD_CREATE_AI, u"Create AI"));
    all.push_back(ChopperAIDialog(IDD_CREATE_CHOPPER_AI, u"Create Chopper AI"));
    return all;
}

} // namespace

// ---- Lighting: the sky and post effect dialogs, the light and lighting windows

namespace {

// Lacks DS_MODALFRAME, unlike the style of the dialogs above; the Load Sky and Post Effect dialogs
// pass a style that includes it instead of this default.
constexpr DWORD LIGHT_WINDOW_STYLE = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD LIGHT_EDIT_STYLE = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Rows from the top: a label or button on the left, edits to its right, one row every 16 units.
struct LightRows {
    // Adds no control by itself, in contrast to NodeDialog: a window that needs a Close button
    // calls button, and a modal dialog calls okCancel.
    LightRows(UINT id, LPCTSTR caption, int cx, int cy, DWORD style = LIGHT_WINDOW_STYLE)
        : t{id, caption, style, 0, 0, cx, cy, u"MS Sans Serif", 8, {}, {}} {}
    // Mind the order of the arguments: the height comes before the width, and y isn't passed at
    // all but taken from the running position. That position isn't advanced here, so several
    // controls can share a row; the caller moves it on.
    void add(LPCTSTR cls, LPCTSTR text, UINT id, int x, int cy, int cx, DWORD style) {
        t.controls.push_back({cls, text, id, x, y, cx, cy, style});
    }
    // A text label (id 0: none) and edits.
    void edits(LPCTSTR label, std::initializer_list<UINT> ids, int width = 50) {
        // A null label leaves the left column empty but keeps the edits in place, which lets an
        // edit stand under the one in the row above.
        if (label != nullptr) {
            t.controls.push_back({WC_STATIC, label, IDC_STATIC, 7, y + 2, 68, 8, SS_LEFT});
        }
        // Edits begin at 78, to the right of the label column that ends at 75, and follow each
        // other with a 4-unit gap. Two of the default width stand at 78 and 132 and end at 182;
        // one of width 100 ends at 178.
        int x = 78;
        for (UINT id : ids) {
            add(WC_EDIT, u"", id, x, 12, width, LIGHT_EDIT_STYLE);
            x += width + 4;
        }
        y += 16;
    }
    // A colour button and its edit.
    void colour(LPCTSTR text, UINT button, UINT edit) {
        // The button stands where other rows have their label, so the edit lines up with theirs at
        // x 78. The two need different ids, since both are addressed separately.
        add(WC_BUTTON, text, button, 7, 13, 66, BS_PUSHBUTTON | WS_TABSTOP);
        add(WC_EDIT, u"", edit, 78, 12, 50, LIGHT_EDIT_STYLE);
        y += 16;
    }
    void check(LPCTSTR text, UINT id) {
        // Rows with a checkbox advance by 14 rather than 16, and the buttons below by 18, so a
        // window's height depends on its mix of rows. No method checks the position against the
        // window's height.
        add(WC_BUTTON, text, id, 7, 10, 120, BS_AUTOCHECKBOX | WS_TABSTOP);
        y += 14;
    }
    void button(LPCTSTR text, UINT id) {
        add(WC_BUTTON, text, id, 7, 14, 60, BS_PUSHBUTTON | WS_TABSTOP);
        y += 18;
    }
    // OK and Cancel at the right edge of a modal dialog.
    void okCancel() {
        // Uses fixed y positions and the template's width, not the running position, so it may be
        // called at any point without shifting the rows. It does settle the tab order, since
        // controls are kept in the order they are added.
        const int x = t.cx - 57;
        t.controls.push_back({WC_BUTTON, u"OK", IDOK, x, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP});
        t.controls.push_back({WC_BUTTON, u"Cancel", IDCANCEL, x, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP});
    }
    void dropList(UINT id) {
        // The 80 is the height of the opened list; the row itself advances by 16 like a row of
        // edits.
        add(WC_COMBOBOX, u"", id, 78, 80, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
        y += 16;
    }
    DialogTemplate t;
    // The top margin, and the one piece of state shared by the row methods. Each call draws at
    // this position and then moves it down, so the order of the calls is the layout from top to
    // bottom.
    int y = 7;
};

std::vector<DialogTemplate> LightingDialogs() {
    std::vector<DialogTemplate> all;
    {
        // The ids in these windows have a meaning only together with their window: 1113 is the FOV
        // edit here but the fog falloff in the Fast Light window. Code that handles them has to
        // know which window it serves.
        LightRows d(IDD_SPOT_LIGHT, u"", 190, 320);
        d.edits(u"Name", {1097}, 100);
        d.colour(u"Ambient", 1153, 1103);
        d.colour(u"Diffuse", 1154, 1108);
        d.colour(u"Specular", 1155, 1110);
        d.check(u"Dynamic shadows", 1156);
        d.edits(u"Shadow resolution", {1111, 1112});
        d.check(u"Dynamic", 1158);
        d.check(u"Ambient in shadowed area", 1159);
        d.edits(u"FOV", {1113});
        d.edits(u"Aspect", {1114});
        d.edits(u"XY Falloff", {1115}, 100);
        d.edits(u"ZNear", {1118});
        d.edits(u"ZFar", {1157});
        d.edits(u"Z Falloff", {1120}, 100);
        d.edits(u"Flare", {1121}, 100);
        d.button(u"Close", IDC_LIGHT_CLOSE);
        all.push_back(d.t);
    }
    {
        // Taller than its content: after the two lists, three checks, two colours and the edits,
        // the Close button starts at y 305 of 400, so there is room for more rows.
        LightRows d(IDD_FAST_LIGHT, u"Fast Light", 190, 400);
        d.dropList(1083);
        d.dropList(1084);
        d.check(u"Positional", 1159);
        d.edits(u"Shader", {1121}, 100);
        d.colour(u"Diffuse", 1154, 1108);
        d.colour(u"Specular", 1155, 1110);
        d.edits(u"Fog intenstity", {1116});
        d.edits(u"Fog falloff", {1113});
        d.check(u"Shadows", 1156);
        d.check(u"Dynamic shadows", 1158);
        d.edits(u"Shadow resolution", {1111, 1112});
        d.edits(u"ZScale", {1119});
        d.edits(u"ZBias", {1162});
        d.edits(u"Ortho Width", {1120});
        d.edits(u"Ortho Height", {1163});
        d.edits(u"Inner angle", {1160});
        d.edits(u"Outer angle", {1161});
        d.edits(u"ZNear", {1118});
        d.edits(u"ZFar", {1157});
        d.button(u"Close", IDC_LIGHT_CLOSE);
        all.push_back(d.t);
    }
    {
        LightRows d(IDD_GLOBAL_LIGHTING, u"Global lighting", 190, 300);
        d.colour(u"Ambient", 1153, 1103);
        // Three rows have the same caption, so only their ids keep them apart. Button and edit ids
        // aren't neighbours in each row, 1155 going with 1109 for example, so one can't be
        // computed from the other.
        d.colour(u"Diffuse", 1141, 1142);
        d.colour(u"Diffuse", 1155, 1109);
        d.colour(u"Diffuse", 1160, 1110);
        // The three radio buttons share one row, so they go through add, which leaves the position
        // alone. WS_GROUP on the first makes them one exclusive set.
        d.add(WC_BUTTON, u"Light 1", 1143, 7, 10, 50, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP);
        d.add(WC_BUTTON, u"Light 2", 1144, 60, 10, 50, BS_AUTORADIOBUTTON | WS_TABSTOP);
        d.add(WC_BUTTON, u"Light 3", 1145, 113, 10, 50, BS_AUTORADIOBUTTON | WS_TABSTOP);
        // Moves past the radio row by hand. Without it the shadow resolution row would be drawn
        // over the buttons.
        d.y += 14;
        d.edits(u"Shadow res:", {1111, 1112});
        d.edits(u"FOV", {1113});
        d.edits(u"Aspect", {1114});
        d.edits(u"ZNear", {1118});
        d.edits(u"ZFar", {1157});
        d.edits(u"ZScale", {1119});
        d.edits(u"ZBias", {1158});
        d.button(u"Rebuild shadow", 1154);
        d.button(u"Close", IDC_LIGHT_CLOSE);
        all.push_back(d.t);
    }
    {
        LightRows d(IDD_LIGHTING_SETTINGS, u"", 184, 435);
        d.colour(u"Ambient", 1153, 1103);
        d.colour(u"Fog", 1162, 1116);
        d.colour(u"Lerp fog", 1166, 1120);
        d.edits(u"Fog near:", {1125});
        d.edits(u"Fog far:", {1126});
        d.edits(u"Bloom start:", {1117});
        d.edits(u"Bloom end:", {1119});
        d.edits(u"Bloom repeat X:", {1122});
        d.edits(u"Bloom repeat Y:", {1123});
        d.colour(u"Bloom", 1163, 1104);
        d.edits(u"Bloom shader X:", {1124}, 100);
        d.edits(u"Bloom shader Y:", {1129}, 100);
        d.edits(u"Bloom final shader:", {1128}, 100);
        d.colour(u"Water", 1164, 1105);
        // No label here: the edit 1106 stands directly below the water colour's edit 1105.
        d.edits(nullptr, {1106});
        d.edits(u"Water alpha:", {1127});
        d.colour(u"Reflection", 1165, 1118);
        d.colour(u"Reflection mult.", 1167, 1121);
        d.edits(u"Scalar:", {1130});
        d.edits(u"Light intensity:", {1131});
        d.button(u"Close", IDC_LIGHT_CLOSE);
        all.push_back(d.t);
    }
    // The same flags as DIALOG_STYLE. Passing it replaces the default window style in the two
    // dialogs below.
    constexpr DWORD MODAL = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    {
        LightRows d(IDD_LOAD_SKY, u"Load Sky", 278, 253, MODAL);
        // Edits of width 120 end at 78 + 120 = 198, left of the OK button, which okCancel puts at
        // 278 - 57 = 221.
        d.edits(nullptr, {1097}, 120);
        d.edits(u"Rotation", {1098});
        d.check(u"Enable weather", 1033);
        d.edits(u"Texture", {1150}, 120);
        d.edits(u"Shader", {1112}, 120);
        d.edits(u"Density", {1152});
        d.edits(u"FallMag", {1113});
        d.edits(u"WindMag", {1116});
        d.edits(u"Size", {1114, 1115});
        d.okCancel();
        all.push_back(d.t);
    }
    {
        LightRows d(IDD_POST_EFFECT, u"Script Link", 186, 60, MODAL);
        // Added straight to the template because dropList would put it at x 78 and make it a
        // pick-only list. This one starts at x 7, accepts typed text and leaves the running
        // position where it was.
        d.t.controls.push_back(
            {WC_COMBOBOX, u"", IDC_POST_EFFECT_KIND, 7, 12, 110, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP});
        d.okCancel();
        all.push_back(d.t);
    }
    return all;
}

} // namespace

// Can be called repeatedly and from several threads: the first call does the work, and callers
// that arrive meanwhile wait until it is done. Should the work throw, the flag stays unset and the
// next call starts again from the first registration.
void RegisterEditorResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(&TIME_TRIGGER_DIALOG);
        RegisterDialogTemplate(&COUNT_TRIGGER_DIALOG);
        RegisterDialogTemplate(&RANDOM_TRIGGER_DIALOG);
        // Registration takes a pointer, so the template must outlive this lambda; static storage
        // keeps it at one address to the end of the program. A plain local would leave a dangling
        // pointer wherever the address was kept.
        static const DialogTemplate mission = MissionDialog();
        RegisterDialogTemplate(&mission);
        static const DialogTemplate paletteBar = PaletteBarDialog();
        RegisterDialogTemplate(&paletteBar);
        static const std::vector<DialogTemplate> placementNodes = PlacementNodeDialogs();
        // The loop variable must be a reference: with a copy, each address passed on would be that
        // of a temporary gone by the next pass. The vector is constant, so it never grows and its
        // elements never move. A new family of dialogs needs the same pair, a static vector and
        // such a loop.
        for (const DialogTemplate& dialog : placementNodes) {
            RegisterDialogTemplate(&dialog);
        }
        static const std::vector<DialogTemplate> commandNodes = CommandNodeDialogs();
        for (const DialogTemplate& dialog : commandNodes) {
            RegisterDialogTemplate(&dialog);
        }
        static const std::vector<DialogTemplate> vehicleRaceNodes = VehicleRaceNodeDialogs();
        for (const DialogTemplate& dialog : vehicleRaceNodes) {
            RegisterDialogTemplate(&dialog);
        }
        static const std::vector<DialogTemplate> lighting = LightingDialogs();
        for (const DialogTemplate& dialog : lighting) {
            RegisterDialogTemplate(&dialog);
        }
    });
}
