/*
 * Serves the name lists behind captions and combo boxes; a row number is the stored value, so the
 * order of names matters.
 */
#include "editor/nodes/NodeKit.h"

#include "platform/mfc/Controls.h"

void FillOnce(NameList& list, std::initializer_list<const char16_t*> names) {
    if (!list.empty()) {
        return;
    }
    for (const char16_t* name : names) {
        list.emplace_back(name);
    }
}

WString ListText(const NameList& list, std::uint32_t index) {
    return index < list.size() ? list[index] : WString(u"?");
}

// With three names, row 2 is stored, while 3 and -1 change nothing.
void StoreIndex(int selected, const NameList& list, std::uint32_t& stored) {
    if (selected >= 0 && static_cast<std::size_t>(selected) < list.size()) {
        stored = static_cast<std::uint32_t>(selected);
    }
}

void AddLabels(mfc::CComboBox& box, const NameList& list) {
    for (const WString& name : list) {
        box.AddString(name.c_str());
    }
}

// Appends without clearing, so a second call doubles the rows.
void FillCombo(mfc::CDialog& dialog, int id, const NameList& list) {
    if (auto* combo = static_cast<mfc::CComboBox*>(dialog.GetDlgItem(id))) {
        AddLabels(*combo, list);
    }
}
