#include "editor/EditorResources.h"

#include "platform/mfc/Resources.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

using namespace mfc;

namespace {

constexpr DWORD DIALOG_STYLE = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD EDIT_STYLE = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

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

constexpr DWORD CHECK_STYLE = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD LIST_STYLE = LBS_NOTIFY | LBS_MULTIPLESEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

DialogTemplate MissionDialog() {
    DialogTemplate t{IDD_MISSION, u"Mission", DIALOG_STYLE, 0, 0, 313, 457, u"MS Sans Serif", 8, {}, {}};
    auto add = [&](LPCTSTR cls, LPCTSTR text, UINT id, int x, int y, int cx, int cy, DWORD style) {
        t.controls.push_back({cls, text, id, x, y, cx, cy, style});
    };
    auto labelled = [&](LPCTSTR label, UINT id, int x, int y, int labelWidth, int editWidth) {
        add(WC_STATIC, label, IDC_STATIC, x, y + 2, labelWidth, 8, SS_LEFT);
        add(WC_EDIT, u"", id, x + labelWidth, y, editWidth, 12, EDIT_STYLE);
    };
    labelled(u"Map:", IDC_MAP_PATH, 7, 7, 50, 180);
    labelled(u"Load screen:", IDC_LOAD_SCREEN, 7, 22, 50, 180);
    labelled(u"Texture dir:", IDC_TEXTURE_DIR, 7, 37, 50, 180);
    add(WC_BUTTON, u"Allow Start", IDC_ALLOW_START, 7, 53, 70, 10, CHECK_STYLE);
    add(WC_BUTTON, u"Pause On Start", IDC_PAUSE_ON_START, 90, 53, 80, 10, CHECK_STYLE);
    labelled(u"Name", IDC_MISSION_NAME, 7, 67, 50, 60);
    labelled(u"Description", IDC_MISSION_DESCRIPTION, 125, 67, 50, 60);
    labelled(u"Internal Name", IDC_INTERNAL_NAME, 7, 82, 50, 180);
    labelled(u"Image Name", IDC_IMAGE_NAME, 7, 97, 50, 180);
    add(WC_BUTTON, u"Multiplay", IDC_STATIC, 7, 113, 299, 205, BS_GROUPBOX);
    add(WC_BUTTON, u"Multiplay", IDC_MULTIPLAY, 14, 124, 60, 10, CHECK_STYLE);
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
        labelled(u"Name", b.name, b.x + 70, b.y - 1, 22, 45);
        add(WC_LISTBOX, u"", b.list, b.x, b.y + 14, 137, 72, LIST_STYLE);
    }
    add(WC_BUTTON, u"Rush", IDC_STATIC, 7, 322, 299, 30, BS_GROUPBOX);
    labelled(u"Respect", IDC_RESPECT, 14, 334, 32, 55);
    labelled(u"Money", IDC_MONEY, 110, 334, 28, 55);
    labelled(u"Contacts", IDC_CONTACTS, 200, 334, 35, 55);
    add(WC_STATIC, u"AI Mode", IDC_STATIC, 7, 361, 40, 8, SS_LEFT);
    add(WC_COMBOBOX, u"", IDC_AI_MODE, 50, 359, 100, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
    add(WC_BUTTON, u"Play once", IDC_PLAY_ONCE, 170, 360, 60, 10, CHECK_STYLE);
    add(WC_STATIC, u"Forced cars:", IDC_STATIC, 7, 378, 100, 8, SS_LEFT);
    add(WC_STATIC, u"Forced colors", IDC_STATIC, 170, 378, 100, 8, SS_LEFT);
    const UINT cars[4] = {IDC_FORCED_CAR1, IDC_FORCED_CAR2, IDC_FORCED_CAR3, IDC_FORCED_CAR4};
    const UINT colours[4] = {IDC_FORCED_COLOUR1, IDC_FORCED_COLOUR2, IDC_FORCED_COLOUR3, IDC_FORCED_COLOUR4};
    for (int i = 0; i < 4; ++i) {
        add(WC_EDIT, u"", cars[i], 7, 389 + 15 * i, 150, 12, EDIT_STYLE);
        add(WC_EDIT, u"", colours[i], 170, 389 + 15 * i, 50, 12, EDIT_STYLE);
    }
    add(WC_BUTTON, u"OK", IDOK, 256, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
    add(WC_BUTTON, u"Cancel", IDCANCEL, 256, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP);
    return t;
}

constexpr DWORD TOOL_STYLE = BS_AUTOCHECKBOX | BS_PUSHLIKE | BS_ICON | WS_TABSTOP;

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
    auto button = [&](UINT id, int x, int y) {
        t.controls.push_back({WC_BUTTON, u"", id, x, y, 18, 14, TOOL_STYLE});
    };
    // A titled group box with its buttons in rows of as many as fit.
    auto group = [&](LPCTSTR title, int x, int y, int cx, int cy, std::initializer_list<UINT> ids) {
        t.controls.push_back({WC_BUTTON, title, IDC_STATIC, x, y, cx, cy, BS_GROUPBOX});
        const int columns = std::max(1, (cx - 6) / 18);
        int i = 0;
        for (UINT id : ids) {
            button(id, x + 4 + 18 * (i % columns), y + 10 + 14 * (i / columns));
            ++i;
        }
    };
    t.controls.push_back({WC_BUTTON, u"View:", IDC_STATIC, 2, 0, 45, 45, BS_GROUPBOX});
    t.controls.push_back({WC_COMBOBOX, u"", IDC_ZOOM, 6, 9, 36, 120, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"+", IDC_ZOOM_IN, 6, 27, 18, 14, BS_PUSHBUTTON | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"-", IDC_ZOOM_OUT, 24, 27, 18, 14, BS_PUSHBUTTON | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"Edit/Select:", IDC_STATIC, 2, 47, 45, 58, BS_GROUPBOX});
    button(1059, 6, 58);
    button(1056, 6, 75);
    button(1061, 24, 74);
    button(1063, 6, 89);
    button(1058, 24, 89);
    t.controls.push_back({WC_BUTTON, u"Helpers:", IDC_STATIC, 2, 115, 48, 28, BS_GROUPBOX});
    button(1062, 6, 125);
    button(IDC_PALETTE_NOTHING, 24, 125);
    t.controls.push_back({WC_BUTTON, u"Basic", IDC_STATIC, 2, 143, 84, 62, BS_GROUPBOX});
    const UINT basic[3][4] = {{1054, 1041, 1036, 1044}, {1042, 1033, 1038, 0}, {1069, 1047, 1034, 0}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (basic[row][column] != 0) {
                button(basic[row][column], 6 + 18 * column, 157 + 14 * row);
            }
        }
    }
    button(1044, 60, 157); // a second control of the same id; the first is bound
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
    for (const char16_t* zoom : {u"25", u"50", u"75", u"100", u"125", u"150", u"175", u"200", u"300", u"400",
                                 u"500", u"600", u"700", u"800"}) {
        t.initStrings.push_back({IDC_ZOOM, zoom});
    }
    return t;
}

