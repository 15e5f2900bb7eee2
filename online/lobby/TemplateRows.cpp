/*
 * Adds to RefillTemplateList what the lobby's lists share: a double click bound on new rows and a
 * scroll bar reset after a shrink. Rows are tagged with a name that IndexFromText can later turn
 * back into an index.
 */
#include "online/lobby/TemplateRows.h"

#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"

void RefillVoxRows(kxMenuItemUpdateItems& payload, std::size_t count, const TemplateListRule& rule,
                   MessageHandler* doubleClicked,
                   const std::function<void(kxGameMenuItem& row, std::size_t index)>& fill) {
    if (payload.Children == nullptr) {
        return;
    }
    // Counted before the refill changes the list: going from 5 rows to 8, rows 5 to 7 get the
    // binding and the kept ones are not bound twice.
    const std::size_t before = payload.Children->size();
    RefillTemplateList(payload, count, rule, [&](kxGameMenuItem& row, std::size_t i) {
        if (i >= before && doubleClicked != nullptr) {
            kxAddMenuFunc bind;
            bind.Name = u"DoubleClicked";
            bind.Function = doubleClicked;
            SendAddMenuFunc(&row, bind, 0);
        }
        fill(row, i);
    });
    if (count < before) {
        if (auto* list = dynamic_cast<kxMultiList*>(payload.List)) {
            list->ItemArea.ScrollBar.SetFraction(0.0f);
        }
    }
}

void TagRow(kxGameMenuItem& row, const WString& name) {
    row.IntName = name;
    for (std::size_t i = 0; kxGameMenuItem* child = RowChild(row, i); ++i) {
        child->IntName = name;
    }
}

std::int32_t IndexFromText(const WString& text, std::size_t size) {
    const std::int64_t index = ToInt(text);
    // With size 3, "2" gives 2 and "3" gives -1.
    return index >= 0 && static_cast<std::uint64_t>(index) < size ? static_cast<std::int32_t>(index) : -1;
}
