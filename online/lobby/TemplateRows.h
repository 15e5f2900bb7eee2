#pragma once
// The row pattern of the online lobby page's lists, on the career's template lists: rows shrink from
// the end and grow past the menu cache; the room lists place each row below the ones before it by its
// own height, scroll back to the top when they shrink and send a row's double click to the room item;
// the filter lists move each row by its number of offsets. Main thread.

#include "frontend/career/TemplateList.h"

#include <cstddef>
#include <functional>

class MessageHandler;

// Brings the rows to `count` as the career's lists do; when rows went, the list's scroll bar goes back
// to the top; a new row's "DoubleClicked" goes to `doubleClicked` (none: not bound).
void RefillVoxRows(kxMenuItemUpdateItems& payload, std::size_t count, const TemplateListRule& rule,
                   MessageHandler* doubleClicked,
                   const std::function<void(kxGameMenuItem& row, std::size_t index)>& fill);
// The IntName of the row and of each of its children.
void TagRow(kxGameMenuItem& row, const WString& name);
// A decimal index text (0 when empty); -1 for one outside [0, size).
std::int32_t IndexFromText(const WString& text, std::size_t size);
