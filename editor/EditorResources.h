#pragma once
// The editor's dialog templates, registered with the MFC layer once.

// The ids of the node types' properties dialogs.
inline constexpr unsigned IDD_TIME_TRIGGER = 166;
inline constexpr unsigned IDD_COUNT_TRIGGER = 169;
inline constexpr unsigned IDD_RANDOM_TRIGGER = 213;
inline constexpr unsigned IDD_MISSION = 289;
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
inline constexpr int IDC_RED_TEAM = 1033;
inline constexpr int IDC_BLUE_TEAM = 1034;
inline constexpr int IDC_GREEN_TEAM = 1035;
inline constexpr int IDC_GOLD_TEAM = 1036;
inline constexpr int IDC_RED_NAME = 1100;
inline constexpr int IDC_BLUE_NAME = 1101;
inline constexpr int IDC_GREEN_NAME = 1102;
inline constexpr int IDC_GOLD_NAME = 1104;
inline constexpr int IDC_RED_CARS = 1118;
inline constexpr int IDC_BLUE_CARS = 1090;
inline constexpr int IDC_GREEN_CARS = 1089;
inline constexpr int IDC_GOLD_CARS = 1091;
inline constexpr int IDC_RESPECT = 1105;
inline constexpr int IDC_MONEY = 1106;
inline constexpr int IDC_CONTACTS = 1107;
inline constexpr int IDC_AI_MODE = 1138;
inline constexpr int IDC_PLAY_ONCE = 1120;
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
inline constexpr int IDC_PALETTE_UNBOUND = 1106;

// Registers every template of the editor; later calls do nothing.
void RegisterEditorResources();