// ---- The entity, HUD, spawner and Rush node types' dialogs

// A dialog with "OK" and "Cancel" at its right edge, and a way to add labelled controls.
struct NodeDialogBuilder {
    NodeDialogBuilder(UINT id, LPCTSTR title, int cx, int cy)
        : t{id, title, DIALOG_STYLE, 0, 0, cx, cy, u"MS Sans Serif", 8, {}, {}} {
        add(WC_BUTTON, u"OK", IDOK, cx - 57, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
        add(WC_BUTTON, u"Cancel", IDCANCEL, cx - 57, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP);
    }
    void add(LPCTSTR cls, LPCTSTR text, UINT id, int x, int y, int cx, int cy, DWORD style) {
        t.controls.push_back({cls, text, id, x, y, cx, cy, style});
    }
    void label(LPCTSTR text, int x, int y, int cx) {
        add(WC_STATIC, text, IDC_STATIC, x, y + 2, cx, 8, SS_LEFT);
    }
    void edit(UINT id, int x, int y, int cx) { add(WC_EDIT, u"", id, x, y, cx, 12, EDIT_STYLE); }
    void check(LPCTSTR text, UINT id, int x, int y, int cx) {
        add(WC_BUTTON, text, id, x, y, cx, 10, CHECK_STYLE);
    }
    // Labelled edits in a column from the top left, one every 18 units.
    void column(std::initializer_list<std::pair<LPCTSTR, UINT>> rows, int editWidth) {
        int y = 9;
        for (const auto& [text, id] : rows) {
            label(text, 7, y, 40);
            edit(id, 50, y, editWidth);
            y += 18;
        }
    }
    void combo(UINT id, int x, int y, int cx) {
        add(WC_COMBOBOX, u"", id, x, y, cx, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
    }
    DialogTemplate t;
};

std::vector<DialogTemplate> CommandNodeDialogs() {
    std::vector<DialogTemplate> dialogs;
    dialogs.push_back(NodeDialogBuilder(IDD_CREATE_CHARACTER_AI, u"Dialog", 186, 95).t);
    dialogs.push_back(NodeDialogBuilder(IDD_MOD_CHARACTER, u"Dialog", 186, 95).t);
    {
        NodeDialogBuilder d(IDD_DESTROY_AI_DRIVER, u"Dialog", 184, 46);
        d.check(u"Keep Car", IDC_KEEP_CAR, 7, 9, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_HURT_ENTITY, u"Hurt Entity", 187, 94);
        d.label(u"Damage", 7, 9, 30);
        d.edit(IDC_HURT_DAMAGE, 40, 9, 80);
        d.label(u"Type", 7, 27, 30);
        d.combo(IDC_HURT_TYPE, 40, 27, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_NEAR_EVENT, u"Enter/Leave Event", 186, 46);
        d.check(u"Refer to Target", IDC_NEAR_REFER_TARGET, 7, 9, 100);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_PLAYER_CAR_TRIGGER, u"Player-Car Trigger", 186, 95);
        d.edit(IDC_SPEED_LIMIT, 7, 9, 110);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_SHOW_MODEL, u"Show Model", 186, 90);
        d.edit(IDC_SHOW_MODEL_NAME, 7, 9, 110);
        d.check(u"Collision", IDC_SHOW_MODEL_COLLISION, 7, 27, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_TEXT_NOTE, u"Text note:", 263, 86);
        d.add(WC_STATIC, u"Change the text of this note:", IDC_STATIC, 7, 7, 190, 8, SS_LEFT);
        d.add(WC_EDIT, u"", IDC_NOTE_TEXT, 7, 18, 190, 61,
              ES_MULTILINE | ES_AUTOVSCROLL | WS_BORDER | WS_TABSTOP);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_CREATE_TEXT_MESSAGE, u"Create Text Message", 259, 76);
        d.label(u"Icon Name", 7, 9, 40);
        d.edit(IDC_MESSAGE_ICON, 50, 9, 140);
        d.label(u"Key", 7, 27, 40);
        d.edit(IDC_MESSAGE_KEY, 50, 27, 60);
        d.check(u"Absolute", IDC_MESSAGE_ABSOLUTE, 7, 45, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_HUD_LINK, u"HUD Link", 248, 161);
        d.combo(IDC_HUD_SLOT, 7, 9, 100);
        d.combo(IDC_HUD_MODE, 7, 27, 100);
        d.label(u"Color:", 7, 45, 30);
        const UINT colours[4] = {IDC_HUD_RED, IDC_HUD_GREEN, IDC_HUD_BLUE, IDC_HUD_ALPHA};
        for (int i = 0; i < 4; ++i) {
            d.edit(colours[i], 40 + 38 * i, 45, 34);
        }
        d.label(u"Image:", 7, 63, 30);
        d.edit(IDC_HUD_IMAGE, 40, 63, 148);
        d.label(u"Name:", 7, 81, 30);
        d.edit(IDC_HUD_NAME, 40, 81, 148);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_PLAY_MUSIC, u"Play Music", 186, 95);
        d.edit(IDC_MUSIC_FILE, 7, 9, 110);
        d.add(WC_TRACKBAR, u"", IDC_MUSIC_VOLUME, 7, 27, 110, 15, TBS_HORZ | WS_TABSTOP);
        d.check(u"Immediate Stop", IDC_MUSIC_IMMEDIATE_STOP, 7, 48, 80);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_END_GAME, u"Dialog", 180, 108);
        d.check(u"Silent", IDC_END_SILENT, 7, 9, 60);
        d.check(u"Succes", IDC_END_SUCCESS, 7, 23, 60);
        d.edit(IDC_END_MENU, 7, 39, 110);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_SPAWN_TRAFFIC, u"Spawn Traffic", 209, 153);
        d.column({{u"Spawn In", IDC_SPAWN_IN},
                  {u"Spawn Out", IDC_SPAWN_OUT},
                  {u"Remove", IDC_SPAWN_REMOVE},
                  {u"Count", IDC_SPAWN_COUNT},
                  {u"Type", IDC_SPAWN_TYPE}},
                 90);
        d.check(u"Full Start", IDC_SPAWN_FULL_START, 7, 102, 60);
        d.check(u"Instant Empty", IDC_SPAWN_INSTANT_EMPTY, 75, 102, 70);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_RUSH_CREATE_PLAYER, u"Create Rush Player", 246, 105);
        d.label(u"Name", 7, 9, 40);
        d.edit(IDC_RUSH_PLAYER_NAME, 50, 9, 120);
        d.check(u"Allow AI", IDC_RUSH_ALLOW_AI, 7, 27, 60);
        d.check(u"Allow Carselect", IDC_RUSH_ALLOW_CARSELECT, 75, 27, 80);
        d.label(u"AI Name", 7, 43, 40);
        d.edit(IDC_RUSH_AI_NAME, 50, 43, 60);
        dialogs.push_back(d.t);
    }
    {
        NodeDialogBuilder d(IDD_RUSH_END_GAME, u"Rush end game", 286, 159);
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

void RegisterEditorResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(&TIME_TRIGGER_DIALOG);
        RegisterDialogTemplate(&COUNT_TRIGGER_DIALOG);
        RegisterDialogTemplate(&RANDOM_TRIGGER_DIALOG);
        static const DialogTemplate mission = MissionDialog();
        RegisterDialogTemplate(&mission);
        static const DialogTemplate paletteBar = PaletteBarDialog();
        RegisterDialogTemplate(&paletteBar);
        static const std::vector<DialogTemplate> commandNodes = CommandNodeDialogs();
        for (const DialogTemplate& dialog : commandNodes) {
            RegisterDialogTemplate(&dialog);
        }
    });
}
