#pragma once
// The tool palette: 81 entries (0 is "None"), each naming a tool, the command id of its button on the
// palette bar, its button and, for node types, the tool that makes its nodes. The selection arrow is
// index 1, the four link tools 2 to 5, node types 6 to 80.

#include "core/EngineString.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"

#include <cstdint>

class PaletteTool;

inline constexpr int PALETTE_ENTRIES = 81;
inline constexpr int TOOL_NONE = 0;
inline constexpr int TOOL_SELECT = 1;
inline constexpr int TOOL_OLD_SPOTLIGHT = 70;
inline constexpr std::uint32_t NO_COMMAND = 0xFFFFFFFFu;

// An icon button of the palette bar that selects one tool, with its tooltip.
class PaletteButton : public mfc::CButton {
public:
    PaletteButton() = default;
    explicit PaletteButton(int index) : toolIndex(index) {}
    PaletteButton(const PaletteButton& other) : mfc::CButton(), toolIndex(other.toolIndex) {}

    // "Editor\%s.ICO" of the name at its own size when the file exists; else the entry's fallback
    // icon resource (none: the button stays without an icon).
    void SetIcon(const WString& name, int cx, int cy);
    void SetTip(const mfc::CString& text);
    mfc::BOOL PreTranslateMessage(mfc::MSG* message) override;

    int toolIndex = 0;
    mfc::CString tipText;
    mfc::CToolTipCtrl tip;

protected:
    // The default handling, then the bar's SetTool with this button's tool.
    void OnLButtonDown(mfc::UINT flags, mfc::CPoint point) override;
    // Puts back the check marks a click toggled, then the default handling.
    void OnMouseMove(mfc::UINT flags, mfc::CPoint point) override;
};

struct PaletteEntry {
    WString name = u"None";
    std::uint32_t fallbackIconId = 0;
    std::uint32_t commandId = 0;
    PaletteButton* button = nullptr;
    PaletteTool* tool = nullptr;
};

// Fills entries 1 to 80 with their names, command ids, buttons and the tools of the node types built so
// far; later calls do nothing.
void BuildPalette();
// The entry at the index (0 to 80); index 0 for any other.
PaletteEntry& PaletteAt(int index);
// Gives an entry its tool (a node type's start-up registration); the table owns it from then on.
void SetPaletteTool(int index, PaletteTool* tool);
// The link kind a link tool makes (entries 2 to 5: kinds 0, 2, 1, 3); -1 for any other entry.
int LinkKindOfTool(int index);

// What the palette bar's zoom controls act on (the mission view).
class ZoomTarget {
public:
    virtual ~ZoomTarget() = default;
    virtual void ZoomIn() = 0;
    virtual void ZoomOut() = 0;
    virtual void SetZoom(int percent) = 0;
};

// The palette window: a modeless dialog (template 157) with one button per tool, the zoom controls of
// the current view and a button that does nothing.
class PaletteBar : public mfc::CDialog {
public:
    PaletteBar();

    using mfc::CDialog::Create;
    // Once per program: the window from template 157, without a parent, shown.
    void Create();
    int GetTool() const { return currentTool; }
    void SetTool(int index);
    // Checks the current tool's button and unchecks every other.
    void ShowCurrentTool();
    void SetView(ZoomTarget* target) { view = target; }

    void DoDataExchange(mfc::CDataExchange* dx) override;
    mfc::BOOL OnInitDialog() override;
    // A click on a tool button (the layer reports it as BN_CLICKED) selects its tool as a press does.
    mfc::BOOL OnCommand(mfc::WPARAM wParam, mfc::LPARAM lParam) override;

    PaletteButton nothingButton{0};
    PaletteButton zoomInButton{0};
    PaletteButton zoomOutButton{0};
    WString zoomText;
    ZoomTarget* view = nullptr;
    int currentTool = TOOL_SELECT;
    std::uint8_t created = 0;

    DECLARE_MESSAGE_MAP()

protected:
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomChosen();
    void OnNothing();
};

// Lives to the end of the program: its window outlives the layer's per-thread state at exit.
extern PaletteBar& thePaletteBar;
// The current tool of the palette bar and its setter (the view's right click sets TOOL_SELECT).
int GetCurrentTool();
void SetCurrentTool(int index);
