/*
 * Keeps one current item among the children of an embedded panel and announces each change made
 * through Select. A bound function is handed the address of the panel's child vector at Init and
 * on every update, so it edits the items in place; the layout pass follows, because it measures
 * whatever that function left there. Input and drawing go straight to the panel, while clicks,
 * steps and cycling end in Select.
 */
#include "ui/MultiList.h"

#include "core/Engine.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>

const RegistryName kxMultiListName("kxMultiList");

kxMultiList::kxMultiList() {
    HandlerTable<kxMultiList>::Get().FillOnce([](HandlerTable<kxMultiList>& table) {
        using T = kxMultiList;
        table.Add(kxGameMenuInputName.id, &DispatchMenuMessage<T, kxGameMenuInput, &T::OnInput>);
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnUpdate>);
        table.Add(kxGameMenuRenderName.id, &DispatchMenuMessage<T, kxGameMenuRender, &T::Render>);
        table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
    });
}

void kxMultiList::AskItems() {
    kxMenuItemUpdateItems items;
    items.List = this;
    items.Children = &ItemArea.Children;
    SendThroughBinding(ItemsFunction, kxMenuItemUpdateItemsName, items);
}

void kxMultiList::Select(kxGameMenuItem* item, MenuStack* stack) {
    // Stored before the message goes out, so a handler asking for the current index gets the new
    // one.
    CurrentItem = item;
    kxMenuItemSelectionChanged changed;
    changed.Stack = stack;
    changed.List = this;
    changed.NewItem = item;
    SendThroughBinding(ItemArea.RefBinding, kxMenuItemSelectionChangedName, changed);
}

void kxMultiList::Init() {
    if (Engine.video == nullptr) {
        return;
    }
    ItemArea.Init();
    AskItems();
    // The bound function answers through SelectName, so the items must exist before the send and
    // the name is read after it. With duplicate names the first match wins; with none, nothing is
    // announced.
    kxMenuItemInitSelection selection;
    selection.List = this;
    SendThroughBinding(ItemArea.RefBinding, kxMenuItemInitSelectionName, selection);
    CurrentItem = nullptr;
    for (kxGameMenuItem* child : ItemArea.Children) {
        if (EqualsNoCase(child->IntName, selection.SelectName)) {
            MenuStack empty;
            Select(child, &empty);
            return;
        }
    }
}

void kxMultiList::GetRect(FloatRect& outRect) {
    ItemArea.GetRect(outRect);
}

void kxMultiList::OnUpdate(kxGameMenuUpdate& payload) {
    kxGameMenuItem::OnUpdate(payload);
    AskItems();
    ItemArea.OnUpdate(payload);
    UpdateLayout();
}

bool kxMultiList::ParseElement(MenuLoader& loader, const WString& element, const MenuAttributes& attributes) {
    // Goes to the list's own base first; the area is a menu item too and would otherwise get to
    // claim it.
    if (EqualsNoCase(element, u"Update")) {
        return kxGameMenuItem::ParseElement(loader, element, attributes);
    }
    if (ItemArea.ParseElement(loader, element, attributes)) {
        return true;
    }
    if (EqualsNoCase(element, u"Items")) {
        ParseFunctionElement(attributes, ItemsFunction);
        return true;
    }
    const bool next = EqualsNoCase(element, u"Next");
    if (next || EqualsNoCase(element, u"Prev")) {
        std::int32_t* pair = next ? Next : Prev;
        for (const MenuAttribute& attribute : attributes) {
            if (EqualsNoCase(attribute.name, u"x")) {
                pair[0] = ToInt(attribute.value);
            } else if (EqualsNoCase(attribute.name, u"y")) {
                pair[1] = ToInt(attribute.value);
            }
        }
        return true;
    }
    return kxGameMenuItem::ParseElement(loader, element, attributes);
}

void kxMultiList::OnInput(kxGameMenuInput& payload) {
    ItemArea.HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
}

void kxMultiList::Render(kxGameMenuRender& payload) {
    ItemArea.HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
}

