#pragma once
// List entries made from a template menu for the option lists. Main thread only.

#include "core/EngineString.h"
#include "ui/GameMenuItem.h"

#include <vector>

// The template's root items, taken over from the menu store (the caller owns them).
std::vector<kxGameMenuItem*> TakeTemplateEntries(const WString& templateName);
// Sets the text of the entry's first child item when it is a text item.
void SetEntryText(kxGameMenuItem* entry, const WString& text);
// Moves a positioned entry by (dx, dy).
void MoveEntry(kxGameMenuItem* entry, float dx, float dy);
// Binds the entry's "Clicked" function to the list, so that clicking the entry selects it.
void BindEntryToList(kxGameMenuItem* entry, kxGameMenuItem* list);
