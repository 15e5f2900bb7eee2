/*
 * Names the numbers that tie the editor's code to its dialog templates: unsigned ids for whole
 * dialogs, int ids for the controls inside them. A control id has meaning only together with its
 * dialog, so the same number comes back in several of them; 1033, for instance, is the red team in
 * one and the hurt type in another. Each constant has to equal the number in its template, or a
 * lookup finds no control or a different one. RegisterEditorResources must have run before a
 * dialog is created from one of these templates.
 */
#pragma once
// The editor's dialog templates, registered with the MFC layer once.

// The ids of the node types' properties dialogs.
inline constexpr unsigned IDD_TIME_TRIGGER = 166;
inline constexpr unsigned IDD_COUNT_TRIGGER = 169;
inline constexpr unsigned IDD_RANDOM_TRIGGER = 213;
inline constexpr unsigned IDD_MISSION = 289;
// Dialog ids share one number space and stand in no numeric order, so check a new one against this
// group and the second group further down.
inline constexpr unsigned IDD_PALETTE_BAR = 157;

// Control ids.
inline constexpr int IDC_TIME = 1011;
inline constexpr int IDC_INITIAL_COUNT = 1012;
inline constexpr int IDC_MAX_COUNT = 1013;
inline constexpr int IDC_MODE = 1081;
inline constexpr int IDC_PICK_COUNT = 1006;

// The mission dialog.
inline constexpr int IDC_MAP_PATH = 1098;
inline constexpr int IDC_LOAD_SCREEN = 1099;
inline constexpr int IDC_TEXTURE_DIR = 1113;
inline constexpr int IDC_ALLOW_START = 1115;
inline constexpr int IDC_PAUSE_ON_START = 1119;
inline constexpr int IDC_MISSION_NAME = 1097;
inline constexpr int IDC_MISSION_DESCRIPTION = 1103;
inline constexpr int IDC_INTERNAL_NAME = 1116;
inline constexpr int IDC_IMAGE_NAME = 1111;
inline constexpr int IDC_MULTIPLAY = 1117;
// The team ids run from 1033 to 1036 as red, blue, green, gold, so red plus an index reaches each
// of them. The name ids do not: 1100 + 3 is 1103, the mission description, while gold's name is
// 1104.
inline constexpr int IDC_RED_TEAM = 1033;
inline constexpr int IDC_BLUE_TEAM = 1034;
inline constexpr int IDC_GREEN_TEAM = 1035;
inline constexpr int IDC_GOLD_TEAM = 1036;
inline constexpr int IDC_RED_NAME = 1100;
inline constexpr int IDC_BLUE_NAME = 1101;
inline constexpr int IDC_GREEN_NAME = 1102;
inline constexpr int IDC_GOLD_NAME = 1104;
// These follow neither the team order nor a run of numbers, so use a table rather than arithmetic.
inline constexpr int IDC_RED_CARS = 1118;
inline constexpr int IDC_BLUE_CARS = 1090;
inline constexpr int IDC_GREEN_CARS = 1089;
inline constexpr int IDC_GOLD_CARS = 1091;
inline constexpr int IDC_RESPECT = 1105;
inline constexpr int IDC_MONEY = 1106;
inline constexpr int IDC_CONTACTS = 1107;
inline constexpr int IDC_AI_MODE = 1138;
inline constexpr int IDC_PLAY_ONCE = 1120;
// Car and colour ids are interleaved with gaps. Adding 1 to a car id gives its colour for cars 1,
// 3 and 4, but 1110 + 1 is IDC_IMAGE_NAME, not the second colour.
inline constexpr int IDC_FORCED_CAR1 = 1108;
inline constexpr int IDC_FORCED_CAR2 = 1110;
inline constexpr int IDC_FORCED_CAR3 = 1121;
inline constexpr int IDC_FORCED_CAR4 = 1123;
inline constexpr int IDC_FORCED_COLOUR1 = 1109;
inline constexpr int IDC_FORCED_COLOUR2 = 1112;
inline constexpr int IDC_FORCED_COLOUR3 = 1122;
inline constexpr int IDC_FORCED_COLOUR4 = 1124;

// The palette bar's own controls.
inline constexpr int IDC_PALETTE_NOTHING = 1067;
inline constexpr int IDC_ZOOM_IN = 1055;
inline constexpr int IDC_ZOOM_OUT = 1057;
inline constexpr int IDC_ZOOM = 1060;
// Equals IDC_MONEY and IDC_HUD_ALPHA. That works because a control is looked up within one parent
// window.
inline constexpr int IDC_PALETTE_UNBOUND = 1106;

