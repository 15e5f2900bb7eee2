#pragma once
// What the command node types of the entity, HUD, spawner and Rush families share: the first set-up
// of a node, and the dialog rules that leave an untouched field as it was.

#include "editor/EditNode.h"
#include "editor/nodes/Timing.h"
#include "platform/mfc/Controls.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Title, caption lines, freeLinks, the Normal links on the trigger's targets, then the first caption.
template <typename Node>
void SetUpCommandNode(Node& node, const char16_t* title, std::uint32_t lines, bool freeLinks) {
    node.caption = title;
    node.captionLines.SetSize(lines);
    node.freeLinks = freeLinks ? 1 : 0;
    node.BindLinkVector(&node.targets, LINK_NORMAL);
    node.UpdateCaption();
}

// A flag written back as 1 or 0, only when the check box's state differs from the stored one.
template <typename Field>
void StoreCheck(Field& field, int checked) {
    if ((checked != 0) != (field != 0)) {
        field = checked != 0 ? 1 : 0;
    }
}

// A selected index; no selection (-1) keeps the stored one.
template <typename Field>
void StoreIndex(Field& field, int index) {
    if (index >= 0) {
        field = static_cast<Field>(index);
    }
}

// A list of labels the nodes of a type and their dialogs share, filled by the first node of the run.
using LabelList = std::vector<WString>;
void FillLabelsOnce(LabelList& labels, std::initializer_list<const char16_t*> texts);
// The label at the index, or "?" for one outside the list.
WString LabelAt(const LabelList& labels, std::uint32_t index);
// Adds the labels to the combo box, in list order.
void AddLabels(mfc::CComboBox& box, const LabelList& labels);