void kxMultiList::UpdateLayout() {
    FloatRect view;
    ItemArea.GetRect(view);
    // Without items the bounds are inverted and both sizes come out at -2e8, so no overflow test
    // passes and the value returns to 0.
    const FloatRect content = ItemArea.ContentBounds();
    const float viewWidth = view.right - view.left;
    const float viewHeight = view.bottom - view.top;
    const float contentWidth = content.right - content.left;
    const float contentHeight = content.bottom - content.top;
    // A strip (wider than high, its items beside one another past its width) scrolls along x; the page's
    // buttons move it, so no bar is drawn. Rows below one another never reach past the width.
    if (viewWidth > viewHeight && viewWidth < contentWidth && contentHeight <= viewHeight) {
        // A view of 400 by 50 with content of 900 by 40 lands here. Entry 1 holds the width too,
        // because ScrollOffset reads entry 1 for either axis.
        ItemArea.ScrollAlongX = 1;
        ItemArea.HasScrollBar = 0;
        ItemArea.ScrollBar.ScrollPage[1] = viewWidth;
        ItemArea.ScrollBar.ScrollTotal[1] = contentWidth;
        return;
    }
    ItemArea.ScrollAlongX = 0;
    if (viewHeight < contentHeight) {
        ItemArea.HasScrollBar = 1;
        ItemArea.ScrollBar.ScrollPage[1] = viewHeight;
        ItemArea.ScrollBar.ScrollTotal[1] = contentHeight;
    } else {
        ItemArea.HasScrollBar = 0;
        ItemArea.ScrollBar.ScrollValue[1] = 0.0f;
    }
}

std::int32_t kxMultiList::PositionOfCurrent() const {
    const std::vector<kxGameMenuItem*>& items = ItemArea.Children;
    // Compares addresses without following CurrentItem, so an item outside the children gives -1.
    const auto found = std::find(items.begin(), items.end(), CurrentItem);
    return CurrentItem != nullptr && found != items.end() ? static_cast<std::int32_t>(found - items.begin())
                                                          : -1;
}

std::int32_t kxMultiList::GetCurrentIndex() const {
    return std::max(PositionOfCurrent(), 0);
}

void kxMultiList::OnClicked(kxMenuClicked& payload) {
    const std::vector<kxGameMenuItem*>& items = ItemArea.Children;
    const std::int32_t position = PositionOfCurrent();
    const VarEntry& prev = payload.Params.Get(u"Prev");
    const VarEntry& next = payload.Params.Get(u"Next");
    // Prev is tested before Next, and a value of 0 counts as absent. Steps stop at the ends: with
    // three items, Next at position 2 does nothing. Without a current item Next picks item 0,
    // since -1 + 1 is 0.
    if (prev.isSet && ToInt(prev.value) != 0) {
        if (position > 0) {
            Select(items[static_cast<std::size_t>(position) - 1], payload.Stack);
        }
        return;
    }
    if (next.isSet && ToInt(next.value) != 0) {
        const std::size_t after = static_cast<std::size_t>(position + 1);
        if (after < items.size()) {
            Select(items[after], payload.Stack);
        }
        return;
    }
    Select(payload.Item, payload.Stack);
    // The list leaves the stack only when it is on top, and only after the selection handlers have
    // run.
    if (payload.Stack != nullptr && !payload.Stack->empty() && payload.Stack->back() == this) {
        payload.Stack->pop_back();
    }
}

void kxMultiList::Cycle(MenuStack* stack, std::int32_t direction) {
    const std::vector<kxGameMenuItem*>& items = ItemArea.Children;
    if (items.empty() || (direction != 1 && direction != -1)) {
        return;
    }
    const auto count = static_cast<std::int32_t>(items.size());
    const std::int32_t position = GetCurrentIndex();
    // With three items, 1 leads from 2 to 0 and -1 from 0 to 2. Without a current item, 1 picks
    // item 1.
    const std::int32_t chosen =
        direction == 1 ? (position + 1) % count : (position == 0 ? count - 1 : position - 1);
    Select(items[static_cast<std::size_t>(chosen)], stack);
}

void kxMultiList::ClearItems() {
    for (kxGameMenuItem* child : ItemArea.Children) {
        delete child;
    }
    // Emptied so that the panel's destructor does not delete the same items again. No change
    // message is sent.
    ItemArea.Children.clear();
    CurrentItem = nullptr;
}
