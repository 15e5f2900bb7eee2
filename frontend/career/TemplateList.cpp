/*
 * Keeps a list widget's rows in step with a source of changing length. A refill trims surplus rows
 * from the end, loads and places missing ones from a template menu, then has the caller's callback
 * rewrite the rows that exist. The row vector owns its rows: they are taken out of the menu store
 * when loaded and deleted here when trimmed. The written-file list is built on the same refill,
 * with file paths as row keys, and the colouring of the selected row compares against such keys.
 */
#include "frontend/career/TemplateList.h"

#include "core/Logger.h"
#include "frontend/career/ProfileFile.h"
#include "ui/Button.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <memory>
#include <set>

namespace {

constexpr float FIXED_STEP = 20.0f;

// The lists whose template failed to load, logged once each.
std::set<const kxGameMenuItem*>& ReportedLists() {
    static std::set<const kxGameMenuItem*> lists;
    return lists;
}

// A new row from the template, out of the menu store; null when it loads nothing.
kxGameMenuItem* LoadRow(const WString& name) {
    if (name.empty()) {
        return nullptr;
    }
    // TakeFromMenuStore hands over an owning pointer and release() passes that ownership to the
    // caller, which is why RefillTemplateList can delete rows itself.
    kxGameMenuItem* row = LoadMenu(name, false, VarTree());
    return row != nullptr ? TakeFromMenuStore(row).release() : nullptr;
}

// Shifts a fresh row by index times a step, so row 0 stays where the template puts it. The shift
// is added to the position, so it must run once per row. A row that is not a button is not moved.
void Place(kxGameMenuItem& row, std::size_t index, const TemplateListRule& rule, const VarTree& params) {
    auto* button = dynamic_cast<kxButton*>(&row);
    if (button == nullptr) {
        return;
    }
    const float k = static_cast<float>(index);
    FloatRect bounds;
    switch (rule.placement) {
        case PLACE_BESIDE_BY_WIDTH:
            row.GetRect(bounds);
            button->Pos.x += k * (bounds.right - bounds.left);
            break;
        case PLACE_BELOW_BY_HEIGHT:
            row.GetRect(bounds);
            button->Pos.y += k * (bounds.bottom - bounds.top);
            break;
        case PLACE_BELOW_BY_PANEL_HEIGHT:
            // A button that is not also a panel has no Size to step by and keeps the template's
            // position.
            if (auto* panel = dynamic_cast<kxPanel*>(&row)) {
                button->Pos.y += k * panel->Size.y;
            }
            break;
        case PLACE_BELOW_FIXED_STEP:
            button->Pos.y += k * FIXED_STEP;
            break;
        case PLACE_BY_OFFSETS:
            button->Pos.x += k * FloatParam(params, u"OffsetX", rule.defaultOffsetX);
            button->Pos.y += k * FloatParam(params, u"OffsetY", rule.defaultOffsetY);
            break;
    }
}

} // namespace

float FloatParam(const VarTree& params, const WString& name, float fallback) {
    const VarEntry& entry = params.Get(name);
    // Testing isSet keeps an explicit 0 apart from an absent parameter: "OffsetY" given as 0
    // yields 0, not the fallback.
    return entry.isSet ? ToFloat(entry.value) : fallback;
}

void RefillTemplateList(kxMenuItemUpdateItems& payload, std::size_t count, const TemplateListRule& rule,
                        const std::function<void(kxGameMenuItem& row, std::size_t index)>& fill) {
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // With 5 rows and a count of 3, rows 4 and 3 are deleted and the first three keep their
    // objects and positions.
    while (rows.size() > count) {
        delete rows.back();
        rows.pop_back();
    }
    if (rows.size() < count) {
        const VarEntry& given = payload.Params.Get(u"Template");
        const WString name = given.isSet ? given.value : WString(rule.defaultTemplate);
        while (rows.size() < count) {
            kxGameMenuItem* row = LoadRow(name);
            if (row == nullptr) {
                // insert() reports true only the first time a list is added, which limits the log
                // to one line per list.
                if (ReportedLists().insert(payload.List).second) {
                    LogPrintf("The list row template \"%s\" does not load", name);
                }
                // Without this break the loop would never end, since a failed load does not
                // lengthen the vector.
                break;
            }
            // Must come before push_back: until then rows.size() is the new row's own index.
            Place(*row, rows.size(), rule, payload.Params);
            if (rule.bindClicked) {
                kxAddMenuFunc bind;
                bind.Name = u"Clicked";
                // Clicks on the row are directed to the list that holds it.
                bind.Function = payload.List;
                SendAddMenuFunc(row, bind, 0);
            }
            rows.push_back(row);
        }
    }
    // Runs to rows.size(), not count, because a template that failed to load may have left fewer
    // rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fill(*rows[i], i);
    }
}

kxGameMenuItem* RowChild(kxGameMenuItem& row, std::size_t index) {
    auto* panel = dynamic_cast<kxPanel*>(&row);
    return panel != nullptr && index < panel->Children.size() ? panel->Children[index] : nullptr;
}

void SetRowText(kxGameMenuItem& row, std::size_t child, const WString& text) {
    // A null child passes through dynamic_cast as null, so missing and non-text children take the
    // same path.
    if (auto* item = dynamic_cast<kxTextButton*>(RowChild(row, child))) {
        item->Text = text;
    }
}

WString RowText(kxGameMenuItem& row, std::size_t child) {
    auto* item = dynamic_cast<kxTextButton*>(RowChild(row, child));
    return item != nullptr ? item->Text : WString();
}

void RefillWrittenFileList(kxMenuItemUpdateItems& payload, const WString& folder, const WString& pattern,
                           std::vector<WString>& listed) {
    const std::vector<WString> files = ListWrittenFiles(folder + u"\\" + pattern);
    // The keys are rebuilt before the refill because the callback reads listed[i] and files[i]
    // with the same index.
    listed.clear();
    for (const WString& file : files) {
        listed.push_back(folder + u"\\" + file);
    }
    TemplateListRule rule;
    rule.placement = PLACE_BELOW_BY_PANEL_HEIGHT;
    rule.defaultTemplate = u"Profile_Template.kxMenu";
    RefillTemplateList(payload, files.size(), rule, [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = listed[i];
        const WString& file = files[i];
        // Drops the last four characters whatever they are: "Anna.KRS" becomes "Anna". The length
        // test keeps size() - 4 from wrapping below zero.
        SetRowText(row, 0, file.size() < 4 ? WString() : file.substr(0, file.size() - 4));
    });
}

void ColourSelectedRow(kxMenuColor& payload, const WString& selected) {
    if (payload.Item != nullptr && !selected.empty() && EqualsNoCase(payload.Item->IntName, selected)) {
        ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
    }
}
