/*
 * Makes list rows out of a template menu and adapts them: their text, their position and what a
 * click on them reaches. The text and position helpers check the item's type and leave an entry of
 * another kind as it is.
 */
#include "frontend/pages/options/OptionEntries.h"

#include "core/VarTree.h"
#include "ui/Button.h"
#include "ui/MenuFile.h"
#include "ui/MenuMessages.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <memory>

std::vector<kxGameMenuItem*> TakeTemplateEntries(const WString& templateName) {
    std::vector<kxGameMenuItem*> entries;
    for (kxGameMenuItem* root : LoadMenuItems(templateName, false, VarTree())) {
        // A root the store does not hand over is left out, so the result can be shorter than the
        // template, or empty.
        if (std::unique_ptr<kxGameMenuItem> owned = TakeFromMenuStore(root)) {
            entries.push_back(owned.release());
        }
    }
    return entries;
}

void SetEntryText(kxGameMenuItem* entry, const WString& text) {
    auto* panel = dynamic_cast<kxPanel*>(entry);
    if (panel != nullptr && !panel->Children.empty()) {
        if (auto* first = dynamic_cast<kxTextButton*>(panel->Children.front())) {
            first->Text = text;
        }
    }
}

void MoveEntry(kxGameMenuItem* entry, float dx, float dy) {
    if (auto* button = dynamic_cast<kxButton*>(entry)) {
        // The offset is added to the position from the template, so a second call for the same
        // entry moves it further.
        button->Pos.x += dx;
        button->Pos.y += dy;
    }
}

void BindEntryToList(kxGameMenuItem* entry, kxGameMenuItem* list) {
    kxAddMenuFunc add;
    add.Name = u"Clicked";
    add.Function = list;
    entry->HandleMessage(kxAddMenuFuncName.id, &add, sizeof(add), 0);
}
