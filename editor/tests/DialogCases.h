#pragma once
// A table of properties dialog cases: a node, what is set before, the steps a user takes, the boxes'
// answers, the result of Settings and the caption lines after it.

#include "editor/EditNode.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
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

// A node of the palette entry, made as the palette makes it.
inline std::function<EditNode*()> Tool(int index) {
    return [index] { return PaletteAt(index).tool->CreateNew(nullptr); };
}

// A button clicked and a control's text set, as a user does it.
inline void Press(mfc::CWnd* window, int id) {
    window->SendMessage(mfc::WM_COMMAND, mfc::MAKEWPARAM(static_cast<mfc::WORD>(id), mfc::BN_CLICKED), 0);
}
inline void Press(mfc::HWND window, int id) {
    Press(mfc::CWnd::FromHandle(window), id);
}
inline void Put(mfc::HWND window, int id, const char16_t* text) {
    mfc::CWnd::FromHandle(window)->SetDlgItemText(id, text);
}

// A check box's state.
inline int Checked(mfc::HWND dialog, int id) {
    return static_cast<int>(win32::SendMessageW(mfc::scripted::Control(dialog, id), mfc::BM_GETCHECK, 0, 0));
}

// What the dialog shows, read while it is open.
inline mfc::scripted::Step Shows(int id, const char16_t* text) {
    return mfc::scripted::Call(
        [id, text](mfc::HWND dialog) { EXPECT_EQ(ControlText(dialog, id), text) << id; });
}
inline mfc::scripted::Step ShowsChecked(int id, int state) {
    return mfc::scripted::Call(
        [id, state](mfc::HWND dialog) { EXPECT_EQ(Checked(dialog, id), state) << id; });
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
