#pragma once
// The command node types of the entity, HUD, spawner and Rush families: the kit's rules under the
// names these families use.

#include "editor/nodes/NodeKit.h"
#include "editor/nodes/Timing.h"

#include <cstdint>

// Title, caption lines, freeLinks, the Normal links on the trigger's targets, then the first caption.
template <typename Node>
void SetUpCommandNode(Node& node, const char16_t* title, std::uint32_t lines, bool freeLinks) {
    BuildTriggerNode(node, title, lines, freeLinks);
}

// A flag written back as 1 or 0, only when the check box's state differs from the stored one.
template <typename Field>
void StoreCheck(Field& field, int checked) {
    StoreFlag(checked, field);
}

using LabelList = NameList;
