/*
 * Holds the editor's tool table and the palette window that picks from it. BuildPalette fills the
 * table once, from either the window's first data exchange or RegisterNodeFactories, and node
 * tools are then hung on their entries. A press on a button, a click reported to the bar or a call
 * to SetCurrentTool ends in PaletteBar::SetTool, which stores the index and redraws the check
 * marks; GetCurrentTool reads that index back. The zoom controls bypass the table and go straight
 * to the ZoomTarget given by SetView.
 */
#include "editor/Palette.h"

#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "editor/EditorResources.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Camera.h"
#include "editor/nodes/Drivers.h"
#include "editor/nodes/Entities.h"
#include "editor/nodes/Entities2.h"
#include "editor/nodes/Hud.h"
#include "editor/nodes/Items.h"
#include "editor/nodes/Lighting.h"
#include "editor/nodes/Race.h"
#include "editor/nodes/Rush.h"
#include "editor/nodes/Screen.h"
#include "editor/nodes/Script.h"
#include "editor/nodes/Spawners.h"
#include "editor/nodes/Timing.h"
#include "editor/nodes/Vehicles.h"
#include "editor/nodes/Volumes.h"

#include <vector>

namespace {

// One row of the fixed table. The name does several jobs: it becomes the button's tooltip, the
// icon's file name under Editor, and the name of the node tool, which Clone puts on copies as
// their caption. The command id must equal the id of the button's control in the dialog template,
// since SubclassDlgItem finds the control by it.
struct EntryText {
    const char* name;
    std::uint32_t commandId;
};

// Entries 1 to 80.
const EntryText ENTRIES[PALETTE_ENTRIES - 1] = {
    {"Edit-Select arrow", 1059},     // 1
    {"Make Normal Link", 1056},      // 2
    {"Make Target Link", 1058},      // 3
    {"Make Subject Link", 1061},     // 4
    {"Make Alternate Link", 1063},   // 5
    {"Text Note", 1062},             // 6
    {"Dummy Trigger", 1033},         // 7
    {"Time Trigger", 1038},          // 8
    {"Count Trigger", 1054},         // 9
    {"Reset Trigger", 1034},         // 10
    {"Enable Trigger", 1069},        // 11
    {"Disable Trigger", 1047},       // 12
    {"Volume Trigger", 1043},        // 13
    {"Key Trigger", 1036},           // 14
    {"Random Trigger", 1042},        // 15
    {"Delay Trigger", 1041},         // 16
    {"Create Car", 1035},            // 17
    {"Create Human Driver", 1037},   // 18
    {"Create AI Driver", 1039},      // 19
    {"Destroy AI Driver", 1049},     // 20
    {"Create Camera", 1040},         // 21
    {"Create Sound", 1070},          // 22
    {"Destroy Sound", 1048},         // 23
    {"Create Text Message", 1050},   // 24
    {"Destroy Entity", 1071},        // 25
    {"Enter Event", 1045},           // 26
    {"Leave Event", 1052},           // 27
    {"Entity Killed Event", 1053},   // 28
    {"Create Pedestrian", 1064},     // 29
    {"Modify Ped", 1066},            // 30
    {"Screen Image", 1073},          // 31
    {"Create Trigger Target", 1065}, // 32
    {"HUD Link", 1074},              // 33
    {"Near Event", 1075},            // 34
    {"Time Scalar", 1076},           // 35
    {"Player-Car Trigger", 1077},    // 36
    {"Script Clean", 1078},          // 37
    {"Script Link", 1079},           // 38
    {"Give Item", 1080},             // 39
    {"Control Item", 1081},          // 40
    {"Show Model", 1082},            // 41
    {"Cutscene Bars", 1083},         // 42
    {"Hurt Entity", 1090},           // 43
    {"Create Character", 1085},      // 44
    {"Modify Character", 1086},      // 45
    {"Create AI Character", 1087},   // 46
    {"End Game", 1072},              // 47
    {"Compare Trigger", 1044},       // 48
    {"Spawn Traffic", 1091},         // 49
    {"Spawn Pedestrians", 1089},     // 50
    {"Load Sky", 1068},              // 51
    {"Play Music", 1084},            // 52
    {"Spawn Boss", 1088},            // 53
    {"Script Parameter", 1092},      // 54
    {"MP Create Car", 1094},         // 55
    {"MP Score Menu", 1093},         // 56
    {"Entity Cache", 1095},          // 57
    {"MP Action", 1096},             // 58
    {"Checkpoint", 1046},            // 59
    {"Finish", 1051},                // 60
    {"Create Rush player", 1097},    // 61
    {"Rush end game", 1099},         // 62
    {"Rush start", 1098},            // 63
    {"Create Chopper", 1100},        // 64
    {"Create Chopper AI", 1101},     // 65
    {"Building Trigger", 1102},      // 66
    {"Create Ship", 1103},           // 67
    {"Create Airplane", 1104},       // 68
    {"Create AI", 1105},             // 69
    {"OLD Spotlight", NO_COMMAND},   // 70
    {"Spotlight", 1107},             // 71
    {"Global lighting", 1108},       // 72
    {"Post effect", 1109},           // 73
    {"Fast Light", 1110},            // 74
    {"Lighting Settings", 1113},     // 75
    {"Damage trigger", 1111},        // 76
    {"Remove entity", 1112},         // 77
    {"Respawn entity", 1114},        // 78
    {"Hide entity", 1115},           // 79
    {"Script sync", 1116},           // 80
};

// Indexed by tool number, with entry 0 left at its defaults: the name "None", no button and no
// tool. Pointers in it are handed out by reference through PaletteAt, so a change there is seen by
// the whole palette.
PaletteEntry table[PALETTE_ENTRIES];
bool built = false;

// The buttons in index order, in a static made on first use. The table holds the same pointers, so
// a button must not be freed through one of the two alone.
std::vector<PaletteButton*>& Buttons() {
    static std::vector<PaletteButton*> buttons;
    return buttons;
}

// Takes the tool's name from the table, so it works only after the loop in BuildPalette has filled
// the entry; earlier it would name the tool "None". The node type supplies the class id through
// NodeTool.
template <typename Node>
void Tool(int index) {
    SetPaletteTool(index, new NodeTool<Node>(table[index].name));
}

} // namespace

