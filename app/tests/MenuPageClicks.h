#pragma once
// Test support: where a player clicks on a menu page: the screen centre of an item of the page or of a
// row of one of its lists, and the page's list of an Items function.

#include "core/EngineString.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"

#include <cstddef>

// The centre of `item`, a child of the page or (with `list`) a row of one of its lists, in screen units.
inline void MenuItemCentre(kxPanel& page, kxMultiList* list, kxGameMenuItem& item, int& x, int& y) {
    FloatRect p;
    page.GetRect(p);
    float left = p.left + page.Offset[0];
    float top = p.top + page.Offset[1];
    if (list != nullptr) {
        FloatRect area;
        list->ItemArea.GetRect(area);
        left += area.left + list->ItemArea.Offset[0] - list->ItemArea.ScrollOffsetX();
        top += area.top + list->ItemArea.Offset[1] - list->ItemArea.ScrollOffsetY();
    }
    FloatRect r;
    item.GetRect(r);
    x = static_cast<int>(left + (r.left + r.right) / 2.0f);
    y = static_cast<int>(top + (r.top + r.bottom) / 2.0f);
}

// The page's list whose Items function is that one, or null.
inline kxMultiList* FindItemsList(kxPanel& page, const WString& function) {
    for (kxGameMenuItem* child : page.Children) {
        auto* list = dynamic_cast<kxMultiList*>(child);
        if (list != nullptr && list->ItemsFunction.Name == function) {
            return list;
        }
    }
    return nullptr;
}

// The centre of row `row` of the page's list whose Items function is that one; false without the list
// or the row.
inline bool MenuRowCentre(kxPanel& page, const WString& function, std::size_t row, int& x, int& y) {
    kxMultiList* list = FindItemsList(page, function);
    if (list == nullptr || row >= list->ItemArea.Children.size()) {
        return false;
    }
    MenuItemCentre(page, list, *list->ItemArea.Children[row], x, y);
    return true;
}
