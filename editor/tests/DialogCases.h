#pragma once
// Test support: a table of node dialogs driven as a user does, each case on a fresh node.

#include "editor/EditNode.h"
#include "platform/mfc/Testing.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

struct DialogCase {
    const char* name;
    std::function<EditNode*()> make;
    std::function<void(EditNode&)> before;
    std::vector<mfc::scripted::Step> steps;
    // The answers to the message boxes the dialog shows.
    std::vector<int> boxAnswers;
    bool result;
    std::vector<const char16_t*> lines;
    std::function<void(EditNode&)> check;
};

// Each case: the node made, `before`, the dialog run with the steps; then its answer, its caption lines
// and `check`. No dialog runs unscripted.
inline void RunDialogCases(const std::vector<DialogCase>& cases) {
    namespace ui = mfc::scripted;
    for (const DialogCase& c : cases) {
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
