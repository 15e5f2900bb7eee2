#pragma once
// What the editor's node types share: their construction steps, the index lists their captions and
// combo boxes show, and the dialog rules that leave an untouched field as it was.

#include "core/EngineString.h"
#include "editor/EditNode.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Title (none: the palette's name), caption lines, the first caption, the free-links flag.
template <typename Node>
void BuildNode(Node& node, const char16_t* title, std::uint32_t lines, bool freeLinks = false) {
    if (title != nullptr) {
        node.caption = title;
    }
    node.captionLines.SetSize(lines);
    node.UpdateCaption();
    if (freeLinks) {
        node.freeLinks = 1;
    }
}

// BuildNode, with the Normal links bound to the trigger's targets first.
template <typename Node>
void BuildTriggerNode(Node& node, const char16_t* title, std::uint32_t lines, bool freeLinks) {
    node.BindLinkVector(&node.targets, LINK_NORMAL);
    BuildNode(node, title, lines, freeLinks);
}

// A list of names shared by every node of a type, filled once per run.
using NameList = std::vector<WString>;
void FillOnce(NameList& list, std::initializer_list<const char16_t*> names);
// The entry at the index; "?" for an index outside the list.
WString ListText(const NameList& list, std::uint32_t index);
// A selected row inside the list replaces the stored index; none (-1) keeps it.
void StoreIndex(int selected, const NameList& list, std::uint32_t& stored);
// Appends the names, in order, to the combo box, or to the dialog's combo box of the id.
void AddLabels(mfc::CComboBox& box, const NameList& list);
void FillCombo(mfc::CDialog& dialog, int id, const NameList& list);

// A check box's state for a flag.
inline int CheckOf(std::uint32_t flag) {
    return flag != 0 ? 1 : 0;
}
// A check box that shows the flag's state keeps the flag's value; else 1 for ticked, 0 for cleared.
template <typename Field>
void StoreFlag(int check, Field& flag) {
    if (check != CheckOf(flag)) {
        flag = check != 0 ? 1 : 0;
    }
}

// Gives the palette entry a tool of the node type, named as the entry.
template <typename Node>
void SetNodeTool(int index) {
    SetPaletteTool(index, new NodeTool<Node>(PaletteAt(index).name));
}
