/*
 * Fills a shared label list only while it is empty and looks labels up by index, an index past the
 * end giving "?".
 */
#include "editor/nodes/NodeForms.h"

void FillLabelsOnce(LabelList& labels, std::initializer_list<const char16_t*> texts) {
    if (!labels.empty()) {
        return;
    }
    for (const char16_t* text : texts) {
        labels.emplace_back(text);
    }
}

WString LabelAt(const LabelList& labels, std::uint32_t index) {
    return index < labels.size() ? labels[index] : WString(u"?");
}

void AddLabels(mfc::CComboBox& box, const LabelList& labels) {
    for (const WString& label : labels) {
        box.AddString(label.c_str());
    }
}