void BuildPalette() {
    if (built) {
        return;
    }
    // Set before the work starts, so a call to BuildPalette made while the tools register would
    // return at once instead of making a second set of buttons.
    built = true;
    Buttons().reserve(PALETTE_ENTRIES);
    // Rows start at 0 but tools at 1, hence the shift: table[8] takes ENTRIES[7], which is "Time
    // Trigger" with command 1038. Inserting a row in the middle would move every later tool away
    // from the index used for its registration.
    for (int index = 1; index < PALETTE_ENTRIES; ++index) {
        PaletteEntry& entry = table[index];
        entry.name = WidenString(ENTRIES[index - 1].name);
        entry.fallbackIconId = 0;
        entry.commandId = ENTRIES[index - 1].commandId;
        // Entry 70 has no command id and so no control to attach to; its button stays null, which
        // the loops over the table test for.
        if (index != TOOL_OLD_SPOTLIGHT) {
            entry.button = new PaletteButton(index);
            Buttons().push_back(entry.button);
        }
    }
    // The node types built so far; the others get their tools from their own start-up registration.
    Tool<kxEditDummyTrigger>(7);
    Tool<kxEditTimeTrigger>(8);
    Tool<kxEditCountTrigger>(9);
    Tool<kxEditResetTrigger>(10);
    Tool<kxEditEnableTrigger>(11);
    Tool<kxEditDisableTrigger>(12);
    Tool<kxEditRandomTrigger>(15);
    Tool<kxEditDelayTrigger>(16);
    // Volume, driver, screen and item nodes.
    RegisterVolumeTools();
    RegisterDriverTools();
    RegisterScreenTools();
    RegisterItemTools();
    // Character, entity and model; message, HUD, sound and end; traffic, pedestrian and Rush.
    RegisterEntityNodeTools();
    RegisterHudNodeTools();
    RegisterSpawnerNodeTools();
    RegisterRushNodeTools();
    // Entity commands, camera shots, script links, the race course, vehicles and their AI.
    RegisterEntity2NodeTools();
    RegisterCameraNodeTools();
    RegisterScriptNodeTools();
    RegisterRaceNodeTools();
    RegisterVehicleNodeTools();
    // Sky, lights, lighting and post effects.
    RegisterLightingTools();
}

// Never fails, but a bad index yields the shared entry 0 by reference, so a caller that writes
// must check the index first. PaletteAt(81) and PaletteAt(-1) both answer "None".
PaletteEntry& PaletteAt(int index) {
    return index > 0 && index < PALETTE_ENTRIES ? table[index] : table[0];
}

