/*
 * Collects log text and turns it into list items. Write appends under the lock, and OnUpdateItems
 * works on a copy: it matches the number of child items to the lines, then sets the items' texts
 * by index. An item therefore has no lasting tie to one log line.
 */
#include "ui/ConsoleLines.h"

#include "ui/MenuFile.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"

#include <memory>

const RegistryName kxConsoleLinesName("kxConsoleLines");

namespace {

constexpr float LINE_SPACING = 20.0f;

// A new line from the template file, taken out of the menu store; null when it loads nothing.
kxGameMenuItem* LoadLine(const WString& templateName) {
    if (templateName.empty()) {
        return nullptr;
    }
    // The loaded item starts in the menu store; releasing it hands ownership to the caller, and
    // OnUpdateItems later deletes surplus items itself.
    kxGameMenuItem* line = LoadMenu(templateName, false, VarTree());
    return line != nullptr ? TakeFromMenuStore(line).release() : nullptr;
}

} // namespace

kxConsoleLines::kxConsoleLines() {
    name = u"kxEngine default graphical console";
    linesLock.Init();
    HandlerTable<kxConsoleLines>::Get().FillOnce([](HandlerTable<kxConsoleLines>& table) {
        using T = kxConsoleLines;
        table.Add(kxMenuItemUpdateItemsName.id,
                  &DispatchMenuMessage<T, kxMenuItemUpdateItems, &T::OnUpdateItems>);
    });
}

void kxConsoleLines::Write(const WString& text) {
    CriticalSectionLock hold(linesLock);
    if (lines.size() > MAX_LINES) {
        lines.erase(lines.begin());
    }
    lines.push_back(text);
}

std::vector<WString> kxConsoleLines::Snapshot() {
    CriticalSectionLock hold(linesLock);
    return lines;
}

void kxConsoleLines::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    if (payload.Children == nullptr) {
        return;
    }
    // The items are built from a copy: building may log, which must not wait for this list's lock.
    const std::vector<WString> shown = Snapshot();
    std::vector<kxGameMenuItem*>& children = *payload.Children;
    while (children.size() > shown.size()) {
        delete children.back();
        children.pop_back();
    }
    bool added = false;
    const WString templateName = payload.Params.GetString(u"Template", WString());
    while (children.size() < shown.size()) {
        kxGameMenuItem* line = nullptr;
        // Copying the last text button spares loading the template for each line; the template
        // serves when the list is empty or ends in another kind of item.
        if (!children.empty() && children.back()->IsA(kxTextButtonName.id)) {
            line = new kxTextButton(static_cast<kxTextButton&>(*children.back()));
        } else {
            line = LoadLine(templateName);
        }
        // The child count would never grow without a new item, so the loop has to end here.
        if (line == nullptr) {
            break;
        }
        if (line->IsA(kxButtonName.id)) {
            // The count before the push is the new item's index, so the fourth line sits at 20 * 3
            // = 60.
            static_cast<kxButton*>(line)->Pos.y = LINE_SPACING * static_cast<float>(children.size());
        }
        children.push_back(line);
        added = true;
    }
    // The texts are all set again because dropping the oldest line moves the others up by one.
    // Children can be fewer than lines when no item could be made.
    for (std::size_t i = 0; i < children.size() && i < shown.size(); ++i) {
        if (children[i]->IsA(kxTextButtonName.id)) {
            static_cast<kxTextButton*>(children[i])->Text = shown[i];
        }
    }
    if (added && payload.List != nullptr && payload.List->IsA(kxMultiListName.id)) {
        auto* list = static_cast<kxMultiList*>(payload.List);
        list->UpdateLayout();
        list->ItemArea.ScrollBar.SetFraction(1.0f);
    }
}