// The entity, HUD, spawner and Rush node types' dialogs and their controls.
inline constexpr unsigned IDD_CREATE_CHARACTER_AI = 260;
inline constexpr unsigned IDD_MOD_CHARACTER = 256;
inline constexpr unsigned IDD_DESTROY_AI_DRIVER = 220;
inline constexpr unsigned IDD_HURT_ENTITY = 255;
inline constexpr unsigned IDD_NEAR_EVENT = 218; // the Enter and Leave Event nodes' dialog
inline constexpr unsigned IDD_PLAYER_CAR_TRIGGER = 309;
inline constexpr unsigned IDD_SHOW_MODEL = 241;
inline constexpr unsigned IDD_TEXT_NOTE = 133;
inline constexpr unsigned IDD_CREATE_TEXT_MESSAGE = 219;
inline constexpr unsigned IDD_HUD_LINK = 242;
inline constexpr unsigned IDD_PLAY_MUSIC = 287;
inline constexpr unsigned IDD_END_GAME = 221;
inline constexpr unsigned IDD_SPAWN_TRAFFIC = 284;
inline constexpr unsigned IDD_RUSH_CREATE_PLAYER = 296;
inline constexpr unsigned IDD_RUSH_END_GAME = 297;
// Many ids from here on repeat numbers used above. Keep one dialog's ids to that dialog's code: a
// single switch over two dialogs can end up with duplicate case labels and fail to compile.
inline constexpr int IDC_KEEP_CAR = 1033;
inline constexpr int IDC_HURT_DAMAGE = 1100;
inline constexpr int IDC_HURT_TYPE = 1033;
inline constexpr int IDC_NEAR_REFER_TARGET = 1101;
inline constexpr int IDC_SPEED_LIMIT = 1152;
inline constexpr int IDC_SHOW_MODEL_NAME = 1100;
inline constexpr int IDC_SHOW_MODEL_COLLISION = 1033;
inline constexpr int IDC_NOTE_TEXT = 1000;
inline constexpr int IDC_MESSAGE_ICON = 1100;
inline constexpr int IDC_MESSAGE_KEY = 1101;
inline constexpr int IDC_MESSAGE_ABSOLUTE = 1033;
inline constexpr int IDC_HUD_SLOT = 1033;
inline constexpr int IDC_HUD_MODE = 1101;
inline constexpr int IDC_HUD_RED = 1103;
inline constexpr int IDC_HUD_GREEN = 1104;
inline constexpr int IDC_HUD_BLUE = 1105;
inline constexpr int IDC_HUD_ALPHA = 1106;
inline constexpr int IDC_HUD_IMAGE = 1111;
inline constexpr int IDC_HUD_NAME = 1102;
inline constexpr int IDC_MUSIC_FILE = 1097;
inline constexpr int IDC_MUSIC_VOLUME = 1113;
inline constexpr int IDC_MUSIC_IMMEDIATE_STOP = 1033;
inline constexpr int IDC_END_SILENT = 1033;
inline constexpr int IDC_END_SUCCESS = 1034;
inline constexpr int IDC_END_MENU = 1100;
inline constexpr int IDC_SPAWN_IN = 1100;
inline constexpr int IDC_SPAWN_OUT = 1101;
inline constexpr int IDC_SPAWN_REMOVE = 1102;
inline constexpr int IDC_SPAWN_COUNT = 1103;
inline constexpr int IDC_SPAWN_TYPE = 1033;
inline constexpr int IDC_SPAWN_FULL_START = 1034;
inline constexpr int IDC_SPAWN_INSTANT_EMPTY = 1036;
inline constexpr int IDC_RUSH_PLAYER_NAME = 1097;
inline constexpr int IDC_RUSH_ALLOW_AI = 1033;
inline constexpr int IDC_RUSH_ALLOW_CARSELECT = 1034;
inline constexpr int IDC_RUSH_AI_NAME = 1098;
inline constexpr int IDC_RUSH_RESPECT = 1100;
inline constexpr int IDC_RUSH_MONEY = 1101;
inline constexpr int IDC_RUSH_CONTACTS = 1102;
inline constexpr int IDC_RUSH_EARN_CAR = 1121;
inline constexpr int IDC_RUSH_LOSE_CAR = 1122;

// Registers every template of the editor; later calls do nothing.
void RegisterEditorResources();
