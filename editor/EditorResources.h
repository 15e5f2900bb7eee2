#pragma once
// The editor's dialog templates, registered with the MFC layer once.

// The ids of the node types' properties dialogs.
inline constexpr unsigned IDD_TIME_TRIGGER = 166;
inline constexpr unsigned IDD_COUNT_TRIGGER = 169;
inline constexpr unsigned IDD_RANDOM_TRIGGER = 213;

// Control ids.
inline constexpr int IDC_TIME = 1011;
inline constexpr int IDC_INITIAL_COUNT = 1012;
inline constexpr int IDC_MAX_COUNT = 1013;
inline constexpr int IDC_MODE = 1081;
inline constexpr int IDC_PICK_COUNT = 1006;

// Registers every template of the editor; later calls do nothing.
void RegisterEditorResources();
