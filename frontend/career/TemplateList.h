#pragma once
// The career's template lists: a list widget's rows are copies of a small menu file (its "Template"
// parameter) that the bound function brings to the length of its source on every refill, removing
// rows from the end and appending new copies placed after the rows before them, and then rewrites.
// Main thread only.

#include "core/EngineString.h"
#include "ui/MenuMessages.h"

#include <cstddef>
#include <functional>
#include <vector>

class kxGameMenuItem;

// Where a new row with index k goes, from the template's own position.
enum RowPlacement {
    PLACE_BESIDE_BY_WIDTH = 0,       // x += k * its bounds' width
    PLACE_BELOW_BY_HEIGHT = 1,       // y += k * its bounds' height
    PLACE_BELOW_BY_PANEL_HEIGHT = 2, // y += k * its panel Size height
    PLACE_BELOW_FIXED_STEP = 3,      // y += k * 20
    PLACE_BY_OFFSETS = 4,            // x += k * "OffsetX", y += k * "OffsetY"
};

struct TemplateListRule {
    RowPlacement placement = PLACE_BELOW_BY_HEIGHT;
    bool bindClicked = true;
    const char16_t* defaultTemplate = u"";
    float defaultOffsetX = 0.0f;
    float defaultOffsetY = 0.0f;
};

// Brings the payload's rows to `count` and calls `fill(row, i)` for every row. A template that does
// not load adds no row (logged once per list). Nothing without a row vector.
void RefillTemplateList(kxMenuItemUpdateItems& payload, std::size_t count, const TemplateListRule& rule,
                        const std::function<void(kxGameMenuItem& row, std::size_t index)>& fill);

// The row's child at `index`, or null when the row has no such child.
kxGameMenuItem* RowChild(kxGameMenuItem& row, std::size_t index);
// The text of a text item; a child the row lacks, or one without text, is skipped.
void SetRowText(kxGameMenuItem& row, std::size_t child, const WString& text);
// The text of the row's child, empty when it has none.
WString RowText(kxGameMenuItem& row, std::size_t child);
// A float parameter, `fallback` when absent.
float FloatParam(const VarTree& params, const WString& name, float fallback);

// Refills a list of the files written below `folder` that match `pattern` ("*.KRS"): one row a file
// below one another by their panel's height (default template "Profile_Template.kxMenu"), keyed
// "<folder>\<file>", child 0 the file name without its extension. `listed` takes the keys.
void RefillWrittenFileList(kxMenuItemUpdateItems& payload, const WString& folder, const WString& pattern,
                           std::vector<WString>& listed);
// "SelectedColor" on the row keyed `selected` (case aside); nothing while nothing is selected.
void ColourSelectedRow(kxMenuColor& payload, const WString& selected);