void SetPaletteTool(int index, PaletteTool* tool) {
    // Entries 1 to 5 are the arrow and the four link tools, which make no nodes, and entry 0 is
    // the fallback of PaletteAt. Refusing them keeps their tool pointers null, so
    // RegisterNodeFactories passes them over.
    if (index <= 5 || index >= PALETTE_ENTRIES) {
        return;
    }
    table[index].tool = tool;
}

// The kinds do not follow the order of the buttons, so the index cannot simply be shifted into a
// kind. The -1 also tells a caller that the tool is not a link tool.
int LinkKindOfTool(int index) {
    switch (index) {
        case 2:
            return LINK_NORMAL;
        case 3:
            return LINK_TARGET;
        case 4:
            return LINK_SUBJECT;
        case 5:
            return LINK_ALTERNATE;
        default:
            return -1;
    }
}

// ---- The palette window

using namespace mfc;

PaletteBar& thePaletteBar = *new PaletteBar;

int GetCurrentTool() {
    return thePaletteBar.GetTool();
}

void SetCurrentTool(int index) {
    thePaletteBar.SetTool(index);
}

// The icon exists only if the path, such as "Editor\Time Trigger.ICO", is found in a folder
// provider. A file known only to another kind of provider passes FileExists but leaves the icon
// null, and the button is left as it was.
void PaletteButton::SetIcon(const WString& name, int cx, int cy) {
    const WString path = Format("Editor\\%s.ICO", name);
    HICON icon = nullptr;
    if (FileExists(path)) {
        // The icon loader reads plain files: the first folder provider that holds it.
        for (FileProvider* provider : FileProviders) {
            auto* folder = dynamic_cast<FolderProvider*>(provider);
            if (folder != nullptr && folder->Exists(path)) {
                // With both sizes 0 and no default-size flag, LoadImageW uses the size stored in
                // the file, so cx and cy play no part here.
                icon = LoadImageW(nullptr, (folder->root + path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
                break;
            }
        }
    }
    // Else the entry's fallback icon resource at cx x cy: every entry holds 0, for which the program has
    // no icon, so the button stays without one.
    (void)cx;
    (void)cy;
    if (icon != nullptr) {
        CButton::SetIcon(icon);
    }
}

// The button must have its window already, because the tip is created as its child and the hot
// area is taken from its client rectangle. The tip window and its single area are made once and
// kept by later calls.
void PaletteButton::SetTip(const CString& text) {
    tipText = text;
    if (tip.m_hWnd == nullptr) {
        tip.Create(this);
    }
    tip.Activate(TRUE);
    if (tip.GetToolCount() == 0) {
        RECT client;
        GetClientRect(&client);
        tip.AddTool(this, tipText.c_str(), &client, 1);
    }
}

// The tip watches a rectangle and does not subclass the button, so it learns of mouse movement
// only through the messages relayed here. Without the relay it would never pop up.
BOOL PaletteButton::PreTranslateMessage(MSG* message) {
    if (tip.m_hWnd != nullptr) {
        tip.RelayEvent(message);
    }
    return CButton::PreTranslateMessage(message);
}

// The tool changes on the press, without waiting for the release. The click that follows reaches
// PaletteBar::OnCommand and sets the same index again, which is harmless.
void PaletteButton::OnLButtonDown(UINT flags, CPoint point) {
    CButton::OnLButtonDown(flags, point);
    thePaletteBar.SetTool(toolIndex);
}

void PaletteButton::OnMouseMove(UINT flags, CPoint point) {
    thePaletteBar.ShowCurrentTool();
    CButton::OnMouseMove(flags, point);
}

PaletteBar::PaletteBar() : CDialog(IDD_PALETTE_BAR) {}

void PaletteBar::Create() {
    // The flag goes up before the window is made and is never lowered, so a further call does
    // nothing even if the window has since been closed.
    if (created != 0) {
        return;
    }
    created = 1;
    RegisterEditorResources();
    CDialog::Create(IDD_PALETTE_BAR, nullptr);
    ShowWindow(win32::SW_SHOW);
}

// The index is stored unchecked. One without a button, such as 0 or 70, leaves all tool buttons
// unchecked.
void PaletteBar::SetTool(int index) {
    currentTool = index;
    ShowCurrentTool();
}

void PaletteBar::ShowCurrentTool() {
    for (int index = 0; index < PALETTE_ENTRIES; ++index) {
        PaletteButton* button = table[index].button;
        if (button != nullptr && button->m_hWnd != nullptr) {
            button->SendMessage(BM_SETCHECK, index == currentTool ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

// The first exchange also binds the controls, so the buttons must exist before it: BuildPalette
// comes first. Later exchanges, such as the one in OnZoomChosen, find nothingButton bound and only
// move the zoom text.
void PaletteBar::DoDataExchange(CDataExchange* dx) {
    BuildPalette();
    DDX_CBString(dx, IDC_ZOOM, zoomText);
    if (nothingButton.m_hWnd == nullptr) {
        nothingButton.SubclassDlgItem(IDC_PALETTE_NOTHING, this);
        zoomInButton.SubclassDlgItem(IDC_ZOOM_IN, this);
        zoomOutButton.SubclassDlgItem(IDC_ZOOM_OUT, this);
        for (int index = 0; index < PALETTE_ENTRIES; ++index) {
            PaletteEntry& entry = table[index];
            if (entry.button != nullptr && entry.commandId != NO_COMMAND && entry.button->m_hWnd == nullptr) {
                entry.button->SubclassDlgItem(entry.commandId, this);
            }
        }
    }
}

BOOL PaletteBar::OnInitDialog() {
    // The base call runs the exchange that attaches the buttons to their controls. Icons and tips
    // need those windows, so they can only follow it.
    CDialog::OnInitDialog();
    zoomInButton.SetTip(u"Zoom More");
    zoomOutButton.SetTip(u"Zoom Less");
    nothingButton.SetTip(u"This button does nothing...");
    for (int index = 0; index < PALETTE_ENTRIES; ++index) {
        PaletteEntry& entry = table[index];
        if (entry.button != nullptr && entry.button->m_hWnd != nullptr) {
            entry.button->SetIcon(entry.name, 16, 16);
            entry.button->SetTip(entry.name);
        }
    }
    ShowCurrentTool();
    return TRUE;
}

BOOL PaletteBar::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = win32::LOWORD(wParam);
    if (win32::HIWORD(wParam) == BN_CLICKED && id != NO_COMMAND) {
        // Turns the command id back into a tool index: 1038 is found at index 8. Ids not in the
        // table, such as those of the zoom buttons, fall through to the base class and its message
        // map.
        for (int index = 1; index < PALETTE_ENTRIES; ++index) {
            if (table[index].commandId == id && table[index].button != nullptr) {
                SetTool(index);
                return TRUE;
            }
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

// The view is borrowed, not owned: whoever calls SetView must replace it or set null before the
// target goes away.
void PaletteBar::OnZoomIn() {
    if (view != nullptr) {
        view->ZoomIn();
    }
}

void PaletteBar::OnZoomOut() {
    if (view != nullptr) {
        view->ZoomOut();
    }
}

void PaletteBar::OnZoomChosen() {
    // A choice from the list is not in the edit text yet when the notification comes.
    CComboBox* box = static_cast<CComboBox*>(GetDlgItem(IDC_ZOOM));
    const int chosen = box != nullptr ? box->GetCurSel() : -1;
    // Reads the edit text into zoomText, which is right for typed input; a list choice then
    // overwrites it below. An index of 0 or more also proves that box is not null.
    UpdateData(TRUE);
    if (chosen >= 0) {
        CString text;
        box->GetLBText(chosen, text);
        zoomText = text;
    }
    if (view != nullptr) {
        // Typing 150 digit by digit asks for 1, 15 and 150 in turn. The view's range starts at
        // MIN_ZOOM, 6, so the 1 is ignored and the other two count.
        view->SetZoom(ToInt(zoomText, 0));
    }
}

void PaletteBar::OnNothing() {
    // The click has left a check mark on the button, and this takes it off again.
    nothingButton.SendMessage(BM_SETCHECK, BST_UNCHECKED, 0);
}

BEGIN_MESSAGE_MAP(PaletteBar, CDialog)
ON_BN_CLICKED(IDC_ZOOM_IN, &PaletteBar::OnZoomIn)
ON_BN_CLICKED(IDC_ZOOM_OUT, &PaletteBar::OnZoomOut)
ON_CBN_EDITCHANGE(IDC_ZOOM, &PaletteBar::OnZoomChosen)
ON_CBN_SELENDOK(IDC_ZOOM, &PaletteBar::OnZoomChosen)
ON_BN_CLICKED(IDC_PALETTE_NOTHING, &PaletteBar::OnNothing)
END_MESSAGE_MAP()
