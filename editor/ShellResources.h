#pragma once
// The mission editor shell's resources: the two menus, the accelerators, the tool bar, the strings, the
// about box and the car and character settings templates, registered with the MFC layer once.

// Menus, accelerators, tool bar and the main frame's title.
inline constexpr unsigned IDR_MAINFRAME = 128;
// The mission document's template string and its child frames' menu.
inline constexpr unsigned IDR_MISSION = 129;
inline constexpr unsigned IDS_APP_TITLE = 57344;
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDD_CAR_SETTINGS = 298;
inline constexpr unsigned IDD_CHARACTER_SETTINGS = 304;

// The editor's own commands.
inline constexpr unsigned ID_RUN_MISSION = 32823;
inline constexpr unsigned ID_RUN_SELECTION = 32824;
inline constexpr unsigned ID_CAR_SETTINGS = 32825;
inline constexpr unsigned ID_CHARACTER_SETTINGS = 32827;
inline constexpr unsigned ID_LIGHTING_SETTINGS = 32828;

// The settings dialogs' controls.
inline constexpr int IDC_SETTINGS_LIST = 1033;
inline constexpr int IDC_JOINT_LIST = 1034;
inline constexpr int IDC_SETTINGS_SAVE = 1080;
inline constexpr int IDC_SETTINGS_CLOSE = 1081;
inline constexpr int IDC_CAR_GEARS = 1122;
inline constexpr int IDC_CAR_TORQUE = 1102;
inline constexpr int IDC_CAR_MULTIPLAY = 1117;
inline constexpr int IDC_CAR_MASS = 1126;
inline constexpr int IDC_JOINT_MASS = 1126;
inline constexpr int IDC_LIMIT_ANGLE1 = 1146;
inline constexpr int IDC_LIMIT_ANGLE2 = 1149;
inline constexpr int IDC_ACTIONS = 1150;

void RegisterShellResources();
