#pragma once
// The tool palette: 81 entries (0 is "None"), each naming a tool, the command id of its button on the
// palette bar, its button and, for node types, the tool that makes its nodes. The selection arrow is
// index 1, the four link tools 2 to 5, node types 6 to 80.

#include "core/EngineString.h"
#include "platform/mfc/Controls.h"

#include <cstdint>

class PaletteTool;

inline constexpr int PALETTE_ENTRIES = 81;
inline constexpr int TOOL_NONE = 0;
inline constexpr int TOOL_SELECT = 1;
inline constexpr int TOOL_OLD_SPOTLIGHT = 70;
inline constexpr std::uint32_t NO_COMMAND = 0xFFFFFFFFu;

// An icon button of the palette bar that selects one tool.
class PaletteButton : public mfc::CButton {
public:
    PaletteButton() = default;
    explicit PaletteButton(int index) : toolIndex(index) {}
    PaletteButton(const PaletteButton& other) : mfc::CButton(), toolIndex(other.toolIndex) {}

    int toolIndex = 0;
    mfc::CString tipText;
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
