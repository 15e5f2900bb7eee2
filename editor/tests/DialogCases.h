#pragma once
// A table of properties dialog cases: a node, what is set before, the steps a user takes, the boxes'
// answers, the result of Settings and the caption lines after it.

#include "editor/EditNode.h"
#include "platform/mfc/Testing.h"
#include "platform/mfc/Wnd.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

struct NodeDialogCase {
    const char* name;
    std::function<EditNode*()> make;
    std::function<void(EditNode&)> before;
    std::vector<mfc::scripted::Step> steps;
    std::vector<int> boxAnswers;
    bool result;
    std::vector<const char16_t*> lines;
    std::function<void(EditNode&)> check;
};

// The node as its type; a wrong type fails the test instead of reading another object.
template <typename T>
T& As(EditNode& node) {
    return dynamic_cast<T&>(node);
}

// The control's text as the dialog shows it.
inline mfc::CString ControlText(mfc::HWND dialog, int id) {
    mfc::CString text;
    mfc::CWnd::FromHandle(dialog)->GetDlgItemText(id, text);
    return text;
}

// A type without a dialog (one empty caption line): the settings message box, and false.
inline NodeDialogCase NoSettingsCase(const char* name, std::function<EditNode*()> make) {
    return {name, std::move(make), nullptr, {}, {mfc::IDOK}, false, {u""}, [](EditNode&) {
                ASSERT_EQ(mfc::scripted::MessageBoxLog().size(), 1u);
                EXPECT_EQ(mfc::scripted::MessageBoxLog()[0].text, u"No settings available for this object.");
            }};
}

inline void RunNodeDialogCases(const std::vector<NodeDialogCase>& cases) {
    namespace ui = mfc::scripted;
    for (const NodeDialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
        std::unique_ptr<EditNode> node(c.make());
        if (c.before) {
            c.before(*node);
        }
        ui::AnswerMessageBoxes(c.boxAnswers);
        ui::ScriptModal(c.steps);
        EXPECT_EQ(node->Settings(nullptr), c.result);
        ASSERT_EQ(node->captionLines.count, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(node->captionLines.data[i], c.lines[i]) << i;
        }
        if (c.check) {
            c.check(*node);
        }
    }
    EXPECT_EQ(ui::UnscriptedModalLoops(), 0);
}
